// The worker pool of one running FTP server.
//
// TFTPThread is a worker: a thread with its own message loop on which the control
// connections it created live (their sockets, messages and every FTP event). The
// server thread hands an accepted descriptor to a worker with WM_FTPTHREAD_NEW_CLIENT
// (payload plat::FdGuard); the worker's handler creates the connection there.
//
// ftpThreadManager keeps 2 workers per processor, gives a new connection to the
// least loaded worker (the first of equals) and adds a worker only when every worker
// already serves 32 or more. Releasing the last connection of a surplus worker
// retires it: the worker ends after the messages already queued for it (the
// connection's own release among them), and is joined later, never freed by itself.
//
// Threads: Start, Acquire, HandOver and StopAll run on the server thread; Release on
// the worker that handles the connection's disconnect. One lock guards the list and
// the counts. The manager owns every worker; StopAll (and the destructor) stops and
// joins them all. Connections must have been closed before (the server thread does).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/LoopThread.h"

namespace bv::ftp {

inline constexpr int kConnectionsPerWorker = 32;

class TFTPThread : public plat::LoopThread {
 public:
  // Runs on the worker for each handed-over descriptor (the worker adopts it).
  using NewClientHandler = std::function<void(TFTPThread& worker, int fd)>;
  explicit TFTPThread(NewClientHandler handler);
};

class ftpThreadManager {
 public:
  // processors 0: the number the system reports.
  explicit ftpThreadManager(TFTPThread::NewClientHandler handler, unsigned processors = 0);
  ~ftpThreadManager();
  ftpThreadManager(const ftpThreadManager&) = delete;
  ftpThreadManager& operator=(const ftpThreadManager&) = delete;

  void Start();
  // The worker for a new connection, counted; nullptr once stopped.
  TFTPThread* Acquire();
  // Uncounts one connection of the worker; unknown workers change nothing.
  void Release(TFTPThread* worker);
  // Acquire and post the descriptor; false (descriptor closed, count undone) when no
  // worker takes it.
  bool HandOver(int fd);
  void StopAll();

  // Inspection (tests, connection lists).
  size_t WorkerCount() const;
  int ConnectionsOf(size_t index) const;
  std::vector<TFTPThread*> Workers() const;
  unsigned Processors() const { return processors_; }

 private:
  struct ftpThreadContainer {
    std::unique_ptr<TFTPThread> worker;
    int connections = 0;
  };
  void addWorker();

  TFTPThread::NewClientHandler handler_;
  unsigned processors_;
  mutable std::mutex lock_;
  std::vector<ftpThreadContainer> workers_;
  std::vector<std::unique_ptr<TFTPThread>> retired_;
  bool stopped_ = false;
};

}  // namespace bv::ftp
