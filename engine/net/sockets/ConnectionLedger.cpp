#include "engine/net/sockets/ConnectionLedger.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/TickCount.h"

namespace bv::net {
namespace {

// Phases change several times per request: a clock read from the kernel's tick is
// enough for a grace of a second.
int64_t steadyMs() { return static_cast<int64_t>(plat::CoarseTickCount64()); }

ConnectionLedger::Phase phaseOf(const ConnectionLedger::Entry& e) {
  return static_cast<ConnectionLedger::Phase>(e.phase.load(std::memory_order_relaxed));
}

// What identifies a socket for as long as it lives (0: the kernel cannot tell).
uint64_t socketCookie(int fd) {
  uint64_t cookie = 0;
  socklen_t len = sizeof cookie;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) != 0) return 0;
  return cookie;
}

int64_t lookAtQueue(int fd, uint64_t cookie) {
  if (cookie == 0 || socketCookie(fd) != cookie) return -1;
  return UnsentBytes(fd);
}

int64_t paidMs(int64_t bytes) { return bytes * 1000 / kProgressBytes; }

// Bytes buy time at kProgressBytes a second, after what earlier steps bought (`from`
// null) or from `*from` on, and never more than cap ahead; time bought is never taken
// back (the connection's thread and a look at its queue may both buy at once).
void extendMoving(ConnectionLedger::Entry& e, int64_t now, int64_t bytes, std::chrono::milliseconds cap,
                  const int64_t* from = nullptr) {
  int64_t cur = e.movingUntil.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t until = std::min((from ? *from : std::max(now, cur)) + paidMs(bytes), now + cap.count());
    if (until <= cur || e.movingUntil.compare_exchange_weak(cur, until, std::memory_order_relaxed)) return;
  }
}

}  // namespace

int64_t UnsentBytes(int fd) {
  int unsent = 0;
  if (fd < 0 || ::ioctl(fd, SIOCOUTQNSD, &unsent) != 0) return -1;
  return unsent;
}

ConnectionLedger::ConnectionLedger() : ConnectionLedger(Limits{}) {}

ConnectionLedger::ConnectionLedger(Limits limits, Clock clock, QueueLook look)
    : limits_(limits), clock_(std::move(clock)), look_(look ? std::move(look) : QueueLook(lookAtQueue)) {}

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

bool ConnectionLedger::Standing(const Entry& e, int64_t now) const {
  if (e.doomed) return false;
  const Phase p = phaseOf(e);
  return p == Phase::Waiting || (p == Phase::Transfer && now >= e.movingUntil.load(std::memory_order_relaxed));
}

int64_t ConnectionLedger::StandingSince(const Entry& e) {
  const int64_t since = e.since.load(std::memory_order_relaxed);
  return phaseOf(e) == Phase::Transfer ? std::max(since, e.movingUntil.load(std::memory_order_relaxed)) : since;
}

bool ConnectionLedger::Stalled(const Entry& e, int64_t now) const {
  if (!Standing(e, now)) return false;
  const int64_t grace = limits_.stallGrace.count();
  // A Transfer not shown moving has its time to show it.
  if (phaseOf(e) == Phase::Transfer && !e.shown.load(std::memory_order_relaxed))
    return now - e.since.load(std::memory_order_relaxed) > std::max<int64_t>(grace, kProofWait.count());
  return now - StandingSince(e) > grace;
}

ConnectionLedger::Entry* ConnectionLedger::StalledVictim(const AddrRec& rec, int64_t now) const {
  const uint32_t cap = limits_.maxStalledPerAddress;
  if (cap == 0 || rec.count < cap) return nullptr;
  // The address's connections in the order they came: when the first is younger than the
  // grace, none is stalled (a burst, or connections closed as fast as they come).
  if (now - rec.head->admitted <= limits_.stallGrace.count()) return nullptr;
  Entry* oldest = nullptr;
  uint32_t stalled = 0;
  for (Entry* e = rec.head; e; e = e->addrNext) {
    if (!Stalled(*e, now)) continue;
    ++stalled;
    if (!oldest || StandingSince(*e) < StandingSince(*oldest)) oldest = e;
  }
  return stalled >= cap ? oldest : nullptr;
}

