#include "platform/LoopThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/LoopCore.h"
#include "platform/ThreadCache.h"

namespace plat {

detail::LoopQueueHolder::LoopQueueHolder() : core_(LoopCore::Create(true)) {}  // may throw (EMFILE)

LoopThread::LoopThread(Body body, std::string name)
    : loopId_(core_->id()), body_(std::move(body)), name_(std::move(name)) {}

LoopThread::~LoopThread() {
  if (started_.load() && thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // FreeOnTerminate path: the thread frees itself
    } else {
      Stop();
      Join();
      if (thread_.joinable()) thread_.join();
    }
  }
  core_->end();  // never started: drop what was posted
}

bool LoopThread::Start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return false;
  // The new thread waits for this lock, so thread_ is assigned before it can end
  // (and, with FreeOnTerminate, delete the object).
  std::lock_guard<std::mutex> lk(joinMu_);
  thread_ = std::thread([this] { threadMain(); });
  return true;
}

void LoopThread::Stop() {
  Terminate();
  core_->requestQuit(0);
}

void LoopThread::SetPriority(ThreadPriority p) {
  priority_.store(p);
  if (tid_.load()) applyPriority();
}

namespace {

// The niceness the process started with: Normal threads run at it, the others above or
// below it (Idle at the weakest), as a thread's priority is relative to its process's.
const int kProcessNice = getpriority(PRIO_PROCESS, 0);

}  // namespace

void LoopThread::applyPriority() {
  static const int kNiceOffset[] = {19, 10, 5, 0, -5, -10, -15};
  int tid = tid_.load();
  if (!tid) return;
  const ThreadPriority p = priority_.load();
  const int nice = p == ThreadPriority::Idle
                       ? 19
                       : std::clamp(kProcessNice + kNiceOffset[static_cast<int>(p)], -20, 19);
  // Best effort: raising priority needs privileges; failure keeps the current one.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

EventLoop& LoopThread::loop() {
  return *loop_;
}

void LoopThread::Execute() {
  if (body_) {
    body_(*this);
    return;
  }
  loop_->Run();
}

void LoopThread::threadMain() {
  { std::lock_guard<std::mutex> lk(joinMu_); }
  tid_.store(static_cast<int>(syscall(SYS_gettid)));
  if (!name_.empty()) pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  // Always: a new thread takes its creator's niceness, and a Normal thread made by a
  // Higher one would otherwise run Higher too.
  applyPriority();
  {
    EventLoop loop(core_);
    loop_ = &loop;
    if (onThreadMessage) loop.setThreadMessageHandler(onThreadMessage);
    // A thread left idle gives its cached heap blocks back (a burst of work leaves
    // them in every thread that served it), and the window slots a burst emptied.
    loop.setIdleCall(kThreadCacheIdleRelease, ReleaseIdleMemory);
    running_.store(true);
    // The body runs even when Terminate came before it started: it polls the
    // flag itself, so a start followed at once by a stop behaves the same always.
    try {
      Execute();
    } catch (...) {
      Message m;
      detail::ReportException(WindowId{}, m, std::current_exception());
    }
    if (onTerminate) {
      try {
        onTerminate(*this);
      } catch (...) {
        Message m;
        detail::ReportException(WindowId{}, m, std::current_exception());
      }
    }
    running_.store(false);
    loop_ = nullptr;
  }  // the loop ends here: later posts fail, queued messages are freed
  std::vector<std::shared_ptr<detail::LoopCore>> joiners;
  {
    std::lock_guard<std::mutex> lk(joinMu_);
    finished_.store(true);
    for (auto& w : joiners_)
      if (auto c = w.lock()) joiners.push_back(std::move(c));
    joiners_.clear();
  }
  for (auto& c : joiners) c->notifyWaiter();
  if (freeOnTerminate_.load()) delete this;  // the destructor detaches
}

bool LoopThread::Join(std::chrono::milliseconds timeout) {
  if (!started_.load() || thread_.get_id() == std::this_thread::get_id()) return false;
  auto self = detail::LoopCore::ForCaller();
  {
    std::lock_guard<std::mutex> lk(joinMu_);
    if (!finished_.load()) joiners_.push_back(self);
  }
  if (!self->waitServing([this] { return finished_.load(); }, timeout)) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace plat
