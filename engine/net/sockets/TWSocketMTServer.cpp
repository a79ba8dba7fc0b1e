#include "engine/net/sockets/TWSocketMTServer.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "engine/net/sockets/TWSocketServer.h"
#include "engine/net/sockets/WSocketHelpers.h"
#include "platform/EventLoop.h"

namespace bv::net {

// ---- client ---------------------------------------------------------------------------

TWSocketMTClient::TWSocketMTClient(TCustomWSocketMTServer* owner) : Owner_(owner) {
  if (Owner_) Owner_->ListClient(this);
}

TWSocketMTClient::~TWSocketMTClient() { Unlist(); }

void TWSocketMTClient::Unlist() {
  if (Owner_) Owner_->UnlistClient(this);
  Owner_ = nullptr;
}

void TWSocketMTClient::StartConnection() {
  if (!Banner.empty()) SendStr(Banner + LineEnd);
}

void TWSocketMTClient::Dup(TSocket handle) {
  TWSocket::Dup(handle);
  // One look at the peer gives both texts.
  std::string addr, port;
  sockaddr_in a{};
  if (GetPeerName(a) == 0) {
    addr = WSocketIpToStr(a.sin_addr.s_addr);
    port = std::to_string(ntohs(a.sin_port));
  } else {  // reported as the single look-ups report it
    addr = TWSocket::GetPeerAddr();
    port = TWSocket::GetPeerPort();
  }
  // Walkers of the owner's list read them under its lock.
  std::optional<plat::RecursiveGuard> g;
  if (Owner_) g.emplace(Owner_->ClientListLock);
  PeerAddrCache_ = std::move(addr);
  PeerPortCache_ = std::move(port);
}

std::string TWSocketMTClient::GetPeerAddr() { return PeerAddrCache_; }
std::string TWSocketMTClient::GetPeerPort() { return PeerPortCache_; }

void TWSocketMTClient::TriggerSessionClosed(uint16_t error) {
  if (!SessionClosedFlag_) {
    SessionClosedFlag_ = true;
    if (Server) {
      try {
        Release();
        Server->TriggerClientDisconnect(this, error);
      } catch (...) {
      }
    }
  }
  TWSocket::TriggerSessionClosed(error);
}

// ---- server ---------------------------------------------------------------------------

TCustomWSocketMTServer::TCustomWSocketMTServer() {
  Keeper_.OnDebug = [this](const std::string& msg) { TriggerDebugDisplay(msg); };
}

TCustomWSocketMTServer::~TCustomWSocketMTServer() {
  plat::RecursiveGuard g(ClientListLock);
  while (!ClientList.empty()) {
    TWSocketMTClient* c = ClientList.front();
    try {
      delete c;
    } catch (...) {
    }
    if (!ClientList.empty() && ClientList.front() == c) ClientList.erase(ClientList.begin());
    Listed_.store(static_cast<int>(ClientList.size()));
  }
}

void TCustomWSocketMTServer::ListClient(TWSocketMTClient* client) {
  plat::RecursiveGuard g(ClientListLock);
  ClientList.push_back(client);
  Listed_.store(static_cast<int>(ClientList.size()));
}

void TCustomWSocketMTServer::UnlistClient(TWSocketMTClient* client) {
  plat::RecursiveGuard g(ClientListLock);
  auto it = std::find(ClientList.begin(), ClientList.end(), client);
  if (it != ClientList.end()) ClientList.erase(it);
  Listed_.store(static_cast<int>(ClientList.size()));
}

// Without the lock: the accepting thread asks for every connection, while a worker may
// hold the lock through a whole hand-off (AfterClientCreated).
int TCustomWSocketMTServer::GetClientCount() const { return Listed_.load(); }

TWSocketMTClient* TCustomWSocketMTServer::GetClient(int index) const {
  plat::RecursiveGuard g(ClientListLock);
  if (index < 0 || index >= static_cast<int>(ClientList.size())) return nullptr;
  return ClientList[static_cast<size_t>(index)];
}

bool TCustomWSocketMTServer::IsClient(const void* object) const {
  plat::RecursiveGuard g(ClientListLock);
  return std::find(ClientList.begin(), ClientList.end(), object) != ClientList.end();
}

int64_t TCustomWSocketMTServer::ClientCounter() const {
  plat::RecursiveGuard g(ClientListLock);
  return Counter_;
}

void TCustomWSocketMTServer::ForEachClient(const std::function<void(TWSocketMTClient*)>& fn) const {
  plat::RecursiveGuard g(ClientListLock);
  for (TWSocketMTClient* c : ClientList) fn(c);
}

int TCustomWSocketMTServer::PostToClients(std::function<void(TWSocketMTClient*)> fn) const {
  std::vector<std::pair<plat::WindowId, TWSocketMTClient*>> targets;
  {
    plat::RecursiveGuard g(ClientListLock);
    for (TWSocketMTClient* c : ClientList) targets.emplace_back(c->WindowHandle(), c);
  }
  auto shared = std::make_shared<std::function<void(TWSocketMTClient*)>>(std::move(fn));
  int posted = 0;
  // The window lives exactly as long as its client, and both die on the client's
  // thread, where the call runs: a live window means a live client.
  for (auto& [wnd, c] : targets)
    if (plat::PostCall(wnd, [shared, c = c] { (*shared)(c); })) ++posted;
  return posted;
}

int TCustomWSocketMTServer::DestroyOwnClients() {
  plat::EventLoop* loop = plat::EventLoop::Current();
  if (!loop) return 0;
  std::vector<TWSocketMTClient*> mine;
  {
    plat::RecursiveGuard g(ClientListLock);
    for (TWSocketMTClient* c : ClientList)
      if (c->OwnerLoop() == loop->id()) mine.push_back(c);
  }
  for (TWSocketMTClient* c : mine) {
    c->Unlist();
    delete c;  // only this thread frees these
  }
  return static_cast<int>(mine.size());
}

void TCustomWSocketMTServer::TriggerCreateClient(TSocket handle) {
  if (!OnCreateClient) {
    ::close(handle);  // nobody takes it: do not leak it
    return;
  }
  OnCreateClient(this, handle);
}

void TCustomWSocketMTServer::TriggerClientConnect(TWSocketMTClient* client, uint16_t error) {
  if (OnClientConnect) OnClientConnect(this, client, error);
}

void TCustomWSocketMTServer::TriggerClientDisconnect(TWSocketMTClient* client, uint16_t error) {
  if (OnClientDisconnect) OnClientDisconnect(this, client, error);
}

void TCustomWSocketMTServer::TriggerSessionAvailable(uint16_t error) {
  TWSocket::TriggerSessionAvailable(error);
  if (error != 0) return;
  // Everything queued is taken in one go (bounded, so the loop's other work is not
  // starved by a flood): one event and one re-poll per burst, not per connection.
  for (int i = 0; i < kAcceptBurst && State() == wsListening && !Paused(); ++i) {
    TSocket handle = Keeper_.Accept(*this);
    if (handle == INVALID_SOCKET) return;
    // The handler owns the handle from here; whatever it raises ends that connection only.
    try {
      TriggerCreateClient(handle);
    } catch (const std::exception& e) {
      TriggerDebugDisplay(std::string("client hand-off failed: ") + e.what());
    }
  }
}

void TCustomWSocketMTServer::AfterClientCreated(TWSocketMTClient* client, uint16_t error, TSocket handle) {
  bool dupCalled = false;
  try {
    {
      plat::RecursiveGuard g(ClientListLock);
      ++Counter_;
      client->Name = Name + "Client" + std::to_string(Counter_);
      client->Banner = Banner;
      client->Server = this;
    }
    // The descriptor's set-up needs no lock (the client's peer texts are stored under
    // it); the connect handler and the greeting run under it.
    dupCalled = true;
    client->MarkAcceptedHandle();
    client->Dup(handle);
    plat::RecursiveGuard g(ClientListLock);
    TriggerClientConnect(client, error);
    GreetNewClient(*this, client);
  } catch (...) {
    // Never leave a half-made client listed (it would count toward MaxClients
    // for ever) or its descriptor open.
    if (!dupCalled && handle >= 0) ::close(handle);
    if (IsClient(client)) {
      try {
        client->Abort();
      } catch (...) {
      }
      try {
        client->Release();
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace bv::net
