// What the HTTP client's options do to real requests on loopback: the refused
// redirects between http and https (each way), kept connections, cookies, the kept
// answers of the cache options, the status reports, and the picture part of an upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZozHTTPFixture.h"

namespace zoz {
namespace {

TEST_F(ZozHTTPTest, RedirectFromHttpsToHttpIsRefusedUnlessAllowed) {
  // A second server on TLS serves the HTTPS side. The certificate options let its certificate
  // pass, so only the redirect rule decides.
  ScriptServer tls("http_fixture_server.py", "--tls");
  ASSERT_TRUE(tls.ok());
  http_->InternetOptions |= ioIgnoreCertificateInvalid | ioIgnoreCertificateDateInvalid;
  // The target's '?' and '=' are escaped, so they stay inside the to= parameter. The redirect list
  // records the unescaped address.
  http_->URL = "https://127.0.0.1:" + std::to_string(tls.port()) + "/redirect?to=" +
               python_->url("/data%3Fsize%3D300");
  ASSERT_TRUE(readAndWait());
  // A refused redirect is reported as an unreachable host, and OnRedirected is not fired.
  EXPECT_EQ(rec_.joined(), "unreachable,anyerror");
  EXPECT_TRUE(rec_.redirects.empty());

  http_->InternetOptions |= ioIgnoreRedirectToHTTP;
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(300));
  EXPECT_EQ(rec_.redirects, std::vector<std::string>{python_->url("/data?size=300")});
}

TEST_F(ZozHTTPTest, RedirectFromHttpToHttpsIsRefusedUnlessAllowed) {
  ScriptServer tls("http_fixture_server.py", "--tls");
  ASSERT_TRUE(tls.ok());
  http_->InternetOptions |= ioIgnoreCertificateInvalid | ioIgnoreCertificateDateInvalid;
  const std::string target = "https://127.0.0.1:" + std::to_string(tls.port()) + "/data?size=300";
  http_->URL = python_->url("/redirect?to=" + target);
  // The other direction's option does not allow this one.
  for (uint32_t allowed : {0u, static_cast<uint32_t>(ioIgnoreRedirectToHTTP)}) {
    // This clears both redirect flags and then sets the one under test: neither no flag nor the
    // HTTP-direction flag allows going to HTTPS.
    http_->InternetOptions = (http_->InternetOptions & ~(ioIgnoreRedirectToHTTP | ioIgnoreRedirectToHTTPS)) | allowed;
    ASSERT_TRUE(readAndWait());
    EXPECT_EQ(rec_.joined(), "unreachable,anyerror") << allowed;
    EXPECT_TRUE(rec_.redirects.empty()) << allowed;
  }

  http_->InternetOptions |= ioIgnoreRedirectToHTTPS;
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(300));
  EXPECT_EQ(rec_.redirects, std::vector<std::string>{target});
}

TEST_F(ZozHTTPTest, KeptConnectionsAndCookies) {
  // Kept: the second request comes on the first one's connection.
  std::vector<std::string> peers;
  for (int i = 0; i < 2; ++i) {
    // /peer answers with the client's end of the connection, so equal bodies mean the same
    // connection.
    http_->URL = python_->url("/peer");
    ASSERT_TRUE(readAndWait());
    ASSERT_EQ(rec_.joined(), "done");
    peers.push_back(rec_.body);
  }
  EXPECT_EQ(peers[0], peers[1]);
  // Not kept: a connection per request, and the server is told so.
  http_->InternetOptions &= ~ioKeepConnection;
  http_->URL = python_->url("/peer");
  ASSERT_TRUE(readAndWait());
  EXPECT_NE(rec_.body, peers[1]);
  http_->URL = python_->url("/headers");
  ASSERT_TRUE(readAndWait());
  // Without keep-alive, the request carries "Connection: close".
  EXPECT_NE(rec_.body.find("Connection: close\n"), std::string::npos) << rec_.body;

  // Cookies are kept and sent back, unless ioNoCookies.
  for (bool cookies : {true, false}) {
    // Each round has its own client, so no cookie carries over from the other round. /setcookie
    // sets the cookie and /headers echoes the request back.
    ZozHTTP h;
    h.Proxy.AccessType = ZozHTTPAccessType::atDirect;
    if (!cookies) h.InternetOptions |= ioNoCookies;
    Recorder r;
    r.attach(h);
    for (const char* path : {"/setcookie", "/headers"}) {
      r.events.clear();
      h.URL = python_->url(path);
      ASSERT_TRUE(h.Read());
      ASSERT_TRUE(PumpUntil([&] { return r.finished() && !h.Started(); }));
    }
    EXPECT_EQ(r.body.find("Cookie: flavour=oat") != std::string::npos, cookies) << r.body;
  }
}

