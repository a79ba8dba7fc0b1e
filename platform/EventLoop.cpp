/*
 * Runs per-thread message loops on epoll with an eventfd for wake-ups. A LoopCore keeps, under its
 * mutex, the queue of posted messages and of synchronous calls from other threads; its owner
 * thread alone keeps the timer heap, the watch table and the current round. buildRound runs
 * waiting sync calls, takes the posted batch, sleeps in epoll (running the idle call when the
 * sleep lasts long enough), then lines up posts, I/O items and timer ticks in round_; takeMessage
 * hands them out one by one and Dispatch delivers each. Other threads reach a loop by its id
 * through a registry of weak pointers, and the eventfd is written at most once per sleep.
 */
#include "platform/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/LoopCore.h"
#include "platform/ServiceLog.h"
#include "platform/SocketWatchTable.h"

namespace plat {
namespace detail {
namespace {

// epoll data value that marks the eventfd in buildRound; every other event's value goes to the
// watch table.
constexpr uint64_t kWakeToken = ~uint64_t{0};
// Ready events beyond this count are not taken by this epoll_wait and are left for a later one.
constexpr int kMaxEvents = 256;

// Registry of loops by id (for PostThreadMessage, RunSync, PostQuit).
struct LoopRegistry {
  std::mutex mu;
  // Weak pointers: the registry never keeps a loop alive, and Find yields null once its core is
  // gone.
  std::unordered_map<uint32_t, std::weak_ptr<LoopCore>> loops;
  // Id 0 is skipped when the counter wraps (see Create).
  uint32_t nextId = 1;
  LoopId mainLoop;
};
LoopRegistry& Registry() {
  static auto* r = new LoopRegistry;  // never destroyed: posts may come during exit
  return *r;
}

// The EventLoop made on this thread; tBareCore is the fd-less core a thread without a loop waits
// on in RunSync.
thread_local EventLoop* tCurrent = nullptr;
thread_local std::shared_ptr<LoopCore> tBareCore;

// Guards Hook(); ReportException copies the hook under it and calls the copy outside, so a hook
// may replace itself.
std::mutex gHookMu;
UnhandledExceptionHook& Hook() {
  static auto* h = new UnhandledExceptionHook;
  return *h;
}

void DefaultReport(const Message& m, std::exception_ptr e) {
  // Kept when the exception is not a std::exception.
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  // The fixed text plus up to eight hex digits fits in 64 bytes; snprintf truncates otherwise.
  char head[64];
  std::snprintf(head, sizeof head, "unhandled exception in message 0x%x handler: ", m.msg);
  StandardErrorLine(head + what, LogLevel::Error);
}

}  // namespace

void ReportException(WindowId, Message& m, std::exception_ptr e) {
  UnhandledExceptionHook hook;
  {
    std::lock_guard<std::mutex> lk(gHookMu);
    hook = Hook();
  }
  // Anything the hook or the default report throws is swallowed, so a report never escapes into
  // the loop.
  try {
    if (hook)
      hook(m, e);
    else
      DefaultReport(m, e);
  } catch (...) {
  }
}

// Without fds the core has no epoll, eventfd, watch table or id: it is not registered, and post
// refuses it, but it can still wait in waitServing and run sync calls.
std::shared_ptr<LoopCore> LoopCore::Create(bool withFds) {
  std::shared_ptr<LoopCore> core(new LoopCore);
  if (!withFds) return core;
  core->epfd_ = epoll_create1(EPOLL_CLOEXEC);
  if (core->epfd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  core->evfd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // If construction throws, the shared_ptr destroys the core and end() closes any descriptor still
  // >= 0; setting them to -1 here keeps each from being closed twice.
  if (core->evfd_ < 0) {
    int err = errno;
    close(core->epfd_);
    core->epfd_ = -1;
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
  // The eventfd is watched for readability with the wake token; buildRound reads it to clear it.
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeToken;
  if (epoll_ctl(core->epfd_, EPOLL_CTL_ADD, core->evfd_, &ev) != 0) {
    int err = errno;
    close(core->evfd_);
    close(core->epfd_);
    core->evfd_ = core->epfd_ = -1;
    throw std::system_error(err, std::generic_category(), "epoll_ctl");
  }
  // The watch table registers its descriptors on the same epoll instance.
  core->watches_ = std::make_shared<WatchTable>(core->epfd_);
  auto& reg = Registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  core->id_.v = reg.nextId++;
  if (reg.nextId == 0) reg.nextId = 1;
  reg.loops[core->id_.v] = core;
  return core;
}

// Records the thread that owns the loop, checked by the owner asserts, and tells the watch table.
void LoopCore::bindOwner() {
  owner_ = std::this_thread::get_id();
  if (watches_) watches_->setOwner(owner_);
}

LoopCore::~LoopCore() {
  end();
}

// Null when the id was never given, the loop ended (end erases it) or the core is already
// destroyed.
std::shared_ptr<LoopCore> LoopCore::Find(LoopId id) {
  auto& reg = Registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  auto it = reg.loops.find(id.v);
  if (it == reg.loops.end()) return nullptr;
  return it->second.lock();
}

std::shared_ptr<LoopCore> LoopCore::ForCaller() {
  // A thread without an EventLoop gets a bare core made on first use and kept in tBareCore for the
  // thread's life.
  if (tCurrent) return tCurrent->core().shared_from_this();
  if (!tBareCore) {
    tBareCore = Create(false);
    tBareCore->bindOwner();
  }
  return tBareCore;
}

bool LoopCore::ended() const {
  std::lock_guard<std::mutex> lk(mu_);
  return ended_;
}

// Caller holds mu_. True only for the first wake after the owner went to sleep in epoll (or while
// driven externally); later posts skip the write, since one eventfd count already wakes it.
// waitEvents and buildRound clear wakePending_.
bool LoopCore::claimWakeLocked() {
  if ((sleeping_ || external_) && !wakePending_) return wakePending_ = true;
  return false;
}

// The result is ignored: even when the write fails the counter is already non-zero, so the eventfd
// stays readable.
void LoopCore::signalWake() {
  uint64_t one = 1;
  ssize_t r = write(evfd_, &one, sizeof one);
  (void)r;
}

bool LoopCore::post(Message&& m) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // False once ended, and always for a bare core (epfd_ < 0).
    if (ended_ || epfd_ < 0) return false;
    posted_.push_back(std::move(m));
    wake = claimWakeLocked();
  }
  // The eventfd is written outside the lock.
  if (wake) signalWake();
  return true;
}

// Unlike post, this accepts bare cores. A target blocked in waitServing is woken through waitCv_
// so it serves the call there; one sleeping in epoll is woken through the eventfd.
bool LoopCore::postSync(const std::shared_ptr<SyncCall>& call) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (ended_) return false;
    syncs_.push_back(call);
    if (waiting_) waitCv_.notify_all();
    wake = claimWakeLocked();
  }
  if (wake) signalWake();
  return true;
}

