/*
 * Paces one transfer by measuring bytes over a sample of calls and returning a pause in
 * milliseconds. Delay records each chunk's total, closes a sample once CallCount_ reaches
 * SampleInterval_, and hands the sample to computePause. A new limit picks the sample interval
 * from a first estimate. An unchanged limit scales the previous wait by the measured rate over the
 * target and carries the dropped fraction in WaitRemainder_.
 */
#include "engine/shell/TSMThrottle.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace bv::shell {
namespace {

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Longest pause handed out: keeps the double -> integer conversion defined.
constexpr double kMaxPauseMs = 86400000.0;

}  // namespace

TSMThrottle::TSMThrottle() = default;
TSMThrottle::TSMThrottle(ThrottleClock clock) : clock_(std::move(clock)) {}

int64_t TSMThrottle::now() const { return clock_ ? clock_() : steadyMs(); }

TSMThrottle& TSMThrottle::Clear() {
  CallCount_ = 0;
  SampleInterval_ = 1;
  SampleStartTick_ = 0;
  SampleStartTotal_ = 0;
  LastLimit_ = 0;
  LastWait_ = 0;
  BytesSinceLastCall_ = 0;
  PreviousTotal_ = 0;
  SampleBytes_ = 5;
  SampleElapsed_ = 1;
  WaitRemainder_ = 0.0;
  return *this;
}

int64_t TSMThrottle::computePause(int64_t total, int64_t limit) {
  int64_t result;
  // With the same limit, the previous wait is multiplied by rate/target. Example: LastWait_ 100
  // and 2048 bytes in 1000 ms give a rate of 2.048; limit 1024 gives a target of 1.0; x is 204.8,
  // so the pause is 204 ms and 0.8 is carried to the next call.
  if (limit == LastLimit_) {
    double rate = static_cast<double>(SampleBytes_) / static_cast<double>(SampleElapsed_);
    if (rate <= 0.0) rate = 0.001;
    if (LastWait_ == 0) LastWait_ = 1;
    double target = static_cast<double>(limit) / 1024.0;
    double x = static_cast<double>(LastWait_) / (target / rate) + WaitRemainder_;
    if (x > kMaxPauseMs) x = kMaxPauseMs;
    result = static_cast<int64_t>(std::trunc(x));
    WaitRemainder_ = x - static_cast<double>(result);
  } else {
    LastLimit_ = limit;
    double perThird = static_cast<double>(limit) * 3.0;
    double first = std::trunc(static_cast<double>(SampleBytes_) * 1000.0 / perThird);
    if (first > kMaxPauseMs) first = kMaxPauseMs;
    if (first < 0) first = 0;
    uint32_t low = static_cast<uint32_t>(static_cast<int64_t>(first));
    // Example: SampleBytes_ 6000 and limit 1,000,000 give perThird 3,000,000 and first 2, so the
    // interval is 50 and the pause is 6,000,000 / 60,000 = 100 ms.
    SampleInterval_ = low <= 2 ? 50 : low <= 5 ? 30 : low <= 10 ? 10 : 1;
    if (SampleInterval_ > 1) {
      CallCount_ = 0;
      double x = static_cast<double>(SampleBytes_) * 1000.0 / (perThird / SampleInterval_);
      if (x > kMaxPauseMs) x = kMaxPauseMs;
      if (x < 0) x = 0;
      result = static_cast<int64_t>(std::trunc(x));
      // The sample start is moved back by this call's chunk, so the next sample counts it.
      SampleStartTotal_ = total - BytesSinceLastCall_;
    } else {
      result = static_cast<int64_t>(first);
    }
    if (result > 10000) result = 5000;
  }
  return result;
}

int64_t TSMThrottle::Delay(int64_t total, int64_t limit, bool noWait) {
  int64_t result = -1;
  int64_t t = now();
  BytesSinceLastCall_ = total - PreviousTotal_;
  // A SampleStartTotal_ of 0 means no sample is open, and CallCount_ counts only while one is
  // open.
  if (SampleStartTotal_ != 0 && ++CallCount_ >= SampleInterval_) {
    CallCount_ = 0;
    SampleBytes_ = total - SampleStartTotal_;
    SampleElapsed_ = t - SampleStartTick_;
    SampleStartTotal_ = total;
    SampleStartTick_ = t;
    if (SampleElapsed_ <= 0) SampleElapsed_ = 1;
    // -1 is unlimited; a limit of 0 or below never reaches here from the servers and
    // would divide by zero, so it counts as unlimited too.
    if (limit > 0) {
      result = computePause(total, limit);
      if (result >= 0 && !noWait) std::this_thread::sleep_for(std::chrono::milliseconds(result));
      LastWait_ = result;
    }
  }
  PreviousTotal_ = total;
  // With an interval of 1, every call starts a fresh sample, so the next pause is measured over a
  // single chunk.
  if (SampleInterval_ == 1) {
    SampleStartTick_ = t;
    SampleStartTotal_ = total;
  }
  return result;
}

}  // namespace bv::shell
