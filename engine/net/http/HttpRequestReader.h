// HttpRequestReader: the request-reading state machine of an HTTP connection, apart from
// any socket. The connection feeds it the bytes it received; the reader cuts them into the
// request line, the header lines and the body, and says what happened.
//
//   HttpRequestReader reader(serverPort);
//   for (;;) {
//     HttpRequestReader::Step s = reader.feed(pending);   // pending: bytes not yet consumed
//     pending.remove_prefix(s.consumed);
//     switch (s.event) {
//       case Event::NeedMore: wait for data (or for the answer to leave); break;
//       case Event::Head:     reader.request() is complete: dispatch it, then either
//                             reader.acceptBody() or reader.discardBody(); break;
//       case Event::Body:     s.body holds body bytes for the application; break;
//       case Event::BodyEnd:  the whole announced body has been delivered; answer; break;
//       case Event::Error:    answer reader.errorStatus() and close; break;
//     }
//   }
//   ... once the answer has been sent and the connection stays open: reader.nextRequest();
//
// The reader never reads past what the current step needs: after Head it consumes
// nothing until the owner decides about the body, and after the request it consumes
// nothing until nextRequest(), so a pipelined request is never read while an answer is in
// flight and body bytes are never taken for requests. A body that is not accepted is
// counted and discarded.
//
// Lines end at LF; one CR before it is removed. One empty line where a request line is
// due is skipped (RFC 9112, 2.2); the next line is the request line even when empty (it
// then has an empty method). Header lines are read as RFC 9112
// asks of a server, so that no front end and this reader ever frame a request apart.
// Refusals (Event::Error, state Failed, the connection must close; a body is never read
// as a request):
//   400  a control character in the request line (tab aside); a NUL or a bare CR in a
//        header line; a header line without a colon, with a name that is not a token
//        (a blank before the colon: "Content-Length : 5"), or starting with a blank
//        (an obsolete continuation line); two Host fields; an HTTP/1.1 request without
//        Host; Content-Length that is not a decimal number, is negative, exceeds the
//        limit, or repeats with another value
//   411  any Transfer-Encoding (chunked bodies are not supported)
//   431  request line and header lines together longer than the head limit; a head that
//        stops short past 8 KiB while the unfinished heads of the whole process hold
//        16 MiB
//
// Owned by one connection and used on its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/http/HeaderLines.h"

namespace bv::net {

// The values of one request, as the connection's fields keep them.
struct HttpRequest {
  std::string Method;   // upper case (ASCII letters)
  std::string Path;     // the target before its first '?', not decoded
  std::string Params;   // what follows the first '?'
  std::string Version;  // upper case; "HTTP/1.0" when the request line has none
  HeaderLines RequestHeader;  // every non-empty header line, as received
  std::int64_t RequestContentLength = 0;
  bool HasContentLength = false;
  std::string RequestContentType;
  std::string RequestAccept;
  std::string RequestReferer;
  std::string RequestAcceptLanguage;
  std::string RequestAcceptEncoding;
  std::string RequestUserAgent;
  std::string RequestAuth;
  std::string RequestCookies;
  std::string RequestHost;
  std::string RequestHostName;
  std::string RequestHostPort;
  std::string RequestConnection;
  std::string RequestRange;  // the Range value, trimmed
  bool KeepAlive = false;

  // Back to a request with no values, keeping the room the strings and the header list
  // have (a connection reads many requests with one reader).
  void Clear();
};

class HttpRequestReader {
 public:
  struct Limits {
    std::size_t maxHeadBytes = 64 * 1024;
    std::int64_t maxContentLength = std::numeric_limits<std::int32_t>::max();
  };

  enum class Event { NeedMore, Head, Body, BodyEnd, Error };
  enum class State { RequestLine, Header, HeadReady, Body, BodyEnd, Discard, Done, Failed };

  struct Step {
    Event event = Event::NeedMore;
    std::size_t consumed = 0;  // bytes of the fed data used by this step
    std::string_view body;     // Event::Body only: a view into the fed data
  };

  // serverPort: what RequestHostPort holds when the Host value has no port.
  explicit HttpRequestReader(std::string serverPort = "80");
  HttpRequestReader(std::string serverPort, Limits limits);
  ~HttpRequestReader();
  HttpRequestReader(const HttpRequestReader&) = delete;
  HttpRequestReader& operator=(const HttpRequestReader&) = delete;

  // Consumes from the front of data and reports one event. NeedMore with consumed equal to
  // data.size() means all was used; NeedMore with less means the reader waits for its
  // owner (after Head, after the request, or after a refusal).
  Step feed(std::string_view data);

  // After Head: deliver the announced body as Body events, then BodyEnd. A body of length
  // 0 ends at once: the next feed (even of no data) gives BodyEnd.
  void acceptBody();
  // After Head: swallow the announced body without delivering it.
  void discardBody();
  // The answer has left and the connection stays open: read the next request. A body
  // still unread is discarded first.
  void nextRequest();

  State state() const { return state_; }
  // Bytes of a request have arrived but not the whole of it (head, or an accepted body).
  bool partial() const {
    return (state_ == State::RequestLine && !line_.empty()) || state_ == State::Header || state_ == State::Body;
  }
  const HttpRequest& request() const { return request_; }
  // Once the Head event is handled the reader needs no text of the head any more (the
  // next request starts afresh): the owner may take them over (swap) instead of copying.
  HttpRequest& request() { return request_; }
  // Body bytes still expected (accepted or discarded).
  std::int64_t remainingBody() const { return remaining_; }
  int errorStatus() const { return errorStatus_; }
  std::string_view errorText() const { return errorText_; }

 private:
  void startRequest(std::string_view requestLine);
  void parseRequestLine(std::string_view line);
  int headerLine(std::string_view line);  // 0, or the refusal status
  void applyConnection();
  Step fail(int status, std::string_view text, std::size_t consumed);
  bool holdHead();     // the head is not complete yet: its bytes count as held (false: refused)
  void releaseHead();  // complete, refused or dropped: they no longer do

  std::string serverPort_;
  Limits limits_;
  State state_ = State::RequestLine;
  HttpRequest request_;
  std::string line_;           // the line being collected
  std::size_t headBytes_ = 0;  // bytes of the current head so far
  std::size_t held_ = 0;       // of them, counted as held (see holdHead)
  bool hostSeen_ = false;      // the current request has a Host field
  bool emptyLineSkipped_ = false;  // the empty line before this request line is gone
  std::int64_t remaining_ = 0;
  bool continueAfterDiscard_ = false;
  int errorStatus_ = 0;
  std::string errorText_;
};

}  // namespace bv::net