void LoopCore::wakeIfSleeping() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (ended_) return;
    wake = claimWakeLocked();
  }
  if (wake) signalWake();
}

bool LoopCore::requestQuit(int code) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (ended_) return false;
    // The first quit's code wins: requestQuit(3) then requestQuit(5) leaves exit code 3.
    if (!quit_.load()) exitCode_.store(code);
    quit_.store(true, std::memory_order_release);
  }
  wakeIfSleeping();
  return true;
}

// Idempotent. Once ended_ is set, post and postSync refuse. Sync calls that never ran get state 2,
// so their RunSync returns false; the state is written under the caller's mutex, which waitServing
// holds while it tests its predicate, so the notify cannot be lost.
void LoopCore::end() {
  std::deque<Message> dropped;
  std::deque<std::shared_ptr<SyncCall>> calls;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (ended_) return;
    ended_ = true;
    dropped.swap(posted_);
    calls.swap(syncs_);
  }
  if (id_.valid()) {
    auto& reg = Registry();
    std::lock_guard<std::mutex> lk(reg.mu);
    reg.loops.erase(id_.v);
  }
  for (auto& c : calls) {
    auto caller = c->caller.lock();
    if (!caller) continue;
    {
      std::lock_guard<std::mutex> lk(caller->mu_);
      c->state = 2;
    }
    caller->waitCv_.notify_all();
  }
  round_.clear();
  // Existing comment aside, posted payloads and round items are destroyed before the watch table
  // closes and the timers are cleared.
  dropped.clear();  // payloads freed here, outside the lock
  if (watches_) watches_->close();
  timers_.clear();
  windowTimers_.clear();
  if (evfd_ >= 0) close(evfd_);
  if (epfd_ >= 0) close(epfd_);
  evfd_ = epfd_ = -1;
}

