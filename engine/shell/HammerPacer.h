// HammerPacer: paces failed logins per client address, across all connections of a
// server. Each failure from an address is due one step after the previous failure from
// that address (or one step from now when none is pending), so an address guesses no
// faster than one password per step however many connections it opens. Successes are
// never paced.
//
//   shell::HammerPacer pacer(std::chrono::seconds(2));
//   if (auto due = pacer.Pending(peerAddress)) ...     // refuse unchecked at *due
//   const auto due = pacer.NoteFailure(peerAddress);   // answer the refusal at `due`
//
// While failures from an address are still to be answered (Pending), a login from it is
// not checked at all: it is refused when they are due and adds no step. So parallel
// connections learn no password sooner than one guess a step (a right one would
// otherwise be answered at once while the wrong ones wait), and an address that floods
// is refused only as long as its own failures last. (Attempts checked at the same
// instant, before the first failure is noted, may still be checked side by side.)
//
// Memory is bounded: at most maxAddresses entries. When the table is full, entries whose
// due time has passed are dropped; an address that still finds no room shares one
// overflow entry with every other such address, so a flood from many addresses is
// paced as one address rather than escaping the rule.
//
// Thread-safe: one mutex guards the table (FTP and web workers call it concurrently).
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace bv::shell {

// The step of the anti-hammering rule: one failed login per address every two seconds.
inline constexpr std::chrono::seconds kHammerPause{2};

class HammerPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxAddresses = 65536;

  explicit HammerPacer(Clock::duration step, std::size_t maxAddresses = kMaxAddresses)
      : step_(step), maxAddresses_(maxAddresses < 2 ? 2 : maxAddresses) {}

  // Records one failure from address; returns when it may be answered.
  Clock::time_point NoteFailure(const std::string& address, Clock::time_point now = Clock::now());

  // When failures from address are still to be answered: the time the last is due.
  std::optional<Clock::time_point> Pending(const std::string& address, Clock::time_point now = Clock::now()) const;

  Clock::duration Step() const { return step_; }
  std::size_t Size() const;

 private:
  const Clock::duration step_;
  const std::size_t maxAddresses_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, Clock::time_point> due_;  // by address; "" is the overflow entry
};

}  // namespace bv::shell
