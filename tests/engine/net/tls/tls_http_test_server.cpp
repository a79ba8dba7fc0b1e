// Test-only HTTPS server: the TLS form of the multi-threaded HTTP server
// component alone, serving the files of one folder.
//
//   tls_http_test_server --root DIR --cert PEM --key PEM [--port N] [--workers N]
//                        [--ca PEM] [--ssl-dir DIR] [--handshake-timeout MS]
//
// Prints "PORT <n>" once it listens on 127.0.0.1. GET /<name> answers the file
// DIR/<name> (404 when there is none); GET /stream/<name> sends the same file
// in steps from the disk (for files too large to hold in memory) and closes
// the connection after it. GET /whoami answers the subject of the
// client's certificate. GET /renegotiate starts a renegotiation (TLS 1.2) or a
// key update (TLS 1.3) and answers "renegotiating". With --ca the server asks
// every client for a certificate issued by that authority and refuses clients
// without one. --ssl-dir points the TLS binding at a folder of its own; when
// the libraries cannot be used the reason goes to stderr ("TLS off: ...") and
// the server serves plain HTTP. Ends when killed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/net/sockets/TWSocketWorkerPool.h"
#include "engine/net/tls/Icslibeay.h"
#include "engine/net/tls/TSslHttpServer.h"
#include "platform/EventLoop.h"

using namespace bv::net;

namespace {

bool readFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return true;
}

// Sends a file in steps of kStep, the next one each time the last has left.
void Stream(THttpMTConnection* c, const std::string& path, THttpGetFlag& flags) {
  constexpr size_t kStep = 256 * 1024;
  struct State {
    int fd = -1;
    std::string buf;
    bool done = false;
    ~State() {
      if (fd >= 0) ::close(fd);
    }
  };
  auto st = std::make_shared<State>();
  st->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (st->fd < 0 || ::fstat(st->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    flags = hg404;
    return;
  }
  flags = hgWillSendMySelf;
  st->buf.resize(kStep);
  c->OnDataSent = [st, c](TCustomWSocket*, uint16_t) {
    if (st->done) return;
    const ssize_t n = ::read(st->fd, st->buf.data(), kStep);
    if (n > 0) {
      c->Send(st->buf.data(), static_cast<int>(n));
      return;
    }
    st->done = true;
    c->CloseConnection();
  };
  c->SendStr("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
             std::to_string(info.st_size) + "\r\nConnection: Close\r\n\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, port = "0", cert, key, ca, sslDir;
  int workers = 2, handshakeTimeout = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--root") root = v;
    else if (k == "--port") port = v;
    else if (k == "--cert") cert = v;
    else if (k == "--key") key = v;
    else if (k == "--ca") ca = v;
    else if (k == "--workers") workers = std::atoi(v.c_str());
    else if (k == "--ssl-dir") sslDir = v;
    else if (k == "--handshake-timeout") handshakeTimeout = std::atoi(v.c_str());
  }
  if (root.empty() || cert.empty() || key.empty()) {
    std::fprintf(stderr, "usage: tls_http_test_server --root DIR --cert PEM --key PEM [options]\n");
    return 2;
  }
  if (!sslDir.empty()) GSSL_DLL_DIR = sslDir;

  plat::EventLoop loop;
  TSslContext context;
  context.SetSslCertFile(cert);
  context.SetSslPrivKeyFile(key);
  if (!ca.empty()) {
    context.SetSslCAFile(ca);
    context.SetSslVerifyPeer(true);
    context.SetSslVerifyPeerModes(SslSet(SslVerifyMode_PEER) | SslSet(SslVerifyMode_FAIL_IF_NO_PEER_CERT));
  }
  TSslHttpMTServer server;
  bool tls = true;
  try {
    context.InitContext();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TLS off: %s\n", e.what());
    tls = false;
  }
  server.SetSslContext(&context);
  server.WSocketServer().SslEnable = tls;
  if (handshakeTimeout > 0) server.SetSslHandshakeTimeoutMs(handshakeTimeout);
  server.SetAddr("127.0.0.1");
  server.SetPortValue(port);
  server.ListenBacklog = 128;
  server.OnGetDocument = [&root](THttpServerBase*, THttpConnectionBase* c, THttpGetFlag& flags) {
    auto* socket = dynamic_cast<THttpMTConnection*>(c);
    if (c->Path == "/whoami") {
      std::string who = "none";
      for (int i = 0; socket && i < socket->PeerCertificates.Count(); ++i)
        if (socket->PeerCertificates[i]->VerifyDepth == 0) who = socket->PeerCertificates[i]->SubjectOneLine();
      c->AnswerString(flags, "", "text/plain", "", who + "\n");
      return;
    }
    if (c->Path == "/renegotiate") {
      const bool started = socket && socket->SslStartRenegotiation();
      c->AnswerString(flags, "", "text/plain", "", started ? "renegotiating\n" : "refused\n");
      return;
    }
    if (c->Path.rfind("/stream/", 0) == 0 && socket && c->Path.find("..") == std::string::npos) {
      Stream(socket, root + c->Path.substr(7), flags);
      return;
    }
    std::string body;
    if (c->Path.find("..") != std::string::npos || !readFile(root + c->Path, body)) {
      flags = hg404;
      return;
    }
    c->AnswerString(flags, "", "application/octet-stream", "", body);
  };

  TWSocketWorkerPool pool(server.WSocketServer(),
                          [&server](TCustomWSocketMTServer* owner) { return server.ClientClass(owner); });
  pool.OnError = [](const std::exception& e) { std::fprintf(stderr, "client refused: %s\n", e.what()); };
  pool.Start(workers < 1 ? 1 : workers);
  server.OnCreateClient = [&pool](TSocket fd) { pool.HandOff(fd); };
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listen failed: %s\n", e.what());
    return 1;
  }
  std::printf("PORT %d\n", server.BoundPort());
  std::fflush(stdout);
  return loop.Run();
}
