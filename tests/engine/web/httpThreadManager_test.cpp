#include "engine/web/httpThreadManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/EventLoop.h"

namespace bv::web {
namespace {

TEST(PoolCap, Thresholds) {
  const std::pair<uint32_t, uint32_t> rows[] = {{0, 6},    {10, 6},   {11, 12},  {40, 12},  {41, 50},
                                                {100, 50}, {101, 100}, {200, 100}, {201, 200}, {5000, 200}};
  for (auto [closes, cap] : rows) EXPECT_EQ(PoolCapFor(closes), cap) << closes;
}

// A pool of n busy workers (each held by one connection) whose last closed window
// counted `closes` releases; then one release: does the released worker stay?
bool keepsReleased(size_t n, uint32_t closes) {
  int64_t now = 0;
  httpThreadManager pool([&now] { return now; });
  std::vector<THTTPThread*> busy;
  for (size_t i = 0; i < n; ++i) busy.push_back(pool.AcquireOwn());
  // Fill one window with `closes` releases (re-acquiring keeps the pool size).
  for (uint32_t i = 0; i < closes; ++i) {
    pool.Release(busy[0]);
    busy[0] = pool.AcquireOwn();
  }
  now += 1500;  // the next release closes that window
  const size_t before = pool.WorkerCount();
  pool.Release(busy[1]);
  return pool.WorkerCount() == before;
}

TEST(Pool, CapFollowsTheLastWindow) {
  EXPECT_TRUE(keepsReleased(30, 41));
  EXPECT_FALSE(keepsReleased(30, 40));
  EXPECT_TRUE(keepsReleased(6, 0));
  EXPECT_FALSE(keepsReleased(7, 0));
}

// After a burst the cap follows the last second, not the last window that saw a
// release: a release long after the burst, or the tick's trim, shrinks the pool.
TEST(Pool, BurstOverShrinksThePool) {
  int64_t now = 0;
  httpThreadManager pool([&now] { return now; });
  std::vector<THTTPThread*> busy;
  for (int i = 0; i < 30; ++i) busy.push_back(pool.AcquireOwn());
  for (int i = 0; i < 60; ++i) {  // a busy second: cap 50 for the next one
    pool.Release(busy[0]);
    busy[0] = pool.AcquireOwn();
  }
  now += 1500;
  for (int i = 1; i < 20; ++i) pool.Release(busy[static_cast<size_t>(i)], false);
  EXPECT_EQ(pool.WorkerCount(), 30u);  // within the cap of the busy second
  pool.Trim();
  EXPECT_EQ(pool.WorkerCount(), 30u);
  now += 3000;  // a quiet second since
  pool.Trim();
  EXPECT_EQ(pool.WorkerCount(), 11u);  // the 11 busy ones stay, the idle ones go
  pool.Release(busy[20]);
  EXPECT_EQ(pool.WorkerCount(), 10u);
  for (int i = 21; i < 30; ++i) pool.Release(busy[static_cast<size_t>(i)]);
  pool.Release(busy[0]);
  now += 3000;
  pool.Trim();
  EXPECT_EQ(pool.WorkerCount(), 6u);
}

TEST(Pool, ReusesIdleWorkersInOrder) {
  httpThreadManager pool;
  THTTPThread* a = pool.AcquireOwn();
  THTTPThread* b = pool.AcquireOwn();
  ASSERT_NE(a, b);
  EXPECT_EQ(pool.WorkerCount(), 2u);
  pool.Release(a, false);
  EXPECT_EQ(pool.AcquireOwn(), a);
  pool.Release(nullptr);  // not in the pool: only counted
  EXPECT_EQ(pool.WorkerCount(), 2u);
  EXPECT_EQ(pool.BusyCount(), 2u);
  pool.StopAll();
  EXPECT_EQ(pool.AcquireOwn(), nullptr);
}

// Carriers: a fixed set, each set up on its own loop before anything else runs there;
// they are never handed out as own workers, and releasing one only counts.
TEST(Pool, CarriersAreFixedAndNeverOwn) {
  httpThreadManager pool;
  std::mutex m;
  std::vector<std::pair<size_t, bool>> setUps;  // index, ran on that carrier's loop
  ASSERT_TRUE(pool.StartCarriers(3, [&](THTTPThread& t) {
    plat::EventLoop* loop = plat::EventLoop::Current();
    std::lock_guard<std::mutex> g(m);
    setUps.emplace_back(t.Index(), loop && loop->id() == t.loopId());
  }));
  ASSERT_EQ(pool.Carriers().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(pool.Carriers()[i]->IsCarrier());
    EXPECT_EQ(pool.Carriers()[i]->Index(), i);
  }
  for (int tries = 0; tries < 500; ++tries) {
    {
      std::lock_guard<std::mutex> g(m);
      if (setUps.size() == 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(setUps.size(), 3u);
    for (auto [index, onItsLoop] : setUps) EXPECT_TRUE(onItsLoop) << index;
  }
  EXPECT_EQ(pool.WorkerCount(), 0u);
  THTTPThread* own = pool.AcquireOwn();
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->IsCarrier());
  for (THTTPThread* c : pool.Carriers()) EXPECT_NE(own, c);
  pool.Release(pool.Carriers()[0]);  // only counted
  EXPECT_EQ(pool.WorkerCount(), 1u);
  EXPECT_EQ(pool.AllThreads().size(), 4u);
  pool.StopAll();
  EXPECT_TRUE(pool.Carriers().empty());
  EXPECT_EQ(pool.AcquireOwn(), nullptr);
}

}  // namespace
}  // namespace bv::web
