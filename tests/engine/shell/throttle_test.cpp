// TSMThrottle on a fake clock: the documented sequences, the guards, and the rate it
// holds over a simulated link ten times faster than the limit.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/shell/TSMThrottle.h"

using namespace bv::shell;

namespace {

struct FakeClock {
  int64_t us = 1000000;
  ThrottleClock fn() {
    return [this] { return us / 1000; };
  }
};

}  // namespace

TEST(TSMThrottle, FirstCallRecordsAndUnlimitedNeverPauses) {
  FakeClock clock;
  TSMThrottle t(clock.fn());
  t.Clear();
  EXPECT_EQ(t.Delay(0, 10000), -1);
  clock.us += 10000;
  EXPECT_EQ(t.Delay(0, 10000), -1);  // total still 0: no sample begins
  EXPECT_EQ(t.Delay(1460, 10000), -1);  // first non-zero total starts the sample
  clock.us += 100000;
  // 1460 bytes: first = trunc(1460 * 1000 / 30000) = 48, interval stays 1.
  EXPECT_EQ(t.Delay(2920, 10000), 48);
  EXPECT_EQ(t.SampleInterval(), 1);

  TSMThrottle u(clock.fn());
  u.Clear();
  for (int i = 1; i < 100; ++i) {
    clock.us += 1000;
    EXPECT_EQ(u.Delay(i * 1000, -1), -1);
  }
  EXPECT_EQ(u.LastLimit(), 0);
}

TEST(TSMThrottle, GuardsAndCaps) {
  FakeClock clock;
  TSMThrottle t(clock.fn());
  t.Clear();
  t.Delay(1, 0);
  EXPECT_EQ(t.Delay(100000, 0), -1);  // limit 0 would divide by zero
  EXPECT_EQ(t.Delay(200000, -5), -1);

  // A first estimate of 20000 ms is handed out as 5000 ms.
  TSMThrottle big(clock.fn());
  big.Clear();
  big.Delay(1, 1);
  clock.us += 1000;
  EXPECT_EQ(big.Delay(61, 1), 5000);  // 60 bytes at 1 B/s: trunc(60000/3) = 20000
  // The steady state has no cap: the same limit scales the last pause.
  clock.us += 1000;
  int64_t steady = big.Delay(121, 1);
  EXPECT_GT(steady, 10000);
}

TEST(TSMThrottle, ZeroByteSampleShrinksThePause) {
  FakeClock clock;
  TSMThrottle t(clock.fn());
  t.Clear();
  t.Delay(1000, 1000000);
  clock.us += 1000;
  int64_t first = t.Delay(400000, 1000000);  // interval 1 (first >= 11)
  ASSERT_EQ(t.SampleInterval(), 1);
  ASSERT_GT(first, 0);
  clock.us += 1000;
  int64_t next = t.Delay(400000, 1000000);  // nothing moved
  EXPECT_LT(next, first);
}

TEST(TSMThrottle, HoldsTheRateOverThreeSecondsOnAFastLink) {
  for (int64_t limit : {8 * 1024, 100 * 1024, 1024 * 1024, 10 * 1024 * 1024}) {
    FakeClock clock;
    TSMThrottle t(clock.fn());
    t.Clear();
    const double linkBytesPerUs = limit * 10 / 1e6;
    const int64_t chunk = std::max<int64_t>(1460, limit / 100);
    // The first chunks pass before the first sample closes; the rate is held from
    // the first pause on, over 3 s.
    int64_t total = 0, startUs = -1, startTotal = 0;
    while (startUs < 0 || clock.us - startUs < 3000000) {
      total += chunk;
      clock.us += static_cast<int64_t>(std::ceil(chunk / linkBytesPerUs));
      int64_t pause = t.Delay(total, limit);
      if (pause > 0) clock.us += pause * 1000;
      if (pause > 0 && startUs < 0) {
        startUs = clock.us;
        startTotal = total;
      }
    }
    double rate = (total - startTotal) / ((clock.us - startUs) / 1e6);
    // Settles at about limit * 1000 / 1024 (the divisor is 1024).
    EXPECT_NEAR(rate / limit, 1.0, 0.05) << "limit " << limit << " rate " << rate;
    t.Clear();
    EXPECT_EQ(t.Delay(0, limit), -1);
  }
}
