/*
 * Keeps an FTP server's users and groups. Loading reads the server settings file and the
 * users-groups file, then builds each account. Saving writes the settings, the account file and
 * every account's folder-permission file. Lookups and name lists are passed to accounts_. New
 * accounts pass AddUser or AddGroup checks and are then built by CreateUser or CreateGroup, which
 * loading also calls with isNew false and the account file. ReloadStored and ChangeStoredPassword
 * share userChangeLock_, so a reload never reads a password change half done.
 */
#include "engine/accounts/ftpPermissions.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

std::string UsersGroupsFileOf(const std::string& serverName) {
  // The default server uses "usersgroups.ini"; a server "Main" uses "FTP - Main -
  // usersgroups.ini".
  if (shell::SameText(serverName, shell::names::kDefaultName)) return "usersgroups.ini";
  return "FTP - " + serverName + " - usersgroups.ini";
}

// One item of a comma text: quoted when it holds a blank, a control character, a
// comma or a double quote (or is empty), with inner double quotes doubled.
std::string CommaItem(std::string_view item) {
  // "bob" stays as is, an empty item gives two double quotes, and a"b becomes "a""b".
  bool quote = item.empty();
  for (unsigned char c : item) {
    if ((c >= 1 && c <= 32) || c == ',' || c == '"') quote = true;
  }
  if (!quote) return std::string(item);
  std::string out = "\"";
  for (char c : item) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// --- life cycle --------------------------------------------------------------------------------

ftpPermissions::ftpPermissions(std::string serverName)
    : AccountDatabase(std::move(serverName), "FTP server"),
      usersGroupsFile_(UsersGroupsFileOf(GetServerName())),
      rules_(SharedHostNameList(shell::ServerIniFileName(GetServerName(), false))) {}

ftpPermissions::~ftpPermissions() = default;

bool ftpPermissions::Load(shell::StoreJournal* journal, bool serverFirstRun) {
  // Reloading a loaded database first unloads it, which saves unless the last load failed.
  if (IsLoaded()) Unload(journal);
  BeginLoad();
  DropAllAccounts();
  SetUpCountryLookup();

  shell::IniFile settings;
  {
    shell::ServerIni ini(GetServerName(), false);
    if (!ini) return FailLoad("cannot read the settings file of the FTP server");
    // Copied so that the ServerIni ends with this block, before the account file is opened.
    settings = *ini;
  }
  LoadServerData(settings);
  rules_.PrepareCountryLookup();
  if (!LoadAccounts(journal, serverFirstRun)) return FailLoad("cannot read the account files");
  return true;
}

bool ftpPermissions::LoadAccounts(shell::StoreJournal* journal, bool serverFirstRun) {
  shell::IniFile accounts;
  {
    shell::ServerIni ini = shell::ServerIni::File(usersGroupsFile_);
    if (!ini) return false;
    accounts = *ini;
  }
  // A missing account file is only noted; loading goes on with no names.
  if (accounts.Missing()) NoteMissingAccountFile(usersGroupsFile_);
  std::vector<std::string> userNames, groupNames;
  accounts_.ReadNames(accounts, userNames, groupNames);
  const bool hasAllOthers = std::any_of(groupNames.begin(), groupNames.end(),
                                        [](const std::string& n) { return SameText(n, shell::names::kDefaultGroup); });
  // The default group is always created, even when the file does not name it, since users without
  // a group fall back to it.
  if (!hasAllOthers) groupNames.emplace_back(shell::names::kDefaultGroup);
  accounts_.SetNames(userNames, groupNames);

  bool ok = true;
  // Groups are built before users so that a user sharing a group's name can be reported. Names
  // already built are skipped, so a repeated name yields one account.
  for (const std::string& name : groupNames) {
    if (FindGroup(name)) continue;
    if (!IsValidAccountName(name)) {
      Log("group name \"" + name + "\" cannot be used; the group is not loaded");
      continue;
    }
    bool created = true;
    CreateGroup(name, "", false, &accounts, created);
    // Once an account fails to initialise, ok stays false, but the remaining accounts still load.
    ok = ok && created;
  }
  for (const std::string& name : userNames) {
    if (FindUser(name)) continue;
    if (!IsValidAccountName(name)) {
      Log("user name \"" + name + "\" cannot be used; the user is not loaded");
      continue;
    }
    if (FindGroup(name)) Log("user \"" + name + "\" has the name of a group; both share one section");
    bool created = true;
    CreateUser(journal, name, "", false, "", &accounts, created);
    ok = ok && created;
  }
  // On the server's first run with no stored users, an anonymous user in the default group is
  // added, and AddUser gives it a default home folder.
  if (userNames.empty() && serverFirstRun)
    AddUser(journal, shell::names::kAnonymousAccount, "", shell::names::kDefaultGroup);
  return ok;
}

bool ftpPermissions::Save(shell::StoreJournal* journal) {
  if (!CanSave()) return false;
  bool ok = true;
  {
    shell::ServerIni ini(GetServerName(), false);
    if (!ini) {
      Log("cannot open the settings file of the FTP server for saving");
      ok = false;
    } else {
      SaveServerData(*ini);
      if (!ini->UpdateFile(journal)) {
        Log("cannot write the settings file of the FTP server");
        ok = false;
      }
    }
  }
  // Every step is tried even after a failure; ok reports whether all succeeded.
  if (!SaveAccountFile(journal)) {
    Log("cannot write the account file " + usersGroupsFile_);
    ok = false;
  }
  // Folder-permission files, outside IniFileLock (storage locks come first).
  for (const std::string& name : GetUserNames()) {
    // SavePaths comes before && ok, so each account is still saved after an earlier failure.
    if (ftpAccountPtr user = FindUser(name)) ok = user->SavePaths(journal) && ok;
  }
  for (const std::string& name : GetGroupNames()) {
    if (ftpAccountPtr group = FindGroup(name)) ok = group->SavePaths(journal) && ok;
  }
  return ok;
}

bool ftpPermissions::SaveAccountFile(shell::StoreJournal* journal) {
  shell::ServerIni ini = shell::ServerIni::File(usersGroupsFile_);
  if (!ini) return false;
  accounts_.WriteAccountFile(*ini);
  return ini->UpdateFile(journal);
}

bool ftpPermissions::ReloadStored(shell::StoreJournal* journal) {
  // The same lock as ChangeStoredPassword, so a reload reads the account file before or after a
  // password change.
  std::lock_guard<std::mutex> turn(userChangeLock_);
  // The files the load reads: those of the accounts the account file names (an account
  // that runs but was never stored is not read back).
  const std::string accountFile = shell::JoinPath(shell::ConfigFolder(), usersGroupsFile_);
  std::vector<std::string> files = {shell::JoinPath(shell::ConfigFolder(), shell::ServerIniFileName(GetServerName(), false)),
                                    accountFile};
  std::string text;
  // When the account file cannot be read, only the settings file and the account file are checked.
  if (ReadWholeFile(accountFile, text, shell::IniFile::kMaxFileBytes) == ReadResult::Ok) {
    std::vector<std::string> users, groups;
    accounts_.ReadNames(shell::IniFile::Parse(text), users, groups);
    // Added without a duplicate check, as in load, where the default group always exists.
    groups.emplace_back(shell::names::kDefaultGroup);
    for (const std::string& name : users)
      files.push_back(ftpUserGroupPermissions::PathsFileNameOf(GetServerName(), NormalizeUserName(name), false));
    for (const std::string& name : groups)
      files.push_back(ftpUserGroupPermissions::PathsFileNameOf(GetServerName(), name, true));
  }
  if (!AllReadable(files)) {
    Log("the account files cannot be read back: the accounts stay as they run");
    return false;
  }
  EndLoad();
  // Load's result is not returned: true means only that the files could be read.
  Load(journal, false);
  return true;
}

void ftpPermissions::Unload(shell::StoreJournal* journal) {
  // After a failed load, nothing is saved, so a partial set of accounts does not overwrite the
  // stored files.
  if (!LoadFailed()) Save(journal);
  DropAllAccounts();
  EndLoad();
}

void ftpPermissions::DropAllAccounts() { accounts_.Clear(); }

// --- finding ------------------------------------------------------------------------------------

std::string ftpPermissions::NormalizeUserName(std::string_view name) {
  // "ftp" and the anonymous name, in any case, map to the anonymous account's name; other names
  // are kept as given.
  if (shell::SameText(name, shell::names::kAnonymousAccount) || shell::SameText(name, "ftp")) return std::string(shell::names::kAnonymousAccount);
  return std::string(name);
}

ftpAccountPtr ftpPermissions::FindUser(std::string_view name) const { return accounts_.FindUser(name); }

ftpAccountPtr ftpPermissions::FindGroup(std::string_view name) const { return accounts_.FindGroup(name); }

ftpAccountPtr ftpPermissions::FindAccount(std::string_view name) const { return accounts_.FindAccount(name); }

ftpAccountPtr ftpPermissions::GetUserAt(size_t index) const { return accounts_.UserAt(index); }
size_t ftpPermissions::GetUserCount() const { return accounts_.UserCount(); }
ftpAccountPtr ftpPermissions::GetGroupAt(size_t index) const { return accounts_.GroupAt(index); }
size_t ftpPermissions::GetGroupCount() const { return accounts_.GroupCount(); }
std::vector<std::string> ftpPermissions::GetUserNames() const { return accounts_.UserNames(); }
std::vector<std::string> ftpPermissions::GetGroupNames() const { return accounts_.GroupNames(); }

std::vector<std::string> ftpPermissions::GetUserGroupPairs() const {
  std::vector<std::string> pairs;
  for (const std::string& name : GetUserNames()) {
    // One "user,group" text per user, each side quoted by CommaItem when needed.
    pairs.push_back(CommaItem(name) + "," + CommaItem(GetGroupName(name)));
  }
  return pairs;
}

// --- adding and removing ----------------------------------------------------------------------

ftpAccountPtr ftpPermissions::CreateUser(shell::StoreJournal* journal, std::string_view name,
                                         std::string_view password, bool isNew, std::string_view group,
                                         const shell::IniFile* ini, bool& ok) {
  const std::string normal = NormalizeUserName(name);
  const int kind = normal == shell::names::kAnonymousAccount ? kKindAnonymous : kKindUser;
  auto account = std::make_shared<ftpUserGroupPermissions>(this);
  ok = account->Init(normal, kind, ini);
  if (isNew) {
    if (kind == kKindUser) account->SetPassword(std::string(password));
    // A group that cannot be set falls back to the default group.
    if (!account->SetGroupName(std::string(group))) account->SetGroupName(std::string(shell::names::kDefaultGroup));
    accounts_.AppendUserName(normal);
  }
  // Also covers loaded users whose stored group is empty.
  if (account->GetGroupName().empty()) account->SetGroupName(std::string(shell::names::kDefaultGroup));
  accounts_.AddUser(account);
  // Only a newly added anonymous user gets the default home folder, and only after it is in the
  // list.
  if (isNew && kind == kKindAnonymous) account->AddDefaultHomeFolder(journal);
  return account;
}

ftpAccountPtr ftpPermissions::CreateGroup(std::string_view name, std::string_view password, bool isNew,
                                          const shell::IniFile* ini, bool& ok) {
  auto account = std::make_shared<ftpUserGroupPermissions>(this);
  ok = account->Init(std::string(name), kKindGroup, ini);
  if (isNew) {
    account->SetPassword(std::string(password));
    accounts_.AppendGroupName(name);
  }
  accounts_.AddGroup(account);
  return account;
}

bool ftpPermissions::AddUser(shell::StoreJournal* journal, std::string_view name, std::string_view password,
                             std::string_view group) {
  const std::string normal = NormalizeUserName(name);
  if (!IsValidAccountName(normal)) return false;
  if (!IsStorablePassword(password)) return false;
  // New users and groups share one set of names; loading only logs such a clash.
  if (FindUser(normal) || FindGroup(normal)) return false;
  bool ok = true;
  CreateUser(journal, normal, password, true, group, nullptr, ok);
  return true;
}

bool ftpPermissions::AddGroup(std::string_view name, std::string_view password) {
  if (!IsValidAccountName(name)) return false;
  // A group may not take "anonymous" or "ftp", the names of the anonymous user.
  if (NormalizeUserName(name) == shell::names::kAnonymousAccount) return false;  // the names of the user "anonymous"
  if (!IsStorablePassword(password)) return false;
  if (FindGroup(name) || FindUser(name)) return false;
  bool ok = true;
  CreateGroup(name, password, true, nullptr, ok);
  return true;
}

void ftpPermissions::RemoveUser(shell::StoreJournal* journal, std::string_view name, bool erase) {
  const std::string normal = NormalizeUserName(name);
  ftpAccountPtr user = FindUser(normal);
  if (!user) return;
  // Without erase, the name stays in the account file, so the stored data stays under it.
  if (erase) accounts_.EraseUserName(normal);
  accounts_.RemoveUser(user);
  user->SetDeleted(erase);
  // An erased account is always flushed; a dropped one is flushed only when the last load did not
  // fail.
  if (erase || !LoadFailed()) user->Flush(journal);
}

bool ftpPermissions::RemoveGroup(shell::StoreJournal* journal, std::string_view name, bool erase) {
  ftpAccountPtr group = FindGroup(name);
  if (!group) return false;
  const std::string groupName = group->GetName();
  // The default group may be dropped from memory but never erased.
  if (erase && SameText(groupName, shell::names::kDefaultGroup)) return false;
  if (erase) {
    // Its users go with it, for good: they can no longer log in, and their stored data
    // goes too (an account added later under one of their names starts afresh).
    for (const std::string& user : GroupMembers(groupName)) RemoveUser(journal, user, true);
  }
  accounts_.RemoveGroup(group);
  group->SetDeleted(erase);
  if (erase || !LoadFailed()) group->Flush(journal);
  if (erase) accounts_.EraseGroupName(groupName);
  return true;
}

std::vector<std::string> ftpPermissions::GroupMembers(std::string_view group) const {
  std::vector<std::string> members;
  for (const ftpAccountPtr& user : accounts_.Users()) {
    // Group names compare without regard to case.
    if (SameText(user->GetGroupName(), group)) members.push_back(user->GetName());
  }
  return members;
}

// --- per-account wrappers ------------------------------------------------------------------------

bool ftpPermissions::SetPassword(std::string_view account, std::string_view password) {
  return accounts_.SetPassword(account, password);
}

ftpPermissions::PasswordChange ftpPermissions::ChangeStoredPassword(std::string_view account,
                                                                    std::string_view password) {
  // Changed in memory and in the file in one step: a save of the whole account file (an
  // administration request) writes it before or after, never in between; and a reload
  // (a refused request's) reads it before or after the change, never in between.
  std::lock_guard<std::mutex> turn(userChangeLock_);
  // Taken after userChangeLock_, in the same order as ReloadStored, which takes only the first.
  std::lock_guard<std::recursive_mutex> oneWriter(shell::IniFileLock());
  ftpAccountPtr found = FindAccount(account);
  // Refused when the account does not exist or may not change its password.
  if (!found || !GetChangePasswordEnabled(account)) return PasswordChange::Refused;
  const std::string old = found->GetPassword();
  if (!found->SetPassword(std::string(password))) return PasswordChange::Refused;
  // When saving is not allowed or fails, the old password is put back in memory and NotStored is
  // returned.
  if (CanSave() && found->Save(shell::kNoTakeBack)) return PasswordChange::Changed;
  Log("account " + found->GetName() + ": the new password cannot be stored; the old one stays");
  found->SetPassword(old);
  return PasswordChange::NotStored;
}

std::string ftpPermissions::GetGroupName(std::string_view user) const { return accounts_.GroupNameOf(user); }

bool ftpPermissions::SetGroupName(std::string_view user, std::string_view group) {
  return accounts_.SetGroupNameOf(user, group);
}

std::vector<std::string> ftpPermissions::GetPathList(std::string_view account) const {
  ftpAccountPtr found = FindAccount(account);
  return found ? found->GetPathList() : std::vector<std::string>();
}

bool ftpPermissions::HasPath(std::string_view account, std::string_view folder) const {
  ftpAccountPtr found = FindAccount(account);
  return found && found->HasPath(folder);
}

void ftpPermissions::DeletePath(std::string_view account, std::string_view folder) {
  if (ftpAccountPtr found = FindAccount(account)) found->DeletePath(folder);
}

std::vector<std::string> ftpPermissions::GetAllPaths() const {
  std::vector<ftpAccountPtr> accounts = accounts_.Users();
  const std::vector<ftpAccountPtr> groups = accounts_.Groups();
  accounts.insert(accounts.end(), groups.begin(), groups.end());
  std::vector<std::string> list;
  for (const ftpAccountPtr& account : accounts) {
    for (const auto& entry : account->GetPathsSnapshot()) {
      // Each folder is prefixed with "i" when it inherits and "-" otherwise. As a result, one
      // folder granted with both settings appears twice, as "-/pub" and "i/pub".
      list.push_back((entry->Inherit() ? "i" : "-") + entry->GetPath());
    }
  }
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    const int c = shell::CompareText(a, b);
    // Ties under CompareText are ordered by bytes, so identical strings sit next to each other and
    // unique keeps one of each.
    return c != 0 ? c < 0 : a < b;
  });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

}  // namespace bv::accounts
