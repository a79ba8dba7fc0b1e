// TFtpServer: the FTP protocol component served on one thread.
//
// The same component as TFtpMTServer (properties, events, command table, handlers,
// replies, data connections) but for the hand-over of a new connection: there is no
// worker. When the listening socket reports a connection, the component creates the
// control connection itself from ClientClass, on its own thread, and runs
// AfterClientCreated there (list, name, adopt the handle, bind the events, options,
// OnClientConnect, banner or the too-many-users line). OnCreateClient is never fired.
//
// Thread: everything (listener, connections, their data connections and events) runs
// on the thread that created the component, which runs its plat::EventLoop; the client
// list's lock is then never contended.
// Lifetime: as TFtpMTServer: connections release themselves from that loop after
// leaving the list; stop, DisconnectAll and let the loop run before destroying it.
#pragma once

#include "engine/net/ftp/FtpMTServer.h"

namespace bv::net {

class TFtpServer : public TFtpMTServer {
 protected:
  void TriggerCreateClient(TSocket NewHSocket) override;
};

}  // namespace bv::net
