// The worker pool of one running FTP server.
//
// TFTPThread is a worker: a thread with its own message loop on which the control
// connections it created live (their sockets, messages and every FTP event). The
// server thread hands an accepted descriptor to a worker with WM_FTPTHREAD_NEW_CLIENT
// (payload plat::FdGuard); the worker's handler creates the connection there.
//
// ftpThreadManager starts its workers on demand, up to 2 per processor while every
// worker already has a connection (so the first sessions each get a thread of their
// own), gives a new connection to the least loaded worker (the first of equals) and
// adds a worker beyond that only when every worker already serves 32 or more.
// Releasing the last connection of a surplus worker retires it at once; a base
// worker without connections is retired by RetireIdle once it has been idle long
// enough. A retired worker ends after the messages already queued for it (the
// connection's own release among them), and is joined later (RetireIdle, Acquire),
// never freed by itself: the join gives its stack back.
//
// Threads: Start, Acquire, HandOver, RetireIdle and StopAll run on the server thread;
// Release on the worker that handles the connection's disconnect. One lock guards the
// list and the counts. The manager owns every worker; StopAll (and the destructor)
// stops and joins them all. Connections must have been closed before (the server
// thread does).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WorkerPool.h"

namespace bv::ftp {

inline constexpr int kConnectionsPerWorker = 32;
// How long a worker without connections is kept for the next ones (RetireIdle). A
// thread costs some tens of microseconds to start; an idle one keeps its stack and
// its share of the heap.
inline constexpr std::chrono::seconds kWorkerIdleRetire{1};

class TFTPThread : public plat::HandOverWorker<TFTPThread> {
 public:
  explicit TFTPThread(NewClientHandler handler);
};

struct ftpThreadContainer {
  std::unique_ptr<TFTPThread> worker;
  int connections = 0;
  std::chrono::steady_clock::time_point idleSince;  // when connections last became 0
};

class ftpThreadManager : public plat::WorkerPool<TFTPThread, ftpThreadContainer> {
 public:
  // processors 0: the number the system reports.
  explicit ftpThreadManager(TFTPThread::NewClientHandler handler, unsigned processors = 0);
  ~ftpThreadManager();

  void Start();
  // The worker for a new connection, counted; nullptr once stopped.
  TFTPThread* Acquire();
  // Uncounts one connection of the worker; unknown workers change nothing.
  void Release(TFTPThread* worker);
  // Joins the retired workers that have ended, and retires the workers that have had
  // no connection for `idleFor` or longer.
  void RetireIdle(std::chrono::milliseconds idleFor = kWorkerIdleRetire);
  // Acquire and post the descriptor with the connection's ends as the listener learnt
  // them; false (descriptor closed, count undone) when no worker takes it. `undo` runs
  // when the descriptor is closed without a worker adopting it.
  bool HandOver(int fd, const plat::ConnectionEnds& ends = {}, std::function<void()> undo = {});

  // Inspection (tests, connection lists); StopAll, WorkerCount, RetiredCount and
  // Workers come with the pool.
  int ConnectionsOf(size_t index) const;
  // The connections of every worker: counted from the hand-over to the release.
  int Connections() const;
  unsigned Processors() const { return processors_; }

 private:
  void addWorker();
  void retire(std::vector<ftpThreadContainer>::iterator it);

  TFTPThread::NewClientHandler handler_;
  unsigned processors_;
};

}  // namespace bv::ftp
