#include "platform/ThreadCache.h"

#include <cstddef>

#include "platform/Window.h"

// The allocator's control call, present only when the program links it (weak: null
// otherwise).
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace plat {

void ReleaseThreadCache() {
  if (mallctl != nullptr) mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
}

void ReleaseIdleMemory() {
  ReleaseThreadCache();
  Window::ReleaseFreeSlots();
}

}  // namespace plat
