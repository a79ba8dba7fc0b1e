// httpDomainPermissions: the account file, users and groups, configured folders with
// their stored lines and rights sections, the home folder and the virtual folders.
#include <algorithm>
#include <unordered_map>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"
#include "protocol/CommaText.h"

namespace bv::accounts {
namespace {

// Compares with SameText, so a stored name that differs only in case counts as present and no
// second default entry is appended.
bool HasName(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
}

}  // namespace

// --- the account file --------------------------------------------------------------------------

bool httpDomainPermissions::LoadAccounts() {
  // The ini contents are copied out inside the inner block, so the ServerIni object is destroyed
  // before any account is built from the copy.
  shell::IniFile accounts;
  {
    shell::ServerIni ini = shell::ServerIni::File(usersGroupsFile_);
    // When the file cannot be had, nothing changes, not even accountFileMissing_, and the caller
    // gets false.
    if (!ini) return false;
    accounts = *ini;
  }
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Recorded under stateLock_, the same lock SaveAccounts takes to read loaded_ and loadFailed_.
    accountFileMissing_ = accounts.Missing();
  }
  std::vector<std::string> userNames, groupNames;
  accounts_.ReadNames(accounts, userNames, groupNames);
  // The default group and the guest account always end up in the name lists, appended at the end
  // when the file lacks them.
  if (!HasName(groupNames, shell::names::kDefaultGroup)) groupNames.emplace_back(shell::names::kDefaultGroup);
  if (!HasName(userNames, shell::names::kGuestAccount)) userNames.emplace_back(shell::names::kGuestAccount);
  // The lists are set before any account is created, so accounts created with isNew false need not
  // append their own names.
  accounts_.SetNames(userNames, groupNames);
  // Groups first: a user's stored group is accepted only when that group exists.
  for (const std::string& name : groupNames) {
    // Already loaded names are skipped, so a name listed twice, or a second call, creates no
    // duplicate account.
    if (FindGroup(name)) continue;
    if (!IsValidWebAccountName(name)) {
      Log("group name \"" + name + "\" cannot be used; the group is not loaded");
      continue;
    }
    // Created with isNew false: no password is set and the group's settings come from the accounts
    // ini passed in.
    CreateGroup(name, "", false, &accounts);
  }
  // The guest account is created first wherever it stands in the file. Example: userNames {bob,
  // GUEST} gives order {kGuestAccount, bob}, and SameText drops the differently cased entry.
  std::vector<std::string> order{std::string(shell::names::kGuestAccount)};
  for (const std::string& name : userNames) {
    if (!SameText(name, shell::names::kGuestAccount)) order.push_back(name);
  }
  for (const std::string& name : order) {
    if (FindUser(name)) continue;
    if (!IsValidWebAccountName(name)) {
      Log("user name \"" + name + "\" cannot be used; the user is not loaded");
      continue;
    }
    // Unlike AddUser, loading accepts a user named like a group; it is only logged.
    if (FindGroup(name)) Log("user \"" + name + "\" has the name of a group; both share one section");
    // The empty group is ignored because isNew is false; CreateUser falls back to the default
    // group when the account has none.
    CreateUser(name, "", false, "", &accounts);
  }
  return true;
}

// Returns false without logging until a load has completed without failure; only a failed open or
// write is logged below.
bool httpDomainPermissions::SaveAccounts(shell::StoreJournal* journal) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!loaded_ || loadFailed_) return false;
  }
  bool ok = false;
  {
    shell::ServerIni ini = shell::ServerIni::File(usersGroupsFile_);
    if (ini) {
      accounts_.WriteAccountFile(*ini);
      // ok is the result of UpdateFile, which receives the caller's journal.
      ok = ini->UpdateFile(journal);
    }
  }
  // Named whether the file could not be opened or not be written, as the FTP servers do.
  if (!ok) Log("cannot write the account file " + usersGroupsFile_);
  return ok;
}

// --- finding --------------------------------------------------------------------------------------

