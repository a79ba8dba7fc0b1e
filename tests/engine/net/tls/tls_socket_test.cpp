// The TLS socket layer between two sockets of this process on loopback: the
// handshake and its failures, data both ways, the orderly ends (close with data
// waiting, a peer without close-notify, both-ways shutdown back to plain text),
// renegotiation, and hostile peers (silence, garbage).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "engine/net/tls/Icsssleay.h"
#include "engine/net/tls/TSslWSocketServer.h"
#include "tests/engine/net/NetTestUtil.h"
#include "tests/engine/net/tls/TlsTestCerts.h"

using namespace bv::net;
using test::PumpUntil;

namespace {

// One end of a connection: a socket and what it saw.
struct End {
  // Held by pointer so the socket's address stays fixed for the handlers that capture it in Bind.
  std::unique_ptr<TWSocket> socket = std::make_unique<TWSocket>();
  std::string got;
  std::vector<std::string> events;  // "handshake <code>", "data", "closed <code>", "shutdown"
  int handshakes = 0;
  // Stays -1 until the first handshake report, so a test can tell "no report" apart from any code.
  int lastHandshakeCode = -1;
  int closes = 0;
  int dataSent = 0;
  // Code of the most recent close; the tests treat 0 as an orderly end.
  uint16_t closeCode = 0;
  // When false, the bound data handler returns at once and leaves the bytes unread.
  bool readInHandler = true;

  End() { Bind(); }
  // Copying is refused because the handlers bound in the constructor capture this: a copy would
  // have them update the original.
  End(const End&) = delete;

