// OwnEndpoints: the process's own TCP endpoints, as the socket layer opens them.
//
//   OwnEndpoints::IsListeningPort(30000)       a socket of this process listens on that port
//   OwnEndpoints::IsOwnConnection(peer)        peer is the local end of one of this
//                                              process's own outgoing connections
//
// Every TCustomWSocket registers what it opens and forgets it when its descriptor
// closes: a stream listener its port (on any address), an outgoing stream connection
// its local address and port (taken before the connection starts, so an accept at the
// other end always finds it). The FTP component refuses a data connection to one of
// the listening ports, and the administration endpoint refuses a request arriving over
// one of the engine's own connections: no client can make the engine talk to itself.
//
// Thread-safe (one process-wide lock); the counts allow several sockets per port.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace bv::net {

class OwnEndpoints {
 public:
  static bool IsListeningPort(uint16_t port);
  static bool IsOwnConnection(const sockaddr_in& peer);

  // Called by the socket layer.
  static void AddListening(uint16_t port);
  static void RemoveListening(uint16_t port);
  static void AddOutgoing(const sockaddr_in& local);
  static void RemoveOutgoing(const sockaddr_in& local);
};

}  // namespace bv::net
