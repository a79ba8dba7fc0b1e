#include "platform/SocketWatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/LoopThread.h"
#include "platform/SocketWatchTable.h"
#include "platform/Window.h"
#include "platform/WinsockError.h"
#include "tests/platform/PumpHelpers.h"

using namespace std::chrono_literals;

namespace plat {
namespace {

using test::PumpFor;
using test::PumpUntil;

constexpr uint32_t kDupMask = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;                // 51
constexpr uint32_t kConnectMask = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;  // 59
constexpr uint32_t kListenMask = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;              // 43

struct Event {
  uint16_t bits;
  uint16_t error;
  uint32_t serial;
};

// A window that records the select messages it gets.
struct Recorder {
  std::vector<Event> events;
  Window wnd{[this](Message& m) {
    if (m.msg == WM_SOCKET_SELECT)
      events.push_back({SelectEvents(m.lParam), SelectError(m.lParam), SelectSerial(m.lParam)});
  }};
  int count(uint16_t bit) const {
    int n = 0;
    for (auto& e : events) n += (e.bits & bit) ? 1 : 0;
    return n;
  }
};

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int Listener(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// connect() of fd to the loopback port; its return code.
int ConnectLoopback(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int ConnectBlocking(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ConnectLoopback(fd, port) != 0) throw std::runtime_error("connect");
  return fd;
}

// A connected pair: `ours` (non-blocking, to be watched) and the blocking `peer`.
struct Pair {
  int ours = -1, peer = -1;
  Pair() {
    uint16_t port;
    int l = Listener(&port);
    peer = ConnectBlocking(port);
    ours = accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    close(l);
  }
  ~Pair() {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
  }
  void send(size_t n) {
    std::string s(n, 'x');
    ASSERT_EQ(::send(peer, s.data(), n, 0), static_cast<ssize_t>(n));
  }
};

TEST(SocketWatch, AdoptedSocketGetsOneWriteAndNothingWhileIdle) {
  EventLoop loop;
  Recorder r;
  Pair p;
  SocketWatch w;
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, kDupMask));
  ASSERT_TRUE(PumpUntil(loop, [&] { return !r.events.empty(); }));
  PumpFor(loop, 60ms);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].bits, FD_WRITE);
  EXPECT_EQ(r.events[0].error, 0);
  EXPECT_EQ(r.events[0].serial, w.serial());
  // Reading traffic reports EPOLLOUT too: still no second FD_WRITE.
  p.send(10);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 1; }));
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_WRITE), 1);
}

// Fills the connection until a send would block; returns the bytes sent.
size_t FillUntilWouldBlock(int fd) {
  std::string chunk(65536, 'y');
  size_t sent = 0;
  for (;;) {
    ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0) {
      EXPECT_EQ(errno, EAGAIN);
      return sent;
    }
    sent += static_cast<size_t>(n);
  }
}

void Drain(int fd, size_t bytes) {
  std::vector<char> buf(65536);
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
}

TEST(SocketWatch, WriteComesAgainOnlyAfterWouldBlockAndDrain) {
  EventLoop loop;
  Recorder r;
  Pair p;
  int small = 4096;
  setsockopt(p.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  SocketWatch w;
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, kDupMask));
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_WRITE) == 1; }));

  // Space frees, but nobody said a send would block: no FD_WRITE.
  Drain(p.peer, FillUntilWouldBlock(p.ours));
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_WRITE), 1);

  // A send that would block, then the peer drains: exactly one more FD_WRITE.
  size_t sent = FillUntilWouldBlock(p.ours);
  w.noteWouldBlock();
  Drain(p.peer, sent);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_WRITE) == 2; }));
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_WRITE), 2);
}

