/*
 * Tests for HttpRequestReader, which turns raw bytes into parsed heads and framed bodies, and for
 * HeaderLines, which stores the header lines. The tests cover request-line and header values, the
 * keep-alive rule, body framing and strict field-line checks at every way of splitting the input,
 * the per-request head cap, the process-wide budget for held heads, pausing while the owner
 * answers, and large bodies. The helper `drive` plays the connection: it feeds the unread bytes
 * and erases what was consumed. On each Head it calls acceptBody or discardBody, and it calls
 * nextRequest once the request is answered; the reader consumes nothing further until then.
 */
#include "engine/net/http/HttpRequestReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bv::net {
namespace {

using Event = HttpRequestReader::Event;

// What a connection saw of one request.
struct Seen {
  std::string method, path, params, version;
  bool keepAlive = false;
  std::string body;  // accepted body
  // Set only when BodyEnd arrives, so a POST cut short by an error keeps it false.
  bool bodyEnded = false;
};

struct Transcript {
  std::vector<Seen> requests;
  // The status from errorStatus() when the reader reported Error; it stays 0 otherwise.
  int error = 0;
  std::size_t unread = 0;  // bytes left when the reader stopped
};

// Drives a reader like a connection: POST bodies are accepted (others discarded), every
// request is answered at once and the connection stays open. Data arrives in pieces of
// `chunk` bytes (0 = all at once).
Transcript drive(const std::string& input, std::size_t chunk = 0,
                 HttpRequestReader::Limits limits = {}) {
  // The port given here is what RequestHostPort falls back to when Host names no port, as the bare
  // test below shows.
  HttpRequestReader reader("8080", limits);
  Transcript t;
  std::string pending;
  std::size_t offset = 0;
  // The guard bounds the loop, so a reader that keeps returning without progress fails the test
  // instead of hanging it.
  for (int guard = 0; guard < 100000; ++guard) {
    // With chunk 0 the whole input is added once, while pending is empty; otherwise each step adds
    // the next piece even if earlier bytes are still pending. For example, 10 bytes with chunk 3
    // arrive as 3, 3, 3 and 1.
    if (offset < input.size() && (pending.empty() || chunk != 0)) {
      const std::size_t n = chunk == 0 ? input.size() : std::min(chunk, input.size() - offset);
      pending.append(input, offset, n);
      offset += n;
    }
    const auto step = reader.feed(pending);
    EXPECT_LE(step.consumed, pending.size());
    // The body is copied before pending is erased, so the text stays valid whatever step.body
    // refers to.
    std::string body(step.body);
    // Dropping the consumed bytes makes the next feed start at the first byte the reader has not
    // taken.
    pending.erase(0, step.consumed);
    switch (step.event) {
      case Event::Head: {
        const HttpRequest& r = reader.request();
        t.requests.push_back({r.Method, r.Path, r.Params, r.Version, r.KeepAlive, "", false});
        if (r.Method == "POST") {
          reader.acceptBody();
        } else {
          // A non-POST has its body skipped and is treated as answered at once; without
          // nextRequest the reader would consume nothing more.
          reader.discardBody();
          reader.nextRequest();  // answered at once
        }
        break;
      }
      case Event::Body:
        // A body can arrive over many Body events, one per feed.
        t.requests.back().body += body;
        break;
      case Event::BodyEnd:
        t.requests.back().bodyEnded = true;
        reader.nextRequest();
        break;
      case Event::Error:
        t.error = reader.errorStatus();
        // Counts both the buffered bytes and the input not yet delivered, so the tests can check
        // that nothing after a refused request was read.
        t.unread = pending.size() + input.size() - offset;
        return t;
      case Event::NeedMore:
        // Stop only when all input is delivered and either this step took nothing or nothing is
        // left; otherwise feed again, since the same bytes can yield another event.
        if (offset >= input.size() && (step.consumed == 0 || pending.empty())) {
          t.unread = pending.size();
          return t;
        }
        break;
    }
  }
  // Reached only after the guard's 100000 steps.
  ADD_FAILURE() << "reader made no progress";
  return t;
}

TEST(HttpRequestReader, RequestLineAndHeaderValues) {
  const std::string req =
      "get /a/b?x=1&y=2 http/1.1\r\n"
      "Host: example:8080\r\n"
      "Accept-Language: de\r\n"
      "Accept:   text/html\r\n"
      "content-type: text/xml\r\n"
      "User-Agent: t\r\n"
      "Cookie: a=1\r\n"
      "Authorization: Basic eA==\r\n"
      "Referer: r\r\n"
      "Accept-Encoding: gzip\r\n"
      "Range:  bytes=0-1 \r\n"
      "X-Odd:\tline with a tab \r\n"
      "Connection: Keep-Alive\r\n"
      "\r\n";
  HttpRequestReader reader("80");
  const auto s = reader.feed(req);
  ASSERT_EQ(s.event, Event::Head);
  EXPECT_EQ(s.consumed, req.size());
  const HttpRequest& r = reader.request();
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Path, "/a/b");
  EXPECT_EQ(r.Params, "x=1&y=2");
  EXPECT_EQ(r.Version, "HTTP/1.1");
  EXPECT_EQ(r.RequestHostName, "example");
  EXPECT_EQ(r.RequestHostPort, "8080");
  EXPECT_EQ(r.RequestAcceptLanguage, "de");  // not taken for Accept
  EXPECT_EQ(r.RequestAccept, "text/html");
  EXPECT_EQ(r.RequestContentType, "text/xml");
  EXPECT_EQ(r.RequestUserAgent, "t");
  EXPECT_EQ(r.RequestCookies, "a=1");
  EXPECT_EQ(r.RequestAuth, "Basic eA==");
  EXPECT_EQ(r.RequestReferer, "r");
  EXPECT_EQ(r.RequestAcceptEncoding, "gzip");
  EXPECT_EQ(r.RequestRange, "bytes=0-1");
  EXPECT_TRUE(r.KeepAlive);
  // The request line is not stored, so the 13 lines after it minus none give 12 fields, in arrival
  // order.
  EXPECT_EQ(r.RequestHeader.size(), 12u);
  EXPECT_EQ(r.RequestHeader[0], "Host: example:8080");
  EXPECT_EQ(r.RequestHeader[10], "X-Odd:\tline with a tab ");
  EXPECT_EQ(r.RequestHeader[11], "Connection: Keep-Alive");
  // Together, as a script is given them: each line as it came, ended by CRLF.
  const std::size_t firstLine = req.find("\r\n") + 2;
  std::string block;
  r.RequestHeader.AppendTo(block);
  // The expected block is the head without its request line and without the final empty line's CR
  // LF (the last 2 bytes), which shows that AppendTo ends each line with CR LF.
  EXPECT_EQ(block, req.substr(firstLine, req.size() - firstLine - 2));