// Runs every queued sync call on this thread. An exception is kept in the call for RunSync to
// rethrow on its own thread.
bool LoopCore::runSyncs() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (syncs_.empty()) return false;  // every round asks: no queue is made for nothing
  }
  std::deque<std::shared_ptr<SyncCall>> calls;
  {
    std::lock_guard<std::mutex> lk(mu_);
    calls.swap(syncs_);
  }
  for (auto& c : calls) {
    try {
      if (c->fn) c->fn();
    } catch (...) {
      c->error = std::current_exception();
    }
    // Drops the function's captures here, before the waiting caller is woken.
    c->fn = nullptr;
    auto caller = c->caller.lock();
    if (!caller) continue;
    {
      std::lock_guard<std::mutex> lk(caller->mu_);
      // State 1 tells RunSync the call ran.
      c->state = 1;
    }
    caller->waitCv_.notify_all();
  }
  return true;
}

// Blocks until done() holds, serving sync calls posted to this core meanwhile, so two threads
// running RunSync into each other's loop both get served. A negative timeout waits without limit.
// done() is tested under mu_. Returns false only when the deadline passes with done() still false.
bool LoopCore::waitServing(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const bool limited = timeout.count() >= 0;
  const auto deadline = Clock::now() + (limited ? timeout : std::chrono::milliseconds(0));
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      waiting_ = true;
      while (!done() && syncs_.empty()) {
        if (limited) {
          // Checked again after a time-out: the call may have finished or a sync arrived right at
          // the deadline.
          if (waitCv_.wait_until(lk, deadline) == std::cv_status::timeout && !done() && syncs_.empty()) {
            waiting_ = false;
            return false;
          }
        } else {
          waitCv_.wait(lk);
        }
      }
      waiting_ = false;
      if (done()) return true;
    }
    runSyncs();
  }
}

void LoopCore::setExternal(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  external_ = on;
}

// For an externally driven loop: 0 when work is queued or a round is pending, otherwise ms to the
// next timer, or -1 with none.
int LoopCore::nextTimeoutMs() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!posted_.empty() || !syncs_.empty()) return 0;
  }
  if (!round_.empty()) return 0;
  return msUntilNextTimer();
}

void LoopCore::notifyWaiter() {
  { std::lock_guard<std::mutex> lk(mu_); }
  waitCv_.notify_all();
}

// ---- rounds -------------------------------------------------------------------

bool LoopCore::takeMessage(Message& m) {
  // Round items are handed out in order; an I/O item or tick whose watch or timer is gone yields
  // no message and is dropped, and false means the round is empty.
  while (!round_.empty()) {
    RoundItem& it = round_.front();
    bool ok = false;
    switch (it.kind) {
      case RoundItem::kPosted:
        m = std::move(it.msg);
        ok = true;
        break;
      case RoundItem::kIo:
        ok = watches_->makeMessage(it.index, it.serial, m);
        break;
      case RoundItem::kTick:
        ok = makeTickMessage(it.timer, m);
        break;
    }
    round_.pop_front();
    if (ok) return true;
  }
  return false;
}