TEST(SocketWatch, ReadIsReenabledOnlyByAReceive) {
  EventLoop loop;
  Recorder r;
  Pair p;
  SocketWatch w;
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
  p.send(10);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 1; }));
  p.send(10);  // more data without a receive: no new FD_READ
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_READ), 1);

  char buf[64];
  ASSERT_EQ(recv(p.ours, buf, 4, 0), 4);  // a partial receive: data remains
  w.noteRecv(4, 4);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 2; }));

  ssize_t n = recv(p.ours, buf, sizeof buf, 0);  // drains the remaining 16
  EXPECT_EQ(n, 16);
  w.noteRecv(n, sizeof buf);
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_READ), 2);

  p.send(1);  // new data after a receive
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 3; }));

  // A receive with unknown outcome that did drain: the re-poll finds nothing.
  ASSERT_EQ(recv(p.ours, buf, sizeof buf, 0), 1);
  w.noteRecv();
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_READ), 3);
  EXPECT_EQ(r.count(FD_CLOSE), 0);
}

// A loop idle with no watch left gives its tables back; watches made before and after
// keep working, and a watch that was cleared before the trim stays dead.
TEST(SocketWatch, WatchesWorkAcrossTheIdleTrimOfTheTable) {
  EventLoop loop;
  loop.setIdleCall(10ms, [](size_t) {});
  Recorder r;
  auto first = std::make_unique<Pair>();
  SocketWatch w;
  ASSERT_TRUE(w.select(first->ours, r.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
  first->send(1);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 1; }));
  const uint32_t oldSerial = r.events.back().serial;
  w.clear();
  EXPECT_FALSE(loop.WaitMessage(60));  // idle with no watch: the table is trimmed

  Pair second;
  SocketWatch again;
  ASSERT_TRUE(again.select(second.ours, r.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
  first->send(1);  // the cleared watch reports nothing
  second.send(1);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 2; }));
  EXPECT_NE(r.events.back().serial, oldSerial);
  w.noteRecv();  // a stale watch touches nothing
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_READ), 2);
  first.reset();  // the cleared watch's descriptor closes unreported
  char buf[8];
  ASSERT_EQ(recv(second.ours, buf, sizeof buf, 0), 1);
  again.noteRecv(1, sizeof buf);
  second.send(1);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 3; }));
  EXPECT_EQ(r.count(FD_CLOSE), 0);

  // Idle with a watch still there: nothing is trimmed under it.
  ASSERT_EQ(recv(second.ours, buf, sizeof buf, 0), 1);
  again.noteRecv(1, sizeof buf);
  PumpFor(loop, 60ms);
  second.send(1);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 4; }));
}

