// What the FTP and web worker pools share.
//
// HandOverWorker<Self> is a loop thread that adopts descriptors handed to it (the FTP
// pool's workers; a web server's carriers accept for themselves): the
// server thread posts the pool's hand-over message with a plat::FdGuard payload and
// the connection's two ends packed in its words (PackEnd), and the worker runs its
// handler on its own loop with the released descriptor and those ends (a payload
// dropped on the way closes it).
//
// WorkerPool<Worker, Slot> holds the pool's list (one Slot per live worker, each with
// a `worker` member owning it), the retired workers not yet joined and the stopped
// flag, all under one lock; the derived manager adds its own policy (which worker a
// connection gets, when a worker retires). StopAll stops every worker at once and
// joins them all; the connections must have been closed before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ConnectionEnds.h"
#include "platform/FdGuard.h"
#include "platform/LoopThread.h"
#include "platform/Messages.h"

namespace plat {

template <class Self>
class HandOverWorker : public LoopThread {
 public:
  // Runs on the worker for each handed-over descriptor (the worker adopts it).
  using NewClientHandler = std::function<void(Self& worker, int fd, const ConnectionEnds& ends)>;

  // The words of a hand-over message carrying these ends.
  static uintptr_t PeerWord(const ConnectionEnds& e) { return PackEnd(e.peer); }
  static intptr_t LocalWord(const ConnectionEnds& e) { return static_cast<intptr_t>(PackEnd(e.local)); }

  HandOverWorker(NewClientHandler handler, MsgId handOver, std::string name) : LoopThread({}, std::move(name)) {
    onThreadMessage = [this, handOver, handler = std::move(handler)](Message& m) {
      if (m.msg != handOver) return;
      auto* guard = PayloadAs<FdGuard>(m);
      if (!guard || !handler) return;
      const int fd = guard->release();
      const ConnectionEnds ends{UnpackEnd(m.wParam), UnpackEnd(static_cast<uintptr_t>(m.lParam))};
      if (fd >= 0) handler(static_cast<Self&>(*this), fd, ends);
    };
  }
};

template <class Worker, class Slot>
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void StopAll() {
    std::vector<std::unique_ptr<Worker>> all;
    {
      std::lock_guard<std::mutex> g(lock_);
      stopped_ = true;
      for (auto it = workers_.rbegin(); it != workers_.rend(); ++it) all.push_back(std::move(it->worker));
      workers_.clear();
      for (auto& r : retired_) all.push_back(std::move(r));
      retired_.clear();
    }
    StopAndJoinAll(all);
  }

  // Inspection (tests, connection lists, shutdown).
  size_t WorkerCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return workers_.size();
  }
  size_t RetiredCount() const {  // retired, not yet joined
    std::lock_guard<std::mutex> g(lock_);
    return retired_.size();
  }
  std::vector<Worker*> Workers() const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Worker*> out;
    out.reserve(workers_.size());
    for (const auto& s : workers_) out.push_back(s.worker.get());
    return out;
  }

 protected:
  ~WorkerPool() = default;

  mutable std::mutex lock_;
  std::vector<Slot> workers_;
  std::vector<std::unique_ptr<Worker>> retired_;
  bool stopped_ = false;
};

}  // namespace plat
