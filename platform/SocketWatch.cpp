#include "platform/SocketWatch.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>

#include "platform/SocketWatchTable.h"
#include "platform/WinsockError.h"

namespace plat {
namespace detail {
namespace {

// Edge-triggered: every wake-up reports the current levels; the delivery rules
// live in user space (Reg flags), so no re-arming syscall is needed per event.
constexpr uint32_t kEpollEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
// A listener shared by several loops: a new connection wakes one of them, not all. Such a
// registration is never modified (the kernel refuses it): its owner takes a burst of
// connections and comes back by itself for the rest.
constexpr uint32_t kSharedListenerEvents = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;

std::atomic<uint32_t> gSerial{0};

uint32_t NextSerial() {
  uint32_t s;
  do {
    s = gSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (s == 0);
  return s;
}

uint64_t Token(uint32_t index, uint32_t serial) {
  return (static_cast<uint64_t>(serial) << 32) | index;
}

int SockError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
  return err;
}

bool IsConnected(int fd) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
}

int BytesWaiting(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return 0;
  return n;
}

}  // namespace

void WatchTable::trim() {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return;
  // Free slots are handed out lowest first, so after a burst the registrations that
  // stay gather at the front and the slots above the last of them are all free.
  size_t live = regs_.size();
  while (live > 0 && regs_[live - 1].serial == 0) --live;
  if (worthShrinking(regs_.capacity(), live)) {
    regs_.resize(live);
    regs_.shrink_to_fit();
    std::erase_if(free_, [live](uint32_t i) { return i >= live; });
    std::make_heap(free_.begin(), free_.end(), std::greater<>());
    free_.shrink_to_fit();
  }
  size_t fds = fdOwner_.size();
  while (fds > 0 && fdOwner_[fds - 1] == 0) --fds;
  if (worthShrinking(fdOwner_.capacity(), fds)) {
    fdOwner_.resize(fds);
    fdOwner_.shrink_to_fit();
  }
  if (checks_.empty() && worthShrinking(checks_.capacity(), 0)) std::vector<uint32_t>().swap(checks_);
}

size_t WatchTable::slots() {
  std::lock_guard<std::mutex> lk(mu_);
  return regs_.capacity();
}

bool WatchTable::worthShrinking(size_t capacity, size_t used) {
  // At least half of the room, and at least 1,024 entries, unused.
  constexpr size_t kMinSpare = 1024;
  return capacity - used >= std::max(used, kMinSpare);
}

uint32_t WatchTable::takeFreeSlot() {
  if (free_.empty()) {
    regs_.emplace_back();
    return static_cast<uint32_t>(regs_.size() - 1);
  }
  std::pop_heap(free_.begin(), free_.end(), std::greater<>());
  const uint32_t index = free_.back();
  free_.pop_back();
  return index;
}

void WatchTable::freeSlot(uint32_t index) {
  regs_[index] = Reg{};
  free_.push_back(index);
  std::push_heap(free_.begin(), free_.end(), std::greater<>());
}

WatchTable::Reg* WatchTable::find(uint32_t index, uint32_t serial) {
  if (closed_ || index >= regs_.size()) return nullptr;
  Reg& r = regs_[index];
  return r.serial == serial && serial != 0 ? &r : nullptr;
}

void WatchTable::close() {
  std::lock_guard<std::mutex> lk(mu_);
  closed_ = true;
  regs_.clear();
  free_.clear();
  fdOwner_.clear();
  checks_.clear();
}

void WatchTable::classify(Reg& r) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(r.fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    // Not a socket (a pipe in a test): behaves as a connected stream.
    r.classified = true;
    r.connected = true;
    return;
  }
  if (type == SOCK_DGRAM || type == SOCK_RAW) {  // packets: no connection to wait for
    r.classified = true;
    r.dgram = true;
    return;
  }
  int acc = 0;
  len = sizeof acc;
  if (getsockopt(r.fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &len) == 0 && acc) {
    r.classified = true;
    r.listening = true;
    return;
  }
  if (IsConnected(r.fd)) {
    r.classified = true;
    r.connected = true;
    return;
  }
  if (r.mask & FD_CONNECT) {
    // Selected before (or while) connecting: the first completion reports FD_CONNECT.
    r.classified = true;
    r.connectPending = true;
  }
  // Otherwise unconnected and not listening yet: classified again when it matters.
}

