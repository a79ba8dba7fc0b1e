// Re-entrant critical section: the same thread may enter again (a client list
// lock taken again by a count query inside the owner's notification).
//
// Taken many times per connection by every thread (a listener's client list): a taker
// that finds it held retries for a moment before it sleeps (ShortLock.h).
//
// Owner: the object it guards; usable from any thread.
#pragma once

#include <mutex>

#include "platform/ShortLock.h"

namespace plat {

class RecursiveLock {
 public:
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }
  void Enter() { lock(); }
  void Leave() { unlock(); }

 private:
  ShortRecursiveLock mu_;
};

using RecursiveGuard = std::lock_guard<RecursiveLock>;

}  // namespace plat
