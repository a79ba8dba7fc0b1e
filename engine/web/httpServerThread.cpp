// The server thread's life: start-up, the message loop, the tick, the kicks, the
// reports to the container, and the tear-down (the carrying of the connections is in
// httpServerThreadCarry.cpp).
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

// A deep accept queue: a burst of thousands of new connections is queued, not dropped
// before the accept (a client whose connection is dropped there waits a second for its
// retransmission). The kernel caps the depth at net.core.somaxconn (4,096 by default).
constexpr int kListenBacklog = 65535;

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
  if (!CreateServer() || !StartListening()) {
    listenerOutcome_.Set(false);
    server_.reset();
    if (cache_) cache_->RemoveWebListings(serverName_, permissions_.GetDomainNames(), "<All Users>");
    return;
  }
  pool_ = std::make_unique<httpThreadManager>();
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
  // The carriers take the connections from here on (the listener's own watch is gone).
  const unsigned carriers = UsableProcessors();
  for (unsigned i = 0; i < carriers; ++i) carrierStates_.push_back(nullptr);
  if (!pool_->StartCarriers(carriers, [this](THTTPThread& t) { SetUpCarrier(t); })) {
    plat::ServiceLog("web server \"" + serverName_ + "\" not started: no thread to serve its connections",
                     plat::LogLevel::Error);
    listening_.store(false);
    listenPort_.store(0);
  }
  listenerOutcome_.Set(listening_.load());
  plat::Message m;
  while (listening_.load() && !Terminated() && loop().GetMessage(m)) loop().Dispatch(m);
  if (auto d = permissions_.FindDomain(shell::names::kDefaultName)) d->FlushLog();
  StopCarriers();  // no carrier accepts any more: the listener may close
  server_->StopListening();
  listening_.store(false);
  if (isapi_) isapi_->AbortRequests();  // threads waiting on extensions come out first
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
  carrierStates_.clear();  // each was freed on its carrier (StopCarriers)
  FreeISAPIHost();  // no thread is inside it any more
  cgi_.reset();
  for (const auto& d : permissions_.GetDomainsSnapshot()) d->FlushLog();
  ReportClientCount();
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
    net::ConnectionLedger::Limits limits;
    limits.maxConnections = std::min(settings_.WebServerConnections65, kMaxWebConnections);
    s.Protect(limits, "web server \"" + serverName_ + "\"");
    s.Start();
  } catch (const std::exception& e) {
    plat::ServiceLog("web server \"" + serverName_ + "\" not started: cannot listen on " +
                         settings_.UserSetHTTPServerIP + ":" + std::to_string(settings_.WebServerPort) + " (" +
                         shell::OneLine(e.what()) + ")",
                     plat::LogLevel::Error);
    if (log1)
      WriteDomainLog(defaultDomain.get(),
                     "! HTTP server cannot start. Possible reason: the listening port is already used by some other "
                     "program/server!",
                     std::string(shell::names::kDefaultName));
    return false;
  }
  // The carriers accept; this thread only owns the listener, and the ledger applies the
  // limit at the accept (making room first), not the listener's greeting.
  s.WSocketServer().Unwatch();
  s.WSocketServer().MaxClients = 0;
  if (s.WSocketServer().GetSockName(listenEnd_) != 0 || listenEnd_.sin_addr.s_addr == htonl(INADDR_ANY))
    listenEnd_ = sockaddr_in{};
  listenPort_.store(s.BoundPort());
  listening_.store(true);
  ReportStatistics();
  ReportClientCount();
  if (log1)
    WriteDomainLog(defaultDomain.get(), "! HTTP server started (" + accounts::LogNowText() + ")",
                   std::string(shell::names::kDefaultName));
  return true;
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
  // The per-address cap holds between arrivals too; the refused sockets go after their
  // answer had time to leave.
  if (server_) {
    CloseVictims(server_->Ledger().Sweep());
    server_->Report()->Flush();
  }
  for (size_t i = 0; i < carrierStates_.size(); ++i)
    if (THTTPThread* t = CarrierAt(i))
      plat::PostCall(t->loopId(), [this, i] {
        if (carrierStates_[i]) CloseRefused(*carrierStates_[i], false);
      });
  if (pool_) pool_->Trim();  // also joins the retired workers that have ended
  for (const auto& d : permissions_.GetDomainsSnapshot()) d->FlushLog();
}

void httpServerThread::ReportClientCount() {
  shell::ReportClientCount(containerWindow_, serverId_, shell::WM_CONTAINER_HTTP_CLIENT_COUNT, ConnectionCount());
}

int httpServerThread::ConnectionCount() const { return server_ ? static_cast<int>(server_->Ledger().Count()) : 0; }

void httpServerThread::ReportStatistics() {
  totals_.Report(containerWindow_, serverId_, shell::WM_CONTAINER_HTTP_STATISTICS);
}

void httpServerThread::WriteDomainLog(accounts::httpDomainPermissions* domain, const std::string& text,
                                      const std::string& site) {
  if (domain) domain->WriteLogLine(text, site);
}

}  // namespace bv::web
