// TSslWSocketServer / TSslWSocketMTServer: the TLS forms of the two listening
// servers. Each accepted client is set up exactly as by the plain listener
// (OnClientConnect fires first), then takes the listener's TLS settings
// (SslEnable, SslMode, SslContext, SslAcceptableHosts and the five TLS events
// below) and starts its side of the handshake; the banner follows, as
// plaintext queued until the handshake is done. A handshake that cannot be
// started aborts that client only (the listener keeps listening). With
// SslEnable false the listener serves plain clients.
//
// The TLS settings are those of the listening socket itself (every socket
// carries the TLS layer). Threads and ownership: as TWSocketServer /
// TWSocketMTServer; for the multi-threaded form the handshake starts on the
// worker, inside AfterClientCreated.
#pragma once

#include "engine/net/sockets/TWSocketMTServer.h"
#include "engine/net/sockets/TWSocketServer.h"

namespace bv::net {

// Every client socket carries the TLS layer: the TLS client classes are the plain ones.
using TSslWSocketClient = TWSocketClient;
using TSslWSocketMTClient = TWSocketMTClient;

class TSslWSocketServer : public TWSocketServer {
 public:
  TSslWSocketServer();

 protected:
  void TriggerClientConnect(TWSocketClient* client, uint16_t error) override;
};

class TSslWSocketMTServer : public TWSocketMTServer {
 public:
  TSslWSocketMTServer();

  void TriggerClientConnect(TWSocketMTClient* client, uint16_t error) override;
};

// The step both forms add after OnClientConnect: the client takes the
// listener's TLS settings and starts its handshake.
void StartClientTls(TCustomSslWSocket& listener, TCustomSslWSocket& client, uint16_t error);

}  // namespace bv::net
