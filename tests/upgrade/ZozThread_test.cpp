// The worker thread: runs, synchronised calls, cooperative stops, abandoning.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "HttpFixtures.h"
#include "upgrade/ZozThread.h"

namespace zoz {
namespace {

using namespace std::chrono_literals;
using zoztest::PumpFor;
using zoztest::PumpUntil;

TEST(ZozThread, RunSynchronisesToTheOwnerAndTerminates) {
  ZozThread t;
  std::thread::id owner = std::this_thread::get_id(), worker, syncedOn, terminatedOn;
  std::vector<std::string> order;
  t.OnExecute = [&](ZozRun& run) {
    worker = std::this_thread::get_id();
    t.Synchronize(run, [&] {
      syncedOn = std::this_thread::get_id();
      order.push_back("sync");
    });
  };
  t.OnTerminate = [&] {
    terminatedOn = std::this_thread::get_id();
    order.push_back("terminate");
  };
  ASSERT_TRUE(t.Execute(true));
  EXPECT_NE(worker, owner);
  EXPECT_EQ(syncedOn, owner);
  EXPECT_EQ(terminatedOn, owner);
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "terminate"}));
  EXPECT_FALSE(t.Running());
}

TEST(ZozThread, StartingAgainAbandonsTheActiveRunWithoutItsEvents) {
  ZozThread t;
  std::atomic<int> bodies{0};
  std::vector<uint64_t> terminated;
  std::atomic<bool> firstWaiting{false};
  t.OnExecute = [&](ZozRun& run) {
    int n = ++bodies;
    if (n == 1) {
      firstWaiting = true;
      while (!run.Terminated()) std::this_thread::sleep_for(1ms);
      // Late events of an abandoned run are dropped.
      EXPECT_FALSE(t.Synchronize(run, [&] { terminated.push_back(999); }));
    }
  };
  t.OnTerminate = [&] { terminated.push_back(t.CurrentRun()->id()); };
  ASSERT_TRUE(t.Execute());
  ASSERT_TRUE(PumpUntil([&] { return firstWaiting.load(); }));
  uint64_t first = t.CurrentRun()->id();
  ASSERT_TRUE(t.Execute(true));
  EXPECT_EQ(bodies.load(), 2);
  ASSERT_EQ(terminated.size(), 1u);
  EXPECT_NE(terminated[0], first);
}

TEST(ZozThread, ExceptionsOfSynchronisedCalls) {
  ZozThread t;
  std::string seenOnWorker, reported;
  t.OnException = [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported = ex.what();
    }
  };
  t.OnExecute = [&](ZozRun& run) {
    try {
      t.Synchronize(run, [] { throw std::runtime_error("in owner"); });
      seenOnWorker = "swallowed";
    } catch (const std::exception& ex) {
      seenOnWorker = ex.what();
    }
    throw std::runtime_error("in body");
  };
  t.HandleExceptions = true;
  ASSERT_TRUE(t.Execute(true));
  EXPECT_EQ(seenOnWorker, "swallowed");
  EXPECT_EQ(reported, "in body");

  t.HandleExceptions = false;
  ASSERT_TRUE(t.Execute(true));
  EXPECT_EQ(seenOnWorker, "in owner");
}

TEST(ZozThread, WaitTimeoutStopsCooperativelyUnlessKept) {
  ZozThread t;
  std::atomic<bool> sawStop{false};
  t.OnExecute = [&](ZozRun& run) {
    while (!run.Terminated()) std::this_thread::sleep_for(1ms);
    sawStop = true;
  };
  int expired = 0;
  t.OnWaitTimeoutExpired = [&](bool& terminate) {
    terminate = ++expired > 1;  // keep it running the first time
  };
  t.WaitTimeout = 50;
  EXPECT_TRUE(t.Execute(true));  // kept: the wait ends, the run goes on
  EXPECT_TRUE(t.Running());
  EXPECT_FALSE(t.WaitFor());  // second expiry: stopped and abandoned
  EXPECT_EQ(expired, 2);
  ASSERT_TRUE(PumpUntil([&] { return sawStop.load(); }));
}

TEST(ZozThread, DestroyingWhileTheWorkerWaitsForTheOwnerDoesNotDeadlock) {
  std::atomic<bool> inBody{false};
  int ran = 0;
  {
    ZozThread t;
    t.OnExecute = [&](ZozRun& run) {
      inBody = true;
      std::this_thread::sleep_for(50ms);  // the owner is in the destructor by now
      t.Synchronize(run, [&] { ++ran; });
    };
    ASSERT_TRUE(t.Execute());
    ASSERT_TRUE(PumpUntil([&] { return inBody.load(); }));
  }
  EXPECT_EQ(ran, 0);
}

TEST(ZozThread, WaitingForTheBodysEvent) {
  ZozThread t;
  std::atomic<bool> release{false};
  t.OnExecute = [&](ZozRun& run) {
    run.SignalEvent();
    while (!release && !run.Terminated()) std::this_thread::sleep_for(1ms);
  };
  std::shared_ptr<ZozWaitEvent> event;
  EXPECT_TRUE(t.ExecuteAndWaitForEvent(event));
  EXPECT_FALSE(event);
  EXPECT_TRUE(t.Running());
  EXPECT_FALSE(t.ExecuteAndWaitForEvent(event));  // refused while running
  release = true;
  ASSERT_TRUE(t.WaitFor());

  t.OnExecute = [](ZozRun&) {};  // ends without signalling
  EXPECT_FALSE(t.ExecuteAndWaitForEvent(event));
  EXPECT_FALSE(t.WaitForEvent(event));  // nothing running
}

TEST(ZozWait, StopWaitFromAnotherThreadEndsTheWait) {
  std::shared_ptr<ZozWaitEvent> event;
  std::thread other;
  bool started = false;
  // The waiter publishes the event through a posted call.
  plat::PostCall(plat::EventLoop::ForThisThread().id(), [&] {
    started = true;
    std::shared_ptr<ZozWaitEvent> copy = event;
    other = std::thread([copy] { StopWait(copy); });
  });
  Wait(event, 0, true);
  EXPECT_TRUE(started);
  EXPECT_FALSE(event);
  other.join();
  Wait(event, 30, true);  // nobody signals: the limit ends it
  StopWait(event);        // empty: nothing happens
}

size_t threadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ZozThread, NeverStartedComponentEndsCleanlyWithoutAThread) {
  const size_t before = threadsOfThisProcess();
  {
    ZozThread t;
    t.SetPriority(TThreadPriority::tpLower);  // kept for the worker of the first run
    EXPECT_EQ(threadsOfThisProcess(), before);
    EXPECT_FALSE(t.Running());
    t.Terminate(true);  // nothing to stop
  }
  ZozThread t;
  t.SetPriority(TThreadPriority::tpLower);
  bool ran = false;
  t.OnExecute = [&](ZozRun&) { ran = true; };
  ASSERT_TRUE(t.Execute(true));
  EXPECT_TRUE(ran);
  EXPECT_EQ(threadsOfThisProcess(), before + 1);
}

}  // namespace
}  // namespace zoz