  void Bind() {
    TWSocket* s = socket.get();
    s->OnSslHandshakeDone = [this](TCustomWSocket*, uint16_t code, TX509Base*, bool&) {
      ++handshakes;
      lastHandshakeCode = code;
      events.push_back("handshake " + std::to_string(code));
    };
    s->OnDataAvailable = [this, s](TCustomWSocket*, uint16_t) {
      if (!readInHandler) return;
      char buf[16384];
      int n;
      while ((n = s->Receive(buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      events.push_back("data");
    };
    s->OnSessionClosed = [this](TCustomWSocket*, uint16_t code) {
      ++closes;
      closeCode = code;
      events.push_back("closed " + std::to_string(code));
    };
    s->OnDataSent = [this](TCustomWSocket*, uint16_t) { ++dataSent; };
    // The shutdown completion is only logged; its arguments are ignored.
    s->OnSslShutDownComplete = [this](TCustomWSocket*, bool, int32_t) { events.push_back("shutdown"); };
  }
};

// Joins a server end and a client end over loopback with TLS on both: the
// handshakes start at once. Handlers set on the ends before stay.
void Join(End& s, End& cl, TSslContext& sctx, TSslContext& cctx, bool clientTls = true) {
  // sf becomes the server's descriptor and cf the client's. Every TLS setting is assigned before
  // Dup, because adopting the descriptor is what starts the handshake.
  auto [sf, cf] = test::LoopbackPair();
  s.socket->SslEnable = true;
  s.socket->SslMode = sslModeServer;
  s.socket->SetSslContext(&sctx);
  // With clientTls false the client stays plain while the server still expects a TLS handshake.
  cl.socket->SslEnable = clientTls;
  cl.socket->SslMode = sslModeClient;
  cl.socket->SetSslContext(&cctx);
  s.socket->Dup(sf);
  cl.socket->Dup(cf);
}

class TlsSocket : public ::testing::Test {
 protected:
  // The server presents the test server certificate. The client trusts only the test authority and
  // verifies its peer, so every chain check below runs against that authority.
  void SetUp() override {
    ASSERT_TRUE(certs.ok());
    serverCtx.SetSslCertFile(certs.pem("server"));
    serverCtx.SetSslPrivKeyFile(certs.key("server"));
    clientCtx.SetSslCAFile(certs.pem("ca"));
    clientCtx.SetSslVerifyPeer(true);
  }

  void Connect(bool clientTls = true) { Join(server, client, serverCtx, clientCtx, clientTls); }

  // Waits only until both ends have reported a handshake, whatever its code; callers check
  // lastHandshakeCode themselves.
  bool Established() {
    return PumpUntil([&] { return server.handshakes > 0 && client.handshakes > 0; });
  }

  bvtest::TlsTestCerts certs;
  TSslContext serverCtx, clientCtx;
  End server, client;
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  // A fixed pattern that depends on position, so a lost, repeated or reordered chunk breaks the
  // comparison. For example, i = 7 gives (917 + 1) & 0xFF = 150.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

}  // namespace

TEST_F(TlsSocket, HandshakeThenDataBothWays) {
  Connect();
  // Sent before the handshake has finished, so the socket must hold this plaintext and encrypt it
  // once TLS is up; the wait for server.got below proves it arrived.
  client.socket->SendStr("sent before the handshake ended");
  ASSERT_TRUE(Established());
  EXPECT_EQ(server.lastHandshakeCode, 0);
  EXPECT_EQ(client.lastHandshakeCode, 0);
  EXPECT_EQ(client.socket->SslVersion(), "TLSv1.3");
  EXPECT_EQ(client.socket->LastVerifyResult(), 0);
  // Index 1 is checked as the server's own certificate. Depth 0 marks the end of the chain, and
  // its name must match localhost.
  ASSERT_EQ(client.socket->PeerCertificates.Count(), 2) << "the server's certificate and its issuer";
  EXPECT_EQ(client.socket->PeerCertificates[1]->VerifyDepth, 0);
  EXPECT_TRUE(client.socket->PeerCertificates[1]->PostConnectionCheck("localhost"));
  ASSERT_TRUE(PumpUntil([&] { return server.got == "sent before the handshake ended"; }));

  // Three MiB plus 17 bytes spans many records, and the last record is a short one.
  const std::string big = Bytes(3 * 1024 * 1024 + 17);
  // Reset so that only notifications for the large send are counted.
  server.dataSent = 0;
  server.socket->Send(big.data(), static_cast<int>(big.size()));
  // A longer 15-second limit for the large transfer.
  ASSERT_TRUE(PumpUntil([&] { return client.got.size() >= big.size(); }, 15000));
  EXPECT_TRUE(client.got == big);
  ASSERT_TRUE(PumpUntil([&] { return server.dataSent > 0; }));
  // A further 50 ms gives any second OnDataSent time to arrive before the count is checked.
  test::PumpFor(50);
  EXPECT_EQ(server.dataSent, 1) << "one OnDataSent once the plaintext has left";
  EXPECT_EQ(server.closes + client.closes, 0);
}

TEST_F(TlsSocket, CloseDeliversWaitingDataThenSendsCloseNotify) {
  Connect();
  ASSERT_TRUE(Established());
  bool closing = false;
  TWSocket* s = server.socket.get();
  // This handler replaces the bound one. The socket is closed while "last words" is still unread,
  // so Close must deliver that data through a later notification before it reports the close.
  s->OnDataAvailable = [&](TCustomWSocket*, uint16_t) {
    if (!closing) {  // the first notification closes without reading
      closing = true;
      s->Close();
      return;
    }
    char buf[256];
    int n;
    while ((n = s->Receive(buf, sizeof buf)) > 0) server.got.append(buf, static_cast<size_t>(n));
    server.events.push_back("data");
  };
  client.socket->SendStr("last words");
  ASSERT_TRUE(PumpUntil([&] { return server.closes > 0 && client.closes > 0; }));
  EXPECT_EQ(server.got, "last words");
  EXPECT_EQ(server.events.back(), "closed 0");
  EXPECT_EQ(server.events[server.events.size() - 2], "data") << "delivered before the close";
  EXPECT_EQ(client.closeCode, 0) << "a close-notify, then the end of the stream";
  // After the close the socket has given up its descriptor.
  EXPECT_EQ(server.socket->SocketHandle(), INVALID_SOCKET);
}

TEST_F(TlsSocket, EveryRecordBeforeTheCloseIsDelivered) {
  // One read per notification, in large steps (as the FTP data connection
  // reads): reads leave partial records in the library between notifications.
  const std::string data = Bytes(3 * 1024 * 1024 + 7);
  // Four fresh connections, because where reads split records differs from run to run.
  for (int round = 0; round < 4; ++round) {
    End s, cl;
    TWSocket* sock = s.socket.get();
    // With this option each notification makes a single 256 KiB Receive. Whatever the library has
    // decrypted beyond that must bring another notification, or the end of the data would be lost.
    sock->ComponentOptions = wsoNoReceiveLoop;
    sock->OnDataAvailable = [&s, sock](TCustomWSocket*, uint16_t) {
      std::string buf(256 * 1024, '\0');
      const int n = sock->Receive(buf.data(), static_cast<int>(buf.size()));
      if (n > 0) s.got.append(buf.data(), static_cast<size_t>(n));
    };
    Join(s, cl, serverCtx, clientCtx);
    // A client that closes as soon as it has written would reset the connection
    // if tickets came after its close (as the FTP data connections, no tickets).
    Icsssleay::f_SSL_set_num_tickets(s.socket->SslHandle(), 0);
    // Queued in 64 KiB chunks: 3 MiB + 7 bytes makes 48 full chunks and a 7-byte tail.
    for (size_t off = 0; off < data.size(); off += 65536)
      cl.socket->Send(data.data() + off, static_cast<int>(std::min<size_t>(65536, data.size() - off)));
    // The client closes once its queued data has left, so its close-notify follows the last
    // record.
    cl.socket->OnDataSent = [&](TCustomWSocket*, uint16_t) { cl.socket->Close(); };
    ASSERT_TRUE(PumpUntil([&] { return s.closes > 0; }, 15000)) << round;
    // Every record must arrive before an orderly close is reported (code 0), in every round.
    EXPECT_EQ(s.closeCode, 0) << round;
    EXPECT_EQ(s.got.size(), data.size()) << round;
    EXPECT_TRUE(s.got == data) << round;
  }
}

TEST_F(TlsSocket, PeerWithoutCloseNotifyClosesOnceAfterItsData) {
  Connect();
  ASSERT_TRUE(Established());
  client.socket->SendStr("tail");
  // Waits until "tail" has left the client. The raw FIN below bypasses TLS and would otherwise
  // race the queued record.
  ASSERT_TRUE(PumpUntil([&] { return client.socket->AllSent(); }));
  ::shutdown(client.socket->SocketHandle(), SHUT_WR);  // FIN without a close-notify
  ASSERT_TRUE(PumpUntil([&] { return server.closes > 0; }));
  // Extra pumping so that a second close report, if one came, would be counted.
  test::PumpFor(100);
  EXPECT_EQ(server.got, "tail");
  EXPECT_EQ(server.closes, 1);
  // An end of stream without a close-notify still closes with code 0, once, after the data.
  EXPECT_EQ(server.closeCode, 0);
}

// Each case gives the server a different certificate, checked by the same verifying client
// context. A failed check shows as code 1 in the client's handshake report.
TEST_F(TlsSocket, VerificationFailuresEndTheHandshake) {
  struct Case {
    const char* name;
    std::string cert, key;
    int clientCode;
  } cases[] = {
      {"trusted", certs.pem("server"), certs.key("server"), 0},
      {"untrusted issuer", certs.pem("other"), certs.key("other"), 1},
      {"expired", certs.pem("expired"), certs.key("expired"), 1},
  };
  for (const auto& c : cases) {
    TSslContext sctx;
    sctx.SetSslCertFile(c.cert);
    sctx.SetSslPrivKeyFile(c.key);
    End s, cl;
    Join(s, cl, sctx, clientCtx);
    ASSERT_TRUE(PumpUntil([&] { return cl.handshakes > 0 && s.handshakes > 0; })) << c.name;
    EXPECT_EQ(cl.lastHandshakeCode, c.clientCode) << c.name;
    // Only the failing cases must close. Successful connections end when their Ends are destroyed
    // at the end of the iteration.
    if (c.clientCode != 0) {
      ASSERT_TRUE(PumpUntil([&] { return cl.closes > 0 && s.closes > 0; })) << c.name;
      EXPECT_EQ(cl.closeCode, kWSAECONNABORTED) << c.name;
      EXPECT_NE(s.lastHandshakeCode, 0) << c.name << ": the server hears of it too";
      // The client sees exactly one handshake report and then one close, with no data event
      // between them.
      EXPECT_EQ(cl.events, (std::vector<std::string>{"handshake 1", "closed 10053"})) << c.name;
    }
  }
}

TEST_F(TlsSocket, ClientCertificatesAreCheckedByTheServer) {
  serverCtx.SetSslCAFile(certs.pem("ca"));
  serverCtx.SetSslVerifyPeer(true);
  // FAIL_IF_NO_PEER_CERT makes a client that offers nothing fail the handshake instead of
  // connecting unverified.
  serverCtx.SetSslVerifyPeerModes(SslSet(SslVerifyMode_PEER) | SslSet(SslVerifyMode_FAIL_IF_NO_PEER_CERT));
  TX509Base clientCert, otherCert;
  clientCert.LoadFromPemFile(certs.pem("client"));
  clientCert.PrivateKeyLoadFromPemFile(certs.key("client"));
  otherCert.LoadFromPemFile(certs.pem("other"));
  otherCert.PrivateKeyLoadFromPemFile(certs.key("other"));
  struct Case {
    const char* name;
    TX509Base* offered;
    bool refuseInHandler;
    bool ok;
  } cases[] = {
      {"no certificate", nullptr, false, false},
      {"issued by the trusted authority", &clientCert, false, true},
      {"issued by another authority", &otherCert, false, false},
      {"refused by the verify handler", &clientCert, true, false},
  };
  for (const auto& c : cases) {
    End s, cl;
    std::vector<std::string> verified;
    // Records the subject name of each certificate the server's verify hook sees. Setting ok to 0
    // overrides the library's verdict, which the "refused" case uses to fail a chain that would
    // pass.
    s.socket->OnSslVerifyPeer = [&](TCustomWSocket*, int32_t& ok, TX509Base* cert) {
      verified.push_back(cert->SubjectCName());
      if (c.refuseInHandler) ok = 0;
    };
    // Answers the server's request with the case's certificate, or with null for "no certificate".
    cl.socket->OnSslCliCertRequest = [&](TCustomWSocket*, TX509Base*& cert) { cert = c.offered; };
    TSslContext cctx;  // a fresh client context per case: the certificate callback is per context
    cctx.SetSslCAFile(certs.pem("ca"));
    cctx.SetSslVerifyPeer(true);
    Join(s, cl, serverCtx, cctx);
    ASSERT_TRUE(PumpUntil([&] { return s.handshakes > 0; })) << c.name;
    // The server's handshake code is 0 exactly in the cases expected to succeed.
    EXPECT_EQ(s.lastHandshakeCode == 0, c.ok) << c.name;
    if (c.ok) {
      // As on the client side, index 1 holds the peer's own certificate.
      ASSERT_EQ(s.socket->PeerCertificates.Count(), 2) << c.name;
      EXPECT_EQ(s.socket->PeerCertificates[1]->SubjectCName(), "Test Client");
      EXPECT_EQ(s.socket->LastVerifyResult(), 0);
    }
    // The hook is only expected to run when a certificate was offered.
    if (c.offered) {
      EXPECT_FALSE(verified.empty()) << c.name;
    }
    // For failing cases, waits for a close on either end before the Ends are destroyed; successful
    // cases go straight on.
    PumpUntil([&] { return s.closes + cl.closes > 0 || c.ok; });
  }
}

TEST_F(TlsSocket, RenegotiationAndKeyUpdateKeepTheSession) {
  // The first pass caps the server at TLS 1.2; the second leaves it free to pick 1.3.
  for (const bool tls12 : {true, false}) {
    TSslContext sctx, cctx;
    sctx.SetSslCertFile(certs.pem("server"));
    sctx.SetSslPrivKeyFile(certs.key("server"));
    sctx.InitContext();
    cctx.InitContext();
    if (tls12) {
      // The cap needs the context already initialized so that SslCtx returns it; the version check
      // below shows that the cap took effect.
      ASSERT_TRUE(Icsssleay::f_SSL_CTX_set_max_proto_version(sctx.SslCtx(), TLS1_2_VERSION));
    }
    End s, cl;
    Join(s, cl, sctx, cctx);
    ASSERT_TRUE(PumpUntil([&] { return s.handshakes > 0 && cl.handshakes > 0; }));
    EXPECT_EQ(s.socket->SslVersion(), tls12 ? "TLSv1.2" : "TLSv1.3");
    // On 1.2 this starts a renegotiation. TLS 1.3 has no renegotiation, and the same call must
    // still succeed, which the handshake count below shows is a key update.
    ASSERT_TRUE(s.socket->SslStartRenegotiation()) << (tls12 ? "1.2" : "1.3");
    cl.socket->SendStr("after");
    ASSERT_TRUE(PumpUntil([&] { return s.got == "after"; })) << (tls12 ? "1.2" : "1.3");
    s.socket->SendStr("back");
    ASSERT_TRUE(PumpUntil([&] { return cl.got == "back"; }));
    // A 1.2 renegotiation reports a second handshake; on 1.3 the count stays at one.
    if (tls12)
      ASSERT_TRUE(PumpUntil([&] { return s.handshakes == 2; })) << "the renegotiation reports its end";
    else
      EXPECT_EQ(s.handshakes, 1) << "a key update is no handshake";
    EXPECT_EQ(s.closes + cl.closes, 0);
  }
}

TEST_F(TlsSocket, ShutdownBothWaysReturnsToPlainText) {
  Connect();
  ASSERT_TRUE(Established());
  // Sends plaintext as soon as the client's shutdown completes, so the server must take bytes that
  // follow the close-notify as plain text.
  client.socket->OnSslShutDownComplete = [&](TCustomWSocket*, bool, int32_t) {
    client.events.push_back("shutdown");
    client.socket->SendStr("plain after");  // may reach the server right behind its close-notify
  };
  // Both ends start the shutdown, so close-notify goes both ways before either returns to plain
  // text.
  server.socket->SslBiShutDownAsync();
  client.socket->SslBiShutDownAsync();
  ASSERT_TRUE(PumpUntil([&] { return server.got == "plain after"; }));
  // The shutdown turns TLS off on both sockets and leaves the connection open: SslEnable is false,
  // the state is sslNone, and there are no close reports.
  EXPECT_FALSE(server.socket->SslEnable);
  EXPECT_FALSE(client.socket->SslEnable);
  EXPECT_EQ(server.socket->SslState(), sslNone);
  server.socket->SendStr("plain back");
  ASSERT_TRUE(PumpUntil([&] { return client.got == "plain back"; }));
  EXPECT_EQ(server.closes + client.closes, 0);
}

// Only the server side is a socket here; the peer is the raw descriptor cf, which writes each
// case's bytes.
TEST_F(TlsSocket, SilentOrGarbagePeersAreDroppedWithTheirDescriptor) {
  struct Case {
    const char* name;
    std::string sent;
    uint16_t code;
  } cases[] = {
      {"silent", "", kWSAETIMEDOUT},
      {"half a hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), kWSAETIMEDOUT},
      {"plain HTTP", "GET / HTTP/1.0\r\n\r\n", kWSAECONNABORTED},
  };
  for (const auto& c : cases) {
    End s;
    auto [sf, cf] = test::LoopbackPair();
    s.socket->SslEnable = true;
    s.socket->SslMode = sslModeServer;
    // A 300 ms handshake limit makes the two timeout cases end well within the 3000 ms wait. Plain
    // HTTP is rejected at once as not TLS and closes as aborted.
    s.socket->SslHandshakeTimeoutMs = 300;
    s.socket->SetSslContext(&serverCtx);
    s.socket->Dup(sf);
    test::WriteAll(cf, c.sent);
    ASSERT_TRUE(PumpUntil([&] { return s.closes > 0; }, 3000)) << c.name;
    EXPECT_EQ(s.closeCode, c.code) << c.name;
    // In each case, a failed handshake report with code 1 comes first, before the close.
    EXPECT_EQ(s.events.front(), "handshake 1") << c.name;
    EXPECT_EQ(s.socket->SocketHandle(), INVALID_SOCKET) << c.name;
    char b;
    // Either recv result counts: 0 for an end of stream, negative for a reset. Both show that the
    // drop reached the peer.
    EXPECT_EQ(::recv(cf, &b, 1, 0) <= 0, true) << c.name << ": the peer sees the end";
    ::close(cf);
  }
}

TEST_F(TlsSocket, ListenerStartsTlsOnEachClientAndSurvivesOnesThatCannot) {
  TSslWSocketServer listener;
  listener.SetAddr("127.0.0.1");
  // Port 0 lets the system choose; GetXPort then reads back the port actually bound.
  listener.SetPort("0");
  listener.Banner = "hello over tls";
  listener.SetSslContext(&serverCtx);
  std::vector<uint16_t> handshakes;
  listener.OnSslHandshakeDone = [&](TCustomWSocket*, uint16_t code, TX509Base*, bool&) { handshakes.push_back(code); };
  listener.Listen();
  const auto port = static_cast<uint16_t>(std::stoi(listener.GetXPort()));
  auto connectClient = [&](End& e) {
    e.socket->SslEnable = true;
    e.socket->SetSslContext(&clientCtx);
    // ConnectPlain opens a plain TCP connection, which the client socket adopts with TLS enabled
    // and the verifying client context.
    e.socket->Dup(test::ConnectPlain(port));
  };
  End first;
  connectClient(first);
  // The banner arrives with CRLF and only after the handshake, so it was sent over TLS.
  ASSERT_TRUE(PumpUntil([&] { return first.got == "hello over tls\r\n"; })) << "the banner, after the handshake";
  // The listener's handler saw exactly one handshake, and it succeeded.
  EXPECT_EQ(handshakes, std::vector<uint16_t>{0});

  // A context that cannot be set up: that client is dropped, the listener goes on.
  TSslContext broken;
  broken.SetSslCertFile(certs.file("nothing.pem"));
  listener.SetSslContext(&broken);
  End second;
  connectClient(second);
  ASSERT_TRUE(PumpUntil([&] { return second.closes > 0; }));
  // The bad context costs only that one client: the listener keeps listening and, with the good
  // context restored, serves the third client normally.
  EXPECT_EQ(listener.State(), wsListening);
  listener.SetSslContext(&serverCtx);
  End third;
  connectClient(third);
  ASSERT_TRUE(PumpUntil([&] { return third.got == "hello over tls\r\n"; }));

  // With TLS off the listener serves plain clients.
  listener.SslEnable = false;
  End raw;
  raw.socket->Dup(test::ConnectPlain(port));
  ASSERT_TRUE(PumpUntil([&] { return raw.got == "hello over tls\r\n"; }));
}

TEST_F(TlsSocket, SessionsReachTheOwnersCacheEvents) {
  TSslContext sctx;
  sctx.SetSslCertFile(certs.pem("server"));
  sctx.SetSslPrivKeyFile(certs.key("server"));
  // A server-side session cache with a default ID context, which is what makes new sessions reach
  // OnSslSvrNewSession.
  sctx.SetSslSessionCacheModes(SslSet(sslSESS_CACHE_SERVER));
  sctx.SetSslDefaultSessionIDContext("tls-test");
  End s, cl;
  int created = 0;
  std::string idContextAsked;
  s.socket->OnSslSvrNewSession = [&](TCustomWSocket*, ssl_session_st* session, const unsigned char*, int32_t len,
                                     bool& keep) {
    EXPECT_NE(session, nullptr);
    EXPECT_GT(len, 0);
    keep = false;  // the library keeps its own reference
    ++created;
  };
  // The socket's handler replaces the context's default "tls-test". idContextAsked records the
  // value it set, proving the handler was asked.
  s.socket->OnSslSetSessionIDContext = [&](TCustomWSocket*, std::string& id) { idContextAsked = id = "per-socket"; };
  ssl_session_st* offered = nullptr;
  // On this first connection the client's new session must not be a reused one.
  cl.socket->OnSslCliNewSession = [&](TCustomWSocket*, ssl_session_st* session, bool reused, bool& inc) {
    EXPECT_FALSE(reused);
    offered = session;
    inc = false;
  };
  Join(s, cl, sctx, clientCtx);
  ASSERT_TRUE(PumpUntil([&] { return s.handshakes > 0 && cl.handshakes > 0; }));
  ASSERT_TRUE(PumpUntil([&] { return created > 0; })) << "TLS 1.3 hands out its session with a ticket";
  EXPECT_EQ(idContextAsked, "per-socket");
  EXPECT_NE(offered, nullptr);
}
