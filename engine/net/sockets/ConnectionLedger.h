// ConnectionLedger: who gets in, who makes room and who is refused, for a server whose
// connections are limited (the web server, the FTP server, the administration endpoint).
//
// The rule. At the connection limit, room comes from a connection that holds a place
// without using it: of the address furthest beyond its fair share (the one that leaves the
// most places unused: one that uses its places is not beyond by them), the one unused
// longest. A fair share is the limit divided among the addresses that hold places (the
// newcomer's counted), in whole places and never less than one, so that a crowd of
// addresses holding one each is at its share, not within it. An address within its share
// gives up nothing while another has a connection to give. What is surely unused goes
// first, then a young transfer that may be a slow reader (below), then what is in use only
// by the benefit of the doubt: a young transfer that came in another's place and, where
// the server says so (Rests::withinShareOnly), a connection in use only by its phase's
// rest (nothing of its client seen) of an address beyond its share. A newcomer whose
// address would be beyond its share takes room from other addresses at or beyond theirs
// only while its own address uses every place it holds, and, where the server says so,
// from its own connections in use only by the benefit of the doubt. An address that gave
// up a place unused within kRoomPenalty (closed to make room, or an answer its client left
// untaken) takes none from others: each client of a crowd that reopens whatever is closed
// would otherwise close another's. A newcomer for which no room is to be had is refused. A
// decision is taken under the ledger's lock and stands: its victim is closed, never kept,
// and the limit is never passed.
//
// In use. Each connection's own thread says what it is doing (SetPhase, lock-free):
//   Busy      a request or command on its way or being answered, a transfer the server
//             runs: always in use;
//   Waiting   a web connection whose request has not come whole; an FTP connection not
//             logged in, whatever it sent: in use for Rests::waiting after entering it;
//   Idle      kept alive between two requests; an FTP session logged in with no command
//             and no transfer: in use for Rests::idle after entering it;
//   Transfer  bytes move between the client and the server as slowly as the client
//             pleases (a body arriving, or an answer the client takes more slowly than it
//             is sent): in use while its client moves bytes. A take is kProgressBytes or
//             more that its client sent (NoteProgress) or took: what its window let the
//             server send, the send queue shrinking by as much (the kernel's count of new
//             bytes sent: WatchSocket, and a look when room is made; never the server's
//             own writes into the queue, nor what lands in a buffer nobody reads).
//             What its buffers take at once is its first window
//             (kFirstWindow, kFirstWindowBytes) and shows nothing; a take after it shows
//             that the client moves bytes, and the transfer is then in use for twice its
//             longest pause after its last take (kMovingRestLeast to kMovingRestMost): a
//             reader that takes its bytes in lumps seconds apart is in use between them,
//             one that took its bytes and stopped is not, whatever they bought. Before
//             that it is young: in use for kYoungRest after it began (a client reading
//             slowly through a small buffer shows nothing until its first window reopens),
//             then a slow reader the ledger cannot tell from a client that takes nothing,
//             until kProofWait after it began. A young transfer that came in another's
//             place at the limit has its rest only as the benefit of the doubt (a crowd
//             that reopens its downloads would keep every place young).
// The server gives the rests of its phases as data (Limits::rests): the web server's
// client sends its request at once and its next one soon, and a keep-alive connection may
// go any time beyond its address's share; an FTP client logs in within a second and a
// script's client sends its next command within seconds, whatever its address holds.
//
// Also at each Admit, per address: when the newcomer's address already holds
// maxStalledPerAddress stalled connections (surely unused for longer than stallGrace: a
// request that does not come, an answer its client never took; not a reader that rests),
// its oldest stalled one goes; between arrivals the tick calls Sweep for addresses that
// stopped opening connections. Out of descriptors (the process
// may hold fewer than the limit), a listener calls MakeRoom: the cap then holds for young
// connections too (a burst from one address that takes the last descriptors locks out
// everyone else), and when no address is over it a few connections go by the rule, their
// rests not waited for, a Transfer only when nothing else is on its way out.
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
// and looks at the kernel for the transfer it would close (the socket's cookie and
// TCP_INFO; another walk and look for each client found taking bytes, which then counts as
// in use). Leave, SetHandle and the phase calls are O(1). The clock is the kernel's tick
// (a few ms).
//
// Thread safety: Admit, Leave, SetHandle, Sweep, MakeRoom and the counts take the ledger's
// lock; SetPhase, NoteProgress and WatchSocket are lock-free. An Entry stays valid until its
// Leave. The clock and the look at a socket are injectable (tests).
#pragma once

