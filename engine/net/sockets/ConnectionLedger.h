// ConnectionLedger: the admission rules of a server that no flood from one address may
// lock: who gets in, who makes room, who is refused.
//
// Every accepted connection is entered once (Admit) and leaves once (Leave). Meanwhile its
// own thread says what it is doing (SetPhase; an atomic store, no lock):
//   Waiting  on its client for a request: nothing of it yet, or part of its head;
//   Transfer bytes move between the client and the server as slowly as the client
//            pleases: a body arriving, or an answer the client takes more slowly than it
//            is sent (its socket full);
//   Busy     the server works on a whole request or sends its answer;
//   Idle     kept alive between two requests, nothing of the next one received.
// A Transfer's thread notes each step of kProgressBytes or more its client took or sent
// (NoteProgress, lock-free). What a client sends at once, or what fills its buffer, comes
// within moments, so a transfer shows that it moves only once its steps went on
// kProofSpread after its first. Bytes buy time at kProgressBytes a second:
//   - shown moving, each step keeps it moving while all the bytes of the request so far
//     last at that pace, at most kMovingCredit ahead: a client that took megabytes at
//     once and rests until its average falls to its own rate is not standing;
//   - before that (young), a step keeps it taking for at most kStepCredit, time for its
//     next step to show it moves;
//   - a blocked answer's thread also says which socket it watches and how much of the
//     answer its client had not taken at its last look (WatchQueue): when room is to be
//     made, a Transfer whose client took kProgressBytes more since then is taking, as
//     after a step.
// A Transfer neither moving nor taking stands as a Waiting connection does. A reader that
// takes nothing shows no step, or one (the last of its buffer filling), and stands again
// a moment later.
// A Waiting connection older than the grace counts as stalled, and so does a Transfer
// shown moving that stands for longer than the grace, or one not shown moving
// kProofWait after it began (a client reading slowly through a small buffer may take
// that long to show it). At each Admit:
//   1. per address: when the newcomer's address already holds maxStalledPerAddress
//      stalled connections, its oldest stalled one goes (the newcomer is admitted: it may
//      well be a real client behind the same address);
//   2. at the connection limit (live connections, those already doomed not counted), an
//      address's fair share is the limit divided among the addresses that hold places,
//      the newcomer's counted; an address that holds more is beyond its share. Room comes,
//      in this order, from
//      a. the oldest Idle connection;
//      b. the oldest standing one (Waiting, or a Transfer neither moving nor taking) of
//         the address beyond its share that holds the most such (of those that hold as
//         many, the one that has stood longest), its own address counted among those
//         for a newcomer whose address would be beyond its share (it makes room for
//         itself);
//      c. for a newcomer whose address stays within its share, a Transfer of the address
//         beyond its share that holds the most places: the one whose client has taken
//         nothing for longest, whatever rest its earlier bytes bought, but never one that
//         took bytes within kTakingNow or whose client is found taking them (its socket's
//         queue looked at): an address within its share keeps every rest its bytes
//         bought;
//      d. for such a newcomer still, the oldest standing one of the address that holds
//         the most such, as in b, whatever its share.
//      A newcomer for which none is to be had is refused (the server answers it 503): a
//      client's request on its way from an address within its share is never taken by
//      one beyond its share, nor by anyone while a resting transfer beyond its share is
//      to be had.
//      A server may give its standing connections a moment first (roomGrace): one that
//      has stood less long is neither picked nor counted as standing for its address, and
//      one that has stood longer is no request on its way: b and d then hold for every
//      newcomer, its share or not (its share only puts the beyond ones first). It
//      may also keep addresses that stand from taking others' room (maxStandingForRoom):
//      a newcomer whose address holds a connection that has stood roomGrace, or that many
//      standing connections, is refused rather than make room; so the clients of a flood
//      that reopen whatever is closed cannot take every place the moment it stands (each
//      stands a while and becomes room for others), while a client that opens a few
//      connections at once gets them all.
// The doomed connections come back to the caller as victims, by the handle their owner
// gave (SetHandle may change it while the connection moves), to be closed on their own
// thread; they stay counted until they Leave and are never picked twice. One may be doomed
// while nothing reaches it by its handle (none yet, between its Admit and its first
// SetHandle, while another thread makes room; or a window or park it is leaving):
// SetHandle then says so, and its owner closes it. An owner that finds its victim awake
// after all (its client spoke meanwhile) may keep it (Spare): it counts again. A burst of
// new connections (thousands at once from a load tool) is never refused for its own sake:
// young connections are not stalled, and room is made one victim per newcomer.
//
// Between arrivals the tick calls Sweep, which holds the cap for addresses that stopped
// opening connections.
//
// Out of descriptors (the process may hold fewer than the limit), a listener calls
// MakeRoom: the cap then holds for young connections too, since a burst from one address
// that takes the last descriptors locks out everyone else; when no address is over it,
// a few connections go as at the limit (rule 2, the live connections as the places and
// the newcomer's address unknown: one more that holds none), fewer by those doomed a
// moment ago and still closing; a Transfer (2c) only when nothing else is on its way out.
//
// Cost: Admit walks the newcomer's address only when that address holds more connections
// than the cap and the oldest of them is past the grace, and every connection only at the
// limit, where the Transfer about to be doomed has its socket's queue looked at (one or
// two system calls; another walk when its client is taking); Leave and SetHandle are
// O(1). The clock is the kernel's tick (a few ms).
//
// Thread safety: Admit, Leave, SetHandle and the counts take the ledger's lock; SetPhase,
// NoteProgress and WatchQueue are lock-free. An Entry stays valid until its Leave. The
// clock and the look at a socket's queue are injectable (tests).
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
// Connections doomed for descriptors less than this long ago count as room on its way:
// their carriers give the descriptors back as they close them. On a busy machine the
// closes lag the listener's retries; dooming on at each retry would reach the
// connections of other addresses, a client's request on its way among them.
inline constexpr std::chrono::milliseconds kRoomOnItsWay{250};
// The pace a Transfer must keep to be moving: the slowest body a server takes, 512 bytes
// a second. A step is at least that many bytes; a trickle slower than that stands.
inline constexpr int64_t kProgressBytes = 512;
// The longest the bytes a Transfer shown moving has moved keep it moving: the rest of a
// client that takes what the socket buffers hold at once (megabytes) and then waits
// until its average falls to its own rate, as rate-limited downloads do (a rest of
// 100 s at 50 KB/s). Whatever it is, a place held costs the same kProgressBytes a second.
inline constexpr std::chrono::milliseconds kMovingCredit{300000};
// A Transfer shows it moves once it made a step this long after its first.
inline constexpr std::chrono::milliseconds kProofSpread{200};
// The longest a step keeps a Transfer not yet shown moving from standing: long enough
// for the next step of a client that reads slowly through a small buffer (the kernel's
// window probes come 0.2, then 0.4 s apart), short next to the life of an unread
// answer reopened every few seconds.
inline constexpr std::chrono::milliseconds kStepCredit{1000};
// A Transfer not shown moving counts as stalled this long after it began.
inline constexpr std::chrono::milliseconds kProofWait{5000};
// A Transfer whose client took or sent bytes less than this long ago is taking them now:
// it never makes room for another address, whatever its address holds. Longer than the
// gaps of a steady reader, whose small receive window opens a few KB at a time and whose
// queue is looked at every quarter second; short next to the rest a burst buys.
inline constexpr std::chrono::milliseconds kTakingNow{2000};

