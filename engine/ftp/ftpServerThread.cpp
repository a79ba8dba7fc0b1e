// The server thread's life: start-up, the message loop, the tick, the resume timer,
// the reports to the container, the hand-over of accepted sockets and the tear-down.
#include "engine/ftp/ftpServerThread.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "engine/accounts/ftpPermissions.h"
#include "engine/ftp/FtpLogFormat.h"
#include "engine/ftp/FtpMessages.h"
#include "engine/ftp/TFTPServer.h"
#include "engine/ftp/ftpServer.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpIndexThread.h"
#include "engine/ftp/ftpThreadManager.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/LogLineBuffer.h"
#include "engine/shell/ServerTotals.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverContainer.h"
#include "platform/ServiceLog.h"

namespace bv::ftp {
namespace {
// Accept queue length given to the listening socket before it starts.
constexpr int kListenBacklog = 1024;
}  // namespace

// A single process-wide clock. The log file's rotation also calls through it, so replacing it
// moves both log times and rotation.
std::function<time_t()>& ftpServerThread::Clock() {
  static std::function<time_t()> clock = [] { return ::time(nullptr); };
  return clock;
}

// settings is copied into settings_, so this thread keeps the values it started with while the
// controller's copy changes.
ftpServerThread::ftpServerThread(ftpServer& controller, const ftpServerParameters& settings)
    : plat::LoopThread({}, "ftp-server"),
      controller_(controller),
      accounts_(controller.Accounts()),
      settings_(settings),
      serverName_(controller.Name()),
      containerWindow_(controller.ContainerWindow()),
      serverId_(controller.ServerId()) {
  // Each configured line becomes one continuation line of the 230 reply: {"Hi", "Bye"} gives
  // "230-Hi\r\n230-Bye\r\n".
  for (const std::string& line : settings_.AfterLoginMessage) afterLoginText_ += "230-" + line + "\r\n";
  // Asked under the log lock: a W3C file that a reopen finds empty starts with its header.
  logFile_.SetHeaderFields([this]() -> std::optional<accounts::W3CFieldFlags> {
    // A header is asked for only in W3C mode (2); in other modes a reopened empty file gets none.
    if (controller_.GetLogMode() != 2) return std::nullopt;
    return controller_.LogFieldFlags();
  });
}

// Stop and Join before members go, so Execute's tear-down never runs on destroyed fields.
ftpServerThread::~ftpServerThread() {
  Stop();
  Join();
}

void ftpServerThread::Execute() {
  // Sets a higher thread priority before anything else in the body.
  SetPriority(plat::ThreadPriority::Higher);  // best effort: needs privileges to take effect
  {
    std::lock_guard<std::recursive_mutex> g(logLock_);
    // The file opens under the log lock, so writers on other threads never see a half-opened file.
    if (controller_.GetFileLoggingEnabled()) OpenLogFile();
  }
  // The W3C header follows the open, so it reaches the file when file logging is on.
  if (controller_.GetLogMode() == 2) WriteLogHeaderELFF();
  // StartListening runs only after CreateServer succeeded, so it can rely on server_.
  if (CreateServer() && StartListening()) {
    // Until the pool exists, AdmitAccepted closes every accepted descriptor at once.
    pool_ = std::make_unique<ftpThreadManager>(
        [this](TFTPThread& w, int fd, const plat::ConnectionEnds& ends) { CreateClientOnWorker(w, fd, ends); });
    pool_->Start();
    StartIndexing();
    timer_ = std::make_unique<plat::Timer>(std::chrono::milliseconds(100), [this] { OnTimer(); });
    loop().setThreadMessageHandler([this](plat::Message& m) { HandleThreadMessage(m); });
    // Reported as listening only after the pool, the indexing, the timer and the message handler
    // are in place, so WaitStarted returns to a fully running server.
    listenerOutcome_.Set(true);
    plat::Message m;
    while (!Terminated() && loop().GetMessage(m)) loop().Dispatch(m);
    // The timer goes first, so OnTimer no longer posts resume messages to connections being
    // closed.
    timer_.reset();
    StopIndexing();
    // Set before the listener stops, so the OnStop callback (ListenerClosed) treats the close as
    // intended and logs no failure.
    stopping_ = true;
    server_->Stop();
    listening_.store(false);
    // Connections are closed on their workers while the pool still runs; StopAll afterwards would
    // leave nobody to run their releases.
    CloseAllConnections();
    pool_->StopAll();
    pool_.reset();
    // Reports the count after the connections are gone, so the container sees the drop.
    ReportClientCount();
  }
  // On a failed start this is the only outcome set, so WaitStarted returns false.
  listenerOutcome_.Set(false);  // not listening (a first Set(true) stays)
  // The component is freed only after the pool stopped, since workers use server_ until then.
  server_.reset();
  CloseLogFile();
}

std::string ftpServerThread::PasvAddress() {
  std::string out;
  // Read on the server thread, where server_ is created and reset; once server_ is gone the answer
  // stays "".
  plat::RunSync(loopId(), [this, &out] {
    if (!server_) return;
    std::lock_guard<std::recursive_mutex> g(server_->PasvAddressLock);
    out = server_->PasvIpAddr;
  });
  return out;
}

// ---- start -----------------------------------------------------------------------------------

bool ftpServerThread::CreateServer() {
  // An allocation failure counts as a failed start instead of escaping the thread body.
  try {
    server_ = std::make_unique<TFTPServer>();
  } catch (const std::exception&) {
    return false;
  }
  TFTPServer& s = *server_;
  using C = ftpServerClientClass;
  // Each component event is forwarded to a method of this class. The casts to ftpServerClientClass
  // hold because CreateClientOnWorker creates every client as one.
  s.OnCreateClient = [this](net::TFtpMTServer* listener, net::TSocket h) {
    AdmitAccepted(h, listener->AcceptedEnds());
  };
  s.OnStop = [this](net::TFtpMTServer*) { ListenerClosed(); };
  s.OnClientConnect = [this](net::TFtpMTServer*, net::TFtpCtrlSocket* c, uint16_t) {
    ClientConnect(static_cast<C*>(c));
  };
  s.OnClientDisconnect = [this](net::TFtpMTServer*, net::TFtpCtrlSocket* c, uint16_t) {
    ClientDisconnect(static_cast<C*>(c));
  };
  s.OnAnswerToClient = [this](net::TFtpMTServer*, net::TFtpCtrlSocket* c, std::string& a) {
    AnswerToClient(static_cast<C*>(c), a);
  };
  s.OnUserAuthenticate = [this](TFTPServer*, C* c, const std::string& u, const std::string& p, std::string& a,
                                bool& ok, bool& h) { Authenticate(c, u, p, a, ok, h); };
  s.OnChangeFolder = [this](TFTPServer*, C* c, const std::string&, bool& allowed, std::string& real) {
    ChangeDirectory(c, allowed, real);
  };
  s.OnFilterCommand = [this](TFTPServer*, C* c, std::string& k, std::string& p, std::string& a) {
    ClientCommand(c, k, p, a);
  };
  s.OnCheckPort = [this](TFTPServer*, C* c, bool& allowed, const std::string& arg) { ValidatePort(c, allowed, arg); };
  s.OnMakeDirectory = [this](net::TFtpMTServer*, net::TFtpCtrlSocket* c, std::string d, bool& allowed) {
    MakeDirectory(static_cast<C*>(c), d, allowed);
  };
  // Adapts a member function taking (client, path, allowed) to the component's validate-callback
  // signature, casting the control socket to the client class.
  auto check = [this](void (ftpServerThread::*fn)(C*, std::string&, bool&)) {
    return [this, fn](net::TFtpMTServer*, net::TFtpCtrlSocket* c, std::string& path, bool& allowed) {
      (this->*fn)(static_cast<C*>(c), path, allowed);
    };
  };
  s.OnValidateDele = check(&ftpServerThread::ValidateDele);
  s.OnValidateGet = check(&ftpServerThread::ValidateGet);
  s.OnValidatePut = check(&ftpServerThread::ValidatePut);
  s.OnValidateRmd = check(&ftpServerThread::ValidateRmd);
  s.OnValidateRnFr = check(&ftpServerThread::ValidateRnFr);
  s.OnValidateRnTo = check(&ftpServerThread::ValidateRnTo);
  s.OnValidateSize = check(&ftpServerThread::ValidateSize);
  s.GoodByeText = settings_.GoodByeMessage;
  // Asked on each use, so a quota switch in the accounts takes effect without a restart.
  s.QuotaEnabled = [this] { return accounts_.GetQuotaEnabled(); };
  // Without a container the component gets no cache.
  if (shell::serverContainer* container = controller_.Container()) s.Cache = &container->Cache();
  return true;
}

bool ftpServerThread::StartListening() {
  TFTPServer& s = *server_;
  // Read once, so the start and failure lines follow the mode at start time.
  const int mode = controller_.GetLogMode();
  // Never a guess at what was meant: a listener on some other address or port than the
  // configured one could open the server wider than intended.
  if (const std::string problem = ListenSettingsProblem(settings_); !problem.empty()) {
    plat::ServiceLog("FTP server \"" + serverName_ + "\" not started: " + problem, plat::LogLevel::Error);
    return false;
  }
  try {
    s.MaxClients = static_cast<int32_t>(settings_.MaximumNumberOfConnections65);
    s.ReportLedgerAs("FTP server \"" + serverName_ + "\"");
    s.Port = std::to_string(settings_.Port);
    s.Addr = settings_.UserSetServerIP;
    s.CheckDataPeer = settings_.FXPDisabled;
    if (settings_.ManualPASVPortsEnabled) {
      std::string pasv = settings_.PASVIP;
      // The any-address text is replaced by the machine's public local address, so PASV replies
      // announce a reachable address.
      if (pasv == "0.0.0.0") shell::GetPublicLocalAddress(pasv);
      s.PasvIpAddr = pasv;
      s.SetPasvPortRangeStart(settings_.PASVPortsRangeBegin);
      // Both ends are inclusive: 10000..21024 gives a size of 21024 - 10000 + 1 = 11025 ports.
      s.SetPasvPortRangeSize(settings_.PASVPortsRangeEnd - settings_.PASVPortsRangeBegin + 1);
    }
    // The banner is sent with the 220 greeting code.
    s.Banner = "220 " + settings_.Banner;
    // A short accept queue drops connection attempts under bursts of new sessions
    // (the client only retries after a second or more).
    s.ServerWSocket().ListenBacklog = kListenBacklog;
  } catch (const std::exception& e) {  // a refused passive range
    plat::ServiceLog("FTP server \"" + serverName_ + "\" not started: " + shell::OneLine(e.what()), plat::LogLevel::Error);
    return false;
  }
  try {
    s.Start();
    // The port actually bound, stored for other threads and for the failure message in
    // ListenerClosed.
    listenPort_.store(s.ListenPort());
    listening_.store(true);
    {
      std::lock_guard<std::mutex> g(statsLock_);
      // Byte totals restart at each start, so statistics cover only this run.
      totalSent_ = totalReceived_ = lastSent_ = lastReceived_ = 0;
    }
    ReportStatistics();
    if (mode == 1) WriteLogLine("! FTP server started (" + LogDateTime(1, LocalTimeOf(Clock()())) + ")");
    return true;
  } catch (const std::exception& e) {
    plat::ServiceLog("FTP server \"" + serverName_ + "\" not started: cannot listen on " + settings_.UserSetServerIP +
                         ":" + std::to_string(settings_.Port) + " (" + shell::OneLine(e.what()) + ")",
                     plat::LogLevel::Error);
    // Mode 1 gets a log line on a failed listen as well; the service log gets the socket error in
    // every mode.
    if (mode == 1)
      WriteLogLine(
          "! FTP server cannot start. Possible reason: the listening port is already used by some other "
          "program/server!");
    return false;
  }
}

void ftpServerThread::ListenerClosed() {
  // A close during tear-down, or a second close after a failure already handled, is ignored.
  if (stopping_ || !listening_.load()) return;
  listening_.store(false);
  plat::ServiceLog("FTP server \"" + serverName_ + "\" stopped: its listener on " + settings_.UserSetServerIP + ":" +
                       std::to_string(listenPort_.load()) + " failed",
                   plat::LogLevel::Error);
  // Ending the loop runs the normal tear-down in Execute.
  plat::PostQuitMessage(0);  // the thread ends; the server counts as stopped
}

// ---- hand-over -------------------------------------------------------------------------------------

void ftpServerThread::AdmitAccepted(int fd, plat::ConnectionEnds ends) {
  // Accepts that arrive without a pool are closed at once.
  if (!pool_) {
    ::close(fd);
    return;
  }
  // When the accept did not supply an IPv4 peer with a port, the address is asked from the socket;
  // if that fails too, the peer is all zeros.
  if (ends.peer.sin_family != AF_INET || ends.peer.sin_port == 0) {
    socklen_t len = sizeof(ends.peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &len) != 0) ends.peer = sockaddr_in{};
  }
  const uint32_t address = ends.peer.sin_addr.s_addr;
  // The gate judges the address against the places still free under the connection limit.
  const ftpLoginGate::Verdict verdict = loginGate_.Enter(address, FreePlaces());
  if (verdict != ftpLoginGate::Verdict::Admitted) {
    // The flag marks the first refusal of a spell, so only the start of a flood is handled as
    // such.
    RefuseAtGate(fd, ends, verdict == ftpLoginGate::Verdict::RefusedFirst);
    return;
  }
  // The callback frees this address's gate count when the pool is done with the connection.
  pool_->HandOver(fd, ends, [this, address] { loginGate_.Leave(address); });
}

