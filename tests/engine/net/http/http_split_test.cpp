// The Authorization and Range headers read whatever way the bytes arrive: a request fed
// in two pieces, split at every offset, gets the same answer as one fed whole; and
// every prefix of the header values reads without harm.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "engine/net/http/HttpAuth.h"
#include "tests/engine/net/http/FakeHttpConnection.h"

namespace bv::net {
namespace {

// Feeds a request whole, then split at every offset; every answer must equal the first.
// makeRequest gives the request for each feed (a Digest value is accepted once).
void ExpectSameAnswerAtEverySplit(test::FakeHttpLink& link, const std::string& docDir,
                                  const std::function<std::string()>& makeRequest, std::time_t now,
                                  const std::string& expectedStart) {
  test::FakeHttpConnection whole(link, docDir);
  whole.now = now;
  const std::size_t size = makeRequest().size();
  whole.Feed(makeRequest());
  // rfind with position 0 is a starts-with test, so the whole-feed answer must begin with
  // expectedStart before any split is tried.
  ASSERT_EQ(whole.sent().rfind(expectedStart, 0), 0u) << whole.sent();
  // cut runs from 1 to size-1, so both pieces are never empty; a 60-byte request gives 59 split
  // feeds, each on a fresh connection with the same clock.
  for (std::size_t cut = 1; cut < size; ++cut) {
    test::FakeHttpConnection c(link, docDir);
    c.now = now;
    // makeRequest is called again for each feed rather than reusing one string, so every split
    // connection gets its own request. The size taken above bounds the cuts, so each call must
    // yield a request of the same length.
    const std::string request = makeRequest();
    c.Feed(request.substr(0, cut));
    c.Feed(request.substr(cut));
    ASSERT_EQ(c.sent(), whole.sent()) << "split at " << cut;
  }
}

void ExpectSameAnswerAtEverySplit(test::FakeHttpLink& link, const std::string& docDir, const std::string& request,
                                  std::time_t now, const std::string& expectedStart) {
  // The lambda holds request by reference, which is valid because the call above finishes before
  // this function returns.
  ExpectSameAnswerAtEverySplit(link, docDir, [&request] { return request; }, now, expectedStart);
}

TEST(HttpSplit, DigestCredentialsAtEveryOffset) {
  test::FakeHttpLink link;
  link.authType = atDigest;
  link.onPassword = [](THttpConnectionBase* c, std::string& p) {
    if (c->AuthUserName == "joe") p = "secret";
  };
  link.onGet = [](THttpConnectionBase* c, THttpGetFlag& f) {
    if (f == hgSendDoc) c->AnswerString(f, "", "text/plain", "", "hello " + c->AuthUserName);
  };
  // A fixed clock makes the nonce built in the request and the connection's nonce check use the
  // same time on every feed.
  const std::time_t now = 1709211909;
  auto request = [now] {
    HttpAuth::TDigestInput in;
    const std::string nonce = HttpAuth::MakeNonce(now);
    in.UserName = "joe";
    in.Realm = "realm";
    in.Password = "secret";
    in.Method = "GET";
    in.Uri = "/doc?a=1";
    in.Nonce = nonce;
    in.Nc = "0000000a";
    in.Cnonce = "abc";
    in.Qop = "auth";
    in.Algorithm = "MD5";
    // The header's nc, cnonce, qop and uri repeat the values given to DigestExpectedResponse, so
    // the response it computes matches what the server recomputes.
    return "GET /doc?a=1 HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nAuthorization: Digest username=\"joe\", "
           "realm=\"realm\", nonce=\"" + nonce + "\", uri=\"/doc?a=1\", cnonce=\"abc\", nc=0000000a, qop=auth, "
           "response=\"" + HttpAuth::DigestExpectedResponse(in) + "\"\r\n\r\n";
  };
  // The document directory need not exist, because onGet answers from a string for hgSendDoc.
  ExpectSameAnswerAtEverySplit(link, "/nonexistent", request, now, "HTTP/1.1 200 OK");
}

TEST(HttpSplit, BasicCredentialsAtEveryOffset) {
  test::FakeHttpLink link;
  link.authType = atBasic;
  link.onPassword = [](THttpConnectionBase* c, std::string& p) {
    if (c->AuthUserName == "joe") p = "secret";
  };
  link.onGet = [](THttpConnectionBase* c, THttpGetFlag& f) {
    if (f == hgSendDoc) c->AnswerString(f, "", "text/plain", "", "hello");
  };
  // Two requests on one connection: the second has no credentials and is refused.
  const std::string request =
      "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nAuthorization: Basic am9lOnNlY3JldA==\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n";
  ExpectSameAnswerAtEverySplit(link, "/nonexistent", request, 0, "HTTP/1.1 200 OK");
}

TEST(HttpSplit, RangesAtEveryOffset) {
  // mkdtemp overwrites the XXXXXX in place, so dir then names the created directory.
  char dir[] = "/tmp/http-split-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  {
    std::ofstream f(std::string(dir) + "/doc.txt", std::ios::binary);
    // The file holds 1000 bytes cycling from a to z, which is where the /1000 in each
    // Content-Range comes from.
    for (int i = 0; i < 1000; ++i) f << static_cast<char>('a' + i % 26);
  }
  test::FakeHttpLink link;
  const std::string request =
      "GET /doc.txt HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nRange: bytes=0-9, 500-899, -3\r\n\r\n"
      "GET /doc.txt HTTP/1.1\r\nHost: h\r\nRange: bytes=990-1009\r\n\r\n";
  ExpectSameAnswerAtEverySplit(link, dir, request, 0, "HTTP/1.1 206 Partial Content");
  // A single whole feed, used only to search its output for the two specific headers below.
  test::FakeHttpConnection c(link, dir);
  c.Feed(request);
  EXPECT_NE(c.sent().find("Content-Range: bytes 500-899/1000"), std::string::npos);
  EXPECT_NE(c.sent().find("HTTP/1.1 416 Request range not satisfiable\r\nContent-Length: 0\r\n"
                          "Content-Range: bytes */1000\r\n"),
            std::string::npos);
  std::remove((std::string(dir) + "/doc.txt").c_str());
  ::rmdir(dir);
}

TEST(HttpSplit, EveryPrefixOfTheValuesReads) {
  // The escaped quote inside username and the comma inside quoted realm must be unescaped and not
  // split; the checks below confirm this and count nine parameters.
  const std::string auth =
      "Digest username=\"j\\\"oe\", realm=\"r,1\", nonce=\"bm9uY2U=\", uri=\"/a\", qop=auth, nc=00000001, "
      "cnonce=\"c\", response=\"00\", opaque=\"o\"";
  for (std::size_t n = 0; n <= auth.size(); ++n) {
    HttpAuth::TCredentials c;
    // "Digest " is seven characters, so only prefixes longer than that, such as "Digest u" at n=8,
    // must report the lowercased scheme when parsing succeeds.
    if (HttpAuth::ParseCredentials(auth.substr(0, n), c) && n > 7) {
      EXPECT_EQ(c.Scheme, "digest");
    }
  }
  HttpAuth::TCredentials full;
  ASSERT_TRUE(HttpAuth::ParseCredentials(auth, full));
  EXPECT_EQ(*full.Find("username"), "j\"oe");
  EXPECT_EQ(*full.Find("realm"), "r,1");
  EXPECT_EQ(full.Params.size(), 9u);

  const std::string range = "bytes=0-99, 200-, -300 ,400-499";
  for (std::size_t n = 0; n <= range.size(); ++n) {
    THttpRangeList l;
    l.InitFromString(range.substr(0, n));
    EXPECT_LE(l.Count(), 4);
    // No prefix may produce an item with both ends negative; for example, the prefix "bytes=0-99,
    // -" ends in a lone dash.
    for (int i = 0; i < l.Count(); ++i) EXPECT_FALSE(l.GetItems(i).RangeFrom < 0 && l.GetItems(i).RangeTo < 0);
  }
}

}  // namespace
}  // namespace bv::net
