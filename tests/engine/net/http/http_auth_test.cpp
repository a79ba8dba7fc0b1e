// HTTP authentication: the Authorization parser, Digest responses (RFC 2617 vectors),
// the nonce and its age, and the checks of a connection: Basic and Digest credentials
// right and wrong, the placeholder password, stale nonces, foreign nonces and a replay
// to another document.
#include <gtest/gtest.h>

#include <string>

#include "engine/net/codecs/Mimeutil.h"
#include "engine/net/http/HttpAuth.h"
#include "engine/net/http/HttpNonceCounts.h"
#include "tests/engine/net/http/FakeHttpConnection.h"

namespace bv::net {
namespace {

using HttpAuth::TCredentials;

std::string Params(std::string_view value) {
  TCredentials c;
  if (!HttpAuth::ParseCredentials(value, c)) return "!";
  std::string out = c.Scheme;
  if (!c.Token68.empty()) out += " [" + c.Token68 + "]";
  for (const auto& [k, v] : c.Params) out += " " + k + "=" + v;
  return out;
}

TEST(HttpAuthParser, ReadsCredentialsOfBothForms) {
  const struct {
    const char* value;
    const char* parsed;  // "!" when refused
  } kCases[] = {
      {"Basic dXNlcjpwdw==", "basic [dXNlcjpwdw==]"},
      {"basic   abc \t", "basic [abc]"},
      {"Digest username=\"a\", nonce=\"n\"", "digest username=a nonce=n"},
      // cnonce first: nonce is still found whole
      {"Digest cnonce=\"c1\", nonce=\"n1\"", "digest cnonce=c1 nonce=n1"},
      // unquoted values last, names in any case, blanks around "="
      {"DIGEST Username = \"u\" ,QOP=auth,NC=00000001", "digest username=u qop=auth nc=00000001"},
      {"Digest realm=\"a \\\"b\\\" \\\\c\"", "digest realm=a \"b\" \\c"},  // quoted pairs
      {"Digest realm=\"a,b=c\", x=y", "digest realm=a,b=c x=y"},
      {"Digest ,, a=b ,,", "digest a=b"},  // empty list elements
      {"Digest", "digest"},
      {"Digest a=\"b\", a=\"c\"", "!"},                // a parameter twice
      {"Digest A=\"b\", a=\"c\"", "!"},
      {"Digest a", "digest [a]"},                      // a token68 after all
      {"Digest a b=c", "!"},
      {"Digest a=", "digest [a=]"},
      {"Digest a=\"unterminated", "!"},
      {"Digest a=\"ctl\x01\"", "!"},
      {"Digest a=b c=d", "!"},                         // no comma
      {"Digest =b", "!"},
      {"", "!"},
      {"\"x\"", "!"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Params(c.value), c.parsed) << c.value;

  std::string many = "Digest a0=1";
  for (std::size_t i = 1; i < HttpAuth::kMaxAuthParams; ++i) many += ", a" + std::to_string(i) + "=1";
  EXPECT_NE(Params(many), "!");
  EXPECT_EQ(Params(many + ", z=1"), "!");
}

TEST(HttpAuthDigest, ResponsesMatchTheReferenceVectors) {
  HttpAuth::TDigestInput in;
  in.UserName = "Mufasa";
  in.Realm = "testrealm@host.com";
  in.Password = "Circle Of Life";
  in.Method = "GET";
  in.Uri = "/dir/index.html";
  in.Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  in.Nc = "00000001";
  in.Cnonce = "0a4f113b";
  in.Qop = "auth";
  in.Algorithm = "MD5";
  EXPECT_EQ(HttpAuth::DigestExpectedResponse(in), "6629fae49393a05397450978507c4ef1");
  in.Algorithm = "md5-SESS";
  EXPECT_EQ(HttpAuth::DigestExpectedResponse(in), "8e3825c57e897f5a0dec6c2d4e5059d0");
  in.Algorithm = "MD5";
  in.Qop = "AUTH-INT";  // the body digest is that of the empty text
  EXPECT_EQ(HttpAuth::DigestExpectedResponse(in), "5e6610ecf9ba3017a4870ad48e3ad30b");
}

TEST(HttpAuthDigest, NoncesReadBackByAgeAndOrigin) {
  using HttpAuth::TNonceState;
  const std::time_t t0 = 1709211909;  // 2024-02-29 13:05:09 UTC
  const std::string n = HttpAuth::MakeNonce(t0);
  EXPECT_EQ(Mimeutil::Base64Decode(n).substr(0, 19), "2024-02-29 13:05:09");
  EXPECT_EQ(HttpAuth::CheckNonce(n, t0), TNonceState::Valid);
  EXPECT_EQ(HttpAuth::CheckNonce(n, t0 + HttpAuth::kNonceLifetimeSeconds - 1), TNonceState::Valid);
  EXPECT_EQ(HttpAuth::CheckNonce(n, t0 + HttpAuth::kNonceLifetimeSeconds), TNonceState::Stale);
  // Another time with the old MAC, a changed MAC, padding left off, junk.
  std::string plain = Mimeutil::Base64Decode(n);
  std::string moved = plain;
  moved[18] = moved[18] == '9' ? '8' : '9';
  EXPECT_EQ(HttpAuth::CheckNonce(Mimeutil::Base64Encode(moved), t0), TNonceState::Invalid);
  plain.back() = plain.back() == 'a' ? 'b' : 'a';
  EXPECT_EQ(HttpAuth::CheckNonce(Mimeutil::Base64Encode(plain), t0), TNonceState::Invalid);
  EXPECT_EQ(HttpAuth::CheckNonce(n.substr(0, n.size() - 1), t0), TNonceState::Invalid);
  EXPECT_EQ(HttpAuth::CheckNonce(Mimeutil::Base64Encode("2024-02-29 13:05:09"), t0), TNonceState::Invalid);
  EXPECT_EQ(HttpAuth::CheckNonce("", t0), TNonceState::Invalid);
}

// ---- through a connection -------------------------------------------------------------

struct AuthFixture : ::testing::Test {
  test::FakeHttpLink link;
  int served = 0;
  void SetUp() override {
    link.onGet = [this](THttpConnectionBase* c, THttpGetFlag& f) {
      if (f != hgSendDoc) return;
      ++served;
      c->AnswerString(f, "", "text/plain", "", "ok " + c->AuthUserName);
    };
    link.onPassword = [](THttpConnectionBase* c, std::string& p) {
      if (c->AuthUserName == "joe") p = "secret";
      if (c->AuthUserName == "nopw") p = "";
    };
  }
  // The status line of the answer to one request.
  std::string Status(const std::string& request, test::FakeHttpConnection* keep = nullptr) {
    test::FakeHttpConnection own(link);
    test::FakeHttpConnection& c = keep ? *keep : own;
    const std::size_t before = c.sent().size();
    c.Feed(request);
    const std::string out = c.sent().substr(before);
    return out.substr(0, out.find("\r\n"));
  }
  static std::string Get(const std::string& path, const std::string& auth) {
    return "GET " + path + " HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nAuthorization: " + auth + "\r\n\r\n";
  }
};

TEST_F(AuthFixture, BasicCredentials) {
  link.authType = atBasic;
  const struct {
    std::string userPass;
    const char* status;
  } kCases[] = {
      {"joe:secret", "HTTP/1.1 200 OK"},
      {"joe:wrong", "HTTP/1.1 401 Unauthorized"},
      {"bob:secret", "HTTP/1.1 401 Unauthorized"},      // unknown: the password stays unset
      {std::string("bob:\0", 5), "HTTP/1.1 401 Unauthorized"},  // ... even for the placeholder
      {"nopw:", "HTTP/1.1 200 OK"},                      // an empty password given and sent
      {"nopw", "HTTP/1.1 200 OK"},                       // no colon: all of it is the name
      {"joe:sec\nret", "HTTP/1.1 401 Unauthorized"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Status(Get("/a", "Basic " + Mimeutil::Base64Encode(c.userPass))), c.status) << c.userPass;
  EXPECT_EQ(Status(Get("/a", "Digest username=\"joe\"")), "HTTP/1.1 401 Unauthorized");
  const int results = link.authResults;
  EXPECT_EQ(Status("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(link.authResults, results);  // no credentials: no result event
}

struct DigestFixture : AuthFixture {
  std::time_t now = 1709211909;
  std::string Credentials(const std::string& user, const std::string& password, const std::string& uri,
                          const std::string& nonce, const std::string& qop = "auth", bool cnonceFirst = false,
                          const std::string& nc = "00000001") {
    HttpAuth::TDigestInput in;
    in.UserName = user;
    in.Realm = "realm";
    in.Password = password;
    in.Method = "GET";
    in.Uri = uri;
    in.Nonce = nonce;
    in.Nc = nc;
    in.Cnonce = "c0ffee";
    in.Qop = qop;
    in.Algorithm = "MD5";
    const std::string response = HttpAuth::DigestExpectedResponse(in);
    const std::string cn = "cnonce=\"c0ffee\"";
    return std::string("Digest ") + (cnonceFirst ? cn + ", " : "") + "username=\"" + user +
           "\", realm=\"realm\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" + response +
           "\", opaque=\"x\"" + (cnonceFirst ? "" : ", " + cn) + ", qop=" + qop + ", nc=" + nc;
  }
  std::string At(std::time_t when, const std::string& request, std::string* answer = nullptr) {
    test::FakeHttpConnection c(link);
    c.now = when;
    c.Feed(request);
    if (answer) *answer = c.sent();
    return c.sent().substr(0, c.sent().find("\r\n"));
  }
};

TEST_F(DigestFixture, CredentialsPassOnlyWithTheRightPasswordNonceAndUri) {
  link.authType = atDigest;
  const std::string nonce = HttpAuth::MakeNonce(now);
  EXPECT_EQ(At(now, Get("/a?x=1", Credentials("joe", "secret", "/a?x=1", nonce))), "HTTP/1.1 200 OK");
  // Each accepted value is accepted once (a fresh nonce for each of those below).
  EXPECT_EQ(At(now, Get("/a", Credentials("joe", "secret", "/a", HttpAuth::MakeNonce(now), "auth", true))),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(At(now, Get("/a", Credentials("joe", "wrong", "/a", nonce))), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(At(now, Get("/a", Credentials("bob", "secret", "/a", nonce))), "HTTP/1.1 401 Unauthorized");
  // A response for the placeholder password of an unknown user.
  EXPECT_EQ(At(now, Get("/a", Credentials("bob", std::string(1, '\0'), "/a", nonce))), "HTTP/1.1 401 Unauthorized");
  // An empty password passes as with Basic; another password for that user does not.
  EXPECT_EQ(At(now, Get("/a", Credentials("nopw", "", "/a", HttpAuth::MakeNonce(now)))), "HTTP/1.1 200 OK");
  EXPECT_EQ(At(now, Get("/a", Credentials("nopw", "x", "/a", nonce))), "HTTP/1.1 401 Unauthorized");
  // Captured credentials replayed to another document.
  EXPECT_EQ(At(now, Get("/b", Credentials("joe", "secret", "/a", nonce))), "HTTP/1.1 401 Unauthorized");
  // A nonce this process never issued.
  EXPECT_EQ(At(now, Get("/a", Credentials("joe", "secret", "/a", "bm9uY2U="))), "HTTP/1.1 401 Unauthorized");
  // qop "auth-int" is refused when only "auth" is offered, accepted when both are.
  EXPECT_EQ(At(now, Get("/a", Credentials("joe", "secret", "/a", nonce, "auth-int"))), "HTTP/1.1 401 Unauthorized");
  link.digestMethod = daBoth;
  EXPECT_EQ(At(now, Get("/a", Credentials("joe", "secret", "/a", HttpAuth::MakeNonce(now), "auth-int"))),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(served, 4);
}

TEST_F(DigestFixture, AnOldNonceOfOursIsStaleAndTheChallengeSaysSo) {
  link.authType = atDigest;
  const std::string nonce = HttpAuth::MakeNonce(now);
  std::string answer;
  EXPECT_EQ(At(now + 61, Get("/a", Credentials("joe", "secret", "/a", nonce)), &answer), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(answer.find(", stale=\"true\"\r\n"), std::string::npos) << answer;
  // Wrong password, foreign nonce, no credentials: no stale.
  for (const std::string& auth : {Credentials("joe", "wrong", "/a", nonce), Credentials("joe", "secret", "/a", "eA==")}) {
    At(now, Get("/a", auth), &answer);
    EXPECT_EQ(answer.find("stale"), std::string::npos) << answer;
  }
  At(now, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", &answer);
  EXPECT_EQ(answer.find("stale"), std::string::npos);
  // The challenge: Digest with a fresh nonce and a 34-character opaque, then Basic.
  const std::size_t n = answer.find("nonce=\"") + 7;
  const std::string issued = answer.substr(n, answer.find('"', n) - n);
  EXPECT_EQ(HttpAuth::CheckNonce(issued, now), HttpAuth::TNonceState::Valid);
  const std::size_t o = answer.find("opaque=\"") + 8;
  const std::string opaque = answer.substr(o, answer.find('"', o) - o);
  EXPECT_EQ(opaque.size(), 34u);
  EXPECT_EQ(opaque.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
  EXPECT_NE(answer.find("WWW-Authenticate: Digest realm=\"realm\", qop=\"auth\", nonce="), std::string::npos);
  EXPECT_LT(answer.find("WWW-Authenticate: Digest"), answer.find("WWW-Authenticate: Basic Realm=\"realm\""));
}

// A captured Authorization value opens nothing a second time, on any connection: each
// nonce count of a nonce is accepted once, and never one lower than the last.
TEST_F(DigestFixture, AReplayedNonceCountIsRefusedWithoutStale) {
  link.authType = atDigest;
  const std::string nonce = HttpAuth::MakeNonce(now);
  const std::string first = Get("/a", Credentials("joe", "secret", "/a", nonce, "auth", false, "00000002"));
  EXPECT_EQ(At(now, first), "HTTP/1.1 200 OK");
  std::string answer;
  for (const std::string& again : {first, Get("/a", Credentials("joe", "secret", "/a", nonce))}) {
    EXPECT_EQ(At(now + 5, again, &answer), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(answer.find("stale"), std::string::npos) << answer;
  }
  test::FakeHttpConnection keep(link);  // the same value on a kept-alive connection
  keep.now = now;
  const std::string next = Get("/a", Credentials("joe", "secret", "/a", nonce, "auth", false, "00000003"));
  EXPECT_EQ(Status(next, &keep), "HTTP/1.1 200 OK");
  EXPECT_EQ(Status(next, &keep), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(served, 2);
}

TEST(HttpNonceCounts, CountsRiseAndAFullTableForgetsSafely) {
  const std::time_t t0 = 1709211909;
  THttpNonceCounts counts(2);
  const HttpAuth::TNonceId a{1, t0}, b{2, t0}, c{3, t0}, d{4, t0}, e{5, t0 + 1};
  EXPECT_EQ(counts.Claim(a, 1, t0), TNonceClaim::Fresh);
  EXPECT_EQ(counts.Claim(a, 1, t0), TNonceClaim::Replayed);
  EXPECT_EQ(counts.Claim(a, 0, t0), TNonceClaim::Replayed);
  EXPECT_EQ(counts.Claim(a, 7, t0), TNonceClaim::Fresh);
  EXPECT_EQ(counts.Claim(b, 1, t0), TNonceClaim::Fresh);
  // Full: the oldest (a, still fresh) goes; a nonce of its age not in the table may have
  // been used, so it is forgotten (stale), never taken for a first use.
  EXPECT_EQ(counts.Claim(c, 1, t0), TNonceClaim::Fresh);
  EXPECT_EQ(counts.Size(), 2u);
  EXPECT_EQ(counts.Claim(a, 8, t0), TNonceClaim::Forgotten);
  EXPECT_EQ(counts.Claim(d, 1, t0), TNonceClaim::Forgotten);
  EXPECT_EQ(counts.Claim(b, 1, t0), TNonceClaim::Replayed);  // kept ones still count
  EXPECT_EQ(counts.Claim(e, 1, t0 + 1), TNonceClaim::Fresh);
  // Entries whose nonces went stale make room without raising the floor.
  const std::time_t later = t0 + 1 + HttpAuth::kNonceLifetimeSeconds;
  const HttpAuth::TNonceId f{6, later}, g{7, later};
  EXPECT_EQ(counts.Claim(f, 1, later), TNonceClaim::Fresh);
  EXPECT_EQ(counts.Claim(g, 1, later), TNonceClaim::Fresh);
  EXPECT_LE(counts.Size(), 2u);
}

}  // namespace
}  // namespace bv::net
