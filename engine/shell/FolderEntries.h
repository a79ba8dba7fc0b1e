// FolderEntries: the entries of one folder as the FTP and web listings show them, read
// in one pass over the open folder.
//
//   FolderReadOptions o;  o.accept = [](const char* name) { return name[0] != '~'; };
//   std::vector<FolderEntry> entries = ReadFolderEntries("/srv/pub", o);
//
// Rules:
//   - the names come first (readdir), then one look-up per name made on the open folder
//     (statx relative to its descriptor, following links): no path is built and no
//     name is looked up twice;
//   - "." and ".." only with `dots`, other names with a leading '.' only with `hidden`;
//     `accept`, when set, drops names before any look-up;
//   - an entry gone by its look-up, or that cannot be looked at, is left out; so is a
//     link that leads nowhere, unless `brokenLinks`: then it shows as the link itself;
//   - the entries come in the order the folder gave them: each listing sorts them once,
//     as it shows them;
//   - `readOnly` (the process cannot write the entry) costs a second look-up and is
//     made only with `writeCheck`.
// Looking entries up is most of a first listing's time, and each look-up waits on the
// file system alone, so a large folder's look-ups are shared by a few threads (see the
// constants in the source); a small folder is read on the calling thread alone.
// A check that reads a whole folder just before the folder is listed (the search for an
// owner-tagged default page) hands what it read on with OfferFolderNames: the listing
// then takes those names instead of reading the folder again, when the folder is the one
// that was read and has not changed since (same identity, times and size, and a time old
// enough that a change would have moved it).
// Threads: any thread; only the one offer is kept between calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/shell/PathHelpers.h"

namespace bv::shell {

struct FolderEntry {
  std::string name;
  bool isDir = false;
  bool readOnly = false;  // the server process cannot write it
  mode_t mode = 0644;     // permission bits
  int64_t size = 0;       // 0 for a folder
  int64_t mtime = 0;      // POSIX seconds (UTC)
  int64_t btime = 0;      // creation time, or mtime when the file system has none
  bool isLink = false;    // a symbolic link (the facts are its target's, unless it leads nowhere)
};

struct FolderReadOptions {
  bool dots = false;
  bool hidden = false;
  bool writeCheck = false;
  bool brokenLinks = false;
  std::function<bool(const char* name)> accept;
};

// The entries of folder (no trailing '/' needed); empty when it cannot be opened, and
// then, with `error`, its errno there (0 when it was read).
std::vector<FolderEntry> ReadFolderEntries(const std::string& folder, const FolderReadOptions& options,
                                           int* error = nullptr);

// A folder's identity, times and size: equal stamps of a folder whose time is older
// than a time grain mean that no name came or went in between.
struct FolderStamp {
  uint64_t device = 0, inode = 0;  // inode 0: no folder was read
  FileStamp mtime, ctime;
  int64_t size = -1;
  bool operator==(const FolderStamp&) const = default;
};

// Every name a folder holds ("." and ".." too), each with the type the folder gives it
// (a dirent d_type), and the folder's stamp when its reading began.
struct FolderNames {
  std::vector<std::string> names;
  std::vector<unsigned char> types;
  FolderStamp stamp;
};

// false, with errno in `error`, when folder cannot be read.
bool ReadFolderNames(const std::string& folder, FolderNames& out, int* error = nullptr);

// Keeps names (read by ReadFolderNames from folder) for the next ReadFolderEntries of the
// same folder, for a moment and for one listing; a later offer replaces it, and an offer
// of names that were not read (or of too many) withdraws it. The caller offers only names
// of a folder whose time shows any later change (see RecentlyChanged in serverCache.h).
void OfferFolderNames(const std::string& folder, FolderNames&& names);

// One path's facts under the entry name `name` (statx, following links); false when
// nothing is there. readOnly is looked up too.
bool StatFolderEntry(const std::string& path, const std::string& name, FolderEntry& out);

}  // namespace bv::shell
