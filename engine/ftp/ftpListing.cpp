/*
 * Builds directory-listing text in three forms (name-only, Unix-style and fact lines) from folders
 * given as real paths. CollectListing is the main path. It writes lines for the virtual folders
 * chosen by SelectVirtualFolders, then reads the real folder (or stats one named entry), adds "."
 * and "..", and appends one line per entry. Each line's permission text comes from an
 * ftpListingRights looked up per folder through an ftpRightsLookup, such as the one
 * RightsOfAccount builds. The single-entry helpers share appendLine with it, and the name-prefix
 * and MLST helpers shape replies around those lines.
 */
#include "engine/ftp/ftpListing.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/PatternHelpers.h"

namespace bv::ftp {
namespace {

// ASCII case-insensitive equality, used to match owner tags against user names.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The path stat() takes: no trailing '/', except the root.
std::string statPath(std::string_view folder) {
  std::string p(folder);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// stat follows links, so a link to a folder counts as a folder.
bool isFolder(std::string_view path) {
  struct stat st {};
  return ::stat(statPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A file the Unix line marks executable: extension .EXE .COM .BAT .SCR .PIF, any case.
bool executableName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The extension must be exactly three characters after the last dot, so "a.exe" matches while
  // "a.exe1" and "a." do not.
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  char ext[4];
  for (int i = 0; i < 3; ++i) ext[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[dot + 1 + i])));
  ext[3] = 0;
  for (const char* known : {"EXE", "COM", "BAT", "SCR", "PIF"})
    if (std::strcmp(ext, known) == 0) return true;
  return false;
}

// The permission bits the Unix line shows (as UnixPermissionText, without building it).
mode_t shownMode(const net::FtpListEntry& e, const ftpListingRights& rights) {
  // For example, download rights alone on "setup.exe" give 0444 | 0111 = 0555.
  mode_t mode = 0;
  if (rights.download) mode |= 0444;
  if (rights.upload) mode |= 0222;
  if (!e.isDir && executableName(e.name)) mode |= 0111;
  return mode;
}

// Appends one line without the listable-name test (marker names start with '>').
void appendLine(std::string& out, net::TListType type, const net::FtpListEntry& e, const ftpListingRights& rights,
                int currentYear, net::FtpLocalTimeCache& times) {
  switch (type) {
    case net::TListType::ListTypeName:
      // A name holding CR or LF is left out entirely, because it would split the line.
      if (e.name.find_first_of("\r\n") == std::string::npos) {
        out += e.name;
        out += "\r\n";
      }
      return;
    case net::TListType::ListTypeUnix:
      // Folders always show size 0. The entry is copied so the caller's stays as it was.
      if (e.isDir && e.size != 0) {
        net::FtpListEntry folder = e;
        folder.size = 0;
        net::AppendUnixListLine(out, folder, shownMode(e, rights), currentYear, times);
      } else {
        net::AppendUnixListLine(out, e, shownMode(e, rights), currentYear, times);
      }
      return;
    case net::TListType::ListTypeFacts:
      if (AppendFactsEntryLine(out, e, rights)) out += "\r\n";
      return;
  }
}

ftpListingRights rightsOf(const ftpRightsLookup& lookup, const std::string& folder) {
  // Without a lookup every right keeps its ftpListingRights default. The folder is always passed
  // with a trailing '/'.
  return lookup ? lookup(withSlash(folder)) : ftpListingRights{};
}

}  // namespace

ftpRightsLookup RightsOfAccount(const accounts::ftpPermissions& accounts, std::string user) {
  // accounts is captured by reference, so it must outlive the returned function; the user name is
  // moved into it.
  return [&accounts, user = std::move(user)](const std::string& folder) {
    ftpListingRights r;
    r.download = accounts.CanDownload(user, folder);
    r.upload = accounts.CanUpload(user, folder);
    r.list = accounts.CanList(user, folder);
    r.createFolder = accounts.CanCreateFolder(user, folder);
    r.del = accounts.CanDelete(user, folder);
    r.removeFolder = accounts.CanRemoveFolder(user, folder);
    return r;
  };
}

int ftpListingClock::CurrentYear() const {
  const int64_t t = now != 0 ? now : static_cast<int64_t>(::time(nullptr));
  return localTime(t).tm_year + 1900;
}

bool ftpListableName(std::string_view name) { return shell::IsReachableName(name); }

std::string UnixPermissionText(bool isFolder, std::string_view name, const ftpListingRights& rights) {
  // Starts from read and write for all and clears bits. A folder with download but no upload gives
  // "dr--r--r--".
  std::string s = "-rw-rw-rw-";
  if (isFolder) s[0] = 'd';
  if (!rights.download) s[1] = s[4] = s[7] = '-';
  if (!rights.upload) s[2] = s[5] = s[8] = '-';
  if (!isFolder && executableName(name)) s[3] = s[6] = s[9] = 'x';
  return s;
}

std::string FactsPermText(bool isFolder, const ftpListingRights& r) {
  // 'f' and 'd' are given to both kinds. Folders add e, l, c, m and p; files add r, w, and 'a'
  // only with both upload and delete. For example, a file with download and upload only gives
  // "rw".
  std::string s;
  if (r.del) s += 'f';
  if (r.removeFolder) s += 'd';
  if (isFolder) {
    s += 'e';
    if (r.list) s += 'l';
    if (r.upload) s += 'c';
    if (r.createFolder) s += 'm';
    if (r.del) s += 'p';
  } else {
    if (r.download) s += 'r';
    if (r.upload) s += 'w';
    if (r.upload && r.del) s += 'a';
  }
  return s;
}

std::string UnixEntryLine(const net::FtpListEntry& e, const ftpListingRights& rights,
                          const ftpListingClock& clock) {
  std::string out;
  net::FtpLocalTimeCache times(clock.localTime);
  appendLine(out, net::TListType::ListTypeUnix, e, rights, clock.CurrentYear(), times);
  return out;
}

std::string FactsEntryLine(const net::FtpListEntry& e, const ftpListingRights& rights) {
  std::string s;
  AppendFactsEntryLine(s, e, rights);
  return s;
}

bool AppendFactsEntryLine(std::string& out, const net::FtpListEntry& e, const ftpListingRights& rights) {
  // Nothing is written for an empty name or one holding CR or LF, and the caller is told so by
  // false.
  if (e.name.empty() || e.name.find_first_of("\r\n") != std::string::npos) return false;
  // The type fact leads: some clients take a line for a fact line only when it does.
  if (!e.isDir) {
    out += "type=file;size=";
    out += std::to_string(e.size);
    out += ";perm=";
  } else if (e.name == ".") {
    out += "type=cdir;size=0;perm=";
  } else if (e.name == "..") {
    out += "type=pdir;size=0;perm=";
  } else {
    out += "type=dir;size=0;perm=";
  }
  out += FactsPermText(e.isDir, rights);
  out += ";create=";
  net::AppendFactTime(out, e.btime);
  out += ";modify=";
  net::AppendFactTime(out, e.mtime);
  // The facts end with "; " and the name follows unchanged, so leading blanks in it are kept.
  out += "; ";
  out += e.name;
  return true;
}

std::string NameEntryLine(const net::FtpListEntry& e) {
  return ftpListableName(e.name) ? e.name + "\r\n" : std::string();
}

std::string EntryLine(net::TListType type, const net::FtpListEntry& e, const ftpListingRights& rights,
                      const ftpListingClock& clock) {
  // "." and ".." pass even when the listable-name test would reject them.
  if (!ftpListableName(e.name) && e.name != "." && e.name != "..") return {};
  std::string out;
  net::FtpLocalTimeCache times(clock.localTime);
  appendLine(out, type, e, rights, clock.CurrentYear(), times);
  return out;
}

std::string MarkerName(const shell::aliasData& folder) {
  // A Number of 2 or more is appended to tell aliases apart: Alias "docs" with Number 2 gives
  // ">docs:2", and Number 0 or 1 gives ">docs".
  std::string name = ">" + folder.Alias;
  if (folder.Number >= 2) name += ":" + std::to_string(folder.Number);
  return name;
}

std::vector<ftpVirtualEntry> SelectVirtualFolders(std::string_view params, bool isHome, bool parentIsHome,
                                                  bool isTarget, const std::vector<shell::aliasData>& folders) {
  std::vector<ftpVirtualEntry> out;
  const size_t marker = shell::FindVirtualFolderMarker(params);
  // Nothing is listed unless this is the home folder, a virtual folder's target, or the home
  // folder's child with a marker in the parameters. With a marker, each name without its '>' is
  // matched against the text after the marker. Without one, only the home folder lists them; a
  // target alone yields none.
  if (!((parentIsHome && marker != std::string_view::npos) || isHome || isTarget)) return out;
  std::string_view pattern;
  if (marker != std::string_view::npos) {
    pattern = params.substr(marker + 1);
  }
  for (const shell::aliasData& f : folders) {
    const std::string name = MarkerName(f);
    const bool match = marker != std::string_view::npos
                           ? shell::MatchesPrefixPattern(pattern, std::string_view(name).substr(1))
                           : isHome;
    if (match) out.push_back({name, withSlash(f.TargetPath)});
  }
  return out;
}

void SplitListingTarget(std::string_view realPath, std::string& folder, std::string& pattern) {
  // A path ending in '/' (or an empty one) lists the whole folder. Otherwise the last component is
  // the pattern, so "/a/b*.txt" gives folder "/a/" and pattern "b*.txt"; a path without '/' gives
  // an empty folder.
  if (realPath.empty() || realPath.back() == '/') {
    folder = std::string(realPath);
    pattern.clear();
    return;
  }
  const size_t slash = realPath.rfind('/');
  folder = slash == std::string_view::npos ? std::string() : std::string(realPath.substr(0, slash + 1));
  pattern = std::string(realPath.substr(slash == std::string_view::npos ? 0 : slash + 1));
}

ftpListingResult CollectListing(const ftpListingRequest& rq, std::string& out, int* readError) {
  out.clear();
  // The year and the zone's answers are taken once for the whole listing.
  const int year = rq.type == net::TListType::ListTypeUnix ? rq.clock.CurrentYear() : 0;
  net::FtpLocalTimeCache times(rq.clock.localTime);
  for (const ftpVirtualEntry& v : rq.virtualFolders) {
    net::FtpListEntry e;
    // A virtual folder whose target cannot be statted still gets a line, from a default entry
    // given only name, isDir and size.
    if (!net::FtpStatEntry(statPath(v.target), v.name, e)) e = net::FtpListEntry{};
    e.name = v.name;
    e.isDir = true;
    e.size = 0;
    appendLine(out, rq.type, e, rightsOf(rq.rights, v.target), year, times);
  }
  // Once virtual lines are written, a missing real folder or an unmatched pattern still answers
  // Ok.
  const bool wroteVirtual = !out.empty();
  if (rq.skipRealFolder) return ftpListingResult::Ok;
  if (!isFolder(rq.folder)) return wroteVirtual ? ftpListingResult::Ok : ftpListingResult::FolderMissing;

  const std::string folder = withSlash(rq.folder);
  std::vector<net::FtpListEntry> entries;
  // With no pattern or a wildcard, the folder is read. A plain name is statted directly, so naming
  // one file does not read the folder.
  if (rq.pattern.empty() || hasWildcard(rq.pattern)) {
    int error = 0;
    entries = net::FtpReadFolder(statPath(folder), rq.pattern.empty() ? "*" : rq.pattern, true, false, &error);
    if (error != 0) {
      if (readError) *readError = error;
      return ftpListingResult::Unreadable;
    }
    // "." and ".." from the read are dropped; they are added below only for a full listing.
    std::erase_if(entries, [](const net::FtpListEntry& e) { return e.name == "." || e.name == ".."; });
  } else {
    net::FtpListEntry e;
    if (net::FtpStatEntry(folder + rq.pattern, rq.pattern, e)) entries.push_back(std::move(e));
  }
  // A pattern that found nothing is NoMatch, while an empty folder listed without a pattern is Ok.
  if (!rq.pattern.empty() && entries.empty())
    return wroteVirtual ? ftpListingResult::Ok : ftpListingResult::NoMatch;

  // The text is written once into room taken for all of it (a line is the name and at
  // most this much more, but for the rare long size or group names).
  const size_t perLine = rq.type == net::TListType::ListTypeUnix   ? 64
                         : rq.type == net::TListType::ListTypeFacts ? 112
                                                                    : 2;
  // For example, a Unix listing of 10 entries with 8-character names reserves out.size() +
  // 2*(64+2) + 10*(64+8) = out.size() + 852 bytes.
  size_t room = out.size() + 2 * (perLine + 2);
  for (const net::FtpListEntry& e : entries) room += perLine + e.name.size();
  out.reserve(room);
  const ftpListingRights folderRights = rightsOf(rq.rights, folder);
  // "." and ".." appear only for a full listing in the Unix or fact form.
  if (rq.pattern.empty() && rq.type != net::TListType::ListTypeName) {
    net::FtpListEntry dot;
    if (net::FtpStatEntry(statPath(folder), ".", dot)) appendLine(out, rq.type, dot, folderRights, year, times);
    // ".." never shows what lies above the home folder or a virtual folder's target.
    const bool atTop = rq.folderIsVirtualTarget || folder == withSlash(rq.homeFolder);
    // At the top, ".." describes the home folder itself rather than its parent.
    const std::string up = atTop ? withSlash(rq.homeFolder) : shell::ParentFolderOf(folder);
    net::FtpListEntry dotdot;
    if (!up.empty() && net::FtpStatEntry(statPath(up), "..", dotdot))
      appendLine(out, rq.type, dotdot, rightsOf(rq.rights, up), year, times);
  }
  std::string target;
  for (net::FtpListEntry& e : entries) {
    // A link shows the rights of the folder it leads to; one that leads out is not shown.
    target = folder + e.name;
    if (e.isLink && rq.jail && !rq.jail->Resolve(folder + e.name, target)) continue;
    // A tag is stripped only when it equals one of userNames, ignoring case; other tags stay in
    // the shown name.
    if (rq.hideOwnerTags) {
      const std::string tag = shell::OwnerTagOf(e.name);
      if (!tag.empty())
        for (const std::string& user : rq.userNames)
          if (sameText(user, tag)) {
            e.name = shell::StripOwnerTag(e.name);
            break;
          }
    }
    // The listable test runs after stripping, so it judges the name as shown.
    if (!ftpListableName(e.name)) continue;
    // Folders take the rights of their own (resolved) path, and links to files take those of the
    // folder holding the target. Plain files share the listed folder's rights.
    if (e.isDir)
      appendLine(out, rq.type, e, rightsOf(rq.rights, target), year, times);
    else if (e.isLink)
      appendLine(out, rq.type, e, rightsOf(rq.rights, shell::FolderOfPath(target)), year, times);
    else
      appendLine(out, rq.type, e, folderRights, year, times);
  }
  return ftpListingResult::Ok;
}

std::string NameListPrefix(std::string_view argument, bool namesFolder) {
  // An empty argument, "." or "./" gives no prefix, so names are listed bare.
  if (argument.empty() || argument == "." || argument == "./") return {};
  if (namesFolder) {
    std::string p(argument);
    if (p.back() != '/' && p.back() != '\\') p += '/';
    return p;
  }
  const size_t sep = argument.find_last_of("/\\");
  return sep == std::string_view::npos ? std::string() : std::string(argument.substr(0, sep + 1));
}

std::string PrefixNameLines(std::string_view lines, std::string_view prefix) {
  if (prefix.empty()) return std::string(lines);
  std::string out;
  // Room is guessed for about 16 prefixed lines.
  out.reserve(lines.size() + prefix.size() * 16);
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find("\r\n", start);
    // Each line keeps its own CR LF; a last line without one still gets the prefix.
    end = end == std::string_view::npos ? lines.size() : end + 2;
    out += prefix;
    out += lines.substr(start, end - start);
    start = end;
  }
  return out;
}

