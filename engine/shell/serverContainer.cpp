/*
 * Keeps the engine's FTP and web servers and the state they share: the cache, the address getter
 * and the dynamic DNS list. Servers are made by factories registered per kind in a process-wide
 * table, so a kind without a factory only has its configuration section kept as read. The
 * constructor reads the settings and queues every stored server. StartAll starts the queue and
 * enables the timer, and StopAll shuts the servers down and saves. Window messages reach a server
 * by its id, and each tick is passed to every running server.
 */
#include "engine/shell/serverContainer.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IPGetter.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/dynDNSInfoList.h"
#include "protocol/CommaText.h"

namespace bv::shell {
namespace {

using names::kServerData;
// Indexed by static_cast<int>(ServerKind), so the order here must follow the kinds' numbers: FTP
// first, then HTTP.
constexpr std::string_view kSectionOf[2] = {names::kFtpServersSection, names::kHttpServersSection};
constexpr int32_t kMaxListedServers = 10000;
// Shifted left by 20 when stored, the largest value is 2^40 bytes, which fits easily in the
// cache's uint64_t.
constexpr int64_t kMaxCacheMB = int64_t(1) << 20;  // 1 TiB: far above any real memory

// Made on first use, so a RegisterServerKind call during another file's static initialization
// finds the lock and the table ready.
std::mutex& registryLock() {
  static std::mutex m;
  return m;
}
std::array<ServerFactory, 2>& registry() {
  static std::array<ServerFactory, 2> r;
  return r;
}
// Returns a copy taken under the lock, so a caller runs the factory without holding it, and a
// concurrent unregister cannot empty it mid-call.
ServerFactory factoryOf(ServerKind k) {
  std::lock_guard<std::mutex> g(registryLock());
  return registry()[static_cast<int>(k)];
}

// Case-insensitive for ASCII letters only: "Main" matches "mAIN", while any byte outside A–Z must
// be equal as it is.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

serverContainer* gInstance = nullptr;

}  // namespace

void RegisterServerKind(ServerKind kind, ServerFactory factory) {
  std::lock_guard<std::mutex> g(registryLock());
  registry()[static_cast<int>(kind)] = std::move(factory);
}
// Stores an empty factory, so ServerKindRegistered then answers false and the kind's section is
// kept as read on the next load.
void UnregisterServerKind(ServerKind kind) { RegisterServerKind(kind, {}); }
bool ServerKindRegistered(ServerKind kind) { return static_cast<bool>(factoryOf(kind)); }

serverContainer* serverContainer::Instance() { return gInstance; }

// The timer stays disabled until StartAll. LoadSettings only queues servers, and the address
// getter is made after the settings fill the URL list it points to.
serverContainer::serverContainer() {
  window_ = std::make_unique<plat::Window>([this](plat::Message& m) { WndProc(m); });
  timer_ = std::make_unique<plat::Timer>(std::chrono::milliseconds(kTickIntervalMs), [this] { OnTick(); });
  timer_->setEnabled(false);
  gInstance = this;
  LoadSettings();
  CreateAddressGetter();
}

// The timer goes first so no tick runs during teardown, and the getter and DNS list go before the
// servers and the window.
serverContainer::~serverContainer() {
  timer_.reset();
  dynDNS_.reset();  // saves [DynamicDNS]
  getter_.reset();
  for (int k : {0, 1}) {
    auto& list = kinds_[k].servers;
    // The queue holds raw pointers into the list, so it is emptied before the servers it names are
    // destroyed.
    kinds_[k].startQueue.clear();
    while (!list.empty()) list.pop_back();  // last to first
  }
  window_.reset();
  if (gInstance == this) gInstance = nullptr;
}

// ---- settings ---------------------------------------------------------------------------------

void serverContainer::LoadSettings() {
  // If the file cannot be opened, every setting keeps its default and no server is queued.
  ServerIni ini(names::kDefaultName, false);
  if (!ini) return;
  firstRun_ = ini->ReadInteger(kServerData, names::kServerFirstRun, 1) != 0;
  LoadEngineSettings(*ini);
  // Web servers are added before FTP ones, so they receive the lower server ids.
  LoadKind(*ini, ServerKind::Web);
  LoadKind(*ini, ServerKind::Ftp);
}

void serverContainer::LoadEngineSettings(const IniFile& main) {
  cache_.SetDirectoryCacheEnabled(main.ReadBool(kServerData, names::kDirectoryCacheEnabled, true));
  cache_.SetFileCacheEnabled(main.ReadBool(kServerData, names::kFileCacheEnabled, true));
  cache_.SetFileCacheMode(main.ReadInteger(kServerData, names::kFileCacheMode, 1));
  int64_t mb = main.ReadInt64(kServerData, names::kCacheSize, 128);
  // A negative or out-of-range size, such as -5 or 2^21, falls back to 128 MB, which is 134217728
  // bytes after the shift.
  if (mb < 0 || mb > kMaxCacheMB) mb = 128;
  cache_.SetCacheSize(static_cast<uint64_t>(mb) << 20);
  autoRefreshGUI_ = main.ReadBool(kServerData, names::kCacheAutoRefreshGUI, false);
  IPGetterURLList = protocol::CommaText::split(main.ReadString(kServerData, names::kIPGetterURLList, ""));
  IPGetterURLTime = main.ReadDateTime(kServerData, names::kIPGetterURLTime);
}

// The file is copied inside its own scope, so the ServerIni is released before any server is added
// or removed.
void serverContainer::ReloadStoredSettings(StoreJournal* journal) {
  IniFile main;
  {
    ServerIni ini(names::kDefaultName, false);
    if (!ini) return;
    main = *ini;
  }
  LoadEngineSettings(main);
  // Kinds without a factory are skipped, and their kept lines stay untouched.
  for (ServerKind k : {ServerKind::Web, ServerKind::Ftp}) {
    if (!factoryOf(k)) continue;
    const std::vector<std::string> stored = StoredNames(main, k);
    auto isStored = [&](const std::string& name) {
      return std::any_of(stored.begin(), stored.end(), [&](const std::string& s) { return sameName(s, name); });
    };
    // Removals come before additions. Names compare case-insensitively, so a stored "Main" keeps a
    // running "main" alive rather than replacing it.
    for (const std::string& name : GetServerNames(k))
      if (!isStored(name)) RemoveServer(journal, k, name);
    for (const std::string& name : stored)
      if (!FindServer(k, name)) AddServer(journal, k, name, true);
  }
}

void serverContainer::LoadKind(IniFile& ini, ServerKind k) {
  Kind& kd = kind(k);
  const std::string_view section = kSectionOf[static_cast<int>(k)];
  if (!factoryOf(k)) {
    // Kept as read, so that a save leaves the configuration of this kind alone.
    if (ini.SectionExists(section)) {
      std::vector<std::string> lines;
      for (auto& [key, value] : ini.ReadSectionValues(section)) {
        lines.push_back(key);
        lines.push_back(value);
      }
      kd.unhosted = std::move(lines);
    }
    return;
  }
  // True only when the section has a count key. StartAll copies this into loadingStored_ while it
  // starts this kind.
  kd.listed = ini.ReadInteger(section, names::kCountKey, -1) != -1;  // as StoredNames reads it
  // Queued, not started: nothing is written here.
  for (const auto& n : StoredNames(ini, k)) AddServer(kNoTakeBack, k, n, false);  // a repeated name is skipped
}

// With no count key (read as -1), the list is just the default name. A count above 10000 is cut to
// 10000, any other negative count gives an empty list, and a missing index key reads as "0".
std::vector<std::string> serverContainer::StoredNames(const IniFile& ini, ServerKind k) {
  const std::string_view section = kSectionOf[static_cast<int>(k)];
  const int32_t count = ini.ReadInteger(section, names::kCountKey, -1);
  std::vector<std::string> names;
  if (count == -1) {
    names.push_back(std::string(shell::names::kDefaultName));
  } else {
    for (int32_t i = 0; i < std::min(count, kMaxListedServers); ++i)
      names.push_back(ini.ReadString(section, std::to_string(i), "0"));
  }
  return names;
}

void serverContainer::SaveKind(IniFile& ini, ServerKind k) {
  const Kind& kd = kind(k);
  const std::string_view section = kSectionOf[static_cast<int>(k)];
  if (!factoryOf(k)) {
    if (!kd.unhosted) return;
    ini.EraseSection(section);
    const auto& lines = *kd.unhosted;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) ini.WriteString(section, lines[i], lines[i + 1]);
    // An empty kept section is still written with a count of 0, so the kind does not read back as
    // having no count key, which StoredNames treats as the default server.
    if (lines.empty()) ini.WriteString(section, names::kCountKey, "0");
    return;
  }
  std::vector<std::string> names;
  // Written in the order the servers were added, while the lookups walk the list from last to
  // first.
  for (const auto& s : kd.servers) names.push_back(s->Name());
  ini.WriteList(section, names);
}