// capMs < 0 means no cap on the blocking wait.
void LoopCore::buildRound(bool mayBlock, int capMs) {
  runSyncs();
  std::deque<Message>& batch = batch_;  // empty here: cleared at the end of the last round
  {
    std::lock_guard<std::mutex> lk(mu_);
    batch.swap(posted_);
    if (external_) wakePending_ = false;  // the eventfd is read below
  }
  watches_->runChecks();
  int timeout = 0;
  int idleIn = -1;  // ms until the idle call is due; -1: not in this wait
  // Posts already batched make the wait a plain poll.
  if (mayBlock && batch.empty()) {
    timeout = msUntilNextTimer();
    // A timer due in 500 ms with capMs 100 waits 100; with no timer (-1) and capMs 100 it also
    // waits 100.
    if (capMs >= 0 && (timeout < 0 || timeout > capMs)) timeout = capMs;
    if (idleCall_ && !idleDone_) {
      // Timer ticks do not end an idle spell: a thread with a short periodic timer
      // is still idle when no post or I/O comes.
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleFrom_).count();
      // With idleAfterMs_ 1000 and 300 ms since the spell began, due is 700; the wait is split at
      // 700 when it would last that long or forever.
      const int due = since >= idleAfterMs_ ? 0 : idleAfterMs_ - static_cast<int>(since);
      if (timeout < 0 || timeout >= due) idleIn = due;
    }
  }
  epoll_event evs[kMaxEvents];
  int n;
  if (idleIn < 0) {
    n = waitEvents(evs, timeout);
  } else {
    // The first part of the sleep decides whether the loop is idle: if nothing came,
    // the idle call runs and the sleep goes on for the rest of its time.
    n = idleIn > 0 ? waitEvents(evs, idleIn) : 0;
    if (n == 0) {
      idleDone_ = true;
      idleFrom_ = Clock::now();
      // The idle call receives the count of posts and I/O items since the last one; the count
      // starts again from 0.
      const size_t work = std::exchange(workSinceIdle_, 0);
      if (watches_) watches_->trim();
      // Assigning {} releases the I/O vector's capacity, not just its elements.
      io_ = {};
      try {
        idleCall_(work);
      } catch (...) {
        Message m;
        detail::ReportException(WindowId{}, m, std::current_exception());
      }
      // The rest of the sleep: timeout 2000 with idleIn 700 waits 1300 more; an unlimited wait
      // stays -1.
      n = waitEvents(evs, timeout < 0 ? -1 : timeout - idleIn);
    }
  }
  // Returns the count of posts moved, for the idle bookkeeping below.
  auto takePosts = [this](std::deque<Message>& from) {
    for (auto& m : from) {
      RoundItem it(RoundItem::kPosted);
      it.msg = std::move(m);
      round_.push_back(std::move(it));
    }
    return from.size();
  };
  size_t posts = takePosts(batch);
  batch.clear();
  std::vector<RoundItem>& io = io_;
  bool woken = false;
  for (int i = 0; i < n; ++i) {
    if (evs[i].data.u64 == kWakeToken) {
      uint64_t v;
      // Reading resets the eventfd counter so it stops being reported ready.
      ssize_t r = read(evfd_, &v, sizeof v);
      (void)r;
      woken = true;
      continue;
    }
    // The watch table may append any number of items for one event, including none.
    watches_->onEvent(evs[i].data.u64, evs[i].events, io);
  }
  for (auto& it : io) round_.push_back(std::move(it));
  const size_t ioCount = io.size();
  const bool anyIo = ioCount > 0;
  io.clear();
  if (woken) {
    // What woke the loop joins this round instead of waiting for another look at
    // the descriptors.
    {
      std::lock_guard<std::mutex> lk(mu_);
      batch.swap(posted_);
      if (external_) wakePending_ = false;  // the eventfd was read above
    }
    posts += takePosts(batch);
    batch.clear();
  }
  // Ticks go in after posts and I/O of the same round.
  std::vector<RoundItem> ticks;
  collectTimers(ticks);
  // Posts and I/O start a new spell of work. A tick only makes the idle call due
  // again, `after` past the last one, for what its handler may have freed.
  if (posts > 0 || anyIo) idleFrom_ = Clock::now();
  workSinceIdle_ += posts + ioCount;
  // Example: with posts 0, no I/O and one tick, idleFrom_ keeps its value and idleDone_ resets, so
  // the idle call is due again once `after` has passed since the last idle call.
  if (posts > 0 || anyIo || !ticks.empty()) idleDone_ = false;
  for (auto& it : ticks) round_.push_back(std::move(it));
}

// Before a blocking wait, a post or sync that came after buildRound took its batch, or a quit,
// turns it into a poll; otherwise sleeping_ is set. Both happen under mu_, the lock post holds in
// claimWakeLocked, so a post either is seen here or writes the eventfd.
int LoopCore::waitEvents(epoll_event* evs, int timeout) {
  if (timeout != 0) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!posted_.empty() || !syncs_.empty() || quit_.load())
      timeout = 0;
    else
      sleeping_ = true;
  }
  int n;
  do {
    n = epoll_wait(epfd_, evs, kMaxEvents, timeout);
  } while (n < 0 && errno == EINTR && timeout == 0);
  if (timeout != 0) {
    std::lock_guard<std::mutex> lk(mu_);
    sleeping_ = false;
    // Clearing wakePending_ lets the next post write the eventfd again.
    wakePending_ = false;
  }
  return n;
}

// Starts a new idle spell from now with a zero work count.
void LoopCore::setIdleCall(std::chrono::milliseconds after, std::function<void(size_t)> fn) {
  idleAfterMs_ = static_cast<int>(after.count());
  idleCall_ = std::move(fn);
  idleDone_ = false;
  idleFrom_ = Clock::now();
  workSinceIdle_ = 0;
}

