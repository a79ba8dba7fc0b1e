// TSslServerEvents: the five TLS events a server component publishes for the
// sockets it runs TLS on (verify, handshake done, session id context, new and
// found server sessions), fired through the virtual Transfer... operations with
// the socket concerned as Sender. BindTo points a socket's own events at them.
//
// Owner: the server component that derives from it; the bound sockets must not
// outlive it.
#pragma once

#include <string>

#include "engine/net/tls/TCustomSslWSocket.h"

namespace bv::net {

class TSslServerEvents {
 public:
  virtual ~TSslServerEvents() = default;

  TSslVerifyPeerEvent OnSslVerifyPeer;
  TSslSetSessionIDContext OnSslSetSessionIDContext;
  TSslSvrNewSession OnSslSvrNewSession;
  TSslSvrGetSession OnSslSvrGetSession;
  TSslHandshakeDoneEvent OnSslHandshakeDone;

  // The socket's five TLS events fire this component's Transfer... operations.
  void BindTo(TCustomSslWSocket& socket);
  static void Unbind(TCustomSslWSocket& socket);

 protected:
  virtual void TransferSslVerifyPeer(TCustomWSocket* Sender, int32_t& Ok, TX509Base* Cert);
  virtual void TransferSslHandshakeDone(TCustomWSocket* Sender, uint16_t ErrCode, TX509Base* PeerCert,
                                        bool& Disconnect);
  virtual void TransferSslSetSessionIDContext(TCustomWSocket* Sender, std::string& SessionIDContext);
  virtual void TransferSslSvrNewSession(TCustomWSocket* Sender, ssl_session_st* SslSession,
                                        const unsigned char* SessId, int32_t Idlen, bool& AddToInternalCache);
  virtual void TransferSslSvrGetSession(TCustomWSocket* Sender, ssl_session_st*& SslSession,
                                        const unsigned char* SessId, int32_t Idlen, bool& IncRefCount);
};

}  // namespace bv::net
