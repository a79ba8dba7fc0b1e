// How a running web server carries its connections: the carriers' accept and the
// admission ledger (the 503 refusal, the connections closed to make room), the
// disconnect, the park and the way back to the carrier, the moves to an own worker, and
// the closing of every connection at the stop.
//
// Threads: SetUpCarrier, AcceptOnCarrier and the refused sockets run on a carrier (each
// CarrierState on its own); Park and MoveToOwnWorker on the thread that holds the
// connection; Unpark, TakeParked, CloseParked and ShedParked on the server thread;
// CloseVictims on any thread.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <optional>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/net/sockets/TSharedAcceptor.h"
#include "engine/shell/ServerTotals.h"
#include "platform/FdGuard.h"
#include "platform/ServiceLog.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverCache.h"
#include "engine/web/THTTPServer.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/httpThreadManager.h"
#include "engine/web/httpUpload.h"
#include "engine/web/httpWebMessages.h"

namespace bv::web {
namespace {

// Sockets refused above the limit are kept (answered, write side shut) until their
// request has arrived, so closing them never resets the answer away; at most this many
// per carrier.
constexpr size_t kMaxRefusedKept = 256;
constexpr auto kRefusedKeep = std::chrono::seconds(1);
// How many more connections a carrier has than the lightest before it hands new ones on.
constexpr int32_t kCarrierSlack = 2;

// A ledger handle names a live connection by its window (slot and generation: a closed
// one is never reached by mistake) or a parked one by its watch's serial.
constexpr uint64_t kParkedHandle = uint64_t{1} << 63;
uint64_t handleOf(plat::WindowId w) { return (static_cast<uint64_t>(w.slot) << 32) | w.gen; }
plat::WindowId windowOf(uint64_t h) {
  return plat::WindowId{static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(h)};
}

}  // namespace

THTTPThread* httpServerThread::CarrierAt(size_t index) const {
  if (!pool_ || index >= pool_->Carriers().size()) return nullptr;
  return pool_->Carriers()[index];
}

// ---- accept --------------------------------------------------------------------------------

void httpServerThread::SetUpCarrier(THTTPThread& carrier) {
  auto state = std::make_unique<CarrierState>();
  try {
    state->acceptor = std::make_unique<net::TSharedAcceptor>(
        server_->WSocketServer().SocketHandle(),
        [this, &carrier](int fd, const sockaddr_in& peer) { AcceptOnCarrier(carrier, fd, peer); });
    // The process may hold fewer descriptors than the connection limit: a burst from one
    // address that takes the last of them is cut as if the limit were reached.
    state->acceptor->OnExhausted([this] {
      return server_->MakeRoomForDescriptors([this](const net::ConnectionLedger::Victim& v) { CloseVictim(v); });
    });
  } catch (const std::exception& e) {
    plat::ServiceLog("web server \"" + serverName_ + "\": a carrier cannot accept (" + shell::OneLine(e.what()) + ")",
                     plat::LogLevel::Error);
  }
  carrierStates_[carrier.Index()] = std::move(state);
}

void httpServerThread::StopCarriers() {
  if (!pool_) return;
  for (THTTPThread* t : pool_->Carriers()) {
    const size_t i = t->Index();
    shell::RunOnLoopAndWait(
        t->loopId(),
        [this, i] {
          if (!carrierStates_[i]) return;
          carrierStates_[i]->acceptor.reset();
          CloseRefused(*carrierStates_[i], true);
          carrierStates_[i].reset();
        },
        std::chrono::seconds(10));
  }
}

THTTPThread* httpServerThread::LighterCarrier(const THTTPThread& from) const {
  if (!pool_) return nullptr;
  THTTPThread* lightest = nullptr;
  int32_t fewest = from.Connections() - kCarrierSlack;
  for (THTTPThread* t : pool_->Carriers()) {
    if (t->Connections() < fewest) {
      fewest = t->Connections();
      lightest = t;
    }
  }
  return lightest;
}

void httpServerThread::AcceptOnCarrier(THTTPThread& carrier, int fd, const sockaddr_in& peer, bool handedOver) {
  // Whichever carrier the kernel wakes accepts; a connection goes on to the carrier with
  // the fewest when this one has clearly more, so that a burst of clients is not carried
  // by one thread while the others wait. Counted there at once, so that a burst spreads.
  if (!handedOver) {
    if (THTTPThread* to = LighterCarrier(carrier)) {
      // Reserved there now; a call the carrier drops (it ended) closes the descriptor and
      // gives the place back.
      to->NoteConnections(1);
      auto handed = std::make_shared<plat::FdGuard>(fd, [to] { to->NoteConnections(-1); });
      if (plat::PostCall(to->loopId(), [this, to, handed, peer] {
            const int taken = handed->release();
            to->NoteConnections(-1);
            if (carrierStates_[to->Index()])
              AcceptOnCarrier(*to, taken, peer, true);
            else
              ::close(taken);  // that carrier has stopped accepting
          }))
        return;
      handed->release();  // not handed: carried here
      to->NoteConnections(-1);
    }
  }
  net::ConnectionLedger::Admission admission = server_->Ledger().Admit(peer.sin_addr.s_addr, 0);
  CloseVictims(admission.victims);
  if (!admission.entry) {
    RefuseOverLimit(*carrierStates_[carrier.Index()], fd);
    return;
  }
  auto* listener = &server_->WSocketServer();
  auto* c = new httpServerClientClass(listener, *this);
  c->SetWorker(&carrier);
  c->Carrier = carrier.Index();
  c->Ledger = &server_->Ledger();
  c->LedgerEntry = admission.entry;
  plat::ConnectionEnds ends;
  ends.peer = peer;
  ends.local = listenEnd_;
  c->NoteAcceptedEnds(ends);
  try {
    listener->AfterClientCreated(c, 0, fd);
  } catch (const std::exception&) {
    // The listener aborted and released a client it had listed (its disconnect left the
    // ledger); one it never listed is ours to undo.
    if (!listener->IsClient(c)) server_->Ledger().Leave(std::exchange(c->LedgerEntry, nullptr));
    return;
  }
  SetLedgerHandle(c->LedgerEntry, handleOf(c->WindowHandle()));
}

void httpServerThread::RefuseOverLimit(CarrierState& state, int fd) {
  static const std::string busy = net::HttpBannerTooBusy();
  std::string answer = busy;
  net::Httpsrv::AddDateLine(answer);
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  if (state.refused.size() >= kMaxRefusedKept) {
    ::close(state.refused.front().fd);
    state.refused.pop_front();
  }
  state.refused.push_back({fd, std::chrono::steady_clock::now()});
}

void httpServerThread::CloseRefused(CarrierState& state, bool all) {
  const auto now = std::chrono::steady_clock::now();
  while (!state.refused.empty() && (all || now - state.refused.front().at >= kRefusedKeep)) {
    char sink[4096];
    while (::recv(state.refused.front().fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(state.refused.front().fd);
    state.refused.pop_front();
  }
}

void httpServerThread::CloseVictims(const std::vector<net::ConnectionLedger::Victim>& victims) {
  server_->HandleVictims(victims, [this](const net::ConnectionLedger::Victim& v) { CloseVictim(v); });
}

void httpServerThread::CloseVictim(const net::ConnectionLedger::Victim& v) {
  if (v.handle & kParkedHandle) {
    const auto serial = static_cast<uint32_t>(v.handle);
    plat::PostCall(loopId(), [this, serial] { ShedParked(serial); });
  } else {
    plat::PostMessage(windowOf(v.handle), WM_HTTPCLIENT_CLOSE, 0, kCloseToMakeRoom);
  }
}

void httpServerThread::SetLedgerHandle(net::ConnectionLedger::Entry* e, uint64_t handle) {
  // Reported when it was doomed; closed here as any victim.
  if (server_->Ledger().SetHandle(e, handle))
    CloseVictim({handle, e->addr, net::ConnectionLedger::Reason::ForDescriptors});
}

void httpServerThread::ShedParked(uint32_t watchSerial) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> g(parkLock_);
    for (const auto& [f, p] : parked_)
      if (p.watch.serial() == watchSerial) {
        fd = f;
        break;
      }
  }
  if (fd < 0) return;  // it left meanwhile
  if (auto* c = TakeParked(fd)) {
    try {
      c->Abort();
    } catch (const std::exception&) {
    }
  }
}

// ---- the end of a connection ---------------------------------------------------------------

void httpServerThread::ClientDisconnect(httpServerClientClass* c, uint16_t error) {
  if (c->Domain && (c->LogMode >= 0 ? c->LogMode : c->Domain->GetHTTPLogMode()) == 1)
    WriteDomainLog(c->Domain.get(), "! HTTP " + c->DescribePeer() + " disconnected", c->SiteName);
  c->LastError = error;
  if (c->Upload && cache_) cache_->RemoveWebFolderListings(serverName_, c->SiteName, c->Document);
  c->Upload.reset();  // an upload cut short leaves no file behind
  c->FinishRequest();
  server_->Ledger().Leave(std::exchange(c->LedgerEntry, nullptr));
  if (pool_) {
    if (c->Worker && !c->Worker->IsCarrier())
      pool_->Release(c->Worker);
    else
      pool_->NoteClose();
  }
  c->SetWorker(nullptr);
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
    // Nobody took it (its carrier had ended): the connection ends here.
    if (fd >= 0) ::close(fd);
    if (thread.server_) thread.server_->Ledger().Leave(kept.ledgerEntry);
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
    // Watched here before its thread lets it go: no byte can go unnoticed between.
    if (!it->second.watch.select(fd, parkWindow_->id(), WM_HTTPSERVER_PARKED, plat::FD_READ | plat::FD_CLOSE)) {
      parked_.erase(it);
      return false;  // c stays where it is
    }
    it->second.kept = c->KeptState();
    c->SetLedgerPhase(net::ConnectionLedger::Phase::Idle);
    SetLedgerHandle(c->LedgerEntry, kParkedHandle | it->second.watch.serial());
    c->LedgerEntry = nullptr;  // the park holds it now
    c->Unlist();
    c->DetachHandle();
    c->SetWorker(nullptr);
    // From here the server thread may hand the descriptor back to its carrier.
  }
  // Nothing refers to c any more: its window and timers are this thread's, and the
  // caller (its park timer) touches nothing of it after.
  delete c;
  if (worker && !worker->IsCarrier() && pool_) pool_->Release(worker, false);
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
  // A call the carrier's loop drops (it ended) closes the descriptor with u.
  if (THTTPThread* carrier = CarrierAt(u->kept.carrier))
    if (plat::PostCall(carrier->loopId(), [this, u, carrier] { MakeUnparked(*u, carrier); })) return;
  // No carrier can take it: the connection ends here.
  if (auto* c = MakeUnparked(*u, nullptr)) c->Close();
}

