// AcceptKeeper: the accept step of every listener (the single- and multi-threaded
// listeners of this suite and the FTP component's), with the rule that a listener never
// closes because a connection could not be taken.
//
//   AcceptKeeper keeper_;                       // a member of the listening object
//   TSocket h = keeper_.Accept(listenerSocket); // in the FD_ACCEPT handler
//   if (h == INVALID_SOCKET) return;            // nothing taken; the listener goes on
//
//   - a peer that vanished before the accept is skipped;
//   - out of descriptors (EMFILE, ENFILE, ENOBUFS): the process's spare descriptors are
//     given back at once (before anything else runs), the listener pauses, and every
//     kAcceptRetryMs it takes the reserve back and accepts again; the queued connections
//     wait in the backlog meanwhile. One line goes to the service log when such a spell
//     begins (at most one per kReportInterval: a flood makes many short spells);
//   - every failure is also handed to OnDebug as "Error <code> in function Accept ..."
//     (nothing queued, EWOULDBLOCK, is no failure: a listener that takes a burst of
//     connections stops there).
//
// Owned by its listener and used on the listener's thread; destroying it stops the timer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "engine/net/sockets/TCustomWSocket.h"
#include "platform/Timer.h"

namespace bv::net {

// How long a listener that ran out of descriptors waits before it tries again.
constexpr int kAcceptRetryMs = 100;

class AcceptKeeper {
 public:
  std::function<void(const std::string&)> OnDebug;

  TSocket Accept(TCustomWSocket& listener);
  bool Paused() const { return exhausted_; }

 private:
  void Retry(TCustomWSocket& listener);
  std::string Where(TCustomWSocket& listener) const;

  static constexpr std::chrono::seconds kReportInterval{60};

  std::unique_ptr<plat::Timer> retry_;
  bool exhausted_ = false;
  bool reported_ = false;
  std::chrono::steady_clock::time_point lastReport_;
};

}  // namespace bv::net