// After a burst of descriptors the idle trim gives back the room above the last
// registration still there; that one keeps working, and new ones take the lowest free
// slots (so the survivors of a burst gather at the front).
TEST(SocketWatchTable, TrimKeepsTheSurvivorsAndGivesBackTheRoomAboveThem) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  constexpr rlim_t kBurst = 2000;
  if (lim.rlim_cur < kBurst + 64) {
    if (lim.rlim_max < kBurst + 64) GTEST_SKIP() << "descriptor limit below " << kBurst + 64;
    rlimit raised{kBurst + 64, lim.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GE(ep, 0);
  Pair p;
  detail::WatchTable table(ep);
  std::vector<int> fds;
  std::vector<std::pair<uint32_t, uint32_t>> regs;  // index, serial
  for (rlim_t i = 0; i < kBurst; ++i) {
    const int fd = dup(p.ours);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    uint32_t index = 0, serial = 0;
    int err = 0;
    ASSERT_TRUE(table.add(fd, WindowId{}, WM_SOCKET_SELECT, FD_READ, true, index, serial, err));
    EXPECT_EQ(index, i);
    regs.emplace_back(index, serial);
  }
  for (size_t i = 0; i < regs.size(); ++i)
    if (i != 0 && i != 5) table.remove(regs[i].first, regs[i].second);
  table.trim();
  EXPECT_EQ(table.slots(), 6u);
  EXPECT_TRUE(table.update(regs[5].first, regs[5].second, WindowId{}, WM_SOCKET_SELECT, FD_READ));
  EXPECT_FALSE(table.update(regs[7].first, regs[7].second, WindowId{}, WM_SOCKET_SELECT, FD_READ));
  uint32_t index = 0, serial = 0;
  int err = 0;
  ASSERT_TRUE(table.add(fds[9], WindowId{}, WM_SOCKET_SELECT, FD_READ, true, index, serial, err));
  EXPECT_EQ(index, 1u);
  table.close();
  for (int fd : fds) close(fd);
  close(ep);
}

struct CloseCase {
  const char* name;
  size_t pendingBytes;  // unread data when the peer goes away
  bool reset;           // SO_LINGER {1,0}: RST instead of FIN
  uint16_t error;
  uint16_t firstBits;   // bits of the message that carries FD_CLOSE
};

class CloseOnce : public testing::TestWithParam<CloseCase> {};

TEST_P(CloseOnce, DeliveredOnceWithTheRightError) {
  const CloseCase& c = GetParam();
  EventLoop loop;
  Recorder r;
  Pair p;
  SocketWatch w;
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
  if (c.pendingBytes) p.send(c.pendingBytes);
  if (c.reset) {
    linger l{1, 0};
    setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  if (c.pendingBytes) std::this_thread::sleep_for(10ms);  // data and FIN in separate edges or not
  close(p.peer);
  p.peer = -1;
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_CLOSE) == 1; }));
  // Nothing more, even after receives and a re-selection.
  char buf[256];
  while (recv(p.ours, buf, sizeof buf, 0) > 0) {
  }
  w.noteRecv();
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
  PumpFor(loop, 40ms);
  EXPECT_EQ(r.count(FD_CLOSE), 1);
  const Event& closeEv = r.events.back();
  EXPECT_EQ(closeEv.error, c.error);
  for (auto& e : r.events) {
    if (e.bits & FD_CLOSE) {
      EXPECT_EQ(e.bits, c.firstBits) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CloseOnce,
    testing::Values(CloseCase{"graceful", 0, false, 0, FD_CLOSE},
                    CloseCase{"reset", 0, true, kWsaEconnreset, FD_CLOSE},
                    // Unread data and then FIN: the data is reported with the close.
                    CloseCase{"graceful_with_data", 100, false, 0, FD_READ | FD_CLOSE}),
    [](const testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

TEST(SocketWatch, AResetAfterAnOrderlyCloseIsToldOnceMore) {
  // The peer stops sending and the owner keeps the socket: FD_CLOSE with 0. A peer that
  // only half-closed still reads what is written, and nothing more is told; a reset that
  // follows, sent by the peer or met by a write after the peer closed entirely, comes as
  // one more FD_CLOSE with its error, and then nothing.
  for (const bool halfClosed : {true, false}) {
    SCOPED_TRACE(halfClosed ? "half-closed, then reset" : "closed entirely, then written to");
    EventLoop loop;
    Recorder r;
    Pair p;
    SocketWatch w;
    ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
    if (halfClosed) {
      ASSERT_EQ(shutdown(p.peer, SHUT_WR), 0);
    } else {
      close(p.peer);
      p.peer = -1;
    }
    ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_CLOSE) == 1; }));
    EXPECT_EQ(r.events.back().error, 0);
    if (halfClosed) {
      ASSERT_EQ(::send(p.ours, "answer\r\n", 8, MSG_NOSIGNAL), 8);
      char buf[16];
      EXPECT_EQ(recv(p.peer, buf, sizeof buf, 0), 8);
      PumpFor(loop, 40ms);
      EXPECT_EQ(r.count(FD_CLOSE), 1);
      linger l{1, 0};
      setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(p.peer);
      p.peer = -1;
    } else {
      ASSERT_EQ(::send(p.ours, "probe\r\n", 7, MSG_NOSIGNAL), 7);
    }
    ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_CLOSE) == 2; }));
    EXPECT_EQ(r.events.back().error, kWsaEconnreset);
    ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
    PumpFor(loop, 40ms);
    EXPECT_EQ(r.count(FD_CLOSE), 2);
  }
}

TEST(SocketWatch, RefusedConnectReports10061AndNoClose) {
  EventLoop loop;
  Recorder r;
  uint16_t port;
  int l = Listener(&port);
  close(l);  // nothing listens on this port now
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  SocketWatch w;
  ASSERT_TRUE(w.select(fd, r.wnd.id(), WM_SOCKET_SELECT, kConnectMask));
  int rc = ConnectLoopback(fd, port);
  ASSERT_TRUE(rc == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_CONNECT) == 1; }));
  PumpFor(loop, 40ms);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].bits, FD_CONNECT);
  EXPECT_EQ(r.events[0].error, kWsaEconnrefused);
  w.clear();
  close(fd);
}

