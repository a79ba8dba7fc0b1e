// Event layer throughput: posting and dispatching, and a loopback echo through
// the asynchronous select emulation beside a plain epoll echo written here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/SocketWatch.h"
#include "platform/Window.h"

namespace {

using namespace plat;

// Every benchmark reaches the calling thread's loop through this. BM_Echo and CompareEcho call it
// first and discard the result, before any Window or SocketWatch is made.
EventLoop& Loop() {
  return EventLoop::ForThisThread();
}

// Each iteration posts `batch` WM_USER messages to w and then drains them on the same thread with
// ProcessMessages. n counts handler calls, so the items processed are messages actually
// dispatched. For example, Arg(64) over 1000 iterations gives 64000.
void BM_PostDispatchSameThread(benchmark::State& state) {
  EventLoop& loop = Loop();
  int64_t n = 0;
  Window w([&](Message&) { ++n; });
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) PostMessage(w.id(), WM_USER, i);
    loop.ProcessMessages();
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_PostDispatchSameThread)->Arg(1)->Arg(64)->Arg(1024);

void BM_PostDispatchCrossThread(benchmark::State& state) {
  EventLoop& loop = Loop();
  int64_t n = 0;
  Window w([&](Message&) { ++n; });
  const int64_t perIter = 100000;
  const int senders = static_cast<int>(state.range(0));
  // Senders post while this thread dispatches. n is touched only by the handler on this thread, so
  // no atomics are needed.
  for (auto _ : state) {
    // With 4 senders, each posts 100000 / 4 = 25000 messages. The total is exactly perIter, so
    // dispatching stops when this batch has been consumed.
    int64_t target = n + perIter;
    std::vector<std::thread> ts;
    for (int s = 0; s < senders; ++s)
      ts.emplace_back([&, id = w.id()] {
        for (int64_t i = 0; i < perIter / senders; ++i) PostMessage(id, WM_USER, i);
      });
    Message m;
    while (n < target && loop.GetMessage(m)) loop.Dispatch(m);
    // The join comes after the dispatch loop. By then every message has been posted and handled,
    // so the next iteration starts with an empty queue.
    for (auto& t : ts) t.join();
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_PostDispatchCrossThread)->Arg(1)->Arg(4)->UseRealTime();

// ---- loopback echo -------------------------------------------------------------

constexpr size_t kMsg = 64;
constexpr int kPairs = 16;

// Builds a connected loopback TCP pair through a throwaway listener. The zeroed address leaves
// port 0, so the kernel picks one, and getsockname reads it back for connect. TCP_NODELAY sends
// each 64-byte message at once. O_NONBLOCK makes recv return instead of waiting when a
// notification finds nothing to read.
void SocketPair(int& a, int& b) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(l, 4);
  socklen_t len = sizeof addr;
  getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  b = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
  int one = 1;
  for (int fd : {a, b}) {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

// Both ends of every pair run in this thread: the client end sends, the server
// end echoes, the client counts a round trip and sends again.
struct Echo {
  virtual ~Echo() = default;
  virtual int64_t run(int64_t roundTrips) = 0;  // returns round trips done
};

// Each socket end owns a Window whose handler receives that end's WM_SOCKET_SELECT notifications.
// All 32 ends are served by this thread's loop.
struct SelectEcho : Echo {
  struct End {
    int fd = -1;
    bool client = false;
    SocketWatch watch;
    std::unique_ptr<Window> wnd;
  };
  // The Ends are held by unique_ptr so their addresses stay fixed while the vector grows. The
  // handler lambdas keep raw `self` pointers to them.
  std::vector<std::unique_ptr<End>> ends;
  int64_t done = 0;

  SelectEcho() {
    for (int i = 0; i < kPairs; ++i) {
      int a, b;
      SocketPair(a, b);
      for (int fd : {a, b}) {
        auto e = std::make_unique<End>();
        e->fd = fd;
        e->client = fd == a;
        End* self = e.get();
        e->wnd = std::make_unique<Window>([this, self](Message& m) { onSelect(*self, m); });
        e->watch.select(fd, e->wnd->id(), WM_SOCKET_SELECT, FD_READ | FD_WRITE | FD_CLOSE);
        ends.push_back(std::move(e));
      }
    }
  }
  ~SelectEcho() override {
    for (auto& e : ends) {
      e->watch.clear();
      close(e->fd);
    }
  }
  // Notifications without FD_READ (write or close) are ignored. A client end receiving data
  // completes one round trip. inflight is decremented and then restored unless stopping, because
  // the resend below puts the message back in flight. A server end just echoes. recv results of
  // zero or less (end of stream, error, nothing to read) send nothing.
  void onSelect(End& e, Message& m) {
    if (!(SelectEvents(m.lParam) & FD_READ)) return;
    char buf[4096];
    ssize_t n = recv(e.fd, buf, sizeof buf, 0);
    e.watch.noteRecv(n, sizeof buf);
    if (n <= 0) return;
    if (e.client) {
      ++done;
      --inflight;
      if (stopping) return;
      ++inflight;
    }
    if (send(e.fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) < n) e.watch.noteWouldBlock();
  }
  // One 64-byte message per client end (16 in all) circulates. The first loop runs until done
  // reaches roundTrips, checking after each dispatch, so result equals roundTrips unless
  // GetMessage ends the loop. Draining until inflight is zero leaves no data on the sockets for
  // the next run.
  int64_t run(int64_t roundTrips) override {
    EventLoop& loop = Loop();
    done = 0;
    stopping = false;
    char msg[kMsg] = {};
    for (auto& e : ends) {
      if (!e->client) continue;
      send(e->fd, msg, sizeof msg, MSG_NOSIGNAL);
      ++inflight;
    }
    Message m;
    while (done < roundTrips && loop.GetMessage(m)) loop.Dispatch(m);
    int64_t result = done;
    stopping = true;  // let the messages in flight come home
    while (inflight > 0 && loop.GetMessage(m)) loop.Dispatch(m);
    return result;
  }
  int64_t inflight = 0;
  bool stopping = false;
};

// A single level-triggered epoll set watches EPOLLIN on all 32 descriptors. data.u32 is the index
// into fds and isClient.
struct PlainEcho : Echo {
  int ep;
  std::vector<int> fds;
  std::vector<bool> isClient;
  int64_t done = 0;
  PlainEcho() {
    ep = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < kPairs; ++i) {
      int a, b;
      SocketPair(a, b);
      for (int fd : {a, b}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(fds.size());
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        fds.push_back(fd);
        isClient.push_back(fd == a);
      }
    }
  }
  ~PlainEcho() override {
    for (int fd : fds) close(fd);
    close(ep);
  }
  // Same protocol as SelectEcho, with the stop test made once per epoll_wait batch. result can
  // therefore exceed roundTrips by the round trips completed within the last batch. Up to 16
  // clients may finish together.
  int64_t run(int64_t roundTrips) override {
    done = 0;
    int64_t inflight = 0;
    bool stopping = false;
    char msg[kMsg] = {};
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!isClient[i]) continue;
      send(fds[i], msg, sizeof msg, MSG_NOSIGNAL);
      ++inflight;
    }
    epoll_event evs[256];
    char buf[4096];
    int64_t result = 0;
    while (inflight > 0) {
      if (!stopping && done >= roundTrips) {
        stopping = true;
        result = done;
      }
      // 256 slots exceed the 32 descriptors, so one wait can report every ready end. A timeout of
      // -1 blocks until something is readable.
      int n = epoll_wait(ep, evs, 256, -1);
      for (int i = 0; i < n; ++i) {
        uint32_t k = evs[i].data.u32;
        ssize_t r = recv(fds[k], buf, sizeof buf, 0);
        if (r <= 0) continue;
        if (isClient[k]) {
          ++done;
          --inflight;
          if (stopping) continue;
          ++inflight;
        }
        send(fds[k], buf, static_cast<size_t>(r), MSG_NOSIGNAL);
      }
    }
    return result;
  }
};

