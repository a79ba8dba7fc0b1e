// Path, text and file helpers on POSIX paths ('/' separates folders).
//
// Despite their names, the "Backslash" helpers work on the real path separator, '/':
// AddTrailingBackslash("a") gives "a/". Only BackslashesToSlashes turns '\' into '/'
// (client paths may use '\'); SlashesToBackslashes returns its argument.
//
// API summary
//   NormalisePath(path, out) -> bool      THE lexical normaliser of client and config paths
//   IsPathInside(root, path)              containment of normalised absolute paths
//   MapVirtualPath(root, virtualPath, out)  normalise, then join under root
//   Add/StripTrailingBackslash, AddTrailingSlash, StripTrailingSlash,
//   AddLeadingBackslash, AddLeadingSlash, StripLeadingSlash       (in place)
//   JoinPath, JoinUrlPath, FolderOfPath, ParentFolderOf, LastPathComponent,
//   FileNameOfPath, UrlParentPath, UrlLastComponent, FileExtensionOf,
//   SlashesToBackslashes, BackslashesToSlashes, ReplaceEveryChar, CutFirstToken,
//   HasExactCharCount
//   IsReachableName, HoldsUnreachableNameByte, FindVirtualFolderMarker  (client names)
//   IsExistingFolder, IsExistingFile, FileSizeOf (64-bit), FullPathOf, FromProcessFolder,
//   ListFolderEntries
//   FileWriteTimeOf, FileCreationTimeOf -> FileStamp; ToUtcCalendar, UtcToLocalSystemTime
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

// --- The normaliser -------------------------------------------------------------
// Treats path as absolute (a missing leading '/' is assumed), accepts '/' and '\' as
// separators, collapses runs of separators, drops "." components and resolves ".."
// against the component before it. The result starts with '/' and has no trailing '/'
// (the root is "/"). Returns false, leaving out empty, for a NUL or any other control
// character (below 32, or 127), and for a ".." that would climb above the root when
// clampAtRoot is false; with clampAtRoot true such a ".." stays at the root.
bool NormalisePath(std::string_view path, std::string& out, bool clampAtRoot = true);
// True when path is root or lies below it. Both must be normalised absolute paths
// (root may end with '/'). Compares whole components: "/ab" is not inside "/a".
bool IsPathInside(std::string_view root, std::string_view path);
// Normalises virtualPath (never above its root) and joins it under root: root "/srv/ftp",
// "/../etc/passwd" -> "/srv/ftp/etc/passwd". False for control characters or NUL.
bool MapVirtualPath(std::string_view root, std::string_view virtualPath, std::string& out);

// --- Names clients reach -----------------------------------------------------------
// In a client path (FTP or web) a component that starts with the marker names a virtual
// folder (">music", ">music:2"); a '>' further on in a component is part of a name.
inline constexpr char kVirtualFolderMarker = '>';
// A byte that no name a client sends may hold: a control character (NUL included), or
// '\', which client paths take for a separator.
bool IsUnreachableNameByte(char c);
bool HoldsUnreachableNameByte(std::string_view text);
// A folder entry's name that clients reach under its own spelling, so that listings
// may offer it: not empty, no byte above, and not starting with the marker. FTP and web
// listings show exactly these names.
bool IsReachableName(std::string_view name);
// Position of the first (or last) marker that starts a component of path (a component
// begins at the start or after '/' or '\'); npos when there is none.
size_t FindVirtualFolderMarker(std::string_view path);
size_t FindLastVirtualFolderMarker(std::string_view path);

// --- Separators (in place) --------------------------------------------------------
void AddTrailingBackslash(std::string& text);
void AddTrailingSlash(std::string& text);
void StripTrailingBackslash(std::string& text);
void StripTrailingSlash(std::string& text);
void AddLeadingBackslash(std::string& text);
void AddLeadingSlash(std::string& text);
void StripLeadingSlash(std::string& text);

// --- Joining and splitting ----------------------------------------------------------
// Exactly one '/' between folder and name ("" + "b" -> "/b").
std::string JoinPath(std::string_view folder, std::string_view name);
std::string JoinUrlPath(std::string_view first, std::string_view second);
// Up to and including the last '/'; the text unchanged when it holds none.
std::string FolderOfPath(std::string_view path);
// After one trailing '/' is removed: up to and including the last '/'; "" when none.
std::string ParentFolderOf(std::string_view path);
// After one trailing '/' is removed: the text after the last '/' (all when none).
std::string LastPathComponent(std::string_view path);
// "" when !isFile and (isFolder or the folder exists on disk); else LastPathComponent.
std::string FileNameOfPath(std::string_view path, bool isFolder, bool isFile);
std::string UrlParentPath(std::string_view path);    // "/a/b/" -> "/a", "/a" -> ""
std::string UrlLastComponent(std::string_view path);  // "/a/b/" -> "b"
std::string FileExtensionOf(std::string_view text);   // "a.tar.gz" -> ".gz"
std::string SlashesToBackslashes(std::string_view text);  // unchanged copy (see top)
std::string BackslashesToSlashes(std::string_view text);
std::string ReplaceEveryChar(std::string_view text, char from, char to);
// Returns the text before the first delimiter and leaves in text what follows it; without
// the delimiter returns the whole text and leaves text unchanged.
std::string CutFirstToken(std::string& text, char delimiter);
bool HasExactCharCount(std::string_view text, size_t count, char c);

// --- File-system facts ------------------------------------------------------------------
// Modification (or creation) time of an entry; all zero when it cannot be read.
struct FileStamp {
  int64_t seconds = 0;      // since 1970-01-01 UTC
  int32_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
// A calendar time field by field (UTC unless the function says local); dayOfWeek 0 is Sunday.
struct CalendarTime {
  uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const CalendarTime&) const = default;
};

bool IsExistingFolder(std::string_view path);
bool IsExistingFile(std::string_view path);
// Size of the entry at path (one trailing '/' removed); 0 when there is none.
int64_t FileSizeOf(std::string_view path);
// Absolute, lexically normalised form (relative paths are taken from the current
// folder); a trailing '/' is kept. Never touches the disk beyond getcwd.
std::string FullPathOf(std::string_view path);
// The path as an open of this process takes it: a relative one joined to the process's
// current folder (which never changes), nothing else touched (its links and '..' are the
// kernel's to follow). For programs the settings name by path.
std::string FromProcessFolder(std::string_view path);
// Appends JoinPath(folder, name) of each sub-folder to folders and, when withFiles, of
// each other entry to files, in directory order ("." and ".." skipped). ok = false and
// lists unchanged when the folder cannot be read.
void ListFolderEntries(std::string_view folder, std::vector<std::string>& folders,
                       std::vector<std::string>& files, bool withFiles, bool& ok);
FileStamp FileWriteTimeOf(std::string_view path);
// Birth time where the file system keeps one, else the modification time.
FileStamp FileCreationTimeOf(std::string_view path);
CalendarTime ToUtcCalendar(const FileStamp& stamp);
CalendarTime UtcToLocalSystemTime(const CalendarTime& utc);

}  // namespace bv::shell
