/*
 * Runs the extension host end to end against a sample extension and several test libraries, over
 * FakeConnection objects that record what is sent. The tests cover server variables, the status
 * and header paths, redirects, exact body bytes, short sends, buffer-size rules, failure texts,
 * pending requests that are completed, abandoned or aborted, load and unload counting across
 * registrations, requests and hosts, and concurrent use. Several tests hold their own dlopen
 * handle so the extension's counters can still be read after the host unloads it. TDXRequestTable
 * counts requests still known to the host, and it must be back at zero when a test ends.
 */
#include "engine/web/isapi/TDXISAPI.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "engine/web/isapi/IsapiCallbacks.h"
#include "engine/web/isapi/TDXDLLManager.h"
#include "engine/web/isapi/TDXThreadRecord.h"
#include "tests/engine/web/isapi/IsapiFakes.h"

using namespace std::chrono_literals;

namespace bv::isapi {
namespace {

using testing::FakeConnection;
using testing::LibraryLoaded;

const std::string kSample = BV_ISAPI_SAMPLE;
const std::string kTestDir = BV_ISAPI_TEST_DIR;
const std::string kTestExt = kTestDir + "/libIsapiTestExtension.so";

// Execute's boolean result together with the message it fills in.
struct Outcome {
  bool ok;
  std::string message;
};

class HostTest : public ::testing::Test {
 protected:
  // Each test gets a fresh host whose variable callback answers four names; any other name leaves
  // the value untouched, so it reads as empty.
  HostTest() {
    host_ = std::make_unique<TDXISAPI>();
    host_->SetGetVariable([](IsapiConnection&, const std::string& name, std::string& value) {
      static const std::map<std::string, std::string> known = {
          {"SERVER_PORT", "8080"}, {"SERVER_NAME", "www.example.test"}, {"REMOTE_ADDR", "192.0.2.7"},
          {"REQUEST_METHOD", "GET"}};
      auto found = known.find(name);
      if (found != known.end()) value = found->second;
    });
  }

  // Uses a fixed URL, translated path and content type, and passes 0 as the total size even when a
  // body is given.
  Outcome Run(FakeConnection& conn, const std::string& dll, const std::string& query, std::string body = "",
              const std::string& method = "GET") {
    Outcome o;
    o.ok = host_->Execute(conn, dll, method, query, "/scripts/lib.so", "/www/scripts/lib.so", "text/plain",
                          std::move(body), 0, o.message);
    return o;
  }