void WatchTable::rearm(Reg& r) {
  r.readArmed = true;
  r.acceptArmed = true;
  r.writeArmed = (r.connected || r.dgram) && !r.closeDelivered;
}

bool WatchTable::modify(uint32_t index, Reg& r) {
  if (r.shared) return true;
  epoll_event ev{};
  ev.events = kEpollEvents;
  ev.data.u64 = Token(index, r.serial);
  return epoll_ctl(epfd_, EPOLL_CTL_MOD, r.fd, &ev) == 0;
}

void WatchTable::requestCheck(uint32_t index, Reg& r) {
  if (r.shared) return;  // its owner comes back for the rest (modify is refused)
  // Re-registering makes epoll report the current level again (ET re-arm).
  if (std::this_thread::get_id() == owner_) {
    if (!r.needCheck) checks_.push_back(index);
    r.needCheck = true;
  } else {
    r.needCheck = false;
    modify(index, r);
  }
}

bool WatchTable::add(int fd, WindowId wnd, MsgId msg, uint32_t mask, bool acceptedStream, uint32_t& index,
                     uint32_t& serial, int& err, bool shared) {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) {
    err = kWsaEinval;
    return false;
  }
  if (static_cast<size_t>(fd) >= fdOwner_.size()) fdOwner_.resize(static_cast<size_t>(fd) + 64, 0);
  if (uint32_t old = fdOwner_[fd]) {
    // A registration left on this number: its descriptor was closed without
    // clear() and the number reused, or a second watch takes the descriptor over.
    // Either way the old one is dead from now on (its serial no longer matches).
    freeSlot(old - 1);
    fdOwner_[fd] = 0;
  }
  index = takeFreeSlot();
  Reg& r = regs_[index];
  r = Reg{};
  r.serial = serial = NextSerial();
  r.fd = fd;
  r.wnd = wnd;
  r.msg = msg;
  r.mask = mask;
  if (acceptedStream) {
    r.classified = true;
    r.connected = true;
  } else if (shared) {
    r.classified = true;
    r.listening = true;
    r.shared = true;
  } else {
    classify(r);
  }
  rearm(r);
  epoll_event ev{};
  ev.events = shared ? kSharedListenerEvents : kEpollEvents;
  ev.data.u64 = Token(index, r.serial);
  int rc = epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0 && errno == EEXIST) rc = epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
  if (rc != 0) {
    int e = errno;
    err = (e == ENOSPC || e == ENOMEM) ? kWsaEnobufs : (e == EPERM ? kWsaEnotsock : WsaFromErrno(e));
    if (e == EBADF) err = kWsaEnotsock;
    freeSlot(index);
    return false;
  }
  fdOwner_[fd] = index + 1;
  return true;
}

bool WatchTable::update(uint32_t index, uint32_t serial, WindowId wnd, MsgId msg, uint32_t mask) {
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return false;
  r->wnd = wnd;
  r->msg = msg;
  r->mask = mask;
  if (mask == 0) return true;  // paused: levels are still tracked
  if (!r->classified || (!r->connected && !r->listening && !r->dgram && !r->connectPending)) {
    r->classified = false;
    classify(*r);
  }
  rearm(*r);
  r->needCheck = false;
  return modify(index, *r);  // re-reports what holds now
}

void WatchTable::remove(uint32_t index, uint32_t serial, bool closing) {
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return;
  if (static_cast<size_t>(r->fd) < fdOwner_.size() && fdOwner_[r->fd] == index + 1) {
    // A descriptor about to be closed needs no removal call: the kernel drops its entry
    // when the socket is released. Should a child being spawned hold the socket a moment
    // longer, what the entry still reports carries this registration's serial, which is
    // gone, and is ignored.
    if (!closing) {
      epoll_event ev{};
      epoll_ctl(epfd_, EPOLL_CTL_DEL, r->fd, &ev);  // fails harmlessly if already closed
    }
    fdOwner_[r->fd] = 0;
  }
  freeSlot(index);
}

void WatchTable::noteRecv(uint32_t index, uint32_t serial, Level level) {
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return;
  r->readArmed = true;
  if (level == Level::kDrained) {
    r->readable = false;
    r->needCheck = false;
  } else if (r->readable) {
    // Data was there before the receive; whether some remains is unknown. New
    // data would raise a fresh edge, so only this case needs a re-poll.
    requestCheck(index, *r);
  }
}