  HttpRequestReader later("8080");
  ASSERT_EQ(later.feed("GET / http/1.7\r\nHost: h\r\n\r\n").event, Event::Head);
  EXPECT_EQ(later.request().Version, "HTTP/1.1");  // answered as the highest 1.x spoken

  HttpRequestReader shouted("80");  // field names in any case
  ASSERT_EQ(shouted.feed("GET / HTTP/1.1\r\nHOST: h:81\r\nREFERER: q\r\nUSER-AGENT: u\r\n"
                         "ACCEPT-ENCODING: br\r\nCONNECTION: close\r\n\r\n")
                .event,
            Event::Head);
  HttpRequestReader chunked("80");
  // An upper-case Transfer-Encoding name is still recognised: a chunked body is refused with 411.
  ASSERT_EQ(chunked.feed("GET / HTTP/1.1\r\nHOST: h\r\nTRANSFER-ENCODING: chunked\r\n\r\n").event, Event::Error);
  EXPECT_EQ(chunked.errorStatus(), 411);
  EXPECT_EQ(shouted.request().RequestHostPort, "81");
  EXPECT_EQ(shouted.request().RequestReferer, "q");
  EXPECT_EQ(shouted.request().RequestUserAgent, "u");
  EXPECT_EQ(shouted.request().RequestAcceptEncoding, "br");
  EXPECT_FALSE(shouted.request().KeepAlive);

  HttpRequestReader bare("8080");
  ASSERT_EQ(bare.feed("GET /\nHost: h\n\n").event, Event::Head);  // bare LF, no version
  EXPECT_EQ(bare.request().Version, "HTTP/1.0");
  EXPECT_EQ(bare.request().RequestHostPort, "8080");  // the server's port
}

