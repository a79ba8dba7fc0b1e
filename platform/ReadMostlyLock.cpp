#include "platform/ReadMostlyLock.h"

#include <sched.h>

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace plat {
namespace {

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::atomic<size_t> nextSlot{0};

// A wait that starts with a few pauses, then yields, then sleeps a little longer each
// time (a writer's work is a table edit or two; a long one is a file load).
void Pause(unsigned round) {
  if (round < 64) {
    for (int i = 0; i < 8; ++i) Relax();
  } else if (round < 128) {
    sched_yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(round < 256 ? 20 : 200));
  }
}

}  // namespace

size_t ReadMostlyLock::SlotOfThisThread() {
  // Threads take the slots in turn as they first read: a few busy threads (one per
  // processor) each get one of their own.
  thread_local const size_t slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

void ReadMostlyLock::WaitWhileWriting(unsigned round) const {
  for (unsigned r = round; writing_.load(std::memory_order_acquire); ++r) Pause(r);
}

bool ReadMostlyLock::TryEnter(unsigned spins) {
  writing_.store(true, std::memory_order_seq_cst);
  for (unsigned i = 0;; ++i) {
    bool clear = true;
    for (const Slot& s : slots_) {
      if (s.readers.load(std::memory_order_seq_cst) != 0) {
        clear = false;
        break;
      }
    }
    if (clear) return true;
    if (i >= spins) break;
    for (int p = 0; p < 8; ++p) Relax();
  }
  // Readers stay: one of them may be waiting to read again under its own read lock.
  writing_.store(false, std::memory_order_release);
  return false;
}

void ReadMostlyLock::lock() {
  writers_.lock();
  for (unsigned round = 0; !TryEnter(256); ++round) Pause(round);
}

bool ReadMostlyLock::try_lock() {
  if (!writers_.try_lock()) return false;
  if (TryEnter(0)) return true;
  writers_.unlock();
  return false;
}

}  // namespace plat
