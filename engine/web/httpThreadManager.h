// The threads of one running web server: its carriers and its own workers.
//
// Carriers: a fixed set of loops (THTTPThread), one per processor the process may run
// on, started with the pool and stopped with it. Each one accepts from the server's
// listener itself and carries the connections it accepted: their socket events, timers
// and requests run on it, many connections on one loop, none holding it longer than one
// event. Nothing on a carrier may block (see httpServerThread.h for what moves off).
//
// Own workers: threads that one connection holds alone while it runs a step that may
// block (a CGI script, an extension, a folder's listing page): the connection moves to
// one (AcquireOwn), runs the step there, and goes back to its carrier once its answer has
// left (it parks at once). An idle own worker waits for the next such step; on each
// release the pool is capped by how many connections closed in the last closed window of
// one second (NoteClose counts them, carriers' connections included):
//     closes in that window   > 200   > 100   > 40   > 10   otherwise
//     own workers kept           200     100     50     12          6
// A window that ended more than a window ago counts as none (the last second saw no
// close), and the server thread's tick retires idle workers above the cap (Trim). A worker
// left idle above the cap is retired: it ends after what is already queued for it and is
// joined later on the server thread, never freed by itself.
//
// Threads: StartCarriers, Trim and StopAll run on the server thread; AcquireOwn on a
// carrier (or an own worker); Release and NoteClose on the thread whose connection
// closed or moved back. One lock guards the list, the window and the counts. The manager
// owns every thread; StopAll (and the destructor) stops and joins them all; the
// connections must have been closed before (the server thread does that first).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WorkerPool.h"

namespace bv::web {

class THTTPThread : public plat::LoopThread {
 public:
  enum class Role { Carrier, Own };
  THTTPThread(Role role, size_t index);
  Role GetRole() const { return role_; }
  bool IsCarrier() const { return role_ == Role::Carrier; }
  // A carrier's place among the carriers (0 for own workers).
  size_t Index() const { return index_; }
  // The connections that run on this thread now (httpServerClientClass::SetWorker);
  // any thread reads it to choose the carrier that a new connection goes to.
  int32_t Connections() const { return connections_.load(std::memory_order_relaxed); }
  void NoteConnections(int32_t delta) { connections_.fetch_add(delta, std::memory_order_relaxed); }

 private:
  Role role_;
  size_t index_;
  std::atomic<int32_t> connections_{0};
};

struct httpThreadContainer {
  std::unique_ptr<THTTPThread> worker;
  bool busy = false;  // held by a connection
};

// The cap for the number of connections that closed in the last window.
uint32_t PoolCapFor(uint32_t closesInLastWindow);

// The processors this process may run on (fewer than those online when it is confined
// to some of them); at least 1.
unsigned UsableProcessors();

class httpThreadManager : public plat::WorkerPool<THTTPThread, httpThreadContainer> {
 public:
  using Clock = std::function<int64_t()>;  // monotonic milliseconds (tests inject one)

  explicit httpThreadManager(Clock clock = {});
  ~httpThreadManager();

  // Starts `count` carriers (0: one per usable processor); false when none could be
  // made. Each runs `setUp` on its own loop first (its share of the listener, say).
  bool StartCarriers(unsigned count, const std::function<void(THTTPThread&)>& setUp = {});
  const std::vector<THTTPThread*>& Carriers() const { return carrierList_; }

  // A worker for one connection alone: an idle one or a new one; nullptr once stopped or
  // when no thread can be made.
  THTTPThread* AcquireOwn();
  // The connection left its own worker (closed, or gone back to its carrier: `closed`
  // false). A worker left idle above the cap is retired; a worker not in the pool
  // (a carrier) only advances the counters.
  void Release(THTTPThread* worker, bool closed = true);
  // A connection closed (on any thread): counted for the cap.
  void NoteClose();
  // Retires idle own workers above the cap of the last second (server thread's tick).
  void Trim();
  // Stops and joins every thread: the carriers last, after the own workers.
  void StopAll();

  // Inspection (tests, shutdown); WorkerCount and Workers count the own workers only.
  size_t BusyCount() const;
  uint32_t LastWindowCount() const;
  // Every thread: carriers, then own workers.
  std::vector<THTTPThread*> AllThreads() const;

 private:
  int64_t now() const;
  // Starts a new counting window when the current one is over (lock held).
  void RollWindow(int64_t t);
  void Retire(std::vector<httpThreadContainer>::iterator it);

  Clock clock_;
  std::vector<std::unique_ptr<THTTPThread>> carriers_;
  std::vector<THTTPThread*> carrierList_;
  bool windowOpen_ = false;
  int64_t windowStart_ = 0;
  uint32_t lastWindowCount_ = 0;
  uint32_t currentWindowCount_ = 0;
  std::atomic<uint32_t> closes_{0};  // NoteClose's, not yet in the window
};

}  // namespace bv::web
