/*
 * Path helpers for '/' paths. A lexical normaliser resolves "." and ".." without touching the
 * disk; containment and virtual-to-real mapping are built on it. The file also has checks for
 * names a client cannot reach, text helpers for slashes, folders and names, stat-based tests for
 * existence, size and times, a folder listing, and conversion of file times to calendar fields.
 * Only the stat, statx, getcwd and opendir helpers read the file system.
 */
#include "engine/shell/PathHelpers.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bv::shell {

namespace {

// Lexical resolution of "." and ".."; clientForm also takes '\' as a separator and
// refuses control characters (client input); local paths keep every byte but NUL.
bool normalise(std::string_view path, std::string& out, bool clampAtRoot, bool clientForm) {
  out.clear();
  // In client form "a\b" splits like "a/b"; local paths treat '\' as an ordinary byte.
  auto isSep = [clientForm](char c) { return c == '/' || (clientForm && c == '\\'); };
  std::string result;
  result.reserve(path.size() + 1);
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !isSep(path[i])) {
      unsigned char c = static_cast<unsigned char>(path[i]);
      // NUL is refused in every form; control bytes and DEL are refused only in client form.
      if (c == 0 || (clientForm && (c < 32 || c == 127))) return false;
      ++i;
    }
    std::string_view part = path.substr(start, i - start);
    // Empty parts left by repeated separators, and "." parts, vanish: "//a/./b" gives "/a/b".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (result.empty()) {
        // ".." at the top is dropped when clamping ("/../x" gives "/x") and fails the whole path
        // otherwise.
        if (!clampAtRoot) return false;
        continue;
      }
      // Every part was added after a '/', so rfind always finds the start of the last one: "/a/b"
      // followed by ".." gives "/a".
      result.erase(result.rfind('/'));
      continue;
    }
    result += '/';
    result.append(part);
  }
  // The result always starts with '/' and never ends with one, except for the bare root.
  out = result.empty() ? std::string("/") : std::move(result);
  return true;
}

bool markerStartsComponent(std::string_view path, size_t i) {
  // A marker counts only at the start of a component, that is, after '/' or '\' or at the very
  // start.
  return path[i] == kVirtualFolderMarker && (i == 0 || path[i - 1] == '/' || path[i - 1] == '\\');
}

}  // namespace

bool NormalisePath(std::string_view path, std::string& out, bool clampAtRoot) {
  return normalise(path, out, clampAtRoot, true);
}

bool IsPathInside(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // Root "/" holds every absolute path. Otherwise the prefix must end at a component boundary:
  // root "/srv" holds "/srv" and "/srv/a" but not "/srv2". The path is compared as given, without
  // normalising it.
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool MapVirtualPath(std::string_view root, std::string_view virtualPath, std::string& out) {
  std::string norm;
  // Clamping means ".." can never climb above the root: root "/srv/ftp/" with "a/../../b" gives
  // "/srv/ftp/b".
  if (!NormalisePath(virtualPath, norm, true)) {
    out.clear();
    return false;
  }
  std::string base(root);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (norm == "/") {
    // An empty root maps the virtual root to "/", and any other path to the normalised path
    // itself.
    out = base.empty() ? "/" : base;
  } else {
    out = (base == "/" ? std::string() : base) + norm;
  }
  return true;
}

bool IsUnreachableNameByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127 || c == '\\';
}

bool HoldsUnreachableNameByte(std::string_view text) {
  for (char c : text)
    if (IsUnreachableNameByte(c)) return true;
  return false;
}

bool IsReachableName(std::string_view name) {
  return !name.empty() && name.front() != kVirtualFolderMarker && !HoldsUnreachableNameByte(name);
}

size_t FindVirtualFolderMarker(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i)
    if (markerStartsComponent(path, i)) return i;
  return std::string_view::npos;
}

size_t FindLastVirtualFolderMarker(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i)
    if (markerStartsComponent(path, i - 1)) return i - 1;
  return std::string_view::npos;
}

