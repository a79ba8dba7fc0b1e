/*
 * Runs a component's OnExecute body on a worker loop thread that is created on first use, with one
 * ZozRun per execution. A ZozRun holds the stop and abandon flags, a wake callback that interrupts
 * blocking work, and Synchronize, which runs a function on the owner thread while the worker
 * waits. ZozThreadLife is shared between the component and its runs and records whether the
 * component still exists and how many synchronised calls are under way. With it, late calls are
 * skipped and the destructor does not join a worker blocked on the owner. Waits pump the owner's
 * loop so synchronised calls can run in the meantime.
 */
#include "upgrade/ZozThread.h"

#include <chrono>

#include "platform/Timer.h"

namespace zoz {

void ZozRun::SetWake(std::function<void()> wake) {
  std::unique_lock<std::mutex> lock(mu_);
  wake_ = std::move(wake);
  // A stop that came before the wake was set still fires it; the wake is called after unlocking,
  // so it never runs while mu_ is held.
  if (Terminated() && wake_) {
    auto w = wake_;
    lock.unlock();
    w();
  }
}

void ZozRun::requestStop(bool abandon) {
  if (abandon) abandoned_.store(true, std::memory_order_release);
  // The flags are set before the wake is read, so a wake installed afterwards sees Terminated in
  // SetWake and fires there.
  terminated_.store(true, std::memory_order_release);
  std::function<void()> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    w = wake_;
  }
  if (w) w();
}

ZozThread::ZozThread()
    : owner_(plat::EventLoop::ForThisThread().id()), alive_(std::make_shared<ZozThreadLife>()) {}

// The worker thread starts with the first run: a component that never runs costs no thread.
plat::LoopThread& ZozThread::worker() {
  if (!worker_) {
    worker_ = std::make_unique<plat::LoopThread>(plat::LoopThread::Body{}, "zoz-worker");
    worker_->Start();
    if (priority_ != TThreadPriority::tpNormal)
      worker_->SetPriority(static_cast<plat::ThreadPriority>(static_cast<int>(priority_)));
  }
  return *worker_;
}

ZozThread::~ZozThread() {
  // Marked dead first, so synchronised calls still queued skip their work; the run is abandoned,
  // so its later Synchronize calls return false.
  alive_->alive = false;
  if (current_) current_->requestStop(true);
  if (!worker_) return;
  worker_->Stop();
  if (alive_->syncDepth > 0) {
    // The worker is waiting for the synchronised call we are inside: it can
    // only end after that call returns, so it is joined from the loop later.
    plat::LoopThread* worker = worker_.release();
    if (!plat::PostCall(owner_, [worker] { delete worker; })) {
      // The loop is gone: nothing can join it any more; let it run out.
    }
    return;
  }
  worker_->Join();
}

bool ZozThread::Running() const { return current_ && !current_->Finished(); }

bool ZozThread::Terminated() const { return current_ && current_->Terminated(); }

void ZozThread::Terminate(bool force) {
  if (current_) current_->requestStop(force);
}

void ZozThread::SetPriority(TThreadPriority p) {
  priority_ = p;
  if (worker_) worker_->SetPriority(static_cast<plat::ThreadPriority>(static_cast<int>(p)));
}

bool ZozThread::Execute(bool forceWait) { return startRun(WaitThread || forceWait, nullptr); }

bool ZozThread::startRun(bool wait, std::shared_ptr<ZozWaitEvent> event) {
  // A run still going is abandoned, not awaited, and the new run gets the next id.
  if (current_ && !current_->Finished()) current_->requestStop(true);
  auto run = std::make_shared<ZozRun>(++nextRunId_, owner_, alive_, HandleExceptions);
  run->event_ = std::move(event);
  current_ = run;
  // The handlers are copied when the run starts, so changing them later does not affect this run.
  bool posted = plat::PostCall(worker().loopId(), [run, body = OnExecute, onException = OnException,
                                                   onTerminate = OnTerminate] {
    runOnWorker(run, body, onException, onTerminate);
  });
  // If the worker cannot take the call, the run is marked finished at once, so waits on it end.
  if (!posted) {
    run->finished_.store(true);
    return false;
  }
  if (!wait) return true;
  return waitRun(run);
}

