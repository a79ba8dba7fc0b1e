// One account of an FTP server's account database: a user, a group, or the user
// "anonymous" that accepts any password.
//
// A user belongs to one group and falls back on it for limits and rights it does not
// set itself; those fallbacks live in ftpPermissions and go one level, to a group only.
// The account stores itself in a section of the database's ini file (twelve keys) and
// in its own folder-permission file (".fcf", one ftpPath line per granted folder).
//
// Folders are kept in their stored form (see NormalizeStoredFolder): absolute, with
// '/' and one trailing '/'. A folder is normalised once, when it enters the account;
// lookups never change stored entries.
//
// Ownership and threads: the database creates accounts and holds them in shared_ptr;
// worker threads may keep an account alive after the database dropped it, as long as
// the database itself still exists (the account asks it for its group). Any thread
// may call any operation. Scalar fields share one field lock, the entry list and the
// connection counters have locks of their own; none of these is held while another
// lock is taken. The storage lock serialises the .fcf file and is taken before
// IniFileLock, never after.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/accounts/AccountValues.h"
#include "engine/accounts/ftpPath.h"
#include "engine/shell/SharedRecords.h"

namespace bv::shell {
class IniFile;
class StoreJournal;
}

namespace bv::accounts {

class ftpPermissions;

// Account kinds of Init and SetKind.
inline constexpr int kKindGroup = 1;
inline constexpr int kKindUser = 0;
inline constexpr int kKindAnonymous = -1;

inline constexpr int kDefaultIdleTimeout = 300;

// A virtual folder is a folder entry outside the home folder, shown by alias ("docs",
// then "docs:2" for a second folder of the same last name; "/" is "root").
using ftpVirtualFolder = shell::aliasData;

class ftpUserGroupPermissions : public AccountValues {
 public:
  explicit ftpUserGroupPermissions(ftpPermissions* owner);
  ~ftpUserGroupPermissions();
  ftpUserGroupPermissions(const ftpUserGroupPermissions&) = delete;
  ftpUserGroupPermissions& operator=(const ftpUserGroupPermissions&) = delete;

  // --- life cycle --------------------------------------------------------------
  // Kind and name, then the folder-permission file, then the ini section (read from
  // the given ini object, or opened from disk when none). False when a stored file
  // exists but cannot be read.
  bool Init(const std::string& name, int kind, const shell::IniFile* ini = nullptr);
  // Writes the section and the .fcf file back, or deletes both when Deleted is set, kept
  // by the journal (StoreWatch.h; shell::kNoTakeBack: for good), as every write below.
  void Flush(shell::StoreJournal* journal);

  // --- identity (the shared values are in AccountValues) ---------------------------
  void SetKind(int kind);
  // False and no change for a group account or a group the database does not hold.
  bool SetGroupName(const std::string& group) override;
  bool GetAnyPassword() const;
  void SetDeleted(bool deleted);  // true also empties the home folder
  bool GetChangePasswordEnabled() const;
  void SetChangePasswordEnabled(bool value);

  // --- connection counters (the others are in AccountValues) -------------------------
  void SetAccountConnections(int32_t count);  // below 0 becomes 0
  // A count of 0 or less drops the address's line.
  void SetIPConnections(std::string_view address, int32_t count);

  // --- folder entries --------------------------------------------------------------
  std::shared_ptr<ftpPath> FindPath(std::string_view folder) const;
  bool HasPath(std::string_view folder) const;
  // A new entry without rights (or the existing one); none for a folder that cannot be
  // stored. May also make the folder the home folder (see EnsureHomeDirectory).
  std::shared_ptr<ftpPath> AddPath(std::string_view folder);
  void DeletePath(std::string_view folder);
  std::shared_ptr<ftpPath> GetPathAt(size_t index) const;
  size_t GetPathCount() const;
  std::vector<std::string> GetPathList() const;
  std::vector<std::shared_ptr<ftpPath>> GetPathsSnapshot() const;