uint32_t ftpServerThread::FreePlaces() const {
  const uint32_t limit = settings_.MaximumNumberOfConnections65;
  if (limit == 0) return UINT32_MAX;
  // A negative connection count is read as 0.
  const auto held = static_cast<uint32_t>(std::max(pool_ ? pool_->Connections() : 0, 0));
  // Limit 512 with 510 held leaves 2; with 600 held it leaves 0, never a wrapped value.
  return held < limit ? limit - held : 0;
}

void ftpServerThread::CreateClientOnWorker(TFTPThread& worker, int fd, const plat::ConnectionEnds& ends) {
  // The gate count taken in AdmitAccepted must be given back here, since no client will free it.
  if (!server_) {
    ::close(fd);
    loginGate_.Leave(ends.peer.sin_addr.s_addr);
    return;
  }
  auto* c = new ftpServerClientClass(server_.get());
  c->Worker = &worker;
  // The client now owns the gate count and gives it back through LeaveLoginGate.
  c->LoginGateCounted = true;
  c->LoginGateAddress = ends.peer.sin_addr.s_addr;
  c->NoteAcceptedEnds(ends);
  try {
    server_->AfterClientCreated(c, 0, fd);
  } catch (const std::exception&) {
    // A client the component already listed is the component's to release. Otherwise the worker,
    // the gate count and the object are undone here, each only if still held.
    if (!server_->IsClient(c)) {
      if (c->Worker) pool_->Release(c->Worker);
      if (c->LoginGateCounted) loginGate_.Leave(c->LoginGateAddress);
      c->Release();
    }
  }
}

