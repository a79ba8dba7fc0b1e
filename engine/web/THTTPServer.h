// THTTPServer: the listening component of one web server: the HTTP component's
// multi-threaded server with the server thread that owns it and a limit set on both the
// component and its listening socket.
//
// Thread: created, started, stopped and freed by its httpServerThread; its accept
// events run there, its connections' events on their workers.
#pragma once

#include "engine/net/http/HttpMTServer.h"

namespace bv::web {

class httpServerThread;

class THTTPServer : public net::THttpMTServer {
 public:
  explicit THTTPServer(httpServerThread& thread);
  ~THTTPServer() override;

  httpServerThread& ServerThread() { return thread_; }
  void SetMaxClients(int32_t count);
  // A new object for a parked connection (see httpServerClientClass::Unparked), on the
  // thread that takes it: bound to the listener and configured as an accepted one is.
  void ConfigureUnparked(net::THttpMTConnection& client);

 private:
  httpServerThread& thread_;
};

}  // namespace bv::web
