/*
 * Holds one FTP account, which is a user, a group or the anonymous user, together with its
 * per-folder rights. Folder entries are kept twice: in entries_, in list order, and in byFolder_,
 * keyed by the normalised folder. Both are changed together under entriesLock_, while scalar
 * fields use fieldLock_. Init sets the kind and name, loads the .fcf file through LoadPaths, then
 * loads the ini section through LoadFrom; Flush writes both back or deletes both. Rights checks
 * walk upward through parent folders using the entries alone, and home and virtual-folder logic
 * for a user consults its group through owner_.
 */
#include "engine/accounts/ftpUserGroupPermissions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sys/stat.h>
#include <system_error>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

// Both keys live in the account's own section, whose name is the account name.
constexpr std::string_view kKeyHome = "Home Directory";
constexpr std::string_view kKeyChangePassword = "Change Password Enabled";

// The .fcf sort order: rights letters and folders without regard to case, then the
// folder exactly (folders are case-sensitive here), so two lines count as the same line
// only when their folders are identical.
int CompareLines(std::string_view a, std::string_view b) {
  // Lines shorter than kRightCount have no folder part, so their whole text is compared as rights
  // letters.
  const std::string_view ra = a.substr(0, std::min<size_t>(kRightCount, a.size()));
  const std::string_view rb = b.substr(0, std::min<size_t>(kRightCount, b.size()));
  const int byRights = shell::CompareText(ra, rb);
  if (byRights != 0) return byRights;
  const std::string_view pa = a.substr(ra.size());
  const std::string_view pb = b.substr(rb.size());
  // After a case-blind comparison of rights, then of folder, the exact comparison breaks ties. As
  // a result, "/A/" and "/a/" sort next to each other but never compare as equal.
  const int byText = shell::CompareText(pa, pb);
  if (byText != 0) return byText;
  return pa.compare(pb);
}

}  // namespace

// owner_ may be null. The methods that need it check for null first, and then skip logging, group
// lookup or storage.
ftpUserGroupPermissions::ftpUserGroupPermissions(ftpPermissions* owner) : owner_(owner) {}

ftpUserGroupPermissions::~ftpUserGroupPermissions() = default;

// --- life cycle ------------------------------------------------------------------------

bool ftpUserGroupPermissions::Init(const std::string& name, int kind, const shell::IniFile* ini) {
  // Kind and name are set first because LoadPaths builds the .fcf file name from them.
  SetKind(kind);
  SetName(name);
  // Entries load before the section, because LoadFrom may call SetHomeDirectory, and for a group
  // with no home that takes its first entry.
  bool ok = LoadPaths();
  if (ini != nullptr) {
    // LoadFrom runs even when LoadPaths failed, because the call comes before the && test. The
    // result is false if either step failed.
    ok = LoadFrom(*ini) && ok;
  } else {
    ok = Load() && ok;
  }
  return ok;
}

void ftpUserGroupPermissions::Flush(shell::StoreJournal* journal) {
  // A deleted account removes its file and section instead of saving. Otherwise the section is
  // written first, then the .fcf file.
  if (GetDeleted()) {
    DeleteStorage(journal);
  } else {
    Save(journal);
    SavePaths(journal);
  }
}

// --- identity --------------------------------------------------------------------------

void ftpUserGroupPermissions::SetName(const std::string& name) {
  // Given once, by Init: an account is never renamed, so no stored data of an old name
  // can be left behind.
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  name_ = name;
}

void ftpUserGroupPermissions::SetKind(int kind) {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  // Kind 1 makes a group, and kind -1 makes a user that accepts any password. Any other value,
  // such as 0, leaves both flags false.
  isGroup_ = kind == kKindGroup;
  anyPassword_ = kind == kKindAnonymous;
}

bool ftpUserGroupPermissions::SetGroupName(const std::string& group) {
  if (GetIsGroup() || owner_ == nullptr) return false;
  ftpAccountPtr found = owner_->FindGroup(group);
  if (!found) return false;
  // Stores the found group's own name rather than the argument text. The name is read before this
  // account's fieldLock_ is taken, so two accounts' field locks are never held together.
  const std::string name = found->GetName();
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  StoreGroupName(name);
  return true;
}

bool ftpUserGroupPermissions::GetAnyPassword() const {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  return anyPassword_;
}

