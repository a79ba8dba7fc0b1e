// The controller and its server thread in this process, against real sockets on
// loopback: settings round trip, the stop with 200 keep-alive connections that have
// answers in flight and with scripts running on workers of their own beside connections
// on the carriers (no thread and no descriptor left behind), room made and the refusal at
// the connection limit, and idle keep-alive connections parked with the server thread.
// Run also in the sanitizer trees.
#include "engine/web/httpServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "platform/ProcessLimits.h"
#include "platform/Resolver.h"
#include "tests/support/ServerFixtures.h"

namespace bv::web {
namespace {

namespace fs = std::filesystem;

using bvtest::connectTo;
using bvtest::localPort;
using bvtest::TempConfig;

// As the engine does at start: a file sent into a connection its client closed (sendfile
// has no flag against it) must not end the process.
[[maybe_unused]] const bool kNoBrokenPipeSignal = (plat::IgnoreSigpipe(), true);

size_t entriesOf(const char* folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The process's threads once those already joined are gone (at most 10 s): `want` or more.
size_t threadsSettledAt(size_t want) {
  size_t n = entriesOf("/proc/self/task");
  for (int i = 0; i < 1000 && n > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = entriesOf("/proc/self/task");
  }
  return n;
}

// The process's threads and descriptors before a test's server exists (a sanitizer's
// helper thread starts with the first thread, so one runs first).
// A thread that was joined may still be listed for a moment on a busy machine (the join
// ends when it leaves, its /proc entry goes once the kernel reaped it): counts wait for
// that.
struct ResourcesBefore {
  ResourcesBefore() {
    pid_t tid = 0;
    std::thread([&tid] { tid = ::gettid(); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 1000 && ::access(entry.c_str(), F_OK) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    threads = entriesOf("/proc/self/task");
    fds = entriesOf("/proc/self/fd");
  }
  size_t threads = 0;
  size_t fds = 0;
};

// Reads each client socket to its end and closes it: how many saw the server close
// (an orderly end or a reset).
int drainAndCountClosed(const std::vector<int>& clients) {
  int closed = 0;
  for (int s : clients) {
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
    }
    if (n == 0 || errno == ECONNRESET) ++closed;
    ::close(s);
  }
  return closed;
}
// A web server "T" on a free port serving www/ to Guest, with a 4 MiB document;
// domainData: more lines of the Default domain.
void writeServer(TempConfig& cfg, int connections, const std::string& serverData = "",
                 const std::string& domainData = "") {
  const std::string www = cfg.dir() + "/www/";
  fs::create_directories(www);
  std::ofstream(www + "big.bin") << std::string(4 << 20, 'x');
  cfg.write("BrisvelServer.ini", "[ServerData]\nServerFirstRun=0\n");
  cfg.write("HTTP - T - BVS.ini",
            "[ServerData]\nUserSetHTTPServerIP=127.0.0.1\nWebServerPort=0\nWebServerConnections65=" +
                std::to_string(connections) +
                "\nRunWebServerNextTime=1\n" + serverData + "[HTTPServerData-T]\nDomain Count=1\nDomain0=Default\n"
                "[HTTPServerData]\nHTTPLogMode=0\n" + domainData + "PathsCount=1\nPathData0=--" + www +
                "*Guest?|*\n[" + www +
                "]\nUserCount=1\nUser0=Guest*u\nGuest*u=--d--ilh\n");
  cfg.write("HTTP - T - usersgroups.ini",
            "[Usernames]\nUserCount=1\nUser0=Guest\n[Groupnames]\nGroupCount=1\nGroup0=All Others\n"
            "[Guest]\nGroup=All Others\nPassword=\n[All Others]\nPassword=\n");
}

int waitForPort(const httpServer& server) {
  for (int i = 0; i < 500 && server.ListenPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.ListenPort();
}

TEST(WebServerSettings, DefaultsGarbageAndRoundTrip) {
  shell::IniFile ini;
  httpServerSettings s;
  LoadWebServerSettings(ini, s);
  EXPECT_EQ(s.UserSetHTTPServerIP, "0.0.0.0");
  EXPECT_EQ(s.WebServerPort, 80);
  EXPECT_EQ(s.WebServerConnections65, 64u);
  EXPECT_FALSE(s.RunWebServerNextTime);
  ini.WriteString("ServerData", "WebServerConnections65", "many");
  ini.WriteString("ServerData", "WebServerPort", "http");
  ini.WriteString("ServerData", "RunWebServerNextTime", "yes");
  LoadWebServerSettings(ini, s);
  EXPECT_EQ(s.WebServerConnections65, 1000u);
  EXPECT_EQ(s.WebServerPort, 80);
  EXPECT_FALSE(s.RunWebServerNextTime);
  EXPECT_EQ(WebListenProblem(s), "");
  // A number that is no port is never cut to 16 bits: the server does not listen.
  ini.WriteString("ServerData", "WebServerPort", "70000");
  ini.WriteString("ServerData", "UserSetHTTPServerIP", "127.0.0.300");
  LoadWebServerSettings(ini, s);
  EXPECT_EQ(s.BadPortText, "70000");
  EXPECT_NE(WebListenProblem(s), "");
  SaveWebServerSettings(ini, s);
  EXPECT_EQ(ini.ReadString("ServerData", "WebServerPort", ""), "70000");
  s.BadPortText.clear();
  EXPECT_NE(WebListenProblem(s), "");  // the address
  s = {"127.0.0.1", 8080, 5000, true, ""};
  SaveWebServerSettings(ini, s);
  EXPECT_EQ(ini.ReadString("ServerData", "RunWebServerNextTime", ""), "1");
  EXPECT_EQ(ini.ReadString("ServerData", "WebServerPort", ""), "8080");
  httpServerSettings back;
  LoadWebServerSettings(ini, back);
  EXPECT_EQ(back.WebServerConnections65, 5000u);
  EXPECT_EQ(back.UserSetHTTPServerIP, "127.0.0.1");
}

TEST(WebServerStop, TwoHundredKeepAliveConnectionsWithAnswersInFlight) {
  TempConfig cfg;
  writeServer(cfg, 1000);
  const ResourcesBefore before;
  std::vector<int> clients;
  {
    httpServer server(nullptr, "T");
    server.LoadAndStart(shell::kNoTakeBack);
    ASSERT_TRUE(server.IsRunning());
    const int port = waitForPort(server);
    ASSERT_GT(port, 0);
    const std::string get = "GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n";
    for (int i = 0; i < 200; ++i) {
      const int s = connectTo(port);
      ASSERT_GE(s, 0);
      clients.push_back(s);
      // Half of them ask for a document they never read: its answer stays in flight.
      if (i % 2 == 0) ::send(s, get.data(), get.size(), MSG_NOSIGNAL);
    }
    char buf[4096];
    ASSERT_GT(::recv(clients[0], buf, sizeof buf, 0), 0);  // the server answers meanwhile
    server.Shutdown(shell::kNoTakeBack);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.GetClientCount(), 0);
  }
  EXPECT_EQ(threadsSettledAt(before.threads), before.threads);
  // Every connection was closed by the server: the clients see the end.
  EXPECT_EQ(drainAndCountClosed(clients), 200);
  EXPECT_EQ(entriesOf("/proc/self/fd"), before.fds);
}

// At the limit a connection still waiting for its request past its grace makes room for a
// new one; the 503 answer comes when every connection is busy with a request (here:
// answers the server paces at 2,000 bytes a second, which it holds back itself).
TEST(WebServerLimit, RoomFromWaitingConnectionsThen503WhenAllBusy) {
  TempConfig cfg;
  writeServer(cfg, 2);
  cfg.write("HTTP - T - usersgroups.ini",
            "[Usernames]\nUserCount=1\nUser0=Guest\n[Groupnames]\nGroupCount=1\nGroup0=All Others\n"
            "[Guest]\nGroup=All Others\nPassword=\nMax Download Rate=2000\n[All Others]\nPassword=\n");
  httpServer server(nullptr, "T");
  server.LoadAndStart(shell::kNoTakeBack);
  const int port = waitForPort(server);
  ASSERT_GT(port, 0);
  const int silent = connectTo(port);
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past its grace of 1 s
  static const std::string get = "GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n";
  std::vector<int> busy;
  for (int i = 0; i < 2; ++i) {
    const int s = connectTo(port, 0, 4096);
    ASSERT_GE(s, 0);
    ::send(s, get.data(), get.size(), MSG_NOSIGNAL);
    busy.push_back(s);
  }
  char buf[512] = {};
  // The second busy one took the silent one's place.
  EXPECT_EQ(::recv(silent, buf, sizeof buf - 1, 0), 0) << buf;
  for (int s : busy) {
    ASSERT_GT(::recv(s, buf, 12, MSG_WAITALL), 0);
    EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 200");
  }
  const int c = connectTo(port);
  ASSERT_GE(c, 0);
  const ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 0);
  buf[n] = 0;
  EXPECT_EQ(std::string(buf).rfind("HTTP/1.0 503", 0), 0u) << buf;
  for (int s : busy) ::close(s);
  for (int s : {silent, c}) ::close(s);
  server.Shutdown(shell::kNoTakeBack);
}

// An answer its client has stopped taking is a transfer in use for its rest (a slow
// reader's kernel acknowledges its bytes minutes apart): at the limit a newcomer is
// refused (503) rather than close it; it makes room only once its client has moved no
// byte for the rest (the end-to-end tests wait that long).
TEST(WebServerLimit, AnswersTheClientsDoNotTakeAreKeptForTheirRest) {
  TempConfig cfg;
  writeServer(cfg, 2);
  httpServer server(nullptr, "T");
  server.LoadAndStart(shell::kNoTakeBack);
  const int port = waitForPort(server);
  ASSERT_GT(port, 0);
  static const std::string get = "GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n";
  std::vector<int> stalled;
  char buf[512] = {};
  for (int i = 0; i < 2; ++i) {
    const int s = connectTo(port, 0, 4096);  // the 4 MiB answer stays in flight
    ASSERT_GE(s, 0);
    ::send(s, get.data(), get.size(), MSG_NOSIGNAL);
    ASSERT_GT(::recv(s, buf, 12, MSG_WAITALL), 0);
    EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 200");
    stalled.push_back(s);
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(750));
    const int c = connectTo(port);
    ASSERT_GE(c, 0);
    ::send(c, get.data(), get.size(), MSG_NOSIGNAL);
    const ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
    ::close(c);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("HTTP/1.0 503", 0), 0u) << "attempt " << attempt;
  }
  // Both stalled answers are still open: more of them comes when their clients read.
  for (int s : stalled) EXPECT_GT(::recv(s, buf, sizeof buf, 0), 0);
  for (int s : stalled) ::close(s);
  server.Shutdown(shell::kNoTakeBack);
}

// Asks for the first byte of the document on a kept-alive connection and reads the
// answer; its head ("" when the server closed instead).
std::string getFirstByte(int s) {
  static const std::string get =
      "GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\nRange: bytes=0-0\r\n\r\n";
  ::send(s, get.data(), get.size(), MSG_NOSIGNAL);
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(s, &c, 1, 0) == 1) head += c;
  if (!head.empty() && ::recv(s, &c, 1, 0) != 1) head.clear();
  return head;
}

