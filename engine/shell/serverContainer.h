// serverContainer: the engine's top object. It owns every configured FTP and web server
// (through ServerController), the shared cache, the engine-wide settings of the main file
// ([ServerData], [FTP Servers], [HTTP Servers]), the hidden window that server threads post
// to, and the 3-second tick.
//
// Server kinds plug in through a factory registry:
//
//   bv::shell::RegisterServerKind(ServerKind::Ftp,
//       [](serverContainer& c, const std::string& name) {
//         return std::make_unique<MyFtpController>(c, name);   // a ServerController
//       });
//
// Register before the container is created (at program start). While a kind has no
// factory, the servers listed for it in the main file are kept as names only: they are
// never created, and a save writes their section back exactly as it was read (an absent
// section stays absent), so nothing configured is lost.
//
// Public-address detection (IPGetter) and the dynamic-DNS list (dynDNSInfoList) are
// created with the container and reached through plain std::function hooks bound to
// them; tests may replace a hook, and an empty one does nothing.
//
// Every operation that may write a configuration file takes the journal that keeps the
// write (StoreWatch.h): an administration request's, or kNoTakeBack (the engine's own
// start and stop).
//
// Thread: the service thread owns the container and calls every operation there. Server
// threads never call it: they post WM_CONTAINER_* messages to WindowId() with their
// ServerId() in lParam; a message for a server that is gone is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shell/serverCache.h"
#include "platform/Timer.h"
#include "platform/Window.h"

namespace bv::shell {

class IPGetter;
class dynDNSInfoList;
class StoreJournal;

// Window messages of the container (WM_APP based).
inline constexpr plat::MsgId WM_CONTAINER_HTTP_CLIENT_COUNT = plat::WM_APP + 116;  // 0x8074
inline constexpr plat::MsgId WM_CONTAINER_FTP_CLIENT_COUNT = plat::WM_APP + 120;   // 0x8078
inline constexpr plat::MsgId WM_HTTPSERVER_TICK = plat::WM_APP + 122;              // 0x807A
inline constexpr plat::MsgId WM_FTPSERVER_TICK = plat::WM_APP + 123;               // 0x807B
inline constexpr plat::MsgId WM_CONTAINER_HTTP_STATISTICS = plat::WM_APP + 124;    // 0x807C
inline constexpr plat::MsgId WM_CONTAINER_FTP_STATISTICS = plat::WM_APP + 131;     // 0x8083
inline constexpr plat::MsgId WM_FTPSERVER_SET_PASV_ADDRESS = plat::WM_APP + 138;   // 0x808A
inline constexpr plat::MsgId WM_CONTAINER_RESTART_ADMIN = plat::WM_APP + 139;      // 0x808B

inline constexpr int kTickIntervalMs = 3000;

// Payload of the statistics messages: bytes received, then bytes sent.
struct serverTransferTotals {
  uint64_t received = 0;
  uint64_t sent = 0;
};

enum class ServerKind { Ftp = 0, Web = 1 };

class serverContainer;

// One FTP or web server as the container drives it. Created by the kind's factory on the
// service thread; destroyed there by the container (after Shutdown when it was loaded).
class ServerController {
 public:
  virtual ~ServerController() = default;
  virtual std::string Name() const = 0;
  // Loads settings and accounts; starts when it is stored to run or when the engine
  // runs for the first time. What was asked is stored from then on, whatever came of the
  // start (NoteAskedRunState): a later start of the engine, after an orderly stop or not,
  // runs what was asked to run, one that failed included.
  virtual void LoadAndStart(StoreJournal* journal) = 0;
  // Stops (waiting for its thread), saves settings (whether it runs as asked) and accounts.
  virtual void Shutdown(StoreJournal* journal) = 0;
  // The save step of an administration request: settings and account database.
  virtual void SaveSettings(StoreJournal* journal) = 0;
  // Settings and accounts as their files hold them: what an administration request
  // changed and could not store is taken back (a running server whose listening
  // settings come back is restarted with them). False when its files cannot be read
  // back: the accounts then stay as they run.
  virtual bool ReloadStored(StoreJournal* /*journal*/) { return true; }
  // Whether its settings file says it runs at the next start of the engine.
  virtual bool StoredToRun() const { return false; }
  virtual bool IsRunning() const = 0;
  // Posts the tick (low 32 bits of the seconds counter) to the server thread.
  virtual void PostTick(uint32_t seconds) = 0;
  virtual void SetClientCount(int /*count*/) {}
  // A detected public address: servers that announce it in passive mode take it.
  virtual void AnnounceWanAddress(const std::string& /*wan*/, const std::string& /*lan*/) {}
  virtual void SetTransferTotals(uint64_t /*received*/, uint64_t /*sent*/) {}