TEST(SocketWatch, ConnectThenOneWrite) {
  EventLoop loop;
  Recorder r;
  uint16_t port;
  int l = Listener(&port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  SocketWatch w;
  ASSERT_TRUE(w.select(fd, r.wnd.id(), WM_SOCKET_SELECT, kConnectMask));
  ConnectLoopback(fd, port);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_WRITE) == 1; }));
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_CONNECT), 1);
  EXPECT_EQ(r.count(FD_WRITE), 1);
  EXPECT_EQ(r.events[0].bits & FD_CONNECT, FD_CONNECT);
  EXPECT_EQ(r.events[0].error, 0);
  w.clear();
  close(fd);
  close(l);
}

TEST(SocketWatch, AcceptIsReenabledByAccept) {
  EventLoop loop;
  Recorder r;
  uint16_t port;
  int l = Listener(&port);
  SetNonBlocking(l);
  SocketWatch w;
  ASSERT_TRUE(w.select(l, r.wnd.id(), WM_SOCKET_SELECT, kListenMask));
  PumpFor(loop, 20ms);
  EXPECT_TRUE(r.events.empty());  // a listener is never "writable"
  int c1 = ConnectBlocking(port), c2 = ConnectBlocking(port);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_ACCEPT) == 1; }));
  PumpFor(loop, 20ms);
  EXPECT_EQ(r.count(FD_ACCEPT), 1);
  int a1 = accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ASSERT_GE(a1, 0);
  w.noteAccept();  // one more waits
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_ACCEPT) == 2; }));
  int a2 = accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ASSERT_GE(a2, 0);
  EXPECT_LT(accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC), 0);
  w.noteAccept(true);
  PumpFor(loop, 20ms);
  EXPECT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.count(FD_READ | FD_WRITE | FD_CLOSE), 0);
  for (int fd : {c1, c2, a1, a2}) close(fd);
  w.clear();
  close(l);
}

TEST(SocketWatch, PauseHoldsEventsAndResumeReportsCurrentLevels) {
  EventLoop loop;
  Recorder r;
  Pair p;
  SocketWatch w;
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, 0));  // adopted while paused
  p.send(5);
  PumpFor(loop, 30ms);
  EXPECT_TRUE(r.events.empty());
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, kDupMask));  // resume
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 1 && r.count(FD_WRITE) == 1; }));
  // Pause again, the peer closes, resume: the close is reported then, once.
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, 0));
  close(p.peer);
  p.peer = -1;
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_CLOSE), 0);
  ASSERT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, kDupMask));
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_CLOSE) == 1; }));
  PumpFor(loop, 30ms);
  EXPECT_EQ(r.count(FD_CLOSE), 1);
}

// An event already collected for a descriptor that is then cleared, closed and
// its number reused must not reach anyone.
TEST(SocketWatch, NoStaleEventAfterClearAndDescriptorReuse) {
  EventLoop loop;
  Recorder oldOwner, newOwner;
  auto first = std::make_unique<Pair>();
  int number = first->ours;
  auto w = std::make_unique<SocketWatch>();
  ASSERT_TRUE(w->select(number, oldOwner.wnd.id(), WM_SOCKET_SELECT, FD_READ | FD_CLOSE));
  std::unique_ptr<Pair> second;
  SocketWatch w2;
  bool reused = false;
  Window trigger([&](Message&) {
    // Runs first in the round; the read edge of `number` is already collected.
    w->clear();
    first.reset();  // closes both descriptors
    second = std::make_unique<Pair>();
    reused = second->ours == number || second->peer == number;
    int fd = second->ours == number ? second->ours : second->peer;
    SetNonBlocking(fd);
    ASSERT_TRUE(w2.select(fd, newOwner.wnd.id(), WM_SOCKET_SELECT, kDupMask));
  });
  first->send(3);
  std::this_thread::sleep_for(10ms);
  PostMessage(trigger.id(), WM_USER);
  PumpFor(loop, 50ms);
  EXPECT_TRUE(oldOwner.events.empty());
  if (!reused) GTEST_SKIP() << "descriptor number not reused";
  for (auto& e : newOwner.events) {
    EXPECT_EQ(e.serial, w2.serial());
    EXPECT_EQ(e.bits & FD_READ, 0);
  }
}

