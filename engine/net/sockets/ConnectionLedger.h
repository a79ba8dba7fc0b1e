// ConnectionLedger: the admission rules of a server that no flood from one address may
// lock: who gets in, who makes room, who is refused.
//
// Every accepted connection is entered once (Admit) and leaves once (Leave). Meanwhile its
// own thread says what it is doing (SetPhase; an atomic store, no lock):
//   Waiting  on its client for a request: nothing of it yet, or part of its head;
//   Transfer bytes move between the client and the server as slowly as the client
//            pleases: a body arriving, or an answer the client takes more slowly than it
//            is sent (its socket full). Once the transfer has shown that it moves (the
//            connection judges that: a client's buffer filling is no proof), its thread
//            notes each step of kProgressBytes or more (NoteProgress, lock-free), and
//            each step keeps it moving for as long as its bytes last at kProgressBytes a
//            second, at most kMovingCredit ahead. A Transfer that is not moving stands as
//            a Waiting connection does;
//   Busy     the server works on a whole request or sends its answer;
//   Idle     kept alive between two requests, nothing of the next one received.
// A Waiting connection older than the grace counts as stalled, and so does a Transfer
// that stopped moving for longer than the grace, or that was never seen moving
// kProofWait after it began (a client reading slowly through a small buffer may take
// that long to show it). At each Admit:
//   1. per address: when the newcomer's address already holds maxStalledPerAddress
//      stalled connections, its oldest stalled one goes (the newcomer is admitted: it may
//      well be a real client behind the same address);
//   2. at the connection limit (live connections, those already doomed not counted): the
//      oldest Idle connection goes; when there is none, the oldest standing one (Waiting,
//      or a Transfer not moving) of the address that holds the most such; only when
//      every connection is Busy or moving is the newcomer refused (the server answers it
//      503).
// The doomed connections come back to the caller as victims, by the handle their owner
// gave (SetHandle may change it while the connection moves), to be closed on their own
// thread; they stay counted until they Leave and are never picked twice. A burst of new
// connections (thousands at once from a load tool) is never refused for its own sake:
// young connections are not stalled, and room is made one victim per newcomer.
//
// Between arrivals the tick calls Sweep, which holds the cap for addresses that stopped
// opening connections.
//
// Out of descriptors (the process may hold fewer than the limit), a listener calls
// MakeRoom: the cap then holds for young connections too, since a burst from one address
// that takes the last descriptors locks out everyone else; when no address is over it,
// a few connections go as at the limit (rule 2).
//
// Cost: Admit walks the newcomer's address only when that address holds more connections
// than the cap and the oldest of them is past the grace, and every connection only at the
// limit; Leave and SetHandle are O(1). The clock is the kernel's tick (a few ms).
//
// Thread safety: Admit, Leave, SetHandle and the counts take the ledger's lock; SetPhase
// is lock-free. An Entry stays valid until its Leave. The clock is injectable (tests).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ShortLock.h"

namespace bv::net {

// Out of descriptors with no address over its cap: how many connections a listener's
// MakeRoom closes each time it finds none left.
inline constexpr size_t kRoomWhenOutOfDescriptors = 8;
// The pace a Transfer must keep to be moving: the slowest body a server takes, 512 bytes
// a second. A step is at least that many bytes; a trickle slower than that stands.
inline constexpr int64_t kProgressBytes = 512;
// The longest a step keeps a Transfer moving (the bytes of a large step pay for more).
inline constexpr std::chrono::milliseconds kMovingCredit{10000};
// A Transfer never seen moving counts as stalled this long after it began.
inline constexpr std::chrono::milliseconds kProofWait{5000};

class ConnectionLedger {
 public:
  enum class Phase : uint8_t { Waiting, Busy, Idle, Transfer };
  // Why a connection was doomed or refused.
  enum class Reason : uint8_t { StalledOverCap, IdleForRoom, WaitingForRoom, RefusedAllBusy, ForDescriptors };

