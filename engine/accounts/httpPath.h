// One configured folder of a web domain: whether it requires authorization, the users
// and groups it admits, and one rights entry per account that has rights there.
//
// A new folder does not require authorization and has one rights entry, the user
// "Guest" with Download, Inherit and List. Names compare without regard to case.
//
// Stored line (the domain writes it as "PathData"+n):
//   "a" or "-" (requires authorization), "-", the folder, "*", the user-names text, "*",
//   the group-names text
// where each names text is every name followed by CR LF, and in the stored value every
// LF is written '|' and every CR '?'. Without authorization the user part is always
// "Guest" and the group part empty; with it the users are listed from the last to the
// first, without "Guest".
//
// Ownership and threads: the domain holds its folders in shared_ptr; worker threads may
// keep a folder after the domain dropped it. The path never changes once the folder is
// in a domain's list. Names, flag and entries each have a lock, held for one call; no
// other lock is taken while one is held.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/accounts/httpPerUserPermissions.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/SharedRecords.h"

namespace bv::accounts {


using httpPerUserPtr = std::shared_ptr<httpPerUserPermissions>;

class httpPath {
 public:
  httpPath();
  explicit httpPath(std::string path);
  httpPath(const httpPath&) = delete;
  httpPath& operator=(const httpPath&) = delete;

  std::string GetPath() const;
  void SetPath(std::string path);
  bool GetRequireAuthorization() const;
  void SetRequireAuthorization(bool value);

  // Name lists (isGroup chooses the list). AddName: false when listed already.
  bool AddName(std::string_view name, bool isGroup);
  // Removes the name from that list, then the first rights entry of that name (either
  // kind); the result is whether an entry was removed.
  bool RemoveName(std::string_view name, bool isGroup);
  bool IsListed(std::string_view user, std::string_view group) const;
  std::vector<std::string> GetNames(bool isGroup) const;
  std::string GetUserNamesText() const;
  std::string GetGroupNamesText() const;
  void SetUserNamesText(std::string_view text);
  void SetGroupNamesText(std::string_view text);

  // Rights entries.
  size_t GetPerUserCount() const;
  httpPerUserPtr GetPerUserAt(size_t index) const;
  std::vector<httpPerUserPtr> GetPerUserSnapshot() const;
  httpPerUserPtr FindPerUser(std::string_view name, bool isGroup) const;
  // Appends a new entry with the default rights (no search for an existing one).
  httpPerUserPtr AddPerUser(std::string_view name, bool isGroup);
  bool DeletePerUser(std::string_view name);
  void ClearPerUser();
  // On the group entry of that name, else the user entry; nothing for an index outside 0-6.
  void SetPermission(std::string_view name, bool value, int index);
  bool GetPermission(std::string_view name, int index) const;
  std::optional<shell::perDirectoryPermissions> GetPermissions(std::string_view name) const;

 private:
  httpPerUserPtr FindGroupFirst(std::string_view name) const;

  mutable std::mutex lock_;  // path, flag and the two name lists
  std::string path_;
  // Changed under lock_; read without it by every request.
  std::atomic<bool> requireAuthorization_{false};
  std::vector<std::string> userNames_;
  std::vector<std::string> groupNames_;

  mutable std::mutex entriesLock_;
  std::vector<httpPerUserPtr> entries_;
};

// The parts of a stored folder line (after '|' and '?' are read back as LF and CR).
struct httpPathLine {
  bool requireAuthorization = false;
  std::string path;
  std::string userNames;
  std::string groupNames;
};

// The line of a folder, with LF and CR still in it.
std::string PathToLine(const httpPath& folder);
// None for a line shorter than 2 characters.
std::optional<httpPathLine> PathFromLine(std::string_view line);
// LF as '|' and CR as '?', and back.
std::string EncodePathLine(std::string_view line);
std::string DecodePathLine(std::string_view value);

}  // namespace bv::accounts
