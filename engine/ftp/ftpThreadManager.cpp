/*
 * Keeps a pool of worker threads that each serve many FTP connections, with a per-worker
 * connection count. Acquire picks the least-loaded worker and adds workers while all are busy;
 * Release and RetireIdle stop idle workers, moving them to retired_ to be joined later. HandOver
 * passes an accepted socket to the chosen worker and undoes the count if delivery fails. Every
 * change to the pool happens under lock_.
 */
#include "engine/ftp/ftpThreadManager.h"

#include <unistd.h>

#include "platform/FdGuard.h"
#include "platform/Messages.h"

namespace bv::ftp {

TFTPThread::TFTPThread(NewClientHandler handler)
    : HandOverWorker(std::move(handler), plat::WM_FTPTHREAD_NEW_CLIENT, "ftp-worker") {}

ftpThreadManager::ftpThreadManager(TFTPThread::NewClientHandler handler, unsigned processors)
    : handler_(std::move(handler)), processors_(processors) {
  // A count of 0 means detect the processors online; if sysconf fails, the pool counts one
  // processor.
  if (processors_ == 0) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    processors_ = n > 0 ? static_cast<unsigned>(n) : 1;
  }
}

ftpThreadManager::~ftpThreadManager() { StopAll(); }

void ftpThreadManager::addWorker() {
  ftpThreadContainer c;
  c.worker = std::make_unique<TFTPThread>(handler_);
  c.worker->Start();
  c.idleSince = std::chrono::steady_clock::now();
  workers_.push_back(std::move(c));
}

// Callers must not reuse the iterator, because erase invalidates it; the stopped thread is kept in
// retired_ until JoinFinished joins it.
void ftpThreadManager::retire(std::vector<ftpThreadContainer>::iterator it) {
  // Ends after what is already queued for it (the connection's release).
  TFTPThread* w = it->worker.get();
  plat::PostCall(w->loopId(), [w] { w->Stop(); });
  retired_.push_back(std::move(it->worker));
  workers_.erase(it);
}

void ftpThreadManager::Start() {
  // Workers start with the first connections (Acquire).
}

TFTPThread* ftpThreadManager::Acquire() {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return nullptr;
  plat::JoinFinished(retired_);
  ftpThreadContainer* chosen = nullptr;
  for (auto& c : workers_) {
    if (!chosen || c.connections < chosen->connections) chosen = &c;
  }
  // With 2 processors the soft limit is 4 workers: if 3 workers each hold 1 connection, a new
  // worker is added. From 4 workers on, connections go to the least-loaded worker until it reaches
  // kConnectionsPerWorker, which forces a worker beyond the limit.
  if (!chosen || (chosen->connections > 0 && workers_.size() < processors_ * 2) ||
      chosen->connections >= kConnectionsPerWorker) {
    addWorker();
    chosen = &workers_.back();
  }
  ++chosen->connections;
  return chosen->worker.get();
}

void ftpThreadManager::Release(TFTPThread* worker) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->worker.get() != worker) continue;
    if (it->connections > 0) --it->connections;
    if (it->connections == 0) {
      it->idleSince = std::chrono::steady_clock::now();
      // A worker above the soft limit is retired as soon as its last connection ends.
      if (workers_.size() > processors_ * 2 && !stopped_) retire(it);
    }
    return;
  }
}

void ftpThreadManager::RetireIdle(std::chrono::milliseconds idleFor) {
  std::lock_guard<std::mutex> g(lock_);
  plat::JoinFinished(retired_);
  if (stopped_) return;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->connections == 0 && now - it->idleSince >= idleFor) {
      // The position is saved because retire erases the element and invalidates the iterator.
      const auto at = it - workers_.begin();
      retire(it);
      it = workers_.begin() + at;
    } else {
      ++it;
    }
  }
}

bool ftpThreadManager::HandOver(int fd, const plat::ConnectionEnds& ends, std::function<void()> undo) {
  TFTPThread* worker = nullptr;
  try {
    // Any exception from Acquire is treated as having no worker: the socket is closed and undone.
    worker = Acquire();  // a new worker needs descriptors of its own (EMFILE raises)
  } catch (const std::exception&) {
  }
  if (!worker) {
    ::close(fd);
    if (undo) undo();
    return false;
  }
  // The payload owns the descriptor; its callback gives back the worker's count and runs the
  // caller's undo.
  auto payload = plat::MakePayload<plat::FdGuard>(fd, [this, worker, undo = std::move(undo)] {
    Release(worker);
    if (undo) undo();
  });
  if (!plat::PostThreadMessage(worker->loopId(), plat::WM_FTPTHREAD_NEW_CLIENT, TFTPThread::PeerWord(ends),
                               TFTPThread::LocalWord(ends), std::move(payload))) {
    return false;  // the dropped payload closed the descriptor and undid the count
  }
  return true;
}

int ftpThreadManager::ConnectionsOf(size_t index) const {
  std::lock_guard<std::mutex> g(lock_);
  // An index past the pool gives -1.
  return index < workers_.size() ? workers_[index].connections : -1;
}

int ftpThreadManager::Connections() const {
  std::lock_guard<std::mutex> g(lock_);
  int total = 0;
  for (const auto& c : workers_) total += c.connections;
  return total;
}

}  // namespace bv::ftp