bool ConnectionLedger::MayMakeRoom(const AddrRec& rec, int64_t now) const {
  if (limits_.maxStandingForRoom == 0) return true;
  uint32_t standing = 0;
  for (const Entry* e = rec.head; e; e = e->addrNext) {
    if (!Standing(*e, now)) continue;
    if (now - StandingSince(*e) >= limits_.roomGrace.count() || ++standing >= limits_.maxStandingForRoom)
      return false;
  }
  return true;
}

ConnectionLedger::Pick ConnectionLedger::RoomVictim(int64_t now, size_t places, const uint32_t* newcomer) {
  // Each look that finds a client taking makes it stop standing and resting: the walk ends.
  for (;;) {
    const Pick v = PickForRoom(now, places, newcomer);
    if (!v.entry || !TakingNow(*v.entry, now)) return v;
  }
}

int64_t ConnectionLedger::RestingFor(const Entry& e, int64_t now) {
  return now - std::max(e.since.load(std::memory_order_relaxed), e.lastTaken.load(std::memory_order_relaxed));
}

bool ConnectionLedger::TakingNow(Entry& e, int64_t now) {
  if (phaseOf(e) != Phase::Transfer) return false;
  const int64_t seen = e.unsentSeen.load(std::memory_order_acquire);
  if (seen < 0) return false;
  const int64_t unsent =
      look_(e.queueFd.load(std::memory_order_relaxed), e.queueCookie.load(std::memory_order_relaxed));
  if (unsent < 0 || seen - unsent < kProgressBytes) return false;
  // Not a step (the watch will count those bytes): time for the watch to see them.
  extendMoving(e, now, seen - unsent, kStepCredit);
  e.lastTaken.store(now, std::memory_order_relaxed);
  return true;
}

ConnectionLedger::Pick ConnectionLedger::PickForRoom(int64_t now, size_t places, const uint32_t* newcomer) const {
  struct Held {
    uint64_t live = 0;
    uint32_t standing = 0;
    Entry* oldest = nullptr;   // the standing one that has stood longest
    Entry* resting = nullptr;  // the Transfer, neither standing nor taking now, resting longest
  };
  Entry* idle = nullptr;
  std::unordered_map<uint32_t, Held> held;
  for (Entry* e = head_; e; e = e->next) {
    if (e->doomed) continue;
    const Phase p = phaseOf(*e);
    if (p == Phase::Idle) {
      if (!idle || e->since.load(std::memory_order_relaxed) < idle->since.load(std::memory_order_relaxed)) idle = e;
      continue;
    }
    if (idle) continue;  // an idle one goes: nothing else counts
    Held& h = held[e->addr];
    ++h.live;
    if (Standing(*e, now) && now - StandingSince(*e) >= limits_.roomGrace.count()) {
      ++h.standing;
      if (!h.oldest || StandingSince(*e) < StandingSince(*h.oldest)) h.oldest = e;
    } else if (p == Phase::Transfer && RestingFor(*e, now) >= kTakingNow.count()) {
      if (!h.resting || RestingFor(*e, now) > RestingFor(*h.resting, now)) h.resting = e;
    }
  }
  if (idle) return {idle, false};
  // Shares: n places of `places` among `addresses` are beyond a share when n * addresses >
  // places. With more addresses than places, every one that holds a place is beyond.
  const Held* own = nullptr;
  if (newcomer) {
    const auto it = held.find(*newcomer);
    if (it != held.end()) own = &it->second;
  }
  const uint64_t addresses = held.size() + (own ? 0 : 1);
  const auto beyond = [&](uint64_t n) { return n * addresses > places; };
  const bool newcomerBeyond = beyond((own ? own->live : 0) + 1);
  // Of addresses that hold as many standing, the one whose connection has stood longest:
  // never one just come because its address holds no more than the others (many
  // addresses that hold one each, and a client's new connection whose request is on its
  // way).
  const auto moreStanding = [](const Held& h, const Held* than) {
    return !than || h.standing > than->standing ||
           (h.standing == than->standing && StandingSince(*h.oldest) < StandingSince(*than->oldest));
  };
  const Held* standingBeyond = nullptr;
  const Held* standingWithin = nullptr;
  const Held* crowding = nullptr;
  for (const auto& [addr, h] : held) {
    const bool hBeyond = beyond(h.live);
    if (h.oldest) {
      const Held*& best = hBeyond || (newcomerBeyond && &h == own) ? standingBeyond : standingWithin;
      if (moreStanding(h, best)) best = &h;
    }
    if (h.resting && hBeyond &&
        (!crowding || h.live > crowding->live ||
         (h.live == crowding->live && RestingFor(*h.resting, now) > RestingFor(*crowding->resting, now))))
      crowding = &h;
  }
  if (standingBeyond) return {standingBeyond->oldest, false};
  // Where standing connections count only after roomGrace, none is a request on its way:
  // past the grace a newcomer beyond its share may take one too (a client opening a few
  // connections at once gets them all).
  if (newcomerBeyond && limits_.roomGrace.count() == 0) return {};
  if (crowding && !newcomerBeyond) return {crowding->resting, true};
  if (standingWithin) return {standingWithin->oldest, false};
  return {};
}

