// The maths the engine does without libm, against libm itself.
#include "platform/PlainMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PlainMath, RoundsHalvesAwayFromZeroAsLibmDoes) {
  // The cases include 0.4999999999999999, where x + 0.5 rounds to exactly 1.0 in double
  // arithmetic, so a floor(x + 0.5) approach would give 1 instead of 0. They also include values
  // near 2^52, where only halves or whole numbers can be represented.
  const double cases[] = {0.0, -0.0, 0.4999999999999999, 0.5, -0.5, 1.5, 2.5, -2.5, 2.4999999999999996,
                          1e15 + 0.5, -1e15 - 0.5, 4503599627370495.5, 4503599627370497.0, 1e300, -kInf,
                          86399999.99999999, 0.1 * 86400000, 45000.25 * 86400000.0};
  for (double x : cases) {
    EXPECT_EQ(plat::RoundToWhole(x), std::round(x)) << x;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own.
    EXPECT_EQ(std::signbit(plat::RoundToWhole(x)), std::signbit(std::round(x))) << x;
    // The limit 9e18 stays below 2^63, about 9.22e18, so llround is only asked for values that
    // fit; 1e300 and -inf are skipped.
    if (std::fabs(x) < 9e18) {
      EXPECT_EQ(plat::RoundToInt64(x), std::llround(x)) << x;
    }
  }
  // NaN never compares equal to itself, so it is checked with isnan.
  EXPECT_TRUE(std::isnan(plat::RoundToWhole(std::nan(""))));
}

TEST(PlainMath, LogAndExpFollowLibmClosely) {
  const double logs[] = {1e-310, 1e-300, 1e-5, 0.3, 0.7071, 0.99999, 1.0, 1.0000001, 1.5, 2.0, 3.0,
                         10.0, 12345.678, 1e100, 1.7e308};
  // The tolerance scales with the result but never drops below 4e-16. For example, log(1e100) is
  // about 230.3, which allows an error of about 9.2e-14.
  for (double x : logs) EXPECT_NEAR(plat::NaturalLog(x), std::log(x), 4e-16 * std::fmax(1, std::fabs(std::log(x)))) << x;
  EXPECT_EQ(plat::NaturalLog(1.0), 0.0);
  EXPECT_EQ(plat::NaturalLog(0.0), -kInf);
  EXPECT_EQ(plat::NaturalLog(kInf), kInf);
  EXPECT_TRUE(std::isnan(plat::NaturalLog(-1.0)));

  const double exps[] = {-745.0, -700.0, -20.5, -1.0, -1e-9, 0.0, 1e-9, 0.5, 1.0, 2.302585092994046, 50.0,
                         700.0, 709.7};
  // Comparing the ratio keeps the tolerance relative, since the results run from near the smallest
  // double up to near the largest.
  for (double x : exps) EXPECT_NEAR(plat::Exponential(x) / std::exp(x), 1.0, 1e-15) << x;
  EXPECT_EQ(plat::Exponential(0.0), 1.0);
  // 710 lies above log(DBL_MAX), about 709.78, so the result overflows to infinity; -800
  // underflows to zero.
  EXPECT_EQ(plat::Exponential(710.0), kInf);
  EXPECT_EQ(plat::Exponential(-800.0), 0.0);
}

}  // namespace