void WatchTable::noteAccept(uint32_t index, uint32_t serial, bool wouldBlock) {
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return;
  r->acceptArmed = true;
  if (wouldBlock) {
    r->readable = false;
    r->needCheck = false;  // a re-poll asked for by an earlier accept would find nothing
  } else if (r->readable)
    requestCheck(index, *r);
}

void WatchTable::noteWouldBlock(uint32_t index, uint32_t serial) {
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return;
  r->writeArmed = true;
  r->writable = false;  // the next EPOLLOUT edge (space freed) delivers FD_WRITE
}

void WatchTable::noteConnecting(uint32_t index, uint32_t serial) {
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return;
  r->classified = true;
  r->connectPending = true;
  r->connected = false;
}

void WatchTable::onEvent(uint64_t data, uint32_t events, std::vector<RoundItem>& out) {
  uint32_t index = static_cast<uint32_t>(data);
  uint32_t serial = static_cast<uint32_t>(data >> 32);
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return;  // cleared meanwhile: stale
  r->readable = events & EPOLLIN;
  r->writable = events & EPOLLOUT;
  if (events & (EPOLLRDHUP | EPOLLHUP)) r->peerGone = true;
  if (events & EPOLLERR) {
    r->errSeen = true;
    // Read the pending error now: a later recv by the owner would consume it.
    if (!r->sockErr) r->sockErr = SockError(r->fd);
  }
  if (!r->queued) {
    r->queued = true;
    RoundItem it(RoundItem::kIo);
    it.index = index;
    it.serial = serial;
    out.push_back(std::move(it));
  }
}

void WatchTable::runChecks() {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return;
  for (uint32_t index : checks_) {
    if (index >= regs_.size()) continue;
    Reg& r = regs_[index];
    if (r.serial == 0 || !r.needCheck) continue;
    r.needCheck = false;
    modify(index, r);
  }
  checks_.clear();
}

void WatchTable::evaluate(Reg& r, uint32_t& ev, uint32_t& error) {
  if (r.mask == 0) return;
  if (!r.classified) classify(r);
  if (r.connectPending) {
    if (!(r.writable || r.errSeen || r.peerGone)) return;
    int soerr = r.sockErr ? r.sockErr : SockError(r.fd);
    if (soerr == 0 && !IsConnected(r.fd)) {
      // An unconnected socket reads as writable/hung up before connect() runs.
      r.writable = r.peerGone = r.errSeen = false;
      return;
    }
    r.connectPending = false;
    r.sockErr = 0;
    if (r.mask & FD_CONNECT) ev |= FD_CONNECT;
    if (soerr != 0) {
      error = static_cast<uint32_t>(WsaFromErrno(soerr));
      r.closeDelivered = r.resetDelivered = true;  // a failed connect is not followed by FD_CLOSE
      r.errSeen = r.peerGone = false;
      return;
    }
    r.connected = true;
    r.writeArmed = true;
  }
  if (r.listening) {
    if ((r.mask & FD_ACCEPT) && r.acceptArmed && r.readable) {
      ev |= FD_ACCEPT;
      r.acceptArmed = false;
    }
    return;
  }
  if (!r.connected && !r.dgram) return;
  if (r.closeDelivered) {
    // After the peer's orderly close, the connection may still be written to; should the
    // peer then reset it, that is told once more.
    if (r.errSeen && !r.resetDelivered && (r.mask & FD_CLOSE)) {
      ev |= FD_CLOSE;
      r.resetDelivered = true;
      const int soerr = r.sockErr ? r.sockErr : SockError(r.fd);
      error = static_cast<uint32_t>(soerr ? WsaFromErrno(soerr) : kWsaEconnreset);
    }
    return;
  }
  const bool closing = !r.dgram && (r.peerGone || r.errSeen);
  if ((r.mask & FD_READ) && r.readArmed && r.readable) {
    // At end of stream EPOLLIN is set without data; only data counts as FD_READ.
    if (!closing || BytesWaiting(r.fd) > 0) {
      ev |= FD_READ;
      r.readArmed = false;
    }
  }
  if ((r.mask & FD_WRITE) && r.writeArmed && r.writable && !r.errSeen) {
    ev |= FD_WRITE;
    r.writeArmed = false;
  }
  if (closing && (r.mask & FD_CLOSE)) {
    ev |= FD_CLOSE;
    r.closeDelivered = true;
    r.resetDelivered = r.errSeen;
    if (r.errSeen) {
      int soerr = r.sockErr ? r.sockErr : SockError(r.fd);
      if (soerr) error = static_cast<uint32_t>(WsaFromErrno(soerr));
    }
  }
}