// ---- the loop --------------------------------------------------------------------------------------

void ftpServerThread::HandleThreadMessage(plat::Message& m) {
  switch (m.msg) {
    case WM_FTPSERVER_KICK_CLIENT: {
      // The address and port belong to the connections' workers: each one compares
      // its own on its worker and closes when it is the one meant.
      if (const auto* t = plat::PayloadAs<KickTarget>(m)) {
        // The target is copied into each posted call, because the calls run later on the workers,
        // after m is gone.
        ForEachConnectionWindow([target = *t](plat::WindowId w, ftpServerClientClass* c) {
          plat::PostCall(w, [c, target] {
            if (c->PeerAddrText == target.address && c->PeerPortText == target.port) c->Close();
          });
        });
      }
      ReportClientCount();
      break;
    }
    case WM_FTPSERVER_KICK_ALL:
      ForEachConnectionWindow([](plat::WindowId w, ftpServerClientClass*) {
        // lParam 0 closes the connection; the tick sends the same message with 1 instead.
        plat::PostMessage(w, WM_FTPCLIENT_CLOSE, 0, 0);
      });
      ReportClientCount();
      break;
    case shell::WM_FTPSERVER_SET_PASV_ADDRESS:
      if (const auto* p = plat::PayloadAs<PasvAddressTexts>(m); p && server_) {
        std::lock_guard<std::recursive_mutex> g(server_->PasvAddressLock);
        // Only the WAN text is applied; PASV replies read it under the same lock.
        server_->PasvIpAddr = p->wan;
      }
      break;
    case shell::WM_FTPSERVER_TICK:
      // wParam is the tick's seconds value; nonzero also rebuilds the connection list.
      Tick(static_cast<uint32_t>(m.wParam));
      break;
    default:
      break;
  }
}

