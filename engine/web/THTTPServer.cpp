#include "engine/web/THTTPServer.h"

namespace bv::web {

THTTPServer::THTTPServer(httpServerThread& thread) : thread_(thread) { AuthDigestMethod = net::daBoth; }

THTTPServer::~THTTPServer() = default;

void THTTPServer::SetMaxClients(int32_t count) {
  MaxClients = count;
  WSocketServer().MaxClients = count;
}

}  // namespace bv::web
