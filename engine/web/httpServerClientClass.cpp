// The connection's life apart from the request road: construction, the end of a
// request (FinishRequest), the idle, head and body time-outs and the kicks
// (WM_HTTPCLIENT_CLOSE), the reverse look-up's reply, and its row in the
// administrator's connection list.
#include "engine/web/httpServerClientClass.h"

#include <arpa/inet.h>

#include <optional>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/sockets/WSocketHelpers.h"
#include "engine/shell/SettingsEpoch.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/serverCache.h"
#include "engine/web/httpServer.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/httpThreadManager.h"
#include "engine/web/httpUpload.h"
#include "engine/web/httpWebMessages.h"
#include "platform/Resolver.h"
#include "platform/TickCount.h"

namespace bv::web {

httpServerClientClass::httpServerClientClass(net::TCustomWSocketMTServer* owner, httpServerThread& thread)
    : TWebConnection(owner), ServerThread(thread) {
  // Uploads may be larger than 2 GiB; a script body has its own, lower bound.
  MaxContentLength = kMaxWebContentLength;
  RequestStart = LastActivity = std::chrono::steady_clock::now();
  Domain = thread.Permissions().FindDomain(shell::names::kDefaultName);
}

httpServerClientClass::~httpServerClientClass() {
  if (lookup_ != 0) plat::CancelResolve(lookup_);
}

void httpServerClientClass::SetWorker(THTTPThread* w) {
  if (w == Worker) return;
  if (Worker) Worker->NoteConnections(-1);
  Worker = w;
  if (Worker) Worker->NoteConnections(1);
}

void httpServerClientClass::StartConnection() {
  // The component's own idle timer is not started: the server thread's sweep judges
  // the time-outs (IdleCheck).
  net::TWSocketMTClient::StartConnection();
  InitReader();
  OnSocketActivity();
  peerAddr_ = GetPeerAddr();
  peerPort_ = GetPeerPort();
  MarkActivity();
  // The first head's time runs from the accept: a connection that sends nothing holds
  // its place no longer than one that sends a head slowly.
  headPending_ = true;
  headStarted_ = LastActivity;
  // No park timer yet: a connection parks only between requests (its first answer arms it).
}

void httpServerClientClass::LearnLocal() {
  // Asked when a request first needs it, not while the listener's list is locked
  // for the greeting.
  if (localLearnt_) return;
  localLearnt_ = true;
  sockaddr_in local{};
  if (GetSockName(local) == 0) {
    localAddr_ = net::WSocketIpToStr(local.sin_addr.s_addr);
    localPort_ = std::to_string(ntohs(local.sin_port));
  }
}

std::string httpServerClientClass::DescribePeer() {
  const std::string name = !PeerHostName.empty() && PeerHostName != "-" ? PeerHostName : peerAddr_;
  return " (" + name + ") : " + (peerPort_ == "error" ? std::string() : peerPort_);
}

// ---- settings memos ------------------------------------------------------------------------

httpServerClientClass::SettingsMemos& httpServerClientClass::Memos() {
  thread_local SettingsMemos memos;
  return memos;
}

bool httpServerClientClass::SettingsMemo::fresh(const void* d, std::string_view k, std::string_view k2) const {
  return domain == d && key == k && key2 == k2 && epoch == shell::SettingsEpoch() && plat::CoarseTickCount64() < until;
}

void httpServerClientClass::SettingsMemo::keep(const void* d, std::string_view k, std::string_view k2,
                                               std::shared_ptr<const void> owner) {
  domain = d;
  epoch = shell::SettingsEpoch();
  hold = std::move(owner);
  key.assign(k);
  key2.assign(k2);
  until = plat::CoarseTickCount64() + static_cast<uint64_t>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(kSettingsMemo).count());
}

// ---- the end of a request ------------------------------------------------------------------

