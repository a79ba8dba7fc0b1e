// One granted folder of an FTP account: the folder and its eight rights flags.
//
// The entry is also one line of the account's folder-permission file:
//   eight characters in the order g p l c m d r i (the right's letter when set,
//   '-' when clear), then the folder, then '*'.
//
// Ownership: the account that holds the entry (ftpUserGroupPermissions) keeps it in
// a shared_ptr; readers on worker threads may keep an entry alive after the account
// dropped it. Thread safety: every flag and the path are read and written under the
// entry's own lock; no other lock is taken while it is held.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace bv::accounts {

// The eight rights in their stored order.
enum class ftpRight : int {
  Download = 0,      // g
  Upload = 1,        // p (also the rename target's right)
  List = 2,          // l
  ChangeDir = 3,     // c
  CreateFolder = 4,  // m
  Delete = 5,        // d (also the rename source's right)
  RemoveFolder = 6,  // r
  Inherit = 7,       // i
};

inline constexpr int kRightCount = 8;
inline constexpr char kRightLetters[kRightCount + 1] = "gplcmdri";

class ftpPath {
 public:
  ftpPath() = default;
  ftpPath(const ftpPath&) = delete;
  ftpPath& operator=(const ftpPath&) = delete;

  // The stored line: rights, folder, '*'.
  std::string ToLine() const;
  // Takes flags and folder from a line; a line shorter than 9 characters changes
  // nothing. The folder ends before the line's first '*' (or at its end).
  void FromLine(std::string_view line);

  // The folder of an entry does not change while the entry is in an account's list
  // (the account finds entries by it); accounts set it before they add the entry.
  std::string GetPath() const;
  void SetPath(std::string path);
  // Exact comparison with the stored folder, without copying it.
  bool IsPath(std::string_view path) const;

  bool Get(ftpRight right) const;
  void Set(ftpRight right, bool value);

  bool Download() const { return Get(ftpRight::Download); }
  bool Upload() const { return Get(ftpRight::Upload); }
  bool List() const { return Get(ftpRight::List); }
  bool ChangeDir() const { return Get(ftpRight::ChangeDir); }
  bool CreateFolder() const { return Get(ftpRight::CreateFolder); }
  bool Delete() const { return Get(ftpRight::Delete); }
  bool RemoveFolder() const { return Get(ftpRight::RemoveFolder); }
  bool Inherit() const { return Get(ftpRight::Inherit); }

 private:
  mutable std::mutex lock_;
  std::string path_;
  bool flags_[kRightCount] = {};
};

// The right that a rights question names by its fixed operation text ("get", "put",
// "list", "CWD", "mkDir", "dele", "rmd"); false when the text names none. Exact match.
bool RightOfOperation(std::string_view operation, ftpRight& right);

}  // namespace bv::accounts