void ftpUserGroupPermissions::SetDeleted(bool deleted) {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  deleted_ = deleted;
  // Deleting also empties the home folder.
  if (deleted) homeDirectory_.clear();
}

bool ftpUserGroupPermissions::GetChangePasswordEnabled() const {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  return changePasswordEnabled_;
}

void ftpUserGroupPermissions::SetChangePasswordEnabled(bool value) {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  changePasswordEnabled_ = value;
}

// --- connection counters ------------------------------------------------------------------

void ftpUserGroupPermissions::SetAccountConnections(int32_t count) { counter_.SetTotal(count); }

void ftpUserGroupPermissions::SetIPConnections(std::string_view address, int32_t count) {
  counter_.SetAddress(address, count);
}

// --- folder entries ------------------------------------------------------------------------

std::shared_ptr<ftpPath> ftpUserGroupPermissions::FindPathNormalized(const std::string& folder) const {
  // Text containing "..." is refused outright. Any other text must already be in stored form,
  // because the map is matched exactly.
  if (folder.find("...") != std::string::npos) return nullptr;
  std::shared_lock<std::shared_mutex> guard(entriesLock_);
  const auto it = byFolder_.find(folder);
  return it == byFolder_.end() ? nullptr : it->second;
}

std::shared_ptr<ftpPath> ftpUserGroupPermissions::FindPath(std::string_view folder) const {
  // A folder that NormalizeStoredFolder rejects can never have an entry, so the lookup returns
  // null.
  const std::optional<std::string> normal = NormalizeStoredFolder(folder);
  if (!normal) return nullptr;
  return FindPathNormalized(*normal);
}

bool ftpUserGroupPermissions::HasPath(std::string_view folder) const { return FindPath(folder) != nullptr; }

std::shared_ptr<ftpPath> ftpUserGroupPermissions::AddPath(std::string_view folder) {
  const std::optional<std::string> normal = NormalizeStoredFolder(folder);
  if (!normal) return nullptr;
  std::shared_ptr<ftpPath> entry;
  {
    std::unique_lock<std::shared_mutex> guard(entriesLock_);
    const auto it = byFolder_.find(*normal);
    // The check and the insert happen under one exclusive lock. Two concurrent AddPath calls for
    // the same folder therefore share one entry.
    if (it != byFolder_.end()) return it->second;
    entry = std::make_shared<ftpPath>();
    entry->SetPath(*normal);
    entries_.push_back(entry);
    byFolder_.emplace(*normal, entry);
  }
  // The home is considered only after entriesLock_ is released, because it takes fieldLock_ and
  // the group's locks. A home is ensured only when this account has none and it is a group, or a
  // user whose group is missing or homeless. A user whose group has home /srv/ gets none of its
  // own here.
  bool ensure = false;
  if (GetHomeDirectory().empty()) {
    if (GetIsGroup()) {
      ensure = true;
    } else {
      ftpAccountPtr group = Group();
      ensure = !group || group->GetHomeDirectory().empty();
    }
  }
  // EnsureHomeDirectory fills only an empty home, so a home set meanwhile by another thread stays.
  if (ensure) EnsureHomeDirectory(*normal);
  return entry;
}

void ftpUserGroupPermissions::DeletePath(std::string_view folder) {
  const std::optional<std::string> normal = NormalizeStoredFolder(folder);
  if (!normal) return;
  std::string firstLeft;
  bool removed = false;
  {
    std::unique_lock<std::shared_mutex> guard(entriesLock_);
    // The vector is searched linearly because its order is kept. The map entry is erased together
    // with the vector entry.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->IsPath(*normal)) {
        entries_.erase(it);
        byFolder_.erase(*normal);
        removed = true;
        break;
      }
    }
    // The first remaining folder is read under the same lock, so it matches the list after the
    // erase.
    if (!entries_.empty()) firstLeft = entries_.front()->GetPath();
  }
  if (!removed) return;
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  // The home moves to the first remaining entry only when the deleted folder was the home. If no
  // entries remain, the home becomes empty.
  if (homeDirectory_ == *normal) homeDirectory_ = firstLeft;
}

std::shared_ptr<ftpPath> ftpUserGroupPermissions::GetPathAt(size_t index) const {
  std::shared_lock<std::shared_mutex> guard(entriesLock_);
  // An index out of range returns null rather than failing.
  return index < entries_.size() ? entries_[index] : nullptr;
}

