// Template part of ZozWait.h.
#pragma once

#include <chrono>
#include <memory>

#include "platform/Timer.h"

namespace zoz {

template <class Pred>
bool PumpUntil(Pred done, uint32_t timeoutMs) {
  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  bool expired = false;
  std::unique_ptr<plat::Timer> limit;
  if (timeoutMs > 0)
    limit = std::make_unique<plat::Timer>(std::chrono::milliseconds(timeoutMs), [&expired] { expired = true; });
  while (!done()) {
    if (expired) return false;
    plat::Message m;
    if (!loop.GetMessage(m)) return done();
    loop.Dispatch(m);
  }
  return true;
}

}  // namespace zoz