// Reads one answer head; "" when the server closed without one.
std::string readHead(int s) {
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos && ::recv(s, &c, 1, 0) == 1) got += c;
  return got;
}

TEST(WebServerAdmission, ReverseNameLookedUpOncePerConnectionAndJudged) {
  TempConfig cfg;
  writeServer(cfg, 100,
              "ReverseDNSCheckEnabled=1\nDomainListMode=1\nDomainListCount=1\nDomainListData0=*.blocked.test\n");
  std::atomic<int> lookups{0};
  std::string name = "evil.blocked.test";
  std::mutex nameLock;
  plat::SetResolverHooks({nullptr, [&](uint32_t, plat::HostEntry& out) {
                            ++lookups;
                            std::lock_guard<std::mutex> g(nameLock);
                            out.name = name;
                            return 0;
                          }});
  httpServer server(nullptr, "T");
  server.LoadAndStart(shell::kNoTakeBack);
  const int port = waitForPort(server);
  ASSERT_GT(port, 0);
  const int refused = connectTo(port);
  EXPECT_EQ(getFirstByte(refused), "");  // closed without an answer
  ::close(refused);
  {
    std::lock_guard<std::mutex> g(nameLock);
    name = "good.example";
  }
  const int before = lookups.load();
  const int s = connectTo(port);
  for (int i = 0; i < 3; ++i) EXPECT_NE(getFirstByte(s).find(" 206 OK"), std::string::npos);
  // Also after the connection was parked between two requests.
  for (int i = 0; i < 300 && server.Thread()->ParkedCount() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.Thread()->ParkedCount(), 1u);
  EXPECT_NE(getFirstByte(s).find(" 206 OK"), std::string::npos);
  EXPECT_EQ(lookups.load() - before, 1);
  ::close(s);
  server.Shutdown(shell::kNoTakeBack);
  plat::SetResolverHooks({});
}

