#include "engine/admin/AdminServer.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/net/sockets/OwnEndpoints.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverContainer.h"
#include "platform/ServiceLog.h"
#include "platform/Timer.h"

namespace bv::admin {

using net::THttpConnectionBase;
using net::THttpGetFlag;

namespace {

namespace names = shell::names;
constexpr std::string_view kSection = names::kAdminServerSection;

// One POST in progress, kept in the connection's Tag.
struct AdminServerConnectionData {
  std::string body;
  int64_t received = 0;
  std::string delayedAnswer;
  std::unique_ptr<plat::Timer> delay;
};

// A request that a browser sent for a web page: it names the page's origin (Origin, any
// value, "null" from a sandboxed or local page) or tells how it relates to the page
// (Sec-Fetch-Site other than "none", which only the user's own action gives). A page on
// any site, or one whose name was pointed at this machine, could otherwise act with root's
// password from here; the endpoint's clients are programs, which send neither header.
bool SentForWebPage(const net::HeaderLines& headerLines) {
  for (const std::string_view line : headerLines) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    if (shell::SameText(name, "Origin")) return true;
    if (shell::SameText(name, "Sec-Fetch-Site") && !shell::SameText(shell::Trim(line.substr(colon + 1)), "none"))
      return true;
  }
  return false;
}

constexpr std::string_view kWebPageRefusal = "Requests of web pages are not served here.\r\n";

}  // namespace

AdminServer::AdminServer(shell::serverContainer* container) : container_(container) {
  http_.OnGetDocument = [](net::THttpServerBase*, THttpConnectionBase*, THttpGetFlag& f) { f = net::hg403; };
  http_.OnHeadDocument = [](net::THttpServerBase*, THttpConnectionBase*, THttpGetFlag& f) { f = net::hg403; };
  http_.OnPostDocument = [this](net::THttpServerBase*, THttpConnectionBase* c, THttpGetFlag& f) {
    PostDocument(c, f);
  };
  http_.OnPostedData = [this](net::THttpServerBase*, THttpConnectionBase* c, uint16_t e) { PostedData(c, e); };
  http_.OnClientDisconnect = [this](net::THttpServerBase*, THttpConnectionBase* c, uint16_t) {
    ClientDisconnect(c);
  };
  http_.OnClientConnect = [](net::THttpServerBase*, THttpConnectionBase* c, uint16_t) { RefuseOwnConnection(c); };
  http_.MaxClients = kMaxAdminClients;
  http_.RequestTimeoutMs = kRequestTimeoutMs;
  net::ConnectionLedger::Limits limits;
  limits.maxConnections = kMaxAdminClients;
  http_.Protect(limits, "administration endpoint");
  // A short accept queue drops an administrator's connection attempt during a flood (the
  // client only retries a second later).
  http_.ListenBacklog = kListenBacklog;
  // Out of descriptors, the other servers' floods leave the endpoint its reserve, and
  // its own flood's connections make room for a newcomer first.
  http_.WSocketServer().TakeEndpointReserve();
  http_.OnOutOfDescriptors = [this] { return CloseUnfinishedRequests(); };
  http_.SetPortValue("30000");
  admins_ = std::make_unique<AdminPermissions>();
  dispatcher_ = std::make_unique<AdminDispatcher>(*admins_, container_, this);
  LoadSettings();
}

// A connection that the engine itself opened (a data connection some client steered
// here) never carries a request: it is closed before anything is read.
void AdminServer::RefuseOwnConnection(THttpConnectionBase* client) {
  auto* socket = dynamic_cast<net::TCustomWSocket*>(client);
  sockaddr_in peer{};
  if (socket && socket->GetPeerName(peer) == 0 && net::OwnEndpoints::IsOwnConnection(peer)) client->AbortConnection();
}