void serverContainer::SaveSettings(StoreJournal* journal) {
  ServerIni ini(names::kDefaultName, false);
  if (!ini) return;
  // Administration requests save after every change and after every status poll: a file
  // whose text would not change is not written again (nor synced).
  const std::string before = ini->ToText();
  // Once saved, the first-run flag is 0, so StartsAtNextRun defers to each server's own stored
  // choice.
  ini->WriteString(kServerData, names::kServerFirstRun, "0");
  ini->WriteBool(kServerData, names::kFileCacheEnabled, cache_.GetFileCacheEnabled());
  ini->WriteInteger(kServerData, names::kFileCacheMode, cache_.GetFileCacheMode());
  ini->WriteBool(kServerData, names::kDirectoryCacheEnabled, cache_.GetDirectoryCacheEnabled());
  // The shift drops any part of a megabyte: a limit of 1.5 MiB is saved as 1.
  ini->WriteInt64(kServerData, names::kCacheSize, static_cast<int64_t>(cache_.GetCacheSize() >> 20));
  ini->WriteBool(kServerData, names::kCacheAutoRefreshGUI, autoRefreshGUI_);
  ini->WriteString(kServerData, names::kIPGetterURLList, protocol::CommaText::join(IPGetterURLList));
  ini->WriteDateTime(kServerData, names::kIPGetterURLTime, IPGetterURLTime);
  SaveKind(*ini, ServerKind::Ftp);
  SaveKind(*ini, ServerKind::Web);
  // Also written when the file is missing, even if the text matches.
  if (ini->ToText() != before || !std::filesystem::exists(ini->FileName())) ini->UpdateFile(journal);
}