void ftpServerThread::ForEachConnectionWindow(
    const std::function<void(plat::WindowId, ftpServerClientClass*)>& fn, bool lastFirst) {
  if (!server_) return;
  server_->ForEachClient(
      [&fn](net::TFtpCtrlSocket* s) {
        auto* c = static_cast<ftpServerClientClass*>(s);
        // Null entries in the client list are skipped.
        if (c) fn(c->WindowHandle(), c);
      },
      lastFirst);
}

void ftpServerThread::Tick(uint32_t seconds) {
  tickAccumulator_ += 3000;
  IndexTick();
  LogEndedGateSpells();
  // The component's report is flushed once per tick.
  if (server_ && server_->Report()) server_->Report()->Flush();
  // Idle sweep and anti-hammering release run on each connection's worker.
  ForEachConnectionWindow([](plat::WindowId w, ftpServerClientClass*) { plat::PostMessage(w, WM_FTPCLIENT_CLOSE, 0, 1); });
  ReportClientCount();
  ReportStatistics();
  if (seconds != 0) {
    // The list is cleared with the current client count; each connection then adds its own row
    // from its worker.
    controller_.ClearConnectionList(server_ ? static_cast<size_t>(server_->GetClientCount()) : 0);
    ForEachConnectionWindow([](plat::WindowId w, ftpServerClientClass* c) {
      plat::PostCall(w, [c] { c->AddSessionRow(); });
    });
  }
  // Buffered log lines reach the file at least once per tick.
  std::lock_guard<std::recursive_mutex> g(logLock_);
  logFile_.Flush();
}

