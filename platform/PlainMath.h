// A few maths functions without the maths library: the engine links no libm (see
// engine/MathOnDemand.cpp), so its own code rounds with these, and the allocator's
// sampling profiler gets its logarithm and exponential from here.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace plat {

// Rounds to the nearest whole number, halves away from zero, as llround does. Exact for
// every |x| < 2^63 (the fraction x - trunc(x) is computed without error); outside that
// range, and for NaN, the result is unspecified, as llround's is.
constexpr int64_t RoundToInt64(double x) {
  const auto whole = static_cast<int64_t>(x);
  const double fraction = x - static_cast<double>(whole);
  if (fraction >= 0.5) return whole + 1;
  if (fraction <= -0.5) return whole - 1;
  return whole;
}

// As round(): halves away from zero; values too large to have a fraction, infinities and
// NaN come back unchanged.
constexpr double RoundToWhole(double x) {
  if (!(x > -4503599627370496.0 && x < 4503599627370496.0)) return x;  // 2^52, and NaN
  const double r = static_cast<double>(RoundToInt64(x));
  return r == 0 && (std::bit_cast<uint64_t>(x) >> 63) ? -0.0 : r;  // keeps the sign of a zero
}

// Natural logarithm, to within a few units in the last place: x = m * 2^e with m in
// [sqrt(1/2), sqrt(2)), then log(m) = 2 atanh((m - 1) / (m + 1)) by its series.
inline double NaturalLog(double x) {
  if (x != x || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (x == std::numeric_limits<double>::infinity()) return x;
  int e = 0;
  if (x < std::numeric_limits<double>::min()) {  // subnormal: scale into the normal range
    x *= 18014398509481984.0;                     // 2^54
    e = -54;
  }
  auto bits = std::bit_cast<uint64_t>(x);
  e += static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++e;
  }
  const double s = (m - 1) / (m + 1), s2 = s * s;
  double term = s, sum = 0;
  for (int k = 1; k < 40; k += 2) {
    sum += term / k;
    term *= s2;
  }
  return 2 * sum + e * 0.6931471805599453;
}

// e^x, to within a few units in the last place: x = n ln 2 + r with |r| <= ln 2 / 2,
// e^r by its series, then scaled by 2^n.
inline double Exponential(double x) {
  if (x != x) return x;
  if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
  if (x < -745.1332191019412) return 0;
  const double n = RoundToWhole(x * 1.4426950408889634);
  const double r = (x - n * 0.6931471803691238) - n * 1.9082149292705877e-10;  // ln 2, split
  double term = 1, sum = 1;
  for (int k = 1; k < 30; ++k) {
    term *= r / k;
    sum += term;
  }
  // 2^n in two steps, so that results near the ends of the range stay exact
  const int ni = static_cast<int>(n);
  const int half = ni / 2;
  const auto pow2 = [](int p) { return std::bit_cast<double>(static_cast<uint64_t>(p + 1023) << 52); };
  return sum * pow2(half) * pow2(ni - half);
}

}  // namespace plat
