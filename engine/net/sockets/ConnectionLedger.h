// ConnectionLedger: who gets in, who makes room and who is refused, for a server whose
// connections are limited (the web server, the FTP server, the administration endpoint).
//
// The rule. At the connection limit, room comes only from a connection that is surely
// unused (the table below). Among those, the address holding the most places gives first,
// then its connection unused longest (the earliest moment it became unused); the
// newcomer's own address counts like any other. An address that gave up a place unused
// to another within kRoomPenalty (closed to make room, or a transfer its client left
// standing) takes room only from its own surely unused connections: a crowd that reopens
// whatever is closed would otherwise close each other's places in a chain until every one
// is young. For the same reason an address renews at most kOwnRenewals of its own places
// within kRoomPenalty.
// When nothing is surely unused, the newcomer is refused (the server answers as at its
// limit). A decision is taken under the ledger's lock and stands: its victim is closed,
// never kept, and the limit is never passed.
//
//   phase     the connection                                         surely unused
//   Busy      a request or command on its way or being answered      never
//   Waiting   a web request not come whole; an FTP connection not    Rests::waiting after
//             logged in, whatever it sent                            entering it
//   Idle      a web keep-alive between two requests; an FTP session  Rests::idle after
//             logged in with no command and no transfer              entering it
//   Transfer  an answer being sent, a body or an FTP upload          kTransferRest after
//             arriving, an FTP data connection in either direction   its client's last move
//
// A move of a Transfer: any byte received from its client for it (NoteProgress), or new
// bytes the kernel sent on its socket, what the client's window let through (the kernel's
// count, TCP_INFO: WatchSocket, and the ledger's own look before it dooms one, which finds
// a client moving in use; never the server's own writes into the queue). Entering a phase
// counts as a use. Nothing else judges a transfer: a slow reader's kernel acknowledges its
// bytes in lumps up to 100 s apart, so a shorter pause says nothing.
//
// Also at each Admit, per address: when the newcomer's address already holds
// maxStalledPerAddress stalled connections (surely unused for longer than stallGrace), its
// oldest stalled one goes; between arrivals the tick calls Sweep for addresses that
// stopped opening connections. Out of descriptors (the process may hold fewer than the
// limit), a listener calls MakeRoom: the cap then holds for young connections too (a
// burst from one address that takes the last descriptors locks out everyone else), and
// when no address is over it a few connections go by the rule, the Waiting and Idle
// rests not waited for; a Transfer still only after kTransferRest, and only when nothing
// else is on its way out; never a Busy one.
//
// The doomed connections come back to the caller as victims, by the handle their owner
// gave (SetHandle may change it while the connection moves), to be closed on their own
// thread; they stay counted until they Leave and are never picked twice. One may be doomed
// while nothing reaches it by its handle (between its Admit and its first SetHandle, while
// another thread makes room; or a window or park it is leaving): SetHandle then says so,
// and its owner closes it.
//
// Cost: below the limit Admit is a few counters and a link (the cap walks an address only
// when it holds more connections than the cap and the oldest is past the grace): no walk,
// no system call. At the limit it walks every connection once, keeping the best candidate,
// and looks at the kernel only for the transfer it would close (the socket's cookie and
// TCP_INFO; another walk and look for each client found moving, which then counts as in
// use). Leave, SetHandle and the phase calls are O(1). The clock is the kernel's tick (a
// few ms).
//
// Thread safety: Admit, Leave, SetHandle, Sweep, MakeRoom and the counts take the ledger's
// lock; SetPhase, NoteProgress, WatchSocket and ForgetSocket are lock-free. An Entry stays
// valid until its Leave. The clock and the look at a socket are injectable (tests).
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
// How long a Transfer whose client moved no byte stays in use: longer than the longest
// pause between the acknowledged lumps of a client reading at 2 to 20 KB/s through the
// system's default buffers, with room for a loaded machine. Its kernel reopens a window
// only once much of its buffer is free, and the sender learns of it by its window probes,
// whose intervals double (0.2 s on loopback, then 0.4 s, ...): the lumps come 25, 51 or
// 102 s apart.
inline constexpr std::chrono::milliseconds kTransferRest{120000};
// How long an address that gave up a place unused to another (closed to make room, or a
// transfer its client left standing) takes room only from its own connections.
inline constexpr std::chrono::milliseconds kRoomPenalty{10000};
// How many of its own places an address renews within kRoomPenalty (closes one of its
// surely unused connections for its newcomer); beyond them its newcomers take no room until
// that time has passed. A client opening a few connections renews what it needs; a flood
// from one address that renewed its own places as fast as they pass their grace would keep
// every place young, and everyone else out.
inline constexpr uint32_t kOwnRenewals = 8;

