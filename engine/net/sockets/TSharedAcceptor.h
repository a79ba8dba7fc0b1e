// TSharedAcceptor: one loop's share of a listening socket that several loops accept from.
//
// The listener belongs to another object (and thread), which binds it, listens and
// closes it; each loop that serves connections makes a TSharedAcceptor on itself, which
// watches the listening descriptor and takes the connections that arrive: each new
// connection wakes one of the loops (plat::SocketWatch::selectShared), which accepts up to
// kAcceptBurst at a time and comes back through its own loop for the rest, so a flood
// never starves the loop's other work. Out of descriptors, it pauses as every listener
// does (AcceptKeeper), and its owner may make room meanwhile (OnExhausted). Each
// connection goes to OnAccept with the peer's address, on this loop; the handler owns
// the descriptor.
//
// Owner: the loop thread that made it; destroy it there, before the listener closes.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <memory>

#include "engine/net/sockets/AcceptKeeper.h"
#include "platform/SocketWatch.h"
#include "platform/Window.h"

namespace bv::net {

class TSharedAcceptor {
 public:
  static constexpr int kAcceptBurst = 64;
  using AcceptHandler = std::function<void(TSocket fd, const sockaddr_in& peer)>;

  // Throws ESocketException when the descriptor cannot be watched.
  TSharedAcceptor(TSocket listenFd, AcceptHandler onAccept);
  ~TSharedAcceptor();
  TSharedAcceptor(const TSharedAcceptor&) = delete;
  TSharedAcceptor& operator=(const TSharedAcceptor&) = delete;

  // Stops taking connections (they wait for the other loops, or in the backlog).
  void Stop();
  // Called on this loop each time it runs out of descriptors (AcceptKeeper::OnExhausted).
  void OnExhausted(std::function<bool()> makeRoom) { keeper_.OnExhausted = std::move(makeRoom); }

 private:
  void TakeBurst();
  bool Watch();

  TSocket fd_;
  AcceptHandler onAccept_;
  AcceptKeeper keeper_;
  AcceptKeeper::Source source_;
  std::unique_ptr<plat::Window> window_;
  plat::SocketWatch watch_;
  bool paused_ = false;
  bool stopped_ = false;
  bool againPosted_ = false;
  sockaddr_in peer_{};
  int lastCode_ = 0;
};

}  // namespace bv::net
