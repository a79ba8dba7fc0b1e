// TCustomWSocketMTServer / TWSocketMTServer: the listening socket of servers whose
// connections run on worker threads.
//
// Threads:
//   - the server thread (which created the listener and runs its loop) only
//     accepts and fires OnCreateClient(handle); it creates no object. The handler
//     owns the handle and brings it to a worker (see TWSocketWorkerPool for a
//     ready hand-off). With no handler the listener closes the handle itself.
//   - the worker creates the client (a TWSocketMTClient, listed with the listener
//     under ClientListLock) on its own thread and calls AfterClientCreated there;
//     from then on every event of that client runs on that worker.
//   - a client that closes calls its own Release() and fires OnClientDisconnect on
//     its worker; its worker's loop then destroys it.
// ClientListLock is re-entrant; AfterClientCreated holds it while it numbers the
// client and again through OnClientConnect and the greeting (so an OnClientConnect
// handler must not wait for a thread that needs the lock), not while the client
// adopts its descriptor: a walker may meet a listed client that is not connected
// yet, whose peer texts are still empty (they are stored under the lock). GetClient hands out a pointer that its worker may free as
// soon as the lock is left: walk clients with ForEachClient (under the lock) or
// reach them with PostToClients (runs on each client's own thread, only if the
// client still exists).
//
// Shutdown: the listener must outlive its clients. Stop accepting (Close), then
// have every worker destroy its own clients (DestroyOwnClients on that worker,
// as TWSocketWorkerPool::Stop does), join the workers, and only then destroy the
// listener. Whatever is still listed then is destroyed on the destroying thread.
//
// Accepting elsewhere: a server may leave the accepts to several loops of its own (each
// with a TSharedAcceptor on the listening descriptor) and stop this listener's watch
// (Unwatch); such a loop then makes the client on itself and calls AfterClientCreated.
//
// Extension points: virtual TriggerCreateClient / TriggerClientConnect /
// TriggerClientDisconnect; TWSocketMTClient::StartConnection; the worker side is
// any code that creates a client with the listener as owner and calls
// AfterClientCreated(client, 0, handle) on its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/sockets/AcceptKeeper.h"
#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "platform/RecursiveLock.h"
#include "platform/Timer.h"

namespace bv::net {

class TCustomWSocketMTServer;

class TWSocketMTClient : public TWSocket {
 public:
  // Lists itself with its owner under the owner's ClientListLock; owner may be null.
  explicit TWSocketMTClient(TCustomWSocketMTServer* owner);
  ~TWSocketMTClient() override;

  std::string Banner;
  TCustomWSocketMTServer* Server = nullptr;

  virtual void StartConnection();
  void Dup(TSocket handle) override;
  std::string GetPeerAddr() override;
  std::string GetPeerPort() override;
  // Leaves the owner's list (idempotent). Done before any destructor runs, so a
  // walk under ClientListLock never meets a half-destroyed client.
  void Unlist();

 protected:
  void TriggerSessionClosed(uint16_t error) override;
  void BeforeDestruction() override { Unlist(); }

  std::string PeerAddrCache_, PeerPortCache_;
  bool SessionClosedFlag_ = false;

 private:
  TCustomWSocketMTServer* Owner_;
};

using TWSocketMTCreateClientEvent = std::function<void(TCustomWSocket* Sender, TSocket NewHSocket)>;
using TWSocketMTClientConnectEvent =
    std::function<void(TCustomWSocket* Sender, TWSocketMTClient* Client, uint16_t Error)>;

class TCustomWSocketMTServer : public TWSocket {
 public:
  // Connections taken per accept event at most.
  static constexpr int kAcceptBurst = 64;

  TCustomWSocketMTServer();
  ~TCustomWSocketMTServer() override;

  std::string Banner = "Welcome to TcpSrv";
  std::string BannerTooBusy = "Sorry, too many clients";
  int MaxClients = 0;
  TWSocketMTCreateClientEvent OnCreateClient;  // server thread
  TWSocketMTClientConnectEvent OnClientConnect;     // worker, ClientListLock held
  TWSocketMTClientConnectEvent OnClientDisconnect;  // worker, lock not held

  // Worker side of the hand-off; handle is one this listener gave to OnCreateClient
  // (adopted as accepted: see TCustomWSocket::MarkAcceptedHandle). On failure (Dup,
  // OnClientConnect or the banner raised) the client is aborted and released, the
  // descriptor closed if it was not adopted, and the exception rethrown to the caller.
  void AfterClientCreated(TWSocketMTClient* client, uint16_t error, TSocket handle);

  // A snapshot of how many clients are listed (no lock taken).
  virtual int GetClientCount() const;
  int ClientCount() const { return GetClientCount(); }
  // Snapshot: the client may be freed by its worker once the lock is left.
  virtual TWSocketMTClient* GetClient(int index) const;
  bool IsClient(const void* object) const;
  // Calls fn for every listed client with ClientListLock held (fn must not block
  // on another thread that needs the lock, nor free clients of other threads).
  void ForEachClient(const std::function<void(TWSocketMTClient*)>& fn) const;
  // Runs fn(client) on each listed client's own thread, if it still exists then.
  // Returns the number of calls posted.
  int PostToClients(std::function<void(TWSocketMTClient*)> fn) const;
  // Destroys, on the calling thread, every listed client that belongs to it
  // (a worker ending its service). Returns how many.
  int DestroyOwnClients();
  int64_t ClientCounter() const;

  mutable plat::RecursiveLock ClientListLock;

  void ListClient(TWSocketMTClient* client);
  void UnlistClient(TWSocketMTClient* client);

  void TriggerCreateClient(TSocket handle);
  virtual void TriggerClientConnect(TWSocketMTClient* client, uint16_t error);
  virtual void TriggerClientDisconnect(TWSocketMTClient* client, uint16_t error);

 protected:
  void TriggerSessionAvailable(uint16_t error) override;

 private:
  std::vector<TWSocketMTClient*> ClientList;
  std::atomic<int> Listed_{0};  // ClientList.size(), stored under ClientListLock
  int64_t Counter_ = 0;
  AcceptKeeper Keeper_;
};

class TWSocketMTServer : public TCustomWSocketMTServer {};

}  // namespace bv::net
