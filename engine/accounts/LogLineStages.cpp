#include "engine/accounts/LogLineStages.h"

#include <mutex>

namespace bv::accounts {

size_t LogLineStages::Add(std::string_view line) {
  Stage& s = stages_[plat::ThreadGroup()];
  std::lock_guard<plat::ShortLock> guard(s.lock);
  // Numbered under the stage's lock: a drain that saw this number waits here until the
  // line is in, so it never leaves a line out that an earlier number promised.
  const uint64_t number = staged_.fetch_add(1, std::memory_order_acq_rel);
  s.bytes.append(line);
  s.marks.emplace_back(number, s.bytes.size());
  return s.marks.size();
}

void LogLineStages::Drain(const std::function<void(std::string_view)>& sink) {
  const uint64_t end = staged_.load(std::memory_order_acquire);
  if (end == taken_) return;
  for (size_t i = 0; i < kStages; ++i) {
    Stage& s = stages_[i];
    Taken& t = drained_[i];
    t.bytes.clear();
    t.marks.clear();
    t.next = 0;
    std::lock_guard<plat::ShortLock> guard(s.lock);
    if (s.marks.empty()) continue;
    if (s.marks.back().first < end) {  // the usual case: all of it, by swapping rooms
      std::swap(s.bytes, t.bytes);
      std::swap(s.marks, t.marks);
      continue;
    }
    // Lines numbered since the drain began stay for the next one.
    size_t count = 0;
    while (count < s.marks.size() && s.marks[count].first < end) ++count;
    if (count == 0) continue;
    const size_t cut = s.marks[count - 1].second;
    t.bytes.assign(s.bytes, 0, cut);
    t.marks.assign(s.marks.begin(), s.marks.begin() + static_cast<std::ptrdiff_t>(count));
    s.bytes.erase(0, cut);
    s.marks.erase(s.marks.begin(), s.marks.begin() + static_cast<std::ptrdiff_t>(count));
    for (auto& mark : s.marks) mark.second -= cut;
  }
  // Each stage is in number order: hand on the lowest head until all are out.
  for (;;) {
    Taken* lowest = nullptr;
    for (Taken& t : drained_)
      if (t.next < t.marks.size() && (!lowest || t.marks[t.next].first < lowest->marks[lowest->next].first))
        lowest = &t;
    if (!lowest) break;
    const size_t from = lowest->next == 0 ? 0 : lowest->marks[lowest->next - 1].second;
    const size_t to = lowest->marks[lowest->next].second;
    ++lowest->next;
    sink(std::string_view(lowest->bytes).substr(from, to - from));
  }
  taken_ = end;
}

}  // namespace bv::accounts
