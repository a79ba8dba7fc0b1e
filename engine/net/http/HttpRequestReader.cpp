#include "engine/net/http/HttpRequestReader.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "engine/shell/TextHelpers.h"

namespace bv::net {
namespace {

using shell::SameText;
using shell::StartsWithText;
using shell::UpperCase;

constexpr std::size_t kMaxHostPort = 100;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A request line may hold no control character but tab; a header line no NUL and no CR
// (the CR that ends a line is gone by then: any other is a bare CR).
bool hasControl(std::string_view line, bool requestLine) {
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c == '\r' || (requestLine && ((c < 0x20 && c != '\t') || c == 0x7F))) return true;
  }
  return false;
}

bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A field line is a token, ':' right after it, and the value: no blank before the colon,
// none in front of the line (an obsolete continuation), no line without a colon.
bool isFieldLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!isTokenChar(static_cast<unsigned char>(line[i]))) return false;
  return true;
}

// HTTP/1.1 and later 1.x requests must name their host.
bool needsHost(std::string_view version) { return version.starts_with("HTTP/1.") && version != "HTTP/1.0"; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/d.d" of a major version other than 1 (0.9, 2.0, 3.0): not read in this syntax.
bool otherMajorVersion(std::string_view v) {
  return v.size() == 8 && v.starts_with("HTTP/") && isDigit(v[5]) && v[6] == '.' && isDigit(v[7]) && v[5] != '1';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Trims blanks and control characters at both ends.
std::string_view trimControls(std::string_view s) {
  auto weak = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && weak(s.front())) s.remove_prefix(1);
  while (!s.empty() && weak(s.back())) s.remove_suffix(1);
  return s;
}

// The header value: what follows the line's first ':', without blanks around it.
std::string_view headerValue(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return trimBlanks(line.substr(colon + 1));
}

// Decimal digits only (blanks around allowed), at most max; -1 for anything else.
std::int64_t contentLengthOf(std::string_view value, std::int64_t max) {
  value = trimBlanks(value);
  if (value.empty()) return -1;
  std::int64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    if (n > max) return -1;
  }
  return n;
}

// The bytes of the heads that are not complete when their reader has used all it was
// fed, over the whole process: a head that comes whole in one read never counts. While
// they pass kHeldHeadsBudget, a head that stops short past kHeadBytesWhenShort is refused
// (431), so that clients stalling in large heads from many addresses cannot make the
// server hold the head limit times the connection limit.
std::atomic<std::size_t> heldHeadBytes{0};
constexpr std::size_t kHeldHeadsBudget = std::size_t{16} << 20;
constexpr std::size_t kHeadBytesWhenShort = 8 * 1024;
constexpr std::string_view kHeadTooLarge = "Request Header Fields Too Large";

}  // namespace

HttpRequestReader::HttpRequestReader(std::string serverPort)
    : HttpRequestReader(std::move(serverPort), Limits{}) {}

HttpRequestReader::HttpRequestReader(std::string serverPort, Limits limits)
    : serverPort_(std::move(serverPort)), limits_(limits) {}

HttpRequestReader::~HttpRequestReader() { releaseHead(); }

bool HttpRequestReader::holdHead() {
  const std::size_t more = headBytes_ - held_;
  if (headBytes_ > kHeadBytesWhenShort &&
      heldHeadBytes.load(std::memory_order_relaxed) + more > kHeldHeadsBudget)
    return false;
  heldHeadBytes.fetch_add(more, std::memory_order_relaxed);
  held_ = headBytes_;
  return true;
}

void HttpRequestReader::releaseHead() {
  if (held_ > 0) heldHeadBytes.fetch_sub(held_, std::memory_order_relaxed);
  held_ = 0;
}

HttpRequestReader::Step HttpRequestReader::fail(int status, std::string_view text,
                                                std::size_t consumed) {
  releaseHead();
  state_ = State::Failed;
  errorStatus_ = status;
  errorText_.assign(text);
  // Nothing more is read: what the refused head held goes now, not with the connection.
  request_ = HttpRequest{};
  std::string().swap(line_);
  return {Event::Error, consumed, {}};
}

