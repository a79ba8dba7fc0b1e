// Test-only FTP server: the FTP component alone with its default handlers,
// serving one root folder, its connections spread over worker threads (with
// --workers 0: the single-threaded component, all on the main thread); with a
// certificate, its TLS form.
//
//   ftp_test_server --root DIR [--port N] [--max-clients N] [--pasv-start N
//                   --pasv-size N] [--workers N] [--control-peer ADDR]
//                   [--data-stall-ms MS]
//                   [--cert PEM --key PEM [--types LIST] [--implicit-port N]
//                   [--handshake-timeout MS]]
//
// Prints "PORT <n>" once it listens on 127.0.0.1; every login is accepted and
// gets DIR as its home folder. Ends when killed. --control-peer makes every
// session believe its control connection came from ADDR (a text only: nothing
// is sent there), so that data connections from 127.0.0.1 count as foreign.
// --data-stall-ms shortens how long a download's last bytes may wait on a
// client that takes none of them.
// With --cert and --key, AUTH offers the types of --types (comma separated
// from "TLS", "SSL", "TLS-C", "TLS-P"; default TLS,SSL), and --implicit-port
// adds a second component with implicit TLS there ("IMPLICIT <n>" follows);
// without them AUTH, PBSZ, PROT and CCC are unknown commands, as for the plain
// component.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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
  std::string root, port = "0", controlPeer, cert, key, types = "TLS,SSL", implicitPort;
  int maxClients = 0, pasvStart = 0, pasvSize = 0, workerCount = 2, handshakeTimeout = 0, dataStall = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--root") root = v;
    else if (k == "--port") port = v;
    else if (k == "--max-clients") maxClients = std::atoi(v.c_str());
    else if (k == "--pasv-start") pasvStart = std::atoi(v.c_str());
    else if (k == "--pasv-size") pasvSize = std::atoi(v.c_str());
    else if (k == "--workers") workerCount = std::atoi(v.c_str());
    else if (k == "--control-peer") controlPeer = v;
    else if (k == "--cert") cert = v;
    else if (k == "--key") key = v;
    else if (k == "--types") types = v;
    else if (k == "--implicit-port") implicitPort = v;
    else if (k == "--handshake-timeout") handshakeTimeout = std::atoi(v.c_str());
    else if (k == "--data-stall-ms") dataStall = std::atoi(v.c_str());
  }
  char real[PATH_MAX];
  if (root.empty() || !::realpath(root.c_str(), real)) {
    std::fprintf(stderr, "usage: ftp_test_server --root DIR [options]\n");
    return 2;
  }
  root = std::string(real) + "/";

  plat::EventLoop loop;
  std::vector<std::unique_ptr<plat::LoopThread>> workers;
  for (int i = 0; i < workerCount; ++i) {
    workers.push_back(std::make_unique<plat::LoopThread>(plat::LoopThread::Body{}, "ftp-worker"));
    workers.back()->Start();
  }
  TSslContext context;
  const bool tls = !cert.empty() && !key.empty();
  if (tls) {
    context.SetSslCertFile(cert);
    context.SetSslPrivKeyFile(key);
    try {
      context.InitContext();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "TLS off: %s\n", e.what());
      return 3;
    }
  }

  std::atomic<unsigned> next{0};
  auto setUp = [&](auto& server, const std::string& listenPort, TFtpSslTypes sslTypes) {
    server.Addr = "127.0.0.1";
    server.Port = listenPort;
    server.MaxClients = maxClients;
    server.Options = ftpsCwdCheck;
    server.SetPasvPortRangeStart(pasvStart);
    server.SetPasvPortRangeSize(pasvSize);
    server.FtpSslTypes = sslTypes;
    server.SetSslContext(&context);
    if (handshakeTimeout > 0) server.ServerWSocket().SslHandshakeTimeoutMs = handshakeTimeout;
    if (dataStall > 0) server.DataStallTimeout = std::chrono::milliseconds(dataStall);
    server.OnClientConnect = [&root, &controlPeer](TFtpMTServer*, TFtpCtrlSocket* client, uint16_t) {
      client->HomeDirectory = root;
      client->Directory = root;
      if (!controlPeer.empty()) client->PeerAddrText = controlPeer;
    };
    if (workers.empty()) return;  // the single-threaded component serves them itself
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
  const bool implicit = tls && !implicitPort.empty();
  auto serve = [&](auto& server, auto& implicitServer) {
    setUp(server, port, tls && types != "none" ? parseTypes(types) : 0);
    if (implicit) setUp(implicitServer, implicitPort, FtpSslSet(ftpImplizitSsl));
    try {
      server.Start();
      if (implicit) implicitServer.Start();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "listen failed: %s\n", e.what());
      return 1;
    }
    std::printf("PORT %d\n", server.ListenPort());
    if (implicit) std::printf("IMPLICIT %d\n", implicitServer.ListenPort());
    std::fflush(stdout);
    return loop.Run();
  };
  if (workers.empty()) {
    TSslFtpServer server, implicitServer;
    return serve(server, implicitServer);
  }
  TSslFtpMTServer server, implicitServer;
  return serve(server, implicitServer);
}
