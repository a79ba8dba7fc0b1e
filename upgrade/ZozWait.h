// Waiting while the owner's loop keeps running, and the host-name online test.
//
// A ZozWaitEvent is made by Wait (or ZozThread::ExecuteAndWaitForEvent) on the
// waiting thread and may be signalled from any thread with StopWait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/EventLoop.h"

namespace zoz {

class ZozWaitEvent {
 public:
  explicit ZozWaitEvent(plat::LoopId waiter) : waiter_(waiter) {}
  bool Signalled() const { return signalled_.load(std::memory_order_acquire); }
  void Signal();  // any thread; wakes the waiter

 private:
  plat::LoopId waiter_;
  std::atomic<bool> signalled_{false};
};

// Makes `event`, then runs this thread's loop until it is signalled, the time
// limit (ms in all, 0 = none) passes, or (with stopOnTerminate) the loop quits.
// `event` is empty again afterwards.
void Wait(std::shared_ptr<ZozWaitEvent>& event, uint32_t timeoutMs, bool stopOnTerminate);
// Signals an event that is being waited for; nothing when `event` is empty.
void StopWait(const std::shared_ptr<ZozWaitEvent>& event);

// Runs this thread's loop until `done` holds, the loop quits (false) or, with
// a limit, it runs out (false). The building block of every wait here.
template <class Pred>
bool PumpUntil(Pred done, uint32_t timeoutMs);

// Whether the machine's own name resolves to an address other than 127.0.0.1
// (there is no dial-up state to ask).
bool IsOnline();

// Asks the program's main loop to end.
void ShutdownApplication();

}  // namespace zoz

#include "upgrade/ZozWait.inl"