void ftpServerThread::OnTimer() {
  // Workers idle for a while end, and ended ones are joined as soon as they end
  // (their stacks and heap go back).
  if (pool_) pool_->RetireIdle();
  // Only connections whose transfer a speed limit paused need the resume message.
  ForEachConnectionWindow(
      [](plat::WindowId w, ftpServerClientClass* c) {
        // Posted only to connections whose paused flag is set, checked without touching other
        // fields.
        if (c->TransferPaused.load()) plat::PostMessage(w, WM_FTPCLIENT_RESUME_TRANSFER, 0, 0);
      },
      false);
}

void ftpServerThread::ReportClientCount() {
  // The count goes to the container tagged with the server id; without a server it is 0.
  shell::ReportClientCount(containerWindow_, serverId_, shell::WM_CONTAINER_FTP_CLIENT_COUNT,
                           server_ ? server_->GetClientCount() : 0);
}

void ftpServerThread::ReportStatistics() {
  // The totals are copied under the lock into a shared object, so the posted message owns its own
  // snapshot.
  auto totals = std::make_shared<shell::serverTransferTotals>();
  {
    std::lock_guard<std::mutex> g(statsLock_);
    totals->received = totalReceived_;
    totals->sent = totalSent_;
  }
  // With no container window, nothing is posted.
  if (containerWindow_.valid())
    plat::PostMessage(containerWindow_, shell::WM_CONTAINER_FTP_STATISTICS, 0, static_cast<intptr_t>(serverId_),
                      std::static_pointer_cast<void>(totals));
}

void ftpServerThread::AddBytesSent(uint64_t n) {
  std::lock_guard<std::mutex> g(statsLock_);
  totalSent_ += n;
  // The last fields hold only the most recent chunk; the totals hold the sum.
  lastSent_ = n;
}

void ftpServerThread::AddBytesReceived(uint64_t n) {
  std::lock_guard<std::mutex> g(statsLock_);
  totalReceived_ += n;
  lastReceived_ = n;
}

// ---- tear-down ---------------------------------------------------------------------------------------

void ftpServerThread::CloseAllConnections() {
  if (!pool_ || !server_) return;
  TFTPServer* s = server_.get();
  // Workers are handled one at a time, each waiting at most 10 seconds per step.
  for (TFTPThread* w : pool_->Workers()) {
    // First close this worker's connections on it, then let it run their releases.
    shell::RunOnLoopAndWait(
        w->loopId(),
        [s, w] {
          std::lock_guard<std::recursive_mutex> g(s->ClientListLock);
          // Walked from the end, so disconnecting an entry does not shift the ones still to visit.
          for (int i = s->GetClientCount() - 1; i >= 0; --i) {
            auto* c = static_cast<ftpServerClientClass*>(s->GetClient(i));
            if (c && c->Worker == w) s->Disconnect(c);
          }
        },
        std::chrono::seconds(10));
    // An empty call queued behind the disconnects returns only after the releases they posted have
    // run.
    shell::RunOnLoopAndWait(w->loopId(), [] {}, std::chrono::seconds(10));
  }
}

}  // namespace bv::ftp