// The backslash variants do the same as the slash ones, because '/' is the only separator here.
void AddTrailingBackslash(std::string& text) { AddTrailingSlash(text); }
void AddTrailingSlash(std::string& text) {
  if (text.empty() || text.back() != '/') text += '/';
}
void StripTrailingBackslash(std::string& text) { StripTrailingSlash(text); }
void StripTrailingSlash(std::string& text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
}
void AddLeadingBackslash(std::string& text) { AddLeadingSlash(text); }
void AddLeadingSlash(std::string& text) {
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
}
void StripLeadingSlash(std::string& text) {
  if (!text.empty() && text.front() == '/') text.erase(0, 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  AddTrailingSlash(out);
  // Exactly one slash joins the two: JoinPath("a", "/b") and JoinPath("a/", "b") both give "a/b",
  // and an empty folder gives "/b".
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out.append(name);
  return out;
}

std::string JoinUrlPath(std::string_view first, std::string_view second) {
  return JoinPath(first, second);
}

std::string FolderOfPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // The trailing '/' is kept: "/a/b.txt" gives "/a/". A text without '/' comes back unchanged,
  // which OwnerTags checks with folder == path.
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, slash + 1));
}

std::string ParentFolderOf(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // A trailing '/' is ignored first: "/a/b/" gives "/a/", and "name" gives "".
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string LastPathComponent(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FileNameOfPath(std::string_view path, bool isFolder, bool isFile) {
  std::string p(path);
  StripTrailingSlash(p);
  // isFile forces a name and isFolder skips the disk check; otherwise an existing folder gives "".
  if (!isFile && (isFolder || IsExistingFolder(p))) return {};
  return LastPathComponent(p);
}

std::string UrlParentPath(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  // Unlike ParentFolderOf, the parent comes back without its trailing '/': "/a/b/" gives "/a". A
  // text without '/' comes back whole.
  return std::string(path.substr(0, slash));
}

std::string UrlLastComponent(std::string_view path) { return LastPathComponent(path); }

std::string FileExtensionOf(std::string_view text) {
  size_t dot = text.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(text.substr(dot));
}

std::string SlashesToBackslashes(std::string_view text) { return std::string(text); }
std::string BackslashesToSlashes(std::string_view text) {
  return ReplaceEveryChar(text, '\\', '/');
}

std::string ReplaceEveryChar(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

std::string CutFirstToken(std::string& text, char delimiter) {
  size_t pos = text.find(delimiter);
  // With no delimiter the whole text is returned and text is left as it was. For "a,b,c" with ','
  // the call returns "a" and leaves "b,c".
  if (pos == std::string::npos) return text;
  std::string head = text.substr(0, pos);
  text.erase(0, pos + 1);
  return head;
}

bool HasExactCharCount(std::string_view text, size_t count, char c) {
  // The text must be longer than count + 1: for count 1, "a." (2 chars) gives false and "a.b"
  // gives true.
  if (text.size() <= count + 1) return false;
  size_t n = 0;
  for (char x : text)
    if (x == c) ++n;
  return n == count;
}

namespace {

std::string stripOne(std::string_view path) {
  std::string p(path);
  // "/" is kept whole, so stat sees the root rather than an empty path.
  if (p.size() > 1) StripTrailingSlash(p);
  return p;
}

}  // namespace

bool IsExistingFolder(std::string_view path) {
  struct stat st {};
  std::string p = stripOne(path);
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(std::string_view path) {
  struct stat st {};
  std::string p(path);
  // The path goes to stat as given, trailing '/' included. Anything that is not a folder, after
  // symlinks are followed, counts as a file.
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(std::string_view path) {
  struct stat st {};
  std::string p = stripOne(path);
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

std::string FullPathOf(std::string_view path) {
  std::string abs;
  if (path.empty() || path.front() != '/') {
    char buf[PATH_MAX];
    abs = ::getcwd(buf, sizeof buf) ? buf : "/";
    abs += '/';
  }
  abs.append(path);
  std::string out;
  // Normalised in local form with clamping, so only a NUL byte makes it fail, and then the joined
  // text is returned as it is. A trailing '/' of the input is put back.
  if (!normalise(abs, out, true, false)) return abs;
  if (!path.empty() && path.back() == '/' && out != "/") out += '/';
  return out;
}

std::string FromProcessFolder(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  char buf[PATH_MAX];
  std::string folder = ::getcwd(buf, sizeof buf) ? buf : "/";
  if (folder.back() != '/') folder += '/';
  return folder.append(path);
}

void ListFolderEntries(std::string_view folder, std::vector<std::string>& folders,
                       std::vector<std::string>& files, bool withFiles, bool& ok) {
  // An empty folder means the working folder. Names are appended to the vectors, which are not
  // cleared first.
  std::string dirPath(folder.empty() ? std::string_view(".") : folder);
  DIR* dir = ::opendir(dirPath.c_str());
  ok = dir != nullptr;
  if (!dir) return;
  int dfd = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Unknown types and symlinks are looked up with fstatat, which follows the link, so a link to
    // a folder lands in folders.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      isDir = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir)
      folders.push_back(JoinPath(folder, name));
    else if (withFiles)
      files.push_back(JoinPath(folder, name));
  }
  ::closedir(dir);
}

FileStamp FileWriteTimeOf(std::string_view path) {
  struct stat st {};
  std::string p = stripOne(path);
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return {};
  return FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
}

FileStamp FileCreationTimeOf(std::string_view path) {
  std::string p = stripOne(path);
  if (p.empty()) return {};
  struct statx sx {};
  // Gives the birth time when the file system reports one, else the write time; if statx itself
  // fails, the write time from stat.
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    if (sx.stx_mask & STATX_BTIME)
      return FileStamp{sx.stx_btime.tv_sec, static_cast<int32_t>(sx.stx_btime.tv_nsec)};
    return FileStamp{sx.stx_mtime.tv_sec, static_cast<int32_t>(sx.stx_mtime.tv_nsec)};
  }
  return FileWriteTimeOf(path);
}

namespace {

CalendarTime fromTm(const struct tm& tm, int ms) {
  CalendarTime c;
  c.year = static_cast<uint16_t>(tm.tm_year + 1900);
  c.month = static_cast<uint16_t>(tm.tm_mon + 1);
  c.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  c.day = static_cast<uint16_t>(tm.tm_mday);
  c.hour = static_cast<uint16_t>(tm.tm_hour);
  c.minute = static_cast<uint16_t>(tm.tm_min);
  c.second = static_cast<uint16_t>(tm.tm_sec);
  c.millisecond = static_cast<uint16_t>(ms);
  return c;
}

}  // namespace

CalendarTime ToUtcCalendar(const FileStamp& stamp) {
  time_t t = static_cast<time_t>(stamp.seconds);
  struct tm tm {};
  if (!::gmtime_r(&t, &tm)) return {};
  // Nanoseconds become milliseconds: 123456789 ns gives 123 ms.
  return fromTm(tm, stamp.nanoseconds / 1000000);
}

CalendarTime UtcToLocalSystemTime(const CalendarTime& utc) {
  // Year 0 marks the empty result of a failed conversion, which is passed on unchanged.
  if (utc.year == 0) return {};
  struct tm tm {};
  tm.tm_year = utc.year - 1900;
  tm.tm_mon = utc.month - 1;
  tm.tm_mday = utc.day;
  tm.tm_hour = utc.hour;
  tm.tm_min = utc.minute;
  tm.tm_sec = utc.second;
  // timegm reads the fields as UTC; localtime_r then gives the same instant in the process's time
  // zone.
  time_t t = ::timegm(&tm);
  struct tm local {};
  if (!::localtime_r(&t, &local)) return {};
  return fromTm(local, utc.millisecond);
}

}  // namespace bv::shell