// ---- timers ---------------------------------------------------------------------

uint64_t LoopCore::addTimer(TimerEntry e) {
  // Handles only grow. The heap holds (due, handle) pairs and is cleaned lazily: an entry whose
  // timer is gone or whose due no longer matches is dropped when it reaches the top.
  uint64_t h = nextTimer_++;
  e.due = Clock::now() + e.interval;
  heap_.push({e.due, h});
  timers_.emplace(h, std::move(e));
  return h;
}

void LoopCore::removeTimer(uint64_t handle) {
  // Only the map entry goes; its heap entries become stale and are skipped later.
  timers_.erase(handle);
}

TimerEntry* LoopCore::findTimer(uint64_t handle) {
  auto it = timers_.find(handle);
  return it == timers_.end() ? nullptr : &it->second;
}

void LoopCore::rescheduleTimer(uint64_t handle) {
  TimerEntry* e = findTimer(handle);
  if (!e) return;
  e->due = Clock::now() + e->interval;
  // The older heap entry becomes stale because its due no longer matches.
  heap_.push({e->due, handle});
}

int LoopCore::msUntilNextTimer() {
  while (!heap_.empty()) {
    auto [due, h] = heap_.top();
    TimerEntry* e = findTimer(h);
    // A pending timer already has a tick queued and is not waited for; makeTickMessage pushes it
    // again.
    if (!e || e->due != due || e->pending) {
      heap_.pop();
      continue;
    }
    auto now = Clock::now();
    if (due <= now) return 0;
    // +1 so truncation never wakes early: 2.4 ms left casts to 2 and waits 3. Clamped to the int
    // range epoll_wait takes.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
  }
  return -1;
}

void LoopCore::collectTimers(std::vector<RoundItem>& out) {
  auto now = Clock::now();
  while (!heap_.empty() && heap_.top().first <= now) {
    auto [due, h] = heap_.top();
    heap_.pop();
    TimerEntry* e = findTimer(h);
    if (!e || e->due != due || e->pending) continue;
    // pending keeps a second tick from being queued before the first is taken.
    e->pending = true;
    RoundItem it(RoundItem::kTick);
    it.timer = h;
    out.push_back(std::move(it));
  }
}

// Runs when the tick is taken from the round. A window timer becomes WM_TIMER with its id in
// wParam; any other becomes a call holding a weak pointer, so a destroyed core or a timer removed
// meanwhile makes it do nothing.
bool LoopCore::makeTickMessage(uint64_t handle, Message& m) {
  TimerEntry* e = findTimer(handle);
  if (!e || !e->pending) return false;
  e->pending = false;
  // The next period counts from now: an overdue timer fires once, no bursts.
  e->due = Clock::now() + e->interval;
  heap_.push({e->due, handle});
  m = Message{};
  if (e->wnd.valid()) {
    m.wnd = e->wnd;
    m.msg = WM_TIMER;
    m.wParam = e->timerId;
    return true;
  }
  std::weak_ptr<LoopCore> self = shared_from_this();
  m.msg = WM_PLAT_CALL;
  m.call = std::make_shared<std::function<void()>>([self, handle] {
    if (auto core = self.lock()) core->fireTimer(handle);
  });
  return true;
}

void LoopCore::fireTimer(uint64_t handle) {
  TimerEntry* e = findTimer(handle);
  if (!e || !e->callback) return;
  auto cb = e->callback;  // the callback may destroy its timer
  cb();
}

bool LoopCore::setWindowTimer(WindowId wnd, uintptr_t timerId, std::chrono::milliseconds interval) {
  // Setting the same (slot, gen, id) again replaces the earlier timer; an interval <= 0 becomes 1
  // ms.
  auto key = std::make_tuple(wnd.slot, wnd.gen, timerId);
  auto it = windowTimers_.find(key);
  if (it != windowTimers_.end()) {
    removeTimer(it->second);
    windowTimers_.erase(it);
  }
  TimerEntry e;
  e.interval = interval.count() > 0 ? interval : std::chrono::milliseconds(1);
  e.wnd = wnd;
  e.timerId = timerId;
  windowTimers_[key] = addTimer(std::move(e));
  return true;
}

