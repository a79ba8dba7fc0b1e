#include "engine/shell/HammerPacer.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <random>

namespace bv::shell {
namespace {

// A strong 64-bit mix (splitmix64's finaliser): the filter's probes of related addresses
// share nothing.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Unknown to clients: nobody can choose addresses whose probes cover another's.
uint64_t RandomSeed() {
  try {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  } catch (const std::exception&) {  // no source of randomness: the clock's is less, not none
    return Mix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
}

}  // namespace

// ---- the filter of failed addresses ------------------------------------------------------------

HammerPacer::FailedSet::FailedSet(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), seed_(RandomSeed()) {}

void HammerPacer::FailedSet::Probes(const std::string& address, std::size_t (&bits)[kProbes]) const {
  const uint64_t h1 = Mix(std::hash<std::string>{}(address) ^ seed_);
  const uint64_t h2 = Mix(h1) | 1;
  for (int i = 0; i < kProbes; ++i)
    bits[i] = static_cast<std::size_t>(h1 + h2 * static_cast<uint64_t>(i)) & (bitCount_ - 1);
}

void HammerPacer::FailedSet::Add(const std::string& address) {
  if (current_.empty()) {
    bitCount_ = std::bit_ceil(capacity_ * 16);
    current_.assign(bitCount_ / 64 + 1, 0);
  }
  std::size_t bits[kProbes];
  Probes(address, bits);
  const auto in = [&bits](const std::vector<uint64_t>& g) {
    return std::all_of(std::begin(bits), std::end(bits), [&g](std::size_t b) { return (g[b / 64] >> (b % 64)) & 1; });
  };
  if (in(current_)) return;  // counted once per generation
  if (added_ >= capacity_) {
    previous_.swap(current_);
    current_.assign(previous_.size(), 0);
    added_ = 0;
  }
  for (std::size_t b : bits) current_[b / 64] |= uint64_t{1} << (b % 64);
  ++added_;
}

bool HammerPacer::FailedSet::Holds(const std::string& address) const {
  if (current_.empty()) return false;
  std::size_t bits[kProbes];
  Probes(address, bits);
  const auto in = [&bits](const std::vector<uint64_t>& g) {
    return !g.empty() &&
           std::all_of(std::begin(bits), std::end(bits), [&g](std::size_t b) { return (g[b / 64] >> (b % 64)) & 1; });
  };
  return in(current_) || in(previous_);
}

// ---- the pacer -------------------------------------------------------------------------------------

HammerPacer::Verdict HammerPacer::Judge(const std::string& address, const std::function<bool()>& check,
                                        Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = due_.find(address);
  // An address that failed and has no entry of its own waits for the overflow entry's
  // step, as every such address does; one that never failed is judged on its own.
  if (it == due_.end() && failed_.Holds(address)) it = due_.find(std::string());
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
    if (due_.size() >= maxAddresses_ && now >= nextSweep_) {
      // The addresses dropped failed: without an entry they share the overflow's steps.
      std::erase_if(due_, [this, now](const auto& e) {
        if (e.second > now) return false;
        if (!e.first.empty()) failed_.Add(e.first);
        return true;
      });
      nextSweep_ = now + step_ / 4;
    }
    // The overflow entry keeps one place for itself, so the table never passes its cap.
    const bool room = due_.size() + (due_.count(std::string()) ? 0 : 1) < maxAddresses_;
    if (!room) {
      // The overflow's step runs at least as long as this one: the address's next password
      // waits for it. It never runs further ahead (fresh addresses fail at any rate).
      failed_.Add(address);
      it = due_.try_emplace(std::string(), Clock::time_point{}).first;
      it->second = std::max(it->second, now + step_);
      return it->second;
    }
    it = due_.try_emplace(address, Clock::time_point{}).first;
  }
  it->second = std::max(it->second, now) + step_;
  return it->second;
}

std::size_t HammerPacer::Size() const {
  std::lock_guard<std::mutex> g(lock_);
  return due_.size();
}

}  // namespace bv::shell
