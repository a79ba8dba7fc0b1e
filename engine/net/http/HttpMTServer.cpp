/*
 * Implements both forms of the HTTP server over a shared base. The base holds the settings, copies
 * them into each accepted connection, passes each connection event to its matching On handler, and
 * runs the admission ledger when protected. THttpServer wires its listener's create, connect and
 * disconnect callbacks in Start, then ListenOn opens the DocDir handle and starts listening. When
 * protected, it gives the client limit to the ledger, answers descriptor exhaustion by making
 * room, and sweeps every three seconds. THttpMTServer hands each accepted handle to OnCreateClient
 * on the listening thread, and a worker then calls CreateClientOnWorker to build the connection
 * there.
 */
#include "engine/net/http/HttpMTServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/net/http/HttpSrvHelpers.h"

namespace bv::net {
namespace {

// Bytes a web connection may hold in the kernel beyond what is on its way to the client.
// Without a bound the kernel grows each send queue to megabytes, and thousands of clients
// that take nothing hold the whole machine's TCP memory (past that limit the kernel
// resets any connection that closes with bytes left to send). A client that reads is
// not slowed: the queue refills as it drains.
constexpr int kUnsentLimit = 128 * 1024;

}  // namespace

// The length is taken from the body itself, so the header always matches it: the 33-byte body
// gives "Content-length: 33".
std::string HttpBannerTooBusy() {
  static const std::string body = "Server overloaded. Retry later.\r\n";
  return "HTTP/1.0 503 Service Unavailable\r\nContent-type: text/plain\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- shared part ------------------------------------------------------------------------

void THttpServerBase::SetPortValue(const std::string& port) {
  // An unchanged value returns early, so assigning the same port never restarts a live listener.
  if (port == Port_) return;
  Port_ = port;
  // While listening, the new value takes effect only through StopListening followed by Start; when
  // not listening, it waits for the next Start.
  if (Listening()) {
    StopListening();
    Start();
  }
}

void THttpServerBase::SetAddr(const std::string& addr) {
  if (addr == Addr_) return;
  Addr_ = addr;
  if (Listening()) {
    StopListening();
    Start();
  }
}

void THttpServerBase::SetDocDir(const std::string& dir) {
  std::string d = dir;
  // Drops one trailing separator but keeps a lone root: "/srv/www/" becomes "/srv/www", while "/"
  // stays "/" because of the size check.
  if (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  DocDir = Httpsrv::AbsolutisePath(d);
}

void THttpServerBase::OpenDocDirHandle() {
  // The open folder is reused only while it belongs to the current DocDir. A failed open leaves
  // the handle null, so the next call tries again.
  if (docDirHandle_ && docDirHandleFor_ == DocDir) return;
  // O_PATH opens the folder as a reference only, with no read access, for connections to open
  // documents relative to it.
  const int fd = ::open(DocDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  docDirHandle_ = fd >= 0 ? std::make_shared<plat::FdGuard>(fd) : nullptr;
  docDirHandleFor_ = DocDir;
}

void THttpServerBase::ConfigureConnection(THttpConnectionBase* client) {
  client->HttpServer = this;
  client->DocDir = DocDir;
  // After SetDocDir changes DocDir without a restart, the stored handle is for the old folder, so
  // a new connection gets no handle rather than a wrong one.
  if (docDirHandleFor_ == DocDir) client->DocDirHandle = docDirHandle_;
  client->TemplateDir = TemplateDir;
  client->DefaultDoc = DefaultDoc;
  client->Options = Options;
  client->IdleTimeoutMs = IdleTimeoutMs;
  client->RequestTimeoutMs = RequestTimeoutMs;
}

void THttpServerBase::TriggerGetDocument(THttpConnectionBase* client, THttpGetFlag& flags) {
  if (OnGetDocument) OnGetDocument(this, client, flags);
}
void THttpServerBase::TriggerHeadDocument(THttpConnectionBase* client, THttpGetFlag& flags) {
  if (OnHeadDocument) OnHeadDocument(this, client, flags);
}
void THttpServerBase::TriggerPostDocument(THttpConnectionBase* client, THttpGetFlag& flags) {
  if (OnPostDocument) OnPostDocument(this, client, flags);
}
void THttpServerBase::TriggerPostedData(THttpConnectionBase* client, uint16_t error) {
  if (OnPostedData) OnPostedData(this, client, error);
}
void THttpServerBase::TriggerHttpRequestDone(THttpConnectionBase* client) {
  if (OnHttpRequestDone) OnHttpRequestDone(this, client);
}
void THttpServerBase::TriggerBeforeProcessRequest(THttpConnectionBase* client) {
  if (OnBeforeProcessRequest) OnBeforeProcessRequest(this, client);
}

void THttpServerBase::TriggerFilterDirEntry(THttpConnectionBase* client, THttpDirEntry& entry) {
  if (OnFilterDirEntry) OnFilterDirEntry(this, client, entry);
}
void THttpServerBase::GetAuthSettings(TAuthenticationType& type, std::string& realm,
                                      TAuthDigestMethod& method) const {
  type = AuthType;
  realm = AuthRealm;
  method = AuthDigestMethod;
}
void THttpServerBase::TriggerAuthGetPassword(THttpConnectionBase* client, std::string& password) {
  if (OnAuthGetPassword) OnAuthGetPassword(this, client, password);
}
void THttpServerBase::TriggerAuthResult(THttpConnectionBase* client, bool success) {
  if (OnAuthResult) OnAuthResult(this, client, success);
}
void THttpServerBase::TriggerAuthGetType(THttpConnectionBase* client) {
  if (OnAuthGetType) OnAuthGetType(this, client);
}

void THttpServerBase::Protect(const ConnectionLedger::Limits& limits, const std::string& who) {
  Ledger().SetLimits(limits);
  // Creating report_ is what turns protection on, since Protected() only tests it; the limits must
  // be set before Start reads Protected().
  report_ = std::make_unique<LedgerReport>(who);
}

void THttpServerBase::HandleVictims(const std::vector<ConnectionLedger::Victim>& victims,
                                    const std::function<void(const ConnectionLedger::Victim&)>& closeVictim) {
  if (victims.empty()) return;
  const ConnectionLedger::Limits limits = Ledger().GetLimits();
  for (const auto& v : victims) {
    if (report_) report_->Note(v, limits);
    // A RefusedAllBusy victim is only reported, because the caller answers and closes the newcomer
    // itself. A handle of 0 names no connection to close.
    if (v.reason != ConnectionLedger::Reason::RefusedAllBusy && v.handle != 0) closeVictim(v);
  }
}

bool THttpServerBase::MakeRoomForDescriptors(
    const std::function<void(const ConnectionLedger::Victim&)>& closeVictim) {
  bool roomComing = false;
  const std::vector<ConnectionLedger::Victim> victims = Ledger().MakeRoom(kRoomWhenOutOfDescriptors, &roomComing);
  HandleVictims(victims, closeVictim);
  // True tells the listener that room is coming, so it can wait instead of failing.
  return roomComing;
}

template <class Listener>
void THttpServerBase::ListenOn(Listener& s) {
  OpenDocDirHandle();
  // These handlers capture this, so the listener must not outlive the server; both destructors
  // stop it and then reset it.
  s.OnChangeState = [this](TCustomWSocket*, TSocketState, TSocketState newState) {
    if (newState == wsListening && OnServerStarted) OnServerStarted(this);
  };
  s.OnSessionClosed = [this](TCustomWSocket*, uint16_t) {
    if (OnServerStopped) OnServerStopped(this);
  };
  s.Banner.clear();
  s.SetProto("tcp");
  s.SetPort(Port_);
  s.SetAddr(Addr_);
  s.MaxClients = MaxClients;
  s.ListenBacklog = ListenBacklog;
  s.BannerTooBusy = HttpBannerTooBusy();
  s.Listen();
  // Accepted connections inherit it from the listener. A tuning: its failure is harmless.
  if (s.State() == wsListening) {
    const int limit = kUnsentLimit;
    ::setsockopt(s.SocketHandle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
  }
}

namespace {

// Gives 0 when not listening or when getsockname fails. The port comes back in network byte order,
// so ntohs turns it into the host number.
int boundPortOf(TCustomWSocket& s) {
  if (s.State() != wsListening) return 0;
  sockaddr_in a{};
  if (s.GetSockName(a) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

// ---- single-threaded form -----------------------------------------------------------------

THttpServer::THttpServer() : THttpServer(std::make_unique<TWSocketServer>()) {}

THttpServer::THttpServer(std::unique_ptr<TWSocketServer> listener) : WSocketServer_(std::move(listener)) {
  // The default factory; an application or a subclass may replace it before Start.
  ClientClass = [](TCustomWSocketServer* owner) { return new THttpConnection(owner); };
}

THttpServer::~THttpServer() {
  // Exceptions from Stop are swallowed so that destruction cannot throw.
  try {
    Stop();
  } catch (...) {
  }
  WSocketServer_.reset();
}

void THttpServer::Start() {
  if (!WSocketServer_) WSocketServer_ = std::make_unique<TWSocketServer>();
  TWSocketServer& s = *WSocketServer_;
  // Already listening: returns before rewiring, so callbacks or factories changed since the last
  // Start are not picked up.
  if (s.State() == wsListening) return;
  // Calls ClientClass at accept time rather than copying it, so a factory replaced later still
  // applies.
  s.ClientClass = [this](TCustomWSocketServer* owner) -> TWSocketClient* { return ClientClass(owner); };
  s.OnClientCreate = [this](TCustomWSocket*, TWSocketClient* client) {
    client->LingerOnOff = LingerOnOff;
    client->LingerTimeout = LingerTimeout;
    // OnClientCreate fires only for objects that derive from THttpConnectionBase; other client
    // kinds get the linger settings only.
    if (auto* c = dynamic_cast<THttpConnectionBase*>(client); c && OnClientCreate) OnClientCreate(this, c);
  };
  s.OnClientConnect = [this](TCustomWSocket*, TWSocketClient* client, uint16_t error) {
    auto* c = dynamic_cast<THttpConnectionBase*>(client);
    if (!c) return;
    ConfigureConnection(c);
    // Admit may answer 503 and close the client, which is why OnClientConnect is gated on the
    // client still being connected.
    if (Protected()) Admit(c, client);
    if (client->State() == wsConnected && OnClientConnect) OnClientConnect(this, c, error);
  };
  s.OnClientDisconnect = [this](TCustomWSocket*, TWSocketClient* client, uint16_t error) {
    auto* c = dynamic_cast<THttpConnectionBase*>(client);
    if (!c) return;
    // std::exchange clears LedgerEntry before Leave, so a repeated disconnect cannot leave the
    // ledger twice.
    if (c->LedgerEntry) Ledger().Leave(std::exchange(c->LedgerEntry, nullptr));
    if (OnClientDisconnect) OnClientDisconnect(this, c, error);
  };
  ListenOn(s);
  if (Protected()) {
    // ListenOn has already copied MaxClients into the listener; zeroing it here leaves counting to
    // the ledger alone.
    s.MaxClients = 0;  // the ledger holds the limit
    s.OnOutOfDescriptors([this] {
      // The application's handler goes first; when it reports closed connections, the ledger makes
      // no room this time.
      if (OnOutOfDescriptors && OnOutOfDescriptors()) return true;
      return MakeRoomForDescriptors([this](const ConnectionLedger::Victim& v) { CloseVictim(v); });
    });
    // The timer is made once and kept across restarts. It exists only in the protected branch, so
    // Report() is non-null when it fires.
    if (!sweep_)
      sweep_ = std::make_unique<plat::Timer>(std::chrono::seconds(3), [this] {
        HandleVictims(Ledger().Sweep(), [this](const ConnectionLedger::Victim& v) { CloseVictim(v); });
        Report()->Flush();
      });
  }
}

void THttpServer::Admit(THttpConnectionBase* c, TWSocketClient* client) {
  sockaddr_in peer{};
  // Without a peer address, the connection stays unentered: it has no LedgerEntry and is never a
  // ledger victim.
  if (client->GetPeerName(peer) != 0) return;
  // Entries are keyed by the IPv4 address and the client's serial; that serial is the handle
  // CloseVictim later searches for.
  ConnectionLedger::Admission a = Ledger().Admit(peer.sin_addr.s_addr, client->ClientSerial());
  HandleVictims(a.victims, [this](const ConnectionLedger::Victim& v) { CloseVictim(v); });
  if (!a.entry) {
    // Every connection busy with a request: the overload answer, then the close (no
    // greeting follows a closed client).
    client->Banner = WSocketServer_->BannerTooBusy;
    client->StartConnection();
    client->Close();
    return;
  }
  c->Ledger = &Ledger();
  c->LedgerEntry = a.entry;
}

void THttpServer::CloseVictim(const ConnectionLedger::Victim& v) {
  // A linear search by serial, aborting the first match; a victim already gone is simply not
  // found.
  for (int i = 0; i < WSocketServer_->GetClientCount(); ++i)
    if (TWSocketClient* client = WSocketServer_->GetClient(i); client && client->ClientSerial() == v.handle) {
      client->Abort();
      return;
    }
}

void THttpServer::StopListening() {
  if (WSocketServer_ && WSocketServer_->State() != wsClosed) WSocketServer_->Close();
}

void THttpServer::Stop() {
  if (!WSocketServer_) return;
  StopListening();
  // Walks from the last index down, so the indexes still to visit stay valid if an aborted client
  // drops out of the list.
  for (int i = WSocketServer_->GetClientCount() - 1; i >= 0; --i) {
    try {
      if (TWSocketClient* c = WSocketServer_->GetClient(i)) c->Abort();
    } catch (...) {
    }
  }
}

bool THttpServer::Listening() const { return WSocketServer_ && WSocketServer_->State() == wsListening; }
int THttpServer::BoundPort() const { return WSocketServer_ ? boundPortOf(*WSocketServer_) : 0; }
int THttpServer::GetClientCount() const { return WSocketServer_ ? WSocketServer_->GetClientCount() : 0; }
THttpConnection* THttpServer::GetClient(int index) const {
  if (!WSocketServer_ || index < 0 || index >= WSocketServer_->GetClientCount()) return nullptr;
  return dynamic_cast<THttpConnection*>(WSocketServer_->GetClient(index));
}
bool THttpServer::IsClient(const THttpConnectionBase* client) const {
  for (int i = 0; i < GetClientCount(); ++i)
    if (static_cast<const THttpConnectionBase*>(GetClient(i)) == client) return true;
  return false;
}

// ---- multi-threaded form ------------------------------------------------------------------

THttpMTServer::THttpMTServer() : THttpMTServer(std::make_unique<TWSocketMTServer>()) {}

THttpMTServer::THttpMTServer(std::unique_ptr<TWSocketMTServer> listener) : WSocketServer_(std::move(listener)) {
  ClientClass = [](TCustomWSocketMTServer* owner) { return new THttpMTConnection(owner); };
}

THttpMTServer::~THttpMTServer() {
  try {
    Stop();
  } catch (...) {
  }
  WSocketServer_.reset();
}

void THttpMTServer::Start() {
  if (!WSocketServer_) WSocketServer_ = std::make_unique<TWSocketMTServer>();
  TWSocketMTServer& s = *WSocketServer_;
  if (s.State() == wsListening) return;
  s.OnCreateClient = [this](TCustomWSocket*, TSocket handle) {
    // Without a handler the accepted handle is closed at once, so no descriptor is left open and
    // no connection is made.
    if (OnCreateClient)
      OnCreateClient(handle);
    else
      ::close(handle);
  };
  s.OnClientConnect = [this](TCustomWSocket*, TWSocketMTClient* client, uint16_t error) {
    auto* c = dynamic_cast<THttpConnectionBase*>(client);
    if (!c) return;
    // This form sets linger when the client connects, not at creation, and enters nothing in the
    // ledger; admission is left to whoever accepts.
    client->LingerOnOff = LingerOnOff;
    client->LingerTimeout = LingerTimeout;
    ConfigureConnection(c);
    if (OnClientConnect) OnClientConnect(this, c, error);
  };
  s.OnClientDisconnect = [this](TCustomWSocket*, TWSocketMTClient* client, uint16_t error) {
    auto* c = dynamic_cast<THttpConnectionBase*>(client);
    if (c && OnClientDisconnect) OnClientDisconnect(this, c, error);
  };
  ListenOn(s);
}

void THttpMTServer::CreateClientOnWorker(TSocket handle) {
  // The object comes from ClientClass, so a replaced factory applies; the server starts it through
  // AfterClientCreated on this thread.
  THttpMTConnection* client = ClientClass(WSocketServer_.get());
  WSocketServer_->AfterClientCreated(client, 0, handle);
}

void THttpMTServer::StopListening() {
  if (WSocketServer_ && WSocketServer_->State() != wsClosed) WSocketServer_->Close();
}

void THttpMTServer::Stop() {
  if (!WSocketServer_) return;
  StopListening();
  // Each client is aborted on its own worker, never from this thread.
  WSocketServer_->PostToClients([](TWSocketMTClient* c) {
    try {
      // Each client's exception is caught inside its own posted call, so one failed abort does not
      // stop the rest.
      c->Abort();
    } catch (...) {
    }
  });
}

bool THttpMTServer::Listening() const {
  return WSocketServer_ && WSocketServer_->State() == wsListening;
}
// The same check as the single-threaded form: 0 unless the listener is listening and its name can
// be read.
int THttpMTServer::BoundPort() const { return WSocketServer_ ? boundPortOf(*WSocketServer_) : 0; }
int THttpMTServer::GetClientCount() const {
  return WSocketServer_ ? WSocketServer_->GetClientCount() : 0;
}

}  // namespace bv::net