bool serverContainer::StartsAtNextRun(const ServerController& server) const {
  {
    ServerIni ini(names::kDefaultName, false);
    // A missing file skips this check and falls through to the server's own answer.
    if (ini && ini->ReadInteger(kServerData, names::kServerFirstRun, 1) != 0) return true;
  }
  return server.StoredToRun();
}

void serverContainer::SaveServerSettings(StoreJournal* journal, std::string_view serverName,
                                         std::string_view typeName) {
  // "notFound" skips the per-server save, yet the DNS list and the main settings are still saved.
  // A type name holding both "HTTP" and "FTP" saves both kinds, matching case-sensitively.
  if (serverName != "notFound") {
    auto saveKind = [&](ServerKind k) {
      auto& list = kind(k).servers;
      for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (sameName((*it)->Name(), serverName)) (*it)->SaveSettings(journal);
    };
    if (typeName.find("HTTP") != std::string_view::npos) saveKind(ServerKind::Web);
    if (typeName.find("FTP") != std::string_view::npos) saveKind(ServerKind::Ftp);
  }
  if (SaveDynDNS) SaveDynDNS(journal);
  SaveSettings(journal);
}

void serverContainer::CreateAddressGetter() {
  // The getter keeps pointers to this container's fields, so it must not outlive them; the
  // destructor resets it early.
  getter_ = std::make_unique<IPGetter>(
      IPGetterFields{&IPGetterURLList, &IPGetterURLTime, &WANAddress, &LANAddress, &ReportNextDNSResult});
  dynDNS_ = std::make_unique<dynDNSInfoList>();
  getter_->OnStatusText = [this](const std::string& text) {
    if (OnAddressStatus) OnAddressStatus(text);
  };
  // The getter has stored the answered address in WANAddress.
  getter_->UpdateDynDNS = [this](const std::string&, bool reportNoChange) {
    if (UpdateDynDNS) UpdateDynDNS(reportNoChange);
  };
  getter_->AnnounceAddress = [this](const std::string& wan, const std::string& lan) { AnnounceWanAddress(wan, lan); };
  DetectAddresses = [this] { getter_->DetectAddresses(); };
  IsGetterBusy = [this] { return getter_->IsGetterBusy(); };
  UpdateDynDNS = [this](bool reportNoChange) { dynDNS_->UpdateAll(WANAddress, reportNoChange); };
  SaveDynDNS = [this](StoreJournal* journal) { dynDNS_->Save(journal); };
}

