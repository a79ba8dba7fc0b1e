#include "engine/shell/HammerPacer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <exception>
#include <random>

namespace bv::shell {
namespace {

// A strong 64-bit mix (splitmix64's finaliser): related addresses land far apart.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The set's key of an address: an IPv4 address whole (bit 32 set, so never 0); any other
// text by a digest with bit 63 set, apart from every IPv4 key.
uint64_t KeyOf(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) == 1) return (uint64_t{1} << 32) | ntohl(a.s_addr);
  return Mix(std::hash<std::string>{}(address)) | (uint64_t{1} << 63);
}

// Where the set's keys lie in its tables: unknown to clients, so that nobody can choose
// addresses that pile up in one run of slots. What the set holds never depends on it.
uint64_t RandomSalt() {
  try {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  } catch (const std::exception&) {  // no source of randomness: the clock's is less, not none
    return Mix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
}

}  // namespace

// ---- the set of failed addresses ------------------------------------------------------------

HammerPacer::FailedSet::FailedSet(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), salt_(RandomSalt()), current_(salt_), previous_(salt_) {}

std::size_t HammerPacer::FailedSet::Generation::Place(uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(Mix(key ^ salt_)) & mask;
  while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

HammerPacer::FailedSet::Slot* HammerPacer::FailedSet::Generation::Find(uint64_t key) {
  if (count_ == 0) return nullptr;
  Slot& s = slots_[Place(key)];
  return s.key == key ? &s : nullptr;
}

void HammerPacer::FailedSet::Generation::Add(uint64_t key, Clock::time_point until) {
  if (2 * (count_ + 1) > slots_.size()) {  // at most half full: probes stay short
    std::vector<Slot> held(std::max<std::size_t>(16, 2 * slots_.size()));
    held.swap(slots_);  // slots_ is now the larger table, empty
    for (const Slot& s : held)
      if (s.key != 0) slots_[Place(s.key)] = s;
  }
  slots_[Place(key)] = Slot{key, until};
  ++count_;
}

void HammerPacer::FailedSet::Note(const std::string& address, Clock::time_point until) {
  const uint64_t key = KeyOf(address);
  if (Slot* s = current_.Find(key)) {  // counted once per generation
    s->until = std::max(s->until, until);
    return;
  }
  if (current_.Count() >= capacity_) {
    previous_ = std::move(current_);
    current_ = Generation(salt_);
  }
  current_.Add(key, until);
}

bool HammerPacer::FailedSet::Holds(const std::string& address, Clock::time_point* until) const {
  const uint64_t key = KeyOf(address);
  const Slot* s = current_.Find(key);
  if (!s) s = previous_.Find(key);
  if (s && until) *until = s->until;
  return s != nullptr;
}

// ---- the pacer -------------------------------------------------------------------------------------

HammerPacer::Verdict HammerPacer::Judge(const std::string& address, const std::function<bool()>& check,
                                        Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  Clock::time_point wait{};
  if (auto it = due_.find(address); it != due_.end()) {
    wait = it->second;
  } else if (failed_.Holds(address, &wait)) {
    // Failed without room and no entry of its own: its own step, then the overflow's turn.
    if (auto o = due_.find(std::string()); o != due_.end()) wait = std::max(wait, o->second);
  }
  if (wait > now) return Verdict{false, false, wait};
  if (check()) return Verdict{true, true, now};
  return Verdict{true, false, ClaimStep(address, now)};
}

HammerPacer::Clock::time_point HammerPacer::NoteFailure(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  return ClaimStep(address, now);
}

bool HammerPacer::HasRoom() const {
  // The overflow entry keeps one place for itself, so the table never passes its cap.
  return due_.size() + (due_.count(std::string()) ? 0 : 1) < maxAddresses_;
}

HammerPacer::Clock::time_point HammerPacer::ClaimStep(const std::string& address, Clock::time_point now) {
  auto it = due_.find(address);
  if (it == due_.end()) {
    if (!HasRoom() && now >= nextSweep_) {
      // Ended steps are over: those addresses are judged on their own again.
      std::erase_if(due_, [now](const auto& e) { return e.second <= now; });
      nextSweep_ = now + step_ / 4;
    }
    if (HasRoom()) {
      it = due_.try_emplace(address, Clock::time_point{}).first;
    } else if (failed_.Holds(address)) {
      // Checked at the overflow's turn: its failure starts the overflow's next step.
      it = due_.try_emplace(std::string(), Clock::time_point{}).first;
      it->second = std::max(it->second, now) + step_;
      failed_.Note(address, it->second);
      return it->second;
    } else {
      // Judged on its own, the first time: answered a step later, and from now on its
      // passwords wait for its step and the overflow's turns. The overflow's step is
      // left as it runs.
      failed_.Note(address, now + step_);
      return now + step_;
    }
  }
  it->second = std::max(it->second, now) + step_;
  return it->second;
}

std::size_t HammerPacer::Size() const {
  std::lock_guard<std::mutex> g(lock_);
  return due_.size();
}

bool HammerPacer::SharesOverflow(const std::string& address) const {
  std::lock_guard<std::mutex> g(lock_);
  return !due_.count(address) && failed_.Holds(address);
}

}  // namespace bv::shell