httpAccountPtr httpDomainPermissions::FindUser(std::string_view name) const { return accounts_.FindUser(name); }
httpAccountPtr httpDomainPermissions::FindGroup(std::string_view name) const { return accounts_.FindGroup(name); }
httpAccountPtr httpDomainPermissions::FindAccount(std::string_view name) const { return accounts_.FindAccount(name); }
size_t httpDomainPermissions::GetUserCount() const { return accounts_.UserCount(); }
size_t httpDomainPermissions::GetGroupCount() const { return accounts_.GroupCount(); }
std::vector<std::string> httpDomainPermissions::GetUserNames() const { return accounts_.UserNames(); }
std::vector<std::string> httpDomainPermissions::GetGroupNames() const { return accounts_.GroupNames(); }

// One comma text per user in GetUserNames order, each holding the name and then its group name.
std::vector<std::string> httpDomainPermissions::GetUserGroupPairs() const {
  std::vector<std::string> pairs;
  for (const std::string& name : GetUserNames()) pairs.push_back(protocol::CommaText::join({name, GetGroupName(name)}));
  return pairs;
}

// --- adding and removing ------------------------------------------------------------------------

httpAccountPtr httpDomainPermissions::CreateUser(std::string_view name, std::string_view password, bool isNew,
                                                 std::string_view group, const shell::IniFile* ini) {
  // Init receives the account ini when loading and nullptr when AddUser creates a new account.
  auto account = std::make_shared<httpUserGroupPermissions>(this);
  account->Init(std::string(name), false, ini);
  if (isNew) {
    account->SetPassword(std::string(password));
    // A group that SetGroupName rejects, for instance one that does not exist, falls back to the
    // default group.
    if (!account->SetGroupName(std::string(group))) account->SetGroupName(std::string(shell::names::kDefaultGroup));
    // Only new accounts append their names; loaded ones are already listed by SetNames.
    accounts_.AppendUserName(name);
  }
  // This applies to loaded accounts too: a user with no stored group joins the default group.
  if (account->GetGroupName().empty()) account->SetGroupName(std::string(shell::names::kDefaultGroup));
  // Added only after its group is settled, so finders never see a user without a group.
  accounts_.AddUser(account);
  return account;
}

httpAccountPtr httpDomainPermissions::CreateGroup(std::string_view name, std::string_view password, bool isNew,
                                                  const shell::IniFile* ini) {
  auto account = std::make_shared<httpUserGroupPermissions>(this);
  account->Init(std::string(name), true, ini);
  if (isNew) {
    account->SetPassword(std::string(password));
    accounts_.AppendGroupName(name);
  }
  accounts_.AddGroup(account);
  return account;
}

bool httpDomainPermissions::AddUser(std::string_view name, std::string_view password, std::string_view group) {
  if (!IsValidWebAccountName(name)) return false;
  if (!IsStorablePassword(password)) return false;
  // FindAccount covers users and groups, so here a new user cannot take a group's name, unlike
  // during loading.
  if (FindAccount(name)) return false;
  CreateUser(name, password, true, group, nullptr);
  return true;
}

bool httpDomainPermissions::AddGroup(std::string_view name, std::string_view password) {
  if (!IsValidWebAccountName(name)) return false;
  if (!IsStorablePassword(password)) return false;
  if (FindAccount(name)) return false;
  CreateGroup(name, password, true, nullptr);
  return true;
}

// With erase false, the user is only unloaded: folders and the name list keep it. With erase true,
// every trace is removed before the flush.
bool httpDomainPermissions::RemoveUser(shell::StoreJournal* journal, std::string_view name, bool erase) {
  httpAccountPtr user = FindUser(name);
  if (!user) return false;
  const std::string userName = user->GetName();
  // Removing the guest account without erase is still allowed.
  if (erase && SameText(userName, shell::names::kGuestAccount)) return false;  // every domain keeps its anonymous account
  if (erase) {
    for (const httpPathPtr& path : GetPathsSnapshot()) {
      path->RemoveName(userName, false);
      // The loop runs until DeletePerUser fails, because a folder can hold several entries for one
      // name.
      while (path->DeletePerUser(userName)) {
      }
    }
    accounts_.EraseUserName(userName);
  }
  accounts_.RemoveUser(user);
  user->SetDeleted(erase);
  // The account is flushed after it leaves accounts_ and after it is marked deleted. An unload
  // after a failed load writes nothing.
  if (erase || !LoadFailed()) user->Flush(journal);
  return true;
}

