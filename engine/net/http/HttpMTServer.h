// THttpServer / THttpMTServer: an HTTP server component. It owns one listening socket,
// configures every connection it produces and re-fires the connections' events as its own,
// with the connection as Client, so that an application handles all connections in one
// place.
//
//   THttpServer srv;                         // single-threaded: everything on this thread
//   srv.SetAddr("127.0.0.1"); srv.SetPortValue("30000");
//   srv.OnPostDocument = [](THttpServerBase*, THttpConnectionBase* c, THttpGetFlag& f) {...};
//   srv.Start();                             // throws ESocketException when it cannot listen
//   ...
//   srv.StopListening();                     // closes the listener, connections drain
//   srv.Stop();                              // closes the listener and aborts every client
//
// THttpMTServer listens on its own thread and fires OnCreateClient(handle) there; the
// handler hands the handle to a worker, which calls CreateClientOnWorker(handle) on its
// own thread. Every connection event then runs on that worker (several at once), so the
// handlers must guard what they share. Stop on the listening thread closes the listener
// and aborts each client on its own worker.
//
// A connection above MaxClients (0 = no limit) receives the 503 overload answer and is
// closed. A protected server (Protect) enters every connection in its admission ledger
// (ConnectionLedger) instead, which holds the limit and a cap per address on connections
// waiting on their clients (a request that does not come whole, an answer the client does
// not take): to make room it closes only a connection that is surely unused, by its
// rule, and answers 503 when none is to be had; its decisions go to the
// service log, a few lines for a whole flood (LedgerReport). The single-threaded form
// applies it as it accepts; the multi-threaded form leaves it to whoever accepts
// (Ledger(), Report()).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/net/http/HttpConnection.h"
#include "engine/net/sockets/ConnectionLedger.h"
#include "engine/net/sockets/LedgerReport.h"
#include "platform/Timer.h"

namespace bv::net {

class THttpServerBase;

using THttpGetEvent =
    std::function<void(THttpServerBase* Sender, THttpConnectionBase* Client, THttpGetFlag& Flags)>;
using THttpPostedDataEvent =
    std::function<void(THttpServerBase* Sender, THttpConnectionBase* Client, uint16_t Error)>;
using THttpClientEvent = std::function<void(THttpServerBase* Sender, THttpConnectionBase* Client)>;
using THttpConnectEvent =
    std::function<void(THttpServerBase* Sender, THttpConnectionBase* Client, uint16_t Error)>;
using THttpNotifyEvent = std::function<void(THttpServerBase* Sender)>;
using THttpFilterDirEntry =
    std::function<void(THttpServerBase* Sender, THttpConnectionBase* Client, THttpDirEntry& DirEntry)>;
using TAuthGetPasswordEvent =
    std::function<void(THttpServerBase* Sender, THttpConnectionBase* Client, std::string& Password)>;
using TAuthResultEvent = std::function<void(THttpServerBase* Sender, THttpConnectionBase* Client, bool Success)>;

// The overload answer of both forms.
std::string HttpBannerTooBusy();

class THttpServerBase : public THttpServerLink {
 public:
  ~THttpServerBase() override = default;

  int ListenBacklog = 5;
  int MaxClients = 0;
  std::string DocDir = "/nonexistent/wwwroot";
  std::string TemplateDir = "/nonexistent/wwwroot/templates";
  std::string DefaultDoc = "index.html";
  TSocketLingerOnOff LingerOnOff = wsLingerNoSet;
  int LingerTimeout = 0;
  THttpOptions Options = 0;
  int IdleTimeoutMs = kDefaultIdleTimeoutMs;
  int RequestTimeoutMs = 0;  // a request must arrive whole within this (0: no limit)
  // Authentication each request starts from; read for every request (set them before
  // Start when connections run on workers).
  TAuthenticationType AuthType = atNone;
  std::string AuthRealm = "realm";
  TAuthDigestMethod AuthDigestMethod = daAuth;

  THttpNotifyEvent OnServerStarted;
  THttpNotifyEvent OnServerStopped;
  THttpConnectEvent OnClientConnect;
  THttpConnectEvent OnClientDisconnect;
  THttpGetEvent OnGetDocument;
  THttpGetEvent OnHeadDocument;
  THttpGetEvent OnPostDocument;
  THttpPostedDataEvent OnPostedData;
  THttpClientEvent OnHttpRequestDone;
  THttpClientEvent OnBeforeProcessRequest;
  THttpFilterDirEntry OnFilterDirEntry;
  // Credentials of the expected scheme arrived: set Password to the user's (AuthUserName)
  // password; leaving it unset refuses the request.
  TAuthGetPasswordEvent OnAuthGetPassword;
  TAuthResultEvent OnAuthResult;
  // Before the credentials of a request are examined: may set the connection's AuthType
  // and AuthRealm for this request.
  THttpClientEvent OnAuthGetType;

  const std::string& Port() const { return Port_; }
  const std::string& Addr() const { return Addr_; }
  // A new value while listening restarts the listener.
  void SetPortValue(const std::string& port);
  void SetAddr(const std::string& addr);
  void SetDocDir(const std::string& dir);