void httpServerClientClass::FinishRequest() {
  if (requestFinished_) return;
  requestFinished_ = true;
  throttled_ = throttlePaused_ = false;
  throttleTimer_.reset();
  if (headPending_) headStarted_ = std::chrono::steady_clock::now();
  BytesSent += static_cast<uint64_t>(std::max<int64_t>(DataSent, 0));
  DataSent = 0;
  // The cached stream ends its read or fill when it goes; a failed answer drops what
  // it touched in the cache.
  DocStream.reset();
  if (shell::serverCache* cache = ServerThread.Cache()) {
    if (Cache.stream) {
      if (CacheMode == 1)
        cache->EndFill(Cache, true, 0, 0);
      else if (CacheMode == -1)
        cache->EndRead(Cache);
    }
    if (CacheMode != 0 && LastError != 0) cache->RemoveEntriesUnder(DataPath);
  }
  Cache.Reset();
  CacheMode = 0;
  WriteAccessLog();
  Ticket.Release();
}

void httpServerClientClass::PostRequestDone() { FinishRequest(); }

void httpServerClientClass::TriggerSessionClosed(uint16_t error) {
  if (throttleTimer_) throttleTimer_->setEnabled(false);
  TWebConnection::TriggerSessionClosed(error);
}

// ---- time-outs and kicks -------------------------------------------------------------------------

bool httpServerClientClass::TriggerDataAvailable(uint16_t error) {
  MarkActivity();
  if (!Answering() && net::THttpConnectionBase::State == net::hcRequest && !headPending_) {
    headPending_ = true;
    headStarted_ = LastActivity;
  }
  return TWebConnection::TriggerDataAvailable(error);
}

void httpServerClientClass::IdleCheck() {
  if (SocketState() == net::wsClosed) return;
  // A pause of the upload pace or a move is the server's wait, not the client's.
  if (uploadPaused_ || moving_) return;
  const auto now = std::chrono::steady_clock::now();
  using std::chrono::seconds;
  // A head must come whole in time; an accepted body must keep coming.
  if (headPending_ && !Answering() && now - headStarted_ > seconds(kHeadTimeoutSeconds)) {
    Close();
    return;
  }
  if (net::THttpConnectionBase::State == net::hcPostedData && AcceptPostedData &&
      (now - LastActivity > seconds(kBodyStallSeconds) || BodyTooSlow(now))) {
    Close();
    return;
  }
  // An answer counts as activity while the server works on it or bytes leave (the
  // watch marks them); one that the client has stopped taking does not.
  if (SendBlocked() && !(answerTimer_ && answerTimer_->enabled())) WatchAnswer();
  if (!Domain || (Answering() && !SendBlocked())) return;
  const int32_t timeout = Domain->GetIdleTimeout(AccountName);
  if (timeout > 0 && now - LastActivity > seconds(timeout)) Close();
}

// A blocked answer still moves while the kernel's queue for the client shrinks: the
// client reads, only too slowly to raise the write event that continues the answer (it
// comes once the unsent bytes fell below the socket's low mark). Only bytes its window
// had no room for count: those already sent when the answer blocked reach the client's
// buffer whether or not it reads. Each kAnswerStepBytes it took is activity; a queue
// standing still lets the idle time run. The ledger is told at each look how many new
// bytes the socket has sent, the count its moves are judged by (and that it reads again
// itself when room is to be made).
void httpServerClientClass::WatchAnswer() {
  lastUnsent_ = -1;
  CheckBlockedAnswer();  // the queue to compare with, and the idle time runs from here
  if (!SendBlocked()) return;
  if (!answerTimer_) {
    answerTimer_ = std::make_unique<plat::Timer>(kAnswerCheck, [this] { CheckBlockedAnswer(); });
    return;
  }
  answerTimer_->setInterval(kAnswerCheck);
  answerTimer_->setEnabled(true);
}

void httpServerClientClass::CheckBlockedAnswer() {
  if (!SendBlocked() || SocketState() != net::wsConnected) {
    if (answerTimer_) answerTimer_->setEnabled(false);
    return;
  }
  net::SendProgress progress;
  if (!net::ReadSendProgress(SocketHandle(), progress)) return;
  if (Ledger && LedgerEntry) Ledger->WatchSocket(LedgerEntry, SocketHandle(), progress.sent);
  const int64_t unsent = progress.unsent;
  const bool moved = lastUnsent_ >= 0 && lastUnsent_ - unsent >= kAnswerStepBytes;
  if (lastUnsent_ < 0 || moved) MarkActivity();
  if (moved || lastUnsent_ < 0 || unsent > lastUnsent_) lastUnsent_ = unsent;
  if (answerTimer_ && answerTimer_->enabled()) {
    const auto next = moved ? kAnswerCheck : std::min(answerTimer_->interval() * 2, kAnswerCheckMost);
    if (next != answerTimer_->interval()) answerTimer_->setInterval(next);
  }
}

