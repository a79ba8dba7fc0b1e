// A lock for critical sections of a few instructions that many threads take at high
// rates (counters and settings of an account every request reads, a log's append): a
// thread that finds it taken retries for a short while before it sleeps. The holder
// leaves within that while almost always, so the taker seldom sleeps and the holder
// seldom has a sleeper to wake (each a system call); a holder that stays longer (it
// was preempted, or does file work under the lock) costs the taker one sleep, as a
// plain mutex would.
//
// Same semantics as the mutex it wraps (std::mutex, or std::recursive_mutex for
// ShortRecursiveLock); usable with std::lock_guard and std::unique_lock. Any thread.
#pragma once

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace plat {

template <class Mutex>
class BasicShortLock {
 public:
  void lock() {
    if (mu_.try_lock()) return;
    for (int i = 0; i < kTries; ++i) {
      for (int p = 0; p < kPausesPerTry; ++p) Relax();
      if (mu_.try_lock()) return;
    }
    mu_.lock();
  }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  // About a microsecond or two of retrying before the taker sleeps.
  static constexpr int kTries = 40;
  static constexpr int kPausesPerTry = 4;
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  Mutex mu_;
};

using ShortLock = BasicShortLock<std::mutex>;
using ShortRecursiveLock = BasicShortLock<std::recursive_mutex>;

}  // namespace plat
