#include "platform/EventLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/FdGuard.h"
#include "platform/LoopThread.h"
#include "platform/Timer.h"
#include "platform/Window.h"
#include "tests/platform/PumpHelpers.h"

using namespace std::chrono_literals;

namespace plat {
namespace {

using test::PumpFor;
using test::PumpUntil;

// Counts live instances: a payload freed whether dispatched or dropped.
struct Tracked {
  static std::atomic<int> live;
  Tracked() { ++live; }
  ~Tracked() { --live; }
};
std::atomic<int> Tracked::live{0};

TEST(EventLoop, FifoPerLoopAcrossWindowsAndThreadMessages) {
  EventLoop loop;
  std::vector<uintptr_t> seen;
  Window a([&](Message& m) { seen.push_back(m.wParam); });
  Window b([&](Message& m) { seen.push_back(m.wParam); });
  loop.setThreadMessageHandler([&](Message& m) { seen.push_back(m.wParam); });
  for (uintptr_t i = 0; i < 300; ++i) {
    switch (i % 3) {
      case 0: ASSERT_TRUE(PostMessage(a.id(), WM_USER, i)); break;
      case 1: ASSERT_TRUE(PostThreadMessage(loop.id(), WM_APP, i)); break;
      case 2: ASSERT_TRUE(PostMessage(b.id(), WM_USER, i)); break;
    }
  }
  loop.ProcessMessages();
  ASSERT_EQ(seen.size(), 300u);
  for (uintptr_t i = 0; i < 300; ++i) EXPECT_EQ(seen[i], i);
}

TEST(EventLoop, CrossThreadPostsKeepEachSendersOrderAndWakeTheLoop) {
  EventLoop loop;
  constexpr int kSenders = 4, kEach = 2000;
  std::vector<int> next(kSenders, 0);
  int total = 0;
  bool ordered = true;
  Window w([&](Message& m) {
    int sender = static_cast<int>(m.wParam);
    if (m.lParam != next[sender]) ordered = false;
    next[sender] = static_cast<int>(m.lParam) + 1;
    ++total;
  });
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) PostMessage(w.id(), WM_USER, s, i);
    });
  // The loop sleeps in epoll without timers; only the eventfd wakes it.
  Message m;
  while (total < kSenders * kEach && loop.GetMessage(m)) loop.Dispatch(m);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(total, kSenders * kEach);
}

TEST(EventLoop, SleepingLoopIsWokenByALatePost) {
  EventLoop loop;
  bool got = false;
  Window w([&](Message& m) { got = m.msg == WM_USER + 9; });
  std::thread t([id = w.id()] {
    std::this_thread::sleep_for(50ms);
    PostMessage(id, WM_USER + 9);
  });
  Message m;
  ASSERT_TRUE(loop.GetMessage(m));  // blocks until the post
  loop.Dispatch(m);
  t.join();
  EXPECT_TRUE(got);
}

// WaitMessage sleeps without taking anything: a late post from another thread or
// a quit ends the wait; with nothing, it gives up after the time-out. The long
// time-outs only bound a failure; the wake-ups end them.
TEST(EventLoop, WaitMessageWakesForPostsAndQuit) {
  EventLoop loop;
  int got = 0;
  Window w([&](Message&) { ++got; });

  EXPECT_FALSE(loop.WaitMessage(0));
  EXPECT_FALSE(loop.WaitMessage(20));

  PostMessage(w.id(), WM_USER);  // same thread: ready at once, left in place
  EXPECT_TRUE(loop.WaitMessage(10000));
  loop.ProcessMessages();
  EXPECT_EQ(got, 1);

  std::thread t([id = w.id()] {
    std::this_thread::sleep_for(30ms);
    PostMessage(id, WM_USER);
  });
  EXPECT_TRUE(loop.WaitMessage(10000));
  t.join();
  loop.ProcessMessages();
  EXPECT_EQ(got, 2);

  std::thread q([id = loop.id()] {
    std::this_thread::sleep_for(30ms);
    PostQuit(id);
  });
  EXPECT_TRUE(loop.WaitMessage(10000));
  q.join();
  EXPECT_TRUE(loop.QuitRequested());
  EXPECT_TRUE(loop.WaitMessage(10000));  // quit stays seen
}

