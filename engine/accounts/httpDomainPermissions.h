// One web domain (virtual host) of a web server: its users and groups, its configured
// folders with the rights of each account, its home folder (the document root), its
// page and content settings, its quota switch, its default documents and its access log.
//
// Files, all in the configuration folder:
//   settings   the web server's "HTTP - <server> - BVS.ini" ("BrisvelServer.ini" for the
//              server "Default"), section "HTTPServerData" for the domain "Default" and
//              "HTTPServerData-<pattern>" for any other; "PathsCount" and "PathData"+n
//              hold the folders; one section per folder, named after its path, holds
//              "UserCount", "User"+j = <name>*u|*g and, under that key, the rights string.
//   accounts   "HTTP - <server> - usersgroups.ini" for the domain "Default", else
//              "HTTP - <server> - <pattern, '*' as '_'> - usersgroups.ini": [Usernames],
//              [Groupnames] and one section per account.
//
// Folders are absolute POSIX paths kept in their stored form (lexically normalised,
// ending with '/'), compared exactly: a folder /srv/web/ never covers /srv/website/.
// Names compare without regard to case. "Guest" is always a user and "All Others"
// always a group. A folder from which an administrator removed Guest's rights stays so
// after a restart: a stored folder section that lists no Guest entry loads none.
//
// What a web server asks per request (subsystem order):
//   GetPermissions(document, user) (then "Guest"); HasPath(folder, user, inherit);
//   GetRequireAuthorization(folder) -> Authorize(user, password, folder);
//   AcquireRequest(user, address) -> ticket (empty: refused; the ticket gives the
//   counts back) or the Inc/Dec/IsConnectionAllowed steps; GetMaxDownloadRate...;
//   Parameters().GetMIMEType / GetCompressionLevel; GetVirtualFolderPath; log writers.
//
// Lifetime and threads: the server's database (httpServerPermissions) creates, loads,
// saves and unloads domains on the service thread and hands them out as shared_ptr;
// worker threads ask at the same time. Accounts and folders are shared_ptr too, so
// one removed while a request still uses it stays valid for that request. Each list
// and field group has its own lock, held for one call; no domain lock is held while
// IniFileLock is taken. The log lock is recursive (LockLog/UnlockLog may wrap a
// writer call). A domain whose load failed refuses to save, so stored files are never
// overwritten with defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/AccountDirectory.h"
#include "engine/accounts/ConnectionCounter.h"
#include "engine/accounts/LogLineStages.h"
#include "engine/accounts/RotatingLogFile.h"
#include "engine/accounts/httpDomainParameters.h"
#include "engine/accounts/httpPath.h"
#include "engine/accounts/httpUserGroupPermissions.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/SharedRecords.h"
#include "platform/ReadMostlyLock.h"
#include "platform/ShortLock.h"

namespace bv::shell {
class IniFile;
}

namespace bv::accounts {

class httpServerPermissions;

using httpAccountPtr = std::shared_ptr<httpUserGroupPermissions>;
using httpPathPtr = std::shared_ptr<httpPath>;
// One counted request (see CountedConnection).
using httpRequestTicket = CountedConnection<httpUserGroupPermissions>;

inline constexpr size_t kScreenLogLimit = 2000;  // more lines than this: the oldest goes

class httpDomainPermissions {
 public:
  using LogSink = std::function<void(std::string_view line)>;

  // owner may be null (a domain on its own: default root and log folders under the
  // configuration folder, problems on standard error).
  httpDomainPermissions(std::string serverName, std::string hostPattern, httpServerPermissions* owner = nullptr);
  ~httpDomainPermissions();
  httpDomainPermissions(const httpDomainPermissions&) = delete;
  httpDomainPermissions& operator=(const httpDomainPermissions&) = delete;

  // --- identity and files ----------------------------------------------------------------
  const std::string& GetServerName() const { return serverName_; }
  const std::string& GetHostPattern() const { return hostPattern_; }
  const std::string& GetUsersGroupsFile() const { return usersGroupsFile_; }
  // The account file (in the configuration folder) of a domain of that server.
  static std::string UsersGroupsFileOf(const std::string& server, const std::string& pattern);
  const std::string& GetSection() const { return section_; }
  bool IsDefault() const { return isDefault_; }
  void Log(std::string_view line) const;
  void SetLogSink(LogSink sink);

