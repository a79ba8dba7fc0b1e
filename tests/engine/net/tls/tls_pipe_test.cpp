// SslPipe: two library connections joined in memory, ciphertext handed over in
// arbitrary pieces.
#include <gtest/gtest.h>

#include <string>

#include "engine/net/tls/SslPipe.h"
#include "engine/net/tls/TSslContext.h"
#include "tests/engine/net/tls/TlsTestCerts.h"

using namespace bv::net;

namespace {

// Gathers every ciphertext byte the pipe has queued into one string, so the test can hand it to
// the other pipe whole or cut at any point it chooses.
std::string Drain(SslPipe& p) {
  std::string out;
  p.DrainCipherOut([&](const char* d, size_t n) { out.append(d, n); });
  return out;
}

}  // namespace

TEST(TlsPipe, PendingFindsRecordsWhoseStartTheLibraryAlreadyHolds) {
  bvtest::TlsTestCerts certs;
  ASSERT_TRUE(certs.ok());
  TSslContext sctx, cctx;
  sctx.SetSslCertFile(certs.pem("server"));
  sctx.SetSslPrivKeyFile(certs.key("server"));
  sctx.InitContext();
  cctx.InitContext();
  SslPipe server, client;
  ASSERT_TRUE(server.Open(sctx.SslCtx()));
  ASSERT_TRUE(client.Open(cctx.SslCtx()));
  server.SetServer(true);
  client.SetServer(false);
  // Each round moves the client's output to the server and the server's reply back. The cap of ten
  // rounds ends a stalled handshake, and the assertion below then fails instead of the loop
  // running forever.
  for (int i = 0; i < 10 && !(server.HandshakeFinished() && client.HandshakeFinished()); ++i) {
    client.Handshake();
    const std::string c = Drain(client);
    server.Feed(c.data(), c.size());
    server.Handshake();
    const std::string s = Drain(server);
    client.Feed(s.data(), s.size());
  }
  ASSERT_TRUE(server.HandshakeFinished() && client.HandshakeFinished());

  // 16384 bytes is the largest plaintext one TLS record carries, so the 5000 bytes travel as a
  // separate, second record.
  const std::string first(16384, 'a'), second(5000, 'b');
  ASSERT_EQ(client.Write(first.data(), static_cast<int>(first.size())), SslPipe::Ok);
  ASSERT_EQ(client.Write(second.data(), static_cast<int>(second.size())), SslPipe::Ok);
  const std::string wire = Drain(client);
  // The second record holds 5000 plaintext bytes, so the cut 1000 bytes before the end falls
  // inside it: the first record arrives whole, the second only in part.
  const size_t cut = wire.size() - 1000;  // the second record arrives in two pieces
  server.Feed(wire.data(), cut);
  std::string got(first.size() + second.size(), '\0');
  SslPipe::Status st;
  // Asking for both records' worth returns only the first, because the second cannot be decrypted
  // yet.
  int n = server.Read(got.data(), static_cast<int>(got.size()), false, st);
  EXPECT_EQ(n, static_cast<int>(first.size()));
  n = server.Read(got.data() + first.size(), static_cast<int>(second.size()), false, st);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(st, SslPipe::WantIO);  // the library now holds the start of the second record
  server.Feed(wire.data() + cut, wire.size() - cut);
  // Once the tail arrives, Pending must count the whole second record even though the library
  // already took in its start during the failed read.
  EXPECT_EQ(server.Pending(), static_cast<int>(second.size()));
  n = server.Read(got.data() + first.size(), static_cast<int>(second.size()), false, st);
  EXPECT_EQ(got, first + second);
}
