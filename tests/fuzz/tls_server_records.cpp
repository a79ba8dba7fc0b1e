// Fuzz target: the server side of the TLS layer (SslPipe on a server context)
// fed records it did not expect. The first input byte chooses the stage:
//   even: the bytes stand for everything the client sends, from the first byte;
//   odd:  a real client completes the handshake first, then the bytes follow as
//         further records (application data, alerts, handshake messages).
// The rest is cut into pieces, each led by a byte giving its length, fed one at
// a time; after each the server drives the handshake, reads plaintext, and
// sends an answer; the session ends with a close-notify.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/net/tls/SslPipe.h"
#include "engine/net/tls/TSslContext.h"

namespace {

using namespace bv::net;

struct Contexts {
  TSslContext server, client;
  bool ok = false;
};

Contexts* gContexts = nullptr;

std::string Drain(SslPipe& p) {
  std::string out;
  p.DrainCipherOut([&](const char* d, size_t n) { out.append(d, n); });
  return out;
}

void Serve(SslPipe& server) {
  if (!server.HandshakeFinished()) {
    if (server.Handshake() != SslPipe::Ok) return;
  }
  char buf[4096];
  SslPipe::Status st = SslPipe::Ok;
  while (server.Read(buf, sizeof buf, false, st) > 0) {
  }
  if (st == SslPipe::Ok || st == SslPipe::WantIO) server.Write("answer", 6);
  server.Pending();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/tls-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) return 0;
  const std::string d = dir;
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
                          "/k.pem -out " + d + "/c.pem -days 2 -subj /CN=localhost >/dev/null 2>&1";
  gContexts = new Contexts;
  if (std::system(cmd.c_str()) != 0) return 0;
  try {
    gContexts->server.SetSslCertFile(d + "/c.pem");
    gContexts->server.SetSslPrivKeyFile(d + "/k.pem");
    gContexts->server.InitContext();
    gContexts->client.InitContext();
    gContexts->ok = true;
  } catch (const std::exception& e) {
    fprintf(stderr, "no TLS for the fuzz target: %s\n", e.what());
  }
  std::system(("rm -rf '" + d + "'").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gContexts || !gContexts->ok || size == 0) return 0;
  SslPipe server;
  if (!server.Open(gContexts->server.SslCtx())) return 0;
  server.SetServer(true);
  if (data[0] & 1) {
    SslPipe client;
    if (!client.Open(gContexts->client.SslCtx())) return 0;
    client.SetServer(false);
    for (int i = 0; i < 6 && !(server.HandshakeFinished() && client.HandshakeFinished()); ++i) {
      client.Handshake();
      const std::string hello = Drain(client);
      server.Feed(hello.data(), hello.size());
      server.Handshake();
      const std::string back = Drain(server);
      client.Feed(back.data(), back.size());
    }
    if (!server.HandshakeFinished()) __builtin_trap();  // two honest ends always agree
  }
  size_t pos = 1;
  while (pos < size) {
    const size_t len = std::min<size_t>(data[pos] + 1, size - pos - 1);
    ++pos;
    server.Feed(data + pos, len);
    pos += len;
    Serve(server);
    Drain(server);
  }
  server.Shutdown();
  Drain(server);
  server.TakeCipherIn();
  return 0;
}
