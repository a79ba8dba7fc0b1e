#include "engine/web/httpServer.h"

#include <charconv>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/ServerThreadStart.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/httpWebMessages.h"

namespace bv::web {
namespace {

namespace names = shell::names;
using names::kServerData;

// A decimal number (optional sign) and nothing else.
bool parseInteger(const std::string& text, int64_t& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  return ec == std::errc() && p == e && b != e;
}

}  // namespace

void LoadWebServerSettings(const shell::IniFile& ini, httpServerSettings& s) {
  int64_t n = 0;
  s.UserSetHTTPServerIP = ini.ReadString(kServerData, names::kUserSetHTTPServerIP, "0.0.0.0");
  s.WebServerConnections65 = parseInteger(ini.ReadString(kServerData, names::kWebServerConnections, "64"), n)
                                 ? static_cast<uint32_t>(n)
                                 : 1000;
  // Not a number at all: the standard port; a number that is no port is kept aside
  // (never cut to 16 bits) and the server does not start with it.
  const std::string portText(shell::Trim(ini.ReadString(kServerData, names::kWebServerPort, "80")));
  s.BadPortText.clear();
  s.WebServerPort = 80;
  if (parseInteger(portText, n) && !shell::ParseListenPort(portText, s.WebServerPort)) s.BadPortText = portText;
  s.RunWebServerNextTime = parseInteger(ini.ReadString(kServerData, names::kRunWebServerNextTime, "0"), n) && n != 0;
}

std::string WebListenProblem(const httpServerSettings& s) {
  if (!s.BadPortText.empty()) return "\"" + s.BadPortText + "\" is no port (WebServerPort)";
  if (!shell::IsListenAddress(s.UserSetHTTPServerIP))
    return "\"" + s.UserSetHTTPServerIP + "\" is no IPv4 address (UserSetHTTPServerIP)";
  return {};
}

void SaveWebServerSettings(shell::IniFile& ini, const httpServerSettings& s) {
  ini.WriteString(kServerData, names::kUserSetHTTPServerIP, s.UserSetHTTPServerIP);
  ini.WriteString(kServerData, names::kWebServerPort,
                  s.BadPortText.empty() ? std::to_string(s.WebServerPort) : s.BadPortText);
  ini.WriteString(kServerData, names::kWebServerConnections, std::to_string(s.WebServerConnections65));
  ini.WriteString(kServerData, names::kRunWebServerNextTime, s.RunWebServerNextTime ? "1" : "0");
}

httpServer::httpServer(shell::serverContainer* container, std::string name)
    : container_(container),
      name_(std::move(name)),
      permissions_(std::make_unique<accounts::httpServerPermissions>(name_)) {}

httpServer::~httpServer() {
  if (thread_) {
    thread_->Stop();
    thread_->Join();
    thread_.reset();
  }
}

bool httpServer::FirstRun() const { return container_ && container_->FirstRun(); }

plat::WindowId httpServer::ContainerWindow() const { return container_ ? container_->WindowId() : plat::WindowId{}; }

// ---- life ------------------------------------------------------------------------------------

void httpServer::LoadAndStart(shell::StoreJournal* journal) {
  if (thread_) {
    thread_->Stop();
    thread_->Join();
    thread_.reset();
  }
  if (FirstRun()) shell::ListenOnThisMachineFirst(journal, name_, true, shell::names::kUserSetHTTPServerIP);
  permissions_->Load(journal, FirstRun());
  // As the FTP server: the account files of a stored server that vanished are named.
  if (!FirstRun() && container_ && container_->LoadingStoredServers()) permissions_->NameMissingAccountFiles();
  LoadSettings();
  // As the FTP server: what was asked is stored from now on, whatever came of the start.
  const bool asked = Settings.RunWebServerNextTime || FirstRun();
  if (asked) Restart(journal);
  const bool before = Settings.RunWebServerNextTime;
  shell::NoteAskedRunState(Settings.RunWebServerNextTime, asked, IsRunning(), "web", name_);
  if (Settings.RunWebServerNextTime != before) SaveOwnSettings(journal);
}

void httpServer::Shutdown(shell::StoreJournal* journal) {
  try {
    EndThread();
  } catch (...) {
  }
  // Saved once, after the thread ended: the settings, then the domains and their
  // accounts as Unload stores them (a file that cannot be written is named once).
  SaveOwnSettings(journal);
  permissions_->Unload(journal);
}

void httpServer::LoadSettings() {
  shell::ServerIni ini(name_, true);
  if (!ini) return;
  settingsRead_ = true;
  try {
    LoadWebServerSettings(*ini, Settings);
  } catch (...) {
  }
}

void httpServer::SaveSettings(shell::StoreJournal* journal) {
  SaveOwnSettings(journal);
  permissions_->Save(journal);
}

void httpServer::SaveOwnSettings(shell::StoreJournal* journal) {
  // A settings file that cannot be read or written is named by the accounts' save, which
  // writes the same file; the account files are saved all the same.
  shell::ServerIni ini(name_, true);
  try {
    if (ini && shell::MaySaveServerSettings(*ini, settingsRead_)) {
      SaveWebServerSettings(*ini, Settings);
      ini->UpdateFile(journal);
    }
  } catch (...) {
  }
}

bool httpServer::ReloadStored(shell::StoreJournal* journal) {
  auto storedText = [this] {
    shell::IniFile ini;
    SaveWebServerSettings(ini, Settings);
    return ini.ToText();
  };
  const std::string before = storedText();
  LoadSettings();
  const bool readBack = permissions_->ReloadStored(journal);
  if (IsRunning() && storedText() != before) Restart(journal);
  return readBack;
}

bool httpServer::StoredToRun() const {
  shell::ServerIni ini(name_, true);
  if (!ini) return false;
  httpServerSettings stored;
  LoadWebServerSettings(*ini, stored);
  return stored.RunWebServerNextTime;
}

void httpServer::Start() {
  if (IsRunning()) return;
  // Started means listening: a listener that cannot open (its port taken) leaves the
  // server stopped, as the container and the administrator then see it.
  shell::StartServerThread(thread_, *this, Settings);
}

void httpServer::Stop(shell::StoreJournal* journal) {
  SaveSettings(journal);
  EndThread();
}

void httpServer::EndThread() {
  if (!thread_) return;
  thread_->Stop();
  thread_->Join();
  thread_.reset();
  if (auto domain = permissions_->FindDomain(names::kDefaultName); domain && domain->GetHTTPLogMode() == 1)
    domain->AddScreenLogLine("! HTTP server stopped (" +
                             accounts::LogDateTime(2, accounts::LocalTimeOf(::time(nullptr))) + ")");
  clientCount_ = 0;
}

void httpServer::Restart(shell::StoreJournal* journal) {
  Stop(journal);
  Start();
}

bool httpServer::IsRunning() const { return thread_ && thread_->Started() && !thread_->Finished(); }

int httpServer::ListenPort() const { return IsRunning() ? thread_->ListenPort() : 0; }

void httpServer::PostTick(uint32_t seconds) {
  if (IsRunning()) plat::PostThreadMessage(thread_->loopId(), shell::WM_HTTPSERVER_TICK, seconds, 0);
}

void httpServer::SetTransferTotals(uint64_t received, uint64_t sent) {
  BytesReceived = received;
  BytesSent = sent;
}

void httpServer::KickClient(const std::string& address, const std::string& port) {
  if (!thread_) return;
  plat::PostThreadMessage(thread_->loopId(), WM_HTTPSERVER_KICK_CLIENT, 0, 0,
                          plat::MakePayload<httpKickTarget>(httpKickTarget{address, port}));
}

void httpServer::KickAllClients() {
  if (thread_) plat::PostThreadMessage(thread_->loopId(), WM_HTTPSERVER_KICK_ALL);
}

void httpServer::UpdateConnectionRow(const httpConnectionRow& r) {
  rows_.Update({r.peerAddress, r.peerPort, r.user, r.group, r.country, r.request, r.progress});
}

// ---- registration -------------------------------------------------------------------------------

void RegisterWebServerKind() {
  shell::RegisterServerKind(shell::ServerKind::Web, [](shell::serverContainer& c, const std::string& name) {
    return std::make_unique<httpServer>(&c, name);
  });
}

}  // namespace bv::web