// Connections whose CGI scripts run on workers of their own (moved there from the shared
// workers), beside many kept-alive connections that share a few workers with answers in
// flight: the stop ends them all and leaves no thread and no descriptor.
TEST(WebServerStop, ScriptsOnOwnWorkersBesideSharedConnections) {
  TempConfig cfg;
  const std::string cgi = cfg.dir() + "/www/cgi-bin/";
  writeServer(cfg, 1000, "",
              "CGI/ISAPI Standard=0\nCGI Timeout=30\nCGIExecutable Path Count=1\nCGIExecutable Path 0=cgi*" + cgi +
                  "\n");
  fs::create_directories(cgi);
  std::ofstream(cgi + "slow.cgi") << "#!/bin/sh\nsleep 1\nprintf 'Content-Type: text/plain\\n\\nslept'\n";
  fs::permissions(cgi + "slow.cgi", fs::perms::owner_all);
  const ResourcesBefore before;
  std::vector<int> clients;
  constexpr int kConnections = 120;
  {
    httpServer server(nullptr, "T");
    server.LoadAndStart(shell::kNoTakeBack);
    const int port = waitForPort(server);
    ASSERT_GT(port, 0);
    const std::string big = "GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n";
    const std::string script = "GET /cgi-bin/slow.cgi HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n";
    for (int i = 0; i < kConnections; ++i) {
      const int s = connectTo(port);
      ASSERT_GE(s, 0);
      clients.push_back(s);
      const std::string& get = i % 4 == 0 ? script : big;
      ::send(s, get.data(), get.size(), MSG_NOSIGNAL);
    }
    // A script answers (its connection has a worker of its own) while the others wait.
    const std::string first = readHead(clients[0]);
    EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
    // Fewer threads than connections: the documents' connections share workers.
    EXPECT_LT(entriesOf("/proc/self/task"), before.threads + kConnections / 4 + 40);
    for (int i = 4; i < kConnections; i += 4) {
      const std::string again = "GET /cgi-bin/slow.cgi HTTP/1.1\r\nHost: t\r\n\r\n";
      ::send(clients[static_cast<size_t>(i)], again.data(), again.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Shutdown(shell::kNoTakeBack);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.GetClientCount(), 0);
  }
  EXPECT_EQ(threadsSettledAt(before.threads), before.threads);
  EXPECT_EQ(drainAndCountClosed(clients), kConnections);
  EXPECT_EQ(entriesOf("/proc/self/fd"), before.fds);
}

TEST(WebServerControl, TickRowsAndKicks) {
  TempConfig cfg;
  writeServer(cfg, 100);
  httpServer server(nullptr, "T");
  server.LoadAndStart(shell::kNoTakeBack);
  const int port = waitForPort(server);
  ASSERT_GT(port, 0);
  std::vector<int> socks;
  for (int i = 0; i < 3; ++i) {
    socks.push_back(connectTo(port));
    ASSERT_NE(getFirstByte(socks.back()), "");
  }
  server.PostTick(3);
  for (int i = 0; i < 300 && server.ConnectionRows().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto rows = server.ConnectionRows();
  ASSERT_EQ(rows.size(), 3u);
  const std::string row = "127.0.0.1," + std::to_string(localPort(socks[0])) +
                          ",Guest,\"All Others\",-,\"GET /big.bin\",";
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&row](const std::string& r) { return r.rfind(row, 0) == 0; }), 1)
      << rows[0];
  server.KickClient("127.0.0.1", std::to_string(localPort(socks[1])));
  EXPECT_EQ(readHead(socks[1]), "");
  server.KickAllClients();
  EXPECT_EQ(readHead(socks[0]), "");
  EXPECT_EQ(readHead(socks[2]), "");
  for (int s : socks) ::close(s);
  server.Shutdown(shell::kNoTakeBack);
}

