// The server thread's life: start-up, the message loop, the tick, the kicks, the
// reports to the container, the hand-over of accepted sockets (and the 503 refusal
// above the connection limit), the disconnect, and the tear-down.
#include "engine/web/httpServerThread.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverCache.h"
#include "engine/shell/serverContainer.h"
#include "engine/web/THTTPServer.h"
#include "engine/web/TICSCGI.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpThreadManager.h"
#include "engine/web/httpUpload.h"
#include "engine/web/httpWebMessages.h"
#include "engine/web/isapi/TDXISAPI.h"
#include "platform/ServiceLog.h"

namespace bv::web {
namespace {

// A deep accept queue: bursts of new connections are not dropped before the accept.
constexpr int kListenBacklog = 1024;
// Sockets refused above the limit are kept (answered, write side shut) until their
// request has arrived, so closing them never resets the answer away; at most this many.
constexpr size_t kMaxRefusedKept = 256;
constexpr auto kRefusedKeep = std::chrono::seconds(1);

std::string nowText() { return accounts::LogDateTime(2, accounts::LocalTimeOf(::time(nullptr))); }

}  // namespace

httpServerThread::httpServerThread(httpServer& controller, const httpServerSettings& settings)
    : plat::LoopThread({}, "http-server"),
      controller_(controller),
      permissions_(controller.Permissions()),
      settings_(settings),
      serverName_(controller.Name()),
      containerWindow_(controller.ContainerWindow()),
      serverId_(controller.ServerId()),
      cache_(controller.Container() ? &controller.Container()->Cache() : nullptr) {}

httpServerThread::~httpServerThread() {
  Stop();
  Join();
  std::lock_guard<std::mutex> g(rootsLock_);
  for (auto& [path, fd] : rootFds_) ::close(fd);
}

void httpServerThread::Execute() {
  SetPriority(plat::ThreadPriority::Higher);
  if (CreateServer() && StartListening()) {
    pool_ = std::make_unique<httpThreadManager>(
        [this](THTTPThread& w, int fd, const plat::ConnectionEnds& ends) { CreateClientOnWorker(w, fd, ends); });
    CreateCGIRunner();
    CreateISAPIHost();
    permissions_.AttachScriptHosts(isapiLink_.get(), cgi_.get());
    permissions_.LoadCGIISAPISettings();
    if (auto d = permissions_.FindDomain(shell::names::kDefaultName)) d->StartLog();
    loop().setThreadMessageHandler([this](plat::Message& m) { HandleThreadMessage(m); });
    parkWindow_ = std::make_unique<plat::Window>([this](plat::Message& m) {
      if (m.msg == WM_HTTPSERVER_PARKED) Unpark(static_cast<int>(m.wParam));
    });
    {
      std::lock_guard<std::mutex> g(parkLock_);
      parkOpen_ = true;
    }
    plat::Message m;
    while (!Terminated() && loop().GetMessage(m)) loop().Dispatch(m);
    if (auto d = permissions_.FindDomain(shell::names::kDefaultName)) d->FlushLog();
    server_->StopListening();
    listening_.store(false);
    CloseRefused(true);
    if (isapi_) isapi_->AbortRequests();  // workers waiting on extensions come out first
    // The parked connections end here, on this thread (nothing parks any more), and are
    // freed at once: this loop dispatches no more.
    CloseParked(true, true);
    server_->WSocketServer().DestroyOwnClients();
    parkWindow_.reset();
    CloseAllConnections();
    permissions_.SaveCGIISAPISettings();
    permissions_.AttachScriptHosts(nullptr, nullptr);
    pool_->StopAll();
    pool_.reset();
    FreeISAPIHost();  // no worker is inside it any more
    cgi_.reset();
    for (const auto& d : permissions_.GetDomainsSnapshot()) d->FlushLog();
    ReportClientCount();
  }
  server_.reset();
  if (cache_) cache_->RemoveWebListings(serverName_, permissions_.GetDomainNames(), "<All Users>");
}

// ---- start -----------------------------------------------------------------------------------

bool httpServerThread::CreateServer() {
  try {
    server_ = std::make_unique<THTTPServer>(*this);
  } catch (const std::exception&) {
    return false;
  }
  THTTPServer& s = *server_;
  using C = httpServerClientClass;
  s.OnCreateClient = [this](net::TSocket h) { CreateClient(h); };
  s.OnClientDisconnect = [this](net::THttpServerBase*, net::THttpConnectionBase* c, uint16_t error) {
    ClientDisconnect(static_cast<C*>(c), error);
  };
  s.OnGetDocument = [this](net::THttpServerBase*, net::THttpConnectionBase* c, net::THttpGetFlag& f) {
    GetDocument(static_cast<C*>(c), f);
  };
  s.OnHeadDocument = [this](net::THttpServerBase*, net::THttpConnectionBase* c, net::THttpGetFlag& f) {
    HeadDocument(static_cast<C*>(c), f);
  };
  s.OnPostDocument = [this](net::THttpServerBase*, net::THttpConnectionBase* c, net::THttpGetFlag& f) {
    PostDocument(static_cast<C*>(c), f);
  };
  s.OnPostedData = [this](net::THttpServerBase*, net::THttpConnectionBase* c, uint16_t error) {
    PostedData(static_cast<C*>(c), error);
  };
  s.ListenBacklog = kListenBacklog;
  // The connections time their reads themselves (head, body, account idle time).
  s.IdleTimeoutMs = 0;
  return true;
}

bool httpServerThread::StartListening() {
  THTTPServer& s = *server_;
  auto defaultDomain = permissions_.FindDomain(shell::names::kDefaultName);
  const bool log1 = defaultDomain && defaultDomain->GetHTTPLogMode() == 1;
  // Never a guess at what was meant: a listener on some other address or port than the
  // configured one could open the server wider than intended.
  if (const std::string problem = WebListenProblem(settings_); !problem.empty()) {
    plat::ServiceLog("web server \"" + serverName_ + "\" not started: " + problem, plat::LogLevel::Error);
    return false;
  }
  try {
    s.SetAddr(settings_.UserSetHTTPServerIP);
    s.SetPortValue(std::to_string(settings_.WebServerPort));
    s.DefaultDoc.clear();
    s.SetMaxClients(static_cast<int32_t>(std::min(settings_.WebServerConnections65, kMaxWebConnections)));
    s.Start();
  } catch (const std::exception&) {
    if (log1)
      WriteDomainLog(defaultDomain.get(),
                     "! HTTP server cannot start. Possible reason: the listening port is already used by some other "
                     "program/server!",
                     std::string(shell::names::kDefaultName));
    return false;
  }
  listenPort_.store(s.BoundPort());
  listening_.store(true);
  ReportStatistics();
  ReportClientCount();
  if (log1)
    WriteDomainLog(defaultDomain.get(), "! HTTP server started (" + nowText() + ")",
                   std::string(shell::names::kDefaultName));
  return true;
}

// ---- hand-over ---------------------------------------------------------------------------------

void httpServerThread::CreateClient(int fd) {
  const uint32_t limit = std::min(settings_.WebServerConnections65, kMaxWebConnections);
  const int busy = ConnectionCount() + handOvers_.load();
  THTTPThread* worker = nullptr;
  if (limit == 0 || static_cast<uint32_t>(busy) < limit) worker = pool_ ? pool_->Acquire() : nullptr;
  if (!worker) {
    RefuseOverLimit(fd);
    return;
  }
  ++handOvers_;
  // A dropped hand-over (the worker's loop ended) closes the descriptor and gives the
  // worker back.
  auto payload = plat::MakePayload<plat::FdGuard>(fd, [this, worker] {
    --handOvers_;
    if (pool_) pool_->Release(worker);
  });
  // The listener's accept has just learnt the connection's ends: the worker need not ask.
  const plat::ConnectionEnds ends = server_->WSocketServer().AcceptedEnds();
  plat::PostThreadMessage(worker->loopId(), plat::WM_HTTPTHREAD_NEW_CLIENT, THTTPThread::PeerWord(ends),
                          THTTPThread::LocalWord(ends), std::move(payload));
}

void httpServerThread::CreateClientOnWorker(THTTPThread& worker, int fd, const plat::ConnectionEnds& ends) {
  --handOvers_;
  auto* listener = &server_->WSocketServer();
  auto* c = new httpServerClientClass(listener, *this);
  c->Worker = &worker;
  c->NoteAcceptedEnds(ends);
  try {
    listener->AfterClientCreated(c, 0, fd);
  } catch (const std::exception&) {
    // The listener aborted and released a client it had listed (the disconnect gave the
    // worker back); one it never listed is ours to undo.
    if (!listener->IsClient(c) && c->Worker) {
      pool_->Release(c->Worker);
      c->Worker = nullptr;
    }
  }
}

void httpServerThread::RefuseOverLimit(int fd) {
  static const std::string answer = net::HttpBannerTooBusy();
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  if (refused_.size() >= kMaxRefusedKept) {
    ::close(refused_.front().fd);
    refused_.pop_front();
  }
  refused_.push_back({fd, std::chrono::steady_clock::now()});
}

void httpServerThread::CloseRefused(bool all) {
  const auto now = std::chrono::steady_clock::now();
  while (!refused_.empty() && (all || now - refused_.front().at >= kRefusedKeep)) {
    char sink[4096];
    while (::recv(refused_.front().fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(refused_.front().fd);
    refused_.pop_front();
  }
}

// ---- the loop ----------------------------------------------------------------------------------

template <class Fn>
void httpServerThread::ForEachConnection(Fn fn) {
  if (!server_) return;
  std::vector<std::pair<plat::WindowId, httpServerClientClass*>> all;
  server_->WSocketServer().ForEachClient([&all](net::TWSocketMTClient* c) {
    all.emplace_back(c->WindowHandle(), static_cast<httpServerClientClass*>(c));
  });
  // A live window means a live connection: both die on the connection's worker.
  for (auto it = all.rbegin(); it != all.rend(); ++it) fn(it->first, it->second);
}

void httpServerThread::HandleThreadMessage(plat::Message& m) {
  switch (m.msg) {
    case WM_HTTPSERVER_KICK_CLIENT: {
      if (const auto* t = plat::PayloadAs<httpKickTarget>(m); t && server_) {
        auto& listener = server_->WSocketServer();
        bool listed = false;
        {
          plat::RecursiveGuard g(listener.ClientListLock);
          for (int i = listener.GetClientCount() - 1; i >= 0; --i) {
            auto* c = listener.GetClient(i);
            if (c && shell::SameText(c->GetPeerAddr(), t->address) && shell::SameText(c->GetPeerPort(), t->port)) {
              plat::PostMessage(c->WindowHandle(), WM_HTTPCLIENT_CLOSE, 0, 0);
              listed = true;
              break;
            }
          }
        }
        int parkedFd = -1;
        if (!listed) {
          std::lock_guard<std::mutex> g(parkLock_);
          for (const auto& [fd, p] : parked_)
            if (shell::SameText(p.kept.peerAddr, t->address) && shell::SameText(p.kept.peerPort, t->port)) {
              parkedFd = fd;
              break;
            }
        }
        // Closed here, outside the lock.
        if (parkedFd >= 0)
          if (auto* c = TakeParked(parkedFd)) c->Close();
      }
      ReportClientCount();
      break;
    }
    case WM_HTTPSERVER_KICK_ALL:
      CloseParked(true, false);
      ForEachConnection([](plat::WindowId w, httpServerClientClass*) { plat::PostMessage(w, WM_HTTPCLIENT_CLOSE, 0, 0); });
      ReportClientCount();
      break;
    case shell::WM_HTTPSERVER_TICK:
      Tick(static_cast<uint32_t>(m.wParam));
      break;
    default:
      break;
  }
}

void httpServerThread::Tick(uint32_t seconds) {
  ReportClientCount();
  ReportStatistics();
  if (seconds != 0) {
    controller_.ClearConnectionList(static_cast<size_t>(ConnectionCount()));
    ForEachConnection(
        [](plat::WindowId w, httpServerClientClass* c) { plat::PostCall(w, [c] { c->AddSessionRow(); }); });
    std::lock_guard<std::mutex> g(parkLock_);
    for (const auto& [fd, p] : parked_) controller_.UpdateConnectionRow(p.kept.Row());
  }
  // The idle sweep: each connection judges its own time-outs on its worker; parked ones
  // are judged here.
  ForEachConnection([](plat::WindowId w, httpServerClientClass*) { plat::PostMessage(w, WM_HTTPCLIENT_CLOSE, 0, 1); });
  CloseParked(false, false);
  CloseRefused(false);
  if (pool_) pool_->Trim();  // also joins the retired workers that have ended
  for (const auto& d : permissions_.GetDomainsSnapshot()) d->FlushLog();
}

void httpServerThread::ReportClientCount() {
  shell::ReportClientCount(containerWindow_, serverId_, shell::WM_CONTAINER_HTTP_CLIENT_COUNT, ConnectionCount());
}

int httpServerThread::ConnectionCount() const {
  if (!server_) return 0;
  // The listener's count first: a connection that parks is counted here before the
  // listener lets it go, so it is never missed between the two.
  const int listed = server_->GetClientCount();
  return listed + unlisted_.load();
}

void httpServerThread::ReportStatistics() {
  totals_.Report(containerWindow_, serverId_, shell::WM_CONTAINER_HTTP_STATISTICS);
}

// ---- connections ---------------------------------------------------------------------------------

void httpServerThread::ClientDisconnect(httpServerClientClass* c, uint16_t error) {
  if (c->Domain && c->Domain->GetHTTPLogMode() == 1)
    WriteDomainLog(c->Domain.get(), "! HTTP " + c->DescribePeer() + " disconnected", c->SiteName);
  c->LastError = error;
  if (c->Upload && cache_) cache_->RemoveWebFolderListings(serverName_, c->SiteName, c->Document);
  c->Upload.reset();  // an upload cut short leaves no file behind
  c->FinishRequest();
  if (c->Worker) {
    if (pool_) pool_->Release(c->Worker);
    c->Worker = nullptr;
  }
}

// ---- parked connections ------------------------------------------------------------------------

struct httpServerThread::Unparking {
  httpServerThread& thread;
  int fd;
  httpKeptState kept;
  Unparking(httpServerThread& t, int f, httpKeptState&& k) : thread(t), fd(f), kept(std::move(k)) {}
  Unparking(const Unparking&) = delete;
  Unparking& operator=(const Unparking&) = delete;
  ~Unparking() {
    if (fd >= 0) ::close(fd);
    --thread.unlisted_;
  }
};

bool httpServerThread::Park(httpServerClientClass* c) {
  THTTPThread* worker = c->Worker;
  {
    std::lock_guard<std::mutex> g(parkLock_);
    if (!parkOpen_ || !parkWindow_) return false;
    const int fd = c->SocketHandle();
    auto [it, added] = parked_.try_emplace(fd);
    if (!added) return false;
    // Watched here before the worker lets it go: no byte can go unnoticed between.
    if (!it->second.watch.select(fd, parkWindow_->id(), WM_HTTPSERVER_PARKED, plat::FD_READ | plat::FD_CLOSE)) {
      parked_.erase(it);
      return false;  // c stays on this worker, as it was
    }
    it->second.kept = c->KeptState();
    // Counted before the listener forgets it: the connection limit never sees it missing.
    ++unlisted_;
    c->Unlist();
    c->DetachHandle();
    c->Worker = nullptr;
    // From here the server thread may hand the descriptor to another worker.
  }
  // Nothing refers to c any more: its window and timers are this worker's, and the
  // caller (its park timer) touches nothing of it after.
  delete c;
  if (worker && pool_) pool_->Release(worker, false);
  return true;
}

size_t httpServerThread::ParkedCount() const {
  std::lock_guard<std::mutex> g(parkLock_);
  return parked_.size();
}

void httpServerThread::Unpark(int fd) {
  std::shared_ptr<Unparking> u;
  {
    std::lock_guard<std::mutex> g(parkLock_);
    auto it = parked_.find(fd);
    if (it == parked_.end()) return;
    it->second.watch.clear();
    u = std::make_shared<Unparking>(*this, fd, std::move(it->second.kept));
    parked_.erase(it);
  }
  if (THTTPThread* worker = pool_ ? pool_->Acquire() : nullptr) {
    // A call the worker's loop drops (it ended) closes the descriptor with u.
    if (plat::PostCall(worker->loopId(), [this, u, worker] { MakeUnparked(*u, worker); })) return;
    pool_->Release(worker, false);
  }
  // No worker can take it: the connection ends here.
  if (auto* c = MakeUnparked(*u, nullptr)) c->Close();
}

httpServerClientClass* httpServerThread::MakeUnparked(Unparking& u, THTTPThread* worker) {
  auto* c = new httpServerClientClass(&server_->WSocketServer(), *this);  // listed from here
  c->Worker = worker;
  try {
    server_->ConfigureUnparked(*c);
    c->Unparked(u.kept, std::exchange(u.fd, -1));
    return c;
  } catch (const std::exception&) {
    // As a failed adoption: the connection ends (its disconnect gives the worker back),
    // and the object is freed from this loop (closing the descriptor it holds).
    try {
      if (c->SocketState() == net::wsConnected) c->Abort();
    } catch (const std::exception&) {
    }
    if (c->Worker) {
      if (pool_) pool_->Release(c->Worker);
      c->Worker = nullptr;
    }
    c->Release();
    return nullptr;
  }
}

// ---- connections with a worker of their own ----------------------------------------------------

bool httpServerThread::ReserveWorker(THTTPThread* worker) { return worker && pool_ && pool_->Reserve(worker); }

void httpServerThread::MoveToOwnWorker(httpServerClientClass* c) {
  THTTPThread* from = c->Worker;
  THTTPThread* to = nullptr;
  bool stopping = false;
  auto& listener = server_->WSocketServer();
  {
    // Under the park lock: the stop (which closes it first) then finds every moved
    // connection already posted to its new worker, ahead of its own calls there.
    std::lock_guard<std::mutex> g(parkLock_);
    stopping = !parkOpen_;
    if (!stopping && c->SocketState() == net::wsConnected && pool_) to = pool_->AcquireOwn();
    if (to) {
      c->DropLoopTimers();
      {
        plat::RecursiveGuard lg(listener.ClientListLock);
        c->ThreadDetach();
      }
      c->Worker = to;
      const bool posted = plat::PostCall(to->loopId(), [this, c, to, &listener] {
        try {
          plat::RecursiveGuard lg(listener.ClientListLock);
          c->ThreadAttach();  // the descriptor is watched on this loop from here
        } catch (const std::exception&) {
          c->Worker = nullptr;
          if (pool_) pool_->Release(to, false);
          return;  // no window: the listener frees it at the stop
        }
        c->MoveEnded();
      });
      if (!posted) {
        // The worker has ended: the connection stays where it was.
        pool_->Release(to, false);
        to = nullptr;
        c->Worker = from;
        try {
          plat::RecursiveGuard lg(listener.ClientListLock);
          c->ThreadAttach();
        } catch (const std::exception&) {
          c->Worker = nullptr;
          if (from) pool_->Release(from, false);
          return;
        }
      }
    }
  }
  if (!to) {
    // The server is stopping: no script starts now, the connection ends here.
    if (stopping && c->SocketState() == net::wsConnected) {
      try {
        c->Abort();
      } catch (const std::exception&) {
      }
    }
    c->MoveEnded();  // on this worker, which the step blocks (or nothing, once closed)
    return;
  }
  // From here the new worker may run c: c is not touched again.
  if (from) pool_->Release(from, false);
}

httpServerClientClass* httpServerThread::TakeParked(int fd) {
  std::optional<Unparking> u;
  {
    std::lock_guard<std::mutex> g(parkLock_);
    auto it = parked_.find(fd);
    if (it == parked_.end()) return nullptr;
    it->second.watch.clear();
    u.emplace(*this, fd, std::move(it->second.kept));
    parked_.erase(it);
  }
  return MakeUnparked(*u, nullptr);
}

void httpServerThread::CloseParked(bool all, bool abort) {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> g(parkLock_);
    if (all && abort) parkOpen_ = false;
    for (const auto& [fd, p] : parked_)
      if (all || p.kept.IdleTimedOut()) fds.push_back(fd);
  }
  for (int fd : fds) {
    httpServerClientClass* c = TakeParked(fd);
    if (!c) continue;
    // The disconnect runs here (its log line); the release frees c from this loop.
    try {
      if (abort)
        c->Abort();
      else
        c->Close();
    } catch (const std::exception&) {
    }
  }
}

void httpServerThread::CloseAllConnections() {
  if (!pool_ || !server_) return;
  auto* listener = &server_->WSocketServer();
  for (THTTPThread* w : pool_->Workers()) {
    // First close this worker's connection on it (the disconnect ends its request and
    // writes its log line), then let it run the releases that the close posted.
    shell::RunOnLoopAndWait(
        w->loopId(),
        [listener] {
          plat::EventLoop* loop = plat::EventLoop::Current();
          std::vector<net::TWSocketMTClient*> mine;
          listener->ForEachClient([&mine, loop](net::TWSocketMTClient* c) {
            if (loop && c->OwnerLoop() == loop->id()) mine.push_back(c);
          });
          for (net::TWSocketMTClient* c : mine) c->Abort();
        },
        std::chrono::seconds(10));
    shell::RunOnLoopAndWait(w->loopId(), [] {}, std::chrono::seconds(10));
  }
}

void httpServerThread::WriteDomainLog(accounts::httpDomainPermissions* domain, const std::string& text,
                                      const std::string& site) {
  if (domain) domain->WriteLogLine(text, site);
}

}  // namespace bv::web