TEST(HttpRequestReader, KeepAliveRule) {
  struct Case {
    const char* version;
    const char* connection;  // nullptr: no Connection line
    bool keepAlive;
  };
  // In these cases a missing Connection line or "close" in any case gives false whatever the
  // version, while keep-alive or another value such as upgrade gives true.
  const Case cases[] = {
      {"HTTP/1.0", nullptr, false},   {"HTTP/1.0", "keep-alive", true},
      {"HTTP/1.0", "KEEP-ALIVE", true}, {"HTTP/1.0", "close", false},
      {"HTTP/1.1", nullptr, false},   {"HTTP/1.1", "keep-alive", true},
      {"HTTP/1.1", "Close", false},   {"HTTP/1.1", "upgrade", true},
      {"HTTP/1.5", "keep-alive", true}, {"", "keep-alive", true},  // 1.5 is read as 1.1; none as 1.0
  };
  for (const auto& c : cases) {
    // An empty version leaves the request line as "GET / " followed by CR LF.
    std::string req = std::string("GET / ") + c.version + "\r\nHost: h\r\n";
    if (c.connection) req += std::string("Connection: ") + c.connection + "\r\n";
    req += "\r\n";
    HttpRequestReader reader;
    ASSERT_EQ(reader.feed(req).event, Event::Head) << req;
    EXPECT_EQ(reader.request().KeepAlive, c.keepAlive) << req;
  }
}

struct FramingCase {
  const char* what;
  std::string input;
  std::vector<std::string> methods;  // requests seen, in order
  std::vector<std::string> bodies;   // accepted bodies of the POSTs, in order
  int error;                         // 0 = none
};