// The idle call runs once the loop has slept a while with nothing to do, once per idle
// spell; a wait still lasts its whole time-out around it, and work that comes first
// puts it off.
TEST(EventLoop, IdleCallRunsOncePerIdleSpell) {
  EventLoop loop;
  int idle = 0;
  int got = 0;
  size_t work = 99;
  Window w([&](Message&) { ++got; });
  loop.setIdleCall(20ms, [&](size_t n) {
    ++idle;
    work = n;
  });

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop.WaitMessage(150));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(work, 0u);
  EXPECT_FALSE(loop.WaitMessage(60));
  EXPECT_EQ(idle, 1);  // the same idle spell

  PostMessage(w.id(), WM_USER);
  PostMessage(w.id(), WM_USER);
  loop.ProcessMessages();
  EXPECT_EQ(got, 2);
  EXPECT_FALSE(loop.WaitMessage(60));
  EXPECT_EQ(idle, 2);
  EXPECT_EQ(work, 2u);  // the posts handled since the last call

  PostMessage(w.id(), WM_USER);
  loop.ProcessMessages();
  loop.setIdleCall(10s, [&](size_t) { ++idle; });
  std::thread t([id = w.id()] {
    std::this_thread::sleep_for(20ms);
    PostMessage(id, WM_USER);
  });
  EXPECT_TRUE(loop.WaitMessage(20000));
  t.join();
  loop.ProcessMessages();
  EXPECT_EQ(got, 4);
  EXPECT_EQ(idle, 2);
}

// A loop whose only activity is a short periodic timer is idle all the same; each
// tick makes the call due again, no sooner than its delay after the last one.
TEST(EventLoop, IdleCallComesBetweenTicksOfAShortTimer) {
  EventLoop loop;
  int idle = 0;
  int ticks = 0;
  loop.setIdleCall(60ms, [&](size_t) { ++idle; });
  Timer t(10ms, [&] { ++ticks; });
  PumpFor(loop, 400ms);  // its own guard timer ticks every 20 ms too
  EXPECT_GE(ticks, 10);
  EXPECT_GE(idle, 2);
  EXPECT_LE(idle, 7);
}

// Slot chunks emptied by a burst give their pages back; a window made afterwards in
// the same slot never answers to an id of the burst.
TEST(EventLoop, EmptiedWindowSlotsGoBackAndOldIdsStayDead) {
  EventLoop loop;
  constexpr int kCount = 1000;
  int got = 0;
  std::vector<WindowId> old;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Window>> ws;
    for (int i = 0; i < kCount; ++i) ws.push_back(std::make_unique<Window>([&got](Message&) { ++got; }));
    for (WindowId id : old) ASSERT_FALSE(Window::IsAlive(id));
    for (WindowId id : old) ASSERT_FALSE(PostMessage(id, WM_USER));
    for (auto& w : ws) ASSERT_TRUE(PostMessage(w->id(), WM_USER));
    got = 0;
    loop.ProcessMessages();
    EXPECT_EQ(got, kCount);
    for (auto& w : ws) old.push_back(w->id());
    ws.clear();
    Window::ReleaseFreeSlots();  // every chunk the burst used is empty now
  }
}

// Every way a message can be dropped frees its payload; none reaches the procedure.
TEST(EventLoop, DeadWindowDropsMessagesAndFreesPayloads) {
  EventLoop loop;
  int delivered = 0;
  {
    auto w = std::make_unique<Window>([&](Message&) { ++delivered; });
    WindowId id = w->id();
    ASSERT_TRUE(PostMessage(id, WM_USER, 0, 0, MakePayload<Tracked>()));
    ASSERT_TRUE(PostCall(id, [&, keep = std::make_shared<Tracked>()] { ++delivered; }));
    EXPECT_EQ(Tracked::live, 2);
    w.reset();
    EXPECT_FALSE(Window::IsAlive(id));
    EXPECT_FALSE(PostMessage(id, WM_USER, 0, 0, MakePayload<Tracked>()));
    EXPECT_FALSE(PostCall(id, [] {}));
    loop.ProcessMessages();
  }
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(Tracked::live, 0);

  // A slot reused by a new window does not take the old id's messages.
  auto w1 = std::make_unique<Window>([&](Message&) { ++delivered; });
  WindowId old = w1->id();
  PostMessage(old, WM_USER);
  w1.reset();
  Window w2([&](Message&) { delivered += 100; });
  loop.ProcessMessages();
  EXPECT_EQ(delivered, 0);
  EXPECT_NE(w2.id(), old);
}

