/*
 * Keeps at most one loop timer entry per Timer: arming always drops the old entry first. The loop
 * is held weakly, so a timer that outlives its loop disarms without touching it.
 */
#include "platform/Timer.h"

#include "platform/LoopCore.h"

namespace plat {

Timer::Timer(std::chrono::milliseconds interval, std::function<void()> onTick)
    : interval_(interval), onTick_(std::move(onTick)) {
  loop_ = EventLoop::ForThisThread().core().shared_from_this();
  if (interval_.count() > 0) setEnabled(true);
}

Timer::~Timer() {
  disarm();
}

void Timer::arm() {
  // Dropping the old entry first is what makes setInterval restart the period from now instead of
  // leaving two entries ticking.
  disarm();
  auto core = loop_.lock();
  if (!core || core->ended() || interval_.count() <= 0) return;
  detail::TimerEntry e;
  e.interval = interval_;
  e.callback = [this] {
    if (onTick_) {
      auto cb = onTick_;  // the callback may destroy or re-arm this timer
      cb();
    }
  };
  handle_ = core->addTimer(std::move(e));
}

void Timer::disarm() {
  if (!handle_) return;
  // With the loop gone its entries went with it, so only the handle is cleared.
  if (auto core = loop_.lock()) core->removeTimer(handle_);
  handle_ = 0;
}

void Timer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_)
    arm();
  else
    disarm();
}

void Timer::setInterval(std::chrono::milliseconds interval) {
  interval_ = interval;
  if (enabled_) arm();
}

void Timer::setOnTick(std::function<void()> onTick) {
  onTick_ = std::move(onTick);
}

}  // namespace plat
