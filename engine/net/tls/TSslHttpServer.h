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

#include "engine/net/http/HttpMTServer.h"
#include "engine/net/tls/TSslServerEvents.h"
#include "engine/net/tls/TSslWSocketServer.h"

namespace bv::net {

// The TLS settings both forms publish, on their listening socket, and the
// five TLS events (TSslServerEvents) it passes on to each connection.
class TSslHttpServerPart : public TSslServerEvents {
 public:
  TSslContext* GetSslContext() const { return Listener_->SslContext(); }
  void SetSslContext(TSslContext* context) { Listener_->SetSslContext(context); }
  const std::vector<std::string>& GetSslAcceptableHosts() const { return Listener_->SslAcceptableHosts; }
  void SetSslAcceptableHosts(const std::vector<std::string>& hosts) { Listener_->SetSslAcceptableHosts(hosts); }
  void SetAcceptableHostsList(const std::string& text) { Listener_->SetAcceptableHostsList(text); }
  // A handshake not finished within this time ends the connection.
  void SetSslHandshakeTimeoutMs(int ms) { Listener_->SslHandshakeTimeoutMs = ms; }

 protected:
  explicit TSslHttpServerPart(TCustomSslWSocket& listener);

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
