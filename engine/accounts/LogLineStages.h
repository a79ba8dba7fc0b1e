// Lines on their way to one log file, staged per writing thread: writers on different
// threads each append to a stage of their own instead of meeting on the log's lock.
// Every line takes a number from one counter as it is staged, so the lines leave a
// drain in the order they were written, whichever stage holds them.
//
//   LogLineStages stages;
//   if (stages.Add(line) >= kLogBatchLines) { /* drain soon */ }
//   stages.Drain([&](std::string_view l) { file.Write(l); });  // oldest first
//
// Threads: Add from any thread; drains one at a time (the owner's log lock). A drain
// takes every line numbered before it began; a line staged meanwhile waits for the next.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ShortLock.h"
#include "platform/ThreadSlot.h"

namespace bv::accounts {

class LogLineStages {
 public:
  // Stages a line; answers how many lines this thread's stage now holds.
  size_t Add(std::string_view line);
  // Hands every line staged before the call to sink, in the order they were staged.
  void Drain(const std::function<void(std::string_view)>& sink);
  bool Empty() const { return staged_.load(std::memory_order_acquire) == taken_; }

 private:
  static constexpr size_t kStages = plat::kThreadGroups;
  struct alignas(64) Stage {
    plat::ShortLock lock;
    std::string bytes;  // the lines, back to back
    // Per line: its number and where it ends in bytes.
    std::vector<std::pair<uint64_t, size_t>> marks;
  };
  // A stage's lines taken out by a drain (kept between drains for their room).
  struct Taken {
    std::string bytes;
    std::vector<std::pair<uint64_t, size_t>> marks;
    size_t next = 0;  // the first line not handed on yet
  };

  std::array<Stage, kStages> stages_;
  alignas(64) std::atomic<uint64_t> staged_{0};  // numbers given out
  uint64_t taken_ = 0;                          // under the drain: numbers handed on
  std::array<Taken, kStages> drained_;          // under the drain
};

}  // namespace bv::accounts
