// The HTTP client against real servers on loopback: Python's http.server with
// a scripted handler, and nginx. Every test starts its own servers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>

#include "ZozHTTPFixture.h"

namespace zoz {
namespace {

using namespace std::chrono_literals;
using zoztest::Exists;
using zoztest::Pattern;
using zoztest::PumpFor;
using zoztest::PumpUntil;
using zoztest::ReadFile;
using zoztest::ScriptServer;
using zoztest::TempDir;
using zoztest::WriteFile;

TEST_F(ZozHTTPTest, GetBodyWithHeadersAndProgress) {
  http_->URL = python_->url("/data?size=200000&seed=5");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(200000, 5));
  EXPECT_EQ(rec_.doneSize, 200000);
  EXPECT_GE(rec_.progressEvents, 1);
  EXPECT_EQ(rec_.header.ErrorCode, 200);
  EXPECT_EQ(rec_.header.ContentLength, 200000);
  EXPECT_EQ(rec_.header.ContentType, "application/octet-stream");
  EXPECT_NE(rec_.header.LastModified, 0);
  EXPECT_FALSE(http_->Busy());
}

TEST_F(ZozHTTPTest, BodyWithoutLengthSucceedsOnStatus) {
  http_->URL = python_->url("/nolength?size=12345");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.doneSize, 12345);
  EXPECT_EQ(rec_.body, std::string(12345, 'n'));
  http_->Abort(true, true);  // idle: nothing happens
  EXPECT_EQ(rec_.joined(), "done");
}

TEST_F(ZozHTTPTest, TlsCertificateChecks) {
  ScriptServer tls("http_fixture_server.py", "--tls");
  ASSERT_TRUE(tls.ok());
  http_->URL = "https://127.0.0.1:" + std::to_string(tls.port()) + "/data?size=100";
  ASSERT_TRUE(readAndWait());  // self-signed: refused
  EXPECT_EQ(rec_.joined(), "unreachable,anyerror");
  http_->InternetOptions |= ioIgnoreCertificateInvalid | ioIgnoreCertificateDateInvalid;
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(100));
}

TEST_F(ZozHTTPTest, SecondStartIsRefusedWhileStarted) {
  http_->URL = python_->url("/slow?size=4096");
  ASSERT_TRUE(http_->Read());
  http_->URL = "http://127.0.0.1:1/other";
  EXPECT_FALSE(http_->Read());
  EXPECT_FALSE(http_->BeginPrepareUpload());
  ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, std::string(4096, 's'));
}

TEST_F(ZozHTTPTest, SynchronousReadRunsEventsBeforeReturning) {
  http_->URL = python_->url("/data?size=1000");
  ASSERT_TRUE(http_->Read(true));
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(1000));
  EXPECT_EQ(HTTPReadString(python_->url("/data?size=300&seed=1"), 10000), Pattern(300, 1));
  EXPECT_EQ(HTTPReadString(python_->url("/missing"), 10000), "");
}

TEST_F(ZozHTTPTest, PostFormAndMultipartBodies) {
  http_->URL = python_->url("/echo");
  http_->POSTData = "a=1&b=two+words";
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, "a=1&b=two+words");
  EXPECT_NE(rec_.header.RawHeadersCRLF.find("X-Request-Content-Type: application/x-www-form-urlencoded"),
            std::string::npos);

  http_->POSTData.clear();
  int uploadEvents = 0;
  http_->OnUploadProgress = [&](int64_t, int64_t, int64_t, int64_t, uint8_t, float) { ++uploadEvents; };
  rec_.events.clear();
  ASSERT_TRUE(http_->BeginPrepareUpload());
  http_->UploadString("name", "value");
  http_->UploadInteger("n", 0x01020304);
  http_->UploadStream("file", std::string(70000, 'f'), "pic.JPG");
  ASSERT_TRUE(http_->EndPrepareUpload());
  ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
  ASSERT_EQ(rec_.joined(), "done");
  std::string ct = rec_.header.RawHeadersCRLF;
  size_t at = ct.find("multipart/form-data, boundary=");
  ASSERT_NE(at, std::string::npos);
  std::string boundary = ct.substr(at + 30, ct.find("\r\n", at) - at - 30);
  std::string d = "--" + boundary;
  std::string expected = d + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nvalue\r\n" + d +
                         "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n\x04\x03\x02\x01\r\n" + d +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"pic.JPG\"\r\n"
                         "Content-Type: image/jpeg\r\n\r\n" +
                         std::string(70000, 'f') + "\r\n" + d + "--\r\n";
  EXPECT_EQ(rec_.body, expected);
  EXPECT_GE(uploadEvents, 1);
}

