// Test-only line server on TWSocketServer (default) or on the multi-threaded
// listener with a worker pool (--mt N). Driven by tests/e2e/test_net_*.py.
//
//   net_line_server [--mt N] [--max-clients N] [--banner TEXT] [--line-limit N]
//                   [--backlog N]
//
// Prints "PORT <n>" when listening, then one line per event:
//   CONNECT <name> <peer>      DISCONNECT <name> <error> <on-creating-thread 0|1>
//   CLOSED <name> <error>      LIMIT <name> <bytes>
//   FREED <name> <on-creating-thread 0|1>      LISTENER <message>
//   STOPPED created=<n> live=<n>
// Client commands (one per line): QUIT -> "BYE" and close; NAME -> "NAME <name>";
// anything else -> "ECHO <line>". Stops (orderly) on stdin EOF, SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "engine/net/sockets/TWSocketMTServer.h"
#include "engine/net/sockets/TWSocketServer.h"
#include "engine/net/sockets/TWSocketWorkerPool.h"
#include "platform/EventLoop.h"
#include "platform/ProcessLimits.h"

using namespace bv::net;

namespace {

std::mutex gOut;
void Emit(const std::string& line) {
  std::lock_guard<std::mutex> g(gOut);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::atomic<int> gFreed{0};

// Line handling shared by both client kinds.
template <class Base>
class LineClient : public Base {
 public:
  template <class Owner>
  explicit LineClient(Owner* owner) : Base(owner), creator_(std::this_thread::get_id()) {
    this->OnDataAvailable = [this](TCustomWSocket*, uint16_t) { OnLine(); };
    this->OnSessionClosed = [this](TCustomWSocket*, uint16_t e) {
      Emit("CLOSED " + this->Name + " " + std::to_string(e));
    };
    this->OnLineLimitExceeded = [this](TCustomWSocket*, int n, bool&) {
      Emit("LIMIT " + this->Name + " " + std::to_string(n));
    };
  }
  ~LineClient() override {
    ++gFreed;
    Emit("FREED " + this->Name + " " + (std::this_thread::get_id() == creator_ ? "1" : "0"));
  }
  bool OnCreatorThread() const { return std::this_thread::get_id() == creator_; }

 private:
  void OnLine() {
    std::string line = this->ReceiveStr();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line == "QUIT") {
      this->SendStr("BYE\r\n");
      this->CloseDelayed();
    } else if (line == "NAME") {
      this->SendStr("NAME " + this->Name + "\r\n");
    } else {
      this->SendStr("ECHO " + line + "\r\n");
    }
  }
  std::thread::id creator_;
};

using STClient = LineClient<TWSocketClient>;
using MTClient = LineClient<TWSocketMTClient>;

template <class Client>
void Configure(Client* c, int lineLimit) {
  c->SetLineMode(true);
  if (lineLimit != 0) c->LineLimit = lineLimit;
}

}  // namespace

int main(int argc, char** argv) {
  int workers = 0, maxClients = 0, lineLimit = 0, backlog = 128;
  std::string banner = "Welcome to TcpSrv";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--mt") workers = std::atoi(v.c_str());
    else if (k == "--max-clients") maxClients = std::atoi(v.c_str());
    else if (k == "--banner") banner = v;
    else if (k == "--line-limit") lineLimit = std::atoi(v.c_str());
    else if (k == "--backlog") backlog = std::atoi(v.c_str());
  }
  plat::RaiseFileLimit();
  plat::IgnoreSigpipe();

  // Signals and stdin end both ask the main loop to quit.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  const plat::LoopId mainLoop = loop.id();
  std::thread([mainLoop, set] {
    int sig = 0;
    sigwait(&set, &sig);
    plat::PostQuit(mainLoop);
  }).detach();
  std::thread([mainLoop] {
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    plat::PostQuit(mainLoop);
  }).detach();

  auto listen = [&](TWSocket& s) {
    s.Name = "LineSrv";
    s.SetAddr("127.0.0.1");
    s.SetPort("0");
    s.ListenBacklog = backlog;
    s.OnDebugDisplay = [](TCustomWSocket*, const std::string& m) {
      std::string one = m;
      for (auto& c : one)
        if (c == '\r' || c == '\n') c = ' ';
      Emit("LISTENER " + one);
    };
    s.Listen();
    Emit("PORT " + s.GetXPort());
  };

  if (workers <= 0) {
    auto* server = new TWSocketServer;
    server->Banner = banner;
    server->MaxClients = maxClients;
    server->ClientClass = [lineLimit](TCustomWSocketServer* owner) {
      auto* c = new STClient(owner);
      Configure(c, lineLimit);
      return c;
    };
    server->OnClientConnect = [](TCustomWSocket*, TWSocketClient* c, uint16_t) {
      Emit("CONNECT " + c->Name + " " + c->GetPeerAddr());
    };
    server->OnClientDisconnect = [](TCustomWSocket*, TWSocketClient* c, uint16_t e) {
      Emit("DISCONNECT " + c->Name + " " + std::to_string(e) + " 1");
    };
    listen(*server);
    loop.Run();
    server->Close();
    const int live = server->GetClientCount();
    const int64_t created = server->ClientCounter();
    delete server;  // frees the clients still connected
    Emit("STOPPED created=" + std::to_string(created) + " live=" + std::to_string(live) +
         " freed=" + std::to_string(gFreed.load()));
    return 0;
  }

  auto* server = new TWSocketMTServer;
  server->Banner = banner;
  server->MaxClients = maxClients;
  TWSocketWorkerPool pool(*server, [lineLimit](TCustomWSocketMTServer* owner) {
    auto* c = new MTClient(owner);
    Configure(c, lineLimit);
    return c;
  });
  pool.OnError = [](const std::exception& e) { Emit(std::string("LISTENER client set-up failed: ") + e.what()); };
  server->OnCreateClient = [&pool](TCustomWSocket*, TSocket fd) { pool.HandOff(fd); };
  server->OnClientConnect = [](TCustomWSocket*, TWSocketMTClient* c, uint16_t) {
    Emit("CONNECT " + c->Name + " " + c->GetPeerAddr());
  };
  server->OnClientDisconnect = [](TCustomWSocket*, TWSocketMTClient* c, uint16_t e) {
    Emit("DISCONNECT " + c->Name + " " + std::to_string(e) + " " +
         (static_cast<MTClient*>(c)->OnCreatorThread() ? "1" : "0"));
  };
  pool.Start(workers);
  listen(*server);
  loop.Run();
  server->Close();
  const int live = server->GetClientCount();
  pool.Stop();  // every worker frees its own clients, then ends
  const int64_t created = server->ClientCounter();
  const int left = server->GetClientCount();
  delete server;
  Emit("STOPPED created=" + std::to_string(created) + " live=" + std::to_string(live) +
       " freed=" + std::to_string(gFreed.load()) + " left=" + std::to_string(left));
  return 0;
}