  // --- home folder -----------------------------------------------------------------
  std::string GetHomeDirectory() const;
  // False for a folder that cannot be stored. A group given an empty text takes its
  // first entry's folder and is granted list, change-folder and download on it.
  bool SetHomeDirectory(std::string_view folder);
  void EnsureHomeDirectory(std::string_view folder);
  void SetHomeFromFirstPath();
  // Creates the default root folder on disk, grants download, list, change folder and
  // inherit on it and makes it the home folder.
  void AddDefaultHomeFolder(shell::StoreJournal* journal);
  // Whole path components: a home of /srv/ftp/ covers /srv/ftp/a/ but not /srv/ftp2/.
  bool IsInHomeDirectory(std::string_view folder) const;

  // --- virtual folders ---------------------------------------------------------------
  std::vector<ftpVirtualFolder> GetVirtualFolderList() const;
  std::string FindVirtualFolderPath(std::string_view alias, std::string_view number) const;
  std::string FindVirtualFolderName(std::string_view folder) const;

  // --- rights --------------------------------------------------------------------------
  // The folder's own entry decides, else the nearest entry above it that passes its
  // rights down (Inherit); a decided right is final. From the entries alone: the folder
  // need not exist (yet) on disk.
  bool CheckPermission(std::string_view folder, std::string_view operation, bool inheritedOnly) const;
  static std::string GetParentFolder(std::string_view folder);
  bool CanDownload(std::string_view folder) const { return CheckPermission(folder, "get", false); }
  bool CanUpload(std::string_view folder) const { return CheckPermission(folder, "put", false); }
  bool CanList(std::string_view folder) const { return CheckPermission(folder, "list", false); }
  bool CanChangeDir(std::string_view folder) const { return CheckPermission(folder, "CWD", false); }
  bool CanCreateFolder(std::string_view folder) const { return CheckPermission(folder, "mkDir", false); }
  bool CanDelete(std::string_view folder) const { return CheckPermission(folder, "dele", false); }
  bool CanRemoveFolder(std::string_view folder) const { return CheckPermission(folder, "rmd", false); }
  bool CanRenameFrom(std::string_view folder) const { return CheckPermission(folder, "dele", false); }
  bool CanRenameTo(std::string_view folder) const { return CheckPermission(folder, "put", false); }
  // Sets one right on the folder's entry, creating it; false when the folder cannot be stored.
  bool Grant(ftpRight right, std::string_view folder);
  // Clears one right of an existing entry; never removes the entry.
  void Revoke(ftpRight right, std::string_view folder);
  bool GetInherit(std::string_view folder) const;

  // --- storage -------------------------------------------------------------------------
  std::string GetPathsFileName() const;
  // The folder-permission file of an account of that server (empty for a name that
  // cannot be stored).
  static std::string PathsFileNameOf(std::string_view server, std::string_view name, bool group);
  bool LoadFrom(const shell::IniFile& ini);
  void SaveTo(shell::IniFile& ini) const;
  bool Load();   // opens the database's ini file itself
  bool Save(shell::StoreJournal* journal);  // writes the section to disk itself
  // These three take the storage lock themselves.
  bool LoadPaths();
  bool SavePaths(shell::StoreJournal* journal) const;
  void DeleteStorage(shell::StoreJournal* journal);
  // Text of the .fcf file, as SavePaths writes it.
  std::string PathsText() const;

 private:
  struct Fields;
  void SetName(const std::string& name);
  std::shared_ptr<ftpPath> FindPathNormalized(const std::string& folder) const;
  std::shared_ptr<ftpUserGroupPermissions> Group() const;
  void AddEntryFromLine(std::string_view line);

  ftpPermissions* owner_;

  // Under fieldLock_ (AccountValues).
  bool anyPassword_ = false;
  std::string homeDirectory_;
  bool changePasswordEnabled_ = false;

  // The entries in list order, and the same entries by their stored folder (a folder's
  // text does not change while its entry is in the list).
  mutable std::shared_mutex entriesLock_;
  std::vector<std::shared_ptr<ftpPath>> entries_;
  std::unordered_map<std::string, std::shared_ptr<ftpPath>> byFolder_;


  mutable std::mutex storageLock_;
  mutable std::optional<std::string> savedPathsText_;  // what the .fcf file holds, when known
};

}  // namespace bv::accounts
