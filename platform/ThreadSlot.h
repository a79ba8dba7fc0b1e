// A small number for the calling thread, given once in the order threads first ask
// (0, 1, 2, ...). Data kept in a few slots (counts, staged lines) is spread by it, so
// threads that run side by side mostly write slots of their own.
#pragma once

#include <atomic>
#include <cstddef>

namespace plat {

inline size_t ThreadSlot() {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace plat
