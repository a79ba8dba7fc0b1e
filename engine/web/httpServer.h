// httpServer: the controller of one configured web server.
//
// Owns the server's four listening settings (section "ServerData" of its ini file:
// UserSetHTTPServerIP, WebServerPort, WebServerConnections65, RunWebServerNextTime),
// its access and domain database (httpServerPermissions), the server thread while it
// runs, the connection rows shown to administrators and the byte totals last reported.
// The server container creates it through the web server kind (RegisterWebServerKind)
// and drives it on the service thread; the administration endpoint reads and changes
// it there too. The server thread reads a copy of the settings taken at start, and its
// connections call UpdateConnectionRow from their workers.
//
// Life: LoadAndStart (database, settings, start when it is stored to run or on the
// engine's first run) ... Start / Stop / Restart ... Shutdown (stops, saves, unloads the
// database). Start returns once the listener is open or has failed (its port taken: the
// thread writes "not started: cannot listen ..." to the service log, ends, and the server
// counts as stopped); Stop blocks until the thread has ended and joined. Whether it runs
// at the next start is stored as asked (shell::NoteAskedRunState) from its first start on
// (the first run's server too), so a start after an end without Shutdown's save runs what
// was asked to run, and a start that failed is tried again. Every call that
// may write a configuration file takes the journal that keeps the write (StoreWatch.h;
// shell::kNoTakeBack: written for good).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/shell/ConnectionRowList.h"
#include "engine/shell/serverContainer.h"
#include "platform/Window.h"

namespace bv::accounts {
class httpServerPermissions;
}

namespace bv::web {

class httpServerThread;

// The four settings of a web server.
struct httpServerSettings {
  std::string UserSetHTTPServerIP = "0.0.0.0";
  uint16_t WebServerPort = 80;
  uint32_t WebServerConnections65 = 64;
  bool RunWebServerNextTime = false;
  // A WebServerPort text that is no port ("8o80", "70000"): kept as read, never cut to
  // 16 bits; the server does not start with it.
  std::string BadPortText;
};

// The highest connection limit a server listens with.
inline constexpr uint32_t kMaxWebConnections = 4000;

// A connection's row for the administrator's list (built by the connection).
struct httpConnectionRow {
  std::string peerAddress, peerPort, user, group, country, request, progress;
};

class httpServer : public shell::ServerController {
 public:
  // container may be null (tests): no first-run flag, no reports, no cache.
  httpServer(shell::serverContainer* container, std::string name);
  ~httpServer() override;

  // ---- ServerController ----------------------------------------------------------------
  std::string Name() const override { return name_; }
  void LoadAndStart(shell::StoreJournal* journal) override;
  void Shutdown(shell::StoreJournal* journal) override;
  void SaveSettings(shell::StoreJournal* journal) override;
  bool ReloadStored(shell::StoreJournal* journal) override;
  bool StoredToRun() const override;
  bool IsRunning() const override;
  void PostTick(uint32_t seconds) override;
  void SetClientCount(int count) override { clientCount_ = count; }
  void SetTransferTotals(uint64_t received, uint64_t sent) override;

  // ---- control ----------------------------------------------------------------------------
  void LoadSettings();
  void Start();
  void Stop(shell::StoreJournal* journal);
  void Restart(shell::StoreJournal* journal);
  int32_t GetClientCount() const { return clientCount_; }
  void KickClient(const std::string& address, const std::string& port);
  void KickAllClients();
  // The port the running thread listens on (0 when none): tests with port 0.
  int ListenPort() const;
  bool FirstRun() const;

  httpServerSettings Settings;
  uint64_t BytesReceived = 0, BytesSent = 0;
  accounts::httpServerPermissions& Permissions() { return *permissions_; }
  shell::serverContainer* Container() const { return container_; }
  plat::WindowId ContainerWindow() const;
  // The running thread, or null (service thread only).
  httpServerThread* Thread() const { return thread_.get(); }

  // ---- connection rows ----------------------------------------------------------------
  std::string GetConnectionList() const { return rows_.Text(); }
  std::vector<std::string> ConnectionRows() const { return rows_.Rows(); }
  void ClearConnectionList(size_t connections) { rows_.Clear(connections); }
  void UpdateConnectionRow(const httpConnectionRow& row);

 private:
  // Stop without its save: the thread ends, the screen log says so.
  void EndThread();
  // The server's settings file, without the domains and accounts.
  void SaveOwnSettings(shell::StoreJournal* journal);

  shell::serverContainer* container_;
  const std::string name_;
  std::unique_ptr<accounts::httpServerPermissions> permissions_;
  std::unique_ptr<httpServerThread> thread_;
  int32_t clientCount_ = 0;
  bool settingsRead_ = false;  // Settings were read from the server's file once
  shell::ConnectionRowList rows_;
};

// Reads and writes the four settings (section "ServerData").
void LoadWebServerSettings(const shell::IniFile& ini, httpServerSettings& s);
void SaveWebServerSettings(shell::IniFile& ini, const httpServerSettings& s);
// Why the server must not listen with these settings (a bad address or port), or "".
std::string WebListenProblem(const httpServerSettings& s);

// Registers the web kind with the server container (call once at program start).
void RegisterWebServerKind();

}  // namespace bv::web