bool LoopCore::killWindowTimer(WindowId wnd, uintptr_t timerId) {
  auto it = windowTimers_.find(std::make_tuple(wnd.slot, wnd.gen, timerId));
  if (it == windowTimers_.end()) return false;
  removeTimer(it->second);
  windowTimers_.erase(it);
  return true;
}

void LoopCore::killWindowTimers(WindowId wnd) {
  // The map is ordered by the tuple, so all of a window's timers follow (slot, gen, 0) in one run.
  auto it = windowTimers_.lower_bound(std::make_tuple(wnd.slot, wnd.gen, uintptr_t{0}));
  while (it != windowTimers_.end() && std::get<0>(it->first) == wnd.slot && std::get<1>(it->first) == wnd.gen) {
    removeTimer(it->second);
    it = windowTimers_.erase(it);
  }
}

}  // namespace detail

// ---- EventLoop ---------------------------------------------------------------------

using detail::LoopCore;

// Delegates first, so the throw for a second loop on this thread comes before the registry is
// touched.
EventLoop::EventLoop() : EventLoop(LoopCore::Create(true)) {
  // The first thread that makes a loop of its own (not a LoopThread) is the
  // default target of synchronised calls.
  auto& reg = detail::Registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  if (!reg.mainLoop.valid()) reg.mainLoop = core_->id();
}

EventLoop::EventLoop(std::shared_ptr<detail::LoopCore> core) : core_(std::move(core)) {
  // One EventLoop per thread; the check comes before the core is bound.
  if (detail::tCurrent) throw std::logic_error("this thread already has an EventLoop");
  core_->bindOwner();
  detail::tCurrent = this;
}

EventLoop::~EventLoop() {
  core_->end();
  if (detail::tCurrent == this) detail::tCurrent = nullptr;
}

EventLoop* EventLoop::Current() {
  return detail::tCurrent;
}

EventLoop& EventLoop::ForThisThread() {
  if (detail::tCurrent) return *detail::tCurrent;
  // Made on first use when the thread has no loop, and destroyed when the thread ends.
  thread_local std::unique_ptr<EventLoop> own;
  own = std::make_unique<EventLoop>();
  return *own;
}

LoopId EventLoop::id() const {
  return core_->id();
}

// Once quit is requested it returns false with WM_QUIT, even with items left in the round; until
// then it builds blocking rounds until one yields a message.
bool EventLoop::GetMessage(Message& m) {
  assert(core_->isOwnerThread());
  for (;;) {
    if (core_->quitRequested()) {
      m = Message{};
      m.msg = WM_QUIT;
      return false;
    }
    if (core_->takeMessage(m)) return true;
    core_->buildRound(true);
  }
}

// Never blocks: at most one polling round.
bool EventLoop::PeekMessage(Message& m) {
  assert(core_->isOwnerThread());
  if (core_->takeMessage(m)) return true;
  core_->buildRound(false);
  return core_->takeMessage(m);
}

// True when a message can be taken or quit was requested; false when timeoutMs passed with
// nothing.
bool EventLoop::WaitMessage(int timeoutMs) {
  assert(core_->isOwnerThread());
  if (core_->quitRequested() || core_->roundPending()) return true;
  core_->buildRound(true, timeoutMs);
  // A post that woke the sleep came after the round took its batch: collect it.
  if (!core_->roundPending()) core_->buildRound(false);
  return core_->quitRequested() || core_->roundPending();
}

void EventLoop::Dispatch(Message& m) {
  assert(core_->isOwnerThread());
  if (m.call) {  // PostCall or a timer callback (msg WM_PLAT_CALL)
    // A call addressed to a window no longer alive on this thread is dropped.
    if (m.wnd.valid() && !detail::WindowAliveHere(m.wnd)) return;
    if (!*m.call) return;
    try {
      (*m.call)();
    } catch (...) {
      detail::ReportException(m.wnd, m, std::current_exception());
    }
    return;
  }
  if (m.wnd.valid()) {
    detail::DeliverToWindow(*core_, m);
    return;
  }
  // Thread messages are dropped when no handler is set; handler exceptions are reported, not
  // passed on.
  if (!core_->threadHandler) return;
  try {
    core_->threadHandler(m);
  } catch (...) {
    detail::ReportException(m.wnd, m, std::current_exception());
  }
}

void EventLoop::ProcessMessages() {
  // Returns once a polling round yields nothing.
  Message m;
  while (PeekMessage(m)) Dispatch(m);
}

