#include "engine/ftp/ftpThreadManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace bv::ftp {
namespace {

TFTPThread::NewClientHandler noHandler() {
  return [](TFTPThread&, int, const plat::ConnectionEnds&) {};
}

TEST(FtpThreadManager, GrowsToTwoWorkersPerProcessorAndFillsThemEvenly) {
  ftpThreadManager pool(noHandler(), 2);
  pool.Start();
  EXPECT_EQ(pool.WorkerCount(), 0u);  // none before the first connection
  std::vector<TFTPThread*> got;
  for (int i = 0; i < 4; ++i) got.push_back(pool.Acquire());
  ASSERT_EQ(pool.WorkerCount(), 4u);  // one each for the first sessions
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pool.Workers()[i], got[i]);
  for (int i = 4; i < 128; ++i) got.push_back(pool.Acquire());
  EXPECT_EQ(pool.WorkerCount(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(pool.ConnectionsOf(i), 32);
  TFTPThread* fifth = pool.Acquire();
  EXPECT_EQ(pool.WorkerCount(), 5u);
  EXPECT_EQ(pool.Workers().back(), fifth);
  // Releasing the last connection of the surplus worker retires it.
  pool.Release(fifth);
  EXPECT_EQ(pool.WorkerCount(), 4u);
  // Releasing every connection of a base worker keeps it.
  TFTPThread* first = pool.Workers()[0];
  for (int i = 0; i < 32; ++i) pool.Release(first);
  EXPECT_EQ(pool.WorkerCount(), 4u);
  EXPECT_EQ(pool.ConnectionsOf(0), 0);
  EXPECT_EQ(pool.Connections(), 96);
  pool.StopAll();
  EXPECT_EQ(pool.WorkerCount(), 0u);
  EXPECT_EQ(pool.Acquire(), nullptr);
}

TEST(FtpThreadManager, PicksTheFirstOfTheLeastLoaded) {
  ftpThreadManager pool(noHandler(), 1);
  pool.Start();
  pool.Acquire();
  pool.Acquire();
  ASSERT_EQ(pool.WorkerCount(), 2u);
  const auto w = pool.Workers();
  EXPECT_EQ(pool.Acquire(), w[0]);
  EXPECT_EQ(pool.Acquire(), w[1]);
  pool.Release(w[0]);  // counts 1, 2
  EXPECT_EQ(pool.Acquire(), w[0]);
  pool.Release(nullptr);  // unknown: nothing changes
  EXPECT_EQ(pool.ConnectionsOf(0), 2);
  EXPECT_EQ(pool.ConnectionsOf(1), 2);
}

TEST(FtpThreadManager, RetirementKeepsTheOrderAndStopEndsAGrownPool) {
  ftpThreadManager pool(noHandler(), 1);
  pool.Start();
  for (int i = 0; i < 64; ++i) pool.Acquire();
  TFTPThread* third = pool.Acquire();
  for (int i = 0; i < 31; ++i) pool.Acquire();
  TFTPThread* fourth = pool.Acquire();
  EXPECT_EQ(pool.WorkerCount(), 4u);
  const auto before = pool.Workers();
  for (int i = 0; i < 32; ++i) pool.Release(third);
  const auto after = pool.Workers();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], fourth);
  pool.StopAll();  // joins every worker, the retired one included
}

TEST(FtpThreadManager, IdleWorkersAreRetiredAndJoined) {
  ftpThreadManager pool(noHandler(), 1);
  pool.Start();
  TFTPThread* a = pool.Acquire();
  TFTPThread* b = pool.Acquire();
  pool.Release(b);
  pool.RetireIdle(std::chrono::hours(1));  // not idle long enough: kept
  EXPECT_EQ(pool.WorkerCount(), 2u);
  pool.RetireIdle(std::chrono::milliseconds(0));
  ASSERT_EQ(pool.WorkerCount(), 1u);  // the busy one stays
  EXPECT_EQ(pool.Workers()[0], a);
  // The retired worker ends on its own; a later call joins it.
  for (int i = 0; i < 2000 && pool.RetiredCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.RetireIdle(std::chrono::hours(1));
  }
  EXPECT_EQ(pool.RetiredCount(), 0u);
  // The next session starts a worker again beside the busy one.
  EXPECT_NE(pool.Acquire(), a);
  EXPECT_EQ(pool.WorkerCount(), 2u);
  pool.StopAll();
}

TEST(FtpThreadManager, HandOverRunsTheHandlerOnTheWorker) {
  std::atomic<int> seen{-1};
  std::atomic<bool> onWorker{false};
  ftpThreadManager* self = nullptr;
  ftpThreadManager pool(
      [&](TFTPThread& w, int fd, const plat::ConnectionEnds&) {
        onWorker = plat::EventLoop::Current() != nullptr && self && !self->Workers().empty() &&
                   w.loopId().valid();
        seen = fd;
        ::close(fd);
      },
      1);
  self = &pool;
  pool.Start();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  EXPECT_TRUE(pool.HandOver(fds[0]));
  for (int i = 0; i < 2000 && seen.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(seen.load(), fds[0]);
  EXPECT_TRUE(onWorker.load());
  pool.StopAll();
  int more[2];
  ASSERT_EQ(::pipe(more), 0);
  ::close(more[1]);
  EXPECT_FALSE(pool.HandOver(more[0]));  // stopped: the descriptor is closed, not leaked
  EXPECT_EQ(::fcntl(more[0], F_GETFD), -1);
}

}  // namespace
}  // namespace bv::ftp
