// The FTP server's directory listings: LIST (Unix lines), NLST (names), MLSD and MLST
// (fact lines), with the account's virtual folders and hidden owner tags.
//
// The line formats build on the component's listing helpers (engine/net/ftp/FtpListFormat.h:
// entries, the Unix layout, UTC fact times, the local-time hook); this file adds what
// the server shows on top: the permission column and "perm" fact from the account's
// rights, ">alias" lines, "." and ".." lines, and owner-tag hiding.
//
//   Unix:  "-rw-rw-rw-   1 ftp      ftp        12345 Mar 05 14:07 name\r\n"
//          (year in place of the time for an entry of another year than the clock's)
//   Facts: "type=file;size=12;perm=rwa;create=yyyymmddhhnnss;modify=yyyymmddhhnnss; name"
//
// A listing shows only names that every path command reaches as listed
// (shell::IsReachableName): never one holding a control character (CR and LF would
// forge a line) or '\' (a separator in client paths), nor one starting with '>' (the
// virtual-folder marker).
// A folder that exists but holds nothing lists empty (no placeholder line); a folder
// that does not exist is FolderMissing for the caller (550).
//
// Local times (LIST) come from an injectable zone; fact times are UTC. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/ftp/FtpListFormat.h"
#include "engine/shell/FolderJail.h"
#include "engine/shell/SharedRecords.h"

namespace bv::accounts {
class ftpPermissions;
}

namespace bv::ftp {

// One account's rights on one real folder.
struct ftpListingRights {
  bool download = false;      // g
  bool upload = false;        // p
  bool list = false;          // l
  bool createFolder = false;  // m
  bool del = false;           // d (also rename-from)
  bool removeFolder = false;  // r
};
// Rights of the listing account on a real folder (a path ending in '/').
using ftpRightsLookup = std::function<ftpListingRights(const std::string& folder)>;
ftpRightsLookup RightsOfAccount(const accounts::ftpPermissions& accounts, std::string user);

// The clock of a listing: "now" (0 = the system clock) and the local zone.
struct ftpListingClock {
  net::FtpLocalTimeFn localTime = net::FtpSystemLocalTime;
  int64_t now = 0;
  int CurrentYear() const;
};

// ---- one line --------------------------------------------------------------------------------
bool ftpListableName(std::string_view name);
// "-rw-rw-rw-" adjusted: 'd' for a folder, r/w from the download/upload rights, 'x' for a
// file whose extension is .EXE .COM .BAT .SCR .PIF (any case).
std::string UnixPermissionText(bool isFolder, std::string_view name, const ftpListingRights& rights);
// Perm letters in the order f d e l c m p r w a.
std::string FactsPermText(bool isFolder, const ftpListingRights& rights);
// Lines end with CR LF; "" for a name that may not be listed.
std::string UnixEntryLine(const net::FtpListEntry& e, const ftpListingRights& rights,
                          const ftpListingClock& clock);
std::string FactsEntryLine(const net::FtpListEntry& e, const ftpListingRights& rights);  // without CR LF
// The same line appended to out; false (nothing appended) for a name that may not be listed.
bool AppendFactsEntryLine(std::string& out, const net::FtpListEntry& e, const ftpListingRights& rights);
std::string NameEntryLine(const net::FtpListEntry& e);
std::string EntryLine(net::TListType type, const net::FtpListEntry& e, const ftpListingRights& rights,
                      const ftpListingClock& clock);

// ---- virtual folders -------------------------------------------------------------------------
struct ftpVirtualEntry {
  std::string name;    // marker name: ">music", ">music:2"
  std::string target;  // real folder, ending in '/'
};
std::string MarkerName(const shell::aliasData& folder);
// The virtual-folder lines a listing shows: every folder of the account in the home folder
// (isHome), or those whose marker name (without '>') matches the pattern after the marker
// of the parameters (case-insensitive, '*' for any rest) when a component of the parameters
// starts with '>' and the listed place is the home folder, its parent or a virtual
// folder's target.
std::vector<ftpVirtualEntry> SelectVirtualFolders(std::string_view params, bool isHome, bool parentIsHome,
                                                  bool isTarget, const std::vector<shell::aliasData>& folders);

// ---- whole listings --------------------------------------------------------------------------
struct ftpListingRequest {
  net::TListType type = net::TListType::ListTypeUnix;
  std::string folder;             // real folder listed, ending in '/'
  std::string pattern;            // "": every entry; a name; or a pattern with '*' / '?'
  std::string homeFolder;         // the account's home, ending in '/'
  bool folderIsVirtualTarget = false;
  bool skipRealFolder = false;    // the parameters name virtual folders only
  std::vector<ftpVirtualEntry> virtualFolders;  // listed first, in this order
  bool hideOwnerTags = false;     // the server's quota switch
  std::vector<std::string> userNames;  // owner tags of these accounts are hidden
  ftpRightsLookup rights;
  ftpListingClock clock;
  // When set, a symbolic link whose target it does not reach is left out (it counts as
  // missing for the account).
  const shell::FolderJail* jail = nullptr;
};

enum class ftpListingResult {
  Ok,             // out holds the listing (possibly empty)
  FolderMissing,  // the folder is not an existing folder
  NoMatch,        // a name or pattern matched nothing and no virtual-folder line was written
  Unreadable,     // the folder exists but cannot be read
};

// Splits a real path as the listing takes it: a path ending in '/' lists that folder's
// entries; any other names one entry (or a pattern) in its folder.
void SplitListingTarget(std::string_view realPath, std::string& folder, std::string& pattern);

// Writes the listing into out (replacing it). Full-folder listings of LIST and MLSD
// begin with the "." and ".." lines; NLST gives names only. The ".." of the home folder
// and of a virtual folder's target shows the home folder itself, never what lies above.
// readError: the errno of an Unreadable folder.
ftpListingResult CollectListing(const ftpListingRequest& request, std::string& out, int* readError = nullptr);

// NLST names for a folder or pattern argument carry that argument's folder, as the client
// wrote it, so that each name can be fetched as sent ("NLST sub/*" gives "sub/a.txt"):
// the argument itself (with a '/' added) when it names a folder, else its part up to the
// last '/' or ''. "" for no argument, ".", or a bare name or pattern.
std::string NameListPrefix(std::string_view argument, bool namesFolder);
// Puts prefix before every CR LF line of an NLST listing.
std::string PrefixNameLines(std::string_view lines, std::string_view prefix);

// ---- MLST ------------------------------------------------------------------------------------
// The fact line of one real path (without CR LF): "." as a cdir line for a folder named
// by an empty argument or one ending in '/', else the entry under its own name (or
// `displayName` when given). False when nothing of that name exists.
bool MlstFactLine(const std::string& realPath, bool asCurrentFolder, const std::string& displayName,
                  const ftpRightsLookup& rights, std::string& line);
// "250-Listing <params>\r\n <fact line>\r\n250 END" - never cut, whatever its length.
std::string MlstReply(std::string_view params, std::string_view factLine);

}  // namespace bv::ftp