  std::unique_ptr<TDXISAPI> host_;
};

// Reads the test extension's counters; keeps its own reference while it does.
struct TestCounters {
  // -1 stays in place when the library exports no TestCounters function.
  int version = -1, terminate = -1, write = -1, done = -1;
  // The caller's handle keeps the library mapped, so the counters can be read after the host has
  // unloaded its own reference.
  static TestCounters Read(void* handle) {
    TestCounters c;
    auto fn = reinterpret_cast<void (*)(int*, int*, int*, int*)>(::dlsym(handle, "TestCounters"));
    if (fn != nullptr) fn(&c.version, &c.terminate, &c.write, &c.done);
    return c;
  }
};

TEST_F(HostTest, ServerVariablesAndControlBlock) {
  FakeConnection conn;
  std::string message;
  // The total of 5 matches the five-byte body, so all of it is also available.
  ASSERT_TRUE(host_->Execute(conn, kSample, "POST", "do=vars&x=1", "/scripts/libSampleExtension.so/more",
                             "/www/scripts/libSampleExtension.so", "application/x-www-form-urlencoded", "a=b&c",
                             5, message))
      << message;
  EXPECT_EQ(message, "Sample extension ok: ");
  std::string sent = conn.Sent();
  // rfind at position 0 is a prefix test: the status line and content type are sent before any
  // body text.
  EXPECT_EQ(sent.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", 0), 0u) << sent;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(sent, id, std::regex("INSTANCE_ID=([0-9]+)\n"))) << sent;
  // The path info "/more" comes back as "/more/", the same rework that IsapiRules tests.
  for (const char* line : {"SERVER_PORT=8080\n", "SERVER_NAME=www.example.test\n",  // longer than the first buffer
                           "REMOTE_ADDR=192.0.2.7\n", "NO_SUCH_VARIABLE=\n", "method=POST\n", "query=do=vars&x=1\n",
                           "pathinfo=/more/\n", "pathtranslated=/www/scripts/libSampleExtension.so\n",
                           "contenttype=application/x-www-form-urlencoded\n", "total=5\n", "available=5\n",
                           "body=a=b&c\n"})
    EXPECT_NE(sent.find(line), std::string::npos) << line << " missing in\n" << sent;

  // Every request has an id of its own.
  FakeConnection second;
  Run(second, kSample, "do=vars");
  std::smatch other;
  std::string secondSent = second.Sent();
  ASSERT_TRUE(std::regex_search(secondSent, other, std::regex("INSTANCE_ID=([0-9]+)\n")));
  // A second request must get a different INSTANCE_ID.
  EXPECT_NE(id[1].str(), other[1].str());
}

TEST_F(HostTest, HeaderExSentAsGivenOrWithTheConnectionsBuilder) {
  FakeConnection plain;
  EXPECT_TRUE(Run(plain, kSample, "do=headerex").ok);
  // With no builder on either side, the extension's status and headers are sent exactly as it gave
  // them.
  EXPECT_EQ(plain.Sent(), "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Sample: ex\r\n\r\ncreated\n");

  // The connection's own builder gives the fixed headers (and wins over the host's
  // NeedHeader, which other connections of the server share); the extension's status
  // stays the status.
  host_->SetNeedHeader([](uint32_t, std::string& text) { text = "HTTP/1.1 200 OK\r\nX-From: host\r\n"; });
  FakeConnection built;
  // BuildISAPIHeader on FakeConnection appends an X-Status line with the code it was asked for.
  built.SetBuilder("HTTP/1.1 200 OK\r\nConnection: close\r\n");
  EXPECT_TRUE(Run(built, kSample, "do=headerex").ok);
  // The builder was called with 200, but the extension's 201 replaces the built status line, and
  // the builder's headers come before the extension's own.
  EXPECT_EQ(built.Sent(),
            "HTTP/1.1 201 Created\r\nConnection: close\r\nX-Status: 200\r\n"
            "Content-Type: text/plain\r\nX-Sample: ex\r\n\r\ncreated\n");
  FakeConnection hostBuilt;
  // Without a connection builder, the host's NeedHeader text supplies the fixed headers.
  EXPECT_TRUE(Run(hostBuilt, kSample, "do=headerex").ok);
  EXPECT_EQ(hostBuilt.Sent().rfind("HTTP/1.1 201 Created\r\nX-From: host\r\nContent-Type", 0), 0u)
      << hostBuilt.Sent();
}

TEST_F(HostTest, WriteClientBodiesAreByteExact) {
  // The sizes are empty, a single byte and 10 << 20 = 10485760 bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{10} << 20}) {
    FakeConnection conn;
    Outcome o = Run(conn, kSample, "do=write&size=" + std::to_string(size));
    ASSERT_TRUE(o.ok) << o.message;
    std::string body = conn.Body();
    ASSERT_EQ(body.size(), size);
    bool exact = true;
    // Each byte is compared with its position modulo 251, so a dropped, doubled or misplaced chunk
    // changes the result.
    for (size_t i = 0; i < size && exact; ++i) exact = static_cast<unsigned char>(body[i]) == i % 251;
    EXPECT_TRUE(exact) << size;
  }
}

TEST_F(HostTest, ShortSendIsAFailureNotSuccess) {
  FakeConnection conn;
  // Once 100000 bytes are stored, SendSync takes nothing more and returns 0.
  conn.SetSendLimit(100'000);  // the peer stops taking bytes
  Outcome o = Run(conn, kSample, "do=write&size=1000000");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "Sample extension err: ");
  // Exactly the limit was stored, and the host reports failure instead of success.
  EXPECT_EQ(conn.Sent().size(), 100'000u);
}

TEST_F(HostTest, RedirectAndHeaderInjection) {
  FakeConnection conn;
  EXPECT_TRUE(Run(conn, kSample, "do=redirect&to=http://x.test/a?b").ok);
  EXPECT_EQ(conn.Sent(), "HTTP/1.1 302 Moved Temporarily\r\nLocation: http://x.test/a?b\r\n\r\n");

  FakeConnection hostile;
  // A target with CR LF would add a header line, so the redirect is refused and nothing reaches
  // the connection.
  EXPECT_FALSE(Run(hostile, kSample, "do=redirect&to=/a\r\nSet-Cookie: s=1").ok);
  EXPECT_EQ(hostile.Sent(), "");
}

TEST_F(HostTest, UrlToPathWithBuffersTooSmall) {
  // "/www/scripts/img/a.gif" is 22 bytes and needs 23 with its terminating zero.
  struct Case {
    int cap;
    const char* line;
  } cases[] = {
      {0, "map=FALSE size=23 path=\n"},
      {22, "map=FALSE size=23 path=\n"},
      {23, "map=TRUE size=22 path=/www/scripts/img/a.gif\n"},
  };
  for (const auto& c : cases) {
    FakeConnection conn;
    ASSERT_TRUE(Run(conn, kSample, "do=map&url=/img/a.gif&cap=" + std::to_string(c.cap)).ok);
    std::string body = conn.Body();
    EXPECT_NE(body.find(c.line), std::string::npos) << c.cap << ": " << body;
    // The extended mapping reports the same path for every capacity.
    EXPECT_NE(body.find("mapex=TRUE path=/www/scripts/img/a.gif flags=7 cch=22/22\n"), std::string::npos) << body;
  }
  FakeConnection climbing;
  Run(climbing, kSample, "do=map&url=/../../etc/passwd");
  // ".." steps stop at the translated path's folder, so the result stays below /www/scripts.
  EXPECT_NE(climbing.Body().find("path=/www/scripts/etc/passwd"), std::string::npos) << climbing.Body();
}

TEST_F(HostTest, SmallServerRequests) {
  FakeConnection keep;
  Run(keep, kSample, "do=keepconn");
  EXPECT_EQ(keep.Body(), "keepconn=TRUE keep=FALSE\n");

  FakeConnection reader;
  reader.SetBody("0123456789abcdefXYZ");
  Run(reader, kSample, "do=read");
  // Only 16 of the 19 prepared bytes are read; the rest stays in the connection.
  EXPECT_EQ(reader.Body(), "read=TRUE size=16 data=0123456789abcdef\n");

  FakeConnection closing;
  Run(closing, kSample, "do=close");
  EXPECT_TRUE(closing.Closed());

  FakeConnection logging;
  EXPECT_EQ(Run(logging, kSample, "do=log").message, "Sample extension ok: sample log");
  FakeConnection longLog;
  // The expected message ends in exactly 79 'x' characters.
  EXPECT_EQ(Run(longLog, kTestExt, "longlog").message, "Test extension ok: " + std::string(79, 'x'));
}

TEST_F(HostTest, FailuresAnswerTheirTexts) {
  std::string notLibrary = ::testing::TempDir() + "bv-not-a-library-" + std::to_string(::getpid()) + ".so";
  // A file that exists but is plain text, so loading it fails.
  std::ofstream(notLibrary) << "plain text";
  struct Case {
    std::string dll, query;
    bool ok;
    std::string message;  // a prefix
  } cases[] = {
      {kTestDir + "/libMissing.so", "", false, kTestDir + "/libMissing.so was not registered! ("},
      {notLibrary, "", false, notLibrary + " was not registered! ("},
      {kTestDir + "/libIsapiTestNoVersion.so", "", false,
       kTestDir + "/libIsapiTestNoVersion.so does not export \"GetExtensionVersion\""},
      {kTestDir + "/libIsapiTestNoProc.so", "", false,
       kTestDir + "/libIsapiTestNoProc.so does not export \"HTTPExtensionProc\""},
      {kTestDir + "/libIsapiTestRefusing.so", "", false, kTestDir + "/libIsapiTestRefusing.so Version Hook Refused"},
      {kTestExt, "throw", false, kTestExt + " err: boom"},
      {kTestExt, "errno", false, "Test extension err: denied #13 Permission denied"},
      {kTestExt, "status=7", false, "Test extension returned unknown status "},
      {kSample, "do=error", false, "Sample extension err: failed on purpose #13 Permission denied"},
      {kTestExt, "status=2", true, "Test extension ok: "},
  };
  for (const auto& c : cases) {
    FakeConnection conn;
    Outcome o = Run(conn, c.dll, c.query);
    EXPECT_EQ(o.ok, c.ok) << c.dll << "?" << c.query;
    // Each expected message is a prefix, because the loader's text after "(" can vary.
    EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
  }
  // A library that is no extension is not kept loaded.
  EXPECT_FALSE(LibraryLoaded(kTestDir + "/libIsapiTestNoProc.so"));
  // The NoProc library was unloaded after failing, while a working extension run without
  // registration stays loaded.
  EXPECT_TRUE(LibraryLoaded(kTestExt));  // an extension run without registration stays
  ::unlink(notLibrary.c_str());
}

TEST_F(HostTest, CallbacksForNoRequestAnswerFalse) {
  EXTENSION_CONTROL_BLOCK ecb{};
  InstallCallbacks(ecb);
  // A handle that no request holds, so every callback finds nothing to act on.
  HCONN nobody = reinterpret_cast<HCONN>(uintptr_t{0x7fffffff});
  char buffer[64] = "x";
  DWORD size = sizeof buffer, zero = 0;
  EXPECT_FALSE(ecb.GetServerVariable(nobody, const_cast<char*>("INSTANCE_ID"), buffer, &size));
  // A failed look-up sets the size to 0.
  EXPECT_EQ(size, 0u);
  size = sizeof buffer;
  EXPECT_FALSE(ecb.WriteClient(nobody, buffer, &size, 0));
  // A write of zero bytes returns TRUE before the handle is looked up.
  EXPECT_TRUE(ecb.WriteClient(nobody, buffer, &zero, 0));  // 0 bytes: TRUE before any look-up
  size = sizeof buffer;
  EXPECT_FALSE(ecb.ReadClient(nobody, buffer, &size));
  for (DWORD code : {1u, 3u, 4u, 1001u, 1003u, 1008u, 1010u, 1016u}) {
    size = sizeof buffer;
    EXPECT_FALSE(ecb.ServerSupportFunction(nobody, code, buffer, &size, nullptr)) << code;
  }
  // A null size pointer is refused.
  EXPECT_FALSE(ecb.GetServerVariable(nobody, const_cast<char*>("X"), buffer, nullptr));
}

TEST_F(HostTest, PendingRequestCompletedFromAnotherThread) {
  FakeConnection conn;
  auto started = std::chrono::steady_clock::now();
  Outcome o = Run(conn, kSample, "do=pending&delay=150");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.message, "Sample extension");
  // Execute waits until the other thread reports the request done, which takes at least the 150 ms
  // delay.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  EXPECT_EQ(conn.Body(), "finished later\n");
}

TEST_F(HostTest, PendingNeverCompletedIsClosedForLateCallbacks) {
  // The wait for a pending request that never completes is cut to 200 ms.
  host_->SetPendingTimeout(200ms);
  // Registering first keeps the library loaded between the two requests.
  ASSERT_TRUE(host_->RegisterDLL(kTestExt));
  void* held = ::dlopen(kTestExt.c_str(), RTLD_NOW | RTLD_NOLOAD);  // to read counters after the unload
  ASSERT_NE(held, nullptr);

  auto conn = std::make_unique<FakeConnection>();
  auto started = std::chrono::steady_clock::now();
  Outcome o = Run(*conn, kTestExt, "late=60000");
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(o.ok);
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  // Freeing the connection must be harmless, because the host no longer routes anything to it.
  conn.reset();  // the connection may go at once: nothing reaches it any more

  FakeConnection next;  // the next request of the same worker thread
  EXPECT_TRUE(Run(next, kTestExt, "status=1").ok);

  ASSERT_TRUE(host_->UnRegisterDLL(kTestExt));  // TerminateExtension wakes the late thread
  TestCounters c = TestCounters::Read(held);
  // The extension's late write and done calls both failed, which the counters record as FALSE.
  EXPECT_EQ(c.write, FALSE);
  EXPECT_EQ(c.done, FALSE);
  EXPECT_EQ(c.version, 1);
  EXPECT_EQ(c.terminate, 1);
  // The late thread's output did not land on the next request of the same worker.
  EXPECT_EQ(next.Sent(), "");
  EXPECT_EQ(TDXRequestTable::Instance().Count(), 0u);
  ::dlclose(held);
  EXPECT_FALSE(LibraryLoaded(kTestExt));
}

TEST_F(HostTest, LastHostGoingEndsAnAbandonedRequest) {
  host_->SetPendingTimeout(100ms);
  auto conn = std::make_unique<FakeConnection>();
  // Run without registration, the request keeps the library loaded while it stays pending.
  EXPECT_TRUE(Run(*conn, kTestExt, "late=60000").ok);  // run unregistered: pinned
  conn.reset();
  void* held = ::dlopen(kTestExt.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(held, nullptr);
  // The abandoned request stays in the table so the extension's late done call can still be
  // matched.
  EXPECT_EQ(TDXRequestTable::Instance().Count(), 1u);  // kept for the extension's late DONE
  // Destroying the last host calls TerminateExtension and then unloads the library, which also
  // clears the table.
  host_.reset();  // the web server stops: TerminateExtension, then the unload
  TestCounters c = TestCounters::Read(held);
  EXPECT_EQ(c.terminate, 1);
  EXPECT_EQ(c.write, FALSE);
  EXPECT_EQ(c.done, FALSE);
  EXPECT_EQ(TDXRequestTable::Instance().Count(), 0u);
  ::dlclose(held);
  EXPECT_FALSE(LibraryLoaded(kTestExt));
}

TEST_F(HostTest, StopEndsPendingWaitsAtOnce) {
  // Workers waiting for pending extensions come out when the server stops, not after
  // the half-minute wait; later requests of the stopping host do not wait either.
  std::vector<std::unique_ptr<FakeConnection>> conns;
  std::vector<std::thread> workers;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) conns.push_back(std::make_unique<FakeConnection>());
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&, i] {
      EXPECT_TRUE(Run(*conns[i], kSample, "do=pending&delay=60000").ok);
      ++ended;
    });
  // Waits up to 5 s until all three requests are in the table, so the abort below finds them.
  while (TDXRequestTable::Instance().Count() < 3 && std::chrono::steady_clock::now() - started < 5s)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended.load(), 0);
  // The abort must release all three waits at once instead of after the pending timeout.
  host_->AbortRequests();
  EXPECT_TRUE(host_->Stopping());
  for (auto& w : workers) w.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  FakeConnection late;
  // A request that starts after the abort returns at once instead of waiting.
  EXPECT_TRUE(Run(late, kSample, "do=pending&delay=60000").ok);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  host_.reset();  // TerminateExtension wakes the sample's threads; their callbacks fail
  // The sample's threads were woken by the host's destruction, and none of their writes reached a
  // connection.
  for (auto& c : conns) EXPECT_EQ(c->Sent(), "");
  EXPECT_EQ(TDXRequestTable::Instance().Count(), 0u);
}