size_t ftpUserGroupPermissions::GetPathCount() const {
  std::shared_lock<std::shared_mutex> guard(entriesLock_);
  return entries_.size();
}

std::vector<std::shared_ptr<ftpPath>> ftpUserGroupPermissions::GetPathsSnapshot() const {
  std::shared_lock<std::shared_mutex> guard(entriesLock_);
  // Copies the pointers, not the entries, so rights changed through a snapshot entry change the
  // account.
  return entries_;
}

std::vector<std::string> ftpUserGroupPermissions::GetPathList() const {
  std::vector<std::string> list;
  // Built from a snapshot so that entriesLock_ is not held while each path is read.
  for (const auto& entry : GetPathsSnapshot()) list.push_back(entry->GetPath());
  return list;
}

// --- home folder ------------------------------------------------------------------------------

std::string ftpUserGroupPermissions::GetHomeDirectory() const {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  return homeDirectory_;
}

bool ftpUserGroupPermissions::SetHomeDirectory(std::string_view folder) {
  std::string normal;
  // Empty text means no home. Any other text must normalise, or the method returns false with no
  // change.
  if (!folder.empty()) {
    const std::optional<std::string> n = NormalizeStoredFolder(folder);
    if (!n) return false;
    normal = *n;
  }
  // Users take any value directly, including empty. A group takes a nonempty value directly.
  if (!normal.empty() || !GetIsGroup()) {
    std::lock_guard<plat::ShortLock> guard(fieldLock_);
    homeDirectory_ = normal;
    return true;
  }
  // A group without a home folder takes its first folder and may list and enter it.
  std::shared_ptr<ftpPath> first = GetPathAt(0);
  if (!first) {
    std::lock_guard<plat::ShortLock> guard(fieldLock_);
    homeDirectory_.clear();
    return true;
  }
  // A group's fallback home is made usable by granting these three rights on that entry before the
  // home is assigned.
  first->Set(ftpRight::List, true);
  first->Set(ftpRight::ChangeDir, true);
  first->Set(ftpRight::Download, true);
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  homeDirectory_ = first->GetPath();
  return true;
}

void ftpUserGroupPermissions::EnsureHomeDirectory(std::string_view folder) {
  std::string candidate;
  // When the folder is empty or cannot be stored, the first entry is used instead. With no
  // entries, the candidate stays empty.
  if (!folder.empty()) {
    const std::optional<std::string> n = NormalizeStoredFolder(folder);
    if (n) candidate = *n;
  }
  if (candidate.empty()) {
    std::shared_ptr<ftpPath> first = GetPathAt(0);
    if (first) candidate = first->GetPath();
  }
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  // Never replaces an existing home.
  if (homeDirectory_.empty()) homeDirectory_ = candidate;
}

void ftpUserGroupPermissions::SetHomeFromFirstPath() {
  if (GetIsGroup()) return;
  ftpAccountPtr group = Group();
  // Groups, and users whose group has a home, keep their current home. Otherwise the first entry
  // in the list becomes the home.
  if (group && !group->GetHomeDirectory().empty()) return;
  std::shared_ptr<ftpPath> first = GetPathAt(0);
  if (first) SetHomeDirectory(first->GetPath());
}

void ftpUserGroupPermissions::AddDefaultHomeFolder(shell::StoreJournal* journal) {
  const std::string root = owner_ != nullptr ? owner_->GetDefaultRootFolder() : std::string();
  // Does nothing without an owner or a default root folder.
  if (root.empty()) return;
  std::error_code error;
  shell::CreateFolders(journal, root, error);
  // A failed creation is logged, but the rights are still granted, since entries do not depend on
  // the disk.
  if (error && owner_ != nullptr) owner_->Log("cannot create the folder " + root + ": " + error.message());
  // The first Grant creates the entry through AddPath, which may already set the home.
  // SetHomeFromFirstPath then uses whichever entry is first in the list.
  Grant(ftpRight::Download, root);
  Grant(ftpRight::List, root);
  Grant(ftpRight::ChangeDir, root);
  Grant(ftpRight::Inherit, root);
  SetHomeFromFirstPath();
}