// Outcomes that deliver no body: the header handler stops the download, or the output
// file cannot be made although the answer has a length (never reported as done).
TEST_F(ZozHTTPTest, InterruptedDownloadsAndUnwritableOutputFiles) {
  http_->URL = python_->url("/data?size=5000");
  http_->OnHeaderInfo = [](const ZozHTTPHeaderInfo&, bool& continueDownload) { continueDownload = false; };
  bool interrupted = false;
  http_->OnDoneInterrupted = [&] {
    rec_.events.push_back("interrupted");
    interrupted = true;
  };
  ASSERT_TRUE(http_->Read());
  ASSERT_TRUE(PumpUntil([&] { return interrupted && !http_->Started(); }));
  PumpFor(100ms);
  EXPECT_EQ(rec_.joined(), "interrupted");

  rec_.attach(*http_);
  http_->OutputFileName = tmp_.file("no/such/folder/out.bin");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "anyerror,outputfileerror");
  EXPECT_FALSE(Exists(http_->OutputFileName));
}

// Upload asks for each part through OnUploadFieldRequest.
TEST_F(ZozHTTPTest, UploadBuildsPartsFromFieldRequests) {
  http_->URL = python_->url("/echo");
  EXPECT_FALSE(http_->Upload(1));  // no field handler: nothing starts
  EXPECT_FALSE(http_->Started());
  std::vector<uint16_t> asked;
  http_->OnUploadFieldRequest = [&](uint16_t index, std::string& data, std::string& field, std::string& file) {
    asked.push_back(index);
    data = "data" + std::to_string(index);
    field = "f" + std::to_string(index);
    if (index == 1) file = "n\"ame.txt";  // a quote would end the header value early
  };
  ASSERT_TRUE(http_->Upload(2));
  ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
  ASSERT_EQ(rec_.joined(), "done");
  EXPECT_EQ(asked, (std::vector<uint16_t>{0, 1}));
  EXPECT_NE(rec_.body.find("name=\"f0\"\r\n\r\ndata0\r\n"), std::string::npos) << rec_.body;
  EXPECT_NE(rec_.body.find("name=\"f1\"; filename=\"n_ame.txt\"\r\nContent-Type: text/plain\r\n\r\ndata1\r\n"),
            std::string::npos)
      << rec_.body;
}

TEST_F(ZozHTTPTest, RangesAndResumeAgainstNginx) {
  ASSERT_TRUE(startNginx()) << "nginx did not start";
  const std::string remote = Pattern(100000, 3);
  http_->URL = nginx_->url("/files/a.bin");
  rec_.events.clear();
  ASSERT_TRUE(http_->ReadRange(10, 19));
  ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, remote.substr(10, 10));
  EXPECT_EQ(rec_.header.ErrorCode, 206);

  struct Row {
    const char* name;
    std::string local;       // the partial file before Resume
    std::string events;      // expected events
    std::string after;       // file afterwards
  } rows[] = {
      {"matching partial file continues", remote.substr(0, 30000), "done", remote},
      {"first block differs: fetched again from 0", remote.substr(0, 25000) + std::string(5000, 'X'), "done", remote},
      {"file shorter than one buffer starts at 0", remote.substr(0, 1000), "done", remote},
      // One buffer longer than the resource: the range starts at its end (416)
      // and the full-length probe says the file is complete.
      {"already complete (416)", remote + std::string(4096, 'Z'), "anyerror,outputfileerror",
       remote + std::string(4096, 'Z')},
      // Beyond the end by more: 416, the probe disagrees, so it starts again.
      {"longer than the resource (416)", remote + std::string(9000, 'Z'), "done", remote},
  };
  http_->OutputFileName = tmp_.file("out.bin");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(http_->OutputFileName, row.local);
    rec_.events.clear();
    ASSERT_TRUE(http_->Resume());
    ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
    EXPECT_EQ(rec_.joined(), row.events);
    EXPECT_TRUE(ReadFile(http_->OutputFileName) == row.after) << ReadFile(http_->OutputFileName).size();
    if (row.events == "done") {
      EXPECT_EQ(rec_.doneSize, 100000);
      EXPECT_TRUE(rec_.bodyWasFile);
    }
  }
}