// What a connected TCP socket has sent (TCP_INFO: new bytes, those its peer's window let
// through, retransmissions not counted) and what it holds not sent yet; false when the
// kernel cannot tell.
struct SendProgress {
  int64_t sent = 0;
  int64_t unsent = 0;
};
bool ReadSendProgress(int fd, SendProgress& out);
// What identifies a socket for as long as it lives (0: the kernel cannot tell).
uint64_t SocketCookie(int fd);
// The new bytes socket fd has sent, while fd is the socket of that cookie; -1 otherwise
// (the ledger's look at a watched socket).
int64_t SentBytes(int fd, uint64_t cookie);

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
    RestingForRoom,  // a Transfer whose client moved no byte for kTransferRest
  };

  // How long after entering it a connection in each of these phases stays in use.
  struct Rests {
    std::chrono::milliseconds waiting{1000};
    std::chrono::milliseconds idle{2000};
  };

  struct Limits {
    uint32_t maxConnections = 0;         // 0: no limit
    uint32_t maxStalledPerAddress = 32;  // 0: no cap
    std::chrono::milliseconds stallGrace{1000};
    Rests rests;
  };

  struct AddrRec;
  struct Entry {
    // What every walk at the limit reads, together.
    Entry* next = nullptr;  // every entry, in admission order
    AddrRec* rec = nullptr;  // its address's record
    std::atomic<int64_t> usedAt{0};  // clock ms of its last known use: a phase begun, a move
    std::atomic<uint8_t> phase{static_cast<uint8_t>(Phase::Waiting)};
    bool doomed = false;
    uint64_t pick = 0;  // the last PickRoom that found its client moving
    // The watched socket of the transfer and its cookie (the same descriptor number may
    // be another socket by the time anyone looks), with the bytes it had sent at the last
    // look (-1: none looked at in this transfer).
    std::atomic<int> sockFd{-1};
    std::atomic<uint64_t> sockCookie{0};
    std::atomic<int64_t> sentSeen{-1};
    uint32_t addr = 0;  // the peer's IPv4 address (any fixed byte order)
    uint64_t handle = 0;
    int64_t admitted = 0;  // clock ms of the Admit
    int64_t doomedAt = 0;  // clock ms of the Doom
    Entry* prev = nullptr;
    Entry* addrPrev = nullptr;  // the entries of the same address, in admission order
    Entry* addrNext = nullptr;
  };

  struct AddrRec {
    Entry* head = nullptr;
    Entry* tail = nullptr;
    uint32_t count = 0;   // entered and not left
    uint32_t doomed = 0;  // of those, doomed
    uint32_t live() const { return count - doomed; }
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
  // The new bytes a watched socket (fd, its cookie) has sent now (SentBytes); -1 when it
  // cannot tell (the descriptor no longer that socket).
  using SendLook = std::function<int64_t(int fd, uint64_t cookie)>;

  ConnectionLedger();
  explicit ConnectionLedger(Limits limits, Clock clock = {}, SendLook look = {});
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
  // Out of descriptors: every address left with more connections not in use than the
  // cap, young ones included, loses its oldest ones down to it; when that dooms none, up
  // to `room` connections go by the rule (never a Busy one), for ForDescriptors, less
  // those doomed within kRoomOnItsWay. *roomComing (when given): whether connections are
  // on their way out, just doomed or doomed a moment ago.
  std::vector<Victim> MakeRoom(size_t room, bool* roomComing = nullptr);
  // The connection's own thread; a null entry is ignored. Waiting and Idle start a new
  // request: the last one's watch is over.
  void SetPhase(Entry* e, Phase phase);
  // A move of a Transfer: bytes its client sent for it (the connection's own thread;
  // ignored in any other phase).
  void NoteProgress(Entry* e, int64_t bytes);
  // A look at the transfer's socket fd: the new bytes it has sent (ReadSendProgress). The
  // first look of a transfer is where its moves count from. The connection's own thread.
  void WatchSocket(Entry* e, int fd, int64_t sent);
  // The watched socket closes: the next WatchSocket begins a new watch (the connection's
  // own thread).
  void ForgetSocket(Entry* e);
  // True when the connection was doomed meanwhile: a close sent to its former handle may
  // never arrive, so the caller closes it by this one.
  [[nodiscard]] bool SetHandle(Entry* e, uint64_t handle);
  void Leave(Entry* e);

  size_t Count() const;  // entered and not left (doomed ones included)
  size_t CountOf(uint32_t addr) const;
  int64_t Now() const;

 private:
  // A connection's use now by the table (lock held): in use, or since when it is surely
  // unused. With `young`, the Waiting and Idle rests are not waited for.
  struct Use {
    bool used = true;
    int64_t last = 0;   // its last known use
    int64_t until = 0;  // when it became (or becomes) surely unused
  };
  Use UseOf(const Entry& e, int64_t now, bool young) const;
  bool Stalled(const Entry& e, int64_t now) const;
  // A move of e seen now (any thread; lock-free).
  static void NoteMove(Entry& e, int64_t now);
  // Whether the client of a watched Transfer moved bytes since the last look (a look at
  // the kernel); the move is noted.
  bool MovedSince(Entry& e, int64_t now);
  // The connection that makes room (lock held), by the rule: of the address holding the
  // most places, its one surely unused longest; with `own` (a penalised newcomer's
  // address), only one of that address. Null when none is to be had.
  Entry* PickRoom(int64_t now, const AddrRec* own, bool young);
  // Rule 1 for the address of rec (lock held); null when under the cap.
  Entry* StalledVictim(AddrRec& rec, int64_t now);
  // Rule 1 for every address (lock held): stalled connections, or with `young` every one
  // not in use, past the cap go, oldest first.
  void CapAddresses(int64_t now, bool young, std::vector<Victim>& out);
  void Doom(Entry* e, Reason why, int64_t now, std::vector<Victim>& out);
  // The address gave up a connection for room, to its own newcomer or another's (lock
  // held).
  void NoteGave(uint32_t addr, int64_t now, bool own);
  // Whose room the newcomer from addr may take now (lock held).
  enum class May : uint8_t { Any, OwnOnly, None };
  May RoomFor(uint32_t addr, int64_t now);

  mutable plat::ShortLock lock_;
  Limits limits_;
  Clock clock_;
  SendLook look_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  size_t count_ = 0;
  size_t doomed_ = 0;
  std::unordered_map<uint32_t, AddrRec> addrs_;
  // Per address that gave up room: when it last gave a place to another, and its own
  // places renewed since `renewedSince` (within kRoomPenalty).
  struct Gave {
    int64_t toOther = INT64_MIN / 2;
    int64_t renewedSince = 0;
    uint32_t renewed = 0;
  };
  std::unordered_map<uint32_t, Gave> gave_;
  size_t gavePruneAt_ = 64;
  uint64_t pick_ = 0;  // the current PickRoom, marking the connections it looked at
};

}  // namespace bv::net