TEST(SocketWatch, ClosedWithoutClearThenReusedIsTakenOverCleanly) {
  EventLoop loop;
  Recorder a, b;
  auto p1 = std::make_unique<Pair>();
  int number = p1->ours;
  SocketWatch w1;
  ASSERT_TRUE(w1.select(number, a.wnd.id(), WM_SOCKET_SELECT, kDupMask));
  ASSERT_TRUE(PumpUntil(loop, [&] { return a.count(FD_WRITE) == 1; }));
  p1.reset();  // closed behind the watch's back
  Pair p2;
  if (p2.ours != number && p2.peer != number) GTEST_SKIP() << "descriptor number not reused";
  int fd = p2.ours == number ? p2.ours : p2.peer;
  SetNonBlocking(fd);
  SocketWatch w2;
  ASSERT_TRUE(w2.select(fd, b.wnd.id(), WM_SOCKET_SELECT, kDupMask));
  w1.clear();  // must not remove the new registration
  ASSERT_TRUE(PumpUntil(loop, [&] { return b.count(FD_WRITE) == 1; }));
  size_t before = a.events.size();
  PumpFor(loop, 20ms);
  EXPECT_EQ(a.events.size(), before);
  EXPECT_NE(w1.serial(), w2.serial());
}

TEST(SocketWatch, SelectFromAnotherThreadDeliversOnTheWindowsLoop) {
  EventLoop loop;
  Recorder r;
  Pair p;
  SocketWatch w;
  std::thread t([&] { EXPECT_TRUE(w.select(p.ours, r.wnd.id(), WM_SOCKET_SELECT, kDupMask)); });
  t.join();
  p.send(2);
  ASSERT_TRUE(PumpUntil(loop, [&] { return r.count(FD_READ) == 1 && r.count(FD_WRITE) == 1; }));
}

TEST(SocketWatch, AThrowingHandlerAbortsOnlyItsOwnSocket) {
  EventLoop loop;
  Pair p1, p2;
  int aborted = 0, otherReads = 0;
  SocketWatch w1, w2;
  Window bad([](Message& m) {
    if (SelectEvents(m.lParam) & FD_READ) throw std::runtime_error("handler failed");
  });
  bad.setExceptionHandler([&](Message&, std::exception_ptr) {
    ++aborted;
    w1.clear();  // what the socket layer's abort does
  });
  Window good([&](Message& m) {
    if (SelectEvents(m.lParam) & FD_READ) ++otherReads;
  });
  ASSERT_TRUE(w1.select(p1.ours, bad.id(), WM_SOCKET_SELECT, FD_READ));
  ASSERT_TRUE(w2.select(p2.ours, good.id(), WM_SOCKET_SELECT, FD_READ));
  p1.send(1);
  p2.send(1);
  ASSERT_TRUE(PumpUntil(loop, [&] { return aborted == 1 && otherReads == 1; }));
}

TEST(SocketWatch, BadDescriptorAndDeadWindowAreRefused) {
  EventLoop loop;
  SocketWatch w;
  Window wnd;
  EXPECT_FALSE(w.select(-1, wnd.id(), WM_SOCKET_SELECT, FD_READ));
  EXPECT_EQ(WsaLastError(), kWsaEnotsock);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  int closedFd = fds[1];
  EXPECT_FALSE(w.select(closedFd, wnd.id(), WM_SOCKET_SELECT, FD_READ));
  EXPECT_EQ(WsaLastError(), kWsaEnotsock);
  EXPECT_FALSE(w.select(fds[0], WindowId{}, WM_SOCKET_SELECT, FD_READ));
  EXPECT_EQ(WsaLastError(), kWsaEinval);
  close(fds[0]);
}

}  // namespace
}  // namespace plat
