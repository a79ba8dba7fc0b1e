// A count kept in one slot per thread group (ThreadSlot.h): an add touches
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

  void Add(int64_t n) {
    std::atomic<int64_t>& v = slots_.Get()[ThreadGroup()].value;
    int64_t now = v.load(std::memory_order_relaxed);
    while (!v.compare_exchange_weak(now, Sum(now, n), std::memory_order_relaxed)) {
    }
  }
  int64_t Get() const {
    const Slots* s = slots_.IfMade();
    if (!s) return 0;
    int64_t total = 0;
    for (const Slot& slot : *s) total = Sum(total, slot.value.load(std::memory_order_relaxed));
    return total;
  }
  void Set(int64_t value) {
    Slots& s = slots_.Get();
    for (size_t i = 1; i < s.size(); ++i) s[i].value.store(0, std::memory_order_relaxed);
    s[0].value.store(value, std::memory_order_relaxed);
  }

 private:
  struct alignas(64) Slot {
    std::atomic<int64_t> value{0};
  };
  using Slots = std::array<Slot, kThreadGroups>;

  static int64_t Sum(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
      sum = b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
  }
  MadeOnFirstUse<Slots> slots_;
};

}  // namespace plat
