// THTTPServer: the listening component of one web server: the HTTP component's
// multi-threaded server with the server thread that owns it, its connection limit and
// its admission ledger (THttpServerBase::Protect).
//
// Thread: created, started, stopped and freed by its httpServerThread, which opens its
// listening socket; the server's carriers accept from that socket (the listener's own
// accept events are off: TCustomWSocket::Unwatch), and the connections' events run
// where each connection runs (its carrier, or an own worker).
#pragma once

#include "engine/net/http/HttpMTServer.h"

namespace bv::web {

class httpServerThread;

class THTTPServer : public net::THttpMTServer {
 public:
  explicit THTTPServer(httpServerThread& thread);
  ~THTTPServer() override;

  httpServerThread& ServerThread() { return thread_; }
  // The limit of the component and its listening socket; once listening, the server
  // thread leaves it to the admission ledger (the listener's own check is set to none).
  void SetMaxClients(int32_t count);
  // A new object for a parked connection (see httpServerClientClass::Unparked), on the
  // thread that takes it: bound to the listener and configured as an accepted one is.
  void ConfigureUnparked(net::THttpMTConnection& client);

 private:
  httpServerThread& thread_;
};

}  // namespace bv::web
