// What the account databases of FTP servers (ftpPermissions) and web servers
// (httpServerPermissions) share: the server's name, where problems are reported, where
// the country lookup comes from, the default root folder a first run configures, and
// the loaded / load-failed state.
//
// A database whose load failed refuses to save (CanSave), so stored files are never
// overwritten by partial lists or defaults.
//
// Threads: any thread; one lock for these fields, held for one call.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/accounts/CountryLookup.h"

namespace bv::accounts {

class AccountDatabase {
 public:
  using LogSink = std::function<void(std::string_view line)>;

  AccountDatabase(const AccountDatabase&) = delete;
  AccountDatabase& operator=(const AccountDatabase&) = delete;

  const std::string& GetServerName() const { return serverName_; }
  // Where the country lookup comes from (default: the broker's "Geolocus.Country").
  void SetCountryLookupFactory(CountryLookupFactory factory);
  // Where problems are reported (default: the engine's own log, plat::ServiceLog:
  // standard error and the system log).
  void SetLogSink(LogSink sink);
  void Log(std::string_view line) const;
  // The folder a first run configures (default: <config>/BVRoot/).
  void SetDefaultRootFolder(std::string folder);
  std::string GetDefaultRootFolder() const;
  bool IsLoaded() const;
  bool LoadFailed() const;
  // The account files (names in the configuration folder) the last load found missing:
  // the accounts they held are not loaded, the server runs without them.
  std::vector<std::string> MissingAccountFiles() const;
  // One line per missing account file: what a start says of a server whose files ought
  // to be there (a new server has none before its first save).
  void NameMissingAccountFiles() const;

 protected:
  // logPrefix and the server's name in quotes start the lines ("FTP server"), as the
  // servers' own lines start.
  AccountDatabase(std::string serverName, std::string logPrefix);
  ~AccountDatabase() = default;

  CountryLookupFactory GetCountryLookupFactory() const;
  // Loaded and not failed, no file found missing yet.
  void BeginLoad();
  void NoteMissingAccountFile(std::string fileName);
  // Logs why with the consequence, marks the load failed; returns false.
  bool FailLoad(const std::string& why);
  void EndLoad();  // no longer loaded
  bool CanSave() const;

 private:
  const std::string serverName_;
  const std::string logPrefix_;
  mutable std::mutex stateLock_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  std::vector<std::string> missingFiles_;
  LogSink logSink_;
  CountryLookupFactory countryFactory_;
  std::string defaultRootFolder_;
};

}  // namespace bv::accounts