  struct Limits {
    uint32_t maxConnections = 0;         // 0: no limit
    uint32_t maxStalledPerAddress = 32;  // 0: no cap
    std::chrono::milliseconds stallGrace{1000};
  };

  struct Entry {
    uint32_t addr = 0;  // the peer's IPv4 address (any fixed byte order)
    uint64_t handle = 0;
    std::atomic<uint8_t> phase{static_cast<uint8_t>(Phase::Waiting)};
    std::atomic<int64_t> since{0};  // clock ms when the phase began
    // A Transfer: clock ms until which it moves (0: not seen moving in this request).
    std::atomic<int64_t> movingUntil{0};
    int64_t admitted = 0;           // clock ms of the Admit
    bool doomed = false;
    Entry* prev = nullptr;  // every entry, in admission order
    Entry* next = nullptr;
    Entry* addrPrev = nullptr;  // the entries of the same address, in admission order
    Entry* addrNext = nullptr;
  };

  struct Victim {
    uint64_t handle;
    uint32_t addr;
    Reason reason;
  };

  struct Admission {
    Entry* entry = nullptr;  // null: refused (every connection busy)
    std::vector<Victim> victims;
  };

  using Clock = std::function<int64_t()>;  // monotonic milliseconds

  ConnectionLedger();
  explicit ConnectionLedger(Limits limits, Clock clock = {});
  ~ConnectionLedger();
  ConnectionLedger(const ConnectionLedger&) = delete;
  ConnectionLedger& operator=(const ConnectionLedger&) = delete;

  void SetLimits(const Limits& limits);
  Limits GetLimits() const;

  // A new connection from addr (starts Waiting). Its victims must be closed by the caller.
  Admission Admit(uint32_t addr, uint64_t handle);
  // The cap held between arrivals too (the server's tick): every address left with more
  // stalled connections than the cap loses its oldest ones down to it.
  std::vector<Victim> Sweep();
  // Out of descriptors: every address left with more standing connections than the cap,
  // young ones included, loses its oldest ones down to it; when that dooms none, up to
  // `room` connections go in the order of rule 2 (never a Busy or moving one), for
  // ForDescriptors.
  std::vector<Victim> MakeRoom(size_t room);
  // The connection's own thread; a null entry is ignored. Waiting and Idle start a new
  // request: nothing of the last one's moving is kept.
  void SetPhase(Entry* e, Phase phase);
  // A step of a Transfer shown moving: bytes (kProgressBytes or more) moved since the
  // last step (the connection's own thread; ignored in any other phase).
  void NoteProgress(Entry* e, int64_t bytes);
  void SetHandle(Entry* e, uint64_t handle);
  void Leave(Entry* e);

  size_t Count() const;        // entered and not left (doomed ones included)
  size_t CountOf(uint32_t addr) const;
  int64_t Now() const;

 private:
  struct AddrRec {
    Entry* head = nullptr;
    Entry* tail = nullptr;
    uint32_t count = 0;
  };
  bool Stalled(const Entry& e, int64_t now) const;
  // Not doomed, and Waiting or a Transfer not moving: may make room (rule 2).
  bool Standing(const Entry& e, int64_t now) const;
  // Since when a standing connection has stood (the order in which they go).
  static int64_t StandingSince(const Entry& e);
  // Rule 1 for every address (lock held): stalled connections, or with `young` every
  // standing one, past the cap go, oldest first.
  void CapAddresses(int64_t now, bool young, std::vector<Victim>& out);
  // Rule 1 for the address of rec (lock held); null when under the cap.
  Entry* StalledVictim(const AddrRec& rec, int64_t now) const;
  // Rule 2 (lock held): the connection that makes room; null when all are busy.
  Entry* RoomVictim(int64_t now) const;
  void Doom(Entry* e, Reason why, std::vector<Victim>& out);

  mutable plat::ShortLock lock_;
  Limits limits_;
  Clock clock_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  size_t count_ = 0;
  size_t doomed_ = 0;
  std::unordered_map<uint32_t, AddrRec> addrs_;
};

}  // namespace bv::net