httpServerClientClass* httpServerThread::MakeUnparked(Unparking& u, THTTPThread* worker) {
  auto* c = new httpServerClientClass(&server_->WSocketServer(), *this);  // listed from here
  c->SetWorker(worker);
  c->Ledger = &server_->Ledger();
  c->LedgerEntry = std::exchange(u.kept.ledgerEntry, nullptr);
  try {
    server_->ConfigureUnparked(*c);
    c->Unparked(u.kept, std::exchange(u.fd, -1));
    SetLedgerHandle(c->LedgerEntry, handleOf(c->WindowHandle()));
    return c;
  } catch (const std::exception&) {
    // As a failed adoption: the connection ends (its disconnect leaves the ledger), and
    // the object is freed from this loop (closing the descriptor it holds).
    try {
      if (c->SocketState() == net::wsConnected) c->Abort();
    } catch (const std::exception&) {
    }
    server_->Ledger().Leave(std::exchange(c->LedgerEntry, nullptr));
    c->SetWorker(nullptr);
    c->Release();
    return nullptr;
  }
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

// ---- connections with a worker of their own ----------------------------------------------------

bool httpServerThread::ReserveWorker(THTTPThread* worker) { return worker && !worker->IsCarrier(); }

void httpServerThread::DetachFor(httpServerClientClass* c, THTTPThread* to) {
  c->DropLoopTimers();
  {
    plat::RecursiveGuard lg(server_->WSocketServer().ClientListLock);
    c->ThreadDetach();
  }
  c->SetWorker(to);
}

bool httpServerThread::AttachHere(httpServerClientClass* c) {
  try {
    plat::RecursiveGuard lg(server_->WSocketServer().ClientListLock);
    c->ThreadAttach();  // the descriptor is watched on this loop from here
  } catch (const std::exception&) {
    c->SetWorker(nullptr);
    return false;  // no window: the listener frees it at the stop
  }
  SetLedgerHandle(c->LedgerEntry, handleOf(c->WindowHandle()));
  c->WatchAnswer();  // an answer waiting on its client is watched from this loop now
  return true;
}

void httpServerThread::MoveToOwnWorker(httpServerClientClass* c) {
  THTTPThread* from = c->Worker;
  THTTPThread* to = nullptr;
  bool stopping = false;
  {
    // Under the park lock: the stop (which closes it first) then finds every moved
    // connection already posted to its new worker, ahead of its own calls there.
    std::lock_guard<std::mutex> g(parkLock_);
    stopping = !parkOpen_;
    if (!stopping && c->SocketState() == net::wsConnected && pool_) to = pool_->AcquireOwn();
    if (to) {
      DetachFor(c, to);
      const bool posted = plat::PostCall(to->loopId(), [this, c, to] {
        if (!AttachHere(c)) {
          if (pool_) pool_->Release(to, false);
          return;
        }
        c->MoveEnded();
      });
      if (!posted) {
        // The worker has ended: the connection stays where it was.
        pool_->Release(to, false);
        to = nullptr;
        c->SetWorker(from);
        if (!AttachHere(c)) {
          if (from && !from->IsCarrier()) pool_->Release(from, false);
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
    c->MoveEnded();  // on this thread, which the step blocks (or nothing, once closed)
    return;
  }
  // From here the new worker may run c: c is not touched again.
  if (from && !from->IsCarrier()) pool_->Release(from, false);
}

void httpServerThread::MoveToCarrier(httpServerClientClass* c) {
  THTTPThread* from = c->Worker;
  THTTPThread* to = CarrierAt(c->Carrier);
  if (!pool_ || !to || !from || from->IsCarrier()) return;
  {
    // Under the park lock, as a move to an own worker: the stop finds it posted.
    std::lock_guard<std::mutex> g(parkLock_);
    if (!parkOpen_) return;
    DetachFor(c, to);
    // There the write event goes on with the answer.
    if (!plat::PostCall(to->loopId(), [this, c] { AttachHere(c); })) {
      // The carrier has ended: the connection stays on its worker.
      c->SetWorker(from);
      if (!AttachHere(c)) pool_->Release(from, false);
      return;
    }
  }
  // From here the carrier may run c: c is not touched again.
  pool_->Release(from, false);
}

// ---- the stop ----------------------------------------------------------------------------------

void httpServerThread::CloseAllConnections() {
  if (!pool_ || !server_) return;
  auto* listener = &server_->WSocketServer();
  for (THTTPThread* w : pool_->AllThreads()) {
    // First close this thread's connections on it (the disconnect ends its request and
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

}  // namespace bv::web