void serverContainer::AnnounceWanAddress(const std::string& wan, const std::string& lan) {
  // Kept so the latest pair stays available after the announcement. Only FTP servers are told.
  announcedWan_ = wan;
  announcedLan_ = lan;
  for (auto& s : kind(ServerKind::Ftp).servers) s->AnnounceWanAddress(wan, lan);
}

// ---- servers ------------------------------------------------------------------------------------

bool serverContainer::AddServer(StoreJournal* journal, ServerKind k, const std::string& name, bool startNow) {
  // A name already present, in any letter case, a missing factory or a null server all return
  // false, and none of them uses up an id. Ids only grow, so a removed server's id is never given
  // out again.
  if (FindServer(k, name)) return false;
  ServerFactory factory = factoryOf(k);
  if (!factory) return false;
  std::unique_ptr<ServerController> server = factory(*this, name);
  if (!server) return false;
  server->serverId_ = nextServerId_++;
  ServerController* raw = server.get();
  kind(k).servers.push_back(std::move(server));
  if (startNow)
    raw->LoadAndStart(journal);
  else
    kind(k).startQueue.push_back(raw);
  return true;
}

void serverContainer::RemoveServer(StoreJournal* journal, ServerKind k, std::string_view name) {
  auto& list = kind(k).servers;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!sameName((*it)->Name(), name)) continue;
    ServerController* raw = it->get();
    auto& q = kind(k).startQueue;
    // A server still queued was never started, so it is taken out without a Shutdown.
    const bool queued = std::find(q.begin(), q.end(), raw) != q.end();
    q.erase(std::remove(q.begin(), q.end(), raw), q.end());
    if (!queued) raw->Shutdown(journal);
    // std::next(it).base() is the forward iterator to the same element that the reverse iterator
    // it points to.
    list.erase(std::next(it).base());
    return;
  }
}

ServerController* serverContainer::FindServer(ServerKind k, std::string_view name) const {
  const auto& list = kind(k).servers;
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (sameName((*it)->Name(), name)) return it->get();
  return nullptr;
}

std::vector<std::string> serverContainer::GetServerNames(ServerKind k) const {
  std::vector<std::string> names;
  const auto& list = kind(k).servers;
  for (auto it = list.rbegin(); it != list.rend(); ++it) names.push_back((*it)->Name());
  return names;
}

std::vector<std::string> serverContainer::GetAllDomainNames() const {
  std::vector<std::string> out;
  // Each entry is "server*domain", and the result is empty while no DomainNamesOf is set.
  if (!DomainNamesOf) return out;
  const auto& list = kind(ServerKind::Web).servers;
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    for (const auto& d : DomainNamesOf(**it)) out.push_back((*it)->Name() + "*" + d);
  return out;
}