bool ftpUserGroupPermissions::IsInHomeDirectory(std::string_view folder) const {
  std::string home = GetHomeDirectory();
  const bool isGroup = GetIsGroup();
  ftpAccountPtr group = isGroup ? nullptr : Group();
  // A user without its own home uses its group's home.
  if (home.empty() && !isGroup) home = group ? group->GetHomeDirectory() : std::string();
  // A group, or a user with entries, is judged by the home, and an empty home covers everything. A
  // user without entries defers to its group; with no group, the answer is false.
  if (isGroup || GetPathCount() > 0) {
    if (home.empty()) return true;
    const std::optional<std::string> normal = NormalizeLookedUpFolder(folder);
    if (!normal) return false;
    return FolderCovers(home, *normal);
  }
  return group ? group->IsInHomeDirectory(folder) : false;
}

// --- virtual folders ------------------------------------------------------------------------------

std::vector<ftpVirtualFolder> ftpUserGroupPermissions::GetVirtualFolderList() const {
  std::vector<ftpVirtualFolder> list;
  auto addFrom = [&](const ftpUserGroupPermissions& account) {
    for (const auto& entry : account.GetPathsSnapshot()) {
      const std::string folder = entry->GetPath();
      // Only folders outside this account's home become virtual folders. Group entries are also
      // tested against this account's home.
      if (!IsInHomeDirectory(folder)) AppendVirtualFolder(list, folder);
    }
  };
  // Own entries are added before the group's, so the user's folders take aliases and numbers
  // first.
  addFrom(*this);
  if (!GetIsGroup()) {
    ftpAccountPtr group = Group();
    if (group) addFrom(*group);
  }
  return list;
}

std::string ftpUserGroupPermissions::FindVirtualFolderPath(std::string_view alias, std::string_view number) const {
  return VirtualFolderTarget(GetVirtualFolderList(), alias, number);
}

std::string ftpUserGroupPermissions::FindVirtualFolderName(std::string_view folder) const {
  const std::optional<std::string> normal = NormalizeLookedUpFolder(folder);
  if (!normal) return {};
  for (const auto& item : GetVirtualFolderList()) {
    // Matches only the exact normalised target. A number below 2 gives the bare alias, otherwise
    // the result is alias:number, for example "docs:2".
    if (item.TargetPath != *normal) continue;
    if (item.Number < 2) return item.Alias;
    return item.Alias + ":" + std::to_string(item.Number);
  }
  return {};
}

// --- rights ---------------------------------------------------------------------------------------

std::string ftpUserGroupPermissions::GetParentFolder(std::string_view folder) {
  // For example, "/a/b/" becomes "/a/b", the last slash is at index 2, and the result is "/a/".
  // Text without '/' gives an empty result.
  std::string text(folder);
  shell::StripTrailingSlash(text);
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) return {};
  return text.substr(0, slash + 1);
}

bool ftpUserGroupPermissions::CheckPermission(std::string_view folder, std::string_view operation,
                                              bool inheritedOnly) const {
  ftpRight right;
  // An operation name RightOfOperation does not know is always refused.
  if (!RightOfOperation(operation, right)) return false;
  // Real folders arrive absolute; a relative text never names a granted folder. The
  // walk reads the entries, not the disk: a folder not made yet has the rights it will
  // have, so a name below it is missing (not refused) where those rights allow.
  const std::optional<std::string> normal = NormalizeLookedUpFolder(folder);
  if (!normal) return false;
  std::string current = *normal;
  // With inheritedOnly set, even the folder's own entry counts only if it passes its rights down.
  bool inherited = inheritedOnly;
  for (;;) {
    std::shared_ptr<ftpPath> entry = FindPathNormalized(current);
    // The first qualifying entry decides, and a stored false is final, with no further climb. For
    // example, checking download on /srv/a/b/ with only /srv/ stored (inherit, download) climbs
    // two levels and returns download.
    if (entry && (!inherited || entry->Inherit())) return entry->Get(right);
    current = GetParentFolder(current);
    // Climbing past the top with no deciding entry refuses.
    if (current.empty()) return false;
    inherited = true;
  }
}

bool ftpUserGroupPermissions::Grant(ftpRight right, std::string_view folder) {
  // A missing entry is created through AddPath, which may also set the home.
  std::shared_ptr<ftpPath> entry = FindPath(folder);
  if (!entry) entry = AddPath(folder);
  if (!entry) return false;
  entry->Set(right, true);
  return true;
}