bool httpDomainPermissions::RemoveGroup(shell::StoreJournal* journal, std::string_view name, bool erase) {
  httpAccountPtr group = FindGroup(name);
  if (!group) return false;
  const std::string groupName = group->GetName();
  // The default group cannot be erased, since users of erased groups move into it.
  if (erase && SameText(groupName, shell::names::kDefaultGroup)) return false;
  accounts_.RemoveGroup(group);
  group->SetDeleted(erase);
  if (erase || !LoadFailed()) group->Flush(journal);
  if (!erase) return true;
  // When the name is not in the stored list, folder cleanup and user reassignment are skipped, but
  // the call still reports success.
  if (!accounts_.EraseGroupName(groupName)) return true;
  for (const httpPathPtr& path : GetPathsSnapshot()) {
    path->RemoveName(groupName, true);
    while (path->DeletePerUser(groupName)) {
    }
  }
  // Its users move to "All Others" (what a restart would give them anyway).
  for (const httpAccountPtr& user : accounts_.Users()) {
    // Compared with SameText, so users whose stored group differs only in case move as well.
    if (SameText(user->GetGroupName(), groupName)) user->SetGroupName(std::string(shell::names::kDefaultGroup));
  }
  return true;
}

bool httpDomainPermissions::SetPassword(std::string_view account, std::string_view password) {
  return accounts_.SetPassword(account, password);
}

std::string httpDomainPermissions::GetGroupName(std::string_view user) const { return accounts_.GroupNameOf(user); }

bool httpDomainPermissions::SetGroupName(std::string_view user, std::string_view group) {
  return accounts_.SetGroupNameOf(user, group);
}

// --- folders ---------------------------------------------------------------------------------------

const httpPathPtr* httpDomainPermissions::GoverningPathLocked(std::string_view folder, bool walkUp) const {
  // Walks from the normalised folder through its parents until one is configured. With walkUp, a
  // folder without its own section resolves to its nearest configured ancestor; without it, only
  // an exact match counts. The result points into byPath_.
  const std::optional<std::string> normal = NormalizeLookedUpFolder(folder);
  if (!normal) return nullptr;
  std::string current = *normal;
  for (;;) {
    if (const auto it = byPath_.find(current); it != byPath_.end()) return &it->second;
    if (!walkUp) return nullptr;
    current = shell::ParentFolderOf(current);
    // An empty parent ends the walk, which keeps it from looping forever at the top.
    if (current.empty()) return nullptr;
  }
}

httpPathPtr httpDomainPermissions::FindPath(std::string_view folder, bool walkUp) const {
  httpPathPtr found;
  // The shared pointer is copied inside the callback, so the caller holds its own reference after
  // the visit returns.
  VisitGoverningPath(folder, walkUp, [&](const httpPathPtr& p) { found = p; });
  return found;
}

httpPathPtr httpDomainPermissions::FindAccountPath(std::string_view folder, bool walkUp,
                                                   std::string_view account) const {
  // The account only has to exist; it does not change which folder is found.
  if (!FindAccount(account)) return nullptr;
  return FindPath(folder, walkUp);
}

size_t httpDomainPermissions::GetPathCount() const {
  std::shared_lock<plat::ReadMostlyLock> guard(pathsLock_);
  return paths_.size();
}

httpPathPtr httpDomainPermissions::GetPathAt(size_t index) const {
  std::shared_lock<plat::ReadMostlyLock> guard(pathsLock_);
  // An index out of range yields nullptr instead of throwing.
  return index < paths_.size() ? paths_[index] : nullptr;
}

// A copy of the pointers, so callers can walk the folders without holding pathsLock_ while folders
// are added or deleted.
std::vector<httpPathPtr> httpDomainPermissions::GetPathsSnapshot() const {
  std::shared_lock<plat::ReadMostlyLock> guard(pathsLock_);
  return paths_;
}

std::vector<std::string> httpDomainPermissions::GetPathList() const {
  std::vector<std::string> list;
  for (const httpPathPtr& path : GetPathsSnapshot()) list.push_back(path->GetPath());
  return list;
}