  // Set by the container; messages from the server's threads carry it in lParam.
  uint32_t ServerId() const { return serverId_; }

 private:
  friend class serverContainer;
  uint32_t serverId_ = 0;
};

using ServerFactory =
    std::function<std::unique_ptr<ServerController>(serverContainer& container, const std::string& name)>;

void RegisterServerKind(ServerKind kind, ServerFactory factory);
void UnregisterServerKind(ServerKind kind);  // tests
bool ServerKindRegistered(ServerKind kind);

class serverContainer {
 public:
  serverContainer();
  ~serverContainer();
  serverContainer(const serverContainer&) = delete;
  serverContainer& operator=(const serverContainer&) = delete;

  // The one instance while it exists (set by the constructor, cleared by the destructor).
  static serverContainer* Instance();

  // ---- settings -------------------------------------------------------------------------
  void LoadSettings();
  void SaveSettings(StoreJournal* journal);
  // The engine-wide settings and the server lists as the main file holds them: a server
  // added by a change that could not be stored goes again, one removed comes back (and
  // starts when it ran at its last save).
  void ReloadStoredSettings(StoreJournal* journal);
  // After an administration request whose answer declares a result.
  void SaveServerSettings(StoreJournal* journal, std::string_view serverName, std::string_view requestTypeName);
  bool FirstRun() const { return firstRun_; }
  // Whether the next start of the engine runs the server, as the files hold it now: a
  // next start that is still a first run starts every server.
  bool StartsAtNextRun(const ServerController& server) const;
  // While StartAll loads the servers the main file lists by name (the engine's start):
  // they were saved before. False for a server added later, which has no files of its own
  // before its first save, and for the "Default" a main file without the list stands for.
  bool LoadingStoredServers() const { return loadingStored_; }

  // ---- servers ----------------------------------------------------------------------------
  bool AddFTPServer(StoreJournal* journal, const std::string& name, bool startNow) {
    return AddServer(journal, ServerKind::Ftp, name, startNow);
  }
  bool AddHTTPServer(StoreJournal* journal, const std::string& name, bool startNow) {
    return AddServer(journal, ServerKind::Web, name, startNow);
  }
  void RemoveFTPServer(StoreJournal* journal, std::string_view name) { RemoveServer(journal, ServerKind::Ftp, name); }
  void RemoveHTTPServer(StoreJournal* journal, std::string_view name) { RemoveServer(journal, ServerKind::Web, name); }
  ServerController* FindFTPServer(std::string_view name) const { return FindServer(ServerKind::Ftp, name); }
  ServerController* FindHTTPServer(std::string_view name) const { return FindServer(ServerKind::Web, name); }
  // Last created first.
  std::vector<std::string> GetFTPServerNames() const { return GetServerNames(ServerKind::Ftp); }
  std::vector<std::string> GetHTTPServerNames() const { return GetServerNames(ServerKind::Web); }
  // web server name + "*" + domain, last web server first (filled by the web kind).
  std::vector<std::string> GetAllDomainNames() const;
  std::function<std::vector<std::string>(ServerController&)> DomainNamesOf;

  bool AddServer(StoreJournal* journal, ServerKind kind, const std::string& name, bool startNow);
  void RemoveServer(StoreJournal* journal, ServerKind kind, std::string_view name);
  ServerController* FindServer(ServerKind kind, std::string_view name) const;
  std::vector<std::string> GetServerNames(ServerKind kind) const;
  ServerController* ServerById(uint32_t id) const;

  // The engine's start and stop: what they write is written for good.
  void StartAll();
  void StopAll();