// The cache options against an answer whose validators and lifetime the query names:
// the answer each request gets, how many requests the server saw in all and the
// If-None-Match of the last one.
TEST_F(ZozHTTPTest, CacheOptionsDecideWhatIsAskedAgain) {
  // seen is how many requests the server got for this key. secondBody is the answer to the second
  // read; its number tells a kept answer (1) from a fresh one (2). lastValidator is the
  // If-None-Match of the last request, empty when it was asked in full.
  struct Case {
    const char* what;
    uint32_t options;
    const char* query;  // etag, maxage, lm
    const char* secondBody;
    int seen;
    const char* lastValidator;
  } cases[] = {
      {"default: asked again conditionally, 304 gives the kept answer",
       coReloadIfNoExpireInformation | coReloadUpdatedObjects, "etag=v1&lm=1", "a body 1", 2, "v1"},
      {"fresh and no reload options: not asked again", 0, "etag=v1&maxage=600", "b body 1", 1, ""},
      {"fresh but updated objects are reloaded: asked conditionally", coReloadUpdatedObjects,
       "etag=v1&maxage=600", "c body 1", 2, "v1"},
      {"always reload: asked in full", coAlwaysReload, "etag=v1&maxage=600", "d body 2", 2, ""},
      {"nothing written: asked in full", coNoCacheWrite, "etag=v1&maxage=600", "e body 2", 2, ""},
      {"no expiry information: reloaded in full", coReloadIfNoExpireInformation, "etag=v1", "f body 2", 2, ""},
      {"stale with a date: asked conditionally", coReloadIfNoExpireInformation, "etag=v1&lm=1", "g body 1", 2,
       "v1"},
  };
  // Each case uses its own key letter, so the server counts and caches it apart from the others.
  char key = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new client per case means no case inherits another's options or kept answers.
    ZozHTTP h;
    h.Proxy.AccessType = ZozHTTPAccessType::atDirect;
    h.CacheOptions = c.options;
    Recorder r;
    r.attach(h);
    const std::string k(1, key++);
    h.URL = python_->url("/cached?k=" + k + "&" + c.query);
    for (int i = 0; i < 2; ++i) {
      r.events.clear();
      ASSERT_TRUE(h.Read());
      ASSERT_TRUE(PumpUntil([&] { return r.finished() && !h.Started(); }));
      ASSERT_EQ(r.joined(), "done");
    }
    EXPECT_EQ(r.body, c.secondBody);
    // Even an answer rebuilt from a 304 reports status 200.
    EXPECT_EQ(r.header.ErrorCode, 200);
    http_->URL = python_->url("/cachelog?k=" + k);
    ASSERT_TRUE(readAndWait());
    const std::string log = rec_.body;
    // The cache log gives the count before its first ';' and the last validator after its last ';'
    // or ','.
    EXPECT_EQ(log.substr(0, log.find(';')), std::to_string(c.seen));
    EXPECT_EQ(log.substr(log.find_last_of(";,") + 1), c.lastValidator) << log;
  }
}

TEST_F(ZozHTTPTest, KeptAnswerWhenTheNetworkFails) {
  for (bool useCache : {true, false}) {
    // Each round has its own server, so it can be stopped without touching the fixture's server.
    auto server = std::make_unique<ScriptServer>("http_fixture_server.py");
    ASSERT_TRUE(server->ok());
    ZozHTTP h;
    h.Proxy.AccessType = ZozHTTPAccessType::atDirect;
    // The first read stores the answer. After the server stops, coUseCacheIfNetFail turns the
    // failure into "done" with that kept body; without it, the host is unreachable.
    if (useCache) h.CacheOptions |= coUseCacheIfNetFail;
    Recorder r;
    r.attach(h);
    h.URL = server->url("/cached?k=n&etag=v1");
    ASSERT_TRUE(h.Read());
    ASSERT_TRUE(PumpUntil([&] { return r.finished() && !h.Started(); }));
    server.reset();  // the server is gone
    r.events.clear();
    r.body.clear();
    ASSERT_TRUE(h.Read());
    ASSERT_TRUE(PumpUntil([&] { return r.finished() && !h.Started(); }));
    EXPECT_EQ(r.joined(), useCache ? "done" : "unreachable,anyerror");
    EXPECT_EQ(r.body, useCache ? "n body 1" : "");
  }
}

