/*
 * Reads the monotonic clock, precise or coarse, and folds seconds and nanoseconds into one
 * millisecond count, dropping any part below a millisecond.
 */
#include "platform/TickCount.h"

#include <time.h>

namespace plat {

uint64_t TickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t CoarseTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace plat