void ftpUserGroupPermissions::Revoke(ftpRight right, std::string_view folder) {
  std::shared_ptr<ftpPath> entry = FindPath(folder);
  // With no entry there is nothing to clear, and no entry is created.
  if (entry) entry->Set(right, false);
}

bool ftpUserGroupPermissions::GetInherit(std::string_view folder) const {
  std::shared_ptr<ftpPath> entry = FindPath(folder);
  return entry && entry->Inherit();
}

std::shared_ptr<ftpUserGroupPermissions> ftpUserGroupPermissions::Group() const {
  // Groups have no group, and an empty or unknown group name gives null.
  if (owner_ == nullptr || GetIsGroup()) return nullptr;
  const std::string group = GetGroupName();
  if (group.empty()) return nullptr;
  return owner_->FindGroup(group);
}

// --- storage --------------------------------------------------------------------------------------

std::string ftpUserGroupPermissions::GetPathsFileName() const {
  return owner_ == nullptr ? std::string() : PathsFileNameOf(owner_->GetServerName(), GetName(), GetIsGroup());
}

std::string ftpUserGroupPermissions::PathsFileNameOf(std::string_view server, std::string_view name, bool group) {
  // Both names are validated, and an empty result tells callers that there is no file to use.
  if (!IsValidAccountName(name) || !IsValidAccountName(server)) return {};
  const std::string kind = group ? "group - " : "user - ";
  std::string file;
  // On the default server, the prefix and server name are left out. For example, user "guest"
  // gives "user - guest.fcf" there, and "FTP - user - site - guest.fcf" on server "site".
  if (shell::SameText(server, shell::names::kDefaultName)) {
    file = kind + std::string(name) + ".fcf";
  } else {
    file = "FTP - " + kind + std::string(server) + " - " + std::string(name) + ".fcf";
  }
  return shell::PermissionFilePath(file);
}

bool ftpUserGroupPermissions::LoadFrom(const shell::IniFile& ini) {
  const std::string section = GetName();
  // Warnings from reading the shared keys go to the owner's log, if there is an owner.
  const Warn warn = WarnThrough([this](const std::string& line) {
    if (owner_ != nullptr) owner_->Log(line);
  });
  ReadSharedKeys(ini, section, kDefaultIdleTimeout, warn);
  const std::string home = ini.ReadString(section, kKeyHome, "");
  // An unusable home is logged and then cleared. For a group, the cleared home falls back to the
  // first entry, which is why paths load before the section.
  if (!SetHomeDirectory(home)) {
    if (owner_ != nullptr) owner_->Log("account " + section + ": home folder \"" + home + "\" is not usable");
    SetHomeDirectory("");
  }
  // Any nonzero integer turns password changes on.
  const bool changePassword = shell::StrToIntDef(ini.ReadString(section, kKeyChangePassword, "0"), 0) != 0;
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  changePasswordEnabled_ = changePassword;
  return true;
}

void ftpUserGroupPermissions::SaveTo(shell::IniFile& ini) const {
  std::string section, home;
  bool changePassword;
  {
    // Values are copied under the lock and written after it is released, so fieldLock_ is not held
    // during ini writes.
    std::lock_guard<plat::ShortLock> guard(fieldLock_);
    section = name_;
    home = homeDirectory_;
    changePassword = changePasswordEnabled_;
  }
  ini.WriteString(section, kKeyHome, home);
  WriteSharedKeys(ini, {});
  ini.WriteString(section, kKeyChangePassword, changePassword ? "1" : "0");
}

bool ftpUserGroupPermissions::Load() {
  if (owner_ == nullptr) return false;
  shell::ServerIni ini = shell::ServerIni::File(owner_->GetUsersGroupsFile());
  if (!ini) return false;
  const shell::IniFile copy = *ini;
  return LoadFrom(copy);
}

bool ftpUserGroupPermissions::Save(shell::StoreJournal* journal) {
  if (owner_ == nullptr) return false;
  shell::ServerIni ini = shell::ServerIni::File(owner_->GetUsersGroupsFile());
  if (!ini) return false;
  SaveTo(*ini);
  // UpdateFile writes through the journal, and its result is Save's result.
  return ini->UpdateFile(journal);
}

