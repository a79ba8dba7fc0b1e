// Both listeners in-process: the single-threaded server's client life cycle and
// the multi-threaded hand-off under concurrency, failures and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/net/sockets/TWSocketMTServer.h"
#include "engine/net/sockets/TWSocketServer.h"
#include "engine/net/sockets/TWSocketWorkerPool.h"
#include "tests/engine/net/NetTestUtil.h"

namespace bv::net {
namespace {

using test::PumpUntil;

// Reads one byte per recv so it stops right after the '\n' and leaves any later bytes in the
// socket. If the peer ends or recv fails, it returns whatever was read, so an empty string means
// the connection ended before any byte. It never runs the event loop while it waits, so the line
// must arrive without further pumping.
std::string ReadLineBlocking(int fd) {
  std::string s;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) {
    s += c;
    if (c == '\n') break;
  }
  return s;
}

// A 5-second receive timeout bounds the drain. It returns true only when recv reports 0, an
// orderly end; a timeout or error leaves n at -1 and gives false. The timeout stays set on the
// descriptor afterwards.
bool PeerSeesEnd(int fd) {
  char buf[64];
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  return n == 0;
}

// Reads one line while the calling thread's loop (the listener's) keeps running.
std::string ReadLinePumping(int fd) {
  // The predicate drains whatever bytes are ready with non-blocking recv, then returns to
  // PumpUntil so the listener's loop on this thread can make progress between attempts; a peer
  // that ends before sending a byte yields an empty string.
  std::string s;
  bool end = false;
  PumpUntil([&] {
    char c;
    while (!end) {
      ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
      if (n <= 0) {
        // EAGAIN or EWOULDBLOCK only means nothing has arrived yet, so the loop breaks without
        // ending and the predicate is tried again on the next pump; an orderly end (0) or a real
        // error stops the read.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) end = true;
        break;
      }
      s += c;
      if (c == '\n') end = true;
    }
    return end;
  }, 10000);
  return s;
}

bool PeerSeesEndPumping(int fd) {
  // result holds -1 while undecided, 1 for an orderly end, 0 for a hard error; any data still
  // arriving is read and discarded. If PumpUntil gives up, result stays -1 and the function
  // returns false.
  int result = -1;
  PumpUntil([&] {
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) result = 1;
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) result = 0;
    return result >= 0;
  }, 10000);
  return result == 1;
}

template <class Server>
uint16_t StartListening(Server& s) {
  // The tests expect the banner "Welcome to TcpSrv" and client names "SrvClient<n>" to follow from
  // this name. Port "0" lets the system pick a free port, which GetXPort then reports. A backlog
  // of 256 holds all 200 connects of the concurrent test before the listener accepts them.
  s.Name = "Srv";
  s.SetAddr("127.0.0.1");
  s.SetPort("0");
  s.ListenBacklog = 256;
  s.Listen();
  return static_cast<uint16_t>(std::stoi(s.GetXPort()));
}

// With MaxClients 1, the second connection is still accepted and numbered, gets the refusal line
// and is closed, yet both its connect and disconnect events reach the log, and its disconnect
// comes before the first client's.
TEST(WSocketServer, ClientLifeCycle) {
  TWSocketServer server;
  std::vector<std::string> log;
  server.OnClientConnect = [&](TCustomWSocket*, TWSocketClient* c, uint16_t) { log.push_back("connect " + c->Name); };
  server.OnClientDisconnect = [&](TCustomWSocket*, TWSocketClient* c, uint16_t e) {
    log.push_back("disconnect " + c->Name + " " + std::to_string(e) + " " + c->GetPeerAddr());
  };
  server.MaxClients = 1;
  uint16_t port = StartListening(server);
  int a = test::ConnectPlain(port);
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 1; }));
  EXPECT_EQ(ReadLineBlocking(a), "Welcome to TcpSrv\r\n");
  int b = test::ConnectPlain(port);
  // ClientCounter counts every accepted connection, refused ones included, while GetClientCount
  // counts only listed clients, so 2 and 1 prove the refused one was dropped from the list.
  ASSERT_TRUE(PumpUntil([&] { return server.ClientCounter() == 2 && server.GetClientCount() == 1; }));
  EXPECT_EQ(ReadLineBlocking(b), "Sorry, too many clients\r\n");
  EXPECT_TRUE(PeerSeesEnd(b));
  // Indexes below zero or equal to the count give nullptr rather than throwing.
  EXPECT_EQ(server.GetClient(-1), nullptr);
  EXPECT_EQ(server.GetClient(server.GetClientCount()), nullptr);
  ::close(a);
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 0; }));
  // The extra pumping lets any events still queued run before the log is compared, so a late or
  // duplicated event would show up in it.
  test::PumpFor(20);
  EXPECT_EQ(log, (std::vector<std::string>{"connect SrvClient1", "connect SrvClient2",
                                            "disconnect SrvClient2 0 127.0.0.1", "disconnect SrvClient1 0 127.0.0.1"}));
  ::close(b);
}

