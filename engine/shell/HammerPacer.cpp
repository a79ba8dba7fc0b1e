#include "engine/shell/HammerPacer.h"

#include <algorithm>

namespace bv::shell {

HammerPacer::Verdict HammerPacer::Judge(const std::string& address, const std::function<bool()>& check,
                                        Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = due_.find(address);
  // An address without an entry of its own may be one that found no room: it waits for
  // the overflow entry's step, as every such address does.
  if (it == due_.end()) it = due_.find(std::string());
  if (it != due_.end() && it->second > now) return Verdict{false, false, it->second};
  if (check()) return Verdict{true, true, now};
  return Verdict{true, false, ClaimStep(address, now)};
}

HammerPacer::Clock::time_point HammerPacer::NoteFailure(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  return ClaimStep(address, now);
}

HammerPacer::Clock::time_point HammerPacer::ClaimStep(const std::string& address, Clock::time_point now) {
  auto it = due_.find(address);
  if (it == due_.end()) {
    if (due_.size() >= maxAddresses_) std::erase_if(due_, [now](const auto& e) { return e.second <= now; });
    // The overflow entry keeps one place for itself, so the table never passes its cap.
    const bool room = due_.size() + (due_.count(std::string()) ? 0 : 1) < maxAddresses_;
    it = due_.try_emplace(room ? address : std::string(), Clock::time_point{}).first;
  }
  // The overflow entry may still run another address's step: this one comes after it.
  it->second = std::max(it->second, now) + step_;
  return it->second;
}

std::size_t HammerPacer::Size() const {
  std::lock_guard<std::mutex> g(lock_);
  return due_.size();
}

}  // namespace bv::shell
