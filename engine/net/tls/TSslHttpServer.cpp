#include "engine/net/tls/TSslHttpServer.h"

namespace bv::net {

TSslHttpServerPart::TSslHttpServerPart(TCustomSslWSocket& listener) : Listener_(&listener) {
  listener.SslMode = sslModeServer;
  // Each connection takes these bindings from the listener when it starts TLS.
  listener.OnSslVerifyPeer = [this](TCustomWSocket* s, int32_t& ok, TX509Base* cert) {
    TransferSslVerifyPeer(s, ok, cert);
  };
  listener.OnSslHandshakeDone = [this](TCustomWSocket* s, uint16_t code, TX509Base* cert, bool& disconnect) {
    TransferSslHandshakeDone(s, code, cert, disconnect);
  };
  listener.OnSslSetSessionIDContext = [this](TCustomWSocket* s, std::string& id) {
    TransferSslSetSessionIDContext(s, id);
  };
  listener.OnSslSvrNewSession = [this](TCustomWSocket* s, ssl_session_st* session, const unsigned char* id,
                                       int32_t len, bool& add) { TransferSslSvrNewSession(s, session, id, len, add); };
  listener.OnSslSvrGetSession = [this](TCustomWSocket* s, ssl_session_st*& session, const unsigned char* id,
                                       int32_t len, bool& inc) { TransferSslSvrGetSession(s, session, id, len, inc); };
}

void TSslHttpServerPart::TransferSslVerifyPeer(TCustomWSocket* Sender, int32_t& Ok, TX509Base* Cert) {
  if (OnSslVerifyPeer) OnSslVerifyPeer(Sender, Ok, Cert);
}
void TSslHttpServerPart::TransferSslHandshakeDone(TCustomWSocket* Sender, uint16_t ErrCode, TX509Base* PeerCert,
                                                  bool& Disconnect) {
  if (OnSslHandshakeDone) OnSslHandshakeDone(Sender, ErrCode, PeerCert, Disconnect);
}
void TSslHttpServerPart::TransferSslSetSessionIDContext(TCustomWSocket* Sender, std::string& SessionIDContext) {
  if (OnSslSetSessionIDContext) OnSslSetSessionIDContext(Sender, SessionIDContext);
}
void TSslHttpServerPart::TransferSslSvrNewSession(TCustomWSocket* Sender, ssl_session_st* SslSession,
                                                  const unsigned char* SessId, int32_t Idlen,
                                                  bool& AddToInternalCache) {
  if (OnSslSvrNewSession) OnSslSvrNewSession(Sender, SslSession, SessId, Idlen, AddToInternalCache);
}
void TSslHttpServerPart::TransferSslSvrGetSession(TCustomWSocket* Sender, ssl_session_st*& SslSession,
                                                  const unsigned char* SessId, int32_t Idlen, bool& IncRefCount) {
  if (OnSslSvrGetSession) OnSslSvrGetSession(Sender, SslSession, SessId, Idlen, IncRefCount);
}

TSslHttpServer::TSslHttpServer()
    : THttpServer(std::make_unique<TSslWSocketServer>()), TSslHttpServerPart(WSocketServer()) {}

TSslHttpMTServer::TSslHttpMTServer()
    : THttpMTServer(std::make_unique<TSslWSocketMTServer>()), TSslHttpServerPart(WSocketServer()) {}

}  // namespace bv::net
