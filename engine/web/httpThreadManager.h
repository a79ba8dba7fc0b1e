// The worker pool of one running web server.
//
// THTTPThread is a worker: a thread with its own message loop that serves one
// connection at a time (scripts, extensions and the speed limiter may block it, so
// one blocked request never delays another). The server thread hands an accepted
// descriptor to a worker with WM_HTTPTHREAD_NEW_CLIENT (payload plat::FdGuard); the
// worker's handler creates the connection there, and from then on the connection's
// socket events run on that worker. A keep-alive connection idle between requests is
// parked with the server thread and gives its worker back (Release, not counted as a
// close); its next request brings it to whichever worker Acquire hands out.
//
// httpThreadManager hands out the first idle worker (a new one only when every worker
// is busy) and, on each release, caps the pool by how many connections closed in the
// last closed window of one second:
//     closes in that window   > 200   > 100   > 40   > 10   otherwise
//     workers kept               200     100     50     12          6
// A window that ended more than a window ago counts as none (the last second saw no
// close), and the server thread's tick retires idle workers above the cap (Trim).
// A released worker above the cap is retired: it ends after what is already queued
// for it (its connection's own release among them) and is joined later on the server
// thread, never freed by itself. Once warm, a busy server creates no thread per
// connection.
//
// Threads: Acquire, Reap and StopAll run on the server thread; Release on
// the worker whose connection closed (or on whichever thread drops a hand-over). One
// lock guards the list, the window and the counts. The manager owns every worker;
// StopAll (and the destructor) stops and joins them all; the connections must have
// been closed before (the server thread does that first).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/LoopThread.h"

namespace bv::web {

class THTTPThread : public plat::LoopThread {
 public:
  // Runs on the worker for each handed-over descriptor (the worker adopts it).
  using NewClientHandler = std::function<void(THTTPThread& worker, int fd)>;
  explicit THTTPThread(NewClientHandler handler);
};

// The cap for the number of connections that closed in the last window.
uint32_t PoolCapFor(uint32_t closesInLastWindow);

class httpThreadManager {
 public:
  using Clock = std::function<int64_t()>;  // monotonic milliseconds (tests inject one)

  explicit httpThreadManager(THTTPThread::NewClientHandler handler, Clock clock = {});
  ~httpThreadManager();
  httpThreadManager(const httpThreadManager&) = delete;
  httpThreadManager& operator=(const httpThreadManager&) = delete;

  // An idle (or new, started) worker marked busy; nullptr once stopped or when no
  // thread can be made.
  THTTPThread* Acquire();
  // The worker's connection is gone (closed), or was parked between two requests (not
  // counted as a close): idle again, or retired above the cap. A worker that is not in
  // the pool only advances the counters.
  void Release(THTTPThread* worker, bool closed = true);
  // Joins retired workers that have ended (server thread, any time).
  void Reap();
  // Retires idle workers above the cap of the last second (server thread's tick): a
  // pool grown by a burst shrinks once the burst is over, without waiting for a release.
  void Trim();
  void StopAll();

  // Inspection (tests, shutdown).
  size_t WorkerCount() const;
  size_t BusyCount() const;
  std::vector<THTTPThread*> Workers() const;
  uint32_t LastWindowCount() const;

 private:
  struct httpThreadContainer {
    std::unique_ptr<THTTPThread> worker;
    bool busy = false;
  };
  int64_t now() const;
  // Starts a new counting window when the current one is over (lock held).
  void RollWindow(int64_t t);
  void Retire(std::vector<httpThreadContainer>::iterator it);

  THTTPThread::NewClientHandler handler_;
  Clock clock_;
  mutable std::mutex lock_;
  std::vector<httpThreadContainer> workers_;
  std::vector<std::unique_ptr<THTTPThread>> retired_;
  bool windowOpen_ = false;
  int64_t windowStart_ = 0;
  uint32_t lastWindowCount_ = 0;
  uint32_t currentWindowCount_ = 0;
  bool stopped_ = false;
};

}  // namespace bv::web
