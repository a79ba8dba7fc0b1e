// Test helpers: bounded pumping of the calling thread's loop.
#pragma once

#include <chrono>
#include <functional>

#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace plat::test {

// Pumps until pred() holds or `limit` passes (a guard, not a timing check).
inline bool PumpUntil(EventLoop& loop, const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  Timer guard(std::chrono::milliseconds(20), [] {});  // wakes GetMessage now and then
  Message m;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!loop.GetMessage(m)) return pred();
    loop.Dispatch(m);
  }
  return true;
}

// Pumps for a while: lets anything that is due arrive.
inline void PumpFor(EventLoop& loop, std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  PumpUntil(loop, [&] { return std::chrono::steady_clock::now() >= until; }, span + std::chrono::seconds(5));
}

}  // namespace plat::test
