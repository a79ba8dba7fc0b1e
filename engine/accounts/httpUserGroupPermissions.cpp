/*
 * Reads, writes, renames and erases one web account's section in its domain's account file,
 * reaching that file and the domain's log through the owner pointer. With no owner, every file
 * operation here does nothing or returns false. Init sets the kind, then the name, then the
 * values. LoadFrom and SaveTo carry the keys shared with FTP accounts plus the two byte counters,
 * and Load, Save and Flush wrap them with the file itself. Scalar fields are guarded by
 * fieldLock_, while byte counters and request counts are updated through their own objects.
 */
#include "engine/accounts/httpUserGroupPermissions.h"

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

// Key names for the byte counters, used by both LoadFrom and SaveTo so a saved section reads back
// the same.
constexpr std::string_view kKeyUploadBytes = "Upload Bytes";
constexpr std::string_view kKeyDownloadBytes = "Download Bytes";

}  // namespace

httpUserGroupPermissions::httpUserGroupPermissions(httpDomainPermissions* owner) : owner_(owner) {}

void httpUserGroupPermissions::Init(const std::string& name, bool isGroup, const shell::IniFile* ini) {
  SetIsGroup(isGroup);
  Rename(shell::kNoTakeBack, name);  // a new account: no old name, nothing is written
  // With an ini object no file is opened; otherwise Load reads the account file, and its false
  // return (no owner, file not opened) is not reported by Init.
  if (ini != nullptr) {
    LoadFrom(*ini);
  } else {
    Load();
  }
}

std::string httpUserGroupPermissions::LegacyRightsFile(const std::string& name, bool isGroup) const {
  // Empty when there is no owner or either name is not a valid account name, and Rename then
  // removes no file; for server Main and user bob the name given to PermissionFilePath is "HTTP -
  // user - Main - bob.hcf".
  if (owner_ == nullptr || !IsValidAccountName(name) || !IsValidAccountName(owner_->GetServerName())) return {};
  return shell::PermissionFilePath(std::string("HTTP - ") + (isGroup ? "group - " : "user - ") +
                                   owner_->GetServerName() + " - " + name + ".hcf");
}

void httpUserGroupPermissions::Rename(shell::StoreJournal* journal, const std::string& name) {
  std::string old;
  bool isGroup;
  {
    // Name and kind are copied and the lock is released before any file is touched, so fieldLock_
    // is not held during the removal or the section erase.
    std::lock_guard<plat::ShortLock> guard(fieldLock_);
    old = name_;
    isGroup = isGroup_;
  }
  // Only a real rename cleans up: an empty old name or an exactly equal name leaves the files
  // alone, while "Bob" to "bob" counts as a rename.
  if (!old.empty() && old != name && owner_ != nullptr) {
    const std::string legacy = LegacyRightsFile(old, isGroup);
    if (!legacy.empty()) RemoveFile(journal, legacy);
    if (IsValidAccountName(old)) shell::EraseIniSection(journal, old, owner_->GetUsersGroupsFile());
  }
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  name_ = name;
}

void httpUserGroupPermissions::LoadFrom(const shell::IniFile& ini) {
  const std::string section = GetName();
  // Warnings about unreadable values go to the domain's log, and are dropped when there is no
  // owner.
  const Warn warn = WarnThrough([this](const std::string& line) {
    if (owner_ != nullptr) owner_->Log(line);
  });
  ReadSharedKeys(ini, section, kDefaultHttpIdleTimeout, warn);
  const int64_t uploadBytes = ReadTruncatedKey(ini, section, kKeyUploadBytes, warn);
  const int64_t downloadBytes = ReadTruncatedKey(ini, section, kKeyDownloadBytes, warn);
  uploadBytes_.Set(uploadBytes);
  downloadBytes_.Set(downloadBytes);
}

void httpUserGroupPermissions::SaveTo(shell::IniFile& ini) const {
  const int64_t uploadBytes = uploadBytes_.Get();
  const int64_t downloadBytes = downloadBytes_.Get();
  WriteSharedKeys(ini, {{std::string(kKeyUploadBytes), std::to_string(uploadBytes)},
                        {std::string(kKeyDownloadBytes), std::to_string(downloadBytes)}});
}

bool httpUserGroupPermissions::Load() {
  if (owner_ == nullptr) return false;
  // The file is copied inside the block so its ServerIni handle is gone before LoadFrom reads the
  // name and parses.
  shell::IniFile copy;
  {
    shell::ServerIni ini = shell::ServerIni::File(owner_->GetUsersGroupsFile());
    if (!ini) return false;
    copy = *ini;
  }
  LoadFrom(copy);
  return true;
}

bool httpUserGroupPermissions::Save(shell::StoreJournal* journal) {
  if (owner_ == nullptr) return false;
  shell::ServerIni ini = shell::ServerIni::File(owner_->GetUsersGroupsFile());
  if (!ini) return false;
  SaveTo(*ini);
  return ini->UpdateFile(journal);
}

void httpUserGroupPermissions::Flush(shell::StoreJournal* journal) {
  if (owner_ == nullptr) return;
  if (GetDeleted()) {
    const std::string name = GetName();
    // A deleted account's section is erased only under a valid name; a live account is saved and
    // Save's result is ignored.
    if (IsValidAccountName(name)) shell::EraseIniSection(journal, name, owner_->GetUsersGroupsFile());
  } else {
    Save(journal);
  }
}

// --- identity and values -------------------------------------------------------------------

void httpUserGroupPermissions::SetIsGroup(bool isGroup) {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  isGroup_ = isGroup;
}

bool httpUserGroupPermissions::SetGroupName(const std::string& group) {
  if (GetIsGroup() || owner_ == nullptr) return false;
  const auto found = owner_->FindGroup(group);
  if (!found) return false;
  // The stored name is the one the found group reports, not the caller's text, and it is read
  // before fieldLock_ is taken so this account's lock is not held while the group is asked.
  const std::string name = found->GetName();
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  StoreGroupName(name);
  return true;
}

void httpUserGroupPermissions::SetUDRatio(double value) {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  // Changing the ratio starts both byte counts again from 0.
  udRatio_ = value;
  uploadBytes_.Set(0);
  downloadBytes_.Set(0);
}

int64_t httpUserGroupPermissions::GetUploadBytes() const { return uploadBytes_.Get(); }
void httpUserGroupPermissions::SetUploadBytes(int64_t value) { uploadBytes_.Set(value); }
int64_t httpUserGroupPermissions::GetDownloadBytes() const { return downloadBytes_.Get(); }
void httpUserGroupPermissions::SetDownloadBytes(int64_t value) { downloadBytes_.Set(value); }
void httpUserGroupPermissions::AddUploadBytes(int64_t count) { uploadBytes_.Add(count); }
void httpUserGroupPermissions::AddDownloadBytes(int64_t count) { downloadBytes_.Add(count); }

// --- running requests ------------------------------------------------------------------------

void httpUserGroupPermissions::IncAccountConnections() { counter_.IncTotal(); }
void httpUserGroupPermissions::DecAccountConnections() { counter_.DecTotal(); }
// Per-address counts are kept apart from the whole-account count, so each Inc and its Dec must
// name the same address.
void httpUserGroupPermissions::IncIPConnections(std::string_view address) { counter_.IncAddress(address); }
void httpUserGroupPermissions::DecIPConnections(std::string_view address) { counter_.DecAddress(address); }

}  // namespace bv::accounts
