// Monotonic millisecond tick counts (not wall-clock time; unaffected by clock
// changes). TickCount32 wraps after about 49.7 days, as the classic counter does;
// compare with TickElapsed32 to cross the wrap safely.
#pragma once

#include <cstdint>

namespace plat {

uint64_t TickCount64();
// The same count at the kernel's tick resolution (a few milliseconds), read without
// consulting the clock hardware: for time-outs and freshness checks made per request.
uint64_t CoarseTickCount64();
inline uint32_t TickCount32() { return static_cast<uint32_t>(TickCount64()); }
// Milliseconds from `since` to now, correct across one wrap.
inline uint32_t TickElapsed32(uint32_t since) { return TickCount32() - since; }

}  // namespace plat