  // --- life cycle (service thread) --------------------------------------------------------------
  // Every call that may write a file takes the journal that keeps the write (StoreWatch.h;
  // shell::kNoTakeBack: written for good).
  //
  // Folders, group and user names, groups, users, then settings. With serverFirstRun a
  // domain without folders gets the default home folder. False when a stored file
  // exists but cannot be read: the domain then refuses to save.
  bool Load(shell::StoreJournal* journal, bool serverFirstRun = false);
  bool Save(shell::StoreJournal* journal);
  // Closes the log, saves (unless the load failed), drops every account and folder. Without
  // withSettings only the account file is saved: the server wrote the domain's settings
  // with its own (one write of the file, one line when it cannot be written).
  void Unload(shell::StoreJournal* journal, bool withSettings = true);
  bool IsLoaded() const;
  bool LoadFailed() const;
  // The last load found no account file: the domain runs without its stored accounts.
  bool AccountFileMissing() const;
  // The steps, on an ini object the caller opened (the server batches all its domains
  // into one write of its settings file).
  void LoadSettingsFrom(const shell::IniFile& ini);
  void SaveSettingsTo(shell::IniFile& ini);
  void LoadPathsFrom(shell::StoreJournal* journal, const shell::IniFile& ini, bool serverFirstRun);
  void SavePathsTo(shell::IniFile& ini) const;
  // The account file: both name lists and every listed account, one write.
  bool LoadAccounts();
  bool SaveAccounts(shell::StoreJournal* journal);

  // --- accounts --------------------------------------------------------------------------------
  httpAccountPtr FindUser(std::string_view name) const;
  httpAccountPtr FindGroup(std::string_view name) const;
  httpAccountPtr FindAccount(std::string_view name) const;  // group first, then user
  bool GroupExists(std::string_view name) const { return FindGroup(name) != nullptr; }
  // False when the name is taken by a user or a group, or the name or password cannot
  // be stored. An empty or unknown group puts the user into "All Others".
  bool AddUser(std::string_view name, std::string_view password, std::string_view group);
  bool AddGroup(std::string_view name, std::string_view password);
  // With erase the account leaves the name list and every folder, and its section is
  // erased; without it only the object goes (unload). "Guest" and "All Others" cannot be
  // erased: false.
  bool RemoveUser(shell::StoreJournal* journal, std::string_view name, bool erase);
  bool RemoveGroup(shell::StoreJournal* journal, std::string_view name, bool erase);
  bool DeleteGroup(shell::StoreJournal* journal, std::string_view name) { return RemoveGroup(journal, name, true); }
  bool SetPassword(std::string_view account, std::string_view password);
  std::string GetGroupName(std::string_view user) const;  // "0" for an unknown user
  bool SetGroupName(std::string_view user, std::string_view group);
  std::vector<std::string> GetUserNames() const;
  std::vector<std::string> GetGroupNames() const;
  // One comma text "user,group" per listed user.
  std::vector<std::string> GetUserGroupPairs() const;
  size_t GetUserCount() const;
  size_t GetGroupCount() const;