bool MlstFactLine(const std::string& realPath, bool asCurrentFolder, const std::string& displayName,
                  const ftpRightsLookup& rights, std::string& line) {
  const std::string p = statPath(realPath);
  net::FtpListEntry e;
  // The name starts as the path's last component; a path that cannot be statted gives false.
  if (!net::FtpStatEntry(p, shell::LastPathComponent(p), e)) return false;
  ftpListingRights r;
  if (e.isDir) {
    // A folder uses its own rights; a file uses those of the folder that holds it.
    r = rightsOf(rights, p);
    if (asCurrentFolder) e.name = ".";
  } else {
    r = rightsOf(rights, shell::FolderOfPath(p));
  }
  // displayName replaces the name unless a folder is shown as "."; a name that comes out empty
  // becomes "/".
  if (!displayName.empty() && !(asCurrentFolder && e.isDir)) e.name = displayName;
  if (e.name.empty()) e.name = "/";
  line = FactsEntryLine(e, r);
  // False when FactsEntryLine refused the name (CR or LF in it).
  return !line.empty();
}

std::string MlstReply(std::string_view params, std::string_view factLine) {
  std::string reply = "250-Listing ";
  reply += params;
  reply += "\r\n ";
  reply += factLine;
  reply += "\r\n250 END";
  return reply;
}

}  // namespace bv::ftp
