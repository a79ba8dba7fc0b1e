// Test-only FTPS server: the TLS form of the FTP component alone, serving one
// root folder, its connections spread over worker threads.
//
//   tls_ftp_test_server --root DIR --cert PEM --key PEM [--port N] [--implicit-port N]
//                       [--types LIST] [--pasv-start N --pasv-size N] [--workers N]
//                       [--handshake-timeout MS]
//
// Prints "PORT <n>" (explicit TLS: AUTH) and "IMPLICIT <n>" (TLS from the first
// byte, a second component) once both listen on 127.0.0.1. --types lists the
// AUTH types allowed, comma separated, from "TLS", "SSL", "TLS-C", "TLS-P"
// (default TLS,SSL); "none" leaves TLS off on the explicit port. Every login
// is accepted and gets DIR as its home folder. Ends when killed.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/net/tls/TSslFtpServer.h"
#include "platform/EventLoop.h"
#include "platform/FdGuard.h"
#include "platform/LoopThread.h"

using namespace bv::net;

namespace {

TFtpSslTypes parseTypes(const std::string& list) {
  TFtpSslTypes t = 0;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "TLS") t |= FtpSslSet(ftpAuthTls);
    else if (item == "SSL") t |= FtpSslSet(ftpAuthSsl);
    else if (item == "TLS-C") t |= FtpSslSet(ftpAuthTlsC);
    else if (item == "TLS-P") t |= FtpSslSet(ftpAuthTlsP);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, port = "0", implicitPort = "0", cert, key, types = "TLS,SSL";
  int pasvStart = 0, pasvSize = 0, workerCount = 2, handshakeTimeout = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--root") root = v;
    else if (k == "--port") port = v;
    else if (k == "--implicit-port") implicitPort = v;
    else if (k == "--cert") cert = v;
    else if (k == "--key") key = v;
    else if (k == "--types") types = v;
    else if (k == "--pasv-start") pasvStart = std::atoi(v.c_str());
    else if (k == "--pasv-size") pasvSize = std::atoi(v.c_str());
    else if (k == "--workers") workerCount = std::atoi(v.c_str());
    else if (k == "--handshake-timeout") handshakeTimeout = std::atoi(v.c_str());
  }
  char real[PATH_MAX];
  if (root.empty() || cert.empty() || key.empty() || !::realpath(root.c_str(), real)) {
    std::fprintf(stderr, "usage: tls_ftp_test_server --root DIR --cert PEM --key PEM [options]\n");
    return 2;
  }
  root = std::string(real) + "/";

  plat::EventLoop loop;
  std::vector<std::unique_ptr<plat::LoopThread>> workers;
  for (int i = 0; i < (workerCount < 1 ? 1 : workerCount); ++i) {
    workers.push_back(std::make_unique<plat::LoopThread>(plat::LoopThread::Body{}, "ftps-worker"));
    workers.back()->Start();
  }
  TSslContext context;
  context.SetSslCertFile(cert);
  context.SetSslPrivKeyFile(key);
  try {
    context.InitContext();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TLS off: %s\n", e.what());
    return 3;
  }

  std::atomic<unsigned> next{0};
  auto setUp = [&](TSslFtpServer& server, const std::string& listenPort) {
    server.Addr = "127.0.0.1";
    server.Port = listenPort;
    server.Options = ftpsCwdCheck;
    server.SetPasvPortRangeStart(pasvStart);
    server.SetPasvPortRangeSize(pasvSize);
    server.SetSslContext(&context);
    if (handshakeTimeout > 0) server.ServerWSocket().SslHandshakeTimeoutMs = handshakeTimeout;
    server.OnClientConnect = [&root](TFtpMTServer*, TFtpCtrlSocket* client, uint16_t) {
      client->HomeDirectory = root;
      client->Directory = root;
    };
    server.OnCreateClient = [&](TFtpMTServer* srv, TSocket fd) {
      auto guard = std::make_shared<plat::FdGuard>(fd);
      const auto& worker = workers[next++ % workers.size()];
      plat::PostCall(worker->loopId(), [srv, guard] {
        TFtpCtrlSocket* client = srv->ClientClass();
        try {
          srv->AfterClientCreated(client, 0, guard->release());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "client refused: %s\n", e.what());
          if (!srv->IsClient(client)) delete client;
        }
      });
    };
  };
  TSslFtpServer explicitServer, implicitServer;
  setUp(explicitServer, port);
  explicitServer.FtpSslTypes = types == "none" ? 0 : parseTypes(types);
  setUp(implicitServer, implicitPort);
  implicitServer.FtpSslTypes = FtpSslSet(ftpImplizitSsl);
  try {
    explicitServer.Start();
    implicitServer.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listen failed: %s\n", e.what());
    return 1;
  }
  std::printf("PORT %d\nIMPLICIT %d\n", explicitServer.ListenPort(), implicitServer.ListenPort());
  std::fflush(stdout);
  return loop.Run();
}
