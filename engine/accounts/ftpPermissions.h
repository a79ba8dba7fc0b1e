// The account database of one FTP server: its users and groups, their rights and
// limits, the connect-time access rules (IP, country, host name) and the MODE Z
// level table.
//
// Files, all in the configuration folder:
//   "usersgroups.ini" (server "Default") or "FTP - <server> - usersgroups.ini":
//       [Usernames] UserCount, User0..; [Groupnames] GroupCount, Group0..; one section
//       per account with its twelve keys.
//   "user - <name>.fcf" / "group - <name>.fcf" (server "Default") or
//   "FTP - user - <server> - <name>.fcf" / "FTP - group - ...": folder rights.
//   [ServerData] of the server's settings file (OpenServerIni): access lists, quota
//   switch and MODE Z table.
//
// Lifetime and threads: the server's controller creates the database, Loads it once,
// Saves it after administration changes and Unloads it at shutdown, all on the service
// thread. FTP worker threads ask the finding, rights, limit, connection and rule
// questions at the same time; each takes only the lock of the list or field it reads,
// one at a time. Accounts are handed out as shared_ptr, so a removed account stays
// valid for a worker that still holds it. A user's own password change (a worker's) and
// a reload from the files (the service thread's, after a refused request) take turns.
// A database whose load failed refuses to save, so the stored files are never
// overwritten by partial lists.
//
// Names: accounts, groups, host patterns, countries and extensions compare without
// regard to case; folders compare exactly in their stored form ('/', trailing '/').
// "ftp" is the same user as "anonymous". A user and a group cannot share a name.
//
// What an FTP server asks, in order:
//   connect   country = GetCountryResolutionEnabled() ? GetCountryName(ip) : "-";
//             host = reverse-DNS answer (or "-" while GetReverseDNSCheckEnabled() is off);
//             IsClientAllowed(ip, country, host)   false: "521 ..." and close
//   login     CheckPassword(user, pass); ticket = AcquireConnection(user, ip) (empty:
//             "530 No room ..."; keep the ticket for the connection's life, it releases
//             the counts); GetHomeDirectory(user); GetMaxUploadRate/GetMaxDownloadRate
//             (user, true); GetUDRatio; GetIdleTimeout
//   commands  CanDownload/CanUpload/CanList/CanChangeDir/CanCreateFolder/CanDelete/
//             CanRemoveFolder/CanRenameFrom/CanRenameTo(user, real folder);
//             GetVirtualFolders / GetVirtualFolderPath / GetVirtualFolderName;
//             GetQuotaEnabled, HasMaximumQuota, GetRemainingQuota, AddUsageQuota;
//             GetCompressionLevelNumber(".ext" or ".FOLDER");
//             GetChangePasswordEnabled + SetPassword (false: refuse, nothing stored)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/accounts/AccessRuleList.h"
#include "engine/accounts/AccountDatabase.h"
#include "engine/accounts/AccountDirectory.h"
#include "engine/accounts/CountryLookup.h"
#include "engine/accounts/ftpPath.h"
#include "engine/accounts/ftpUserGroupPermissions.h"
#include "engine/shell/SharedNames.h"

namespace bv::shell {
class IniFile;
class StoreJournal;
}

namespace bv::accounts {

using ftpAccountPtr = std::shared_ptr<ftpUserGroupPermissions>;


// One admitted login, counted on the account object that admitted it (see
// CountedConnection). Move-only; owned by the connection.
using ftpConnectionTicket = CountedConnection<ftpUserGroupPermissions>;

class ftpPermissions : public AccountDatabase {
 public:
  explicit ftpPermissions(std::string serverName);
  ~ftpPermissions();
  ftpPermissions(const ftpPermissions&) = delete;
  ftpPermissions& operator=(const ftpPermissions&) = delete;

  // Set-up before Load (AccountDatabase): SetCountryLookupFactory, SetLogSink, and
  // SetDefaultRootFolder, the folder "anonymous" gets on the engine's first run.

  // --- life cycle ----------------------------------------------------------------------
  // Every call that may write a file takes the journal that keeps the write (StoreWatch.h;
  // shell::kNoTakeBack: written for good).
  //
  // Loads lists and accounts; with serverFirstRun and no stored user, adds "anonymous".
  // False when a stored file exists but cannot be read: the database then refuses to
  // save. A missing country library is logged and does not fail the load.
  bool Load(shell::StoreJournal* journal, bool serverFirstRun = false);
  // Writes lists, name lists, every listed account's section and .fcf file. False (and
  // nothing written) when the database is not loaded or its load failed.
  bool Save(shell::StoreJournal* journal);
  // Save (unless the load failed), then drop every account object.
  void Unload(shell::StoreJournal* journal);
  // Loads again what the files hold, dropping what was not stored (no save first). False,
  // and nothing changed, when a file it would read cannot be read back (a file that
  // cannot be loaded all the same is logged, as at the start). A user's own change
  // (ChangeStoredPassword) is either in the files it reads or made after it.
  bool ReloadStored(shell::StoreJournal* journal);