// Windows spread over many registry chunks: each message reaches its own window,
// and ids of windows gone stay dead while their slots are reused.
TEST(EventLoop, ManyWindowsEachGetTheirOwnMessages) {
  EventLoop loop;
  constexpr int kCount = 1500;
  std::vector<int> got(kCount, 0);
  std::vector<std::unique_ptr<Window>> ws;
  for (int i = 0; i < kCount; ++i)
    ws.push_back(std::make_unique<Window>([&got, i](Message& m) { got[i] += static_cast<int>(m.wParam); }));
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(PostMessage(ws[i]->id(), WM_USER, static_cast<uintptr_t>(i + 1), 0));
  loop.ProcessMessages();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i + 1) << i;

  std::vector<WindowId> gone;
  for (int i = 0; i < kCount; i += 2) {
    gone.push_back(ws[i]->id());
    ws[i].reset();
  }
  for (int i = 0; i < kCount; i += 2) ws[i] = std::make_unique<Window>([&got, i](Message&) { got[i] = -1; });
  for (WindowId id : gone) EXPECT_FALSE(PostMessage(id, WM_USER, 1, 0));
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(PostMessage(ws[i]->id(), WM_USER, 1, 0));
  loop.ProcessMessages();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i % 2 == 0 ? -1 : i + 2) << i;
}

TEST(EventLoop, WindowMayDestroyItselfInItsProcedure) {
  EventLoop loop;
  int calls = 0;
  std::unique_ptr<Window> w;
  w = std::make_unique<Window>([&](Message&) {
    ++calls;
    EXPECT_EQ(w->dispatchDepth(), 1);
    w.reset();
  });
  WindowId id = w->id();
  PostMessage(id, WM_USER, 0, 0, MakePayload<Tracked>());
  PostMessage(id, WM_USER, 0, 0, MakePayload<Tracked>());
  loop.ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Tracked::live, 0);
}

