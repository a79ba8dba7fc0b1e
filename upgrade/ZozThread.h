// A worker thread whose runs hand short pieces of work back to their owner.
//
// Owner: the thread that constructs a ZozThread (its event loop is created if
// it has none); every public call except Synchronize is made on that thread,
// and that thread destroys it. The worker is one plat::LoopThread that runs
// the runs one after another, so a new run never overlaps an old one.
//
// Nothing is ever killed or suspended. A run is stopped cooperatively: its
// body polls ZozRun::Terminated(), and a wake-up registered with SetWake cuts
// short whatever the body is waiting on. A forced stop (Terminate(true), a new
// Execute, a wait that times out, destruction) also *abandons* the run: every
// later Synchronize of that run is dropped on the owner thread, so none of its
// events reaches the owner, and the body merely winds down in the background.
//
// Synchronize blocks the worker until the owner thread has run the call. An
// owner that waits for a run (WaitThread) keeps dispatching its loop, which
// runs those calls, so waiting never deadlocks. A run never touches its
// ZozThread, so the owner may destroy it anywhere, even inside one of its own
// synchronised calls (the worker is then joined from the owner's loop later).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/EventLoop.h"
#include "platform/LoopThread.h"
#include "upgrade/ZozWait.h"

namespace zoz {

// Owner-thread state of a ZozThread that its runs can still see after it
// is gone.
struct ZozThreadLife {
  bool alive = true;  // owner thread only
  int syncDepth = 0;  // synchronised calls of this component on the stack
};

// One run of a ZozThread, shared by the owner thread and the worker.
class ZozRun {
 public:
  ZozRun(uint64_t id, plat::LoopId owner, std::shared_ptr<ZozThreadLife> life, bool handleExceptions)
      : id_(id), owner_(owner), life_(std::move(life)), handleExceptions_(handleExceptions) {}
  uint64_t id() const { return id_; }
  // A stop was asked for: the body ends at its next check point.
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // The owner gave the run up: its events are dropped.
  bool Abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Called (on the stopping thread) when a stop is asked for, and at once when
  // one already was. The body sets it around blocking work.
  void SetWake(std::function<void()> wake);
  // Signals the event of ExecuteAndWaitForEvent (nothing for other runs).
  void SignalEvent() {
    if (event_) event_->Signal();
  }
  // Worker side: runs `fn` on the owner thread and waits for it. False when
  // the call was dropped (run abandoned, component gone, owner loop ended).
  // An exception from `fn` is rethrown here only without HandleExceptions.
  bool Synchronize(const std::function<void()>& fn);

 private:
  friend class ZozThread;
  void requestStop(bool abandon);

  const uint64_t id_;
  const plat::LoopId owner_;
  const std::shared_ptr<ZozThreadLife> life_;
  const bool handleExceptions_;
  std::atomic<bool> terminated_{false}, abandoned_{false}, finished_{false};
  std::mutex mu_;
  std::function<void()> wake_;
  std::shared_ptr<ZozWaitEvent> event_;  // set before the run starts
};

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class ZozThread {
 public:
  ZozThread();
  ~ZozThread();
  ZozThread(const ZozThread&) = delete;
  ZozThread& operator=(const ZozThread&) = delete;

  // Handlers, copied when a run starts. OnExecute runs on the worker; the
  // others run on the owner thread. OnTerminate follows every run that was not
  // abandoned; OnException gets what escaped OnExecute.
  std::function<void(ZozRun&)> OnExecute;
  std::function<void(std::exception_ptr)> OnException;
  std::function<void()> OnTerminate;
  // A wait ran out of time; clearing terminateThread keeps the run going.
  std::function<void(bool& terminateThread)> OnWaitTimeoutExpired;

  bool HandleExceptions = true;  // false: exceptions of synchronised calls reach the worker
  bool WaitThread = false;       // Execute waits for the run
  uint32_t WaitTimeout = 0;      // ms for that wait in all; 0 = no limit

  // Starts a run; a run still going is abandoned first. With a wait
  // (WaitThread or `forceWait`) returns when the run and its OnTerminate are
  // done (true), the loop quits (true), or the time-out expires and the run is
  // abandoned (false).
  bool Execute(bool forceWait = false);
  // Cooperative stop of the current run; with `force` it is also abandoned.
  void Terminate(bool force);
  // Waits for the current run as Execute does; false on time-out.
  bool WaitFor();
  // Starts a run (refused, false, while one is going) and makes `event` for
  // the body to signal (ZozRun::SignalEvent, any thread); then runs the
  // owner's loop until the event is signalled (true) or the run ends, the loop
  // quits or the component is destroyed (false). `event` is empty afterwards.
  bool ExecuteAndWaitForEvent(std::shared_ptr<ZozWaitEvent>& event);
  // The same wait for a run already going; false at once when none is.
  bool WaitForEvent(std::shared_ptr<ZozWaitEvent>& event);

  bool Running() const;     // a run is started and not finished
  bool Terminated() const;  // the current run was asked to stop
  std::shared_ptr<ZozRun> CurrentRun() const { return current_; }

  void SetPriority(TThreadPriority p);
  TThreadPriority Priority() const { return priority_; }

  // Worker side: the same as run.Synchronize(fn).
  bool Synchronize(ZozRun& run, const std::function<void()>& fn) { return run.Synchronize(fn); }

  plat::LoopId ownerLoop() const { return owner_; }

 private:
  static void runOnWorker(const std::shared_ptr<ZozRun>& run, const std::function<void(ZozRun&)>& body,
                          const std::function<void(std::exception_ptr)>& onException,
                          const std::function<void()>& onTerminate);
  bool waitRun(const std::shared_ptr<ZozRun>& run);
  bool startRun(bool wait, std::shared_ptr<ZozWaitEvent> event);
  plat::LoopThread& worker();

  plat::LoopId owner_;
  std::shared_ptr<ZozThreadLife> alive_;
  std::shared_ptr<ZozRun> current_;
  uint64_t nextRunId_ = 0;
  TThreadPriority priority_ = TThreadPriority::tpNormal;
  std::unique_ptr<plat::LoopThread> worker_;
};

}  // namespace zoz
