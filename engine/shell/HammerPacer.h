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
// flood does not pay a walk of the table per failure) and forgotten: their step is over,
// so such an address is judged on its own again, and a user who mistyped once gets in one
// step later whatever fills the table. An address that fails and still finds no room is
// kept in the set of failed addresses (FailedSet: exact, the addresses added to it with
// the end of their step, and no other), and the addresses it holds without an entry of
// their own share one overflow entry besides their own steps: a flood of addresses beyond
// the table is paced as one address. The overflow runs steps of a fixed length: once its
// step has ended, the next password of those addresses whose own step has ended too is
// checked, and a failure starts the next step; a failure finding no room is answered a
// step after it and leaves the overflow's step as it runs, so however fast fresh
// addresses fail, one password of the set is checked every step. An address that never
// failed is never in the set: its password is checked at once whatever the flood. The set
// forgets in generations of a few times the table's size (an address it forgot is judged
// on its own again, and kept anew at its next failure without room); at the standard
// table's size it takes at most 8 MiB a generation, and only while such a flood lasts.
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
  // Whether address's passwords wait for the overflow entry's steps (it failed without
  // room and has no entry of its own).
  bool SharesOverflow(const std::string& address) const;

 private:
  // The addresses that failed without room, each with the end of its own step, in two
  // generations: the current one takes new addresses, and once it holds `capacity` it
  // becomes the previous one and the one before is forgotten. It holds the addresses
  // added to either generation and no other: an IPv4 address is kept whole, any other
  // text (never a peer of these servers) by a 63-bit digest. Each generation is an
  // open-addressing table that grows with what it holds, to at most twice its capacity
  // in slots of 16 bytes.
  class FailedSet {
   public:
    explicit FailedSet(std::size_t capacity);
    // Keeps address, its own step ending at until.
    void Note(const std::string& address, Clock::time_point until);
    // Whether the set holds address, and when its own step ends.
    bool Holds(const std::string& address, Clock::time_point* until = nullptr) const;

   private:
    struct Slot {
      uint64_t key = 0;  // 0: empty
      Clock::time_point until{};
    };
    class Generation {
     public:
      explicit Generation(uint64_t salt) : salt_(salt) {}
      Slot* Find(uint64_t key);
      const Slot* Find(uint64_t key) const { return const_cast<Generation*>(this)->Find(key); }
      void Add(uint64_t key, Clock::time_point until);  // key is not held yet
      std::size_t Count() const { return count_; }

     private:
      std::size_t Place(uint64_t key) const;
      uint64_t salt_;
      std::vector<Slot> slots_;
      std::size_t count_ = 0;
    };
    const std::size_t capacity_;
    const uint64_t salt_;  // where keys lie in the tables, not which are held
    Generation current_, previous_;
  };

  // Whether the table has a place for one more address (needs lock_).
  bool HasRoom() const;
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