  // --- folders ----------------------------------------------------------------------------------
  // folder: an absolute path (a file's folder or a folder, with or without the final '/').
  // walkUp: without a configured folder of its own, the nearest configured ancestor.
  httpPathPtr FindPath(std::string_view folder, bool walkUp) const;
  httpPathPtr FindAccountPath(std::string_view folder, bool walkUp, std::string_view account) const;
  size_t GetPathCount() const;
  httpPathPtr GetPathAt(size_t index) const;
  std::vector<httpPathPtr> GetPathsSnapshot() const;
  std::vector<std::string> GetPathList() const;
  // None for a folder that is configured already (here, or in another domain of the
  // server, or spelt otherwise only in case), or one that cannot be stored.
  httpPathPtr CreatePath(std::string_view path);
  // CreatePath; the first folder (or one added while none is home) becomes home.
  httpPathPtr AddPath(std::string_view path);
  bool DeletePath(std::string_view path);
  bool AssignUserToPath(std::string_view path, std::string_view user);
  bool AssignGroupToPath(std::string_view path, std::string_view group);
  bool RemoveUserFromPath(std::string_view path, std::string_view user);
  bool RemoveGroupFromPath(std::string_view path, std::string_view group);
  bool AddPerUserPermissions(std::string_view path, std::string_view account, bool isGroup);
  bool SetPermission(std::string_view path, std::string_view account, int index, bool value);
  bool SetRequireAuthorization(std::string_view path, bool value);
  // Only "Guest" for a folder without authorization; none for an unconfigured folder.
  std::optional<std::vector<std::string>> GetPathUserNames(std::string_view path) const;
  std::optional<std::vector<std::string>> GetPathGroupNames(std::string_view path) const;
  std::string GetHomeFolder() const;
  bool IsHomeFolder(std::string_view path) const;
  // checked: the configured folder becomes home; the home it replaces is dropped when it
  // is the default root folder as a first run configured it (Guest alone, default
  // rights). Unchecked on the home folder: home moves to the first folder (to the last
  // when it was the first).
  bool SetHomeFolderChecked(std::string_view path, bool checked);
  bool IsUntouchedDefaultHome(const httpPath& folder) const;
  // Creates the default root folder on disk, configures it (unprotected, Guest listed)
  // and makes it home.
  void AddDefaultHomeFolder(shell::StoreJournal* journal);
  // Folders outside the home folder, in folder order: alias = last component ("root"
  // for "/"), number = 1 + earlier folders of the same alias.
  std::vector<shell::aliasData> GetVirtualFolderList() const;
  // The folders whose files the domain serves: its home folder, then its virtual
  // folders' folders.
  std::vector<std::string> GetServedFolders() const;
  // Empty when none (also for a number that is not a decimal number).
  std::string GetVirtualFolderPath(std::string_view alias, std::string_view number) const;

  // --- checks a request asks -----------------------------------------------------------------
  bool GetRequireAuthorization(std::string_view folder) const;
  // Where the governing folder asks for a password: a listed account (not Guest) and its
  // password. Elsewhere: Guest, a name that is no account (it has Guest's rights), or a
  // user with its password; a user with a wrong password, or a group's name, is not
  // authorized anywhere (its rights are never had on its name alone).
  bool Authorize(std::string_view user, std::string_view password, std::string_view folder) const;
  // Whether password is the named user's: Guest needs none; a name that is no user fails
  // (after the same work).
  bool CheckPassword(std::string_view user, std::string_view password) const;
  bool HasPath(std::string_view folder, std::string_view account, bool walkUp) const;
  // The user's entry OR its group's entry on the folder governing the document; none
  // when neither has one (or the user is no account of the domain).
  std::optional<shell::perDirectoryPermissions> GetPermissions(std::string_view document,
                                                               std::string_view user) const;
  bool IsConnectionAllowed(std::string_view account, std::string_view address) const;
  // Checks the limits (with their group fallback) and counts the request on the account
  // (Guest for a name without account) in one step; an empty ticket: refused, nothing
  // counted. The ticket gives the counts back to the same account object.
  httpRequestTicket AcquireRequest(std::string_view account, std::string_view address);

