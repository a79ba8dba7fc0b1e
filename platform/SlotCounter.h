// A count kept in a few slots, one per group of threads (ThreadSlot): an add touches
// only its thread's slot, so threads counting side by side do not pass one cache line
// between them; a read sums the slots. Adds and sums stop at INT64_MAX. The slots are
// made on the first add, so a count never added to costs one pointer.
//
//   SlotCounter sent;
//   sent.Add(n);              // any thread
//   int64_t total = sent.Get();
//   sent.Set(0);              // an add made meanwhile may land before or after it
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/ThreadSlot.h"

namespace plat {

class SlotCounter {
 public:
  SlotCounter() = default;
  explicit SlotCounter(int64_t value) { Set(value); }
  ~SlotCounter() { delete slots_.load(std::memory_order_acquire); }
  SlotCounter(const SlotCounter&) = delete;
  SlotCounter& operator=(const SlotCounter&) = delete;

  void Add(int64_t n) {
    std::atomic<int64_t>& v = slots().slot[ThreadSlot() % kSlots].value;
    int64_t now = v.load(std::memory_order_relaxed);
    while (!v.compare_exchange_weak(now, Sum(now, n), std::memory_order_relaxed)) {
    }
  }
  int64_t Get() const {
    const Slots* s = slots_.load(std::memory_order_acquire);
    if (!s) return 0;
    int64_t total = 0;
    for (const Slot& slot : s->slot) total = Sum(total, slot.value.load(std::memory_order_relaxed));
    return total;
  }
  void Set(int64_t value) {
    Slots& s = slots();
    for (size_t i = 1; i < kSlots; ++i) s.slot[i].value.store(0, std::memory_order_relaxed);
    s.slot[0].value.store(value, std::memory_order_relaxed);
  }

 private:
  static constexpr size_t kSlots = 8;
  struct alignas(64) Slot {
    std::atomic<int64_t> value{0};
  };
  struct Slots {
    std::array<Slot, kSlots> slot;
  };

  static int64_t Sum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
      sum = b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
  }
  Slots& slots() {
    Slots* s = slots_.load(std::memory_order_acquire);
    if (s) return *s;
    Slots* made = new Slots;
    if (slots_.compare_exchange_strong(s, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread made them first
    return *s;
  }

  std::atomic<Slots*> slots_{nullptr};
};

}  // namespace plat
