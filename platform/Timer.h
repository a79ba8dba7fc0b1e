// A callback timer on the loop of the thread that creates it.
//
// Owner: the creating thread; the creator frees it on that thread. The callback
// runs from that loop's rounds (step 4, after posted messages and I/O). An overdue
// timer fires once and is rescheduled from the time it fired; at most one tick is
// ever pending. Destroying or disabling the timer cancels a pending tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

namespace detail {
class LoopCore;
}

class Timer {
 public:
  // Starts enabled when the interval is above zero.
  Timer(std::chrono::milliseconds interval, std::function<void()> onTick);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  // Restarts the period from now when enabled.
  void setInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds interval() const { return interval_; }
  void setOnTick(std::function<void()> onTick);

 private:
  void arm();
  void disarm();

  std::chrono::milliseconds interval_;
  std::function<void()> onTick_;
  bool enabled_ = false;
  uint64_t handle_ = 0;  // loop timer entry, 0 when none
  std::weak_ptr<detail::LoopCore> loop_;  // loop of the creating thread
};

}  // namespace plat