// Closing the client inside OnClientConnect suppresses the banner: the connection is counted
// (counter 1) but not listed (count 0), and the peer's first recv sees an orderly end.
TEST(WSocketServer, ConnectHandlerThatClosesPreventsBanner) {
  TWSocketServer server;
  server.OnClientConnect = [](TCustomWSocket*, TWSocketClient* c, uint16_t) { c->Close(); };
  uint16_t port = StartListening(server);
  int a = test::ConnectPlain(port);
  ASSERT_TRUE(PumpUntil([&] { return server.ClientCounter() == 1 && server.GetClientCount() == 0; }));
  char c;
  EXPECT_EQ(::recv(a, &c, 1, 0), 0);  // no banner, orderly end
  ::close(a);
}

// Only the first set-up throws. Its peer must see an end, it must not stay listed, and the
// listener must remain in wsListening so the second connection is served as usual.
TEST(WSocketServer, FailingSetUpDoesNotStopTheListener) {
  TWSocketServer server;
  int calls = 0;
  server.OnClientConnect = [&](TCustomWSocket*, TWSocketClient*, uint16_t) {
    if (++calls == 1) throw ESocketException("set-up failed");
  };
  uint16_t port = StartListening(server);
  int a = test::ConnectPlain(port);
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  EXPECT_TRUE(PeerSeesEnd(a));
  EXPECT_EQ(server.GetClientCount(), 0);  // not listed for ever
  EXPECT_EQ(server.State(), wsListening);
  int b = test::ConnectPlain(port);
  ASSERT_TRUE(PumpUntil([&] { return server.GetClientCount() == 1; }));
  EXPECT_EQ(ReadLineBlocking(b), "Welcome to TcpSrv\r\n");
  ::close(a);
  ::close(b);
}

TEST(WSocketServer, DestroyWithLiveClientsFreesThem) {
  auto* server = new TWSocketServer;
  uint16_t port = StartListening(*server);
  int fds[3];
  for (int& fd : fds) fd = test::ConnectPlain(port);
  ASSERT_TRUE(PumpUntil([&] { return server->GetClientCount() == 3; }));
  // Deleting the server with three live clients closes each of them; every peer still reads its
  // banner first and then sees an orderly end.
  delete server;
  for (int fd : fds) {
    EXPECT_EQ(ReadLineBlocking(fd), "Welcome to TcpSrv\r\n");
    EXPECT_TRUE(PeerSeesEnd(fd));
    ::close(fd);
  }
}

// ---- multi-threaded ----------------------------------------------------------------

struct MTFixture {
  // The server is held as a raw pointer so Stop can shut it down in a fixed order and delete it
  // once. The three maps record, per client Name, the thread on which each event ran, and are
  // guarded by mu because worker threads write them concurrently.
  TWSocketMTServer* server = new TWSocketMTServer;
  std::mutex mu;
  std::map<std::string, std::thread::id> created, freed, disconnected;
  std::unique_ptr<TWSocketWorkerPool> pool;