  // --- limits and counters (a user's 0 falls back on its group, one level) ----------------------
  int32_t GetMaxAccountConnections(std::string_view name) const;
  void SetMaxAccountConnections(std::string_view name, int32_t value);
  int32_t GetAccountConnections(std::string_view name) const;
  void IncAccountConnections(std::string_view name);
  void DecAccountConnections(std::string_view name);
  int32_t GetMaxIPConnections(std::string_view name) const;
  void SetMaxIPConnections(std::string_view name, int32_t value);
  int32_t GetIPConnections(std::string_view name, std::string_view address) const;
  void IncIPConnections(std::string_view name, std::string_view address);
  void DecIPConnections(std::string_view name, std::string_view address);
  int32_t GetIdleTimeout(std::string_view name) const;
  void SetIdleTimeout(std::string_view name, int32_t value);
  double GetUDRatio(std::string_view name) const;
  void SetUDRatio(std::string_view name, double value);
  int64_t GetMaxDownloadRate(std::string_view name) const;
  void SetMaxDownloadRate(std::string_view name, int64_t value);
  int64_t GetMaxUploadRate(std::string_view name) const;
  void SetMaxUploadRate(std::string_view name, int64_t value);
  void AddUploadBytes(std::string_view name, int64_t count);
  void AddDownloadBytes(std::string_view name, int64_t count);
  int64_t GetUploadBytes(std::string_view name) const;
  int64_t GetDownloadBytes(std::string_view name) const;
  int64_t GetMaximumQuota(std::string_view name) const;
  void SetMaximumQuota(std::string_view name, int64_t value);
  int64_t GetUsageQuota(std::string_view name) const;
  void SetUsageQuota(std::string_view name, int64_t value);
  void AddUsageQuota(std::string_view name, int64_t count);
  bool HasMaximumQuota(std::string_view name) const;
  int64_t GetRemainingQuota(std::string_view name) const;
  // Takes bytes of the account's quota ahead of an upload of that announced size, in
  // one step with the check (uploads side by side never overrun it together): false
  // when they do not fit. An account without a quota fits with an empty reservation.
  bool ReserveQuota(std::string_view name, int64_t bytes, QuotaReservation& reservation);

  // --- settings ----------------------------------------------------------------------------------
  httpDomainParameters& Parameters() { return parameters_; }
  const httpDomainParameters& Parameters() const { return parameters_; }
  std::vector<std::string> GetDefaultPages() const;
  // False (list unchanged) when any name is empty, ".", "..", or holds ? " < > | / : or '\'.
  bool SetDefaultPages(std::string_view commaText);
  bool GetQuotaEnabled() const;
  void SetQuotaEnabled(bool enabled);

  // --- access log ------------------------------------------------------------------------------
  void LockLog() { logLock_.lock(); }
  void UnlockLog() { logLock_.unlock(); }
  // Mode 1: site + " - " + text to the screen log, the text to the file.
  void WriteLogLine(std::string_view text, std::string_view siteName);
  // Mode 2 lines (the caller writes them only in mode 2); the site name is not written.
  void WriteW3CLogLine(std::string_view line, std::string_view siteName = {});
  void WriteW3CLogHeader();
  void StartLog();
  // True when the file was created by this call.
  bool OpenLogFile();
  void CloseLogFile();
  void FlushLog();
  bool IsLogRotationDue() const;
  void AddScreenLogLine(std::string_view text);
  // Comma text of the texts of the lines stamped after since; "" while screen logging is off.
  std::string GetScreenLogLines(uint64_t since) const;
  // The stamped lines after since, oldest first (none while screen logging is off).
  std::vector<std::string> GetStampedScreenLogSince(uint64_t since) const;
  size_t GetScreenLogLineCount() const;
  void ClearScreenLog();
  void SetLogFields(std::string_view commaText);
  std::string GetLogFields() const;
  W3CFieldFlags GetLogFieldFlags() const;
  int32_t GetHTTPLogMode() const;
  void SetHTTPLogMode(int32_t mode);
  std::string GetHTTPLogFile() const;
  bool SetHTTPLogFile(std::string_view path);  // false for a control character
  std::string GetHTTPLogFileELFF() const;
  bool SetHTTPLogFileELFF(std::string_view path);
  int32_t GetLogFileRotationDay() const;
  void SetLogFileRotationDay(int32_t days);
  int32_t GetLogFileRotationHour() const;
  void SetLogFileRotationHour(int32_t hours);
  std::string GetLogCounter() const;
  void SetLogCounter(std::string_view counter);
  bool GetFileLoggingEnabled() const;
  // Stores the flag, closes the file and, when on, opens the file of the current mode.
  void SetFileLoggingEnabled(bool enabled);
  bool GetScreenLoggingEnabled() const;
  // Off also empties the screen log.
  void SetScreenLoggingEnabled(bool enabled);
  // The clock of log lines, log file dates and rotation (tests move time with it).
  void SetClock(std::function<time_t()> clock);