void ftpUserGroupPermissions::AddEntryFromLine(std::string_view line) {
  auto entry = std::make_shared<ftpPath>();
  entry->FromLine(line);
  // The parsed folder is normalised. A line whose folder cannot be stored is dropped, and it is
  // logged only when it is longer than the rights letters.
  const std::optional<std::string> normal = NormalizeStoredFolder(entry->GetPath());
  if (!normal) {
    if (owner_ != nullptr && line.size() > kRightCount) {
      owner_->Log("account " + GetName() + ": folder line \"" + std::string(line) + "\" is not usable");
    }
    return;
  }
  entry->SetPath(*normal);
  std::unique_lock<std::shared_mutex> guard(entriesLock_);
  // An earlier entry for the same folder is removed and the new one appended, so the later line
  // wins and moves to the end.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->IsPath(*normal)) {
      entries_.erase(it);
      break;
    }
  }
  byFolder_[*normal] = entry;
  entries_.push_back(std::move(entry));
}

bool ftpUserGroupPermissions::LoadPaths() {
  // The storage lock is taken first and entriesLock_ inside it, which keeps the lock order.
  std::lock_guard<std::mutex> storage(storageLock_);
  // The saved text is forgotten up front, so after a failed reload the next SavePaths writes the
  // file.
  savedPathsText_.reset();
  {
    std::unique_lock<std::shared_mutex> guard(entriesLock_);
    entries_.clear();
    byFolder_.clear();
  }
  const std::string file = GetPathsFileName();
  // An account without a usable file name, or with no file on disk, loads with no entries and
  // succeeds.
  if (file.empty()) return true;
  std::string text;
  const ReadResult read = ReadWholeFile(file, text);
  if (read == ReadResult::Missing) return true;
  if (read == ReadResult::Failed) {
    if (owner_ != nullptr) owner_->Log("cannot read the folder-permission file " + file);
    return false;
  }
  std::vector<std::string> lines = SplitLines(text);
  // Sorted without regard to case, duplicates dropped (the first one stays).
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return CompareLines(a, b) < 0; });
  // The stable sort keeps file order among equal lines, so unique keeps the first of them. Lines
  // for the same folder but with different rights survive, and AddEntryFromLine then keeps the
  // later one.
  lines.erase(std::unique(lines.begin(), lines.end(),
                          [](const std::string& a, const std::string& b) { return CompareLines(a, b) == 0; }),
              lines.end());
  for (const std::string& line : lines) AddEntryFromLine(line);
  // The saved text is recorded only when the text rebuilt from the entries equals the file
  // exactly. A file that was resorted, deduplicated or had other line ends is rewritten on the
  // next save.
  if (PathsText() == text) savedPathsText_ = text;
  return true;
}

std::string ftpUserGroupPermissions::PathsText() const {
  std::string text;
  for (const auto& entry : GetPathsSnapshot()) {
    text += entry->ToLine();
    // Every line ends with CRLF, including the last, so an account without entries gives empty
    // text.
    text += "\r\n";
  }
  return text;
}

bool ftpUserGroupPermissions::SavePaths(shell::StoreJournal* journal) const {
  std::lock_guard<std::mutex> storage(storageLock_);
  const std::string file = GetPathsFileName();
  if (file.empty()) return false;
  const std::string text = PathsText();
  // An unchanged file is not written again (a save after every administration request
  // would otherwise rewrite and sync every account's file).
  struct stat info;
  // The write is skipped only when the known saved text matches and stat still finds the file, so
  // a file removed from disk is written again.
  if (savedPathsText_ && *savedPathsText_ == text && ::stat(file.c_str(), &info) == 0) return true;
  if (!WriteFileAtomically(journal, file, text)) {
    if (owner_ != nullptr) owner_->Log("cannot write the folder-permission file " + file);
    return false;
  }
  // Recorded only after a successful write.
  savedPathsText_ = text;
  return true;
}

void ftpUserGroupPermissions::DeleteStorage(shell::StoreJournal* journal) {
  std::lock_guard<std::mutex> storage(storageLock_);
  const std::string file = GetPathsFileName();
  if (!file.empty()) RemoveFile(journal, file);
  // The file is removed and the saved text forgotten. The account's ini section is then erased
  // only for a valid name with an owner.
  savedPathsText_.reset();
  const std::string name = GetName();
  if (owner_ != nullptr && IsValidAccountName(name))
    shell::EraseIniSection(journal, name, owner_->GetUsersGroupsFile());
}

}  // namespace bv::accounts
