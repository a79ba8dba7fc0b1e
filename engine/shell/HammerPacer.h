// HammerPacer: paces password checks per client address, across all connections of a
// server. While an address has a failure pending (its step has not ended), none of its
// passwords is checked: such a login is refused unchecked when that step ends. Once the
// step has ended, the next password of the address is checked, and a failure claims the
// next step (answered when it ends). So an address has at most one wrong password judged
// per step however many connections it opens, and the step is the same whether a
// refusal was checked or not. A password that holds claims nothing: a success never
// lengthens anyone's pacing, and a user who mistyped once gets in one step later.
//
//   shell::HammerPacer pacer(std::chrono::seconds(2));
//   const auto v = pacer.Judge(peerAddress, [&] { return accounts.CheckPassword(user, pw); });
//   if (!v.passed) ...                                // refuse, answered at v.due
//   const auto due = pacer.NoteFailure(peerAddress);  // a refusal after a password that held
//
// The check runs under the pacer's lock, so checks of one server are one after another
// and a failure is recorded before the next password is looked at: parallel connections
// cannot have their guesses checked side by side in the instant a step ends. Keep the
// check short (a password comparison); it must not call back into the pacer.
//
// Memory is bounded: only failures make entries, at most maxAddresses of them. When the
// table is full, entries whose step has ended are dropped; an address that still finds no
// room shares one overflow entry with every other such address, so a flood from many
// addresses is paced as one address rather than escaping the rule: while the overflow
// entry runs a step, no password of an address without an entry of its own is checked.
// An address with its own entry keeps to its own steps.
//
// Thread-safe: one mutex guards the table (FTP and web workers call it concurrently).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace bv::shell {

// The step of the anti-hammering rule: one failed login per address every two seconds.
inline constexpr std::chrono::seconds kHammerPause{2};

class HammerPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxAddresses = 65536;

  struct Verdict {
    bool checked = false;  // the password was looked at
    bool passed = false;   // ... and it held
    Clock::time_point due;  // not passed: when the refusal may be answered
  };

  explicit HammerPacer(Clock::duration step, std::size_t maxAddresses = kMaxAddresses)
      : step_(step), maxAddresses_(maxAddresses < 2 ? 2 : maxAddresses) {}

  // Checks a password of address unless a step of the address is running; a failed check
  // claims the next step.
  Verdict Judge(const std::string& address, const std::function<bool()>& check, Clock::time_point now = Clock::now());

  // Records a refusal that was decided otherwise (the password held, yet the login was
  // refused): it claims the address's next step as a failed check does. Returns when it
  // may be answered.
  Clock::time_point NoteFailure(const std::string& address, Clock::time_point now = Clock::now());

  Clock::duration Step() const { return step_; }
  std::size_t Size() const;

 private:
  // Claims the next step of address (needs lock_); returns when it ends.
  Clock::time_point ClaimStep(const std::string& address, Clock::time_point now);

  const Clock::duration step_;
  const std::size_t maxAddresses_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, Clock::time_point> due_;  // by address; "" is the overflow entry
};

}  // namespace bv::shell