// The echo is built once and reused, so only the runs are timed. kIsRate divides total round trips
// by elapsed time, giving round trips per second.
template <class E>
void BM_Echo(benchmark::State& state) {
  Loop();
  E echo;
  int64_t total = 0;
  for (auto _ : state) total += echo.run(20000);
  state.SetItemsProcessed(total);
  state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_Echo, PlainEcho)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Echo, SelectEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

// Interleaved timed runs of both echoes, printed as a ratio.
double RoundTripsPerSecond(Echo& e, int64_t trips) {
  auto t0 = std::chrono::steady_clock::now();
  int64_t n = e.run(trips);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(n) / s;
}

// Plain and emulated runs alternate five times at 100000 trips each, so drift in machine load
// falls on both. Because both sums are divided by 5, s / p is the ratio of the averages.
void CompareEcho() {
  Loop();
  PlainEcho plain;
  SelectEcho emulated;
  double p = 0, s = 0;
  for (int round = 0; round < 5; ++round) {
    p += RoundTripsPerSecond(plain, 100000);
    s += RoundTripsPerSecond(emulated, 100000);
  }
  std::printf("\nloopback echo, %d connections, %zu-byte messages, one thread:\n", kPairs, kMsg);
  std::printf("  plain epoll       %10.0f round trips/s\n", p / 5);
  std::printf("  select emulation  %10.0f round trips/s\n", s / 5);
  std::printf("  ratio emulation/plain = %.1f%% (goal: at least 85%%)\n", 100.0 * s / p);
}

}  // namespace

// CompareEcho runs after the registered benchmarks and after Shutdown, printing its summary below
// their report.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CompareEcho();
  return 0;
}