TEST_F(ZozHTTPTest, ResumeFromServerIgnoringRangesRewritesTheFile) {
  http_->URL = python_->url("/norange?size=50000&seed=9");
  http_->OutputFileName = tmp_.file("n.bin");
  WriteFile(http_->OutputFileName, Pattern(20000, 9));
  ASSERT_TRUE(http_->Resume());
  ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_TRUE(ReadFile(http_->OutputFileName) == Pattern(50000, 9));
}

TEST_F(ZozHTTPTest, RedirectsFollowedOrReported) {
  http_->URL = python_->url("/redirect?to=/data%3Fsize%3D500%26seed%3D2");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(500, 2));
  ASSERT_EQ(rec_.redirects.size(), 1u);
  EXPECT_EQ(rec_.redirects[0], python_->url("/data?size=500&seed=2"));

  http_->InternetOptions |= ioNoAutoRedirect;
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "httperror,anyerror");
  EXPECT_EQ(rec_.httpError, 302);
  EXPECT_EQ(rec_.header.Location, "/data?size=500&seed=2");

  ASSERT_TRUE(startNginx());
  http_->InternetOptions &= ~ioNoAutoRedirect;
  http_->URL = nginx_->url("/moved");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_TRUE(rec_.body == Pattern(100000, 3));
}

TEST_F(ZozHTTPTest, AuthenticationFromUrlAndRetryAfterPrompt) {
  // Credentials in the URL answer the challenge.
  http_->URL = "http://user:pw@127.0.0.1:" + std::to_string(python_->port()) + "/auth";
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, "welcome");

  // No credentials and no prompt handler: the 401 with its body.
  http_->URL = python_->url("/auth");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "httperror,anyerror");
  EXPECT_EQ(rec_.httpError, 401);
  EXPECT_EQ(rec_.body, "denied");

  // The prompt gives credentials and asks to try again; a wrong guess first.
  std::vector<std::string> realms;
  http_->OnPasswordRequest = [&](const std::string& realm, bool& tryAgain) {
    realms.push_back(realm);
    http_->Username = "user";
    http_->Password = realms.size() == 1 ? "wrong" : "pw";
    tryAgain = realms.size() < 3;
  };
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, "welcome");
  EXPECT_EQ(realms, (std::vector<std::string>{"zone", "zone"}));

  // nginx basic authentication with credentials from the URL.
  ASSERT_TRUE(startNginx());
  http_->OnPasswordRequest = nullptr;
  http_->Username.clear();
  http_->Password.clear();
  http_->URL = "http://user:pw@127.0.0.1:" + std::to_string(nginx_->port()) + "/secret/s.txt";
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, "classified");
}

TEST_F(ZozHTTPTest, ProxyWithItsOwnAuthentication) {
  http_->Proxy.AccessType = ZozHTTPAccessType::atUseProxy;
  http_->Proxy.ProxyServer = "127.0.0.1";
  http_->Proxy.ProxyPort = python_->port();
  http_->Proxy.ProxyBypass = "";
  http_->URL = "http://far.example/page?x=1";

  // No proxy credentials and no handler: the 407 itself.
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "httperror,anyerror");
  EXPECT_EQ(rec_.httpError, 407);

  int asked = 0;
  http_->OnProxyAuthenticationRequest = [&](std::string& user, std::string& password, bool& tryAgain) {
    ++asked;
    user = "puser";
    password = "ppw";
    tryAgain = true;
  };
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, "via proxy http://far.example/page?x=1");
  EXPECT_EQ(asked, 1);

  // Hosts in the bypass list are reached directly.
  http_->Proxy.ProxyBypass = "127.0.0.1;";
  http_->URL = python_->url("/data?size=10");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(10));
}

