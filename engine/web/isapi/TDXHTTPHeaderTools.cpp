/*
 * Maps header names and CGI server-variable names onto the fields of a borrowed THeaderInfo. One
 * static table of rows, in ToStrings order, gives each field its label, its kind and its read and
 * write names; readIndex and writeIndex turn those names into hash look-ups built once, on first
 * use. Reading a URI, host or Content-Length row formats the stored value. Names that match no row
 * fall back to the unknown-header text on reads and append a line to it on writes. Query look-ups
 * parse queryString afresh on each call.
 */
#include "engine/web/isapi/TDXHTTPHeaderTools.h"

#include <unordered_map>

#include "engine/shell/TextHelpers.h"
#include "engine/web/isapi/DXText.h"

namespace bv::isapi {
namespace {

using Field = std::string THeaderInfo::*;

// ContentLength reads and writes the integer field; Uri and Host reshape the stored text on reads
// only.
enum class Kind { Plain, ContentLength, Uri, Host };

struct Row {
  const char* label;  // ToStrings label
  Field field;        // nullptr for Content-Length
  Kind kind;
  // Aliases such as REQUEST_METHOD appear here but not in writeNames, so a write under such a name
  // goes to the unknown headers instead of the field.
  std::vector<const char*> readNames;
  std::vector<const char*> writeNames;  // empty: the same as readNames
};

// In ToStrings order.
const std::vector<Row>& rows() {
  using H = THeaderInfo;
  static const std::vector<Row> table = {
      {"ALLOW", &H::allow, Kind::Plain, {"ALLOW"}, {}},
      {"AUTHTYPE", &H::authType, Kind::Plain, {"AUTHTYPE", "AUTH_TYPE"}, {}},
      {"AUTHNAME", &H::authName, Kind::Plain, {"AUTHNAME", "AUTH_NAME", "AUTH_USER"}, {"AUTHNAME", "AUTH_NAME"}},
      {"AUTHPASS", &H::authPass, Kind::Plain, {"AUTHPASS", "AUTH_PASS", "AUTH_PASSWORD"}, {"AUTHPASS", "AUTH_PASS"}},
      {"ACCEPT", &H::accept, Kind::Plain, {"ACCEPT"}, {}},
      {"ACCEPT-CHARSET", &H::acceptCharset, Kind::Plain, {"ACCEPT_CHARSET", "ACCEPTCHARSET"}, {}},
      {"ACCEPT-ENCODING", &H::acceptEncoding, Kind::Plain, {"ACCEPT_ENCODING", "ACCEPTENCODING"}, {}},
      {"ACCEPT-LANGUAGE", &H::acceptLanguage, Kind::Plain, {"ACCEPT_LANGUAGE", "ACCEPTLANGUAGE"}, {}},
      {"CONTENT-LENGTH", nullptr, Kind::ContentLength, {"CONTENT_LENGTH", "CONTENTLENGTH"}, {}},
      {"CACHE-CONTROL", &H::cacheControl, Kind::Plain, {"CACHECONTROL", "CACHE_CONTROL"}, {}},
      {"CACHE-INFO", &H::cacheInfo, Kind::Plain, {"CACHE_INFO"}, {}},
      {"CONNECTION", &H::connection, Kind::Plain, {"CONNECTION"}, {}},
      {"CONTENT-TYPE", &H::contentType, Kind::Plain, {"CONTENT_TYPE", "CONTENTTYPE"}, {}},
      {"CLIENTNAME", &H::clientName, Kind::Plain, {"CLIENTNAME", "CLIENT_NAME", "REMOTE_NAME", "REMOTE_HOST"},
       {"CLIENTNAME", "CLIENT_NAME"}},
      {"CLIENTADDR", &H::clientAddr, Kind::Plain, {"CLIENTADDR", "CLIENT_ADDR", "REMOTE_ADDR"},
       {"CLIENTADDR", "CLIENT_ADDR"}},
      {"COOKIE", &H::cookie, Kind::Plain, {"COOKIE"}, {}},
      {"DATE", &H::date, Kind::Plain, {"DATE"}, {}},
      {"FROM", &H::from, Kind::Plain, {"FROM"}, {}},
      {"FORWARDED", &H::forwarded, Kind::Plain, {"FORWARDED"}, {}},
      {"FORWARDED-FOR", &H::forwardedFor, Kind::Plain, {"FORWARDED_FOR"}, {}},
      {"HOST", &H::host, Kind::Host, {"HOST", "SERVER_NAME"}, {"HOST"}},
      {"IFMODSINCE", &H::ifModSince, Kind::Plain, {"IFMODSINCE", "IF_MODSINCE", "IF_MOD_SINCE"}, {}},
      {"IFMATCH", &H::ifMatch, Kind::Plain, {"IFMATCH", "IF_MATCH"}, {}},
      {"IFNONEMATCH", &H::ifNoneMatch, Kind::Plain, {"IFNONEMATCH", "IF_NONEMATCH", "IF_NONE_MATCH"}, {}},
      {"IFRANGE", &H::ifRange, Kind::Plain, {"IFRANGE", "IF_RANGE"}, {}},
      {"IFUNMODSINCE", &H::ifUnModSince, Kind::Plain, {"IFUNMODSINCE", "IF_UNMODSINCE", "IF_UNMOD_SINCE"}, {}},
      {"KEEPALIVE", &H::keepAlive, Kind::Plain, {"KEEPALIVE", "KEEP_ALIVE"}, {}},
      {"METHOD", &H::method, Kind::Plain, {"METHOD", "REQUEST_METHOD"}, {"METHOD"}},
      {"MAXFORWARDS", &H::maxForwards, Kind::Plain, {"MAXFORWARDS", "MAX_FORWARDS"}, {}},
      {"PROTOCOL", &H::protocol, Kind::Plain, {"PROTOCOL", "SERVER_PROTOCOL"}, {"PROTOCOL"}},
      {"PROXY-CONNECTION", &H::proxyConnection, Kind::Plain, {"PROXY_CONNECTION"}, {}},
      {"PRAGMA", &H::pragma, Kind::Plain, {"PRAGMA"}, {}},
      {"PROXYAUTHORIZATION", &H::proxyAuthorization, Kind::Plain, {"PROXYAUTHORIZATION", "PROXY_AUTHORIZATION"}, {}},
      {"PUBLIC", &H::publicHeader, Kind::Plain, {"PUBLIC"}, {}},
      {"QUERYSTRING", &H::queryString, Kind::Plain, {"QUERYSTRING", "QUERY_STRING"}, {}},
      {"RANGE", &H::range, Kind::Plain, {"RANGE"}, {}},
      {"REFERER", &H::referer, Kind::Plain, {"REFERER", "REFERRER", "REFFERER"}, {}},
      {"URI", &H::uri, Kind::Uri, {"URI", "REQUEST_URI", "URL"}, {"URI"}},
      {"UPGRADE", &H::upgrade, Kind::Plain, {"UPGRADE"}, {}},
      {"USERAGENT", &H::userAgent, Kind::Plain, {"USERAGENT", "USER_AGENT"}, {}},
      {"TRANSFERENCODING", &H::transferEncoding, Kind::Plain, {"TRANSFERENCODING", "TRANSFER_ENCODING"}, {}},
      {"VIA", &H::via, Kind::Plain, {"VIA"}, {}},
      {"WEFERER", &H::weferer, Kind::Plain, {"WEFERER"}, {}},
      {"WSER-AGENT", &H::wserAgent, Kind::Plain, {"WSER_AGENT"}, {}},
      // Read-only views, not listed by ToStrings.
      {nullptr, &H::allRaw, Kind::Plain, {"ALL_RAW"}, {}},
      {nullptr, &H::allHttp, Kind::Plain, {"ALL_HTTP"}, {}},
  };
  return table;
}

using Index = std::unordered_map<std::string_view, const Row*>;

const Index& readIndex() {
  static const Index index = [] {
    Index i;
    // emplace keeps the first row for a name, so a name listed in two rows would always resolve to
    // the earlier one.
    for (const Row& r : rows())
      for (const char* n : r.readNames) i.emplace(n, &r);
    return i;
  }();
  return index;
}

const Index& writeIndex() {
  static const Index index = [] {
    Index i;
    for (const Row& r : rows())
      if (r.label != nullptr)  // the read-only views have no label and take no writes
        for (const char* n : r.writeNames.empty() ? r.readNames : r.writeNames) i.emplace(n, &r);
    return i;
  }();
  return index;
}

// For example, "a\b" becomes "/a/b", and an empty URI becomes "/".
std::string uriText(const std::string& stored) {
  std::string uri = ToUnixSlashes(stored);
  if (uri.empty() || uri.front() != '/') uri.insert(0, 1, '/');
  return uri;
}

std::string hostText(const std::string& stored) {
  std::string_view host = stored;
  // Only the text after the first '@' and before the next ':' is kept, so "u@h:80" gives "h" and a
  // plain "h" stays "h".
  if (size_t at = host.find('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return std::string(host.substr(0, host.find(':')));
}

// Position of the value of the unknown header `name` in text (the byte after the
// first blank after the name), and the end of its line; npos when absent.
struct ValueSpan {
  size_t begin = std::string::npos, end = std::string::npos;
};

ValueSpan findUnknown(const std::string& text, std::string_view name) {
  ValueSpan span;
  if (name.empty()) return span;
  for (size_t line = 0; line < text.size();) {
    size_t lineEnd = text.find("\r\n", line);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    // The name must start the line and be followed at once by ':', so "X-A" matches neither "X-AB:
    // 1" nor "x-a: 1".
    if (text.compare(line, name.size(), name) == 0 && line + name.size() < lineEnd &&
        text[line + name.size()] == ':') {
      size_t blank = text.find(' ', line + name.size());
      // The value starts after the first blank that follows the name, so for "X-A: 1" begin lands
      // on '1'. A blank past the line's end makes the value empty.
      span.begin = blank == std::string::npos || blank >= lineEnd ? lineEnd : blank + 1;
      span.end = lineEnd;
      return span;
    }
    // Skips the CR LF; after the last line this passes text.size() and ends the loop.
    line = lineEnd + 2;
  }
  return span;
}

}  // namespace

void TDXHTTPHeaderTools::Init(THeaderInfo* info) {
  info_ = info;
  // Unlike Attach, Init resets Content-Length, so it suits only callers starting a fresh record.
  if (info_ != nullptr) info_->contentLength = 0;
}

std::string TDXHTTPHeaderTools::HeaderGetString(std::string_view name) const {
  if (info_ == nullptr || name.empty()) return {};
  std::string key = Uppercase(name);
  // "HTTP_USER_AGENT" becomes "USER_AGENT". Reads do not turn '-' into '_', so "User-Agent" finds
  // no row and falls through to the unknown headers.
  if (key.rfind("HTTP_", 0) == 0) key.erase(0, 5);
  // These two are fixed answers, returned before the table is consulted.
  if (key == "HTTPS") return "off";
  if (key == "SERVER_PORT_SECURE") return "0";
  auto found = readIndex().find(key);
  // The caller's original spelling is passed, not the upper-cased key, because unknown-header
  // matching is case-sensitive.
  if (found == readIndex().end()) return FindUnknownHeader(name);
  const Row& row = *found->second;
  switch (row.kind) {
    case Kind::ContentLength: return IntegerToString(info_->contentLength);
    case Kind::Uri: return uriText(info_->*row.field);
    case Kind::Host: return hostText(info_->*row.field);
    case Kind::Plain: break;
  }
  return info_->*row.field;
}

int32_t TDXHTTPHeaderTools::HeaderGetInteger(std::string_view name) const {
  if (info_ == nullptr) return 0;
  std::string key = Uppercase(name);
  // Only the two Content-Length names count, and HTTP_ is not stripped here as it is in
  // HeaderGetString.
  return key == "CONTENT_LENGTH" || key == "CONTENTLENGTH" ? info_->contentLength : 0;
}

bool TDXHTTPHeaderTools::HeaderDataExists(std::string_view name) const { return !HeaderGetString(name).empty(); }

std::string TDXHTTPHeaderTools::QueryGetString(std::string_view key) const {
  if (info_ == nullptr) return {};
  std::string wanted = Uppercase(key), out;
  bool any = false;
  std::string_view rest = info_->queryString;
  while (true) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    // A piece without '=' has an empty key and its whole text as value, so a key of "" collects
    // such pieces.
    std::string_view pieceKey = eq == std::string_view::npos ? std::string_view() : piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? piece : piece.substr(eq + 1);
    // With the query "a=1&A=2&b=3" and key "a", the first two pieces match and the result is "1",
    // CR LF, "2".
    if (Uppercase(pieceKey) == wanted) {
      if (any) out += "\r\n";
      out.append(value);
      any = true;
    }
    // The last piece is checked before returning, so a query ending in '&' still tests one empty
    // piece.
    if (amp == std::string_view::npos) return out;
    rest.remove_prefix(amp + 1);
  }
}

int64_t TDXHTTPHeaderTools::QueryGetInteger(std::string_view key) const {
  std::string text = QueryGetString(key);
  int64_t value = 0;
  // An absent key reads as empty and so also gives -1.
  if (text.empty() || !isNumericString(text) || !shell::ParseInt64(text, value)) return -1;
  return value;
}

bool TDXHTTPHeaderTools::QueryDataExists(std::string_view key) const { return !QueryGetString(key).empty(); }

bool TDXHTTPHeaderTools::AddHeader(std::string_view name, std::string_view value) {
  if (info_ == nullptr || name.empty()) return false;
  // "Content-Length" becomes "CONTENT_LENGTH"; a leading HTTP_ is not stripped on writes.
  std::string key = ReplaceChar(Uppercase(name), '-', '_');
  auto found = writeIndex().find(key);
  if (found == writeIndex().end()) {
    // An unknown name is always appended, never replaced: adding "X-A" twice leaves two lines, and
    // reads find the first.
    if (!info_->unknown.empty()) info_->unknown += "\r\n";
    info_->unknown.append(name);
    info_->unknown += ": ";
    info_->unknown.append(value);
    return true;
  }
  const Row& row = *found->second;
  if (row.kind == Kind::ContentLength) {
    int64_t length = 0;
    // Text that ParseInt64 refuses, or a value outside int32_t, leaves the stored length as it
    // was.
    if (!shell::ParseInt64(value, length) || length < INT32_MIN || length > INT32_MAX) return false;
    info_->contentLength = static_cast<int32_t>(length);
    return true;
  }
  // A write to a row overwrites it as given; the Uri and Host reshaping applies only when reading.
  info_->*row.field = std::string(value);
  return true;
}

std::string TDXHTTPHeaderTools::FindUnknownHeader(std::string_view name) const {
  if (info_ == nullptr) return {};
  ValueSpan span = findUnknown(info_->unknown, name);
  return span.begin == std::string::npos ? std::string() : info_->unknown.substr(span.begin, span.end - span.begin);
}

bool TDXHTTPHeaderTools::UnknownHeaderExists(std::string_view name) const {
  return info_ != nullptr && findUnknown(info_->unknown, name).begin != std::string::npos;
}

void TDXHTTPHeaderTools::ReplaceUnknownHeader(std::string_view name, std::string_view value) {
  if (info_ == nullptr) return;
  ValueSpan span = findUnknown(info_->unknown, name);
  // An absent header is not added. Only the value part of its first line is replaced, keeping the
  // name, colon and blank.
  if (span.begin != std::string::npos) info_->unknown.replace(span.begin, span.end - span.begin, value);
}

std::vector<std::string> TDXHTTPHeaderTools::ToStrings() const {
  std::vector<std::string> out;
  if (info_ == nullptr) return out;
  for (const Row& row : rows()) {
    if (row.label == nullptr) continue;
    // A zero Content-Length is left out, like any empty field.
    std::string value = row.kind == Kind::ContentLength
                            ? (info_->contentLength != 0 ? IntegerToString(info_->contentLength) : std::string())
                            : info_->*row.field;
    if (!value.empty()) out.push_back(std::string(row.label) + ": " + value);
  }
  // The unknown headers go out as one item, still joined by CR LF.
  if (!info_->unknown.empty()) out.push_back(info_->unknown);
  return out;
}

}  // namespace bv::isapi
