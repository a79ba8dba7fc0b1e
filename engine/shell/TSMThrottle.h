// TSMThrottle: holds one transfer at or below a rate limit. The connection calls Delay
// after every chunk with the running byte total and the limit (bytes per second) and
// pauses for the returned milliseconds when it is above 0 (-1: no pause computed).
//
// API summary
//   TSMThrottle t;  t.Clear();                 at the start of each transfer
//   int64_t ms = t.Delay(total, limit, true);  noWait: only compute the pause
//   TSMThrottle(ThrottleClock clock)           tests inject a millisecond clock
// The clock is monotonic (steady_clock) unless injected. A limit of 0 or below (other
// than -1, unlimited) is treated as unlimited and returns -1.
// Threads: owned and called by one connection's worker thread; no lock.
#pragma once

#include <cstdint>
#include <functional>

namespace bv::shell {

using ThrottleClock = std::function<int64_t()>;  // milliseconds, never decreasing

class TSMThrottle {
 public:
  TSMThrottle();
  explicit TSMThrottle(ThrottleClock clock);

  TSMThrottle& Clear();
  int64_t Delay(int64_t total, int64_t limit, bool noWait = true);

  int64_t SampleInterval() const { return SampleInterval_; }
  int64_t LastWait() const { return LastWait_; }
  int64_t LastLimit() const { return LastLimit_; }

 private:
  int64_t now() const;
  int64_t computePause(int64_t total, int64_t limit);

  ThrottleClock clock_;
  int64_t CallCount_ = 0;
  int64_t SampleInterval_ = 0;
  int64_t SampleStartTick_ = 0;
  int64_t SampleStartTotal_ = 0;
  int64_t LastLimit_ = 0;
  int64_t LastWait_ = 0;
  int64_t BytesSinceLastCall_ = 0;
  int64_t PreviousTotal_ = 0;
  int64_t SampleBytes_ = 0;
  int64_t SampleElapsed_ = 0;
  double WaitRemainder_ = 0.0;
};

}  // namespace bv::shell
