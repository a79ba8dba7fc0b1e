// ftpServer: the controller of one configured FTP server.
//
// Owns the server's settings (section "ServerData" of its ini file), its account
// database, the server thread while it runs, the screen log administrators read, the
// connection rows and the byte totals. The server container creates it through the
// FTP server kind (RegisterFtpServerKind) and drives it on the service thread; the
// administration endpoint reads and changes it there too. The server thread and the
// workers call the log getters, AddScreenLogLine and UpdateConnectionRow.
//
// Settings: `Parameters` is read and written by the service thread only; the server
// thread gets a copy when it starts, so changes take effect at the next start. The
// log settings are read by every thread and have their own lock.
//
// Every call that may write a configuration file takes the journal that keeps the write
// (StoreWatch.h; shell::kNoTakeBack: written for good).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ftp/ftpServerSettings.h"
#include "engine/shell/ConnectionRowList.h"
#include "engine/shell/serverContainer.h"
#include "platform/Window.h"

namespace bv::accounts {
class ftpPermissions;
}

namespace bv::ftp {

class ftpServerThread;

// A connection's row for the administrator's list (built by the connection).
struct ftpConnectionRow {
  std::string user, group, peerAddress, peerPort, country, command, folder;
  int32_t action = 0;
  std::string progress;
};

class ftpServer : public shell::ServerController {
 public:
  // container may be null (tests): no first-run flag, no reports, no cache.
  ftpServer(shell::serverContainer* container, std::string name);
  ~ftpServer() override;

  // ---- ServerController -------------------------------------------------------------------
  std::string Name() const override { return name_; }
  void LoadAndStart(shell::StoreJournal* journal) override;
  void Shutdown(shell::StoreJournal* journal) override;
  void SaveSettings(shell::StoreJournal* journal) override;
  bool ReloadStored(shell::StoreJournal* journal) override;
  bool StoredToRun() const override;
  bool IsRunning() const override;
  // Running and its listener open: what administrators are told (a thread that is still
  // starting, or whose listener failed, does not serve yet).
  bool IsServing() const;
  void PostTick(uint32_t seconds) override;
  void SetClientCount(int count) override { Parameters.ClientCount = count; }
  void SetTransferTotals(uint64_t received, uint64_t sent) override;
  // Taken only with ManualPASVPortsEnabled and PASVWANIP on.
  void AnnounceWanAddress(const std::string& wan, const std::string& lan) override;

  // ---- control ------------------------------------------------------------------------------
  void LoadSettings();
  void AddDefaultAccount(shell::StoreJournal* journal);
  void Start();
  void Stop(shell::StoreJournal* journal);
  void Restart(shell::StoreJournal* journal);
  int32_t GetClientCount() const { return Parameters.ClientCount; }
  void KickClient(const std::string& address, const std::string& port);
  void KickAllClients();
  void PostPasvAddress(const std::string& wan, const std::string& lan);
  // The address PASV answers announce now ("" when stopped): tests.
  std::string PasvAddress() const;
  // The port the running thread listens on (0 when none): tests with port 0.
  int ListenPort() const;
  // Whether the engine runs for the first time (the container's flag).
  bool FirstRun() const;

  ftpServerParameters Parameters;
  uint64_t BytesReceived = 0, BytesSent = 0;
  accounts::ftpPermissions& Accounts() { return *accounts_; }
  shell::serverContainer* Container() const { return container_; }
  plat::WindowId ContainerWindow() const;

  // ---- screen log ---------------------------------------------------------------------------
  void AddScreenLogLine(const std::string& text);
  std::string GetScreenLogSince(uint64_t stamp);
  std::vector<std::string> ScreenLogLines();  // stamped lines (tests)
  void ClearScreenLog();

  // ---- log settings (any thread) ------------------------------------------------------------
  ftpLogSettings GetLogSettings() const;
  int32_t GetLogMode() const;
  void SetLogMode(int32_t v);
  int32_t GetLogFileRotationDay() const;
  void SetLogFileRotationDay(int32_t v);
  int32_t GetLogFileRotationHour() const;
  void SetLogFileRotationHour(int32_t v);
  std::string GetLogFilePath() const;
  void SetLogFilePath(const std::string& v);
  std::string GetLogFilePathELFF() const;
  void SetLogFilePathELFF(const std::string& v);
  std::string GetLogCounter() const;
  void SetLogCounter(const std::string& v);
  bool GetFileLoggingEnabled() const;
  void SetFileLoggingEnabled(bool v);
  bool GetScreenLoggingEnabled() const;
  void SetScreenLoggingEnabled(bool v);
  std::string GetLogFields() const;
  void SetLogFields(const std::string& commaText);
  std::array<bool, kLogFieldCount> LogFieldFlags() const;
  // The running server thread writes a fresh W3C header to its W3C log (nothing while
  // stopped).
  void WriteLogHeaderELFF();

  // ---- connection rows ------------------------------------------------------------------------
  std::string GetConnectionList() const { return rows_.Text(); }
  std::vector<std::string> ConnectionRows() const { return rows_.Rows(); }
  void ClearConnectionList(size_t connections) { rows_.Clear(connections); }
  void UpdateConnectionRow(const ftpConnectionRow& row);

  static constexpr size_t kScreenLogMaxLines = 2001;

 private:
  // Stop without its save: the thread ends, the screen log says so.
  void EndThread();
  // The server's settings file, without the accounts.
  void SaveOwnSettings(shell::StoreJournal* journal);

  shell::serverContainer* container_;
  const std::string name_;
  std::unique_ptr<accounts::ftpPermissions> accounts_;
  std::unique_ptr<ftpServerThread> thread_;
  bool settingsRead_ = false;  // Parameters were read from the server's file once

  mutable std::mutex logSettingsLock_;
  ftpLogSettings log_;

  std::mutex screenLogLock_;
  std::vector<std::string> screenLog_;
  uint64_t lastStamp_ = 0;

  shell::ConnectionRowList rows_;
};

// Registers the FTP kind with the server container (call once at program start).
void RegisterFtpServerKind();

}  // namespace bv::ftp