bool httpDomainPermissions::IsFolderTaken(const std::string& folder) const {
  {
    std::shared_lock<plat::ReadMostlyLock> guard(pathsLock_);
    // Folder sections are ini sections, whose names compare without regard to case.
    for (const httpPathPtr& path : paths_) {
      if (shell::SameText(path->GetPath(), folder)) return true;
    }
  }
  // The shared lock is released before the owner is asked; the owner gets this so it can check the
  // other domains' folders.
  return owner_ != nullptr && owner_->IsFolderTaken(folder, this);
}

httpPathPtr httpDomainPermissions::CreatePath(std::string_view path) {
  const std::optional<std::string> normal = NormalizeSectionFolder(path);
  // Gives nullptr for a path that cannot be normalised or that this or another domain already
  // configures.
  if (!normal || IsFolderTaken(*normal)) return nullptr;
  auto folder = std::make_shared<httpPath>(*normal);
  std::unique_lock<plat::ReadMostlyLock> guard(pathsLock_);
  paths_.push_back(folder);
  // byPath_ is keyed by the exact normalised spelling that GoverningPathLocked looks up.
  byPath_.emplace(*normal, folder);
  return folder;
}

httpPathPtr httpDomainPermissions::AddPath(std::string_view path) {
  httpPathPtr folder = CreatePath(path);
  if (!folder) return nullptr;
  std::unique_lock<plat::ReadMostlyLock> guard(pathsLock_);
  // The new folder becomes the home when there is none or when it is the only folder.
  if (homeFolder_.empty() || paths_.size() == 1) homeFolder_ = folder->GetPath();
  return folder;
}

bool httpDomainPermissions::DeletePath(std::string_view path) {
  const std::optional<std::string> normal = NormalizeStoredFolder(path);
  if (!normal) return false;
  std::unique_lock<plat::ReadMostlyLock> guard(pathsLock_);
  // The compare is exact on the stored-folder normalisation, unlike the case-insensitive
  // IsFolderTaken.
  const auto it = std::find_if(paths_.begin(), paths_.end(), [&](const httpPathPtr& p) { return p->GetPath() == *normal; });
  if (it == paths_.end()) return false;
  paths_.erase(it);
  byPath_.erase(*normal);
  // A deleted home passes to the first remaining folder, or to none when no folder is left.
  if (homeFolder_ == *normal) homeFolder_ = paths_.empty() ? std::string() : paths_.front()->GetPath();
  return true;
}

void httpDomainPermissions::DropAllPaths() {
  std::unique_lock<plat::ReadMostlyLock> guard(pathsLock_);
  paths_.clear();
  byPath_.clear();
  homeFolder_.clear();
}

bool httpDomainPermissions::AssignUserToPath(std::string_view path, std::string_view user) {
  httpAccountPtr account = FindAccount(user);
  httpPathPtr folder = FindPath(path, false);
  // The stored name is the account's own spelling, not the caller's text.
  return account && folder && folder->AddName(account->GetName(), false);
}

bool httpDomainPermissions::AssignGroupToPath(std::string_view path, std::string_view group) {
  httpAccountPtr account = FindAccount(group);
  httpPathPtr folder = FindPath(path, false);
  return account && folder && folder->AddName(account->GetName(), true);
}

bool httpDomainPermissions::RemoveUserFromPath(std::string_view path, std::string_view user) {
  httpPathPtr folder = FindPath(path, false);
  // No account check here, so a name no longer loaded can still be removed from a folder.
  return folder && folder->RemoveName(user, false);
}

bool httpDomainPermissions::RemoveGroupFromPath(std::string_view path, std::string_view group) {
  httpPathPtr folder = FindPath(path, false);
  return folder && folder->RemoveName(group, true);
}

bool httpDomainPermissions::AddPerUserPermissions(std::string_view path, std::string_view account, bool isGroup) {
  httpAccountPtr found = FindAccount(account);
  // FindPath runs only once the account is known to exist.
  httpPathPtr folder = found ? FindPath(path, false) : nullptr;
  if (!folder) return false;
  // One entry per name and kind: a second request for the same account changes nothing.
  if (!folder->FindPerUser(account, isGroup)) folder->AddPerUser(found->GetName(), isGroup);
  return true;
}

