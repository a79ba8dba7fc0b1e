// Asynchronous socket selection on epoll: a descriptor's network events arrive
// as messages (WM_SOCKET_SELECT style) at a window, with these delivery rules:
//
//   FD_READ    when data is waiting; after delivery not again until noteRecv(),
//              then again while data remains.
//   FD_WRITE   once when the socket is found connected at select(), or adopted
//              (selected while connected), or a connect completes; again only after
//              noteWouldBlock() (a send hit EAGAIN or went out partly) and space
//              has freed. Never repeatedly while idle.
//   FD_CONNECT once, when a connect started after select() completes; the error
//              is SO_ERROR mapped to Winsock (10061 refused). On failure no
//              FD_CLOSE follows.
//   FD_ACCEPT  when a connection waits on a listening socket; again after
//              noteAccept().
//   FD_CLOSE   once per registration: error 0 for an orderly close by the peer,
//              10054 for a reset (other SO_ERROR values mapped). Carried in the
//              same message as an FD_READ that is due, after it in handling order.
//              An owner that keeps the socket after an orderly close (the peer
//              sends no more, yet may still read) gets one more FD_CLOSE, with
//              the error, should the connection then be reset.
//   mask 0     pauses: nothing is delivered, levels are still tracked.
//   select()   again (resume, new mask, new window) re-reports what holds now:
//              FD_READ/FD_ACCEPT re-armed, FD_WRITE re-armed if connected,
//              FD_CLOSE if the peer has gone and it was not delivered yet.
//   clear()    ends the registration: nothing is delivered after it, even for an
//              event already collected. Call it before closing the descriptor.
//
// Events become messages only when the loop hands them out (see EventLoop.h), so
// nothing stale is ever delivered. Each message carries the registration serial
// in lParam bits 32-63 (SelectSerial); a socket that posts select messages to
// itself puts serial() there too and drops a message whose serial is not current.
// Bits are combined in one message; the receiver handles them in the order
// CONNECT, READ, WRITE, ACCEPT, CLOSE.
//
// Owner: the socket object that holds it, on the target window's thread; freed by
// that owner (the destructor clears). select() may be called from any thread; the
// note...() calls come from the thread that does the I/O, normally the owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/EventLoop.h"

namespace plat {

namespace detail {
class WatchTable;
}

class SocketWatch {
 public:
  SocketWatch() = default;
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Registers fd (or changes the registration) to deliver msg to wnd for the
  // events in fdMask; mask 0 pauses. A different fd than before clears the old
  // registration first. False (WsaLastError set: 10038 bad fd, 10022 dead window,
  // 10024/10055 out of resources) if it cannot be registered. acceptedStream: the
  // caller knows fd is a stream socket returned by accept (connected), so a new
  // registration need not ask the kernel what fd is.
  bool select(int fd, WindowId wnd, MsgId msg, uint32_t fdMask, bool acceptedStream = false);

  // Watches a listening socket that other loops watch too, for FD_ACCEPT only: each new
  // connection wakes one of the loops (EPOLLEXCLUSIVE), which takes what it can. The
  // registration cannot be changed afterwards (no pause, no new mask: clear it); after
  // noteAccept(false) nothing comes again for the connections already waiting, so the
  // owner that stopped early must accept again by itself (a post to its own loop).
  bool selectShared(int fd, WindowId wnd, MsgId msg);

  // A receive was made: FD_READ comes again while data remains. The level is
  // re-polled (one epoll_ctl) unless the outcome shows the socket drained: pass
  // the recv result and the length asked for (-1 or a short read = drained).
  void noteRecv();
  void noteRecv(ssize_t got, size_t asked);
  // The caller knows nothing is waiting now (FIONREAD said 0).
  void noteDrained();
  // An accept was made; wouldBlock = it returned EAGAIN (nothing more waiting).
  void noteAccept(bool wouldBlock = false);
  // A send returned EAGAIN or sent only part: arm FD_WRITE for when space frees.
  void noteWouldBlock();
  // The socket layer called connect() itself after select (normally detected).
  void noteConnecting();

  // closing: the caller closes the descriptor next, which takes it out of the kernel's
  // interest list by itself.
  void clear(bool closing = false);

  bool active() const { return table_ != nullptr; }
  int fd() const { return fd_; }
  uint32_t mask() const { return mask_; }
  // Serial of the current registration; 0 when none. Serials are never reused
  // within a process run (wrap after 2^32 registrations).
  uint32_t serial() const { return serial_; }

 private:
  static std::shared_ptr<detail::WatchTable> tableFor(int fd, WindowId wnd);
  bool enter(std::shared_ptr<detail::WatchTable> table, int fd, WindowId wnd, MsgId msg, uint32_t fdMask,
             bool acceptedStream, bool shared);

  std::shared_ptr<detail::WatchTable> table_;
  uint32_t index_ = 0;
  uint32_t serial_ = 0;
  int fd_ = -1;
  uint32_t mask_ = 0;
};

}  // namespace plat
