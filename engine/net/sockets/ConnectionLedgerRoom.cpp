// Who makes room at the limit (the rule of ConnectionLedger.h): what a connection's use
// is, the fair shares, who may take room, and the pick. Every function here runs under
// the ledger's lock, except NoteTake (the connection's own thread too) and the kernel
// reads at the end.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

#include "engine/net/sockets/ConnectionLedger.h"

namespace bv::net {

bool ConnectionLedger::ShownMoving(const Entry& e) { return e.lastTake.load(std::memory_order_relaxed) != 0; }

// What a connection's use is now (lock held): in use, or since when it is not and how
// surely, by the server's rests. Inline: the walk at the limit asks it of every one.
inline ConnectionLedger::Use ConnectionLedger::UseIn(const Rests& rests, const Entry& e, int64_t now, bool young) {
  const int64_t last = e.usedAt.load(std::memory_order_relaxed);
  int64_t rest = 0;
  bool sure = true;
  bool bare = true;  // in use only by its rest, if at all
  switch (static_cast<Phase>(e.phase.load(std::memory_order_relaxed))) {
    case Phase::Busy:
      return {true, true, false, now, now};
    case Phase::Waiting:
      rest = young ? 0 : rests.waiting.count();
      break;
    case Phase::Idle:
      rest = young ? 0 : rests.idle.count();
      break;
    case Phase::Transfer:
      bare = false;
      if (ShownMoving(e)) {
        rest = std::clamp(2 * e.longestPause.load(std::memory_order_relaxed), kMovingRestLeast.count(),
                          kMovingRestMost.count());
      } else {
        bare = e.takenBytes.load(std::memory_order_relaxed) == 0;
        rest = kYoungRest.count();
        const int64_t began = e.transferBegan.load(std::memory_order_relaxed);
        sure = now - (began ? began : last) >= kProofWait.count();
      }
      break;
  }
  return {now < last + rest, sure, bare, last, last + rest};
}

ConnectionLedger::Use ConnectionLedger::UseOf(const Entry& e, int64_t now, bool young) const {
  return UseIn(limits_.rests, e, now, young);
}

void ConnectionLedger::NoteTake(Entry& e, int64_t now, int64_t bytes) {
  const int64_t began = e.transferBegan.load(std::memory_order_relaxed);
  const int64_t taken = e.takenBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  // What lands at once in the client's buffers, whether it reads or not: no use.
  if (now - began < kFirstWindow.count() && taken < kFirstWindowBytes) return;
  const int64_t prev = e.lastTake.exchange(now, std::memory_order_relaxed);
  const int64_t pause = now - (prev ? prev : began);
  int64_t longest = e.longestPause.load(std::memory_order_relaxed);
  while (pause > longest && !e.longestPause.compare_exchange_weak(longest, pause, std::memory_order_relaxed)) {
  }
  e.usedAt.store(now, std::memory_order_relaxed);
}

bool ConnectionLedger::TookSince(Entry& e, int64_t now) {
  if (static_cast<Phase>(e.phase.load(std::memory_order_relaxed)) != Phase::Transfer) return false;
  const int fd = e.sockFd.load(std::memory_order_relaxed);
  const int64_t seen = e.sentSeen.load(std::memory_order_relaxed);
  if (fd < 0 || seen < 0) return false;
  const int64_t sent = look_(fd, e.sockCookie.load(std::memory_order_relaxed));
  if (sent < 0 || sent - seen < kProgressBytes) return false;
  e.sentSeen.store(sent, std::memory_order_relaxed);
  NoteTake(e, now, sent - seen);
  return true;
}

ConnectionLedger::Shares ConnectionLedger::SharesAt(uint64_t places, uint32_t extra) const {
  const uint64_t addresses = std::max<uint64_t>(1, liveAddrs_ + extra);
  return {std::max<uint64_t>(1, places / addresses)};
}

bool ConnectionLedger::HoldsUnused(AddrRec& rec, int64_t now) {
  for (Entry* e = rec.head; e; e = e->addrNext)
    if (!e->doomed && !UseOf(*e, now, false).used && !TookSince(*e, now)) return true;
  return false;
}

bool ConnectionLedger::MayTakeRoom(uint32_t addr, AddrRec& rec, int64_t now, const Shares& s, Taker& t) {
  const bool penalised = Penalised(addr, now);
  t.rec = &rec;
  t.beyond = rec.live() + 1 > s.share;
  t.others = !penalised && (!t.beyond || !HoldsUnused(rec, now));
  t.ownBare = limits_.rests.withinShareOnly && (t.beyond || penalised);
  return t.others || t.ownBare;
}

ConnectionLedger::Entry* ConnectionLedger::PickRoom(int64_t now, const Shares& s, const Taker& t, bool young) {
  // Of an address not within its share, the surest (surely unused, a young transfer past
  // its rest, in use only by the benefit of the doubt), of the address that leaves the
  // most places unused so surely, the one unused longest; of two as long, the first met.
  // An address's tally only grows in the walk: comparing it whenever it grows keeps the
  // best so far.
  const auto ahead = [&s](const AddrRec& a, const AddrRec& b) {
    const bool aWithin = s.Within(a), bWithin = s.Within(b);
    if (aWithin != bWithin) return bWithin;
    if (a.surest != b.surest) return a.surest < b.surest;
    const AddrRec::Unused &x = a.unused[a.surest], &y = b.unused[b.surest];
    if (x.count != y.count) return x.count > y.count;
    return x.since < y.since;
  };
  ++pick_;
  for (;;) {
    ++tally_;
    AddrRec* from = nullptr;
    for (Entry* e = head_; e; e = e->next) {
      if (e->doomed || e->pick == pick_) continue;
      const Use u = UseIn(limits_.rests, *e, now, young);
      // In use only by the benefit of the doubt: a young transfer that came in another's
      // place, or (where the server says so) one in use by its rest alone, of an address
      // beyond its share (the newcomer's own counted).
      const bool tookRoom = e->tookRoom && !u.sure;
      if (u.used && !tookRoom && !(u.bare && limits_.rests.withinShareOnly)) continue;
      AddrRec& r = *e->rec;
      const bool own = &r == t.rec;
      if (u.used && !tookRoom && !(own ? t.beyond : r.live() > s.share)) continue;
      // From other addresses (at or beyond their share, for a newcomer beyond its own), and
      // its own, or where the server says so only its own that nothing of their clients
      // used.
      if (own ? !(t.others && !t.beyond) && !(t.ownBare && u.bare) : !t.others || (t.beyond && s.Within(r))) continue;
      if (r.tallied != tally_) {
        r.tallied = tally_;
        r.unused = {};
        r.surest = 2;
      }
      const uint8_t d = u.used ? 2 : u.sure ? 0 : 1;
      AddrRec::Unused& n = r.unused[d];
      const int64_t since = u.used ? u.last : u.until;
      if (n.count++ == 0 || since < n.since) {
        n.first = e;
        n.since = since;
      }
      r.surest = std::min(r.surest, d);
      if (!from || (from != &r && ahead(r, *from))) from = &r;
    }
    if (!from) return nullptr;
    Entry* e = from->unused[from->surest].first;
    if (!TookSince(*e, now)) return e;
    e->pick = pick_;  // its client was found taking bytes: in use, the next
  }
}

void ConnectionLedger::NoteGave(uint32_t addr, int64_t now) {
  gave_[addr] = now;
  if (gave_.size() < gavePruneAt_) return;
  for (auto it = gave_.begin(); it != gave_.end();)
    it = now - it->second >= kRoomPenalty.count() ? gave_.erase(it) : std::next(it);
  gavePruneAt_ = std::max<size_t>(64, 2 * gave_.size());
}

bool ConnectionLedger::Penalised(uint32_t addr, int64_t now) {
  const auto it = gave_.find(addr);
  if (it == gave_.end()) return false;
  if (now - it->second < kRoomPenalty.count()) return true;
  gave_.erase(it);
  return false;
}

// ---- the kernel's counts ------------------------------------------------------------------

bool ReadSendProgress(int fd, SendProgress& out) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_bytes_retrans) + sizeof info.tcpi_bytes_retrans)
    return false;
  out.sent = static_cast<int64_t>(info.tcpi_bytes_sent - info.tcpi_bytes_retrans);
  out.unsent = info.tcpi_notsent_bytes;
  return true;
}

uint64_t SocketCookie(int fd) {
  uint64_t cookie = 0;
  socklen_t len = sizeof cookie;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) != 0) return 0;
  return cookie;
}

int64_t SentBytes(int fd, uint64_t cookie) {
  SendProgress p;
  if (cookie == 0 || SocketCookie(fd) != cookie || !ReadSendProgress(fd, p)) return -1;
  return p.sent;
}

}  // namespace bv::net