bool AdminServer::CloseUnfinishedRequests() {
  struct Doomed {
    THttpConnectionBase* client;
    net::ConnectionLedger::Victim victim;
  };
  std::vector<Doomed> doomed;
  for (int i = 0; i < http_.GetClientCount() && doomed.size() < net::kRoomWhenOutOfDescriptors; ++i) {
    net::THttpConnection* c = http_.GetClient(i);
    if (!c || !c->LedgerEntry || c->TCustomWSocket::State() != net::wsConnected) continue;
    const auto phase = static_cast<net::ConnectionLedger::Phase>(c->LedgerEntry->phase.load(std::memory_order_relaxed));
    int waiting = 0;
    if (phase != net::ConnectionLedger::Phase::Waiting || ::ioctl(c->SocketHandle(), FIONREAD, &waiting) != 0 ||
        waiting > 0)
      continue;
    doomed.push_back({c, {c->ClientSerial(), c->LedgerEntry->addr, net::ConnectionLedger::Reason::ForDescriptors}});
  }
  std::vector<net::ConnectionLedger::Victim> victims;
  for (const Doomed& d : doomed) victims.push_back(d.victim);
  http_.HandleVictims(victims, [&doomed](const net::ConnectionLedger::Victim& v) {
    for (const Doomed& d : doomed)
      if (d.victim.handle == v.handle) d.client->AbortConnection();
  });
  return !doomed.empty();
}

AdminServer::~AdminServer() {
  admins_->Save(shell::kNoTakeBack);  // the engine's stop
  http_.Stop();
  SaveSettings();
}

void AdminServer::LoadSettings() {
  shell::ServerIni ini(names::kDefaultName, false);
  if (!ini) return;
  http_.SetAddr(ini->ReadString(kSection, names::kIP, "0.0.0.0"));
  http_.SetPortValue(ini->ReadString(kSection, names::kPort, "30000"));
  const std::string legacy = ini->ReadString(kSection, names::kPassword, "");
  if (!legacy.empty()) admins_->ChangePassword(kRootAdmin, shell::InvertPasswordText(legacy));
}

void AdminServer::SaveSettings() {
  shell::ServerIni ini(names::kDefaultName, false);
  if (!ini) return;
  ini->WriteString(kSection, names::kIP, http_.Addr());
  ini->WriteString(kSection, names::kPort, http_.Port());
  ini->WriteString(kSection, names::kPassword, "");
  // After the request that moved the endpoint was answered, or at the engine's stop.
  ini->UpdateFile(shell::kNoTakeBack);
}

bool AdminServer::TryListen(std::string& why) {
  // Never a guess at what was meant ("31a879" would listen on port 31).
  uint16_t port = 0;
  if (!shell::IsListenAddress(http_.Addr())) {
    why = "\"" + http_.Addr() + "\" is no IPv4 address ([AdminServer] IP)";
    return false;
  }
  if (!shell::ParseListenPort(http_.Port(), port)) {
    why = "\"" + http_.Port() + "\" is no port ([AdminServer] Port)";
    return false;
  }
  try {
    http_.Start();
    if (http_.Listening()) return true;
    why = "cannot listen on " + http_.Addr() + ":" + http_.Port();
  } catch (const std::exception& e) {
    why = "cannot listen on " + http_.Addr() + ":" + http_.Port() + " (" + shell::OneLine(e.what()) + ")";
  }
  http_.StopListening();
  return false;
}

bool AdminServer::Start() {
  const std::string oldAddr = http_.Addr(), oldPort = http_.Port();
  bool applied = false;
  if (!pendingAddr_.empty() && !pendingPort_.empty()) {
    http_.SetAddr(pendingAddr_);
    http_.SetPortValue(pendingPort_);
    applied = true;
  }
  std::string why;
  if (TryListen(why)) {
    pendingAddr_.clear();
    pendingPort_.clear();
    return true;
  }
  if (applied && (oldAddr != pendingAddr_ || oldPort != pendingPort_)) {
    http_.SetAddr(oldAddr);
    http_.SetPortValue(oldPort);
    std::string again;
    if (TryListen(again)) {
      pendingAddr_.clear();
      pendingPort_.clear();
      plat::ServiceLog("administration endpoint: " + why + "; it listens on " + oldAddr + ":" + oldPort + " again",
                       plat::LogLevel::Warning);
      return true;
    }
    why += "; " + again;
  }
  // One line for the failure: what did not start, and why.
  shell::ShowErrorBox("Unable to start Remote Admin Server on port " + http_.Port() + ": " + why);
  return false;
}

void AdminServer::Restart() {
  http_.StopListening();  // open connections drain; the answer that asked for this leaves
  Start();
  SaveSettings();
}