  // tid is set when the constructor runs, so it names the thread that built the client. The
  // destructor records, under the lock, the thread that frees it.
  struct Client : TWSocketMTClient {
    MTFixture* f;
    std::thread::id tid = std::this_thread::get_id();
    Client(TCustomWSocketMTServer* o, MTFixture* fx) : TWSocketMTClient(o), f(fx) {}
    ~Client() override {
      std::lock_guard<std::mutex> g(f->mu);
      f->freed[Name] = std::this_thread::get_id();
    }
  };

  MTFixture() {
    pool = std::make_unique<TWSocketWorkerPool>(*server, [this](TCustomWSocketMTServer* o) { return new Client(o, this); });
    // Each accepted descriptor goes to the pool, so clients are built and connected on worker
    // threads instead of on the listener's thread.
    server->OnCreateClient = [this](TCustomWSocket*, TSocket fd) { pool->HandOff(fd); };
    server->OnClientConnect = [this](TCustomWSocket*, TWSocketMTClient* c, uint16_t) {
      std::lock_guard<std::mutex> g(mu);
      created[c->Name] = std::this_thread::get_id();
    };
    server->OnClientDisconnect = [this](TCustomWSocket*, TWSocketMTClient* c, uint16_t) {
      std::lock_guard<std::mutex> g(mu);
      disconnected[c->Name] = std::this_thread::get_id();
    };
    pool->Start(8);
  }
  ~MTFixture() { Stop(); }
  // The listener closes first so no descriptor is handed off during shutdown. Then the pool stops
  // and all clients must be unlisted before the server is deleted. Setting server to nullptr makes
  // a second call, such as the destructor's after an explicit Stop, do nothing.
  void Stop() {
    if (!server) return;
    server->Close();
    pool->Stop();
    EXPECT_EQ(server->GetClientCount(), 0);
    delete server;
    server = nullptr;
  }
  // This takes the lock because workers may still be writing the maps while the test thread
  // counts.
  size_t Count(std::map<std::string, std::thread::id>& m) {
    std::lock_guard<std::mutex> g(mu);
    return m.size();
  }
};

TEST(WSocketMTServer, ConcurrentHandOffNamesAndThreads) {
  MTFixture f;
  f.server->MaxClients = 150;
  uint16_t port = StartListening(*f.server);
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) fds.push_back(test::ConnectPlain(port));
  std::vector<std::string> banners;
  // Banners are read while pumping, because the listener runs on this test thread.
  for (int fd : fds) banners.push_back(ReadLinePumping(fd));
  // Refused clients count until their worker frees them, and workers list new
  // clients concurrently: at most MaxClients are served, every other one refused.
  const auto served = std::count(banners.begin(), banners.end(), "Welcome to TcpSrv\r\n");
  EXPECT_LE(served, 150);
  EXPECT_GE(served, 100);
  EXPECT_EQ(served + std::count(banners.begin(), banners.end(), "Sorry, too many clients\r\n"), 200);
  // Refused clients also pass through OnClientConnect, so all 200 appear in created, and
  // ClientCounter numbers all 200.
  ASSERT_TRUE(PumpUntil([&] { return f.Count(f.created) == 200; }));
  EXPECT_EQ(f.server->ClientCounter(), 200);
  std::set<std::thread::id> threads;
  for (auto& [name, tid] : f.created) threads.insert(tid);
  EXPECT_GT(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);  // never on the server thread
  // Reach every live client on its own thread.
  std::atomic<int> onOwnThread{0};
  // Waiting until only the served clients remain listed makes PostToClients reach exactly those.
  ASSERT_TRUE(PumpUntil([&] { return f.server->GetClientCount() == static_cast<int>(served); }));
  // The callback counts a client only when it runs on the thread that constructed that client, and
  // the returned number of posts must equal the served count.
  int posted = f.server->PostToClients([&](TWSocketMTClient* c) {
    if (static_cast<MTFixture::Client*>(c)->tid == std::this_thread::get_id()) ++onOwnThread;
  });
  EXPECT_EQ(posted, served);
  ASSERT_TRUE(PumpUntil([&] { return onOwnThread.load() == served; }));
  for (int fd : fds) ::close(fd);
  // Every client, refused or served, must be freed and reported as disconnected on the same thread
  // where its connect event ran.
  ASSERT_TRUE(PumpUntil([&] { return f.server->GetClientCount() == 0 && f.Count(f.freed) == 200; }));
  for (auto& [name, tid] : f.freed) {
    EXPECT_EQ(tid, f.created[name]) << name;  // freed on its own worker
    EXPECT_EQ(f.disconnected[name], tid) << name;
  }
}