// The bytes a connected TCP socket holds and has not sent yet; -1 when it cannot tell.
int64_t UnsentBytes(int fd);

class ConnectionLedger {
 public:
  enum class Phase : uint8_t { Waiting, Busy, Idle, Transfer };
  // Why a connection was doomed or refused.
  enum class Reason : uint8_t {
    StalledOverCap,
    IdleForRoom,
    WaitingForRoom,
    RefusedAllBusy,
    ForDescriptors,
    RestingBeyondShare,  // a resting Transfer of an address beyond its share (rule 2c)
  };

  struct Limits {
    uint32_t maxConnections = 0;         // 0: no limit
    uint32_t maxStalledPerAddress = 32;  // 0: no cap
    std::chrono::milliseconds stallGrace{1000};
    std::chrono::milliseconds roomGrace{0};  // rule 2: how long a connection stands before it may go
    uint32_t maxStandingForRoom = 0;         // rule 2: see above (0: any newcomer makes room)
  };

  struct Entry {
    uint32_t addr = 0;  // the peer's IPv4 address (any fixed byte order)
    uint64_t handle = 0;
    std::atomic<uint8_t> phase{static_cast<uint8_t>(Phase::Waiting)};
    std::atomic<int64_t> since{0};  // clock ms when the phase began
    // The request's transfer: clock ms until which it moves or takes (0: no step yet),
    // of its first step (0: none), the bytes of its steps, whether it was shown moving.
    std::atomic<int64_t> movingUntil{0};
    std::atomic<int64_t> firstStep{0};
    std::atomic<int64_t> steppedBytes{0};
    std::atomic<bool> shown{false};
    // Clock ms when its client last took or sent bytes: a step, or a look that found it
    // taking (0: none in this request).
    std::atomic<int64_t> lastTaken{0};
    // The socket of a blocked answer and its unsent bytes at the watch's last look (-1:
    // none watched in this phase), with the socket's cookie: the same descriptor number
    // may be another socket by the time anyone looks.
    std::atomic<int> queueFd{-1};
    std::atomic<uint64_t> queueCookie{0};
    std::atomic<int64_t> unsentSeen{-1};
    int64_t admitted = 0;           // clock ms of the Admit
    int64_t doomedAt = 0;           // clock ms of the Doom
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
    Entry* entry = nullptr;  // null: refused (no place to be had)
    std::vector<Victim> victims;
  };

