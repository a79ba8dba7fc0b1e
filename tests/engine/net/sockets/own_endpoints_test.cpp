// OwnEndpoints as the socket layer fills it: a listener's port and the local end of an
// outgoing connection are known while their sockets are open, and forgotten at close.
#include "engine/net/sockets/OwnEndpoints.h"

#include <gtest/gtest.h>

#include "engine/net/sockets/TWSocketServer.h"
#include "tests/engine/net/NetTestUtil.h"

namespace bv::net {
namespace {

using test::PumpUntil;

TEST(OwnEndpoints, ListenersAndOutgoingConnectionsAreKnownWhileOpen) {
  TWSocketServer server;
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  server.Banner.clear();
  sockaddr_in seenPeer{};
  bool own = false;
  server.OnClientConnect = [&](TCustomWSocket*, TWSocketClient* c, uint16_t) {
    c->GetPeerName(seenPeer);
    own = OwnEndpoints::IsOwnConnection(seenPeer);
  };
  server.Listen();
  const uint16_t port = server.LocalPortNumber();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(OwnEndpoints::IsListeningPort(port));

  TWSocket out;
  out.SetAddr("127.0.0.1");
  out.SetPort(std::to_string(port));
  out.Connect();
  ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 1; }));
  EXPECT_TRUE(own) << "the accepting side recognises the engine's own connection";

  // A connection from outside the socket layer is not ours.
  const int plain = test::ConnectPlain(port);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(plain, reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_FALSE(OwnEndpoints::IsOwnConnection(local));
  ::close(plain);

  out.Abort();
  EXPECT_FALSE(OwnEndpoints::IsOwnConnection(seenPeer));
  server.Close();
  EXPECT_FALSE(OwnEndpoints::IsListeningPort(port));
}

}  // namespace
}  // namespace bv::net
