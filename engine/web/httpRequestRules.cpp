/*
 * Pure helpers that read and check request data. They split credentials out of a Host value or a
 * Basic pair, turn an absolute request target into its path, and decode and normalise a URL path
 * before it is joined to the document folder. They resolve virtual-folder aliases through a
 * caller's lookup in a bounded number of steps, read header values and Cookie lines, judge whether
 * an Origin or Referer URL or a Sec-Fetch-Site value points to another site, and strip a host down
 * to text fit for a quoted realm.
 */
#include "engine/web/httpRequestRules.h"

#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"

namespace bv::web {
namespace {

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

}  // namespace

// "user:pw@host:8080" gives account "user", password "pw", host "host". In "user@host:81" the
// first ':' comes after the '@', so no password is set and the account is cut at its '@'. A value
// without '@', or starting with one, is all host.
HostCredentials ParseHostCredentials(std::string_view value) {
  HostCredentials out;
  std::string_view host = value;
  const size_t at = value.rfind('@');
  if (at != std::string_view::npos && at > 0) {
    const size_t colon = value.find(':');
    std::string_view account;
    if (colon != std::string_view::npos && colon > 0) {
      account = value.substr(0, colon);
      if (colon < at) out.password.assign(value.substr(colon + 1, at - colon - 1));
    } else {
      account = value.substr(0, at);
    }
    out.account.assign(account.substr(0, account.find('@')));
    host = value.substr(at + 1);
  }
  out.host.assign(host.substr(0, host.find(':')));
  return out;
}

// "bob@corp:secret" gives account "bob" and password "secret"; text without ':' gives false and
// leaves both outputs untouched.
bool SplitBasicCredentials(std::string_view decoded, std::string& account, std::string& password) {
  const size_t colon = decoded.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view user = decoded.substr(0, colon);
  account.assign(user.substr(0, user.find('@')));
  password.assign(decoded.substr(colon + 1));
  return true;
}

std::string PathOfRequestTarget(std::string_view path) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!shell::StartsWithText(path, scheme)) continue;
    const size_t slash = path.find('/', scheme.size());
    return slash == std::string_view::npos ? std::string("/") : std::string(path.substr(slash));
  }
  return std::string(path);
}

std::string DecodedUrlPath(std::string_view urlPath) {
  const std::string decoded = net::Httpsrv::UrlDecode(urlPath);
  // An empty result is the failure signal: a name byte that cannot be reached, or a path
  // NormalisePath rejects.
  if (shell::HoldsUnreachableNameByte(decoded)) return {};
  std::string normal;
  if (!shell::NormalisePath(decoded, normal, true)) return {};
  // A trailing '/' (or a last "." or ".." segment) names a folder.
  const bool folder = decoded.empty() || decoded.back() == '/' || decoded.ends_with("/.") ||
                      decoded.ends_with("/..") || decoded == "." || decoded == "..";
  // "/a/b/" and "/a/b/.." get a trailing '/' after normalising, and the root is left as "/"
  // instead of "//".
  if (folder && normal != "/") normal += '/';
  return normal;
}

bool MapUrlToDocument(std::string_view docDir, std::string_view urlPath, std::string& document) {
  const std::string decoded = DecodedUrlPath(urlPath);
  if (decoded.empty()) return false;
  document.assign(docDir);
  // Dropping docDir's trailing '/' keeps "/srv/www/" plus "/a.html" from giving a doubled slash.
  if (!document.empty() && document.back() == '/') document.pop_back();
  document += decoded;
  return true;
}

