// Socket suite benchmarks on loopback.
//
//   BM_BulkPlain/<chunk>     plain blocking send() of chunks over a TCP pair
//   BM_BulkTBuffer/<chunk>   the same bytes through TWSocket: Send a chunk, wait for
//                            OnDataSent, send the next (the RETR/GET hot path)
//   BM_AcceptHandOffBanner   connect -> accept -> worker hand-off -> banner -> close,
//                            8 workers, 4 client threads (connections per second)
// Counters: MB/s as bytes_per_second; sends/MB = successful send calls per MiB.
// Syscalls per MiB in total: run one filter under `strace -f -c` (bench/net/README).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/TCustomSyncWSocket.h"
#include "engine/net/TWSocketMTServer.h"
#include "engine/net/TWSocketWorkerPool.h"
#include "platform/EventLoop.h"
#include "platform/LoopThread.h"

using namespace bv::net;

namespace {

constexpr int64_t kTransfer = 256LL << 20;  // bytes per iteration

std::pair<int, int> LoopbackPair() {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 4);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int s = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(l);
  return {s, c};
}

void Drain(int fd, int64_t total) {
  std::vector<char> buf(256 * 1024);
  int64_t got = 0;
  while (got < total) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += n;
  }
}

void BM_BulkPlain(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::string data(chunk, 'x');
  int64_t sends = 0;
  for (auto _ : state) {
    auto [a, b] = LoopbackPair();
    std::thread rx(Drain, b, kTransfer);
    int64_t sent = 0;
    while (sent < kTransfer) {
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), kTransfer - sent));
      ssize_t n = ::send(a, data.data(), want, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
      ++sends;
    }
    rx.join();
    ::close(a);
    ::close(b);
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
  state.counters["sends/MB"] = benchmark::Counter(static_cast<double>(sends) / (state.iterations() * (kTransfer >> 20)));
}

void BM_BulkTBuffer(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  std::string data(static_cast<size_t>(chunk), 'x');
  int64_t sends = 0;
  for (auto _ : state) {
    auto [a, b] = LoopbackPair();
    std::thread rx(Drain, b, kTransfer);
    std::promise<void> done;
    plat::LoopThread worker;
    TWSocket* sock = nullptr;
    int64_t sent = 0;
    worker.onTerminate = [&](plat::LoopThread&) { delete sock; };
    worker.Start();
    plat::PostCall(worker.loopId(), [&, fd = a] {
      sock = new TWSocket;
      sock->OnSendData = [&](TCustomWSocket*, int) { ++sends; };
      // Pacing as the file transfers do it: the next chunk when the last is out.
      sock->OnDataSent = [&](TCustomWSocket* s, uint16_t) {
        if (sent >= kTransfer) return;
        int want = static_cast<int>(std::min<int64_t>(chunk, kTransfer - sent));
        sent += want;
        s->Send(data.data(), want);
        if (sent >= kTransfer) done.set_value();
      };
      sock->Dup(fd);
    });
    done.get_future().wait();
    rx.join();
    worker.Stop();
    worker.Join();
    ::close(b);
  }
  state.SetBytesProcessed(state.iterations() * kTransfer);
  state.counters["sends/MB"] = benchmark::Counter(static_cast<double>(sends) / (state.iterations() * (kTransfer >> 20)));
}

void BM_AcceptHandOffBanner(benchmark::State& state) {
  plat::LoopThread serverThread;
  serverThread.Start();
  TWSocketMTServer* server = nullptr;
  TWSocketWorkerPool* pool = nullptr;
  uint16_t port = 0;
  plat::RunSync(serverThread.loopId(), [&] {
    server = new TWSocketMTServer;
    pool = new TWSocketWorkerPool(*server, nullptr);
    pool->Start(8);
    server->OnCreateClient = [&](TCustomWSocket*, TSocket fd) { pool->HandOff(fd); };
    server->SetAddr("127.0.0.1");
    server->SetPort("0");
    server->ListenBacklog = 512;
    server->Listen();
    port = static_cast<uint16_t>(std::stoi(server->GetXPort()));
  });
  const int kClients = 4, kPerClient = 250;
  int64_t conns = 0;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([port] {
        char buf[64];
        for (int i = 0; i < kPerClient; ++i) {
          int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(port);
          if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            size_t got = 0;
            while (got < 19) {  // "Welcome to TcpSrv\r\n"
              ssize_t n = ::recv(c, buf, sizeof buf, 0);
              if (n <= 0) break;
              got += static_cast<size_t>(n);
            }
          }
          ::close(c);
        }
      });
    }
    for (auto& t : clients) t.join();
    conns += kClients * kPerClient;
  }
  state.counters["conn/s"] = benchmark::Counter(static_cast<double>(conns), benchmark::Counter::kIsRate);
  plat::RunSync(serverThread.loopId(), [&] {
    server->Close();
    pool->Stop();
    delete pool;
    delete server;
  });
  serverThread.Stop();
  serverThread.Join();
}

}  // namespace

BENCHMARK(BM_BulkPlain)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkTBuffer)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AcceptHandOffBanner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
