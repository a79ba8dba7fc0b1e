// Cache keys of listings, and owner-tagged file names.
//
// API summary
//   FtpListingCacheKey(folder, command)   folder + '/' + "\0<" + command + "|FTPDirList>"
//   WebListingCacheKey(folder, server, host, user, query)
//                                         folder + '/' + "\0<server|host|user|HTTPDirList[|query]>"
//   FtpListingKeyToFolder, WebListingKeyToFolder, CacheKeyToPath
//   IsListingKey(key), DisplayCacheKey(key)   (the key without its NUL, for administrators)
//   AddOwnerTag(name, account)            "report@bob.pdf", "README@bob"
//   FindOwnerTaggedFile(path, asFile, asFolder)  path, tagged path, or "0"
//   OwnerTaggedFolderOf(path), OwnerTaggedNamesOf(names), HasOwnerTaggedForm(path, names)
//   OwnerTagOf(path), StripOwnerTag(name), StripOwnerTagFromPath(path),
//   OwnerTaggedFileExists(path, enabled)
//   ChargedAccountOf(path, quotaOn, actor, isUser)   whose usage the stored file counts in
//
// Listing markers begin with a NUL byte. A file path never holds NUL (the normaliser
// refuses it), so no real file name can collide with a listing key.
// All functions are thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

inline constexpr std::string_view kListingMarker{"\0<", 2};

std::string FtpListingCacheKey(std::string_view folder, std::string_view command);
std::string WebListingCacheKey(std::string_view folder, std::string_view server,
                               std::string_view host, std::string_view user,
                               std::string_view query = {});
// The folder (ending with '/') of a listing key; any other key unchanged.
std::string FtpListingKeyToFolder(std::string_view key);
std::string WebListingKeyToFolder(std::string_view key);
std::string CacheKeyToPath(std::string_view key);
bool IsListingKey(std::string_view key);
std::string DisplayCacheKey(std::string_view key);

std::string AddOwnerTag(std::string_view name, std::string_view account);
std::string FindOwnerTaggedFile(std::string_view path, bool asFile, bool asFolder);
// The same question in two steps, for a caller that keeps a folder's tagged names: the
// folder FindOwnerTaggedFile scans for path, the names of a folder's names that hold '@'
// (the only ones that can be tagged forms), in folder order, and whether they hold a
// tagged form of path's file name.
std::string OwnerTaggedFolderOf(std::string_view path);
std::vector<std::string> OwnerTaggedNamesOf(const std::vector<std::string>& names);
bool HasOwnerTaggedForm(std::string_view path, const std::vector<std::string>& taggedNames);
// The account of a tagged file name: between the last '@' of the file name and the last
// '.' after it (the rest when none); "" without '@'.
std::string OwnerTagOf(std::string_view path);
// "report@bob.pdf" -> "report.pdf"; names without '@' unchanged. Works on the last
// component of a path too, leaving the folder unchanged.
std::string StripOwnerTag(std::string_view name);
std::string StripOwnerTagFromPath(std::string_view path);
bool OwnerTaggedFileExists(std::string_view path, bool enabled);
// The account whose usage quota a stored file counts in, credited when the file is
// deleted or its bytes are replaced by an upload (FTP and web alike): with quotas on, the
// user its owner tag names ("" when the name has no tag or isUser says the tag names no
// user); with quotas off, the acting account.
std::string ChargedAccountOf(std::string_view path, bool quotaEnabled, std::string_view actor,
                             const std::function<bool(std::string_view)>& isUser);

}  // namespace bv::shell