bool ZozThread::WaitFor() { return current_ ? waitRun(current_) : true; }

bool ZozThread::ExecuteAndWaitForEvent(std::shared_ptr<ZozWaitEvent>& event) {
  if (Running()) return false;
  event = std::make_shared<ZozWaitEvent>(owner_);
  if (!startRun(false, event)) {
    event.reset();
    return false;
  }
  return WaitForEvent(event);
}

bool ZozThread::WaitForEvent(std::shared_ptr<ZozWaitEvent>& event) {
  std::shared_ptr<ZozRun> run = current_;
  if (!run || run->Finished()) {
    event.reset();
    return false;
  }
  // The run's own event takes precedence over the one passed in.
  std::shared_ptr<ZozWaitEvent> own = run->event_ ? run->event_ : event;
  if (!own) {
    event.reset();
    return false;
  }
  event = own;
  std::shared_ptr<ZozThreadLife> alive = alive_;
  PumpUntil([&] { return own->Signalled() || run->Finished() || !alive->alive; }, 0);
  bool signalled = own->Signalled();
  event.reset();
  return signalled;
}

void ZozThread::runOnWorker(const std::shared_ptr<ZozRun>& run, const std::function<void(ZozRun&)>& body,
                            const std::function<void(std::exception_ptr)>& onException,
                            const std::function<void()>& onTerminate) {
  // The body is skipped when a stop came before it started. An exception from it goes to
  // OnException on the owner thread, and OnTerminate runs after either outcome.
  if (!run->Terminated() && body) {
    try {
      body(*run);
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      if (onException) {
        try {
          run->Synchronize([&] { onException(error); });
        } catch (...) {
        }
      }
    }
  }
  if (onTerminate) {
    try {
      run->Synchronize(onTerminate);
    } catch (...) {
    }
  }
  // Set only after OnTerminate has returned, so a waiter never sees the run finished while its
  // handlers are still pending.
  run->finished_.store(true, std::memory_order_release);
  plat::PostCall(run->owner_, [] {});  // wakes an owner waiting for this run
}

bool ZozRun::Synchronize(const std::function<void()>& fn) {
  if (Abandoned()) return false;
  bool ran = false;
  std::shared_ptr<ZozThreadLife> life = life_;
  try {
    bool ok = plat::RunSync(owner_, [&ran, life, this, &fn] {
      // Checked again on the owner side, since the component may have died or the run been
      // abandoned while the call was queued; ran then stays false.
      if (!life->alive || Abandoned()) return;
      ran = true;
      ++life->syncDepth;
      // Leave lowers syncDepth even when fn throws.
      struct Leave {
        ZozThreadLife& l;
        ~Leave() { --l.syncDepth; }
      } leave{*life};
      fn();
    });
    return ok && ran;
  } catch (...) {
    // Without exception handling, the owner-side exception is rethrown on the worker, to the code
    // that called Synchronize.
    if (!handleExceptions_) throw;
    return ran;
  }
}

bool ZozThread::waitRun(const std::shared_ptr<ZozRun>& run) {
  // Pumps the owner's loop until the run finishes. Returns true when it finished, the loop ended
  // or the component was destroyed. On time-out, OnWaitTimeoutExpired decides whether to stop the
  // run and return false, or to stop waiting and return true.
  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  std::shared_ptr<ZozThreadLife> alive = alive_;
  bool timedOut = false;
  std::unique_ptr<plat::Timer> timer;
  if (WaitTimeout > 0)
    timer = std::make_unique<plat::Timer>(std::chrono::milliseconds(WaitTimeout), [&timedOut] { timedOut = true; });
  while (!run->Finished()) {
    plat::Message m;
    if (!loop.GetMessage(m)) return true;  // the program is ending
    loop.Dispatch(m);
    if (!alive->alive) return true;  // destroyed from inside a handler
    if (run->Finished()) break;
    if (timedOut) {
      timer.reset();
      bool terminate = true;
      if (OnWaitTimeoutExpired) OnWaitTimeoutExpired(terminate);
      if (!alive->alive) return false;
      if (terminate) {
        run->requestStop(true);
        return false;
      }
      return true;
    }
  }
  return true;
}

}  // namespace zoz
