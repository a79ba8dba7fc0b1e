// The pure rules of reading a web request, apart from any connection: credentials in
// the Host value, Basic credentials, the absolute request target, the mapping of a URL
// path to a file-system document, alias segments, cookie joining and the realm text.
//
// Paths: a URL path is decoded once (%hh; "%00" stays as it is, so no NUL ever
// appears) and then normalised by the one normaliser of the engine (shell::
// NormalisePath): "." goes, ".." never climbs above the URL root, runs of '/' fold. A
// decoded path holding '\' or a control character maps to nothing (the caller answers
// 404): '\' is an ordinary file-name byte here, and letting it through would give two
// spellings of one name to the rights rules. A document keeps a trailing '/' when the
// URL path had one (or named the root), so folders are told apart by their text.
//
// Aliases: a document may hold ">alias/rest" or ">alias:N/rest" (the N-th virtual
// folder of that name), the '>' starting a component; everything before the '>' is
// dropped and the alias replaced by its folder. Resolution repeats while a component of
// the result still starts with '>', at most kMaxAliasSteps times. The ':' is looked for
// in the alias component only. A '>' further on in a component is part of a name
// ("g>t.txt").
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/http/HeaderLines.h"
#include "engine/shell/SharedNames.h"

namespace bv::web {

inline constexpr int kMaxAliasSteps = 16;

// Host value rules: account and password given in front of the host name, then the
// port removed. Without an '@' past the first character the account is "Guest".
struct HostCredentials {
  std::string account{shell::names::kGuestAccount};
  std::string password;
  std::string host;  // without credentials and port
};
HostCredentials ParseHostCredentials(std::string_view hostValue);

// "account:password" of a decoded Basic value: split at the first ':', then the account
// cut at its first '@' (so a password may hold '@'). False when there is no ':'.
bool SplitBasicCredentials(std::string_view decoded, std::string& account, std::string& password);

// The path of an absolute request target ("http://host/x" -> "/x", "https://host" ->
// "/"); any other path unchanged.
std::string PathOfRequestTarget(std::string_view path);

// The URL path as a document is mapped from it: decoded and normalised, ending in '/'
// when it names a folder ("/" for the root). "" when the decoded path holds '\' or a
// control character. Every form of one path ("/a&b/", "/a%26b/", "/a%26b/./") gives the
// same text.
std::string DecodedUrlPath(std::string_view urlPath);

// docDir: the root folder (absolute, without a trailing '/', "" for "/"). False when
// the decoded path holds '\' or a control character.
bool MapUrlToDocument(std::string_view docDir, std::string_view urlPath, std::string& document);

enum class AliasResult { None, Resolved, Missing, TooDeep };
// lookup(alias, number text) -> the virtual folder's path, "" when there is none.
using AliasLookup = std::function<std::string(std::string_view alias, std::string_view number)>;
AliasResult ResolveAliases(std::string& path, const AliasLookup& lookup);

// Every "Cookie:" header line's value, joined by "; ".
std::string JoinCookieLines(const net::HeaderLines& headerLines);
// The value of the first header line of that name (case ignored), blanks after the
// colon skipped; empty when there is none.
std::string HeaderValue(const net::HeaderLines& headerLines, std::string_view name);
// Host value made safe inside a quoted challenge parameter: '"', '\' and control
// characters removed.
std::string RealmText(std::string_view host);

// Whether an Origin or Referer value names a site other than the request's own (its
// Host value, credentials and all): an http or https URL of another host name (case
// ignored) or another port (a scheme's own port, 80 or 443, counts as none; so does 80
// in the Host value), "null", or a URL of any other scheme. An empty value and a
// relative reference without a host (a Referer "/dir/") name the request's own site.
bool NamesAnotherSite(std::string_view url, std::string_view hostValue);
// Whether a Sec-Fetch-Site value says another site's page made the browser send the
// request: "cross-site", or "same-site" (another host under the same registered domain);
// case and blanks around ignored. "same-origin", "none" (typed, a bookmark) and an empty
// value do not.
bool FetchedForAnotherSite(std::string_view secFetchSite);

}  // namespace bv::web
