// TCustomWSocketServer / TWSocketServer: a listening TCP socket that turns every
// accepted connection into a client object on the same thread, greets it with
// Banner (or BannerTooBusy above MaxClients, then closes it) and frees it after
// its session closed.
//
// Thread: everything (listener, clients, events) runs on the thread that created
// the server. Ownership: the server owns its clients; a client that closes posts
// WM_CLIENT_CLOSED to the server, which fires OnClientDisconnect and then frees
// the client from its own loop (never inside the client's handlers).
//
// Extension points for protocol servers built on it:
//   - ClientClass: factory creating the client object (derive from TWSocketClient);
//   - virtual TriggerClientCreate / TriggerClientConnect / TriggerClientDisconnect;
//   - TWSocketClient::StartConnection (virtual) sends the banner; override to greet
//     differently; TWSocketClient's other Trigger... methods as in TWSocket.
// A failed accept never stops the listener (AcceptKeeper: a vanished peer is skipped;
// out of descriptors the listener pauses and accepts again later). A client whose
// set-up raises is aborted and freed and its descriptor closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/sockets/AcceptKeeper.h"
#include "engine/net/sockets/TCustomSyncWSocket.h"

namespace bv::net {

class TCustomWSocketServer;

class TWSocketClient : public TWSocket {
 public:
  // Lists itself with its owner (which frees it); owner may be null.
  explicit TWSocketClient(TCustomWSocketServer* owner);
  ~TWSocketClient() override;

  std::string Banner;
  TCustomWSocketServer* Server = nullptr;

  virtual void StartConnection();
  void Dup(TSocket handle) override;
  std::string GetPeerAddr() override;  // cached at adoption: readable after the close
  std::string GetPeerPort() override;
  uint64_t ClientSerial() const { return Serial_; }

 protected:
  void TriggerSessionClosed(uint16_t error) override;

  std::string PeerAddrCache_, PeerPortCache_;
  bool SessionClosedFlag_ = false;

 private:
  TCustomWSocketServer* Owner_;
  uint64_t Serial_;
};

using TWSocketClientClass = std::function<TWSocketClient*(TCustomWSocketServer* owner)>;
using TWSocketClientCreateEvent = std::function<void(TCustomWSocket* Sender, TWSocketClient* Client)>;
using TWSocketClientConnectEvent =
    std::function<void(TCustomWSocket* Sender, TWSocketClient* Client, uint16_t Error)>;

class TCustomWSocketServer : public TWSocket {
 public:
  TCustomWSocketServer();
  ~TCustomWSocketServer() override;  // frees the clients still listed, last first

  std::string Banner = "Welcome to TcpSrv";
  std::string BannerTooBusy = "Sorry, too many clients";
  int MaxClients = 0;  // 0 or less: no limit
  TWSocketClientClass ClientClass;  // default: TWSocketClient
  TWSocketClientCreateEvent OnClientCreate;
  TWSocketClientConnectEvent OnClientConnect;
  TWSocketClientConnectEvent OnClientDisconnect;
  // Above MaxClients: may close an older client to make room for newcomer (true when it
  // did); otherwise newcomer gets BannerTooBusy.
  std::function<bool(TWSocketClient* newcomer)> OnMakeRoom;
  bool MakeRoom(TWSocketClient* newcomer) { return OnMakeRoom && OnMakeRoom(newcomer); }
  // Called each time the listener runs out of descriptors (AcceptKeeper::OnExhausted).
  void OnOutOfDescriptors(std::function<bool()> makeRoom) { Keeper_.OnExhausted = std::move(makeRoom); }
  // The administration endpoint's listener: it may take the descriptors every other
  // listener leaves for it (AcceptKeeper::TakesEndpointReserve).
  void TakeEndpointReserve() { Keeper_.TakesEndpointReserve = true; }

  virtual int GetClientCount() const;
  int ClientCount() const { return GetClientCount(); }
  virtual TWSocketClient* GetClient(int index) const;
  bool IsClient(const void* object) const;
  int64_t ClientCounter() const { return Counter_; }

  // Called by TWSocketClient's constructor and destructor.
  void ListClient(TWSocketClient* client);
  void UnlistClient(TWSocketClient* client);

 protected:
  void WndProc(plat::Message& msg) override;
  void TriggerSessionAvailable(uint16_t error) override;
  virtual void TriggerClientCreate(TWSocketClient* client);
  virtual void TriggerClientConnect(TWSocketClient* client, uint16_t error);
  virtual void TriggerClientDisconnect(TWSocketClient* client, uint16_t error);
  void WMClientClosed(plat::Message& msg);

 private:
  void SetUpClient(TSocket handle, uint16_t error);

  std::vector<TWSocketClient*> ClientList;
  int64_t Counter_ = 0;
  AcceptKeeper Keeper_;
};

class TWSocketServer : public TCustomWSocketServer {};

// Shared by both listeners, after OnClientConnect: a client still listed and connected gets
// its banner, or BannerTooBusy and a close when it is above MaxClients and (where the
// listener can) no older client makes room.
template <class Server, class Client>
void GreetNewClient(Server& server, Client* client) {
  if (!server.IsClient(client) || client->State() != wsConnected) return;
  bool full = server.MaxClients > 0 && server.GetClientCount() > server.MaxClients;
  if constexpr (requires { server.MakeRoom(client); }) {
    if (full && server.MakeRoom(client)) full = false;
  }
  if (full) {
    client->Banner = server.BannerTooBusy;
    client->StartConnection();
    client->Close();
  } else {
    client->StartConnection();
  }
}

}  // namespace bv::net
