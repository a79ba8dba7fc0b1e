#include "engine/web/httpThreadManager.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "platform/EventLoop.h"

namespace bv::web {
namespace {

// One counting window: the cap follows the closes of the last whole one.
constexpr int64_t kWindowMs = 1000;

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

THTTPThread::THTTPThread(Role role, size_t index)
    : plat::LoopThread({}, role == Role::Carrier ? "http-carrier" : "http-worker"), role_(role), index_(index) {}

uint32_t PoolCapFor(uint32_t closes) {
  if (closes > 200) return 200;
  if (closes > 100) return 100;
  if (closes > 40) return 50;
  if (closes > 10) return 12;
  return 6;
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

httpThreadManager::httpThreadManager(Clock clock) : clock_(std::move(clock)) {}

httpThreadManager::~httpThreadManager() { StopAll(); }

int64_t httpThreadManager::now() const { return clock_ ? clock_() : steadyMs(); }

bool httpThreadManager::StartCarriers(unsigned count, const std::function<void(THTTPThread&)>& setUp) {
  if (count == 0) count = UsableProcessors();
  for (unsigned i = 0; i < count; ++i) {
    try {
      auto t = std::make_unique<THTTPThread>(THTTPThread::Role::Carrier, i);
      THTTPThread* raw = t.get();
      // Queued before the start: the carrier's first work.
      if (setUp) plat::PostCall(raw->loopId(), [raw, setUp] { setUp(*raw); });
      if (!t->Start()) continue;
      carrierList_.push_back(raw);
      carriers_.push_back(std::move(t));
    } catch (const std::exception&) {
      break;  // no descriptors or no thread: serve with the carriers made so far
    }
  }
  return !carriers_.empty();
}

THTTPThread* httpThreadManager::AcquireOwn() {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return nullptr;
  plat::JoinFinished(retired_);
  for (auto& c : workers_) {
    if (c.busy) continue;
    c.busy = true;
    return c.worker.get();
  }
  httpThreadContainer c;
  try {
    c.worker = std::make_unique<THTTPThread>(THTTPThread::Role::Own, 0);
    if (!c.worker->Start()) return nullptr;
  } catch (const std::exception&) {
    return nullptr;  // no descriptors or no thread: the step runs where it is
  }
  c.busy = true;
  workers_.push_back(std::move(c));
  return workers_.back().worker.get();
}

void httpThreadManager::RollWindow(int64_t t) {
  currentWindowCount_ += closes_.exchange(0, std::memory_order_relaxed);
  if (windowOpen_ && t - windowStart_ <= kWindowMs) return;
  // The window that ended is the last second only when it ended less than a window
  // ago; further back, the last second saw no close.
  lastWindowCount_ = windowOpen_ && t - windowStart_ <= 2 * kWindowMs ? currentWindowCount_ : 0;
  windowOpen_ = true;
  windowStart_ = t;
  currentWindowCount_ = 0;
}

void httpThreadManager::Retire(std::vector<httpThreadContainer>::iterator it) {
  // Ends after what is already queued for it.
  THTTPThread* w = it->worker.get();
  plat::PostCall(w->loopId(), [w] { w->Stop(); });
  retired_.push_back(std::move(it->worker));
  workers_.erase(it);
}

void httpThreadManager::NoteClose() {
  // Every close of a carrier's connection: counted without the pool's lock, taken into
  // the window when it next rolls.
  closes_.fetch_add(1, std::memory_order_relaxed);
}

void httpThreadManager::Release(THTTPThread* worker, bool closed) {
  std::lock_guard<std::mutex> g(lock_);
  RollWindow(now());
  if (closed) ++currentWindowCount_;
  const uint32_t cap = PoolCapFor(lastWindowCount_);
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->worker.get() != worker) continue;
    it->busy = false;
    if (workers_.size() > cap && !stopped_) Retire(it);
    return;
  }
}

void httpThreadManager::Trim() {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return;
  RollWindow(now());
  const size_t cap = PoolCapFor(lastWindowCount_);
  for (size_t i = workers_.size(); i-- > 0 && workers_.size() > cap;)
    if (!workers_[i].busy) Retire(workers_.begin() + static_cast<std::ptrdiff_t>(i));
  plat::JoinFinished(retired_);
}

void httpThreadManager::StopAll() {
  WorkerPool::StopAll();
  plat::StopAndJoinAll(carriers_);
  carrierList_.clear();
}

size_t httpThreadManager::BusyCount() const {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (const auto& c : workers_) n += c.busy ? 1 : 0;
  return n;
}

uint32_t httpThreadManager::LastWindowCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastWindowCount_;
}

std::vector<THTTPThread*> httpThreadManager::AllThreads() const {
  std::vector<THTTPThread*> all = carrierList_;
  for (THTTPThread* w : Workers()) all.push_back(w);
  return all;
}

}  // namespace bv::web
