#include "engine/web/httpThreadManager.h"

#include <gtest/gtest.h>

#include <algorithm>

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
  httpThreadManager pool([](THTTPThread&, int, const plat::ConnectionEnds&) {}, [&now] { return now; });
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
  httpThreadManager pool([](THTTPThread&, int, const plat::ConnectionEnds&) {}, [&now] { return now; });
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
  httpThreadManager pool([](THTTPThread&, int, const plat::ConnectionEnds&) {});
  THTTPThread* a = pool.Acquire();
  THTTPThread* b = pool.Acquire();
  ASSERT_NE(a, b);
  EXPECT_EQ(pool.WorkerCount(), 2u);
  pool.Release(a);
  EXPECT_EQ(pool.Acquire(), a);
  pool.Release(nullptr);  // not in the pool: only counted
  EXPECT_EQ(pool.WorkerCount(), 2u);
  EXPECT_EQ(pool.BusyCount(), 2u);
  pool.StopAll();
  EXPECT_EQ(pool.Acquire(), nullptr);
}

// Shared workers: new ones up to one per processor (never above the cap), then the
// least loaded; an idle one always first.
TEST(Pool, SharesWorkersUpToOnePerProcessor) {
  struct Row {
    unsigned processors;
    size_t connections, workers, most;
  };
  // processors 4: four shared workers; 100: the cap of a quiet second (6) decides.
  for (const Row& r : {Row{4, 3, 3, 1}, Row{4, 10, 4, 3}, Row{100, 20, 6, 4}}) {
    httpThreadManager pool([](THTTPThread&, int, const plat::ConnectionEnds&) {}, {}, r.processors);
    std::vector<THTTPThread*> got;
    for (size_t i = 0; i < r.connections; ++i) got.push_back(pool.Acquire());
    EXPECT_EQ(pool.WorkerCount(), r.workers) << r.processors << "/" << r.connections;
    size_t most = 0, total = 0;
    for (THTTPThread* w : pool.Workers()) {
      most = std::max(most, pool.ConnectionsOf(w));
      total += pool.ConnectionsOf(w);
    }
    EXPECT_EQ(most, r.most) << r.processors << "/" << r.connections;
    EXPECT_EQ(total, r.connections);
  }
  httpThreadManager pool([](THTTPThread&, int, const plat::ConnectionEnds&) {}, {}, 2);
  THTTPThread* a = pool.Acquire();
  THTTPThread* b = pool.Acquire();
  EXPECT_EQ(pool.Acquire(), a);  // both busy: the first of the least loaded
  pool.Release(b);
  EXPECT_EQ(pool.Acquire(), b);  // idle first
  EXPECT_EQ(pool.ConnectionsOf(a), 2u);
  EXPECT_EQ(pool.BusyCount(), 2u);
}

// A worker of one connection alone: Reserve only while it holds that one, AcquireOwn an
// idle or new one (above the shared limit too); Acquire hands out neither until idle.
TEST(Pool, OwnWorkersTakeNoOtherConnection) {
  httpThreadManager pool([](THTTPThread&, int, const plat::ConnectionEnds&) {}, {}, 2);  // two shared at most
  THTTPThread* a = pool.Acquire();
  EXPECT_TRUE(pool.Reserve(a));
  EXPECT_TRUE(pool.Reserve(a));
  THTTPThread* b = pool.Acquire();
  THTTPThread* c = pool.Acquire();  // a is no shared worker: b and c are the two
  EXPECT_EQ(pool.Acquire(), b);
  EXPECT_EQ(pool.Acquire(), c);
  EXPECT_FALSE(pool.Reserve(b));  // b holds two
  THTTPThread* own = pool.AcquireOwn();
  for (THTTPThread* w : {a, b, c}) EXPECT_NE(own, w);
  EXPECT_EQ(pool.WorkerCount(), 4u);
  EXPECT_EQ(pool.Acquire(), b);
  EXPECT_EQ(pool.ConnectionsOf(own), 1u);
  EXPECT_EQ(pool.ConnectionsOf(a), 1u);
  // a's connection goes: a is shared and idle again, the first one handed out.
  pool.Release(a);
  EXPECT_EQ(pool.Acquire(), a);
  EXPECT_EQ(pool.Acquire(), a);
  EXPECT_FALSE(pool.Reserve(nullptr));
  pool.StopAll();
  EXPECT_EQ(pool.AcquireOwn(), nullptr);
}

}  // namespace
}  // namespace bv::web