#include <array>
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
// A take of a Transfer: at least this many bytes, the slowest body a server takes in a
// second. A trickle of fewer bytes shows nothing.
inline constexpr int64_t kProgressBytes = 512;
// A transfer's first window: what its client's buffers take at once, whether it reads or
// not, within this long after the transfer began (the receiver's window grows for a few
// hundred milliseconds) and below this many bytes (a client that reads nothing holds its
// receive buffer, 128 KiB by default). A take after it shows the client reads.
inline constexpr std::chrono::milliseconds kFirstWindow{1000};
inline constexpr int64_t kFirstWindowBytes = 1 << 20;
// How long after it began a young transfer (none shown) stays in use: a client reading
// slowly through a small receive buffer frees room in its kernel only when a whole
// segment is read, about a second at 20 KB/s through 16 KiB.
inline constexpr std::chrono::milliseconds kYoungRest{1500};
// A transfer not shown moving this long after it began is surely unused: the first
// window of a client reading at its pace reopens within a few seconds.
inline constexpr std::chrono::milliseconds kProofWait{5000};
// The rest of a transfer shown moving: twice its longest pause, within these bounds.
// Rate-limited clients read in lumps a few seconds apart (the kernel acknowledges a
// slow reader's bytes when half its buffer is free).
inline constexpr std::chrono::milliseconds kMovingRestLeast{3000};
inline constexpr std::chrono::milliseconds kMovingRestMost{30000};
// How long an address that gave up a place unused (closed to make room, or an answer its
// client left untaken) takes no room.
inline constexpr std::chrono::milliseconds kRoomPenalty{10000};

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
    RestingForRoom,  // a Transfer whose client has taken nothing for a while
  };

  // How long after entering it a connection in each of these phases stays in use.
  struct Rests {
    std::chrono::milliseconds waiting{1000};
    std::chrono::milliseconds idle{2000};
    // The rests are the benefit of the doubt of an address within its share only: beyond
    // it, a connection in use only by its rest (a young transfer whose client took
    // nothing, too) may be room once nothing more surely unused is to be had, its own
    // address's newcomer's too.
    bool withinShareOnly = true;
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
    std::atomic<int64_t> usedAt{0};  // clock ms of its last known use: a phase begun, a take
    std::atomic<uint8_t> phase{static_cast<uint8_t>(Phase::Waiting)};
    bool doomed = false;
    bool tookRoom = false;  // admitted at the limit in the place of another
    uint64_t pick = 0;      // the last PickRoom that found its client taking bytes
    // The request's transfer: clock ms of its last take after its first window (0: none
    // yet) and when it began, the longest pause before a take, and the bytes taken.
    std::atomic<int64_t> lastTake{0};
    std::atomic<int64_t> longestPause{0};
    std::atomic<int64_t> transferBegan{0};
    std::atomic<int64_t> takenBytes{0};
    // The watched socket of a blocked answer and its cookie (the same descriptor number
    // may be another socket by the time anyone looks), with the bytes it had sent at the
    // last look (-1: none looked at in this request).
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
    // PickRoom's tally (lock held), valid while `tallied` is its pass: per doubt (surely
    // unused, a young transfer, in use only by the benefit of the doubt) the connections
    // that may make room and the one unused longest.
    struct Unused {
      uint32_t count = 0;
      Entry* first = nullptr;
      int64_t since = 0;
    };
    uint64_t tallied = 0;
    std::array<Unused, 3> unused{};
    uint8_t surest = 2;  // the surest doubt with a connection that may make room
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
  // request: nothing of the last one's transfer is kept.
  void SetPhase(Entry* e, Phase phase);
  // A take of a Transfer: bytes (kProgressBytes or more) its client sent since the last
  // one (the connection's own thread; ignored in any other phase).
  void NoteProgress(Entry* e, int64_t bytes);
  // A blocked answer's watch: the socket fd and the new bytes it has sent
  // (ReadSendProgress). The first look of a request is where its takes count from. The
  // connection's own thread, in the Transfer phase.
  void WatchSocket(Entry* e, int fd, int64_t sent);
  // True when the connection was doomed meanwhile: a close sent to its former handle may
  // never arrive, so the caller closes it by this one.
  [[nodiscard]] bool SetHandle(Entry* e, uint64_t handle);
  void Leave(Entry* e);

  size_t Count() const;  // entered and not left (doomed ones included)
  size_t CountOf(uint32_t addr) const;
  int64_t Now() const;

 private:
  // A connection's use now (lock held): in use, or since when it is not, and whether
  // surely (not a young transfer that may be a slow reader).
  struct Use {
    bool used = true;
    bool sure = true;
    bool bare = false;  // in use only by its phase's rest (nothing of its client seen)
    int64_t last = 0;   // its last known use
    int64_t until = 0;  // when it stops being in use
  };
  Use UseOf(const Entry& e, int64_t now, bool young) const;
  static Use UseIn(const Rests& rests, const Entry& e, int64_t now, bool young);
  // A transfer whose client took bytes after its first window.
  static bool ShownMoving(const Entry& e);
  bool Stalled(const Entry& e, int64_t now) const;
  // A take of `bytes` seen now (any thread; lock-free).
  static void NoteTake(Entry& e, int64_t now, int64_t bytes);
  // Whether the client of a watched Transfer took bytes since the last look (a
  // look at the kernel); the take is noted.
  bool TookSince(Entry& e, int64_t now);
  // The places and the share at the limit, `extra` addresses counted besides those that
  // hold places.
  struct Shares {
    uint64_t share = 1;
    bool Within(const AddrRec& r) const { return r.live() < share; }
  };
  Shares SharesAt(uint64_t places, uint32_t extra) const;
  // A newcomer that takes room: its address's record, whether it would be beyond its
  // share, whether it may take room from other addresses (it gave up none a moment ago,
  // and beyond its share its own uses every place it holds), and whether from its own
  // connections in use only by the benefit of the doubt (where the server says so, beyond
  // its share or when it may not take from others: a place renewed is taken from nobody).
  struct Taker {
    const AddrRec* rec = nullptr;
    bool beyond = false;
    bool others = true;
    bool ownBare = false;
  };
  // Whether the newcomer from addr (its record rec) may take room at all, and whose.
  bool MayTakeRoom(uint32_t addr, AddrRec& rec, int64_t now, const Shares& s, Taker& t);
  // Whether an address holds a connection unused, a young transfer past its rest too
  // (lock held; its transfers looked at).
  bool HoldsUnused(AddrRec& rec, int64_t now);
  // The connection that makes room for t (lock held), by the rule; null when none is to
  // be had.
  Entry* PickRoom(int64_t now, const Shares& s, const Taker& t, bool young);
  // Rule 1 for the address of rec (lock held); null when under the cap.
  Entry* StalledVictim(AddrRec& rec, int64_t now);
  // Rule 1 for every address (lock held): stalled connections, or with `young` every one
  // not in use, past the cap go, oldest first.
  void CapAddresses(int64_t now, bool young, std::vector<Victim>& out);
  void Doom(Entry* e, Reason why, int64_t now, std::vector<Victim>& out);
  // The address gave up a connection for room / may take room again (lock held).
  void NoteGave(uint32_t addr, int64_t now);
  bool Penalised(uint32_t addr, int64_t now);

  mutable plat::ShortLock lock_;
  Limits limits_;
  Clock clock_;
  SendLook look_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  size_t count_ = 0;
  size_t doomed_ = 0;
  size_t liveAddrs_ = 0;  // addresses holding a place not doomed
  std::unordered_map<uint32_t, AddrRec> addrs_;
  std::unordered_map<uint32_t, int64_t> gave_;  // address: when it last gave up room
  size_t gavePruneAt_ = 64;
  uint64_t pick_ = 0;   // the current PickRoom, marking the connections it looked at
  uint64_t tally_ = 0;  // the current pass of PickRoom's walk
};

}  // namespace bv::net