bool httpServerClientClass::BodyTooSlow(std::chrono::steady_clock::time_point now) {
  // Each window of the body must bring its share: a trickle that merely never stalls
  // long (a byte every few seconds) holds a connection no longer than a window.
  const int64_t bytes = BodyBytesReceived();
  if (rateMarkAt_ < BodyAcceptedAt()) {
    rateMarkAt_ = BodyAcceptedAt();
    rateMarkBytes_ = 0;
  }
  const auto window = std::chrono::seconds(kBodyRateWindowSeconds);
  if (now - rateMarkAt_ < window) return false;
  int64_t rate = kMinBodyRate;
  if (UploadRate > 0) rate = std::min<int64_t>(rate, static_cast<int64_t>(UploadRate / 2));
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - rateMarkAt_).count();
  if (bytes - rateMarkBytes_ < rate * seconds) return true;
  rateMarkAt_ = now;
  rateMarkBytes_ = bytes;
  return false;
}

void httpServerClientClass::WndProc(plat::Message& msg) {
  if (msg.msg == WM_HTTPCLIENT_CLOSE) {
    if (msg.lParam == 0)
      Close();
    else if (msg.lParam == kCloseToMakeRoom)
      Abort();
    else
      IdleCheck();
    return;
  }
  if (msg.msg == WM_HTTPCLIENT_DNS_DONE) {
    if (msg.wParam != lookup_) return;
    lookup_ = 0;
    const auto* entry = plat::PayloadAs<plat::HostEntry>(msg);
    // A failed look-up is remembered for the connection: later requests use no name.
    PeerHostName = plat::LookupError(msg.lParam) == 0 && entry && !entry->name.empty() ? entry->name : "";
    hostLooked_ = true;
    if (SocketState() == net::wsConnected) ContinueRequest();
    return;
  }
  TWebConnection::WndProc(msg);
}

bool httpServerClientClass::MayReportDrainInline() const {
  return Worker && Worker->IsCarrier() && !moving_;
}

bool httpServerClientClass::StartReverseLookup() {
  in_addr a{};
  if (::inet_pton(AF_INET, peerAddr_.c_str(), &a) != 1) {
    hostLooked_ = true;
    return false;
  }
  lookup_ = plat::ResolveByAddr(WindowHandle(), WM_HTTPCLIENT_DNS_DONE, a.s_addr);
  return lookup_ != 0;
}

// ---- parking -------------------------------------------------------------------------------------

void httpServerClientClass::AnswerFinished() { ArmPark(); }

void httpServerClientClass::ArmPark() {
  // On an own worker the answer has left: the connection goes back to its carrier at
  // once (through the park), the worker to the pool. On a carrier it parks once it has
  // waited kParkAfterIdle since its last answer: a busy connection only notes when that
  // is (the timer, running, finds it later and waits the rest), no timer per request.
  const bool own = Worker && !Worker->IsCarrier();
  const auto after = own ? std::chrono::milliseconds(1) : kParkAfterIdle;
  parkDue_ = plat::CoarseTickCount64() + static_cast<uint64_t>(after.count());
  if (!parkTimer_) {
    parkTimer_ = std::make_unique<plat::Timer>(after, [this] {
      const uint64_t now = plat::CoarseTickCount64();
      if (now < parkDue_) {
        parkTimer_->setInterval(std::chrono::milliseconds(parkDue_ - now));  // an answer since
        return;
      }
      parkTimer_->setEnabled(false);
      // Parking frees this object (this timer with it): nothing of it is touched after.
      if (CanPark()) ServerThread.Park(this);
    });
    return;
  }
  if (own || !parkTimer_->enabled()) {
    parkTimer_->setEnabled(true);
    parkTimer_->setInterval(after);
  }
}

bool httpServerClientClass::CanPark() {
  return SocketState() == net::wsConnected && BetweenRequests() && requestFinished_ && !headPending_ &&
         lookup_ == 0 && !Upload && !throttled_ && !moving_ && !uploadPaused_ && AllSent() &&
         PendingSendBytes() == 0 && CanSendDirect() && !Paused() && !InDispatch();
}