TEST(HttpRequestReader, BodyFramingAtEverySplit) {
  // For example, in "two empty lines before a request line" the first empty line is skipped and
  // the second becomes an empty request line; "GET / HTTP/1.1" then follows as a header line
  // without a colon, hence 400. The GET body of Content-Length 18 is exactly "GET /evil HTTP/1.1".
  // The oversize length is 2^31.
  const FramingCase cases[] = {
      {"POST with a body, then GET",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET /x HTTP/1.1\r\nHost: h\r\n\r\n",
       {"POST", "GET"}, {"hello"}, 0},
      {"POST with Content-Length 0 finishes at once",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\nGET / HTTP/1.0\r\n\r\n",
       {"POST", "GET"}, {""}, 0},
      {"POST without Content-Length has an empty body",
       "POST / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.0\r\n\r\n", {"POST", "GET"}, {""}, 0},
      {"a GET body is discarded, never parsed as a request",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 18\r\n\r\nGET /evil HTTP/1.1GET /next HTTP/1.1\r\nHost: h\r\n\r\n",
       {"GET", "GET"}, {}, 0},
      {"repeated equal lengths are accepted",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", {"POST"}, {"ok"},
       0},
      {"one empty line before a request line is skipped",
       "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n", {"GET", "GET"}, {}, 0},
      {"the CR LF a client puts after a POST body is skipped",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n",
       {"POST", "GET"}, {"hello"}, 0},
      {"a second empty line is the request line: empty method",
       "\r\n\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", {"", "GET"}, {}, 0},
      {"three empty lines: an empty request", "\r\n\n\r\n", {""}, {}, 0},
      {"two empty lines before a request line", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", {}, {}, 400},
      {"two empty lines after a POST body",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello\r\n\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n",
       {"POST"}, {"hello"}, 400},
      {"a blank line is no empty line", " \r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", {}, {}, 400},
      {"negative length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", {}, {}, 400},
      {"non-numeric length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", {}, {}, 400},
      {"empty length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", {}, {}, 400},
      {"signed length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\nhello", {}, {}, 400},
      {"oversize length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2147483648\r\n\r\n", {}, {}, 400},
      {"huge length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       {}, {}, 400},
      {"conflicting lengths",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", {}, {}, 400},
      {"NUL in the request line", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), {}, {}, 400},
      {"control character in the request line", "GET /a\x01 HTTP/1.1\r\n\r\n", {}, {}, 400},
      {"NUL in a header line", std::string("GET / HTTP/1.1\r\nX: a\0\r\n\r\n", 25), {}, {}, 400},
      {"chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       {}, {}, 411},
  };
  for (const auto& c : cases) {
    // Chunk sizes run from 0 (all at once) up to the whole length, so every split point of the
    // input is tried.
    for (std::size_t chunk = 0; chunk <= c.input.size(); ++chunk) {
      const Transcript t = drive(c.input, chunk);
      std::vector<std::string> methods, bodies;
      for (const Seen& s : t.requests) {
        methods.push_back(s.method);
        if (s.method == "POST") {
          bodies.push_back(s.body);
          // An accepted POST must reach BodyEnd unless the run stopped on an error.
          EXPECT_TRUE(s.bodyEnded || t.error) << c.what;
        }
      }
      EXPECT_EQ(methods, c.methods) << c.what << " chunk " << chunk;
      EXPECT_EQ(bodies, c.bodies) << c.what << " chunk " << chunk;
      EXPECT_EQ(t.error, c.error) << c.what << " chunk " << chunk;
      // A clean run reads every byte; a refused one leaves bytes unread.
      EXPECT_EQ(t.unread == 0, c.error == 0) << c.what << " chunk " << chunk;
    }
  }
}

// Header lines that RFC 9112 has a server refuse: each would let a front end and this
// reader frame a request differently (a body answered as a second request). Refused with
// 400 however the bytes arrive, and nothing after them is read.
TEST(HttpRequestReader, StrictFieldLinesAtEverySplit) {
  // The first CR LF ends the head's last line and the second ends the head; a GET follows that
  // must only be read if the head was accepted.
  const std::string tail = "\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const struct {
    const char* what;
    std::string head;  // the request's head up to its last header line
    int error;
  } kCases[] = {
      {"blank before the colon", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length : 39", 400},
      {"tab before the colon", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length\t: 39", 400},
      {"blank before the colon of Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding : chunked", 400},
      {"tab before the colon of Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding\t: chunked", 400},
      {"obsolete continuation line", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n  continued", 400},
      {"continuation by a tab", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\tcontinued", 400},
      {"blank line start before the first field", "GET / HTTP/1.1\r\n Host: h", 400},
      {"bare CR in a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\rContent-Length: 5", 400},
      {"CR CR LF", "GET / HTTP/1.1\r\nHost: h\r", 400},
      {"line without a colon", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length 5", 400},
      {"empty field name", "GET / HTTP/1.1\r\nHost: h\r\n: 5", 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nhost: b", 400},
      {"two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: a", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nX-A: 1", 400},
      {"Content-Length with Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked", 411},
      {"HTTP/2.0 in this syntax", "GET / HTTP/2.0\r\nHost: h", 505},
      {"HTTP/0.9 with a head", "GET / HTTP/0.9\r\nHost: h", 505},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\nX-A: 1", 0},
      {"HTTP/1.1 with an empty Host", "GET / HTTP/1.1\r\nHost:", 0},
      {"blanks around a value", "GET / HTTP/1.1\r\nHost: \t h \t", 0},
  };
  for (const auto& c : kCases) {
    const std::string input = c.head + tail;
    for (std::size_t chunk = 0; chunk <= input.size(); ++chunk) {
      const Transcript t = drive(input, chunk);
      EXPECT_EQ(t.error, c.error) << c.what << " chunk " << chunk;
      const std::size_t seen = t.requests.size();
      // Refused heads yield no request at all; accepted ones yield both the head and the following
      // GET.
      EXPECT_EQ(seen, c.error ? 0u : 2u) << c.what << " chunk " << chunk;
      if (c.error) {
        EXPECT_GT(t.unread, 0u) << c.what;  // the rest is never read as a request
      }
    }
  }
  HttpRequestReader reader;
  ASSERT_EQ(reader.feed("GET / HTTP/1.1\r\nHost: \t h \t\r\n\r\n").event, Event::Head);
  // Blanks and tabs around the value are trimmed from RequestHost.
  EXPECT_EQ(reader.request().RequestHost, "h");
}

TEST(HttpRequestReader, HeadSizeCap) {
  HttpRequestReader::Limits small;
  small.maxHeadBytes = 64;
  // 16 bytes of request line, 6 of "Host: ", 38 of name and 4 of CR LF CR LF make exactly 64, so
  // the cap counts the ending empty line; one more name byte makes 65 and gets 431.
  const std::string fits = "GET / HTTP/1.1\r\nHost: " + std::string(38, 'h') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 64u);
  EXPECT_EQ(drive(fits, 0, small).error, 0);
  // The same limits hold when the head arrives in 7-byte pieces.
  EXPECT_EQ(drive(fits, 7, small).error, 0);
  const std::string over = "GET / HTTP/1.1\r\nHost: " + std::string(39, 'h') + "\r\n\r\n";
  EXPECT_EQ(drive(over, 0, small).error, 431);
  EXPECT_EQ(drive(over, 3, small).error, 431);
  // A line that never ends is refused once it passes the cap, not buffered on.
  HttpRequestReader reader("80", small);
  const std::string endless(1000, 'a');
  // 1000 bytes with no line end are refused at once instead of waiting for a newline.
  EXPECT_EQ(reader.feed(endless).event, Event::Error);
  EXPECT_EQ(reader.errorStatus(), 431);
  // The cap counts each request on its own.
  std::string many;
  // Each request is 27 bytes, so 50 together far exceed 64, yet each one fits on its own.
  for (int i = 0; i < 50; ++i) many += "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const Transcript t = drive(many, 5, small);
  EXPECT_EQ(t.error, 0);
  EXPECT_EQ(t.requests.size(), 50u);
}

// Heads left unfinished by their clients hold 16 MiB over the process: a head that stops
// short past 8 KiB is then refused, a short one still read; once they are gone, long heads
// are read again.
TEST(HttpRequestReader, HeldHeadsBudget) {
  // Each pad line is 1009 bytes: 7 of name, 1000 of value, 2 of CR LF.
  const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
  std::string open = "GET / HTTP/1.1\r\nHost: a\r\n";
  while (open.size() < 60 * 1024) open += line;  // under the 64 KiB cap, never ended
  std::string longHead = "GET / HTTP/1.1\r\nHost: a\r\n";
  // 25 + 12 × 1009 + 2 = 12135 bytes, above 8 KiB, so this head is subject to the budget when it
  // arrives in pieces.
  for (int i = 0; i < 12; ++i) longHead += line;  // about 12 KiB
  longHead += "\r\n";
  const std::string shortHead = "GET / HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(4000, 'p') + "\r\n\r\n";

  // With nothing held, the long head passes even in 1000-byte pieces.
  EXPECT_EQ(drive(longHead, 1000).error, 0);
  {
    // 60 KiB heads stall until the next would pass 16 MiB: that one is refused.
    std::vector<std::unique_ptr<HttpRequestReader>> stalled;
    for (int i = 0; i < 300; ++i) {
      stalled.push_back(std::make_unique<HttpRequestReader>("80"));
      if (stalled.back()->feed(open).event != Event::NeedMore) break;
    }
    // open ends at 61574 bytes (25 plus 61 pad lines), so 16777216 / 61574 gives 272 held heads
    // and the 273rd is the refused one.
    EXPECT_EQ(stalled.size(), (16u << 20) / open.size() + 1);
    EXPECT_EQ(stalled.back()->errorStatus(), 431);
    // Short heads still stall (and count), past the budget.
    const std::string shortOpen = "GET / HTTP/1.1\r\nX-Pad: " + std::string(7000, 'p');
    for (int i = 0; i < 10; ++i) {
      stalled.push_back(std::make_unique<HttpRequestReader>("80"));
      ASSERT_EQ(stalled.back()->feed(shortOpen).event, Event::NeedMore);
    }
    // In 1000-byte pieces the long head passes 8 KiB while held, with the budget full, and is
    // refused.
    EXPECT_EQ(drive(longHead, 1000).error, 431);
    EXPECT_EQ(drive(longHead).error, 0);  // whole in one read: never held, only capped
    // About 4 KiB, so it never reaches the 8 KiB point where the budget applies.
    EXPECT_EQ(drive(shortHead, 1000).error, 0);
    // Heads that end, or that are refused, stop counting.
    for (int i = 0; i < 100; ++i) {
      // Ending 100 of the 61574-byte heads frees about 6 MB, bringing the total back under 16 MiB.
      ASSERT_EQ(stalled[i]->feed("\r\n").event, Event::Head);
      stalled[i]->nextRequest();
    }
    EXPECT_EQ(drive(longHead, 1000).error, 0);
  }
  // Once the readers in the block are destroyed, their held heads no longer count.
  EXPECT_EQ(drive(longHead, 1000).error, 0);
}

TEST(HttpRequestReader, NothingIsReadWhileTheOwnerDecidesOrAnswers) {
  const std::string two = "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n";
  HttpRequestReader reader;
  auto s = reader.feed(two);
  ASSERT_EQ(s.event, Event::Head);
  const std::string_view rest = std::string_view(two).substr(s.consumed);
  EXPECT_EQ(reader.feed(rest).consumed, 0u);  // head not yet handled
  reader.discardBody();
  EXPECT_EQ(reader.feed(rest).consumed, 0u);  // answer still in flight
  reader.nextRequest();
  s = reader.feed(rest);
  EXPECT_EQ(s.event, Event::Head);
  EXPECT_EQ(reader.request().Path, "/2");

  // A refused POST whose body was not read: the next request starts after that body.
  HttpRequestReader refused;
  // The 4 body bytes "GET " are skipped unread, so parsing resumes at "GET /ok".
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nGET GET /ok HTTP/1.1\r\nHost: h\r\n\r\n";
  s = refused.feed(post);
  ASSERT_EQ(s.event, Event::Head);
  refused.nextRequest();  // answered without reading the body
  s = refused.feed(std::string_view(post).substr(s.consumed));
  EXPECT_EQ(s.event, Event::Head);
  EXPECT_EQ(refused.request().Path, "/ok");

  // After a refusal the reader stays stopped.
  HttpRequestReader bad;
  EXPECT_EQ(bad.feed("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n").event, Event::Error);
  // nextRequest does not clear an error: the reader still consumes nothing.
  bad.nextRequest();
  EXPECT_EQ(bad.feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n").consumed, 0u);
}

TEST(HttpRequestReader, BodyArrivingByteByByte) {
  HttpRequestReader reader;
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\n\r\n";
  ASSERT_EQ(reader.feed(head).event, Event::Head);
  reader.acceptBody();
  std::size_t got = 0;
  for (int i = 0; i < 1000; ++i) {
    // Each single byte fed during the body yields a Body event.
    const auto s = reader.feed("x");
    ASSERT_EQ(s.event, Event::Body);
    got += s.body.size();
  }
  const std::string big(2 * 1024 * 1024, 'y');
  const auto s = reader.feed(big);
  EXPECT_EQ(s.event, Event::Body);
  // Of the 2 MiB offered, only the 1048576 - 1000 bytes still owed are consumed.
  EXPECT_EQ(got + s.consumed, 1048576u);  // never more than announced
  // The bytes after the announced length produce BodyEnd instead of more body.
  EXPECT_EQ(reader.feed(std::string_view(big).substr(s.consumed)).event, Event::BodyEnd);
}

TEST(HeaderLines, LinesAcrossBlocksReadBackAsTheyCame) {
  // Lines of every size around a block's: many short ones, some that just fit or just do
  // not, one longer than a block; after clear() the same again.
  std::vector<std::string> sent;
  for (std::size_t size : {5u, 1000u, 1000u, 1000u, 1000u, 1000u, 1000u, 1000u, 1000u, 1u, 8189u, 8190u, 20000u, 0u, 7u})
    sent.push_back(std::string(size, static_cast<char>('a' + sent.size() % 26)) + "|" + std::to_string(sent.size()));
  HeaderLines lines;
  for (int round = 0; round < 2; ++round) {
    std::string whole;
    for (const std::string& s : sent) {
      lines.push_back(s);
      whole.append(s).append("\r\n");
    }
    ASSERT_EQ(lines.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(lines[i], sent[i]) << "line " << i;
    std::size_t i = 0;
    // Iterating yields each stored line as a string_view, in order.
    for (std::string_view line : lines) EXPECT_EQ(line, sent[i++]);
    std::string block = "before\r\n";
    lines.AppendTo(block);
    EXPECT_EQ(block, "before\r\n" + whole);
    HeaderLines other;
    other.swap(lines);
    EXPECT_TRUE(lines.empty());
    // Index 12 is the 20000-byte line, the longest one, checked after the swap.
    EXPECT_EQ(other[12], sent[12]);
    other.swap(lines);
    // After clear() the second round fills the same object again, and AppendTo on it writes
    // nothing.
    lines.clear();
    EXPECT_TRUE(lines.empty());
    block.clear();
    lines.AppendTo(block);
    EXPECT_EQ(block, "");
  }
}

}  // namespace
}  // namespace bv::net