bool httpDomainPermissions::SetPermission(std::string_view path, std::string_view account, int index, bool value) {
  httpPathPtr folder = FindAccountPath(path, false, account);
  // Valid indexes run from 0 to kHttpRightCount - 1; anything else is refused before the folder is
  // touched.
  if (!folder || index < 0 || index >= kHttpRightCount) return false;
  folder->SetPermission(account, value, index);
  return true;
}

bool httpDomainPermissions::SetRequireAuthorization(std::string_view path, bool value) {
  httpPathPtr folder = FindPath(path, false);
  if (!folder) return false;
  folder->SetRequireAuthorization(value);
  return true;
}

std::optional<std::vector<std::string>> httpDomainPermissions::GetPathUserNames(std::string_view path) const {
  httpPathPtr folder = FindPath(path, false);
  if (!folder) return std::nullopt;
  // The folder stores its names as one line-separated text, split here into a list.
  return SplitLines(folder->GetUserNamesText());
}

std::optional<std::vector<std::string>> httpDomainPermissions::GetPathGroupNames(std::string_view path) const {
  httpPathPtr folder = FindPath(path, false);
  if (!folder) return std::nullopt;
  return SplitLines(folder->GetGroupNamesText());
}

std::string httpDomainPermissions::GetHomeFolder() const {
  std::shared_lock<plat::ReadMostlyLock> guard(pathsLock_);
  return homeFolder_;
}

bool httpDomainPermissions::IsHomeFolder(std::string_view path) const {
  httpPathPtr folder = FindPath(path, false);
  // Compared exactly with the stored home spelling.
  return folder && folder->GetPath() == GetHomeFolder();
}

bool httpDomainPermissions::SetHomeFolderChecked(std::string_view path, bool checked) {
  httpPathPtr folder = FindPath(path, false);
  if (!folder) return false;
  const std::string configured = folder->GetPath();
  std::string replaced;
  {
    std::unique_lock<plat::ReadMostlyLock> guard(pathsLock_);
    if (checked) {
      // replaced is set only when the home really changes, so re-checking the current home deletes
      // nothing.
      if (homeFolder_ != configured) replaced = homeFolder_;
      homeFolder_ = configured;  // the configured spelling, so the choice survives a restart
    } else if (homeFolder_ == configured && !paths_.empty()) {
      // Unchecking hands the role to the first folder, or to the last when the home is the first.
      // Example: with {A, B, C}, unchecking A gives C and unchecking B gives A; with a single
      // folder A, the home stays A.
      homeFolder_ = paths_.front() == folder ? paths_.back()->GetPath() : paths_.front()->GetPath();
    }
  }
  // The folder a first run made the home, left as the first run made it, goes with its
  // role: kept, it would stay open to everyone as a virtual folder beside the new home.
  if (httpPathPtr old = replaced.empty() ? nullptr : FindPath(replaced, false); old && IsUntouchedDefaultHome(*old))
    DeletePath(replaced);
  return true;
}

bool httpDomainPermissions::IsUntouchedDefaultHome(const httpPath& folder) const {
  const std::optional<std::string> root = NormalizeSectionFolder(DefaultRootFolder());
  // It must be the normalised default root and must not require authorization.
  if (!root || folder.GetPath() != *root || folder.GetRequireAuthorization()) return false;
  if (!folder.GetNames(true).empty()) return false;
  const std::vector<std::string> users = folder.GetNames(false);
  if (users.size() != 1 || !shell::SameText(users.front(), shell::names::kGuestAccount)) return false;
  // Every rights entry must be a guest user entry whose line starts with kDefaultHttpRights; a
  // folder without entries passes.
  for (const httpPerUserPtr& entry : folder.GetPerUserSnapshot())
    if (!shell::SameText(entry->GetName(), shell::names::kGuestAccount) || entry->GetIsGroup() ||
        entry->ToLine(false).substr(0, kDefaultHttpRights.size()) != kDefaultHttpRights)
      return false;
  return true;
}