  const std::string& GetUsersGroupsFile() const { return usersGroupsFile_; }

  // --- finding accounts ------------------------------------------------------------------
  static std::string NormalizeUserName(std::string_view name);
  ftpAccountPtr FindUser(std::string_view name) const;
  ftpAccountPtr FindGroup(std::string_view name) const;
  ftpAccountPtr FindAccount(std::string_view name) const;  // group first, then user
  ftpAccountPtr GetUserAt(size_t index) const;
  size_t GetUserCount() const;
  ftpAccountPtr GetGroupAt(size_t index) const;
  size_t GetGroupCount() const;
  std::vector<std::string> GetUserNames() const;
  std::vector<std::string> GetGroupNames() const;
  // One comma text per listed user: user name and group name.
  std::vector<std::string> GetUserGroupPairs() const;

  // --- adding and removing ------------------------------------------------------------------
  // False when the name is taken by a user or a group, or the name or password cannot be
  // stored. An empty or unknown group puts the user into "All Others". A new "anonymous"
  // gets the default root folder (made on disk).
  bool AddUser(shell::StoreJournal* journal, std::string_view name, std::string_view password,
               std::string_view group);
  bool AddGroup(std::string_view name, std::string_view password);
  // With erase the account's name, section and .fcf file are removed for good; else its
  // stored data is written once more (unless the load failed).
  void RemoveUser(shell::StoreJournal* journal, std::string_view name, bool erase);
  // With erase the group's stored data goes, and so do its users (as RemoveUser with
  // erase). "All Others" itself cannot be erased: false.
  bool RemoveGroup(shell::StoreJournal* journal, std::string_view name, bool erase);
  // The names of the users whose group is `group`.
  std::vector<std::string> GroupMembers(std::string_view group) const;
  bool DeleteGroup(shell::StoreJournal* journal, std::string_view name) { return RemoveGroup(journal, name, true); }

  // --- per-account wrappers -------------------------------------------------------------------
  // False for an unknown account or a password that cannot be stored (nothing changes).
  bool SetPassword(std::string_view account, std::string_view password);
  // A user's own change (CHPWD), written to the account file at once and for good (an
  // administration request that is taken back keeps it). Refused: an unknown account, one
  // that may not change its password, or a password that cannot be stored; NotStored:
  // the file could not be written and the old password stays.
  enum class PasswordChange { Changed, Refused, NotStored };
  PasswordChange ChangeStoredPassword(std::string_view account, std::string_view password);
  std::string GetGroupName(std::string_view user) const;  // "0" for an unknown user
  bool SetGroupName(std::string_view user, std::string_view group);
  std::vector<std::string> GetPathList(std::string_view account) const;
  bool HasPath(std::string_view account, std::string_view folder) const;
  void DeletePath(std::string_view account, std::string_view folder);
  // "i" or "-" and the folder, for every entry of every account; sorted, no duplicates.
  std::vector<std::string> GetAllPaths() const;

  // --- virtual folders ----------------------------------------------------------------------
  std::optional<std::vector<ftpVirtualFolder>> GetVirtualFolderList(std::string_view account) const;
  // False for an unknown account (folders then unchanged).
  bool GetVirtualFolders(std::string_view account, std::vector<ftpVirtualFolder>& folders) const;
  std::string GetVirtualFolderPath(std::string_view account, std::string_view alias,
                                   std::string_view number) const;
  std::string GetVirtualFolderName(std::string_view account, std::string_view folder) const;

  // --- rights -------------------------------------------------------------------------------
  // A user's own answer, else its group's; false for an unknown account or a folder that
  // does not exist on disk. The folder is a real absolute path.
  bool CheckRight(std::string_view account, std::string_view folder, std::string_view operation) const;
  bool CanDownload(std::string_view a, std::string_view f) const { return CheckRight(a, f, "get"); }
  bool CanUpload(std::string_view a, std::string_view f) const { return CheckRight(a, f, "put"); }
  bool CanList(std::string_view a, std::string_view f) const { return CheckRight(a, f, "list"); }
  bool CanChangeDir(std::string_view a, std::string_view f) const { return CheckRight(a, f, "CWD"); }
  bool CanCreateFolder(std::string_view a, std::string_view f) const { return CheckRight(a, f, "mkDir"); }
  bool CanDelete(std::string_view a, std::string_view f) const { return CheckRight(a, f, "dele"); }
  bool CanRemoveFolder(std::string_view a, std::string_view f) const { return CheckRight(a, f, "rmd"); }
  bool CanRenameFrom(std::string_view a, std::string_view f) const { return CheckRight(a, f, "dele"); }
  bool CanRenameTo(std::string_view a, std::string_view f) const { return CheckRight(a, f, "put"); }

