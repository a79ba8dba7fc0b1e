#include "engine/web/httpThreadManager.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "platform/FdGuard.h"
#include "platform/Messages.h"

namespace bv::web {
namespace {

// One counting window: the cap follows the closes of the last whole one.
constexpr int64_t kWindowMs = 1000;

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

THTTPThread::THTTPThread(NewClientHandler handler)
    : HandOverWorker(std::move(handler), plat::WM_HTTPTHREAD_NEW_CLIENT, "http-worker") {}

uint32_t PoolCapFor(uint32_t closes) {
  if (closes > 200) return 200;
  if (closes > 100) return 100;
  if (closes > 40) return 50;
  if (closes > 10) return 12;
  return 6;
}

httpThreadManager::httpThreadManager(THTTPThread::NewClientHandler handler, Clock clock, unsigned processors)
    : handler_(std::move(handler)), clock_(std::move(clock)), processors_(processors) {
  if (processors_ == 0) {
    // The processors this process may run on (fewer than those online when it is
    // confined to some of them).
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) processors_ = static_cast<unsigned>(CPU_COUNT(&set));
  }
  if (processors_ == 0) {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    processors_ = n > 0 ? static_cast<unsigned>(n) : 1;
  }
}

httpThreadManager::~httpThreadManager() { StopAll(); }

int64_t httpThreadManager::now() const { return clock_ ? clock_() : steadyMs(); }

httpThreadContainer* httpThreadManager::AddWorker(bool own) {
  httpThreadContainer c;
  try {
    c.worker = std::make_unique<THTTPThread>(handler_);
    if (!c.worker->Start()) return nullptr;
  } catch (const std::exception&) {
    return nullptr;  // no descriptors or no thread: the caller refuses the connection
  }
  c.connections = 1;
  c.own = own;
  workers_.push_back(std::move(c));
  return &workers_.back();
}

THTTPThread* httpThreadManager::Acquire() {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return nullptr;
  plat::JoinFinished(retired_);
  httpThreadContainer* least = nullptr;
  size_t shared = 0;
  for (auto& c : workers_) {
    if (c.connections == 0) {
      c.connections = 1;
      return c.worker.get();
    }
    if (c.own) continue;
    ++shared;
    if (!least || c.connections < least->connections) least = &c;
  }
  RollWindow(now());
  const size_t limit = std::min<size_t>(SharedLimit(), PoolCapFor(lastWindowCount_));
  if (!least || shared < limit) {
    if (httpThreadContainer* c = AddWorker(false)) return c->worker.get();
    if (!least) return nullptr;
  }
  ++least->connections;
  return least->worker.get();
}

THTTPThread* httpThreadManager::AcquireOwn() {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) return nullptr;
  for (auto& c : workers_) {
    if (c.connections == 0) {
      c.connections = 1;
      c.own = true;
      return c.worker.get();
    }
  }
  httpThreadContainer* c = AddWorker(true);
  return c ? c->worker.get() : nullptr;
}

bool httpThreadManager::Reserve(THTTPThread* worker) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& c : workers_) {
    if (c.worker.get() != worker) continue;
    if (c.connections != 1) return false;
    c.own = true;
    return true;
  }
  return false;
}

void httpThreadManager::RollWindow(int64_t t) {
  if (windowOpen_ && t - windowStart_ <= kWindowMs) return;
  // The window that ended is the last second only when it ended less than a window
  // ago; further back, the last second saw no close.
  lastWindowCount_ = windowOpen_ && t - windowStart_ <= 2 * kWindowMs ? currentWindowCount_ : 0;
  windowOpen_ = true;
  windowStart_ = t;
  currentWindowCount_ = 0;
}

void httpThreadManager::Retire(std::vector<httpThreadContainer>::iterator it) {
  // Ends after what is already queued for it (the connection's own release).
  THTTPThread* w = it->worker.get();
  plat::PostCall(w->loopId(), [w] { w->Stop(); });
  retired_.push_back(std::move(it->worker));
  workers_.erase(it);
}

void httpThreadManager::Release(THTTPThread* worker, bool closed) {
  std::lock_guard<std::mutex> g(lock_);
  RollWindow(now());
  if (closed) ++currentWindowCount_;
  const uint32_t cap = PoolCapFor(lastWindowCount_);
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->worker.get() != worker) continue;
    if (it->connections > 0) --it->connections;
    if (it->connections > 0) return;
    it->own = false;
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
    if (workers_[i].connections == 0) Retire(workers_.begin() + static_cast<std::ptrdiff_t>(i));
  plat::JoinFinished(retired_);
}

size_t httpThreadManager::BusyCount() const {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (const auto& c : workers_) n += c.connections > 0 ? 1 : 0;
  return n;
}

size_t httpThreadManager::ConnectionsOf(const THTTPThread* worker) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& c : workers_)
    if (c.worker.get() == worker) return c.connections;
  return 0;
}

unsigned httpThreadManager::SharedLimit() const { return processors_; }

uint32_t httpThreadManager::LastWindowCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastWindowCount_;
}

}  // namespace bv::web