HttpRequestReader::Step HttpRequestReader::feed(std::string_view data) {
  switch (state_) {
    case State::RequestLine:
    case State::Header:
      break;
    case State::Body: {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(data.size())));
      if (n == 0) return {Event::NeedMore, 0, {}};
      remaining_ -= static_cast<std::int64_t>(n);
      if (remaining_ == 0) state_ = State::BodyEnd;
      return {Event::Body, n, data.substr(0, n)};
    }
    case State::BodyEnd:
      state_ = State::Done;
      return {Event::BodyEnd, 0, {}};
    case State::Discard: {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(data.size())));
      remaining_ -= static_cast<std::int64_t>(n);
      if (remaining_ > 0) return {Event::NeedMore, n, {}};
      if (!continueAfterDiscard_) {
        state_ = State::Done;
        return {Event::NeedMore, n, {}};
      }
      nextRequest();
      Step rest = feed(data.substr(n));
      rest.consumed += n;
      return rest;
    }
    case State::HeadReady:
    case State::Done:
    case State::Failed:
      return {Event::NeedMore, 0, {}};
  }

  // Request line and header lines.
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t lf = data.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? data.size() : lf + 1;
    headBytes_ += end - pos;
    if (headBytes_ > limits_.maxHeadBytes) return fail(431, kHeadTooLarge, end);
    if (lf == std::string_view::npos) {
      if (!holdHead()) return fail(431, kHeadTooLarge, end);
      line_.append(data.substr(pos));
      return {Event::NeedMore, data.size(), {}};
    }
    std::string_view piece = data.substr(pos, lf - pos);
    pos = end;
    std::string joined;
    if (!line_.empty()) {
      joined = std::move(line_);
      line_.clear();
      joined.append(piece);
      piece = joined;
    }
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);

    if (state_ == State::RequestLine) {
      // One empty line before a request line is left over from the last request (a
      // client that ends a body with CR LF): skipped. A second one is the request line.
      if (piece.empty() && !emptyLineSkipped_) {
        emptyLineSkipped_ = true;
        continue;
      }
      if (hasControl(piece, true)) return fail(400, "Bad Request", pos);
      startRequest(piece);
      continue;
    }
    if (hasControl(piece, false)) return fail(400, "Bad Request", pos);
    if (!piece.empty()) {
      if (const int status = headerLine(piece); status != 0) {
        return fail(status, status == 411 ? "Length Required" : "Bad Request", pos);
      }
      continue;
    }
    // The empty line ends the head.
    if (otherMajorVersion(request_.Version)) return fail(505, "HTTP Version Not Supported", pos);
    if (needsHost(request_.Version) && !hostSeen_) return fail(400, "Bad Request", pos);
    remaining_ = request_.RequestContentLength;
    state_ = State::HeadReady;
    releaseHead();
    return {Event::Head, pos, {}};
  }
  if (headBytes_ > 0 && !holdHead()) return fail(431, kHeadTooLarge, pos);
  return {Event::NeedMore, pos, {}};
}

void HttpRequest::Clear() {
  for (std::string* s : {&Method, &Path, &Params, &Version, &RequestContentType, &RequestAccept, &RequestReferer,
                         &RequestAcceptLanguage, &RequestAcceptEncoding, &RequestUserAgent, &RequestAuth,
                         &RequestCookies, &RequestHost, &RequestHostName, &RequestHostPort, &RequestConnection,
                         &RequestRange})
    s->clear();
  RequestHeader.clear();
  RequestContentLength = 0;
  HasContentLength = false;
  KeepAlive = false;
}

void HttpRequestReader::startRequest(std::string_view requestLine) {
  request_.Clear();
  hostSeen_ = false;
  emptyLineSkipped_ = false;
  parseRequestLine(requestLine);
  state_ = State::Header;
}