bool WatchTable::makeMessage(uint32_t index, uint32_t serial, Message& m) {
  std::lock_guard<std::mutex> lk(mu_);
  Reg* r = find(index, serial);
  if (!r) return false;
  r->queued = false;
  uint32_t events = 0, error = 0;
  evaluate(*r, events, error);
  if (!events) return false;
  m = Message{};
  m.wnd = r->wnd;
  m.msg = r->msg;
  m.wParam = static_cast<uintptr_t>(r->fd);
  m.lParam = MakeSelectLParam(events, error, serial);
  return true;
}

}  // namespace detail

// ---- SocketWatch ------------------------------------------------------------------

SocketWatch::~SocketWatch() {
  clear();
}

// The watch table of wnd's loop for fd; nullptr (WsaLastError set) when either is unusable.
std::shared_ptr<detail::WatchTable> SocketWatch::tableFor(int fd, WindowId wnd) {
  if (fd < 0) {
    WsaSetLastError(kWsaEnotsock);
    return nullptr;
  }
  auto core = detail::WindowCore(wnd);
  if (!core || core->ended()) {
    WsaSetLastError(kWsaEinval);
    return nullptr;
  }
  return core->watchesPtr();
}

bool SocketWatch::enter(std::shared_ptr<detail::WatchTable> table, int fd, WindowId wnd, MsgId msg, uint32_t fdMask,
                        bool acceptedStream, bool shared) {
  int err = 0;
  if (!table->add(fd, wnd, msg, fdMask, acceptedStream, index_, serial_, err, shared)) {
    serial_ = 0;
    WsaSetLastError(err);
    return false;
  }
  table_ = std::move(table);
  fd_ = fd;
  mask_ = fdMask;
  return true;
}

bool SocketWatch::select(int fd, WindowId wnd, MsgId msg, uint32_t fdMask, bool acceptedStream) {
  auto table = tableFor(fd, wnd);
  if (!table) return false;
  if (table_ && (table_ != table || fd_ != fd)) clear();
  if (table_) {
    if (table_->update(index_, serial_, wnd, msg, fdMask)) {
      mask_ = fdMask;
      return true;
    }
    table_.reset();  // the registration was taken over: start a new one
  }
  return enter(std::move(table), fd, wnd, msg, fdMask, acceptedStream, false);
}

bool SocketWatch::selectShared(int fd, WindowId wnd, MsgId msg) {
  auto table = tableFor(fd, wnd);
  if (!table) return false;
  clear();
  return enter(std::move(table), fd, wnd, msg, FD_ACCEPT, false, true);
}

void SocketWatch::noteRecv() {
  if (table_) table_->noteRecv(index_, serial_, detail::WatchTable::Level::kUnknown);
}

void SocketWatch::noteRecv(ssize_t got, size_t asked) {
  if (!table_) return;
  // A failed receive (EAGAIN, or an error that epoll reports itself) or a short
  // one leaves nothing waiting.
  bool drained = got < 0 || static_cast<size_t>(got) < asked;
  table_->noteRecv(index_, serial_,
                   drained ? detail::WatchTable::Level::kDrained : detail::WatchTable::Level::kUnknown);
}

void SocketWatch::noteDrained() {
  if (table_) table_->noteRecv(index_, serial_, detail::WatchTable::Level::kDrained);
}

void SocketWatch::noteAccept(bool wouldBlock) {
  if (table_) table_->noteAccept(index_, serial_, wouldBlock);
}

void SocketWatch::noteWouldBlock() {
  if (table_) table_->noteWouldBlock(index_, serial_);
}

void SocketWatch::noteConnecting() {
  if (table_) table_->noteConnecting(index_, serial_);
}

void SocketWatch::clear(bool closing) {
  if (table_) table_->remove(index_, serial_, closing);
  table_.reset();
  index_ = 0;
  serial_ = 0;
  fd_ = -1;
  mask_ = 0;
}

}  // namespace plat
