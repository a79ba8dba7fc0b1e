/*
 * Runs a listener and its clients on one thread. Each accept event takes one descriptor through
 * AcceptKeeper, and SetUpClient builds a client with ClientClass, names it, adopts the descriptor,
 * fires OnClientConnect and greets it. Clients list themselves in their constructor and unlist in
 * their destructor, so ClientList holds only live clients. A closing client posts WM_CLIENT_CLOSED
 * with its serial; WndProc passes it to WMClientClosed, which finds the client by serial, fires
 * OnClientDisconnect and deletes it from the server's loop.
 */
#include "engine/net/sockets/TWSocketServer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace bv::net {

namespace {
// Serials start at 1 and are never reused, so a late WM_CLIENT_CLOSED for a freed client matches
// nothing, even if a new client gets the same address.
std::atomic<uint64_t> gClientSerial{0};
}

// ---- client ---------------------------------------------------------------------------

TWSocketClient::TWSocketClient(TCustomWSocketServer* owner) : Owner_(owner), Serial_(++gClientSerial) {
  if (Owner_) Owner_->ListClient(this);
}

TWSocketClient::~TWSocketClient() {
  if (Owner_) Owner_->UnlistClient(this);
}

void TWSocketClient::StartConnection() {
  if (!Banner.empty()) SendStr(Banner + LineEnd);
}

void TWSocketClient::Dup(TSocket handle) {
  TWSocket::Dup(handle);
  PeerAddrCache_ = TWSocket::GetPeerAddr();
  PeerPortCache_ = TWSocket::GetPeerPort();
}

std::string TWSocketClient::GetPeerAddr() { return PeerAddrCache_; }
std::string TWSocketClient::GetPeerPort() { return PeerPortCache_; }

void TWSocketClient::TriggerSessionClosed(uint16_t error) {
  // Only the first close posts a message, so one client never queues two frees.
  if (!SessionClosedFlag_) {
    SessionClosedFlag_ = true;
    if (Server)
      plat::PostMessage(Server->WindowHandle(), plat::WM_CLIENT_CLOSED, error, static_cast<intptr_t>(Serial_));
  }
  TWSocket::TriggerSessionClosed(error);
}

// ---- server ---------------------------------------------------------------------------

TCustomWSocketServer::TCustomWSocketServer() {
  ClientClass = [](TCustomWSocketServer* owner) { return new TWSocketClient(owner); };
  Keeper_.OnDebug = [this](const std::string& msg) { TriggerDebugDisplay(msg); };
}

TCustomWSocketServer::~TCustomWSocketServer() {
  while (!ClientList.empty()) {
    TWSocketClient* c = ClientList.back();
    try {
      delete c;  // unlists itself
    } catch (...) {
    }
    // Pops only if the client is still last, so the loop always moves on without popping a client
    // its destructor already removed.
    if (!ClientList.empty() && ClientList.back() == c) ClientList.pop_back();
  }
}

void TCustomWSocketServer::ListClient(TWSocketClient* client) { ClientList.push_back(client); }

void TCustomWSocketServer::UnlistClient(TWSocketClient* client) {
  auto it = std::find(ClientList.begin(), ClientList.end(), client);
  if (it != ClientList.end()) ClientList.erase(it);
}

int TCustomWSocketServer::GetClientCount() const { return static_cast<int>(ClientList.size()); }

TWSocketClient* TCustomWSocketServer::GetClient(int index) const {
  if (index < 0 || index >= static_cast<int>(ClientList.size())) return nullptr;
  return ClientList[static_cast<size_t>(index)];
}

bool TCustomWSocketServer::IsClient(const void* object) const {
  return std::find(ClientList.begin(), ClientList.end(), object) != ClientList.end();
}

void TCustomWSocketServer::TriggerClientCreate(TWSocketClient* client) {
  if (OnClientCreate) OnClientCreate(this, client);
}
void TCustomWSocketServer::TriggerClientConnect(TWSocketClient* client, uint16_t error) {
  if (OnClientConnect) OnClientConnect(this, client, error);
}
void TCustomWSocketServer::TriggerClientDisconnect(TWSocketClient* client, uint16_t error) {
  if (OnClientDisconnect) OnClientDisconnect(this, client, error);
}

void TCustomWSocketServer::TriggerSessionAvailable(uint16_t error) {
  TWSocket::TriggerSessionAvailable(error);
  if (error != 0) return;
  TSocket handle = Keeper_.Accept(*this);
  if (handle == INVALID_SOCKET) return;
  SetUpClient(handle, error);
}

void TCustomWSocketServer::SetUpClient(TSocket handle, uint16_t error) {
  ++Counter_;
  TWSocketClient* client = nullptr;
  bool dupCalled = false;
  try {
    client = ClientClass(this);
    TriggerClientCreate(client);
    client->Name = Name + "Client" + std::to_string(Counter_);
    client->Banner = Banner;
    client->Server = this;
    // Set before adoption starts: from here on the catch leaves the descriptor to the client,
    // while an earlier failure (factory or OnClientCreate) closes the raw handle.
    dupCalled = true;
    client->MarkAcceptedHandle();  // from the listener's accept4
    client->Dup(handle);
    TriggerClientConnect(client, error);
    GreetNewClient(*this, client);
  } catch (const std::exception& e) {
    // The client must not stay listed for ever, counting toward MaxClients.
    TriggerDebugDisplay(std::string("client set-up failed: ") + e.what());
    if (!dupCalled) ::close(handle);
    // Only a client still in ClientList is aborted and deleted here.
    if (client && IsClient(client)) {
      try {
        client->Abort();
      } catch (...) {
      }
      delete client;  // not inside one of its own handlers: this is the listener's
    }
  }
}

void TCustomWSocketServer::WMClientClosed(plat::Message& msg) {
  // lParam holds the serial and wParam the error posted by TWSocketClient::TriggerSessionClosed.
  const auto serial = static_cast<uint64_t>(msg.lParam);
  auto it = std::find_if(ClientList.begin(), ClientList.end(),
                         [serial](TWSocketClient* c) { return c->ClientSerial() == serial; });
  if (it == ClientList.end()) return;  // already freed
  TWSocketClient* client = *it;
  // The guard deletes the client after TriggerClientDisconnect returns or raises, so the handler
  // still sees a live client and a raising handler does not leak it.
  struct FreeClient {
    TWSocketClient* c;
    ~FreeClient() { delete c; }  // also when the handler raised
  } guard{client};
  TriggerClientDisconnect(client, static_cast<uint16_t>(msg.wParam));
}

void TCustomWSocketServer::WndProc(plat::Message& msg) {
  if (msg.msg == plat::WM_CLIENT_CLOSED) {
    WMClientClosed(msg);
    return;
  }
  TWSocket::WndProc(msg);
}

}  // namespace bv::net