TEST_F(ZozHTTPTest, StatusReportsFollowTheRequest) {
  std::mutex mu;
  std::vector<uint32_t> ids;
  std::set<std::string> texts;
  // The mutex is needed because reports come from the worker thread while this thread reads them
  // after the wait.
  http_->OnStatusChanged = [&](uint32_t id, const std::string& text) {  // worker thread
    std::lock_guard<std::mutex> lock(mu);
    ids.push_back(id);
    texts.insert(text);
  };
  http_->InternetOptions &= ~ioKeepConnection;  // the connection closes within the request
  // A name to look up, an intermediate answer, then the answer.
  http_->URL = "http://localhost:" + std::to_string(python_->port()) + "/early";
  ASSERT_TRUE(readAndWait());
  ASSERT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, "after 102");
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(ids.empty());
  // The first report is 60 and the last is 100, as the table below names them.
  EXPECT_EQ(ids.front(), 60u);
  EXPECT_EQ(ids.back(), 100u);
  // Reports 50 and 51 appear because keep-alive is off, so the connection closes within the
  // request.
  for (uint32_t id : {10u, 11u, 20u, 21u, 30u, 31u, 40u, 120u, 41u, 50u, 51u, 70u}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    EXPECT_EQ(texts.count(ZozStatusText(id)), 1u) << id;
  }
  // In the order they happen.
  auto at = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_LT(at(10), at(11));
  EXPECT_LT(at(21), at(30));
  EXPECT_LT(at(31), at(120));
  EXPECT_LT(at(120), at(41));
  EXPECT_LT(at(41), at(70));

  // Every known id has a fixed text, and an id outside the table gives "Unknown status".
  const std::pair<uint32_t, const char*> table[] = {
      {10, "Resolving name"},     {11, "Name resolved"},        {20, "Connecting to server"},
      {21, "Connected"},          {30, "Sending Request"},      {31, "Request sent"},
      {40, "Receiving response"}, {41, "Response received"},    {42, "CTL Response received"},
      {43, "Prefetch"},           {50, "Closing connection"},   {51, "Connection closed"},
      {60, "Handle created"},     {70, "Handle closing"},       {100, "Request complete"},
      {110, "Redirect"},          {120, "Intermediate response"}, {200, "State change"},
      {7, "Unknown status"}};
  for (const auto& [id, text] : table) EXPECT_STREQ(ZozStatusText(id), text) << id;
}

TEST_F(ZozHTTPTest, UploadPictureSendsItsOwnStreamFormat) {
  struct Dot : ZozGraphic {
    // The length is given because the bytes contain zero bytes, and a C string would stop at the
    // first one.
    std::string SaveToStream() const override { return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14); }
  } dot;
  http_->URL = python_->url("/echo");
  // BeginPrepareUpload and EndPrepareUpload bracket the parts, and EndPrepareUpload itself starts
  // the request, so no Read is called. /echo returns the request body, so the finished part can be
  // searched for in the answer.
  ASSERT_TRUE(http_->BeginPrepareUpload());
  http_->UploadPicture("logo", dot, "dot.gif");
  ASSERT_TRUE(http_->EndPrepareUpload());
  ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
  ASSERT_EQ(rec_.joined(), "done");
  // The part carries the field name, the file name and image/gif, followed by the exact bytes from
  // SaveToStream.
  const std::string part = "Content-Disposition: form-data; name=\"logo\"; filename=\"dot.gif\"\r\n"
                           "Content-Type: image/gif\r\n\r\n" + dot.SaveToStream() + "\r\n";
  EXPECT_NE(rec_.body.find(part), std::string::npos);
}

}  // namespace
}  // namespace zoz