httpKeptState httpServerClientClass::KeptState() const {
  httpKeptState k;
  k.name = Name;
  k.peerAddr = peerAddr_;
  k.peerPort = peerPort_;
  k.localAddr = localAddr_;
  k.localPort = localPort_;
  k.localLearnt = localLearnt_;
  k.peerHostName = PeerHostName;
  k.hostLooked = hostLooked_;
  k.country = Country;
  k.localNoted = !LocalAddress.empty();
  k.domain = Domain;
  k.accountName = AccountName;
  k.siteName = SiteName;
  k.requestSummary = RequestSummary;
  k.methodCode = MethodCode;
  k.documentSize = DocumentSize;
  k.expectedBodySize = ExpectedBodySize;
  // With the bytes of an answer in flight (none once parked: DataSent is 0 then).
  k.bytesSent = BytesSent + static_cast<uint64_t>(std::max<int64_t>(DataSent, 0));
  k.bytesReceived = BytesReceived;
  k.authDigestStale = AuthDigestStale;
  k.authFailures = authFailures_;
  k.requestStart = RequestStart;
  k.lastActivity = LastActivity;
  k.carrier = Carrier;
  k.ledgerEntry = LedgerEntry;
  return k;
}

void httpServerClientClass::Unparked(const httpKeptState& k, int fd) {
  peerAddr_ = k.peerAddr;
  peerPort_ = k.peerPort;
  localAddr_ = k.localAddr;
  localPort_ = k.localPort;
  localLearnt_ = k.localLearnt;
  PeerHostName = k.peerHostName;
  hostLooked_ = k.hostLooked;
  Country = k.country;
  if (k.localNoted) LocalAddress = localAddr_;
  Domain = k.domain;
  AccountName = k.accountName;
  SiteName = k.siteName;
  RequestSummary = k.requestSummary;
  MethodCode = k.methodCode;
  DocumentSize = k.documentSize;
  ExpectedBodySize = k.expectedBodySize;
  BytesSent = k.bytesSent;
  BytesReceived = k.bytesReceived;
  AuthDigestStale = k.authDigestStale;
  authFailures_ = k.authFailures;
  RequestStart = k.requestStart;
  LastActivity = k.lastActivity;
  Carrier = k.carrier;
  {
    // Walkers of the listener's list read these under its lock.
    std::optional<plat::RecursiveGuard> g;
    if (Server) g.emplace(Server->ClientListLock);
    Name = k.name;
    PeerAddrCache_ = k.peerAddr;
    PeerPortCache_ = k.peerPort;
  }
  // The descriptor is the accepted one, its peer known: adopted without another look.
  MarkAcceptedHandle();
  net::TWSocket::Dup(fd);
  ArmPark();
}

bool httpKeptState::IdleTimedOut() const {
  if (!domain) return false;
  const int32_t timeout = domain->GetIdleTimeout(accountName);
  return timeout > 0 && std::chrono::steady_clock::now() - lastActivity > std::chrono::seconds(timeout);
}

// ---- steps that may block the worker ----------------------------------------------------------

bool httpServerClientClass::HoldWorker(std::function<void()> resume) {
  if (moving_) return false;  // the step is already waiting for the move
  if (blockHere_) {
    blockHere_ = false;
    return true;
  }
  if (Worker == nullptr || ServerThread.ReserveWorker(Worker)) return true;
  // The move starts in the loop's next round, once the current event has been handled
  // here (nothing of the connection is on the stack then); its socket is quiet until it
  // has arrived. The call is dropped with the connection's window.
  moving_ = true;
  resume_ = std::move(resume);
  BodyOnHold = true;
  Pause();
  plat::PostCall(WindowHandle(), [this] {
    // Moving leaves this worker: nothing of the connection is touched after it.
    if (moving_) ServerThread.MoveToOwnWorker(this);
  });
  return false;
}

void httpServerClientClass::AnswerGoesOn() { CheckBlockedAnswer(); }

