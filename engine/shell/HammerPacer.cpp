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

constexpr int kWaitShift = 60;
constexpr uint64_t kIdBits = (uint64_t{1} << kWaitShift) - 1;

// The set's identity of an address: an IPv4 address whole (bit 32 set, so never 0); any
// other text by a 59-bit digest with bit 59 set, apart from every IPv4 identity.
uint64_t IdOf(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) == 1) return (uint64_t{1} << 32) | ntohl(a.s_addr);
  const uint64_t digestBit = uint64_t{1} << (kWaitShift - 1);
  return (Mix(std::hash<std::string>{}(address)) & (digestBit - 1)) | digestBit;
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

std::size_t HammerPacer::FailedSet::Generation::Place(uint64_t id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(Mix(id ^ salt_)) & mask;
  while (slots_[i].word != 0 && (slots_[i].word & kIdBits) != id) i = (i + 1) & mask;
  return i;
}

HammerPacer::FailedSet::Slot* HammerPacer::FailedSet::Generation::Find(uint64_t id) {
  if (count_ == 0) return nullptr;
  Slot& s = slots_[Place(id)];
  return s.word != 0 ? &s : nullptr;
}

HammerPacer::FailedSet::Slot& HammerPacer::FailedSet::Generation::Add(uint64_t id) {
  if (2 * (count_ + 1) > slots_.size()) {  // at most half full: probes stay short
    std::vector<Slot> held(std::max<std::size_t>(16, 2 * slots_.size()));
    held.swap(slots_);  // slots_ is now the larger table, empty
    for (const Slot& s : held)
      if (s.word != 0) slots_[Place(s.word & kIdBits)] = s;
  }
  Slot& s = slots_[Place(id)];
  s.word = id;
  ++count_;
  return s;
}

HammerPacer::FailedSet::Slot* HammerPacer::FailedSet::Locate(uint64_t id) {
  Slot* s = current_.Find(id);
  return s ? s : previous_.Find(id);
}

void HammerPacer::FailedSet::Note(const std::string& address, Held held) {
  const uint64_t id = IdOf(address);
  // An address held already keeps its place: only new addresses make a generation full,
  // so a flood of no more addresses than two generations hold is never forgotten.
  Slot* s = Locate(id);
  if (!s) {
    if (current_.Count() >= capacity_) {
      previous_ = std::move(current_);
      current_ = Generation(salt_);
    }
    s = &current_.Add(id);
  }
  s->word = id | (static_cast<uint64_t>(held.wait) << kWaitShift);
  s->at = held.at.time_since_epoch().count();
}

bool HammerPacer::FailedSet::Find(const std::string& address, Held* held) const {
  const Slot* s = Locate(IdOf(address));
  if (s && held) *held = Held{Clock::time_point(Clock::duration(s->at)), static_cast<Wait>(s->word >> kWaitShift)};
  return s != nullptr;
}

// ---- the pacer -------------------------------------------------------------------------------------

HammerPacer::Verdict HammerPacer::Judge(const std::string& address, const std::function<bool()>& check,
                                        Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  Clock::time_point wait{};
  FailedSet::Held held;
  if (auto it = due_.find(address); it != due_.end()) {
    wait = it->second;
  } else if (failed_.Find(address, &held)) {
    wait = HeldWait(address, held, now);
    // Checked now: its turn, if it had one, is used (a later failure asks for a new one).
    if (wait <= now) failed_.Note(address, {now, FailedSet::Wait::NeedsTurn});
  }
  if (wait > now) return Verdict{false, false, wait};
  if (check()) return Verdict{true, true, now};
  return Verdict{true, false, ClaimStep(address, now)};
}

HammerPacer::Clock::time_point HammerPacer::HeldWait(const std::string& address, FailedSet::Held held,
                                                     Clock::time_point now) {
  using Wait = FailedSet::Wait;
  if (MakeRoom(now)) return held.wait == Wait::HasTurn ? now : held.at;  // its own step alone
  if (held.wait != Wait::NeedsTurn || held.at > now) return held.at;
  // Its own step is over: it takes the overflow's next free turn. Each address the set
  // holds has one turn at most, so turns further ahead than a step for each of them are
  // turns of addresses gone (left, or forgotten) only: a turn is never given past that.
  Clock::time_point& next = due_[std::string()];  // HasRoom keeps the overflow entry's place
  const auto ahead = static_cast<Clock::rep>(failed_.Count());
  const Clock::time_point turn = std::min(std::max(next, now), now + step_ * ahead);
  next = turn + step_;
  failed_.Note(address, {turn, Wait::HasTurn});
  return turn;
}

HammerPacer::Clock::time_point HammerPacer::NoteFailure(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  return ClaimStep(address, now);
}

bool HammerPacer::HasRoom() const {
  // The overflow entry keeps one place for itself, so the table never passes its cap.
  return due_.size() + (due_.count(std::string()) ? 0 : 1) < maxAddresses_;
}

bool HammerPacer::MakeRoom(Clock::time_point now) {
  if (HasRoom()) return true;
  if (now < nextSweep_) return false;
  // Ended steps are over: those addresses are judged on their own again. An overflow
  // entry whose turns have all begun goes too: the next turn asked for is at once.
  std::erase_if(due_, [now](const auto& e) { return e.second <= now; });
  nextSweep_ = now + step_ / 4;
  return HasRoom();
}

HammerPacer::Clock::time_point HammerPacer::ClaimStep(const std::string& address, Clock::time_point now) {
  auto it = due_.find(address);
  if (it == due_.end()) {
    if (MakeRoom(now)) {
      it = due_.try_emplace(address, Clock::time_point{}).first;
    } else {
      // Answered a step later. The first time, its next password is checked when that
      // step ends; after that, it also waits for a turn of the overflow.
      const auto wait = failed_.Find(address) ? FailedSet::Wait::NeedsTurn : FailedSet::Wait::OwnStep;
      failed_.Note(address, {now + step_, wait});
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
  return !due_.count(address) && failed_.Find(address);
}

std::size_t HammerPacer::Remembered() const {
  std::lock_guard<std::mutex> g(lock_);
  return failed_.Count();
}

}  // namespace bv::shell
