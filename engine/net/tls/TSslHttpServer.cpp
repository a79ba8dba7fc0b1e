#include "engine/net/tls/TSslHttpServer.h"

namespace bv::net {

TSslHttpServerPart::TSslHttpServerPart(TCustomSslWSocket& listener) : Listener_(&listener) {
  listener.SslMode = sslModeServer;
  BindTo(listener);  // each connection takes these bindings from the listener when it starts TLS
}

TSslHttpServer::TSslHttpServer()
    : THttpServer(std::make_unique<TSslWSocketServer>()), TSslHttpServerPart(WSocketServer()) {}

TSslHttpMTServer::TSslHttpMTServer()
    : THttpMTServer(std::make_unique<TSslWSocketMTServer>()), TSslHttpServerPart(WSocketServer()) {}

}  // namespace bv::net