TEST_F(HostTest, VersionOnceAndTerminateOncePerLoad) {
  ASSERT_TRUE(host_->RegisterDLL(kTestExt));
  void* held = ::dlopen(kTestExt.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(held, nullptr);
  std::vector<std::thread> workers;
  std::atomic<int> good{0};
  // 40 requests on four threads share one registration.
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        FakeConnection conn;
        if (Run(conn, kTestExt, "status=1").ok) ++good;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), 40);
  TestCounters before = TestCounters::Read(held);
  // Version ran once for the load, and terminate waits for the unregistration.
  EXPECT_EQ(before.version, 1);
  EXPECT_EQ(before.terminate, 0);
  host_->UnRegisterDLL(kTestExt);
  EXPECT_EQ(TestCounters::Read(held).terminate, 1);
  ::dlclose(held);
}

TEST_F(HostTest, FiftyConcurrentRequestsToOneExtension) {
  ASSERT_TRUE(host_->RegisterDLL(kSample));
  constexpr int kRequests = 50;
  std::vector<std::unique_ptr<FakeConnection>> conns;
  for (int i = 0; i < kRequests; ++i) conns.push_back(std::make_unique<FakeConnection>());
  std::vector<std::thread> workers;
  std::atomic<int> good{0};
  for (int i = 0; i < kRequests; ++i)
    workers.emplace_back([&, i] {
      // Even requests read variables, and odd ones complete pending after 50 ms, so both paths run
      // at the same time.
      std::string query = i % 2 == 0 ? "do=vars&n=" + std::to_string(i) : "do=pending&delay=50&n=" + std::to_string(i);
      if (Run(*conns[static_cast<size_t>(i)], kSample, query).ok) ++good;
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), kRequests);
  std::set<std::string> ids;
  for (int i = 0; i < kRequests; ++i) {
    std::string sent = conns[static_cast<size_t>(i)]->Sent();
    if (i % 2 == 0) {
      EXPECT_NE(sent.find("query=do=vars&n=" + std::to_string(i) + "\n"), std::string::npos) << sent;
      std::smatch id;
      ASSERT_TRUE(std::regex_search(sent, id, std::regex("INSTANCE_ID=([0-9]+)\n")));
      ids.insert(id[1]);
    } else {
      EXPECT_EQ(conns[static_cast<size_t>(i)]->Body(), "finished later\n");
    }
  }
  // The 25 variable requests each saw an INSTANCE_ID of their own.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRequests / 2));
}

