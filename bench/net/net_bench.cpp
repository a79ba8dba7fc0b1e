// Socket suite benchmarks on loopback.
//
//   BM_BulkPlain/<chunk>     plain blocking send() of chunks over a TCP pair
//   BM_BulkTBuffer/<chunk>   the same bytes through TWSocket: Send a chunk, wait for
//                            OnDataSent, send the next (the RETR/GET hot path)
//   BM_AcceptHandOffBanner   connect -> accept -> worker hand-off -> banner -> close,
//                            8 workers, 4 client threads (connections per second)
// Counters: MB/s as bytes_per_second; sends/MB = successful send calls per MiB.
// A closing comparison prints the medians of alternating plain and TBuffer transfers
// as a ratio; run_net_bench.py adds syscalls per MiB counted with strace.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "engine/net/sockets/TWSocketMTServer.h"
#include "engine/net/sockets/TWSocketWorkerPool.h"
#include "platform/EventLoop.h"
#include "platform/LoopThread.h"
#include "tests/engine/net/NetTestUtil.h"

using namespace bv::net;
using bv::net::test::ConnectPlain;
using bv::net::test::LoopbackPair;

namespace {

constexpr int64_t kTransfer = 256LL << 20;  // bytes per iteration

void Drain(int fd, int64_t total) {
  std::vector<char> buf(256 * 1024);
  int64_t got = 0;
  while (got < total) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += n;
  }
}

// One transfer of `total` bytes with plain blocking send() of `chunk`-byte pieces;
// returns the number of successful send calls.
int64_t TransferPlain(size_t chunk, int64_t total) {
  std::string data(chunk, 'x');
  int64_t sends = 0;
  auto [a, b] = LoopbackPair();
  std::thread rx(Drain, b, total);
  int64_t sent = 0;
  while (sent < total) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), total - sent));
    ssize_t n = ::send(a, data.data(), want, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += n;
    ++sends;
  }
  rx.join();
  ::close(a);
  ::close(b);
  return sends;
}

// The same bytes through TWSocket on a worker loop: Send a chunk, wait for
// OnDataSent, send the next. Returns the number of send calls the socket made.
int64_t TransferTBuffer(int chunk, int64_t total) {
  std::string data(static_cast<size_t>(chunk), 'x');
  int64_t sends = 0;
  auto [a, b] = LoopbackPair();
  std::thread rx(Drain, b, total);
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
      if (sent >= total) return;
      int want = static_cast<int>(std::min<int64_t>(chunk, total - sent));
      sent += want;
      s->Send(data.data(), want);
      if (sent >= total) done.set_value();
    };
    sock->Dup(fd);
  });
  done.get_future().wait();
  rx.join();
  worker.Stop();
  worker.Join();
  ::close(b);
  return sends;
}

void BM_BulkPlain(benchmark::State& state) {
  int64_t sends = 0;
  for (auto _ : state) sends += TransferPlain(static_cast<size_t>(state.range(0)), kTransfer);
  state.SetBytesProcessed(state.iterations() * kTransfer);
  state.counters["sends/MB"] = benchmark::Counter(static_cast<double>(sends) / (state.iterations() * (kTransfer >> 20)));
}

void BM_BulkTBuffer(benchmark::State& state) {
  int64_t sends = 0;
  for (auto _ : state) sends += TransferTBuffer(static_cast<int>(state.range(0)), kTransfer);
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
          int c = ConnectPlain(port);
          if (c < 0) continue;
          size_t got = 0;
          while (got < 19) {  // "Welcome to TcpSrv\r\n"
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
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

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Alternating timed transfers of both paths, medians printed as a ratio: on a
// shared machine figures drift between runs, so both are measured in turns.
void CompareBulk(size_t chunk, int rounds) {
  std::vector<double> plain, tbuf;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    TransferPlain(chunk, kTransfer);
    auto t1 = std::chrono::steady_clock::now();
    TransferTBuffer(static_cast<int>(chunk), kTransfer);
    auto t2 = std::chrono::steady_clock::now();
    const double mib = static_cast<double>(kTransfer >> 20);
    plain.push_back(mib / std::chrono::duration<double>(t1 - t0).count());
    tbuf.push_back(mib / std::chrono::duration<double>(t2 - t1).count());
  }
  const double p = Median(plain), t = Median(tbuf);
  std::printf("\nloopback bulk transfer, %zu-byte chunks, %d alternating rounds of %lld MiB (medians):\n", chunk,
              rounds, static_cast<long long>(kTransfer >> 20));
  std::printf("  plain socket pair     %8.0f MiB/s\n", p);
  std::printf("  TBuffer/OnDataSent    %8.0f MiB/s\n", t);
  std::printf("  ratio TBuffer/plain = %.1f%% (goal: at least 80%%)\n", 100.0 * t / p);
}

}  // namespace

// Besides the Google Benchmark options:
//   --one=plain|tbuffer [--mib=N] [--chunk=N]   one transfer and exit (for strace -c)
//   --compare-rounds=N                           rounds of the closing comparison (default 7, 0 = none)
int main(int argc, char** argv) {
  std::string one;
  int64_t mib = 64;
  long chunk = 64 << 10;
  int rounds = 7;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--one=", 0) == 0) one = a.substr(6);
    else if (a.rfind("--mib=", 0) == 0) mib = std::stoll(a.substr(6));
    else if (a.rfind("--chunk=", 0) == 0) chunk = std::stol(a.substr(8));
    else if (a.rfind("--compare-rounds=", 0) == 0) rounds = std::stoi(a.substr(17));
    else rest.push_back(argv[i]);
  }
  if (!one.empty()) {
    const int64_t total = mib << 20;
    int64_t sends = one == "plain" ? TransferPlain(static_cast<size_t>(chunk), total)
                                   : TransferTBuffer(static_cast<int>(chunk), total);
    std::printf("%s: %lld MiB in %ld-byte chunks, %lld send calls\n", one.c_str(), static_cast<long long>(mib), chunk,
                static_cast<long long>(sends));
    return 0;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (rounds > 0) CompareBulk(static_cast<size_t>(chunk), rounds);
  return 0;
}
