// One account's rights on one configured web folder, and the rights string they are
// stored in.
//
// The rights string has eight characters, one per position, the letter when the right
// is held and '-' when not: u Upload, d Delete, d Download, m CreateFolder,
// r RemoveFolder, i Inherit, l List, and in the eighth place 'h' when the folder is the
// domain's home folder. Letters compare case-sensitively ("U" reads as not held). A new
// entry holds Download, Inherit and List ("--d--il").
//
// Ownership and threads: the folder (httpPath) holds its entries in shared_ptr; any
// thread may read or set a flag (one lock per entry). Name and kind never change.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "engine/shell/SharedRecords.h"

namespace bv::accounts {

// The numbering of the seven rights used by the administration messages and folders.
enum httpPermissionIndex : int {
  kHttpUpload = 0,
  kHttpDelete = 1,
  kHttpDownload = 2,
  kHttpCreateFolder = 3,
  kHttpRemoveFolder = 4,
  kHttpInherit = 5,
  kHttpList = 6,
};
inline constexpr int kHttpRightCount = 7;
inline constexpr char kHttpRightLetters[kHttpRightCount + 1] = "uddmril";
// The rights string a folder reads for an entry that has none stored.
inline constexpr std::string_view kDefaultHttpRights = "--d--il";

class httpPerUserPermissions {
 public:
  httpPerUserPermissions(std::string name, bool isGroup);
  httpPerUserPermissions(const httpPerUserPermissions&) = delete;
  httpPerUserPermissions& operator=(const httpPerUserPermissions&) = delete;

  const std::string& GetName() const { return name_; }
  bool GetIsGroup() const { return isGroup_; }

  // False for an index outside 0-6.
  bool Get(int index) const;
  void Set(int index, bool value);  // nothing for an index outside 0-6
  shell::perDirectoryPermissions GetRights() const;

  bool GetUpload() const { return Get(kHttpUpload); }
  void SetUpload(bool v) { Set(kHttpUpload, v); }
  bool GetDelete() const { return Get(kHttpDelete); }
  void SetDelete(bool v) { Set(kHttpDelete, v); }
  bool GetDownload() const { return Get(kHttpDownload); }
  void SetDownload(bool v) { Set(kHttpDownload, v); }
  bool GetCreateFolder() const { return Get(kHttpCreateFolder); }
  void SetCreateFolder(bool v) { Set(kHttpCreateFolder, v); }
  bool GetRemoveFolder() const { return Get(kHttpRemoveFolder); }
  void SetRemoveFolder(bool v) { Set(kHttpRemoveFolder, v); }
  bool GetInherit() const { return Get(kHttpInherit); }
  void SetInherit(bool v) { Set(kHttpInherit, v); }
  bool GetList() const { return Get(kHttpList); }
  void SetList(bool v) { Set(kHttpList, v); }

  // A text shorter than 7 characters sets Download, Inherit and List and leaves the
  // others; otherwise positions 1-7 set or clear their flags (the 8th is not read here).
  void FromLine(std::string_view rights);
  // The seven positions, then 'h' when isHome, else '-'.
  std::string ToLine(bool isHome) const;

 private:
  const std::string name_;
  const bool isGroup_;
  mutable std::mutex lock_;
  bool flags_[kHttpRightCount] = {false, false, true, false, false, true, true};
};

}  // namespace bv::accounts