int EventLoop::Run() {
  Message m;
  while (GetMessage(m)) Dispatch(m);
  // The code of the first quit request.
  return core_->exitCode();
}

bool EventLoop::QuitRequested() const {
  return core_->quitRequested();
}

int EventLoop::ExitCode() const {
  return core_->exitCode();
}

void EventLoop::setThreadMessageHandler(std::function<void(Message&)> handler) {
  core_->threadHandler = std::move(handler);
}

void EventLoop::setIdleCall(std::chrono::milliseconds after, std::function<void(size_t)> fn) {
  core_->setIdleCall(after, std::move(fn));
}

int EventLoop::pollFd() const {
  return core_->epfd();
}

void EventLoop::setExternallyDriven(bool on) {
  core_->setExternal(on);
}

int EventLoop::nextTimeoutMs() {
  return core_->nextTimeoutMs();
}

// ---- free functions -------------------------------------------------------------------

bool PostMessage(WindowId wnd, MsgId msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
  Message m;
  m.wnd = wnd;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.payload = std::move(payload);
  return detail::PostToWindow(wnd, std::move(m));
}

bool PostThreadMessage(LoopId loop, MsgId msg, uintptr_t wParam, intptr_t lParam, std::shared_ptr<void> payload) {
  // False when the loop is gone, has ended or has no fds (see post).
  auto core = LoopCore::Find(loop);
  if (!core) return false;
  Message m;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.payload = std::move(payload);
  return core->post(std::move(m));
}

bool PostCall(WindowId wnd, std::function<void()> fn) {
  Message m;
  m.wnd = wnd;
  m.msg = WM_PLAT_CALL;
  m.call = std::make_shared<std::function<void()>>(std::move(fn));
  return detail::PostToWindow(wnd, std::move(m));
}

bool PostCall(LoopId loop, std::function<void()> fn) {
  auto core = LoopCore::Find(loop);
  if (!core) return false;
  Message m;
  m.msg = WM_PLAT_CALL;
  m.call = std::make_shared<std::function<void()>>(std::move(fn));
  return core->post(std::move(m));
}

// On the target's own thread fn runs at once. Otherwise the caller waits, serving its own sync
// calls, until the target runs fn or ends; an exception from fn is rethrown here. True only when
// fn ran.
bool RunSync(LoopId loop, std::function<void()> fn) {
  auto target = LoopCore::Find(loop);
  if (!target) return false;
  // A thread without a loop waits on its bare core.
  auto self = LoopCore::ForCaller();
  if (target == self) {
    fn();
    return true;
  }
  auto call = std::make_shared<detail::SyncCall>();
  call->fn = std::move(fn);
  call->caller = self;
  if (!target->postSync(call)) return false;
  // -1: no time limit; only the target ending stops the wait without fn running.
  self->waitServing([&] { return call->state != 0; }, std::chrono::milliseconds(-1));
  if (call->error) std::rethrow_exception(call->error);
  return call->state == 1;
}

bool PostQuit(LoopId loop, int exitCode) {
  auto core = LoopCore::Find(loop);
  return core && core->requestQuit(exitCode);
}

void PostQuitMessage(int exitCode) {
  // Makes a loop for this thread if it has none.
  EventLoop::ForThisThread().core().requestQuit(exitCode);
}

bool SetTimer(WindowId wnd, uintptr_t timerId, std::chrono::milliseconds interval) {
  EventLoop* loop = EventLoop::Current();
  // Only on the thread whose loop owns the window; otherwise false.
  if (!loop || !detail::WindowAliveHere(wnd)) return false;
  auto core = detail::WindowCore(wnd);
  if (core.get() != &loop->core()) return false;
  return loop->core().setWindowTimer(wnd, timerId, interval);
}

bool KillTimer(WindowId wnd, uintptr_t timerId) {
  EventLoop* loop = EventLoop::Current();
  return loop && loop->core().killWindowTimer(wnd, timerId);
}

void SetMainLoop(LoopId loop) {
  auto& reg = detail::Registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  reg.mainLoop = loop;
}

LoopId MainLoop() {
  auto& reg = detail::Registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  return reg.mainLoop;
}

void SetUnhandledExceptionHook(UnhandledExceptionHook hook) {
  std::lock_guard<std::mutex> lk(detail::gHookMu);
  detail::Hook() = std::move(hook);
}

}  // namespace plat