 private:
  httpAccountPtr Resolve(std::string_view name, bool guestFallback) const;
  httpAccountPtr GroupOf(const httpAccountPtr& account) const;
  httpAccountPtr CreateUser(std::string_view name, std::string_view password, bool isNew, std::string_view group,
                            const shell::IniFile* ini);
  httpAccountPtr CreateGroup(std::string_view name, std::string_view password, bool isNew,
                             const shell::IniFile* ini);
  void DropAllPaths();
  // Calls visit(const httpPathPtr&) with the folder listed for folder, or with walkUp the
  // nearest listed one above it, under the folders' shared hold; false when none is.
  template <class Visit>
  bool VisitGoverningPath(std::string_view folder, bool walkUp, const Visit& visit) const {
    std::shared_lock<plat::ReadMostlyLock> guard(pathsLock_);
    const httpPathPtr* found = GoverningPathLocked(folder, walkUp);
    if (found) visit(*found);
    return found != nullptr;
  }
  // Under pathsLock_ (either hold): the entry VisitGoverningPath hands on, or null.
  const httpPathPtr* GoverningPathLocked(std::string_view folder, bool walkUp) const;
  bool IsFolderTaken(const std::string& folder) const;
  std::string DefaultRootFolder() const;
  std::string DefaultLogFile(bool elff) const;
  void RotateLog(int mode);
  // A line already escaped (EscapeLogText) to the file, log lock held: a full batch it
  // takes out is written by the caller once the lock is released.
  [[nodiscard]] RotatingLogFile::TakenBatch AppendEscapedToFile(int mode, std::string_view escaped);
  void AddEscapedScreenLine(std::string_view escaped);
  // True when a line of this mode goes to the file only, and the file is not due for
  // rotation: it may be staged.
  bool MayStage(int mode) const;
  // Stages a line for the file; drains when its stage holds a batch.
  void StageLine(std::string_view escaped);
  // Log lock held: the staged lines to the file, in order.
  void DrainStagedLines();
  // Log lock held: stages lines from now on when the file is the only place they go.
  void RefreshStaging();
  // Log lock held: the clock times strictly between which the open file is not due.
  void RefreshRotationWindow();
  time_t Now() const;

  const std::string serverName_;
  const std::string hostPattern_;
  const bool isDefault_;
  const std::string usersGroupsFile_;
  const std::string section_;
  httpServerPermissions* const owner_;

  mutable std::mutex stateLock_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  bool accountFileMissing_ = false;
  LogSink logSink_;
  std::function<time_t()> clock_;
  std::atomic<bool> clockSet_{false};  // once SetClock was called

  AccountDirectory<httpUserGroupPermissions> accounts_;

  // Folders, by list order and by stored path; the home folder.
  mutable plat::ReadMostlyLock pathsLock_;
  std::vector<httpPathPtr> paths_;
  std::unordered_map<std::string, httpPathPtr> byPath_;
  std::string homeFolder_;

  mutable std::mutex settingsLock_;
  bool quotaEnabled_ = false;
  std::vector<std::string> defaultPages_;
  httpDomainParameters parameters_;

  // The log: mode, names, rotation values, switches, fields, screen log and file.
  mutable plat::ShortRecursiveLock logLock_;
  int32_t logMode_ = 0;
  std::string logFile_;
  std::string logFileELFF_;
  int32_t rotationDay_ = 0;
  int32_t rotationHour_ = 0;
  std::string logCounter_;
  bool fileLogging_ = false;
  bool screenLogging_ = false;
  W3CFieldFlags logFields_ = DefaultW3CFields();
  std::deque<std::string> screenLog_;
  uint64_t lastStamp_ = 0;
  RotatingLogFile file_;
  int fileMode_ = 0;
  bool rotating_ = false;
  // The mode whose lines are staged (file logging on, screen logging off), else 0.
  std::atomic<int> stagedMode_{0};
  std::atomic<int64_t> notDueAfter_{INT64_MIN};
  std::atomic<int64_t> notDueBefore_{INT64_MAX};
  LogLineStages stagedLines_;
};

}  // namespace bv::accounts