void httpDomainPermissions::AddDefaultHomeFolder(shell::StoreJournal* journal) {
  const std::string root = DefaultRootFolder();
  const std::optional<std::string> normal = NormalizeSectionFolder(root);
  if (!normal) {
    Log("the default root folder \"" + root + "\" cannot be configured");
    return;
  }
  std::error_code error;
  // A folder that cannot be created is logged, but it is still configured below.
  shell::CreateFolders(journal, *normal, error);
  if (error) Log("cannot create the folder " + *normal + ": " + error.message());
  // AddPath fails when the folder is already configured. If this domain has it, the home is still
  // set to it; if another domain has it, the method stops.
  if (httpPathPtr folder = AddPath(*normal)) {
    folder->SetRequireAuthorization(false);
    // The guest account is stored as a CRLF-ended line, the same form that GetPathUserNames
    // splits.
    folder->SetUserNamesText(std::string(shell::names::kGuestAccount) + "\r\n");
  } else if (!FindPath(*normal, false)) {
    Log("the default root folder " + *normal + " is configured by another domain");
    return;
  }
  std::unique_lock<plat::ReadMostlyLock> guard(pathsLock_);
  homeFolder_ = *normal;
}

// --- stored folders ----------------------------------------------------------------------------

void httpDomainPermissions::LoadPathsFrom(shell::StoreJournal* journal, const shell::IniFile& ini,
                                          bool serverFirstRun) {
  // The default home is added only on a server's first run and only when no folder is stored.
  const int32_t count = ReadCappedCount(ini, section_, "PathsCount");
  if (count == 0 && serverFirstRun) AddDefaultHomeFolder(journal);
  for (int32_t i = 0; i < count; ++i) {
    const std::string line = DecodePathLine(ini.ReadString(section_, "PathData" + std::to_string(i), ""));
    const std::optional<httpPathLine> parts = PathFromLine(line);
    // Lines that PathFromLine cannot parse are skipped without a log.
    if (!parts) continue;
    httpPathPtr folder = AddPath(parts->path);
    if (!folder) {
      if (!FindPath(parts->path, false))
        Log("folder \"" + parts->path + "\" cannot be used here (not an absolute path, or configured by another domain)");
      continue;
    }
    folder->SetRequireAuthorization(parts->requireAuthorization);
    folder->SetUserNamesText(parts->userNames);
    folder->SetGroupNamesText(parts->groupNames);
    // The rights section is named after the folder as it was stored.
    std::string rightsSection = parts->path;
    // Falls back to the normalised spelling when no section carries the stored one.
    if (!ini.SectionExists(rightsSection)) rightsSection = folder->GetPath();
    const int32_t entries = ReadCappedCount(ini, rightsSection, "UserCount");
    bool guestListed = false;
    for (int32_t j = 0; j < entries; ++j) {
      const std::string key = ini.ReadString(rightsSection, "User" + std::to_string(j), "");
      // Keys are a name plus "*u" or "*g", as SavePathsTo writes them. Example: "bob*g" gives name
      // "bob" as a group; any last character other than 'g' counts as a user.
      if (key.size() < 2) continue;
      const std::string name = key.substr(0, key.size() - 2);
      const bool isGroup = key.back() == 'g';
      if (!IsValidWebAccountName(name)) continue;
      httpPerUserPtr entry = folder->FindPerUser(name, isGroup);
      if (!isGroup && SameText(name, shell::names::kGuestAccount)) guestListed = true;
      if (!entry) entry = folder->AddPerUser(name, isGroup);
      // A key whose value is missing gets kDefaultHttpRights.
      const std::string rights = ini.ReadString(rightsSection, key, kDefaultHttpRights);
      entry->FromLine(rights);
      // An 'h' right after the rights marks the home, as ToLine(true) writes it; when several
      // folders carry the mark, the last one loaded wins.
      if (rights.size() > kHttpRightCount && rights[kHttpRightCount] == 'h') {
        std::unique_lock<plat::ReadMostlyLock> guard(pathsLock_);
        homeFolder_ = folder->GetPath();
      }
    }
    // A stored entry list without Guest means an administrator removed Guest's rights.
    if (ini.ValueExists(rightsSection, "UserCount") && !guestListed) {
      if (httpPerUserPtr guest = folder->FindPerUser(shell::names::kGuestAccount, false)) folder->DeletePerUser(shell::names::kGuestAccount);
    }
  }
}