TEST_F(ZozHTTPTest, RequestHeadersFromSettings) {
  http_->URL = python_->url("/headers");
  http_->Agent = "TestAgent/1.0";
  http_->Referer = "http://referer.example/";
  http_->AddHeaders = {"X-One: 1", "X-Two: two"};
  http_->CacheOptions |= coPragmaNoCache;
  ASSERT_TRUE(readAndWait());
  ASSERT_EQ(rec_.joined(), "done");
  for (const char* line : {"User-Agent: TestAgent/1.0", "Referer: http://referer.example/", "X-One: 1",
                           "X-Two: two", "Accept: text/html, */*", "Pragma: no-cache"})
    EXPECT_NE(rec_.body.find(line), std::string::npos) << line << "\n" << rec_.body;
  EXPECT_EQ(rec_.body.find("Expect:"), std::string::npos);
}

TEST_F(ZozHTTPTest, ClosedPortIsUnreachable) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);  // nobody listens there now
  http_->URL = "127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";  // no scheme: read as http
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "unreachable,anyerror");
}

TEST_F(ZozHTTPTest, StalledServersTimeOutAndTheWorkerIsReused) {
  http_->Timeouts.ReceiveTimeout = 1500;
  http_->URL = python_->url("/stallhead?hold=20");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "unreachable,anyerror");

  http_->URL = python_->url("/stall?hold=20");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "connlost,anyerror");
  EXPECT_EQ(rec_.lostBytes, 10);

  // Bytes keep coming, too slowly for the bound on the whole request.
  http_->Timeouts.TotalTimeout = 700;
  http_->URL = python_->url("/slow?size=200000");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "connlost,anyerror");
  EXPECT_GT(rec_.lostBytes, 0);
  EXPECT_LT(rec_.lostBytes, 200000);

  http_->Timeouts.TotalTimeout = 0;
  http_->Timeouts.ReceiveTimeout = 0;
  http_->URL = python_->url("/data?size=777");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(777));
}

TEST_F(ZozHTTPTest, WaitTimeoutAbandonsTheRunWithoutLateEvents) {
  http_->URL = python_->url("/stallhead?hold=20");
  http_->SetWaitTimeout(300);
  int expired = 0;
  http_->OnWaitTimeoutExpired = [&](bool&) { ++expired; };
  EXPECT_FALSE(http_->Read(true));
  EXPECT_EQ(expired, 1);
  EXPECT_FALSE(http_->Started());
  EXPECT_FALSE(http_->Busy());

  // The next request runs on the same worker once the abandoned one wound down;
  // its completion proves the worker is past the old run.
  http_->SetWaitTimeout(0);
  http_->URL = python_->url("/data?size=64");
  ASSERT_TRUE(http_->Read(true));
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, Pattern(64));
}

TEST_F(ZozHTTPTest, ImmediateAbortFiresNoLateEvent) {
  http_->URL = python_->url("/slow?size=200000");
  http_->OutputFileName = tmp_.file("slow.bin");
  bool aborted = false;
  http_->OnProgress = [&](const ZozHTTPProgress&, const std::string*) {
    rec_.events.push_back("progress");
    if (!aborted) {
      aborted = true;
      http_->Abort(true, true);
      rec_.events.push_back("after-abort");
    }
  };
  ASSERT_TRUE(http_->Read());
  ASSERT_TRUE(PumpUntil([&] { return aborted; }));
  EXPECT_EQ(rec_.joined(), "progress,aborted,after-abort");
  EXPECT_FALSE(http_->Started());

  // A following request queues behind the abandoned one on the worker, so once
  // it is done nothing of the old run can come any more.
  http_->OnProgress = nullptr;
  http_->OutputFileName.clear();
  http_->URL = python_->url("/data?size=10");
  rec_.events.clear();
  ASSERT_TRUE(http_->Read(true));
  PumpFor(200ms);
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_FALSE(Exists(tmp_.file("slow.bin")));  // deleted as asked
}

