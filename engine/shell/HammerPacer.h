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
// Memory is bounded: only failures make entries of their own, at most maxAddresses of
// them. When the table is full, entries whose step has ended are dropped (at most every
// quarter step: a flood does not pay a walk of the table per failure) and forgotten:
// their step is over, so such an address is judged on its own again. An address that
// fails and finds no room is kept in the set of failed addresses (FailedSet: exact, the
// addresses added to it and no other), with the time its next password may be checked:
//   - after its first failure there, the end of its own step: its next password is
//     checked then whatever fills the table, so a user who mistyped once gets in one
//     step later;
//   - after a further failure, it needs a turn of the overflow as well. The overflow
//     hands out its turns one step apart, in the order they are asked for: the password
//     of such an address, once its own step has ended, takes the overflow's next free
//     turn, is refused until it and checked from then on (a turn is kept until used). An
//     address that retries the instant it is answered takes nothing from one that asked
//     before it, and the addresses beyond the table are paced as one.
// The overflow's queue is no list: each address keeps its turn in the set, and the
// overflow the start of its next free turn, never more than a step per address the set
// holds ahead (turns further out could only wait for addresses that have gone). While
// the table has room again, the addresses of the set are judged by their own steps
// alone, so turns taken by addresses that left hold nobody once the flood has gone. An
// address that never failed is never in the set: its password is checked at once
// whatever the flood. The set forgets in generations of a few times the table's size,
// counting new addresses only; an address it forgot is judged on its own again, and kept
// anew at its next failure without room. So a flood of more addresses than the set
// remembers costs no more memory: those it forgot are paced a step each, as the table's
// own entries are, and a user among them still gets in at its turn or on its own. At the
// standard table's size the set takes at most 8 MiB a generation, and only while such a
// flood lasts.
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

  // Checks a password of address unless a step of the address is running (or, beyond a
  // full table, its turn has not come); a failed check claims the next step.
  Verdict Judge(const std::string& address, const std::function<bool()>& check, Clock::time_point now = Clock::now());

  // Records a refusal that was decided otherwise (the password held, yet the login was
  // refused): it claims the address's next step as a failed check does. Returns when it
  // may be answered.
  Clock::time_point NoteFailure(const std::string& address, Clock::time_point now = Clock::now());

  Clock::duration Step() const { return step_; }
  std::size_t Size() const;
  // Whether address failed without room and has no entry of its own (its passwords
  // wait for the overflow's turns once its first step there has ended).
  bool SharesOverflow(const std::string& address) const;
  // How many addresses the set of failed addresses holds (bounded by the table's size).
  std::size_t Remembered() const;

 private:
  // The addresses that failed without room, in two generations: the current one takes
  // new addresses, and once it holds `capacity` it becomes the previous one and the one
  // before is forgotten. It holds the addresses added to either generation and no other:
  // an IPv4 address is kept whole, any other text (never a peer of these servers) by a
  // 59-bit digest. Each generation is an open-addressing table that grows with what it
  // holds, to at most twice its capacity in slots of 16 bytes.
  class FailedSet {
   public:
    // What a held address's time means.
    enum class Wait : uint64_t {
      OwnStep = 0,  // the end of its own step: checked then, whatever fills the table
      NeedsTurn,    // the end of its own step, after which it asks the overflow for a turn
      HasTurn,      // its turn of the overflow (its own step is over)
    };
    struct Held {
      Clock::time_point at;
      Wait wait = Wait::OwnStep;
    };

    explicit FailedSet(std::size_t capacity);
    // Keeps address with what it waits for (in its place, when it is held already).
    void Note(const std::string& address, Held held);
    // Whether the set holds address, and what it waits for.
    bool Find(const std::string& address, Held* held = nullptr) const;
    std::size_t Count() const { return current_.Count() + previous_.Count(); }

   private:
    // A slot's word: the address's identity in bits 0-59 (never 0), what its time means in
    // bits 60-61.
    struct Slot {
      uint64_t word = 0;  // 0: empty
      Clock::rep at = 0;
    };
    class Generation {
     public:
      explicit Generation(uint64_t salt) : salt_(salt) {}
      Slot* Find(uint64_t id);
      const Slot* Find(uint64_t id) const { return const_cast<Generation*>(this)->Find(id); }
      Slot& Add(uint64_t id);  // id is not held yet
      std::size_t Count() const { return count_; }

     private:
      std::size_t Place(uint64_t id) const;
      uint64_t salt_;
      std::vector<Slot> slots_;
      std::size_t count_ = 0;
    };
    Slot* Locate(uint64_t id);
    const Slot* Locate(uint64_t id) const { return const_cast<FailedSet*>(this)->Locate(id); }

    const std::size_t capacity_;
    const uint64_t salt_;  // where keys lie in the tables, not which are held
    Generation current_, previous_;
  };

  // Whether the table has a place for one more address (needs lock_).
  bool HasRoom() const;
  // HasRoom, after dropping the full table's ended steps when their time has come.
  bool MakeRoom(Clock::time_point now);
  // When a password of an address that the set holds may be checked (needs lock_); may
  // take the overflow's next free turn for it.
  Clock::time_point HeldWait(const std::string& address, FailedSet::Held held, Clock::time_point now);
  // Claims the next step of address (needs lock_); returns when it ends.
  Clock::time_point ClaimStep(const std::string& address, Clock::time_point now);

  const Clock::duration step_;
  const std::size_t maxAddresses_;
  mutable std::mutex lock_;
  // By address; "" is the overflow entry: when its next free turn begins.
  std::unordered_map<std::string, Clock::time_point> due_;
  FailedSet failed_;
  Clock::time_point nextSweep_{};  // the full table's ended steps are dropped from then on
};

}  // namespace bv::shell
