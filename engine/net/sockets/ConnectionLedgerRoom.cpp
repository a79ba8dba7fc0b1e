// Who makes room at the limit (the rule of ConnectionLedger.h): what a connection's use
// is by the table, and the pick. Every function here runs under the ledger's lock, except
// NoteMove (the connection's own thread too) and the kernel reads at the end.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

#include "engine/net/sockets/ConnectionLedger.h"

namespace bv::net {

// The table of ConnectionLedger.h (lock held).
ConnectionLedger::Use ConnectionLedger::UseOf(const Entry& e, int64_t now, bool young) const {
  const int64_t last = e.usedAt.load(std::memory_order_relaxed);
  int64_t rest = 0;
  switch (static_cast<Phase>(e.phase.load(std::memory_order_relaxed))) {
    case Phase::Busy:
      return {true, now, now};
    case Phase::Waiting:
      rest = young ? 0 : limits_.rests.waiting.count();
      break;
    case Phase::Idle:
      rest = young ? 0 : limits_.rests.idle.count();
      break;
    case Phase::Transfer:
      rest = kTransferRest.count();
      break;
  }
  return {now < last + rest, last, last + rest};
}

void ConnectionLedger::NoteMove(Entry& e, int64_t now) { e.usedAt.store(now, std::memory_order_relaxed); }

bool ConnectionLedger::MovedSince(Entry& e, int64_t now) {
  if (static_cast<Phase>(e.phase.load(std::memory_order_relaxed)) != Phase::Transfer) return false;
  const int fd = e.sockFd.load(std::memory_order_relaxed);
  const int64_t seen = e.sentSeen.load(std::memory_order_relaxed);
  if (fd < 0 || seen < 0) return false;
  const int64_t sent = look_(fd, e.sockCookie.load(std::memory_order_relaxed));
  if (sent <= seen) return false;
  e.sentSeen.store(sent, std::memory_order_relaxed);
  NoteMove(e, now);
  return true;
}

ConnectionLedger::Entry* ConnectionLedger::PickRoom(int64_t now, const AddrRec* own, bool young) {
  // One walk, keeping the best so far: the most places, then the earliest moment it
  // became unused; of two alike, the first met.
  ++pick_;
  for (;;) {
    Entry* best = nullptr;
    uint32_t bestPlaces = 0;
    int64_t bestSince = 0;
    for (Entry* e = head_; e; e = e->next) {
      if (e->doomed || e->pick == pick_) continue;
      const Use u = UseOf(*e, now, young);
      if (u.used || (own && e->rec != own)) continue;
      const uint32_t places = e->rec->live();
      if (!best || places > bestPlaces || (places == bestPlaces && u.until < bestSince)) {
        best = e;
        bestPlaces = places;
        bestSince = u.until;
      }
    }
    if (!best || !MovedSince(*best, now)) return best;
    best->pick = pick_;  // its client was found moving: in use, the next
  }
}

void ConnectionLedger::NoteGave(uint32_t addr, int64_t now, bool own) {
  Gave& g = gave_[addr];
  if (!own) {
    g.toOther = now;
  } else {
    if (now - g.renewedSince >= kRoomPenalty.count()) g.renewedSince = now, g.renewed = 0;
    ++g.renewed;
  }
  if (gave_.size() < gavePruneAt_) return;
  for (auto it = gave_.begin(); it != gave_.end();) {
    const Gave& o = it->second;
    const bool over = now - o.toOther >= kRoomPenalty.count() && now - o.renewedSince >= kRoomPenalty.count();
    it = over ? gave_.erase(it) : std::next(it);
  }
  gavePruneAt_ = std::max<size_t>(64, 2 * gave_.size());
}

ConnectionLedger::May ConnectionLedger::RoomFor(uint32_t addr, int64_t now) {
  const auto it = gave_.find(addr);
  if (it == gave_.end()) return May::Any;
  const Gave& g = it->second;
  const bool renewing = now - g.renewedSince < kRoomPenalty.count();
  if (renewing && g.renewed >= kOwnRenewals) return May::None;
  if (now - g.toOther < kRoomPenalty.count()) return May::OwnOnly;
  if (!renewing) gave_.erase(it);
  return May::Any;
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
