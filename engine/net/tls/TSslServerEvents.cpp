/*
 * Forwards the five TLS callbacks of a bound socket to the virtual Transfer... operations. Their
 * default bodies fire the matching public event of the component when one is assigned, so a
 * derived component can override a Transfer... operation to act before or instead of the public
 * event.
 */
#include "engine/net/tls/TSslServerEvents.h"

namespace bv::net {

// Each lambda captures this, so a bound socket must not fire after the component is gone; any
// handlers the socket held before are replaced.
void TSslServerEvents::BindTo(TCustomSslWSocket& s) {
  s.OnSslVerifyPeer = [this](TCustomWSocket* w, int32_t& ok, TX509Base* c) { TransferSslVerifyPeer(w, ok, c); };
  s.OnSslHandshakeDone = [this](TCustomWSocket* w, uint16_t e, TX509Base* c, bool& d) {
    TransferSslHandshakeDone(w, e, c, d);
  };
  s.OnSslSetSessionIDContext = [this](TCustomWSocket* w, std::string& id) { TransferSslSetSessionIDContext(w, id); };
  s.OnSslSvrNewSession = [this](TCustomWSocket* w, ssl_session_st* ss, const unsigned char* id, int32_t n,
                                bool& add) { TransferSslSvrNewSession(w, ss, id, n, add); };
  s.OnSslSvrGetSession = [this](TCustomWSocket* w, ssl_session_st*& ss, const unsigned char* id, int32_t n,
                                bool& inc) { TransferSslSvrGetSession(w, ss, id, n, inc); };
}

// Static because it only clears the socket's five handlers and needs no component; after it the
// socket fires nothing here.
void TSslServerEvents::Unbind(TCustomSslWSocket& s) {
  s.OnSslVerifyPeer = nullptr;
  s.OnSslHandshakeDone = nullptr;
  s.OnSslSetSessionIDContext = nullptr;
  s.OnSslSvrNewSession = nullptr;
  s.OnSslSvrGetSession = nullptr;
}

void TSslServerEvents::TransferSslVerifyPeer(TCustomWSocket* Sender, int32_t& Ok, TX509Base* Cert) {
  // With no event assigned, every in/out parameter (Ok here) keeps the value the socket passed in.
  if (OnSslVerifyPeer) OnSslVerifyPeer(Sender, Ok, Cert);
}
void TSslServerEvents::TransferSslHandshakeDone(TCustomWSocket* Sender, uint16_t ErrCode, TX509Base* PeerCert,
                                                bool& Disconnect) {
  if (OnSslHandshakeDone) OnSslHandshakeDone(Sender, ErrCode, PeerCert, Disconnect);
}
void TSslServerEvents::TransferSslSetSessionIDContext(TCustomWSocket* Sender, std::string& SessionIDContext) {
  if (OnSslSetSessionIDContext) OnSslSetSessionIDContext(Sender, SessionIDContext);
}
void TSslServerEvents::TransferSslSvrNewSession(TCustomWSocket* Sender, ssl_session_st* SslSession,
                                                const unsigned char* SessId, int32_t Idlen,
                                                bool& AddToInternalCache) {
  // AddToInternalCache and, below, SslSession and IncRefCount are passed by reference, so what the
  // event handler sets goes back to the socket.
  if (OnSslSvrNewSession) OnSslSvrNewSession(Sender, SslSession, SessId, Idlen, AddToInternalCache);
}
void TSslServerEvents::TransferSslSvrGetSession(TCustomWSocket* Sender, ssl_session_st*& SslSession,
                                                const unsigned char* SessId, int32_t Idlen, bool& IncRefCount) {
  if (OnSslSvrGetSession) OnSslSvrGetSession(Sender, SslSession, SessId, Idlen, IncRefCount);
}

}  // namespace bv::net
