/*
 * Accepts this loop's share of connections from a listening descriptor that other loops also
 * watch. A private window receives the watch's select messages and starts TakeBurst. The
 * AcceptKeeper reaches the descriptor only through the source_ callbacks, which accept, pause,
 * resume, report listening and describe the bound address. Each burst takes at most kAcceptBurst
 * connections, then reposts itself through the window, so a long queue is served across several
 * turns of the loop.
 */
#include "engine/net/sockets/TSharedAcceptor.h"

#include <sys/socket.h>

#include <cerrno>

#include "engine/net/sockets/WSocketErrors.h"
#include "engine/net/sockets/WSocketHelpers.h"
#include "platform/EventLoop.h"
#include "platform/Messages.h"

namespace bv::net {

TSharedAcceptor::TSharedAcceptor(TSocket listenFd, AcceptHandler onAccept)
    : fd_(listenFd), onAccept_(std::move(onAccept)) {
  window_ = std::make_unique<plat::Window>([this](plat::Message& m) {
    // Only select messages whose upper 32 bits of lParam equal the watch's current serial start a
    // burst. Messages with any other serial are ignored.
    if (m.msg == plat::WM_SOCKET_SELECT && static_cast<uint32_t>(m.lParam >> 32) == watch_.serial()) TakeBurst();
  });
  source_.accept = [this](int& code) -> TSocket {
    socklen_t len = sizeof peer_;
    int fd;
    do {
      // peer_ and lastCode_ hold the latest accept's results. TakeBurst reads them right after
      // each call: peer_ for the handler, and lastCode_ to tell an empty queue from other
      // failures.
      fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer_), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    code = fd < 0 ? WsaSaveErrno() : 0;
    lastCode_ = code;
    return fd < 0 ? INVALID_SOCKET : fd;
  };
  source_.pause = [this](bool paused) {
    paused_ = paused;
    if (paused)
      watch_.clear();
    else if (!stopped_ && Watch())
      TakeBurst();  // what queued meanwhile raised no edge for this loop
  };
  source_.listening = [this] { return !stopped_; };
  source_.where = [this] {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string("a shared listener");
    return WSocketIpToStr(a.sin_addr.s_addr) + ":" + std::to_string(ntohs(a.sin_port));
  };
  // A descriptor that cannot be watched fails construction rather than leaving an acceptor that
  // never wakes.
  if (!Watch()) throw ESocketException(TCustomWSocket::SocketErrorText(WSAGetLastError(), "selectShared"));
}

TSharedAcceptor::~TSharedAcceptor() { Stop(); }

void TSharedAcceptor::Stop() {
  stopped_ = true;
  watch_.clear();
}

bool TSharedAcceptor::Watch() { return watch_.selectShared(fd_, window_->id(), plat::WM_SOCKET_SELECT); }

void TSharedAcceptor::TakeBurst() {
  // Cleared on entry, so a burst run from the posted call may post the next one.
  againPosted_ = false;
  for (int i = 0; i < kAcceptBurst; ++i) {
    if (stopped_ || paused_) return;
    const TSocket fd = keeper_.Accept(source_);
    if (fd == INVALID_SOCKET) {
      if (paused_) return;
      if (lastCode_ == kWSAEWOULDBLOCK) {
        // noteAccept(true) tells the watch the queue is empty, and the next connection then
        // announces itself through the window.
        watch_.noteAccept(true);
        return;
      }
      continue;  // a peer gone before the accept: the next one may be waiting
    }
    onAccept_(fd, peer_);
  }
  // More may wait: this loop comes back for them after its other work (the edge that
  // announced them has been used).
  watch_.noteAccept(false);
  // The flag takes PostCall's result, so a failed post leaves it false and a later burst may post
  // again.
  if (!againPosted_) againPosted_ = plat::PostCall(window_->id(), [this] { TakeBurst(); });
}

}  // namespace bv::net