void httpDomainPermissions::SavePathsTo(shell::IniFile& ini) const {
  const std::vector<httpPathPtr> paths = GetPathsSnapshot();
  const std::string home = GetHomeFolder();
  // The old count is read before it is overwritten, so sections and keys from the earlier save can
  // be found.
  const int32_t old = ReadCappedCount(ini, section_, "PathsCount");
  // The rights sections of folders the domain no longer has go with them (sections
  // compare without case: one that a kept folder still names stays).
  for (int32_t i = 0; i < old; ++i) {
    const std::optional<httpPathLine> gone = PathFromLine(DecodePathLine(ini.ReadString(section_, "PathData" + std::to_string(i), "")));
    if (gone && std::none_of(paths.begin(), paths.end(), [&](const httpPathPtr& p) { return SameText(p->GetPath(), gone->path); }))
      ini.EraseSection(gone->path);
  }
  // PathData keys beyond the new count are deleted so no stale folder is loaded again.
  for (int32_t i = static_cast<int32_t>(paths.size()); i < old; ++i) ini.DeleteKey(section_, "PathData" + std::to_string(i));
  ini.WriteInteger(section_, "PathsCount", static_cast<int64_t>(paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    const httpPath& folder = *paths[i];
    ini.WriteString(section_, "PathData" + std::to_string(i), EncodePathLine(PathToLine(folder)));
    const std::string path = folder.GetPath();
    const bool isHome = path == home;
    const std::vector<httpPerUserPtr> entries = folder.GetPerUserSnapshot();
    std::vector<std::pair<std::string, std::string>> values;
    values.emplace_back("UserCount", std::to_string(entries.size()));
    for (size_t j = 0; j < entries.size(); ++j) {
      // Same key form that LoadPathsFrom parses.
      const std::string key = entries[j]->GetName() + (entries[j]->GetIsGroup() ? "*g" : "*u");
      values.emplace_back("User" + std::to_string(j), key);
    }
    // An account listed twice stores the rights of its first entry under its one key
    // (found by one pass, not one search per entry: folders with thousands of entries).
    std::unordered_map<std::string, const httpPerUserPtr*> firstOf;
    firstOf.reserve(entries.size());
    for (const httpPerUserPtr& entry : entries)
      firstOf.try_emplace(FoldedText(entry->GetName()) + (entry->GetIsGroup() ? "*g" : "*u"), &entry);
    for (const httpPerUserPtr& entry : entries) {
      const std::string key = entry->GetName() + (entry->GetIsGroup() ? "*g" : "*u");
      const httpPerUserPtr& first = *firstOf.at(FoldedText(entry->GetName()) + (entry->GetIsGroup() ? "*g" : "*u"));
      // ToLine(isHome) adds the home mark that LoadPathsFrom reads back.
      values.emplace_back(key, first->ToLine(isHome));
    }
    // The section is named after the folder's stored path.
    RewriteSection(ini, path, values);
  }
}

// --- virtual folders ------------------------------------------------------------------------------

std::vector<shell::aliasData> httpDomainPermissions::GetVirtualFolderList() const {
  const std::string home = GetHomeFolder();
  std::vector<shell::aliasData> list;
  // With no home there are no virtual folders, since each one is defined relative to the home.
  if (home.empty()) return list;
  for (const httpPathPtr& folder : GetPathsSnapshot()) {
    const std::string path = folder->GetPath();
    // Folders that the home covers are served through it; only the others become virtual folders.
    if (!FolderCovers(home, path)) AppendVirtualFolder(list, path);
  }
  return list;
}

std::vector<std::string> httpDomainPermissions::GetServedFolders() const {
  std::vector<std::string> roots;
  // The home comes first, followed by the target of each virtual folder.
  if (std::string home = GetHomeFolder(); !home.empty()) roots.push_back(std::move(home));
  for (const shell::aliasData& a : GetVirtualFolderList()) roots.push_back(a.TargetPath);
  return roots;
}

std::string httpDomainPermissions::GetVirtualFolderPath(std::string_view alias, std::string_view number) const {
  // The list is rebuilt on every call, so it follows the current folders and home.
  return VirtualFolderTarget(GetVirtualFolderList(), alias, number);
}

}  // namespace bv::accounts
