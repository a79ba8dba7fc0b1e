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
// table is full, entries whose step has ended are dropped (at most every quarter step: a
// flood does not pay a walk of the table per failure); an address that still finds no
// room is remembered in a filter of failed addresses (FailedSet), and every address the
// filter holds without an entry of its own shares one overflow entry: while the overflow
// entry runs a step, none of their passwords is checked, so a flood of addresses that
// failed is paced as one address rather than escaping the rule. An address that never
// failed is judged on its own whatever the flood: its password is checked at once, and
// a failure is answered one step later (the step the overflow entry then runs at least
// as long, so its next guess waits as any of the flood's). An address with its own
// entry keeps to its own steps. The filter forgets in generations of a few times the
// table's size, so the flood cannot fill it until every address looks failed; now and
// then a fresh address is taken for a failed one (a few in a thousand at worst) and
// waits for the overflow step.
//
// Thread-safe: one mutex guards the table (FTP and web workers call it concurrently).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
      : step_(step), maxAddresses_(maxAddresses < 2 ? 2 : maxAddresses), failed_(4 * maxAddresses_) {}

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
  // A filter of addresses (Bloom) in two generations: the current one takes the new
  // addresses, and once it holds `capacity` it becomes the previous one and the one before
  // is forgotten. Holds is true for every address of either generation, and for a few
  // others. Its bits are taken only once the first address comes.
  class FailedSet {
   public:
    explicit FailedSet(std::size_t capacity);
    void Add(const std::string& address);
    bool Holds(const std::string& address) const;

   private:
    static constexpr int kProbes = 4;
    void Probes(const std::string& address, std::size_t (&bits)[kProbes]) const;
    const std::size_t capacity_;
    const uint64_t seed_;
    std::size_t bitCount_ = 0;  // a power of two, 16 per address of a generation
    std::size_t added_ = 0;     // to the current generation
    std::vector<uint64_t> current_, previous_;
  };

  // Claims the next step of address (needs lock_); returns when it ends.
  Clock::time_point ClaimStep(const std::string& address, Clock::time_point now);

  const Clock::duration step_;
  const std::size_t maxAddresses_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, Clock::time_point> due_;  // by address; "" is the overflow entry
  FailedSet failed_;
  Clock::time_point nextSweep_{};  // the full table's ended steps are dropped from then on
};

}  // namespace bv::shell
