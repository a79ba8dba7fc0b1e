// Re-entrant critical section: the same thread may enter again (a client list
// lock taken again by a count query inside the owner's notification).
//
// Owner: the object it guards; usable from any thread.
#pragma once

#include <mutex>

namespace plat {

class RecursiveLock {
 public:
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }
  void Enter() { lock(); }
  void Leave() { unlock(); }

 private:
  std::recursive_mutex mu_;
};

using RecursiveGuard = std::lock_guard<RecursiveLock>;

}  // namespace plat
