// AcceptKeeper: the accept step of every listener (the single- and multi-threaded
// listeners of this suite and the FTP component's), with the rule that a listener never
// closes because a connection could not be taken.
//
//   AcceptKeeper keeper_;                       // a member of the listening object
//   TSocket h = keeper_.Accept(listenerSocket); // in the FD_ACCEPT handler
//   if (h == INVALID_SOCKET) return;            // nothing taken; the listener goes on
//
// A loop that accepts from a listener it does not own (TSharedAcceptor) gives a Source:
// how to accept, how to stop and start watching, whether the listener still listens.
//
//   - a peer that vanished before the accept is skipped;
//   - out of descriptors (EMFILE, ENFILE, ENOBUFS), or a connection taken that left fewer
//     free than the listener leaves (it is served; plat::DescriptorsToLeave: the headroom,
//     the descriptors promised to the sessions admitted, and the administration
//     endpoint's reserve unless this is the endpoint's listener): the process's spare
//     descriptors are given back at once (before anything else runs), the listener
//     pauses, OnExhausted (when set) makes room among the connections held, and every
//     kAcceptRetryMs (every kAcceptRetryAfterRoomMs while room is being made, the first
//     time right after the event: room made on the listener's own thread is there) the
//     listener takes the reserve back and, when what it leaves is free beside it, accepts
//     again; the queued connections wait in the backlog meanwhile. One line goes to the
//     service log when such a spell begins (at most one per kReportInterval: a flood
//     makes many short spells);
//   - every failure is also handed to OnDebug as "Error <code> in function Accept ..."
//     (nothing queued, EWOULDBLOCK, is no failure: a listener that takes a burst of
//     connections stops there), and a stop for what it leaves as "Accept: fewer than
//     <n> descriptors left, ...".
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

// How long a listener that ran out of descriptors waits before it tries again; sooner
// when connections are being closed to make room (their descriptors come back at once).
constexpr int kAcceptRetryMs = 100;
constexpr int kAcceptRetryAfterRoomMs = 10;
constexpr int kAcceptRetryOnTheSpotMs = 1;  // the first try after room was made

class AcceptKeeper {
 public:
  struct Source {
    std::function<TSocket(int& error)> accept;  // a handle, or INVALID_SOCKET with the Winsock code
    std::function<void(bool paused)> pause;    // stop (true) or resume (false) watching
    std::function<bool()> listening;
    std::function<std::string()> where;         // "address:port" for the log line
  };

  std::function<void(const std::string&)> OnDebug;
  // Called each time the listener pauses for want of descriptors; true when it is closing
  // connections to make room.
  std::function<bool()> OnExhausted;
  // The administration endpoint's own listener: it may take the reserve that every other
  // listener leaves for it (plat::kEndpointReserve).
  bool TakesEndpointReserve = false;

  TSocket Accept(TCustomWSocket& listener);
  // The source must outlive the keeper's retry timer (it is kept while exhausted).
  TSocket Accept(const Source& source);
  bool Paused() const { return exhausted_; }

 private:
  // code: the accept's failure, or 0 when a connection taken left too few free.
  void OutOfDescriptors(const Source& source, int code);
  void Retry();
  // The free descriptors this listener leaves (plat::DescriptorsToLeave).
  int Leaves() const;
  static Source SourceOf(TCustomWSocket& listener);

  Source source_;  // the one being retried

  static constexpr std::chrono::seconds kReportInterval{60};

  std::unique_ptr<plat::Timer> retry_;
  bool exhausted_ = false;
  bool reported_ = false;
  std::chrono::steady_clock::time_point lastReport_;
};

}  // namespace bv::net
