// Directory listings of the FTP component: the Unix long form of LIST, the name
// lines of NLST and the fact lines of MLSD/MLST.
//
// Local times come from an injectable zone (a function from POSIX time to the
// broken-down local time), so tests can pin it. Names holding CR, LF or '\' are
// never listed: they could forge listing lines. Thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/shell/FolderEntries.h"

namespace bv::net {

enum class TListType { ListTypeName, ListTypeUnix, ListTypeFacts };

// One entry of a listing (the folder reader's, engine/shell/FolderEntries.h).
using FtpListEntry = shell::FolderEntry;

using FtpLocalTimeFn = std::function<struct tm(int64_t)>;

// The system's zone (localtime_r).
struct tm FtpSystemLocalTime(int64_t t);

// The local times of one listing, remembered by minute: the entries of a folder mostly
// share a few minutes, and within one minute of UTC the local minute is the same
// whenever the zone's offset is whole minutes (it is checked). Not thread-safe: one per
// listing.
class FtpLocalTimeCache {
 public:
  explicit FtpLocalTimeCache(const FtpLocalTimeFn& localTime) : localTime_(localTime) {}
  const struct tm& At(int64_t t);

 private:
  const FtpLocalTimeFn& localTime_;
  bool valid_ = false;
  int64_t minute_ = 0;
  struct tm tm_ {};
};

// One line ending in CR LF; empty for a name that may not be listed.
std::string FormatUnixListLine(const FtpListEntry& e, int currentYear,
                               const FtpLocalTimeFn& localTime = FtpSystemLocalTime);
// The same line appended to out, built in place; `mode` gives the permission column.
// Nothing for a name that may not be listed.
void AppendUnixListLine(std::string& out, const FtpListEntry& e, mode_t mode, int currentYear,
                        FtpLocalTimeCache& times);
std::string FormatFactsLine(const FtpListEntry& e);  // without CR LF
std::string FileTimeToFactText(int64_t unixSeconds);  // yyyymmddhhnnss, UTC
void AppendFactTime(std::string& out, int64_t unixSeconds);  // the same, appended

bool FtpListableName(const std::string& name);

// True when anything of that name exists (a trailing '/' is ignored).
bool FtpDirExists(const std::string& path);

// Reads one entry of the file system; false when it does not exist.
bool FtpStatEntry(const std::string& path, const std::string& name, FtpListEntry& out);

// Sorts entries by name bytes.
void SortByName(std::vector<FtpListEntry>& entries);

// Entries of a folder, sorted by name bytes, "." and ".." included. `pattern`
// (fnmatch, "*.*" meaning "*") filters names; hidden names (leading '.', other
// than "." and "..") only with `showAll`; names that may never be listed are left out.
// Read by ReadFolderEntries: one look-up per entry, made on the open folder; `readOnly`
// is looked up too (a second look-up per name) only with `writeCheck`. A folder that
// cannot be read gives no entries and, with `error`, its errno there (0 when it was read).
std::vector<FtpListEntry> FtpReadFolder(const std::string& folder, const std::string& pattern,
                                        bool showAll, bool writeCheck = true, int* error = nullptr);

}  // namespace bv::net