void httpServerClientClass::AnswerWaits() {
  WatchAnswer();
  // The step that needed a worker of its own is over once its answer is under way: a
  // client that takes it slowly, or never, keeps no thread for itself (thousands of
  // them would keep thousands of threads). The check runs after the current event.
  if (leavePosted_ || moving_ || !Worker || Worker->IsCarrier()) return;
  leavePosted_ = true;
  plat::PostCall(WindowHandle(), [this] {
    leavePosted_ = false;
    // Leaving detaches this connection from this loop: nothing of it is touched after.
    if (MayLeaveOwnWorker()) ServerThread.MoveToCarrier(this);
  });
}

bool httpServerClientClass::MayLeaveOwnWorker() {
  return SocketState() == net::wsConnected && SendBlocked() && Worker && !Worker->IsCarrier() && !moving_ &&
         !throttled_ && !Upload && !uploadPaused_ && lookup_ == 0 && !Paused() && !InDispatch() &&
         !(hammerTimer_ && hammerTimer_->enabled());
}

void httpServerClientClass::DropLoopTimers() {
  parkTimer_.reset();
  throttleTimer_.reset();
  uploadTimer_.reset();
  answerTimer_.reset();
  hammerTimer_.reset();  // a held 401 has been answered: a move starts only from its answer
}

void httpServerClientClass::MoveEnded() {
  moving_ = false;
  BodyOnHold = false;
  std::function<void()> resume = std::move(resume_);
  resume_ = nullptr;
  if (SocketState() != net::wsConnected) return;
  // Where no worker could take it, the step blocks this one, as it must run somewhere.
  blockHere_ = !ServerThread.ReserveWorker(Worker);
  // The step first, then the socket's events: an encrypting layer hands over the bytes
  // it holds as soon as it is resumed, which would start the step a second time.
  if (resume) resume();
  blockHere_ = false;
  Resume();
  // The peer's close that came while the move waited: the step has had the bytes before
  // it; now the close is taken (twice is harmless: the second finds the socket closed).
  if (closeWhileMoving_ && SocketState() == net::wsConnected) PostSelfSelect(plat::FD_CLOSE, closeError_);
  closeWhileMoving_ = false;
}

void httpServerClientClass::Do_FD_CLOSE(uint16_t error) {
  // The close came with the bytes that started a move (one event): it waits for the
  // step, which must first read what came before it.
  if (moving_) {
    closeWhileMoving_ = true;
    closeError_ = error;
    return;
  }
  TWebConnection::Do_FD_CLOSE(error);
}

void httpServerClientClass::PauseUpload(int64_t ms) {
  uploadPaused_ = true;
  BodyOnHold = true;
  Pause();
  SetLedgerPhase(net::ConnectionLedger::Phase::Busy);  // the server's wait, not the client's
  if (!uploadTimer_)
    uploadTimer_ = std::make_unique<plat::Timer>(std::chrono::milliseconds(1), [this] {
      uploadTimer_->setEnabled(false);
      uploadPaused_ = false;
      BodyOnHold = false;
      if (SocketState() != net::wsConnected) return;
      SetLedgerPhase(net::ConnectionLedger::Phase::Transfer);
      Resume();
      // The bytes received before the pause first; the socket's events bring the rest.
      ServerThread.PostedData(this, 0);
    });
  uploadTimer_->setInterval(std::chrono::milliseconds(std::max<int64_t>(ms, 1)));
  uploadTimer_->setEnabled(true);
}

// ---- connection list ----------------------------------------------------------------------------

httpConnectionRow httpKeptState::Row() const {
  httpConnectionRow row;
  row.user = accountName.empty() ? "<NOT LOGGED IN>" : accountName;
  row.group = accountName.empty() || !domain ? "<NOT LOGGED IN>" : domain->GetGroupName(accountName);
  row.peerAddress = peerAddr;
  row.peerPort = peerPort;
  row.country = country.empty() ? "-" : country;
  row.request = requestSummary;
  if (methodCode != 2) {
    row.progress = shell::ByteSizeText(bytesSent, false) + "/" +
                   (methodCode == 0 ? shell::ByteSizeText(documentSize, false) : "?");
  } else {
    row.progress = shell::ByteSizeText(bytesReceived, false) + "/" +
                   (expectedBodySize == 0 ? std::string("?") : shell::ByteSizeText(expectedBodySize, false));
  }
  return row;
}

void httpServerClientClass::AddSessionRow() { ServerThread.Controller().UpdateConnectionRow(KeptState().Row()); }

}  // namespace bv::web
