// Thread groups: data that every thread writes (counts, staged lines) is kept in
// kThreadGroups slots, one per group, so threads that run side by side mostly write
// slots of their own. A thread's group is fixed on its first ask (threads are numbered
// 0, 1, 2, ... in that order, the group is the number modulo kThreadGroups).
//
// MadeOnFirstUse holds such slots until something writes them: an object that never
// counts costs one pointer.
#pragma once

#include <atomic>
#include <cstddef>

namespace plat {

inline constexpr size_t kThreadGroups = 8;

inline size_t ThreadGroup() {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kThreadGroups;
  return mine;
}

// A T made by the first thread that asks for it (a thread that loses the race drops its
// own) and freed with the holder.
template <class T>
class MadeOnFirstUse {
 public:
  MadeOnFirstUse() = default;
  MadeOnFirstUse(const MadeOnFirstUse&) = delete;
  MadeOnFirstUse& operator=(const MadeOnFirstUse&) = delete;
  ~MadeOnFirstUse() { delete made_.load(std::memory_order_acquire); }

  T& Get() const {
    T* t = made_.load(std::memory_order_acquire);
    if (t) return *t;
    T* made = new T();
    if (made_.compare_exchange_strong(t, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread made it first
    return *t;
  }
  // Null until made.
  const T* IfMade() const { return made_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<T*> made_{nullptr};
};

}  // namespace plat