  using Clock = std::function<int64_t()>;  // monotonic milliseconds
  // The unsent bytes of a watched socket now (fd, its cookie); -1 when it cannot tell
  // (the descriptor no longer that socket).
  using QueueLook = std::function<int64_t(int fd, uint64_t cookie)>;

  ConnectionLedger();
  explicit ConnectionLedger(Limits limits, Clock clock = {}, QueueLook look = {});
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
  // ForDescriptors, less those doomed within kRoomOnItsWay. *roomComing (when given):
  // whether connections are on their way out, just doomed or doomed a moment ago.
  std::vector<Victim> MakeRoom(size_t room, bool* roomComing = nullptr);
  // The connection's own thread; a null entry is ignored. Waiting and Idle start a new
  // request: nothing of the last one's steps is kept. A new phase watches no queue.
  void SetPhase(Entry* e, Phase phase);
  // A step of a Transfer: bytes (kProgressBytes or more) its client took or sent since
  // the last step (the connection's own thread; ignored in any other phase).
  void NoteProgress(Entry* e, int64_t bytes);
  // A blocked answer's watch: the socket fd, unsent bytes left when it last looked
  // (those its client took before are its steps). The connection's own thread, in the
  // Transfer phase.
  void WatchQueue(Entry* e, int fd, int64_t unsent);
  // True when the connection was doomed meanwhile: a close sent to its former handle may
  // never arrive, so the caller closes it by this one.
  [[nodiscard]] bool SetHandle(Entry* e, uint64_t handle);
  // A victim its owner keeps after all (its client spoke before it could be closed): it
  // counts as live again and may be picked later. Ignored unless doomed.
  void Spare(Entry* e);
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
  // Not doomed, and Waiting or a Transfer neither moving nor taking: may make room
  // (rule 2).
  bool Standing(const Entry& e, int64_t now) const;
  // Since when a standing connection has stood (the order in which they go).
  static int64_t StandingSince(const Entry& e);
  // Rule 1 for every address (lock held): stalled connections, or with `young` every
  // standing one, past the cap go, oldest first.
  void CapAddresses(int64_t now, bool young, std::vector<Victim>& out);
  // Rule 2: whether a newcomer of the address of rec may make room (lock held).
  bool MayMakeRoom(const AddrRec& rec, int64_t now) const;
  // Rule 1 for the address of rec (lock held); null when under the cap.
  Entry* StalledVictim(const AddrRec& rec, int64_t now) const;
  // Rule 2 (lock held): the connection that makes room for a newcomer from *newcomer
  // (null: unknown, one more address that holds none) among `places`, and whether it is
  // a Transfer not standing (2c); null when there is none. A Transfer whose client took
  // bytes since its watch last looked is taking, not picked.
  struct Pick {
    Entry* entry = nullptr;
    bool resting = false;
  };
  Pick RoomVictim(int64_t now, size_t places, const uint32_t* newcomer);
  Pick PickForRoom(int64_t now, size_t places, const uint32_t* newcomer) const;
  // How long the client of a Transfer that is not standing has taken nothing.
  static int64_t RestingFor(const Entry& e, int64_t now);
  bool TakingNow(Entry& e, int64_t now);
  void Doom(Entry* e, Reason why, int64_t now, std::vector<Victim>& out);

  mutable plat::ShortLock lock_;
  Limits limits_;
  Clock clock_;
  QueueLook look_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  size_t count_ = 0;
  size_t doomed_ = 0;
  std::unordered_map<uint32_t, AddrRec> addrs_;
};

}  // namespace bv::net
