#include "engine/net/sockets/TWSocketWorkerPool.h"

#include "platform/EventLoop.h"
#include "platform/FdGuard.h"

namespace bv::net {

TWSocketWorkerPool::TWSocketWorkerPool(TCustomWSocketMTServer& server, Factory factory)
    : server_(server), factory_(std::move(factory)) {
  if (!factory_) factory_ = [](TCustomWSocketMTServer* owner) { return new TWSocketMTClient(owner); };
}

TWSocketWorkerPool::~TWSocketWorkerPool() { Stop(); }

void TWSocketWorkerPool::Start(int workers) {
  for (int i = 0; i < workers; ++i) {
    auto t = std::make_unique<plat::LoopThread>(plat::LoopThread::Body{}, "net-worker");
    // After the loop's last message, before it ends: each worker frees its own
    // clients; hand-offs still queued are dropped and their descriptors closed.
    t->onTerminate = [this](plat::LoopThread&) { server_.DestroyOwnClients(); };
    t->Start();
    workers_.push_back(std::move(t));
  }
}

bool TWSocketWorkerPool::HandOff(TSocket handle) {
  auto guard = std::make_shared<plat::FdGuard>(handle);
  const size_t n = workers_.size();
  for (size_t tries = 0; tries < n; ++tries) {
    plat::LoopThread& w = *workers_[next_++ % n];
    bool posted = plat::PostCall(w.loopId(), [this, guard] {
      TWSocketMTClient* client = nullptr;
      try {
        client = factory_(&server_);
        server_.AfterClientCreated(client, 0, guard->release());
      } catch (const std::exception& e) {
        if (OnError) OnError(e);
      }
    });
    if (posted) return true;
  }
  return false;  // every worker has ended: the guard closes the descriptor
}

void TWSocketWorkerPool::Stop() {
  for (auto& w : workers_) w->Stop();
  for (auto& w : workers_) w->Join();
  workers_.clear();
}

}  // namespace bv::net
