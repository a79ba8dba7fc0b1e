// The calling thread's cache of freed heap blocks.
//
// The program's allocator keeps a small cache of freed blocks per thread, so a busy
// thread allocates without locks. ReleaseThreadCache hands the calling thread's cache
// back to the shared heap, which returns whole free pages to the system a moment later;
// loop threads call it once they have been idle a while (LoopThread). Without the
// pooled allocator (tests, sanitizer builds) it does nothing.
#pragma once

#include <chrono>

namespace plat {

// How long a loop thread waits with nothing to do before it releases its cache.
inline constexpr std::chrono::milliseconds kThreadCacheIdleRelease{200};

void ReleaseThreadCache();

// What a loop gives back once idle (kThreadCacheIdleRelease): its thread cache, and
// the pages of window slots left without windows.
void ReleaseIdleMemory();

}  // namespace plat