void ConnectionLedger::Doom(Entry* e, Reason why, int64_t now, std::vector<Victim>& out) {
  e->doomed = true;
  e->doomedAt = now;
  ++doomed_;
  out.push_back({e->handle, e->addr, why});
}

ConnectionLedger::Admission ConnectionLedger::Admit(uint32_t addr, uint64_t handle) {
  const int64_t now = Now();
  Admission a;
  std::lock_guard<plat::ShortLock> g(lock_);
  AddrRec& rec = addrs_[addr];
  if (Entry* v = StalledVictim(rec, now)) Doom(v, Reason::StalledOverCap, now, a.victims);
  if (limits_.maxConnections > 0 && count_ - doomed_ >= limits_.maxConnections) {
    const Pick v = MayMakeRoom(rec, now) ? RoomVictim(now, limits_.maxConnections, &addr) : Pick{};
    if (!v.entry) {
      a.victims.push_back({handle, addr, Reason::RefusedAllBusy});
      if (rec.count == 0) addrs_.erase(addr);
      return a;
    }
    Reason why = phaseOf(*v.entry) == Phase::Idle ? Reason::IdleForRoom : Reason::WaitingForRoom;
    if (v.resting) why = Reason::RestingBeyondShare;
    Doom(v.entry, why, now, a.victims);
  }
  auto* e = new Entry;
  e->addr = addr;
  e->handle = handle;
  e->since.store(now, std::memory_order_relaxed);
  e->admitted = now;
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
  std::vector<Entry*> over;
  for (auto& [addr, rec] : addrs_) {
    if (rec.count <= cap) continue;
    over.clear();
    for (Entry* e = rec.head; e; e = e->addrNext)
      if (young ? Standing(*e, now) : Stalled(*e, now)) over.push_back(e);
    if (over.size() <= cap) continue;
    std::sort(over.begin(), over.end(),
              [](const Entry* a, const Entry* b) { return StandingSince(*a) < StandingSince(*b); });
    for (size_t i = 0; i < over.size() - cap; ++i) Doom(over[i], Reason::StalledOverCap, now, out);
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
  if (out.empty()) {
    if (doomed_ > 0)
      for (Entry* e = head_; e && onItsWay < room; e = e->next)
        if (e->doomed && now - e->doomedAt < kRoomOnItsWay.count()) ++onItsWay;
    for (size_t i = onItsWay; i < room; ++i) {
      // A resting transfer only while nothing else is on its way out.
      const Pick v = RoomVictim(now, count_ - doomed_, nullptr);
      if (!v.entry || (v.resting && (onItsWay > 0 || !out.empty()))) break;
      Doom(v.entry, Reason::ForDescriptors, now, out);
    }
  }
  if (roomComing) *roomComing = !out.empty() || onItsWay > 0;
  return out;
}

void ConnectionLedger::SetPhase(Entry* e, Phase phase) {
  if (!e || phaseOf(*e) == phase) return;
  e->unsentSeen.store(-1, std::memory_order_relaxed);
  if (phase == Phase::Waiting || phase == Phase::Idle) {
    e->movingUntil.store(0, std::memory_order_relaxed);
    e->firstStep.store(0, std::memory_order_relaxed);
    e->steppedBytes.store(0, std::memory_order_relaxed);
    e->shown.store(false, std::memory_order_relaxed);
    e->lastTaken.store(0, std::memory_order_relaxed);
  }
  e->since.store(Now(), std::memory_order_relaxed);
  e->phase.store(static_cast<uint8_t>(phase), std::memory_order_relaxed);
}

void ConnectionLedger::NoteProgress(Entry* e, int64_t bytes) {
  if (!e || phaseOf(*e) != Phase::Transfer) return;
  const int64_t now = Now();
  e->lastTaken.store(now, std::memory_order_relaxed);
  const int64_t total = e->steppedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t first = e->firstStep.load(std::memory_order_relaxed);
  if (first == 0) e->firstStep.store(first = now, std::memory_order_relaxed);
  if (e->shown.load(std::memory_order_relaxed)) {
    extendMoving(*e, now, bytes, kMovingCredit);
    return;
  }
  if (now - first < kProofSpread.count()) {
    extendMoving(*e, now, bytes, kStepCredit);
    return;
  }
  // Shown moving: every byte of the request so far pays, from its first step on.
  e->shown.store(true, std::memory_order_relaxed);
  extendMoving(*e, now, total, kMovingCredit, &first);
}

void ConnectionLedger::WatchQueue(Entry* e, int fd, int64_t unsent) {
  if (!e) return;
  if (e->queueFd.load(std::memory_order_relaxed) != fd) {
    e->queueCookie.store(socketCookie(fd), std::memory_order_relaxed);
    e->queueFd.store(fd, std::memory_order_relaxed);
  }
  e->unsentSeen.store(unsent, std::memory_order_release);
}

bool ConnectionLedger::SetHandle(Entry* e, uint64_t handle) {
  if (!e) return false;
  std::lock_guard<plat::ShortLock> g(lock_);
  e->handle = handle;
  return e->doomed;
}

void ConnectionLedger::Spare(Entry* e) {
  if (!e) return;
  std::lock_guard<plat::ShortLock> g(lock_);
  if (!e->doomed) return;
  e->doomed = false;
  --doomed_;
}

void ConnectionLedger::Leave(Entry* e) {
  if (!e) return;
  {
    std::lock_guard<plat::ShortLock> g(lock_);
    (e->prev ? e->prev->next : head_) = e->next;
    (e->next ? e->next->prev : tail_) = e->prev;
    auto it = addrs_.find(e->addr);
    if (it != addrs_.end()) {
      AddrRec& rec = it->second;
      (e->addrPrev ? e->addrPrev->addrNext : rec.head) = e->addrNext;
      (e->addrNext ? e->addrNext->addrPrev : rec.tail) = e->addrPrev;
      if (--rec.count == 0) addrs_.erase(it);
    }
    --count_;
    if (e->doomed) --doomed_;
  }
  delete e;
}

size_t ConnectionLedger::Count() const {
  std::lock_guard<plat::ShortLock> g(lock_);
  return count_;
}

size_t ConnectionLedger::CountOf(uint32_t addr) const {
  std::lock_guard<plat::ShortLock> g(lock_);
  auto it = addrs_.find(addr);
  return it == addrs_.end() ? 0 : it->second.count;
}

}  // namespace bv::net
