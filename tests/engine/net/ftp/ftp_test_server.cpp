// Test-only FTP server: the FTP component alone with its default handlers,
// serving one root folder, its connections spread over worker threads.
//
//   ftp_test_server --root DIR [--port N] [--max-clients N] [--pasv-start N
//                   --pasv-size N] [--workers N] [--control-peer ADDR]
//
// Prints "PORT <n>" once it listens on 127.0.0.1; every login is accepted and
// gets DIR as its home folder. Ends when killed. --control-peer makes every
// session believe its control connection came from ADDR (a text only: nothing
// is sent there), so that data connections from 127.0.0.1 count as foreign.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/ftp/FtpMTServer.h"
#include "platform/EventLoop.h"
#include "platform/FdGuard.h"
#include "platform/LoopThread.h"

using namespace bv::net;

int main(int argc, char** argv) {
  std::string root, port = "0", controlPeer;
  int maxClients = 0, pasvStart = 0, pasvSize = 0, workerCount = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--root") root = v;
    else if (k == "--port") port = v;
    else if (k == "--max-clients") maxClients = std::atoi(v.c_str());
    else if (k == "--pasv-start") pasvStart = std::atoi(v.c_str());
    else if (k == "--pasv-size") pasvSize = std::atoi(v.c_str());
    else if (k == "--workers") workerCount = std::atoi(v.c_str());
    else if (k == "--control-peer") controlPeer = v;
  }
  char real[PATH_MAX];
  if (root.empty() || !::realpath(root.c_str(), real)) {
    std::fprintf(stderr, "usage: ftp_test_server --root DIR [options]\n");
    return 2;
  }
  root = std::string(real) + "/";

  plat::EventLoop loop;
  std::vector<std::unique_ptr<plat::LoopThread>> workers;
  for (int i = 0; i < (workerCount < 1 ? 1 : workerCount); ++i) {
    workers.push_back(std::make_unique<plat::LoopThread>(plat::LoopThread::Body{}, "ftp-worker"));
    workers.back()->Start();
  }

  TFtpMTServer server;
  server.Addr = "127.0.0.1";
  server.Port = port;
  server.MaxClients = maxClients;
  server.Options = ftpsCwdCheck;
  server.SetPasvPortRangeStart(pasvStart);
  server.SetPasvPortRangeSize(pasvSize);
  server.OnClientConnect = [&root, &controlPeer](TFtpMTServer*, TFtpCtrlSocket* client, uint16_t) {
    client->HomeDirectory = root;
    client->Directory = root;
    if (!controlPeer.empty()) client->PeerAddrText = controlPeer;
  };
  std::atomic<unsigned> next{0};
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
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listen failed: %s\n", e.what());
    return 1;
  }
  std::printf("PORT %d\n", server.ListenPort());
  std::fflush(stdout);
  return loop.Run();
}
