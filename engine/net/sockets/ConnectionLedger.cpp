// The ledger's bookkeeping: entries and addresses, phases and moves, the per-address cap
// and the descriptor shortage. Who makes room at the limit: ConnectionLedgerRoom.cpp.
#include "engine/net/sockets/ConnectionLedger.h"

#include <algorithm>

#include "platform/TickCount.h"

namespace bv::net {
namespace {

// Phases change several times per request: a clock read from the kernel's tick is
// enough for rests of a second.
int64_t steadyMs() { return static_cast<int64_t>(plat::CoarseTickCount64()); }

// Relaxed load: the phase is written lock-free by the connection's own thread, so a walk under the
// lock may read a phase a moment old.
ConnectionLedger::Phase phaseOf(const ConnectionLedger::Entry& e) {
  return static_cast<ConnectionLedger::Phase>(e.phase.load(std::memory_order_relaxed));
}

}  // namespace

// Limits{} sets maxConnections to 0, so there is no limit, but the per-address cap of 32 and the
// 1000 ms grace still apply.
ConnectionLedger::ConnectionLedger() : ConnectionLedger(Limits{}) {}

// An empty look falls back to SentBytes, the kernel read checked by cookie; an empty clock makes
// Now read the tick.
ConnectionLedger::ConnectionLedger(Limits limits, Clock clock, SendLook look)
    : limits_(limits), clock_(std::move(clock)), look_(look ? std::move(look) : SendLook(SentBytes)) {}

// Frees the entries still linked; any Entry a caller still holds dangles from here on.
ConnectionLedger::~ConnectionLedger() {
  for (Entry* e = head_; e;) {
    Entry* next = e->next;
    delete e;
    e = next;
  }
}

int64_t ConnectionLedger::Now() const { return clock_ ? clock_() : steadyMs(); }

void ConnectionLedger::SetLimits(const Limits& limits) {
  std::lock_guard<plat::ShortLock> g(lock_);
  limits_ = limits;
}

ConnectionLedger::Limits ConnectionLedger::GetLimits() const {
  std::lock_guard<plat::ShortLock> g(lock_);
  return limits_;
}

// A doomed entry is already on its way out and never counts again. Example: an Idle entry last
// used at 0, with idle rest 2000 and grace 1000, is unused only from 2000, and 2000 - 0 > 1000, so
// it is stalled from then on.
bool ConnectionLedger::Stalled(const Entry& e, int64_t now) const {
  if (e.doomed) return false;
  const Use u = UseOf(e, now, false);
  return !u.used && now - u.last > limits_.stallGrace.count();
}

ConnectionLedger::Entry* ConnectionLedger::StalledVictim(AddrRec& rec, int64_t now) {
  const uint32_t cap = limits_.maxStalledPerAddress;
  // Below the cap, the address cannot hold cap stalled connections.
  if (cap == 0 || rec.count < cap) return nullptr;
  // The address's connections in the order they came: when the first is younger than the
  // grace, none is stalled (a burst, or connections closed as fast as they come).
  if (now - rec.head->admitted <= limits_.stallGrace.count()) return nullptr;
  Entry* oldest = nullptr;
  uint32_t stalled = 0;
  int64_t oldestLast = 0;
  for (Entry* e = rec.head; e; e = e->addrNext) {
    if (!Stalled(*e, now)) continue;
    ++stalled;
    const int64_t last = UseOf(*e, now, false).last;
    if (!oldest || last < oldestLast) oldest = e, oldestLast = last;
  }
  // With cap at least 1 and stalled at least cap, oldest is set. If its client is found moving, it
  // counts as in use and no other is taken this time.
  if (stalled < cap || MovedSince(*oldest, now)) return nullptr;
  return oldest;
}

// The entry stays linked and counted until Leave; the doomed counters keep count_ - doomed_ and
// live() to connections not on their way out.
void ConnectionLedger::Doom(Entry* e, Reason why, int64_t now, std::vector<Victim>& out) {
  e->doomed = true;
  e->doomedAt = now;
  ++doomed_;
  ++e->rec->doomed;
  out.push_back({e->handle, e->addr, why});
}

ConnectionLedger::Admission ConnectionLedger::Admit(uint32_t addr, uint64_t handle) {
  const int64_t now = Now();
  Admission a;
  std::lock_guard<plat::ShortLock> g(lock_);
  // operator[] creates the record for a new address; a refusal erases it again when it is empty.
  AddrRec& rec = addrs_[addr];
  const uint64_t limit = limits_.maxConnections;
  // Runs even below the limit. Its victim lowers count_ - doomed_, which may spare the pick below.
  if (Entry* v = StalledVictim(rec, now)) Doom(v, Reason::StalledOverCap, now, a.victims);
  // Compares only connections not yet doomed. Example: limit 100, count_ 100, doomed_ 1 gives 99 <
  // 100, so the newcomer enters without a victim.
  if (limit > 0 && count_ - doomed_ >= limit) {
    const May may = RoomFor(addr, now);
    Entry* v = may == May::None ? nullptr : PickRoom(now, may == May::OwnOnly ? &rec : nullptr, false);
    if (!v) {
      // The refused newcomer itself comes back as the victim, by its own handle; a.entry stays
      // null.
      a.victims.push_back({handle, addr, Reason::RefusedAllBusy});
      if (rec.count == 0) addrs_.erase(addr);
      return a;
    }
    // A Busy connection is never picked, since UseOf always reports it in use, so any phase other
    // than Idle and Transfer here is Waiting.
    const Phase p = phaseOf(*v);
    const Reason why = p == Phase::Idle       ? Reason::IdleForRoom
                       : p == Phase::Transfer ? Reason::RestingForRoom
                                              : Reason::WaitingForRoom;
    Doom(v, why, now, a.victims);
    // own is true when the victim is the newcomer's own address, which is counted as a renewal;
    // otherwise the victim's address takes the penalty.
    NoteGave(v->addr, now, v->addr == addr);
  }
  auto* e = new Entry;
  e->addr = addr;
  e->handle = handle;
  // The admission counts as a use, so the Waiting rest starts now.
  e->usedAt.store(now, std::memory_order_relaxed);
  e->admitted = now;
  e->rec = &rec;
  // Both lists are appended at their tail, which keeps them in admission order; StalledVictim's
  // check of rec.head relies on this.
  e->prev = tail_;
  (tail_ ? tail_->next : head_) = e;
  tail_ = e;
  e->addrPrev = rec.tail;
  (rec.tail ? rec.tail->addrNext : rec.head) = e;
  rec.tail = e;
  ++rec.count;
  ++count_;
  a.entry = e;
  return a;
}

void ConnectionLedger::CapAddresses(int64_t now, bool young, std::vector<Victim>& out) {
  const uint32_t cap = limits_.maxStalledPerAddress;
  if (cap == 0) return;
  std::vector<std::pair<int64_t, Entry*>> over;
  for (auto& [addr, rec] : addrs_) {
    // An address holding no more than cap connections cannot be over the cap.
    if (rec.count <= cap) continue;
    over.clear();
    for (Entry* e = rec.head; e; e = e->addrNext) {
      if (e->doomed) continue;
      const Use u = UseOf(*e, now, young);
      // With young, any connection not in use counts, because the Waiting and Idle rests are
      // skipped; otherwise only stalled ones count.
      if (young ? !u.used : Stalled(*e, now)) over.emplace_back(u.last, e);
    }
    if (over.size() <= cap) continue;
    // Oldest last use first; the stable sort keeps admission order among equal ones.
    std::stable_sort(over.begin(), over.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Dooms the over.size() - cap oldest. Example: cap 32 and 40 counted gives the first 8. A
    // transfer found moving is skipped, so the address may stay over the cap until a later pass.
    for (size_t i = 0; i < over.size() - cap; ++i)
      if (!MovedSince(*over[i].second, now)) Doom(over[i].second, Reason::StalledOverCap, now, out);
  }
}

std::vector<ConnectionLedger::Victim> ConnectionLedger::Sweep() {
  const int64_t now = Now();
  std::vector<Victim> out;
  std::lock_guard<plat::ShortLock> g(lock_);
  CapAddresses(now, false, out);
  return out;
}

std::vector<ConnectionLedger::Victim> ConnectionLedger::MakeRoom(size_t room, bool* roomComing) {
  const int64_t now = Now();
  std::vector<Victim> out;
  std::lock_guard<plat::ShortLock> g(lock_);
  CapAddresses(now, true, out);
  size_t onItsWay = 0;
  // Only when the cap doomed nothing: that is room already.
  if (out.empty()) {
    if (doomed_ > 0)
      for (Entry* e = head_; e && onItsWay < room; e = e->next)
        if (e->doomed && now - e->doomedAt < kRoomOnItsWay.count()) ++onItsWay;
    // Example: room 8 with 3 entries doomed 100 ms ago gives at most 5 new picks.
    for (size_t i = onItsWay; i < room; ++i) {
      Entry* v = PickRoom(now, nullptr, true);
      // A transfer only while nothing else is on its way out.
      if (!v || (phaseOf(*v) == Phase::Transfer && (onItsWay > 0 || !out.empty()))) break;
      Doom(v, Reason::ForDescriptors, now, out);
    }
  }
  // Connections doomed recently still count as room coming, so the listener may retry rather than
  // give up.
  if (roomComing) *roomComing = !out.empty() || onItsWay > 0;
  return out;
}

void ConnectionLedger::SetPhase(Entry* e, Phase phase) {
  // Re-entering the same phase does not refresh usedAt.
  if (!e || phaseOf(*e) == phase) return;
  // A new request ends the last transfer's watch: MovedSince ignores it, and the next WatchSocket
  // starts counting afresh.
  if (phase == Phase::Waiting || phase == Phase::Idle) e->sentSeen.store(-1, std::memory_order_relaxed);
  e->usedAt.store(Now(), std::memory_order_relaxed);
  e->phase.store(static_cast<uint8_t>(phase), std::memory_order_relaxed);
}

void ConnectionLedger::NoteProgress(Entry* e, int64_t bytes) {
  // Zero or negative byte counts, and any phase but Transfer, are not moves.
  if (!e || bytes <= 0 || phaseOf(*e) != Phase::Transfer) return;
  NoteMove(*e, Now());
}

void ConnectionLedger::WatchSocket(Entry* e, int fd, int64_t sent) {
  if (!e || fd < 0) return;
  const int64_t seen = e->sentSeen.load(std::memory_order_relaxed);
  if (seen < 0 || e->sockFd.load(std::memory_order_relaxed) != fd) {
    // A new watch: the descriptor may be another socket than the last one watched.
    e->sockCookie.store(SocketCookie(fd), std::memory_order_relaxed);
    e->sockFd.store(fd, std::memory_order_relaxed);
    e->sentSeen.store(sent, std::memory_order_relaxed);
    return;
  }
  // Only growth counts. Outside a Transfer, the count is still stored but is not a move.
  if (sent <= seen) return;
  e->sentSeen.store(sent, std::memory_order_relaxed);
  if (phaseOf(*e) == Phase::Transfer) NoteMove(*e, Now());
}

void ConnectionLedger::ForgetSocket(Entry* e) {
  if (!e) return;
  // With fd at -1, MovedSince no longer looks at the kernel.
  e->sentSeen.store(-1, std::memory_order_relaxed);
  e->sockFd.store(-1, std::memory_order_relaxed);
}

bool ConnectionLedger::SetHandle(Entry* e, uint64_t handle) {
  if (!e) return false;
  std::lock_guard<plat::ShortLock> g(lock_);
  // Under the lock, so Doom's copy of the handle and this change cannot interleave.
  e->handle = handle;
  return e->doomed;
}

void ConnectionLedger::Leave(Entry* e) {
  if (!e) return;
  {
    std::lock_guard<plat::ShortLock> g(lock_);
    // A client that leaves a transfer it let stand gave up its place unused: a crowd that
    // reopens its downloads takes no room from others with the next ones.
    if (!e->doomed && limits_.maxConnections > 0 && phaseOf(*e) == Phase::Transfer) {
      const int64_t now = Now();
      if (!UseOf(*e, now, false).used) NoteGave(e->addr, now, false);
    }
    (e->prev ? e->prev->next : head_) = e->next;
    (e->next ? e->next->prev : tail_) = e->prev;
    AddrRec& rec = *e->rec;
    (e->addrPrev ? e->addrPrev->addrNext : rec.head) = e->addrNext;
    (e->addrNext ? e->addrNext->addrPrev : rec.tail) = e->addrPrev;
    --count_;
    if (e->doomed) {
      --doomed_;
      --rec.doomed;
    }
    // The record goes with its last entry, and rec pointers to it are gone.
    if (--rec.count == 0) addrs_.erase(e->addr);
  }
  // Deleted outside the lock, once no list reaches the entry.
  delete e;
}

size_t ConnectionLedger::Count() const {
  std::lock_guard<plat::ShortLock> g(lock_);
  // Doomed connections are included until they Leave.
  return count_;
}

size_t ConnectionLedger::CountOf(uint32_t addr) const {
  std::lock_guard<plat::ShortLock> g(lock_);
  auto it = addrs_.find(addr);
  return it == addrs_.end() ? 0 : it->second.count;
}

}  // namespace bv::net