  // ---- cache --------------------------------------------------------------------------------
  serverCache& Cache() { return cache_; }
  void SetDirectoryCacheEnabled(bool on) { cache_.SetDirectoryCacheEnabled(on); }
  bool GetDirectoryCacheEnabled() const { return cache_.GetDirectoryCacheEnabled(); }
  void SetFileCacheEnabled(bool on) { cache_.SetFileCacheEnabled(on); }
  bool GetFileCacheEnabled() const { return cache_.GetFileCacheEnabled(); }
  void SetFileCacheMode(int mode) { cache_.SetFileCacheMode(mode); }
  int GetFileCacheMode() const { return cache_.GetFileCacheMode(); }
  void SetCacheSize(uint64_t bytes);
  uint64_t GetCacheSize() const { return cache_.GetCacheSize(); }
  void ClearCache(bool keepFolders, bool keepFiles) { cache_.Clear(keepFolders, keepFiles); }
  bool GetCacheAutoRefreshGUI() const { return autoRefreshGUI_; }
  void SetCacheAutoRefreshGUI(bool on) { autoRefreshGUI_ = on; }

  // ---- addresses and dynamic DNS (filled in by the address detection) -----------------
  std::vector<std::string> IPGetterURLList;
  double IPGetterURLTime = 0;
  std::string WANAddress, LANAddress;
  bool ReportNextDNSResult = false;
  std::function<void()> DetectAddresses;            // runs detection; may start a request
  std::function<bool()> IsGetterBusy;               // a detection request is running: the
                                                    // tick then skips only its detection step
  std::function<void(bool reportNoChange)> UpdateDynDNS;  // dynDNSInfoList::UpdateAll
  std::function<void(StoreJournal*)> SaveDynDNS;    // dynDNSInfoList::Save
  // Every new address status text ("Real IP : ...", "LAN IP: ..., WAN IP: ...").
  std::function<void(const std::string& text)> OnAddressStatus;
  IPGetter& AddressGetter() { return *getter_; }
  dynDNSInfoList& DynDNSList() { return *dynDNS_; }
  // Hands a detected address to every FTP server, in list order.
  void AnnounceWanAddress(const std::string& wan, const std::string& lan);
  // The last address handed out ("" before the first): for servers that start later.
  const std::string& AnnouncedWanAddress() const { return announcedWan_; }
  const std::string& AnnouncedLanAddress() const { return announcedLan_; }

  // ---- window and tick -------------------------------------------------------------------
  plat::WindowId WindowId() const { return window_->id(); }
  // WM_CONTAINER_RESTART_ADMIN runs this (the endpoint's Restart).
  std::function<void()> OnRestartAdmin;
  // One tick as the timer runs it (tests call it directly instead of waiting).
  void OnTick();
  bool TickEnabled() const { return timer_ && timer_->enabled(); }
  uint64_t SecondsCounter() const { return seconds_; }

 private:
  struct Kind {
    std::vector<std::unique_ptr<ServerController>> servers;  // creation order
    std::vector<ServerController*> startQueue;
    // The main file lists the kind's servers by name (a file without the list stands
    // for the server "Default", never saved).
    bool listed = false;
    // Without a factory: the section as read (nullopt = absent), written back unchanged.
    std::optional<std::vector<std::string>> unhosted;
  };
  void WndProc(plat::Message& msg);
  void CreateAddressGetter();
  void LoadKind(class IniFile& ini, ServerKind kind);
  void LoadEngineSettings(const class IniFile& main);
  static std::vector<std::string> StoredNames(const class IniFile& ini, ServerKind kind);
  void SaveKind(class IniFile& ini, ServerKind kind);
  Kind& kind(ServerKind k) { return kinds_[static_cast<int>(k)]; }
  const Kind& kind(ServerKind k) const { return kinds_[static_cast<int>(k)]; }

  serverCache cache_;
  Kind kinds_[2];
  bool firstRun_ = true;
  bool loadingStored_ = false;
  bool autoRefreshGUI_ = false;
  bool tickBusy_ = false;
  uint64_t seconds_ = 0;
  uint32_t nextServerId_ = 1;
  std::unique_ptr<plat::Window> window_;
  std::unique_ptr<plat::Timer> timer_;
  std::unique_ptr<IPGetter> getter_;
  std::unique_ptr<dynDNSInfoList> dynDNS_;
  std::string announcedWan_, announcedLan_;
};

}  // namespace bv::shell