ServerController* serverContainer::ServerById(uint32_t id) const {
  for (const Kind& kd : kinds_)
    for (const auto& s : kd.servers)
      if (s->ServerId() == id) return s.get();
  return nullptr;
}

void serverContainer::StartAll() {
  for (ServerKind k : {ServerKind::Ftp, ServerKind::Web}) {
    // The moved-from queue is cleared, since a moved-from vector's contents are not guaranteed.
    auto queue = std::move(kind(k).startQueue);
    kind(k).startQueue.clear();
    loadingStored_ = kind(k).listed;
    for (ServerController* s : queue) s->LoadAndStart(kNoTakeBack);
    loadingStored_ = false;
  }
  // Set before detection, so the coming DNS result is reported.
  ReportNextDNSResult = true;
  if (DetectAddresses) DetectAddresses();
  // Link-local addresses pass the prefix test but are nobody's public address.
  if (IsPublicAddress(WANAddress) && UpdateDynDNS) UpdateDynDNS(true);
  timer_->setEnabled(true);
}

void serverContainer::StopAll() {
  // Disabled first, so no tick reaches a server while it shuts down. Queued servers were never
  // started and are skipped.
  timer_->setEnabled(false);
  for (ServerKind k : {ServerKind::Ftp, ServerKind::Web}) {
    auto& q = kind(k).startQueue;
    for (auto& s : kind(k).servers)
      if (std::find(q.begin(), q.end(), s.get()) == q.end()) s->Shutdown(kNoTakeBack);
  }
  SaveSettings(kNoTakeBack);
}

void serverContainer::SetCacheSize(uint64_t bytes) {
  cache_.SetCacheSize(bytes);
  // A limit of 0 asks for 0 bytes of room, and any other limit asks for 1.
  cache_.MakeRoom(true, bytes ? 1 : 0);
}

// ---- window and tick --------------------------------------------------------------------------

void serverContainer::WndProc(plat::Message& msg) {
  // lParam carries the server id. An id that no longer names a server, for example after
  // RemoveServer, is ignored.
  const auto id = static_cast<uint32_t>(msg.lParam);
  switch (msg.msg) {
    case WM_CONTAINER_HTTP_CLIENT_COUNT:
    case WM_CONTAINER_FTP_CLIENT_COUNT:
      if (ServerController* s = ServerById(id)) s->SetClientCount(static_cast<int>(msg.wParam));
      break;
    case WM_CONTAINER_HTTP_STATISTICS:
    case WM_CONTAINER_FTP_STATISTICS:
      // A message whose payload is not transfer totals is dropped.
      if (auto* t = plat::PayloadAs<serverTransferTotals>(msg))
        if (ServerController* s = ServerById(id)) s->SetTransferTotals(t->received, t->sent);
      break;
    case WM_CONTAINER_RESTART_ADMIN:
      if (OnRestartAdmin) OnRestartAdmin();
      break;
    default:
      break;
  }
}

void serverContainer::OnTick() {
  // Guards against a tick that starts while one is still running. The Clear object below resets
  // the flag on every way out, exceptions included.
  if (tickBusy_) return;
  tickBusy_ = true;
  struct Clear {
    bool& f;
    ~Clear() { f = false; }
  } clear{tickBusy_};
  // Grows by 3 per tick, so the 300-second step below runs on every 100th tick that gets this far.
  // Servers receive only the low 32 bits.
  seconds_ += 3;
  const auto low = static_cast<uint32_t>(seconds_);
  for (ServerKind k : {ServerKind::Ftp, ServerKind::Web}) {
    auto& list = kind(k).servers;
    // Only running servers are ticked, last added first.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if ((*it)->IsRunning()) (*it)->PostTick(low);
  }
  // Address requests never hold up the servers' ticks: while one runs, only this step
  // is left out.
  if (seconds_ % 300 == 0 && !(IsGetterBusy && IsGetterBusy())) {
    if (DetectAddresses) DetectAddresses();
    if (IsPublicAddress(WANAddress) && UpdateDynDNS) UpdateDynDNS(false);
  }
}

}  // namespace bv::shell