// n keep-alive connections that have each had their first answer.
void connectServed(int port, size_t n, std::vector<int>& out) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(connectTo(port));
    ASSERT_NE(getFirstByte(out.back()), "");
  }
}

// Waits until n connections are parked with the server thread.
bool waitParked(httpServer& server, size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (server.Thread() && server.Thread()->ParkedCount() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Idle keep-alive connections leave their objects and wait with the server thread; a
// request, the tick's rows, a kick, the limit (which closes the one idle the longest to
// make room) and the stop reach them there.
TEST(WebServerParking, IdleConnectionsHoldNoWorker) {
  TempConfig cfg;
  writeServer(cfg, 30);
  const ResourcesBefore before;
  std::vector<int> socks;
  {
    httpServer server(nullptr, "T");
    server.LoadAndStart(shell::kNoTakeBack);
    const int port = waitForPort(server);
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(connectServed(port, 30, socks));
    ASSERT_TRUE(waitParked(server, 30));
    // The pool keeps a few workers, not one per connection.
    EXPECT_LT(entriesOf("/proc/self/task"), before.threads + 20);
    // socks[4] is left idle the longest: every other connection is served again a while
    // after it went idle (on a busy machine the order in which the first answers ended,
    // and so went idle, is not the order in which they were asked for).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (size_t i = 5; i < socks.size(); ++i) EXPECT_NE(getFirstByte(socks[i]).find(" 206 OK"), std::string::npos);
    EXPECT_TRUE(waitParked(server, 30));
    // A parked connection serves its next requests (and parks again).
    for (int i = 0; i < 3; ++i) EXPECT_NE(getFirstByte(socks[i]).find(" 206 OK"), std::string::npos);
    EXPECT_TRUE(waitParked(server, 30));
    // Parking dropped its reader and request buffers: a head near the size bound, in
    // small pieces, is read whole by the new ones, and the next request too.
    {
      std::string head = "GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\nRange: bytes=1-2\r\n";
      for (int i = 0; i < 60; ++i) head += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'a' + i % 26) + "\r\n";
      head += "\r\n";
      ASSERT_LT(head.size(), 64u * 1024);
      for (size_t at = 0; at < head.size(); at += 8192) {
        ::send(socks[3], head.data() + at, std::min<size_t>(8192, head.size() - at), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const std::string got = readHead(socks[3]);
      EXPECT_NE(got.find(" 206 OK"), std::string::npos) << got;
      EXPECT_NE(got.find("Content-Range: bytes 1-2/"), std::string::npos) << got;
      char body[2];
      EXPECT_EQ(::recv(socks[3], body, 2, MSG_WAITALL), 2);
      EXPECT_TRUE(waitParked(server, 30));
      EXPECT_NE(getFirstByte(socks[3]).find(" 206 OK"), std::string::npos);
      EXPECT_TRUE(waitParked(server, 30));
    }
    // Parked connections count toward the limit; at the limit the one idle the longest
    // (socks[4]: every other was served again since) makes room for a new one, once it is
    // past the rest of a connection between two requests (2 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const int over = connectTo(port);
    EXPECT_EQ(readHead(socks[4]), "");
    ::close(socks[4]);
    socks[4] = -1;
    EXPECT_NE(getFirstByte(over).find(" 206 OK"), std::string::npos);
    ::close(over);
    EXPECT_TRUE(waitParked(server, 29));
    for (int i = 0; i < 300 && server.Thread()->ConnectionCount() != 29; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.Thread()->ConnectionCount(), 29);
    server.PostTick(3);
    for (int i = 0; i < 300 && server.ConnectionRows().size() < 29; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.ConnectionRows().size(), 29u);
    // What a parked connection shows in the list outlives what parking dropped.
    for (const std::string& r : server.ConnectionRows())
      EXPECT_NE(r.find(",Guest,\"All Others\",-,\"GET /big.bin\","), std::string::npos) << r;
    server.KickClient("127.0.0.1", std::to_string(localPort(socks[5])));
    EXPECT_EQ(readHead(socks[5]), "");
    EXPECT_TRUE(waitParked(server, 28));
    // A peer that goes away while parked is noticed there.
    ::close(socks[6]);
    socks[6] = -1;
    EXPECT_TRUE(waitParked(server, 27));
    server.Shutdown(shell::kNoTakeBack);
    EXPECT_EQ(server.GetClientCount(), 0);
  }
  EXPECT_EQ(threadsSettledAt(before.threads), before.threads);
  for (int s : socks) {
    if (s < 0) continue;
    EXPECT_EQ(readHead(s), "");
    ::close(s);
  }
  EXPECT_EQ(entriesOf("/proc/self/fd"), before.fds);
}

// A parked connection is judged by the idle time-out of the account its last request
// named (not of Guest), and shows that account in its row; one of Guest (no time-out)
// stays and is served.
TEST(WebServerParking, AccountIdleTimeOutEndsParkedConnection) {
  TempConfig cfg;
  writeServer(cfg, 30);
  cfg.write("HTTP - T - usersgroups.ini",
            "[Usernames]\nUserCount=2\nUser0=Guest\nUser1=alice\n[Groupnames]\nGroupCount=1\nGroup0=All Others\n"
            "[Guest]\nGroup=All Others\nPassword=\nIdle Timeout=0\n[alice]\nGroup=All Others\nPassword=\n"
            "Idle Timeout=1\n[All Others]\nPassword=\n");
  httpServer server(nullptr, "T");
  server.LoadAndStart(shell::kNoTakeBack);
  const int port = waitForPort(server);
  ASSERT_GT(port, 0);
  const int alice = connectTo(port), guest = connectTo(port);
  const timeval wait{5, 0};
  for (int s : {alice, guest}) ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string get = "GET /big.bin HTTP/1.1\r\nHost: alice@t\r\nConnection: Keep-Alive\r\nRange: bytes=0-9\r\n\r\n";
  ::send(alice, get.data(), get.size(), MSG_NOSIGNAL);
  EXPECT_NE(readHead(alice).find(" 206 OK"), std::string::npos);
  char body[10];
  ASSERT_EQ(::recv(alice, body, sizeof body, MSG_WAITALL), 10);
  ASSERT_NE(getFirstByte(guest), "");
  ASSERT_TRUE(waitParked(server, 2));
  server.PostTick(3);
  for (int i = 0; i < 300 && server.ConnectionRows().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto rows = server.ConnectionRows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string aliceRow = "127.0.0.1," + std::to_string(localPort(alice)) + ",alice,\"All Others\",-,\"GET /big.bin\",";
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(aliceRow, 0) == 0; }), 1)
      << rows[0] << "\n" << rows[1];
  // Within the time-out the sweep leaves it; past it, the sweep ends it where it is parked.
  server.PostTick(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Thread()->ParkedCount(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  server.PostTick(0);
  EXPECT_EQ(readHead(alice), "");
  EXPECT_TRUE(waitParked(server, 1));
  EXPECT_NE(getFirstByte(guest).find(" 206 OK"), std::string::npos);
  for (int s : {alice, guest}) ::close(s);
  server.Shutdown(shell::kNoTakeBack);
  EXPECT_EQ(server.GetClientCount(), 0);
}

// The stop with 200 parked connections, some of them on their way back to a worker with
// a request: every one is closed, nothing is left (no thread, no descriptor; the
// sanitizer trees see no leak).
TEST(WebServerStop, TwoHundredParkedConnections) {
  TempConfig cfg;
  writeServer(cfg, 1000);
  const ResourcesBefore before;
  std::vector<int> clients;
  {
    httpServer server(nullptr, "T");
    server.LoadAndStart(shell::kNoTakeBack);
    const int port = waitForPort(server);
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(connectServed(port, 200, clients));
    ASSERT_TRUE(waitParked(server, 200));
    EXPECT_EQ(server.Thread()->ConnectionCount(), 200);  // though the listener lists none of them
    const std::string get = "GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: Keep-Alive\r\n\r\n";
    for (int i = 0; i < 200; i += 10) ::send(clients[static_cast<size_t>(i)], get.data(), get.size(), MSG_NOSIGNAL);
    server.Shutdown(shell::kNoTakeBack);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.GetClientCount(), 0);
  }
  EXPECT_EQ(threadsSettledAt(before.threads), before.threads);
  EXPECT_EQ(drainAndCountClosed(clients), 200);
  EXPECT_EQ(entriesOf("/proc/self/fd"), before.fds);
}

}  // namespace
}  // namespace bv::web