TEST_F(ZozHTTPTest, SoftAbortKeepsThePartialFile) {
  http_->URL = python_->url("/slow?size=200000");
  http_->OutputFileName = tmp_.file("part.bin");
  bool asked = false;
  http_->OnProgress = [&](const ZozHTTPProgress&, const std::string*) {
    if (!asked) {
      asked = true;
      http_->Pause();
    }
  };
  ASSERT_TRUE(http_->Read());
  ASSERT_TRUE(PumpUntil([this] { return rec_.finished() && !http_->Started(); }));
  EXPECT_EQ(rec_.joined(), "aborted");
  EXPECT_TRUE(Exists(tmp_.file("part.bin")));
  EXPECT_GT(ReadFile(tmp_.file("part.bin")).size(), 0u);
}

TEST_F(ZozHTTPTest, DestroyingDuringARunNeitherBlocksNorFires) {
  http_->URL = python_->url("/slow?size=100000");
  int late = 0;
  http_->OnProgress = [&](const ZozHTTPProgress&, const std::string*) { ++late; };
  ASSERT_TRUE(http_->Read());
  ASSERT_TRUE(PumpUntil([&] { return late > 0; }));
  int before = late;
  http_.reset();  // joins the worker; its pending call to us is dropped
  PumpFor(200ms);
  EXPECT_EQ(late, before);
}

TEST_F(ZozHTTPTest, DestroyingInsideItsOwnEvents) {
  // From a completion event, and from a progress event in mid-transfer (the
  // worker is then waiting for that very call).
  for (bool inProgress : {false, true}) {
    SCOPED_TRACE(inProgress ? "OnProgress" : "OnDone");
    auto http = std::make_unique<ZozHTTP>();
    http->Proxy.AccessType = ZozHTTPAccessType::atDirect;
    http->URL = python_->url(inProgress ? "/slow?size=100000" : "/data?size=100");
    int events = 0;
    bool gone = false;
    auto destroy = [&] {
      ++events;
      if (!gone) {
        gone = true;
        http.reset();
      }
    };
    http->OnDone = [&](const std::string&, int64_t, const std::string*) { destroy(); };
    if (inProgress) http->OnProgress = [&](const ZozHTTPProgress&, const std::string*) { destroy(); };
    http->OnAnyError = [&] { ++events; };
    ASSERT_TRUE(http->Read());
    ASSERT_TRUE(PumpUntil([&] { return gone; }));
    PumpFor(300ms);  // the worker is joined from the loop meanwhile
    EXPECT_EQ(events, 1);
  }
}

TEST_F(ZozHTTPTest, BigBodyGoesToTheFileWithFlatMemory) {
  ASSERT_TRUE(startNginx());
  const size_t size = 64u << 20;
  {
    std::ofstream out(tmp_.file("www/files/big.bin"), std::ios::binary);
    std::string block = Pattern(1 << 20, 1);
    for (size_t i = 0; i < size / block.size(); ++i) out << block;
  }
  http_->OnProgress = nullptr;
  http_->MemoryBodyCap = 1 << 20;
  http_->URL = nginx_->url("/files/big.bin");

  // Without a file the cap ends the transfer instead of growing memory.
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  long base = zoztest::PeakRssKb();
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "connlost,anyerror");
  EXPECT_LT(zoztest::PeakRssKb() - base, 16 * 1024);

  http_->OutputFileName = tmp_.file("big.out");
  std::ofstream("/proc/self/clear_refs") << "5";
  base = zoztest::PeakRssKb();
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_TRUE(rec_.bodyWasFile);
  EXPECT_EQ(rec_.doneSize, static_cast<int64_t>(size));
  EXPECT_LT(zoztest::PeakRssKb() - base, 16 * 1024);
  EXPECT_TRUE(ReadFile(tmp_.file("big.out")) == ReadFile(tmp_.file("www/files/big.bin")));
}

TEST_F(ZozHTTPTest, LocalFileScheme) {
  WriteFile(tmp_.file("local.txt"), "local bytes");
  http_->URL = "file://" + tmp_.file("local.txt");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "done");
  EXPECT_EQ(rec_.body, "local bytes");
  http_->URL = "file://" + tmp_.file("none.txt");
  ASSERT_TRUE(readAndWait());
  EXPECT_EQ(rec_.joined(), "httperror,anyerror");
  EXPECT_EQ(rec_.httpError, 404);
}

}  // namespace
}  // namespace zoz
