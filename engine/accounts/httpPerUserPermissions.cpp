/*
 * Stores one account's seven rights on a folder as a flag array, with each read or write under the
 * entry's own lock. It converts those flags to shell::perDirectoryPermissions and to and from the
 * rights string.
 */
#include "engine/accounts/httpPerUserPermissions.h"

namespace bv::accounts {

httpPerUserPermissions::httpPerUserPermissions(std::string name, bool isGroup)
    : name_(std::move(name)), isGroup_(isGroup) {}

bool httpPerUserPermissions::Get(int index) const {
  if (index < 0 || index >= kHttpRightCount) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return flags_[index];
}

void httpPerUserPermissions::Set(int index, bool value) {
  if (index < 0 || index >= kHttpRightCount) return;
  std::lock_guard<std::mutex> guard(lock_);
  flags_[index] = value;
}

shell::perDirectoryPermissions httpPerUserPermissions::GetRights() const {
  std::lock_guard<std::mutex> guard(lock_);
  shell::perDirectoryPermissions p;
  p.Upload = flags_[kHttpUpload];
  p.Delete = flags_[kHttpDelete];
  p.Download = flags_[kHttpDownload];
  p.CreateFolder = flags_[kHttpCreateFolder];
  p.RemoveFolder = flags_[kHttpRemoveFolder];
  p.Inherit = flags_[kHttpInherit];
  p.List = flags_[kHttpList];
  return p;
}

void httpPerUserPermissions::FromLine(std::string_view rights) {
  std::lock_guard<std::mutex> guard(lock_);
  // A short or empty string sets only Download, Inherit and List, and keeps whatever the other
  // four already hold.
  if (rights.size() < kHttpRightCount) {
    flags_[kHttpDownload] = flags_[kHttpInherit] = flags_[kHttpList] = true;
    return;
  }
  // Position i must equal its letter exactly; "u-d--il" sets Upload, Download, Inherit and List
  // and clears the rest.
  for (int i = 0; i < kHttpRightCount; ++i) flags_[i] = rights[static_cast<size_t>(i)] == kHttpRightLetters[i];
}

std::string httpPerUserPermissions::ToLine(bool isHome) const {
  // Starts as eight '-' characters; with the default flags and isHome false, the result is
  // "--d--il-".
  std::string line(kHttpRightCount + 1, '-');
  std::lock_guard<std::mutex> guard(lock_);
  for (int i = 0; i < kHttpRightCount; ++i) {
    if (flags_[i]) line[static_cast<size_t>(i)] = kHttpRightLetters[i];
  }
  if (isHome) line[kHttpRightCount] = 'h';
  return line;
}

}  // namespace bv::accounts