  // The component's version text ("1.40" single-threaded, "1.00" multi-threaded).
  virtual std::string GetSrcVersion() const = 0;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void StopListening() = 0;
  virtual bool Listening() const = 0;
  // The port actually bound (useful when Port is "0"); 0 when not listening.
  virtual int BoundPort() const = 0;

  // Protection from floods (set before Start): the limits of the admission ledger (its
  // maxConnections replaces MaxClients) and the name its log lines go under.
  void Protect(const ConnectionLedger::Limits& limits, const std::string& who);
  bool Protected() const { return report_ != nullptr; }
  ConnectionLedger& Ledger() { return ledger_; }
  // Reports the ledger's decisions and closes the victims that closeVictim can reach
  // (a victim's handle is the server's own name for the connection).
  void HandleVictims(const std::vector<ConnectionLedger::Victim>& victims,
                     const std::function<void(const ConnectionLedger::Victim&)>& closeVictim);
  // A listener out of descriptors: the ledger makes room (MakeRoom) and its victims are
  // handled as above; true when any goes.
  bool MakeRoomForDescriptors(const std::function<void(const ConnectionLedger::Victim&)>& closeVictim);
  LedgerReport* Report() { return report_.get(); }

  void TriggerGetDocument(THttpConnectionBase* client, THttpGetFlag& flags) override;
  void TriggerHeadDocument(THttpConnectionBase* client, THttpGetFlag& flags) override;
  void TriggerPostDocument(THttpConnectionBase* client, THttpGetFlag& flags) override;
  void TriggerPostedData(THttpConnectionBase* client, uint16_t error) override;
  void TriggerHttpRequestDone(THttpConnectionBase* client) override;
  void TriggerBeforeProcessRequest(THttpConnectionBase* client) override;
  void TriggerFilterDirEntry(THttpConnectionBase* client, THttpDirEntry& entry) override;
  void GetAuthSettings(TAuthenticationType& type, std::string& realm, TAuthDigestMethod& method) const override;
  void TriggerAuthGetPassword(THttpConnectionBase* client, std::string& password) override;
  void TriggerAuthResult(THttpConnectionBase* client, bool success) override;
  void TriggerAuthGetType(THttpConnectionBase* client) override;

 protected:
  // Copies the settings into a connection that has just been accepted.
  void ConfigureConnection(THttpConnectionBase* client);
  // Hooks the started/stopped events to the listener s, copies the listening settings into
  // it and starts it listening (either form's listener).
  template <class Listener>
  void ListenOn(Listener& s);

  std::string Port_ = "80";
  std::string Addr_ = "0.0.0.0";

 private:
  // DocDir opened as a folder for the connections (none when it cannot be opened).
  void OpenDocDirHandle();
  std::shared_ptr<plat::FdGuard> docDirHandle_;
  std::string docDirHandleFor_;
  ConnectionLedger ledger_;
  std::unique_ptr<LedgerReport> report_;
};

class THttpServer : public THttpServerBase {
 public:
  THttpServer();
  ~THttpServer() override;

  // Creates the connection object; default THttpConnection.
  std::function<THttpConnection*(TCustomWSocketServer* owner)> ClientClass;
  // A connection object was created (before the server configures it).
  THttpClientEvent OnClientCreate;
  // Protected, the listener out of descriptors: the room the application gives first
  // (true when it closed connections; the ledger then makes none this time).
  std::function<bool()> OnOutOfDescriptors;

  std::string GetSrcVersion() const override { return "1.40"; }
  void Start() override;
  void Stop() override;
  void StopListening() override;
  bool Listening() const override;
  int BoundPort() const override;
  int GetClientCount() const;
  THttpConnection* GetClient(int index) const;  // nullptr when out of range
  bool IsClient(const THttpConnectionBase* client) const;
  TWSocketServer& WSocketServer() { return *WSocketServer_; }

 protected:
  // A form with a listening socket of its own kind (the TLS form).
  explicit THttpServer(std::unique_ptr<TWSocketServer> listener);

 private:
  // Protected: a new connection's place in the ledger (victims closed, or the newcomer
  // refused), and the sweep that holds the per-address cap between arrivals.
  void Admit(THttpConnectionBase* c, TWSocketClient* client);
  void CloseVictim(const ConnectionLedger::Victim& v);

  std::unique_ptr<TWSocketServer> WSocketServer_;
  std::unique_ptr<plat::Timer> sweep_;
};

class THttpMTServer : public THttpServerBase {
 public:
  THttpMTServer();
  ~THttpMTServer() override;

  std::function<THttpMTConnection*(TCustomWSocketMTServer* owner)> ClientClass;
  // Listening thread: an accepted handle to bring to a worker.
  std::function<void(TSocket NewHSocket)> OnCreateClient;

  std::string GetSrcVersion() const override { return "1.00"; }
  void Start() override;
  void Stop() override;
  void StopListening() override;
  bool Listening() const override;
  int BoundPort() const override;
  int GetClientCount() const;
  // Worker thread: creates the connection for handle there and starts it.
  void CreateClientOnWorker(TSocket handle);
  TWSocketMTServer& WSocketServer() { return *WSocketServer_; }

 protected:
  explicit THttpMTServer(std::unique_ptr<TWSocketMTServer> listener);

 private:
  std::unique_ptr<TWSocketMTServer> WSocketServer_;
};

}  // namespace bv::net