TEST(EventLoop, PostCallRunsOnOwnerThreadOnlyWhileWindowLives) {
  EventLoop loop;
  Window w;
  std::thread::id ranOn;
  std::thread t([&] { PostCall(w.id(), [&] { ranOn = std::this_thread::get_id(); }); });
  t.join();
  loop.ProcessMessages();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(EventLoop, QuitIsStickyAcrossNestedPumps) {
  EventLoop loop;
  bool nestedSawQuit = false, peekStillDelivers = false;
  Window inner([&](Message&) { peekStillDelivers = true; });
  Window outer([&](Message&) {
    PostQuitMessage(3);
    PostMessage(inner.id(), WM_USER);
    Message m;
    nestedSawQuit = !loop.GetMessage(m) && m.msg == WM_QUIT;
    loop.ProcessMessages();  // a nested pump still runs what is ready
  });
  PostMessage(outer.id(), WM_USER);
  PostMessage(outer.id(), WM_USER);  // never handled: the outer level sees quit
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_TRUE(nestedSawQuit);
  EXPECT_TRUE(peekStillDelivers);
  EXPECT_TRUE(loop.QuitRequested());
  Message m;
  EXPECT_FALSE(loop.GetMessage(m));  // and stays so
}

TEST(EventLoop, QuitFromAnotherThreadEndsABlockedGetMessage) {
  EventLoop loop;
  LoopId id = loop.id();
  std::thread t([id] {
    std::this_thread::sleep_for(20ms);
    PostQuit(id, 7);
  });
  EXPECT_EQ(loop.Run(), 7);
  t.join();
}

TEST(EventLoop, WindowTimersTickAndCoalesce) {
  EventLoop loop;
  std::vector<uintptr_t> ticks;
  bool busy = true;
  Window w([&](Message& m) {
    if (m.msg == WM_TIMER) ticks.push_back(m.wParam);
    if (m.msg == WM_USER && busy) std::this_thread::sleep_for(300ms);  // several periods late
  });
  ASSERT_TRUE(SetTimer(w.id(), 7, 40ms));
  ASSERT_TRUE(PumpUntil(loop, [&] { return ticks.size() >= 2; }));
  EXPECT_EQ(ticks[0], 7u);
  // A loop that was busy for several periods gets one tick, not a burst.
  ticks.clear();
  PostMessage(w.id(), WM_USER);
  Message m;
  ASSERT_TRUE(loop.GetMessage(m));
  loop.Dispatch(m);  // the slow message
  busy = false;
  loop.ProcessMessages();
  // One tick (two only if this thread was preempted for a whole period here).
  EXPECT_GE(ticks.size(), 1u);
  EXPECT_LE(ticks.size(), 2u);
  EXPECT_TRUE(KillTimer(w.id(), 7));
  ticks.clear();
  PumpFor(loop, 50ms);
  EXPECT_TRUE(ticks.empty());
  EXPECT_FALSE(KillTimer(w.id(), 7));
}

TEST(EventLoop, CallbackTimerEnableDisableAndSelfDestruction) {
  EventLoop loop;
  int n = 0;
  std::unique_ptr<Timer> t;
  t = std::make_unique<Timer>(5ms, [&] {
    if (++n == 3) t.reset();  // a tick may free its own timer
  });
  ASSERT_TRUE(PumpUntil(loop, [&] { return !t; }));
  PumpFor(loop, 30ms);
  EXPECT_EQ(n, 3);

  int m = 0;
  Timer off(5ms, [&] { ++m; });
  off.setEnabled(false);
  PumpFor(loop, 30ms);
  EXPECT_EQ(m, 0);
  off.setEnabled(true);
  EXPECT_TRUE(PumpUntil(loop, [&] { return m > 0; }));
}

TEST(EventLoop, HandlerExceptionIsCaughtAtTheDispatcher) {
  EventLoop loop;
  int handled = 0, otherCalls = 0;
  Window bad([](Message&) { throw std::runtime_error("boom"); });
  bad.setExceptionHandler([&](Message& m, std::exception_ptr e) {
    EXPECT_EQ(m.msg, WM_USER + 1);
    try {
      std::rethrow_exception(e);
    } catch (const std::runtime_error& ex) {
      EXPECT_STREQ(ex.what(), "boom");
      ++handled;
    }
  });
  Window good([&](Message&) { ++otherCalls; });
  PostMessage(bad.id(), WM_USER + 1);
  PostMessage(good.id(), WM_USER);
  loop.ProcessMessages();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(otherCalls, 1);

  // Without a handler of its own the process-wide hook reports it.
  int hooked = 0;
  SetUnhandledExceptionHook([&](const Message&, std::exception_ptr) { ++hooked; });
  Window bare([](Message&) { throw 42; });
  PostMessage(bare.id(), WM_USER);
  loop.ProcessMessages();
  SetUnhandledExceptionHook({});
  EXPECT_EQ(hooked, 1);
}

// A foreign main loop (the desktop program's) sleeps in its own poll and drives
// this loop: a post from another thread must wake it.
TEST(EventLoop, ForeignMainLoopCanDriveIt) {
  EventLoop loop;
  loop.setExternallyDriven(true);
  int got = 0;
  Window w([&](Message&) { ++got; });
  EXPECT_EQ(loop.nextTimeoutMs(), -1);
  for (int round = 0; round < 2; ++round) {
    std::thread t([id = w.id()] {
      std::this_thread::sleep_for(20ms);
      PostMessage(id, WM_USER);
    });
    pollfd p{loop.pollFd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    t.join();
    loop.ProcessMessages();
    EXPECT_EQ(got, round + 1);
  }
  PostMessage(w.id(), WM_USER);  // same thread: due at once
  EXPECT_EQ(loop.nextTimeoutMs(), 0);
  loop.ProcessMessages();
  ASSERT_TRUE(SetTimer(w.id(), 1, 30ms));
  int ms = loop.nextTimeoutMs();
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 31);
}

}  // namespace
}  // namespace plat
