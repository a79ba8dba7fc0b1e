// The worker pool of one running web server.
//
// THTTPThread is a worker: a thread with its own message loop that serves several
// connections at once (their sockets are asynchronous on its loop). The server thread
// hands an accepted descriptor to a worker with WM_HTTPTHREAD_NEW_CLIENT (payload
// plat::FdGuard); the worker's handler creates the connection there, and from then on
// the connection's socket events run on that worker. A keep-alive connection idle
// between requests is parked with the server thread and gives its worker back
// (Release, not counted as a close); its next request brings it to whichever worker
// Acquire hands out.
//
// A worker is shared by the connections it holds, or held by one connection alone
// ("own"): a request whose step may block its loop (a script, an extension) first
// reserves its worker when it is alone on it (Reserve), or moves to a worker of its own
// (AcquireOwn); no other connection is handed to an own worker until it is idle again.
//
// Acquire hands out, in this order: an idle worker; a new one while the shared workers
// are fewer than the processors the process may run on (one loop per processor) and
// the cap below; the shared worker with the fewest connections. AcquireOwn hands out an idle worker or a new one. On each release
// the pool is capped by how many connections closed in the last closed window of one
// second:
//     closes in that window   > 200   > 100   > 40   > 10   otherwise
//     workers kept               200     100     50     12          6
// A window that ended more than a window ago counts as none (the last second saw no
// close), and the server thread's tick retires idle workers above the cap (Trim).
// A worker left idle above the cap is retired: it ends after what is already queued
// for it (its connection's own release among them) and is joined later on the server
// thread, never freed by itself. Once warm, a busy server creates no thread per
// connection.
//
// Threads: Acquire, Trim and StopAll run on the server thread; AcquireOwn and
// Reserve on a worker; Release on the worker whose connection closed, parked or moved
// (or on whichever thread drops a hand-over). One lock guards the list, the window and
// the counts. The manager owns every worker; StopAll (and the destructor) stops and
// joins them all; the connections must have been closed before (the server thread does
// that first).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WorkerPool.h"

namespace bv::web {

class THTTPThread : public plat::HandOverWorker<THTTPThread> {
 public:
  explicit THTTPThread(NewClientHandler handler);
};

struct httpThreadContainer {
  std::unique_ptr<THTTPThread> worker;
  uint32_t connections = 0;  // handed out and not yet released
  bool own = false;          // held by one connection alone
};

// The cap for the number of connections that closed in the last window.
uint32_t PoolCapFor(uint32_t closesInLastWindow);

class httpThreadManager : public plat::WorkerPool<THTTPThread, httpThreadContainer> {
 public:
  using Clock = std::function<int64_t()>;  // monotonic milliseconds (tests inject one)

  // processors: how many shared workers at most (0: the processors this process may
  // run on).
  explicit httpThreadManager(THTTPThread::NewClientHandler handler, Clock clock = {}, unsigned processors = 0);
  ~httpThreadManager();

  // A worker for one more connection (idle, new and started, or the least loaded shared
  // one); nullptr once stopped or when no thread can be made.
  THTTPThread* Acquire();
  // A worker for one connection alone: an idle one or a new one; nullptr as Acquire.
  THTTPThread* AcquireOwn();
  // The worker becomes (or stays) the own worker of the calling connection: true when
  // that connection is the only one it holds.
  bool Reserve(THTTPThread* worker);
  // One of the worker's connections is gone (closed), or was parked between two
  // requests or moved to another worker (not counted as a close). A worker left idle
  // above the cap is retired. A worker that is not in the pool only advances the
  // counters.
  void Release(THTTPThread* worker, bool closed = true);
  // Retires idle workers above the cap of the last second (server thread's tick): a
  // pool grown by a burst shrinks once the burst is over, without waiting for a release.
  void Trim();

  // Inspection (tests, shutdown); StopAll, WorkerCount and Workers come with the pool.
  size_t BusyCount() const;  // workers holding at least one connection
  size_t ConnectionsOf(const THTTPThread* worker) const;
  unsigned SharedLimit() const;  // the processors
  uint32_t LastWindowCount() const;

 private:
  int64_t now() const;
  // Starts a new counting window when the current one is over (lock held).
  void RollWindow(int64_t t);
  void Retire(std::vector<httpThreadContainer>::iterator it);
  // A new started worker holding one connection (lock held); nullptr when none can be made.
  httpThreadContainer* AddWorker(bool own);

  THTTPThread::NewClientHandler handler_;
  Clock clock_;
  unsigned processors_;
  bool windowOpen_ = false;
  int64_t windowStart_ = 0;
  uint32_t lastWindowCount_ = 0;
  uint32_t currentWindowCount_ = 0;
};

}  // namespace bv::web