AliasResult ResolveAliases(std::string& path, const AliasLookup& lookup) {
  size_t p = shell::FindVirtualFolderMarker(path);
  if (p == std::string::npos) return AliasResult::None;
  // The loop ends after kMaxAliasSteps, so aliases whose targets name each other give TooDeep
  // instead of looping without end.
  for (int step = 0; step < kMaxAliasSteps; ++step) {
    std::string tail = path.substr(p);
    const bool endsWithSlash = !tail.empty() && tail.back() == '/';
    const size_t slash = tail.find('/');
    std::string_view component = std::string_view(tail).substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string alias(component);
    std::string number = "1";
    // "docs:2" asks for alias "docs" number "2"; only one digit after the colon is read, and
    // "docs:x" keeps number "1".
    if (const size_t colon = component.find(':'); colon != std::string_view::npos) {
      alias.assign(component.substr(0, colon));
      const std::string_view digit = component.substr(colon + 1, 1);
      if (!digit.empty() && digit[0] >= '0' && digit[0] <= '9') number.assign(digit);
    }
    const std::string rest = slash == std::string::npos ? std::string() : tail.substr(slash + 1);
    const std::string target = lookup(alias, number);
    if (target.empty()) return AliasResult::Missing;
    path = shell::JoinPath(target, rest);
    // The joined path keeps whether the request ended with '/', so a folder request still names a
    // folder.
    if (!endsWithSlash && path.size() > 1 && path.back() == '/') path.pop_back();
    if (endsWithSlash && path.back() != '/') path += '/';
    // The target may hold a marker of its own; the last marker in the joined path is resolved on
    // the next step.
    p = shell::FindLastVirtualFolderMarker(path);
    if (p == std::string::npos) return AliasResult::Resolved;
  }
  return AliasResult::TooDeep;
}

std::string HeaderValue(const net::HeaderLines& lines, std::string_view name) {
  for (const std::string_view line : lines) {
    // The name must be followed right away by ':', so "Host :" or a longer header name sharing the
    // prefix is skipped; the first matching line wins.
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !shell::StartsWithText(line, name))
      continue;
    size_t i = name.size() + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return std::string(line.substr(i));
  }
  return {};
}

std::string JoinCookieLines(const net::HeaderLines& lines) {
  std::string out;
  for (const std::string_view line : lines) {
    if (line.size() < 7 || !shell::StartsWithText(line, "Cookie:")) continue;
    size_t i = 7;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) continue;
    // "Cookie: a=1" and "Cookie: b=2" give "a=1; b=2"; lines with an empty value add nothing.
    if (!out.empty()) out += "; ";
    out.append(line.substr(i));
  }
  return out;
}

namespace {

// Host and port of an authority ("user@host:port"); the port "" when it is none or the
// scheme's own.
void splitAuthority(std::string_view authority, std::string_view ownPort, std::string_view& host,
                    std::string_view& port) {
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  size_t colon = authority.find(':');
  // In "[::1]:8080" the port colon is searched for after ']', so the colons inside the literal
  // stay part of the host.
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
    const size_t close = authority.find(']');
    colon = close == std::string_view::npos ? std::string_view::npos : authority.find(':', close);
  }
  host = authority.substr(0, colon);
  port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  // "site:80" with ownPort "80" compares equal to "site".
  if (port == ownPort) port = {};
}

}  // namespace

bool NamesAnotherSite(std::string_view url, std::string_view hostValue) {
  while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
  while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.remove_suffix(1);
  if (url.empty()) return false;
  std::string_view ownPort;
  if (shell::StartsWithText(url, "http://")) {
    url.remove_prefix(7);
    ownPort = "80";
  } else if (shell::StartsWithText(url, "https://")) {
    url.remove_prefix(8);
    ownPort = "443";
  } else if (url.starts_with("//")) {  // a reference with a host and no scheme
    url.remove_prefix(2);
  } else {
    // A relative reference has no scheme: no ':' before its first '/', '?' or '#'.
    const size_t colon = url.find(':');
    // "/path" or "page.html" is the same site; "null" and any reference with a scheme other than
    // http or https, such as "mailto:a", count as another site.
    return url == "null" || (colon != std::string_view::npos && colon < url.find_first_of("/?#"));
  }
  std::string_view host, port, requestHost, requestPort;
  splitAuthority(url.substr(0, url.find_first_of("/?#")), ownPort, host, port);
  splitAuthority(hostValue, "80", requestHost, requestPort);
  return host.empty() || !shell::SameText(host, requestHost) || port != requestPort;
}

bool FetchedForAnotherSite(std::string_view secFetchSite) {
  const std::string_view site = shell::Trim(secFetchSite);
  // Only "cross-site" and "same-site" count; "same-origin", "none" and an empty value do not.
  return shell::SameText(site, "cross-site") || shell::SameText(site, "same-site");
}

std::string RealmText(std::string_view host) {
  std::string out;
  for (char c : host)
    if (c != '"' && c != '\\' && !isControl(c)) out += c;
  return out;
}

}  // namespace bv::web
