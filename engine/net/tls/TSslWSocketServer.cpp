/*
 * Gives both listening servers TLS defaults and, after each accepted client's usual connect
 * handling, copies the listener's TLS settings onto that client and starts its side of the
 * handshake.
 */
#include "engine/net/tls/TSslWSocketServer.h"

namespace bv::net {

namespace {
// Defaults set in the constructors (TLS on, port 443, tcp, every IPv4 address, server mode), so
// the owner can change any of them before listening.
template <class Listener>
void setTlsDefaults(Listener& s) {
  s.SslEnable = true;
  s.SetPort("443");
  s.SetProto("tcp");
  s.SetAddr("0.0.0.0");
  s.SslMode = sslModeServer;
}
}  // namespace

void StartClientTls(TCustomSslWSocket& listener, TCustomSslWSocket& client, uint16_t error) {
  // A client that failed to connect, is no longer connected or already has a TLS state is left as
  // it is.
  if (error != 0 || client.State() != wsConnected || client.SslState() != sslNone) return;
  client.SslEnable = listener.SslEnable;
  if (!client.SslEnable) return;
  client.SslMode = listener.SslMode;
  client.SslAcceptableHosts = listener.SslAcceptableHosts;
  client.SetSslContext(listener.SslContext());
  // The handlers are copied as the listener holds them, so bindings made on the listener (as
  // BindTo does) reach every client.
  client.OnSslVerifyPeer = listener.OnSslVerifyPeer;
  client.OnSslSetSessionIDContext = listener.OnSslSetSessionIDContext;
  client.OnSslSvrNewSession = listener.OnSslSvrNewSession;
  client.OnSslSvrGetSession = listener.OnSslSvrGetSession;
  client.OnSslHandshakeDone = listener.OnSslHandshakeDone;
  client.SslHandshakeTimeoutMs = listener.SslHandshakeTimeoutMs;
  try {
    if (client.SslMode == sslModeServer)
      client.AcceptSslHandshake();
    else
      client.StartSslHandshake();
  } catch (const std::exception& e) {
    // A handshake that throws turns TLS off and aborts this client only, reporting through its own
    // background exception handler.
    client.SslEnable = false;
    client.Abort();
    client.HandleBackGroundException(e);
  }
}

TSslWSocketServer::TSslWSocketServer() { setTlsDefaults(*this); }

void TSslWSocketServer::TriggerClientConnect(TWSocketClient* client, uint16_t error) {
  TWSocketServer::TriggerClientConnect(client, error);
  // Only a client this server still counts as its own is given TLS after the base handling.
  if (IsClient(client)) StartClientTls(*this, *client, error);
}

TSslWSocketMTServer::TSslWSocketMTServer() { setTlsDefaults(*this); }

void TSslWSocketMTServer::TriggerClientConnect(TWSocketMTClient* client, uint16_t error) {
  TWSocketMTServer::TriggerClientConnect(client, error);
  if (IsClient(client)) StartClientTls(*this, *client, error);
}

}  // namespace bv::net