void HttpRequestReader::parseRequestLine(std::string_view line) {
  auto word = [&line]() {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const std::size_t blank = std::min(line.find(' '), line.size());
    std::string_view w = line.substr(0, blank);
    line.remove_prefix(blank);
    return w;
  };
  const std::size_t blank = std::min(line.find(' '), line.size());
  request_.Method = UpperCase(line.substr(0, blank));
  line.remove_prefix(blank);
  const std::string_view target = word();
  const std::size_t q = target.find('?');
  request_.Path.assign(target.substr(0, q));
  if (q != std::string_view::npos) request_.Params.assign(target.substr(q + 1));
  request_.Version = UpperCase(trimControls(word()));
  if (request_.Version.empty()) request_.Version = "HTTP/1.0";
  // A later minor version of 1 is read, and answered, as the highest this server speaks.
  const std::string& v = request_.Version;
  if (v.size() == 8 && v.starts_with("HTTP/1.") && isDigit(v[7]) && v[7] > '1') request_.Version = "HTTP/1.1";
}

int HttpRequestReader::headerLine(std::string_view line) {
  HttpRequest& r = request_;
  if (!isFieldLine(line)) return 400;
  const std::string_view value = headerValue(line);
  // The fields read are told apart by their first letter first: a request's usual
  // fields cost one or two comparisons each instead of a walk down the whole list.
  switch (line.front() | 0x20) {
    case 'a':
      if (StartsWithText(line, "Accept:"))
        r.RequestAccept.assign(value);
      else if (StartsWithText(line, "Accept-Language:"))
        r.RequestAcceptLanguage.assign(value);
      else if (StartsWithText(line, "Accept-Encoding:"))
        r.RequestAcceptEncoding.assign(value);
      else if (StartsWithText(line, "Authorization:"))
        r.RequestAuth.assign(value);
      break;
    case 'c':
      if (StartsWithText(line, "content-type:")) {
        r.RequestContentType.assign(value);
      } else if (StartsWithText(line, "content-length:")) {
        const std::int64_t n = contentLengthOf(value, limits_.maxContentLength);
        if (n < 0 || (r.HasContentLength && n != r.RequestContentLength)) return 400;
        r.RequestContentLength = n;
        r.HasContentLength = true;
      } else if (StartsWithText(line, "Cookie:")) {
        r.RequestCookies.assign(value);
      } else if (StartsWithText(line, "Connection:")) {
        r.RequestConnection.assign(value);
        applyConnection();
      }
      break;
    case 'h':
      if (StartsWithText(line, "Host:")) {
        if (hostSeen_) return 400;  // two Host fields
        hostSeen_ = true;
        r.RequestHost.assign(value);
        const std::size_t colon = value.find(':');
        if (colon == std::string_view::npos) {
          r.RequestHostName.assign(value);
          r.RequestHostPort = serverPort_;
        } else {
          r.RequestHostName.assign(value.substr(0, colon));
          r.RequestHostPort.assign(value.substr(colon + 1, kMaxHostPort));
        }
      }
      break;
    case 'r':
      if (StartsWithText(line, "Referer:"))
        r.RequestReferer.assign(value);
      else if (StartsWithText(line, "Range:"))
        r.RequestRange.assign(trimBlanks(value));
      break;
    case 't':
      if (StartsWithText(line, "Transfer-Encoding:")) return 411;  // chunked bodies are not read
      break;
    case 'u':
      if (StartsWithText(line, "User-Agent:")) r.RequestUserAgent.assign(value);
      break;
    default:
      break;
  }
  r.RequestHeader.push_back(line);
  return 0;
}

void HttpRequestReader::applyConnection() {
  HttpRequest& r = request_;
  if (r.Version == "HTTP/1.0") {
    r.KeepAlive = SameText(r.RequestConnection, "keep-alive");
  } else if (r.Version == "HTTP/1.1") {
    r.KeepAlive = !SameText(r.RequestConnection, "close");
  }
}

void HttpRequestReader::acceptBody() {
  if (state_ != State::HeadReady) return;
  state_ = remaining_ > 0 ? State::Body : State::BodyEnd;
}

void HttpRequestReader::discardBody() {
  if (state_ != State::HeadReady) return;
  continueAfterDiscard_ = false;
  state_ = remaining_ > 0 ? State::Discard : State::Done;
}

void HttpRequestReader::nextRequest() {
  if (state_ == State::Failed) return;
  line_.clear();
  releaseHead();
  headBytes_ = 0;
  if (remaining_ > 0) {
    continueAfterDiscard_ = true;
    state_ = State::Discard;
    return;
  }
  continueAfterDiscard_ = false;
  state_ = State::RequestLine;
}

}  // namespace bv::net
