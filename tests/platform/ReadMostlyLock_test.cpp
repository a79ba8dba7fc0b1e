#include "platform/ReadMostlyLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Writers move a sum between two cells; readers must never see it torn, and every
// writer's change must land.
TEST(ReadMostlyLock, ReadersNeverSeeAHalfDoneWrite) {
  plat::ReadMostlyLock lock;
  int64_t a = 1000, b = 0;  // a + b stays 1000
  int64_t writes = 0;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> torn{0}, reads{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 6; ++r)
    threads.emplace_back([&] {
      while (!stop.load()) {
        std::shared_lock<plat::ReadMostlyLock> g(lock);
        if (a + b != 1000) ++torn;
        ++reads;
      }
    });
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::unique_lock<plat::ReadMostlyLock> g(lock);
        --a;
        std::this_thread::yield();
        ++b;
        ++writes;
        if (a == 0) std::swap(a, b);
      }
    });
  for (size_t i = 6; i < threads.size(); ++i) threads[i].join();
  stop = true;
  for (size_t i = 0; i < 6; ++i) threads[i].join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(writes, 4000);
  EXPECT_GT(reads.load(), 0);
}

// A thread that reads again while it reads (as a shared mutex allows) is never held up
// for good by a writer that waits for it, and the writer gets in afterwards.
TEST(ReadMostlyLock, ReadingAgainUnderAReadWhileAWriterWaits) {
  plat::ReadMostlyLock lock;
  std::shared_lock<plat::ReadMostlyLock> outer(lock);
  auto writer = std::async(std::launch::async, [&] {
    std::unique_lock<plat::ReadMostlyLock> g(lock);
    return true;
  });
  std::this_thread::sleep_for(20ms);  // the writer is waiting now
  {
    std::shared_lock<plat::ReadMostlyLock> again(lock);
    EXPECT_TRUE(again.owns_lock());
  }
  EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout);  // still held by outer
  outer.unlock();
  ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(writer.get());
}

TEST(ReadMostlyLock, TryLocksAnswerWhatHoldsIt) {
  plat::ReadMostlyLock lock;
  {
    std::shared_lock<plat::ReadMostlyLock> r(lock);
    EXPECT_FALSE(lock.try_lock());  // a reader holds it
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
  }
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.try_lock_shared(); }).get());
  EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.try_lock(); }).get());
  lock.unlock();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool ok = lock.try_lock_shared();
                if (ok) lock.unlock_shared();
                return ok;
              }).get());
}

}  // namespace
