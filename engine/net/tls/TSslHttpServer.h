// TSslHttpServer / TSslHttpMTServer: the HTTP server components over TLS.
//
// The same components as THttpServer / THttpMTServer, listening with the TLS
// form of their listening socket: every connection starts the server side of a
// handshake on the shared SslContext and then serves HTTP as usual (its answers
// wait for the end of the handshake). The five TLS events of the connections
// arrive here through the Transfer... operations, with the connection as
// Sender. Assign SslContext (initialised on first use) before Start.
//
// Threads and ownership: as the plain forms; the TLS events of the
// multi-threaded form fire on the connection's worker.
#pragma once

#include <string>
#include <vector>

#include "engine/net/http/HttpServer.h"
#include "engine/net/tls/TSslWSocketServer.h"

namespace bv::net {

// The TLS events and settings both forms publish, bound to one listening socket.
class TSslHttpServerPart {
 public:
  virtual ~TSslHttpServerPart() = default;

  TSslVerifyPeerEvent OnSslVerifyPeer;
  TSslSetSessionIDContext OnSslSetSessionIDContext;
  TSslSvrNewSession OnSslSvrNewSession;
  TSslSvrGetSession OnSslSvrGetSession;
  TSslHandshakeDoneEvent OnSslHandshakeDone;

  TSslContext* GetSslContext() const { return Listener_->SslContext(); }
  void SetSslContext(TSslContext* context) { Listener_->SetSslContext(context); }
  const std::vector<std::string>& GetSslAcceptableHosts() const { return Listener_->SslAcceptableHosts; }
  void SetSslAcceptableHosts(const std::vector<std::string>& hosts) { Listener_->SetSslAcceptableHosts(hosts); }
  void SetAcceptableHostsList(const std::string& text) { Listener_->SetAcceptableHostsList(text); }
  // A handshake not finished within this time ends the connection.
  void SetSslHandshakeTimeoutMs(int ms) { Listener_->SslHandshakeTimeoutMs = ms; }

 protected:
  explicit TSslHttpServerPart(TCustomSslWSocket& listener);

  virtual void TransferSslVerifyPeer(TCustomWSocket* Sender, int32_t& Ok, TX509Base* Cert);
  virtual void TransferSslHandshakeDone(TCustomWSocket* Sender, uint16_t ErrCode, TX509Base* PeerCert,
                                        bool& Disconnect);
  virtual void TransferSslSetSessionIDContext(TCustomWSocket* Sender, std::string& SessionIDContext);
  virtual void TransferSslSvrNewSession(TCustomWSocket* Sender, ssl_session_st* SslSession,
                                        const unsigned char* SessId, int32_t Idlen, bool& AddToInternalCache);
  virtual void TransferSslSvrGetSession(TCustomWSocket* Sender, ssl_session_st*& SslSession,
                                        const unsigned char* SessId, int32_t Idlen, bool& IncRefCount);

 private:
  TCustomSslWSocket* Listener_;
};

class TSslHttpServer : public THttpServer, public TSslHttpServerPart {
 public:
  TSslHttpServer();
};

class TSslHttpMTServer : public THttpMTServer, public TSslHttpServerPart {
 public:
  TSslHttpMTServer();
};

}  // namespace bv::net
