// SlotCounter: adds from many threads all count, a set replaces every slot, and sums
// stop at the largest value instead of wrapping.
#include "platform/SlotCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace plat {
namespace {

TEST(SlotCounterTest, AddsFromManyThreadsSetAndSaturation) {
  SlotCounter c;
  EXPECT_EQ(c.Get(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)  // more threads than slots: some share one
    threads.emplace_back([&c] {
      for (int i = 0; i < 20000; ++i) c.Add(3);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(c.Get(), 12 * 20000 * 3);
  c.Set(5);
  EXPECT_EQ(c.Get(), 5);

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  c.Set(kMax - 1);
  std::thread([&c] { c.Add(10); }).join();  // another slot: the sum saturates
  c.Add(10);                                // this slot saturates on its own
  EXPECT_EQ(c.Get(), kMax);
  EXPECT_EQ(SlotCounter(7).Get(), 7);
}

}  // namespace
}  // namespace plat