  // Grant creates the folder's entry when missing; false for an unknown account or a
  // folder that cannot be stored. Revoke never removes an entry.
  bool Grant(std::string_view account, ftpRight right, std::string_view folder);
  void Revoke(std::string_view account, ftpRight right, std::string_view folder);
  bool GrantDownload(std::string_view a, std::string_view f) { return Grant(a, ftpRight::Download, f); }
  bool GrantUpload(std::string_view a, std::string_view f) { return Grant(a, ftpRight::Upload, f); }
  bool GrantList(std::string_view a, std::string_view f) { return Grant(a, ftpRight::List, f); }
  bool GrantChangeDir(std::string_view a, std::string_view f) { return Grant(a, ftpRight::ChangeDir, f); }
  bool GrantCreateFolder(std::string_view a, std::string_view f) { return Grant(a, ftpRight::CreateFolder, f); }
  bool GrantDelete(std::string_view a, std::string_view f) { return Grant(a, ftpRight::Delete, f); }
  bool GrantRemoveFolder(std::string_view a, std::string_view f) { return Grant(a, ftpRight::RemoveFolder, f); }
  bool GrantInherit(std::string_view a, std::string_view f) { return Grant(a, ftpRight::Inherit, f); }
  void RevokeDownload(std::string_view a, std::string_view f) { Revoke(a, ftpRight::Download, f); }
  void RevokeUpload(std::string_view a, std::string_view f) { Revoke(a, ftpRight::Upload, f); }
  void RevokeList(std::string_view a, std::string_view f) { Revoke(a, ftpRight::List, f); }
  void RevokeChangeDir(std::string_view a, std::string_view f) { Revoke(a, ftpRight::ChangeDir, f); }
  void RevokeCreateFolder(std::string_view a, std::string_view f) { Revoke(a, ftpRight::CreateFolder, f); }
  void RevokeDelete(std::string_view a, std::string_view f) { Revoke(a, ftpRight::Delete, f); }
  void RevokeRemoveFolder(std::string_view a, std::string_view f) { Revoke(a, ftpRight::RemoveFolder, f); }
  void RevokeInherit(std::string_view a, std::string_view f) { Revoke(a, ftpRight::Inherit, f); }
  bool GetInherit(std::string_view account, std::string_view folder) const;

  // --- home folder and password -------------------------------------------------------------
  // Own home; a user without one takes its group's, then its own first folder.
  std::string GetHomeDirectory(std::string_view account) const;
  bool SetHomeDirectory(std::string_view account, std::string_view folder);
  bool IsHomeDirectory(std::string_view account, std::string_view folder) const;
  // Exact comparison; "anonymous" (and "ftp") accept any password.
  bool CheckPassword(std::string_view user, std::string_view password) const;

  // --- limits (a user's unset value falls back on its group, one level) ---------------------
  double GetUDRatio(std::string_view account) const;
  void SetUDRatio(std::string_view account, double value);
  int32_t GetMaxAccountConnections(std::string_view account) const;
  void SetMaxAccountConnections(std::string_view account, int32_t value);
  int32_t GetAccountConnections(std::string_view account) const;
  void SetAccountConnections(std::string_view account, int32_t value);
  int32_t GetMaxIPConnections(std::string_view account) const;
  void SetMaxIPConnections(std::string_view account, int32_t value);
  int32_t GetIPConnections(std::string_view account, std::string_view address) const;
  void SetIPConnections(std::string_view account, std::string_view address, int32_t count);
  int32_t GetIdleTimeout(std::string_view account) const;
  void SetIdleTimeout(std::string_view account, int32_t value);
  bool GetChangePasswordEnabled(std::string_view account) const;
  void SetChangePasswordEnabled(std::string_view account, bool value);
  int64_t GetMaxDownloadRate(std::string_view account, bool useGroup) const;
  void SetMaxDownloadRate(std::string_view account, int64_t value);
  int64_t GetMaxUploadRate(std::string_view account, bool useGroup) const;
  void SetMaxUploadRate(std::string_view account, int64_t value);
  int64_t GetMaximumQuota(std::string_view account) const;
  void SetMaximumQuota(std::string_view account, int64_t value);
  int64_t GetUsageQuota(std::string_view account) const;
  void SetUsageQuota(std::string_view account, int64_t value);