void AdminServer::PostDocument(THttpConnectionBase* client, THttpGetFlag& flags) {
  if (SentForWebPage(client->RequestHeader)) {
    // Refused before a byte of the body is read: no password is looked at (nor paced),
    // nothing changes; the connection closes after the answer.
    client->KeepAlive = false;
    client->AnswerString(flags, "403 Forbidden", "text/plain", "", kWebPageRefusal);
    return;
  }
  client->Tag = std::make_shared<AdminServerConnectionData>();
  if (client->RequestContentLength >= 0 && client->RequestContentLength <= kMaxRequestBytes)
    flags = net::hgAcceptData;
}

void AdminServer::PostedData(THttpConnectionBase* client, uint16_t error) {
  auto data = std::static_pointer_cast<AdminServerConnectionData>(client->Tag);
  if (error != 0) {
    client->Tag.reset();
    client->PostedDataReceived();
    client->AbortConnection();
    return;
  }
  char buf[8192];
  const int n = client->ReceiveBody(buf, sizeof buf);
  if (!data) {
    client->PostedDataReceived();
    client->CloseConnection();
    return;
  }
  const int64_t length = client->RequestContentLength;
  if (n > 0) {
    const int64_t take = std::min<int64_t>(n, length - data->received);
    if (take > 0) data->body.append(buf, static_cast<size_t>(take));
    data->received += std::max<int64_t>(take, 0);
  }
  if (data->received < length) {
    if (n <= 0) {
      client->Tag.reset();
      client->PostedDataReceived();
      client->CloseConnection();
    }
    return;
  }
  client->PostedDataReceived();
  DispatchResult r = dispatcher_->HandleRequest(data->body, client->PeerAddress(), &refusals_);
  data->body.clear();
  data->body.shrink_to_fit();
  if (!r.answer) {
    client->Tag.reset();
    client->AbortConnection();
    return;
  }
  if (r.authFailed) {
    // Answered a little later; the thread serves other connections meanwhile. The timer
    // lives in the connection's data, so it ends with the connection, which may be dropped
    // meanwhile to make room.
    data->delayedAnswer = std::move(*r.answer);
    client->SetLedgerPhase(net::ConnectionLedger::Phase::Idle);  // may make room meanwhile
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(r.refusalDue - std::chrono::steady_clock::now());
    data->delay = std::make_unique<plat::Timer>(std::max(std::chrono::milliseconds(1), wait),
                                                [this, client, raw = data.get()] {
                                                  raw->delay->setEnabled(false);
                                                  SendAnswer(client, std::move(raw->delayedAnswer));
                                                });
    return;
  }
  client->Tag.reset();
  SendAnswer(client, std::move(*r.answer));
}

void AdminServer::SendAnswer(THttpConnectionBase* client, std::string answer) {
  THttpGetFlag flags = net::hgWillSendMySelf;
  client->AnswerString(flags, "", "application/xml", "", answer);
  if ((!pendingAddr_.empty() || !pendingPort_.empty()) && container_)
    plat::PostMessage(container_->WindowId(), shell::WM_CONTAINER_RESTART_ADMIN, 0, 0);
}

// The connection frees its data itself when it is destroyed; freeing it here could end a
// delayed answer's timer from inside its own callback (a send that fails closes the socket).
void AdminServer::ClientDisconnect(THttpConnectionBase* /*client*/) {}

void AdminServer::RegisterOwnHandlers() {
  using protocol::Field;
  using protocol::MessageType;
  RegisterHandler(MessageType::CHECK_CONNECTION,
                  [](RequestContext& ctx) { ctx.response.setBool(Field::result, true); });
  // The engine program registers the checked form of CHANGE_ADMIN_SETTINGS with the other
  // handlers (AdminMessageHandlers.h); this plain one serves programs built without them.
  if (!HasHandler(MessageType::CHANGE_ADMIN_SETTINGS))
    RegisterHandler(MessageType::CHANGE_ADMIN_SETTINGS, [](RequestContext& ctx) {
      if (ctx.server)
        ctx.server->SetPending(std::string(ctx.request.get(Field::ip)),
                               std::string(ctx.request.get(Field::listeningPort)));
      ctx.response.setBool(Field::result, true);
    });
}

}  // namespace bv::admin
