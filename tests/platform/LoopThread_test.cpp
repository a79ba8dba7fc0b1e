#include "platform/LoopThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/FdGuard.h"
#include "platform/WorkerPool.h"
#include "platform/Window.h"
#include "tests/platform/PumpHelpers.h"

using namespace std::chrono_literals;

namespace plat {
namespace {

bool FdOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(LoopThread, QueueExistsBeforeStartAndKeepsOrder) {
  std::vector<uintptr_t> got;
  std::atomic<bool> done{false};
  LoopThread t;
  t.onThreadMessage = [&](Message& m) {
    got.push_back(m.wParam);
    if (got.size() == 3) {
      done = true;
      PostQuitMessage();
    }
  };
  for (uintptr_t i = 0; i < 3; ++i) ASSERT_TRUE(PostThreadMessage(t.loopId(), WM_APP + 1, i));
  t.Start();
  ASSERT_TRUE(t.Join(10s));
  EXPECT_TRUE(done);
  EXPECT_EQ(got, (std::vector<uintptr_t>{0, 1, 2}));
}

// A post fails only once the loop has ended; what was still queued is freed, and
// an FdGuard closes its descriptor and undoes the sender's bookkeeping.
TEST(LoopThread, PostsAfterTheEndFailAndLeftoversAreUndone) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  int undone = 0;
  {
    LoopThread t([](LoopThread&) {});  // ends at once, never pumps
    ASSERT_TRUE(PostThreadMessage(t.loopId(), WM_FTPTHREAD_NEW_CLIENT, 0, 0,
                                  MakePayload<FdGuard>(fds[0], [&] { ++undone; })));
    t.Start();
    ASSERT_TRUE(t.Join(10s));
    EXPECT_FALSE(FdOpen(fds[0]));
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(PostThreadMessage(t.loopId(), WM_APP, 0, 0, MakePayload<FdGuard>(fds[1], [&] { ++undone; })));
    EXPECT_FALSE(PostQuit(t.loopId()));
    EXPECT_FALSE(RunSync(t.loopId(), [] {}));
  }
  EXPECT_FALSE(FdOpen(fds[1]));
  EXPECT_EQ(undone, 2);
}

TEST(LoopThread, AdoptedFdGuardIsNotClosed) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::atomic<int> adopted{-1};
  LoopThread t;
  t.onThreadMessage = [&](Message& m) {
    adopted = PayloadAs<FdGuard>(m)->release();
    PostQuitMessage();
  };
  t.Start();
  ASSERT_TRUE(PostThreadMessage(t.loopId(), WM_APP, 0, 0, MakePayload<FdGuard>(fds[0])));
  ASSERT_TRUE(t.Join(10s));
  EXPECT_EQ(adopted, fds[0]);
  EXPECT_TRUE(FdOpen(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

class EndsWorker : public HandOverWorker<EndsWorker> {
 public:
  using HandOverWorker::HandOverWorker;
};

sockaddr_in End(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A worker gets the descriptor with the connection's ends as the server thread packed
// them into the message, whole at the top of the address and port ranges; an end not
// known (port 0, or none at all) arrives as not known.
TEST(LoopThread, HandOverCarriesTheConnectionsEnds) {
  const struct {
    ConnectionEnds sent;
    bool peerKnown, localKnown;
  } cases[] = {
      {{End("127.0.0.1", 40000), End("127.0.0.1", 21)}, true, true},
      {{End("255.255.255.254", 65535), End("10.0.0.1", 1)}, true, true},
      {{End("192.168.1.2", 8080), {}}, true, false},
      {{End("192.168.1.2", 0), End("0.0.0.0", 80)}, false, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ConnectionEnds got{};
    int adopted = -1;
    EndsWorker w(
        [&](EndsWorker&, int fd, const ConnectionEnds& ends) {
          adopted = fd;
          got = ends;
          PostQuitMessage();
        },
        WM_APP + 7, "ends");
    w.Start();
    ASSERT_TRUE(PostThreadMessage(w.loopId(), WM_APP + 7, EndsWorker::PeerWord(c.sent), EndsWorker::LocalWord(c.sent),
                                  MakePayload<FdGuard>(fds[0])));
    ASSERT_TRUE(w.Join(10s));
    EXPECT_EQ(adopted, fds[0]);
    auto same = [](const sockaddr_in& a, const sockaddr_in& b) {
      return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    };
    EXPECT_EQ(got.peer.sin_port != 0, c.peerKnown);
    EXPECT_EQ(got.local.sin_port != 0, c.localKnown);
    if (c.peerKnown) {
      EXPECT_TRUE(same(got.peer, c.sent.peer));
    }
    if (c.localKnown) {
      EXPECT_TRUE(same(got.local, c.sent.local));
    }
    close(fds[0]);
    close(fds[1]);
  }
}

// The owner waits for a thread that needs the owner (Synchronize inside the
// thread's shutdown): Join keeps serving RunSync, so this cannot deadlock.
TEST(LoopThread, JoinServesRunSyncOfTheThreadItWaitsFor) {
  EventLoop loop;
  std::thread::id ranOn;
  bool result = false;
  LoopThread t([&](LoopThread& self) {
    while (!self.Terminated()) std::this_thread::sleep_for(1ms);
    result = RunSync(loop.id(), [&] { ranOn = std::this_thread::get_id(); });
  });
  t.Start();
  t.Stop();
  ASSERT_TRUE(t.Join(10s));
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(LoopThread, RunSyncRunsOnTheTargetAndCarriesExceptionsBack) {
  LoopThread t;
  t.Start();
  std::thread::id ranOn;
  EXPECT_TRUE(RunSync(t.loopId(), [&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_THROW(RunSync(t.loopId(), [] { throw std::runtime_error("x"); }), std::runtime_error);
  // From the target's own thread the call runs directly.
  bool direct = false;
  EXPECT_TRUE(RunSync(t.loopId(), [&] { direct = RunSync(t.loopId(), [] {}); }));
  EXPECT_TRUE(direct);
}

TEST(LoopThread, TwoLoopsCallingEachOtherSynchronouslyDoNotDeadlock) {
  LoopThread a, b;
  a.Start();
  b.Start();
  std::atomic<int> inner{0};
  std::thread c1([&] {
    for (int i = 0; i < 50; ++i)
      RunSync(a.loopId(), [&] { RunSync(b.loopId(), [&] { ++inner; }); });
  });
  std::thread c2([&] {
    for (int i = 0; i < 50; ++i)
      RunSync(b.loopId(), [&] { RunSync(a.loopId(), [&] { ++inner; }); });
  });
  c1.join();
  c2.join();
  EXPECT_EQ(inner, 100);
}

TEST(LoopThread, RunSyncToALoopThatEndsWhileWaitingReturnsFalse) {
  std::atomic<bool> release{false};
  LoopThread t([&](LoopThread&) {
    while (!release) std::this_thread::sleep_for(1ms);
  });  // never pumps: the call stays queued until the loop ends
  t.Start();
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    release = true;
  });
  bool ran = false;
  EXPECT_FALSE(RunSync(t.loopId(), [&] { ran = true; }));
  EXPECT_FALSE(ran);
  releaser.join();
}

struct SelfFreeing : LoopThread {
  explicit SelfFreeing(std::atomic<bool>* freed) : freed_(freed) { SetFreeOnTerminate(true); }
  ~SelfFreeing() override { *freed_ = true; }
  void Execute() override {}
  std::atomic<bool>* freed_;
};

TEST(LoopThread, FreeOnTerminateDeletesItself) {
  std::atomic<bool> freed{false};
  auto* t = new SelfFreeing(&freed);
  t->Start();
  for (int i = 0; i < 5000 && !freed; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(freed);
}

TEST(LoopThread, DestructorStopsAndJoinsARunningLoop) {
  std::atomic<bool> quitSeen{false};
  {
    LoopThread t([&](LoopThread& self) {
      self.loop().Run();
      quitSeen = self.loop().QuitRequested();
    });
    t.SetPriority(ThreadPriority::Lower);
    t.Start();
  }
  EXPECT_TRUE(quitSeen);
}

// A thread's priority is its own: a Normal thread made by a Higher one runs at the
// process's niceness, not at its creator's.
TEST(LoopThread, NormalThreadMadeByAHigherOneRunsNormal) {
  const int base = getpriority(PRIO_PROCESS, 0);
  std::atomic<int> outerNice{100}, innerNice{100};
  LoopThread outer([&](LoopThread&) {
    outerNice = getpriority(PRIO_PROCESS, 0);
    LoopThread inner([&](LoopThread&) { innerNice = getpriority(PRIO_PROCESS, 0); });
    inner.Start();
    EXPECT_TRUE(inner.Join(10s));
  });
  outer.SetPriority(ThreadPriority::Higher);
  outer.Start();
  ASSERT_TRUE(outer.Join(10s));
  EXPECT_EQ(innerNice, base);
  if (outerNice != base) {  // raised where the privilege allows
    EXPECT_EQ(outerNice, std::max(base - 5, -20));
  }
}

TEST(LoopThread, WindowsOnAWorkerGetPostsFromAnywhere) {
  std::atomic<WindowId*> shared{nullptr};
  std::atomic<int> got{0};
  LoopThread t([&](LoopThread& self) {
    Window w([&](Message& m) {
      got += static_cast<int>(m.wParam);
      if (got == 6) PostQuitMessage();
    });
    WindowId id = w.id();
    shared = &id;
    self.loop().Run();
    shared = nullptr;
  });
  t.Start();
  while (!shared) std::this_thread::sleep_for(1ms);
  WindowId id = *shared.load();
  for (int i = 1; i <= 3; ++i) PostMessage(id, WM_USER, i);
  ASSERT_TRUE(t.Join(10s));
  EXPECT_EQ(got, 6);
  EXPECT_FALSE(PostMessage(id, WM_USER, 1));
}

// Running out of descriptors is reported to the creator of a thread; loops that
// already run go on.
TEST(LoopThread, OutOfDescriptorsIsReportedNotFatal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs descriptors while the limit is tight";
#endif
  EventLoop loop;
  int got = 0;
  Window w([&](Message&) { ++got; });
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit tight = saved;
  // One descriptor left: the queue's second one fails (and the sanitizers'
  // runtime still finds one free once the first is given back).
  tight.rlim_cur = static_cast<rlim_t>(probe) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int err = 0;
  try {
    LoopThread t;
  } catch (const std::system_error& e) {
    err = e.code().value();
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(err, EMFILE);
  EXPECT_TRUE(PostMessage(w.id(), WM_USER));
  loop.ProcessMessages();
  EXPECT_EQ(got, 1);
}

}  // namespace
}  // namespace plat