  // --- quotas ---------------------------------------------------------------------------------
  bool GetQuotaEnabled() const;
  void SetQuotaEnabled(bool enabled);
  void AddUsageQuota(std::string_view account, int64_t delta);
  bool HasMaximumQuota(std::string_view account) const;
  int64_t GetRemainingQuota(std::string_view account) const;
  // Charges up to want bytes while the account stays within its quota, in one step
  // with the check (uploads side by side never overrun it together): what was charged.
  int64_t TakeQuota(std::string_view account, int64_t want);

  // --- connections ----------------------------------------------------------------------------
  // Checks the account's limits (with their group fallback) and raises its counts in one
  // step. An empty ticket means refused ("530 No room for the connection."); nothing
  // changed then. The ticket releases the counts of the same account object.
  ftpConnectionTicket AcquireConnection(std::string_view account, std::string_view address);
  // The same without a ticket; release with ReleaseConnection on the same name.
  bool AddConnection(std::string_view account, std::string_view address);
  void ReleaseConnection(std::string_view account, std::string_view address);

  // --- connect-time rules -------------------------------------------------------------------------
  void ClearIPList();
  bool AddIPListEntry(std::string_view pattern);
  void GetIPList(std::vector<std::string>& list) const;
  void SetIPListMode(int32_t mode);
  int32_t GetIPListMode() const;
  bool IsIPAllowed(std::string_view address) const;

  void ClearCountryList();
  // False only for a name that cannot be stored; repeated names are kept.
  bool AddCountryListEntry(std::string_view name);
  void GetCountryList(std::vector<std::string>& list) const;
  void SetCountryListMode(int32_t mode);
  int32_t GetCountryListMode() const;
  void SetCountryResolutionEnabled(bool enabled);
  bool GetCountryResolutionEnabled() const;
  // The lookup object is made when first needed; a missing library is logged then.
  void SetUpCountryLookup();
  bool HasCountryLookup() const;
  // The lookup's answer; "-" (logged) when there is no lookup or the call fails.
  std::string GetCountryName(std::string_view address) const;
  // With the country rule on and no lookup object, every client is refused.
  bool IsCountryAllowed(std::string_view country, std::string_view address) const;

  void ClearDomainList();
  // False for an empty, malformed or repeated pattern.
  bool AddDomainListEntry(std::string_view pattern);
  void GetDomainList(std::vector<std::string>& list) const;
  void SetDomainListMode(int32_t mode);
  int32_t GetDomainListMode() const;
  void SetReverseDNSCheckEnabled(bool enabled);
  bool GetReverseDNSCheckEnabled() const;
  // host is the reverse-DNS answer ("Error : ..." when it failed); the caller looks it
  // up, so this never blocks.
  bool IsDomainAllowed(std::string_view host) const;

  // IP rule, then country rule, then host rule; false at the first refusal.
  bool IsClientAllowed(std::string_view address, std::string_view country, std::string_view host) const;

  // --- MODE Z levels ---------------------------------------------------------------------------
  std::string GetCompressionLevel(std::string_view extension) const;
  // The level as a number 0-9 (a level text that is not a number gives 0).
  int GetCompressionLevelNumber(std::string_view extension) const;
  void GetCompressionTypes(std::vector<std::string>& extensions, std::vector<std::string>& levels) const;
  // Replaces the table, one entry per position both lists have. False and nothing
  // changed when an item would corrupt the settings file.
  bool SetCompressionTypes(const std::vector<std::string>& extensions, const std::vector<std::string>& levels);

 private:
  struct RuleLists;

  ftpAccountPtr CreateUser(shell::StoreJournal* journal, std::string_view name, std::string_view password,
                           bool isNew, std::string_view group, const shell::IniFile* ini, bool& ok);
  ftpAccountPtr CreateGroup(std::string_view name, std::string_view password, bool isNew,
                            const shell::IniFile* ini, bool& ok);
  ftpAccountPtr GroupOf(const ftpAccountPtr& user) const;
  ftpAccountPtr CountConnection(std::string_view account, std::string_view address);
  bool IsUserAccount(const ftpAccountPtr& account) const;
  bool LoadServerData(const shell::IniFile& ini);
  void SaveServerData(shell::IniFile& ini);
  AccessRules::LogSink LogFunction() const;
  bool LoadAccounts(shell::StoreJournal* journal, bool serverFirstRun);
  bool SaveAccountFile(shell::StoreJournal* journal);
  void DropAllAccounts();

  const std::string usersGroupsFile_;

  // A user's own change and a reload from the files take turns (taken before IniFileLock).
  std::mutex userChangeLock_;

  AccountDirectory<ftpUserGroupPermissions> accounts_{&ftpPermissions::NormalizeUserName};

  mutable std::mutex quotaLock_;
  bool quotaEnabled_ = false;

  AccessRules rules_;

  mutable std::mutex compressionLock_;
  std::vector<std::string> compressionTypes_;
};

}  // namespace bv::accounts