TEST(WSocketMTServer, RaisingConnectHandlerCleansUpAndFreesTheLock) {
  MTFixture f;
  std::atomic<int> calls{0};
  f.server->OnClientConnect = [&](TCustomWSocket*, TWSocketMTClient*, uint16_t) {
    // The handler throws on calls 1, 3, 5, 7 and 9. That gives five errors through OnError, five
    // listed clients, five peers that see an end with no line, and five that get the banner.
    if (++calls % 2 == 1) throw ESocketException("refused by handler");
  };
  std::atomic<int> errors{0};
  f.pool->OnError = [&](const std::exception&) { ++errors; };
  uint16_t port = StartListening(*f.server);
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) fds.push_back(test::ConnectPlain(port));
  ASSERT_TRUE(PumpUntil([&] { return calls.load() == 10; }));
  ASSERT_TRUE(PumpUntil([&] { return f.server->GetClientCount() == 5; }));
  EXPECT_EQ(errors.load(), 5);
  int ended = 0, greeted = 0;
  for (int fd : fds) {
    std::string l = ReadLinePumping(fd);
    if (l.empty()) ++ended;
    if (l == "Welcome to TcpSrv\r\n") ++greeted;
  }
  EXPECT_EQ(ended, 5);
  EXPECT_EQ(greeted, 5);
  for (int fd : fds) ::close(fd);
}

TEST(WSocketMTServer, StopWithLiveClientsIsClean) {
  MTFixture f;
  uint16_t port = StartListening(*f.server);
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) fds.push_back(test::ConnectPlain(port));
  for (int fd : fds) EXPECT_EQ(ReadLinePumping(fd), "Welcome to TcpSrv\r\n");
  f.Stop();  // workers free their own clients, then the listener goes
  // The count is checked right after Stop returns, so freeing all 40 clients has to finish within
  // Stop.
  EXPECT_EQ(f.Count(f.freed), 40u);
  for (auto& [name, tid] : f.freed) EXPECT_EQ(tid, f.created[name]) << name;
  for (int fd : fds) {
    EXPECT_TRUE(PeerSeesEndPumping(fd));
    ::close(fd);
  }
}

// No OnCreateClient is set and no pool exists, so nothing takes the accepted descriptor, and the
// peer must still see an orderly end.
TEST(WSocketMTServer, UntakenHandleIsClosed) {
  TWSocketMTServer server;
  uint16_t port = StartListening(server);
  int a = test::ConnectPlain(port);
  EXPECT_TRUE(PeerSeesEndPumping(a));
  ::close(a);
}

}  // namespace
}  // namespace bv::net

namespace bv::net {
namespace {
TEST(WSocketMTServer, HandOffToEndedPoolClosesTheDescriptor) {
  TWSocketMTServer server;
  // No client factory is given; the pool is started and stopped before any hand-off, so the
  // descriptor has no worker to go to.
  TWSocketWorkerPool pool(server, nullptr);
  pool.Start(2);
  pool.Stop();
  auto [a, b] = test::LoopbackPair();
  // End a is handed off and b observes it. Either HandOff reports failure or there are no workers,
  // and in both cases b's recv must return 0 because a was closed.
  EXPECT_FALSE(pool.HandOff(a) && pool.WorkerCount() > 0);
  char c;
  EXPECT_EQ(::recv(b, &c, 1, 0), 0);  // closed, not leaked
  ::close(b);
}
}  // namespace
}  // namespace bv::net
