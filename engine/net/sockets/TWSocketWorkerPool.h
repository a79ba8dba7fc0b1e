// TWSocketWorkerPool: the worker side of the multi-threaded hand-off, ready to use.
//
//   pool.Start(8);
//   server.OnCreateClient = [&](TCustomWSocket*, TSocket fd) { pool.HandOff(fd); };
//   ...
//   server.Close(); pool.Stop(); // then destroy the server
//
// HandOff (server thread) posts the descriptor to the next worker inside an
// FdGuard: if the worker's loop has ended the descriptor is closed, never lost
// or leaked. On the worker, the factory creates the client with the listener as
// owner and AfterClientCreated adopts the descriptor there.
//
// Stop (the thread that started the pool) makes every worker destroy its own
// clients of this listener first, then ends and joins the workers; afterwards
// no client of the listener is left, and the listener may be destroyed.
// Protocol components with their own pools (FTP, HTTP) may use this class or
// repeat its steps: create on the worker, AfterClientCreated, destroy own
// clients before the worker ends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "engine/net/sockets/TWSocketMTServer.h"
#include "platform/LoopThread.h"

namespace bv::net {

class TWSocketWorkerPool {
 public:
  using Factory = std::function<TWSocketMTClient*(TCustomWSocketMTServer* owner)>;
  // Called on the worker when AfterClientCreated raised (already cleaned up).
  using ErrorHook = std::function<void(const std::exception& e)>;

  TWSocketWorkerPool(TCustomWSocketMTServer& server, Factory factory);
  ~TWSocketWorkerPool();  // Stop()

  void Start(int workers);
  // Server thread. False if no worker took the descriptor (it is then closed).
  bool HandOff(TSocket handle);
  void Stop();

  int WorkerCount() const { return static_cast<int>(workers_.size()); }
  plat::LoopId WorkerLoop(int i) const { return workers_[static_cast<size_t>(i)]->loopId(); }
  ErrorHook OnError;

 private:
  TCustomWSocketMTServer& server_;
  Factory factory_;
  std::vector<std::unique_ptr<plat::LoopThread>> workers_;
  std::atomic<unsigned> next_{0};
};

}  // namespace bv::net
