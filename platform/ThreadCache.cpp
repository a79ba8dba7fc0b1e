#include "platform/ThreadCache.h"

#include <atomic>
#include <cstddef>

#include "platform/Window.h"

// The allocator's control call, present only when the program links it (weak: null
// otherwise).
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace plat {

void ReleaseIdleMemory(size_t work) {
  // Until one loop has done some work the threads hold little, and the first call of
  // the allocator's control interface sets up memory of its own: no release before.
  static std::atomic<bool> worked{false};
  thread_local size_t done = 0;
  if (!worked.load(std::memory_order_relaxed) && (done += work) >= kThreadCacheReleaseWork)
    worked.store(true, std::memory_order_relaxed);
  // The flush is written here rather than in a function of its own: this runs after every
  // burst, and its code then sits with the loop's, in pages already mapped.
  if (worked.load(std::memory_order_relaxed) && mallctl != nullptr)
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  Window::ReleaseFreeSlots();
}

}  // namespace plat