TEST_F(HostTest, UnregisterWhileAPendingRequestIsInside) {
  ASSERT_TRUE(host_->RegisterDLL(kSample));
  FakeConnection conn;
  Outcome o{};
  std::thread worker([&] { o = Run(conn, kSample, "do=pending&delay=300"); });
  while (TDXRequestTable::Instance().Count() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(host_->UnRegisterDLL(kSample));  // the last registration
  // The last unregistration leaves the library loaded while a request is still inside it.
  EXPECT_TRUE(LibraryLoaded(kSample));          // held by the request inside
  worker.join();
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(conn.Body(), "finished later\n");
  // The library is unloaded only when the request ends.
  EXPECT_FALSE(LibraryLoaded(kSample));  // unloaded by the request's end
}

TEST_F(HostTest, LibraryCacheCountsRegistrationsPerRealFile) {
  std::string link = ::testing::TempDir() + "bv-sample-link-" + std::to_string(::getpid()) + ".so";
  ::unlink(link.c_str());
  // A second name for the same file.
  std::filesystem::create_symlink(kSample, link);
  TDXDLLManager& cache = host_->DLLManager();
  EXPECT_TRUE(host_->RegisterDLL(kSample));
  EXPECT_TRUE(host_->RegisterDLL(link));  // the same file under another name
  // Both names resolve to the one canonical file, so a single library is loaded with two
  // registrations.
  EXPECT_EQ(cache.GetDLLsLoaded(), 1);
  EXPECT_EQ(cache.GetDLLNameInstances(kSample), 2);
  EXPECT_EQ(cache.GetTotalInstances(), 2);
  EXPECT_EQ(cache.GetDLLHandle(link), cache.GetDLLHandle(kSample));
  EXPECT_EQ(cache.GetDLLName(cache.GetDLLHandle(link)), std::filesystem::canonical(kSample).string());
  EXPECT_TRUE(host_->UnRegisterDLL(kSample));
  // One registration remains, so the library stays loaded.
  EXPECT_TRUE(LibraryLoaded(kSample));
  EXPECT_TRUE(host_->UnRegisterDLL(link));
  EXPECT_FALSE(LibraryLoaded(kSample));
  // A third unregistration finds no registration left, and a path that does not exist can be
  // neither unregistered nor registered.
  EXPECT_FALSE(host_->UnRegisterDLL(kSample));
  EXPECT_FALSE(host_->UnRegisterDLL("/no/such/library.so"));
  EXPECT_FALSE(host_->RegisterDLL("/no/such/library.so"));
  EXPECT_EQ(cache.GetDLLsLoaded(), 0);
  ::unlink(link.c_str());
}

TEST_F(HostTest, HostsShareTheTablesUntilTheLastGoes) {
  ASSERT_TRUE(host_->RegisterDLL(kSample));
  auto second = std::make_unique<TDXISAPI>();
  // Both hosts use the same DLL manager.
  EXPECT_EQ(&second->DLLManager(), &host_->DLLManager());
  host_.reset();  // the first server stops
  // The first host going away does not unload libraries while another host remains.
  EXPECT_TRUE(LibraryLoaded(kSample));
  FakeConnection conn;
  std::string message;
  EXPECT_TRUE(second->Execute(conn, kSample, "GET", "do=headerex", "/x", "/www/x", "", "", 0, message)) << message;
  second.reset();  // the last host: every library goes
  // Destroying the last host unloads every library.
  EXPECT_FALSE(LibraryLoaded(kSample));
}

}  // namespace
}  // namespace bv::isapi
