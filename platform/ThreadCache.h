// The calling thread's cache of freed heap blocks.
//
// The program's allocator keeps a small cache of freed blocks per thread, so a busy
// thread allocates without locks. ReleaseIdleMemory hands the calling thread's cache
// back to the shared heap, which returns whole free pages to the system a moment later;
// loop threads call it once they have been idle a while (LoopThread). Without the
// pooled allocator (tests, sanitizer builds) it does nothing.
#pragma once

#include <chrono>
#include <cstddef>

namespace plat {

// How long a loop thread waits with nothing to do before it releases its cache.
inline constexpr std::chrono::milliseconds kThreadCacheIdleRelease{200};
// How many posts and I/O events one loop handles before idle loops start releasing
// their caches: until then the threads hold little, and the allocator's control
// interface, which the release goes through, costs some memory of its own when first
// used.
inline constexpr size_t kThreadCacheReleaseWork = 256;

// What a loop gives back once idle (kThreadCacheIdleRelease), given the posts and I/O
// events it handled since its last idle call: its thread cache (once some loop's work
// has added up to kThreadCacheReleaseWork), and the pages of window slots left
// without windows.
void ReleaseIdleMemory(size_t work);

}  // namespace plat
