/*
 * Sets up the web server component: both digest methods by default, one connection limit on the
 * component and its listening socket alike, and an unparked connection bound to the listener, then
 * configured like an accepted one.
 */
#include "engine/web/THTTPServer.h"

namespace bv::web {

THTTPServer::THTTPServer(httpServerThread& thread) : thread_(thread) { AuthDigestMethod = net::daBoth; }

THTTPServer::~THTTPServer() = default;

void THTTPServer::SetMaxClients(int32_t count) {
  MaxClients = count;
  WSocketServer().MaxClients = count;
}

void THTTPServer::ConfigureUnparked(net::THttpMTConnection& client) {
  auto& listener = WSocketServer();
  {
    plat::RecursiveGuard g(listener.ClientListLock);
    client.Banner = listener.Banner;
    client.Server = &listener;
  }
  client.LingerOnOff = LingerOnOff;
  client.LingerTimeout = LingerTimeout;
  ConfigureConnection(&client);
}

}  // namespace bv::web
