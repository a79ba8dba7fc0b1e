/*
 * Builds cache keys for FTP and web listings by appending a NUL-led marker and a list name to the
 * folder, and takes such keys apart again. It also handles owner tags, the "@account" put into a
 * file name before its extension: adding, finding, reading and stripping them. FindOwnerTaggedFile
 * scans the folder for the first entry shaped like a tagged form of the name. OwnerTaggedFolderOf,
 * OwnerTaggedNamesOf and HasOwnerTaggedForm split that same test into steps for callers that keep
 * a folder's names.
 */
#include "engine/shell/OwnerTags.h"

#include <dirent.h>

#include <cstring>

#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"

namespace bv::shell {
namespace {

// Position of the listing marker in a key, or npos.
size_t markerPos(std::string_view key) { return key.find(kListingMarker); }

}  // namespace

std::string FtpListingCacheKey(std::string_view folder, std::string_view command) {
  // With no command the key is the bare folder text, which the KeyToFolder functions then return
  // unchanged.
  if (command.empty()) return std::string(folder);
  std::string tail(kListingMarker);
  tail.append(command);
  tail += '|';
  tail.append(names::kFTPDirList);
  tail += '>';
  // JoinPath puts a '/' between folder and marker, so the folder recovered from the key ends with
  // '/'.
  return JoinPath(folder, tail);
}

std::string WebListingCacheKey(std::string_view folder, std::string_view server,
                               std::string_view host, std::string_view user,
                               std::string_view query) {
  std::string tail(kListingMarker);
  tail.append(server);
  tail += '|';
  tail.append(host);
  tail += '|';
  tail.append(user);
  tail += '|';
  tail.append(names::kHTTPDirList);
  if (!query.empty()) {
    tail += '|';
    tail.append(query);
  }
  tail += '>';
  return JoinPath(folder, tail);
}

std::string FtpListingKeyToFolder(std::string_view key) {
  size_t pos = markerPos(key);
  // FTP keys are cut at the first marker, web keys at the last. Either way a key is cut only when
  // the list name follows the marker; any other key comes back as it is.
  if (pos == std::string_view::npos || key.find(names::kFTPDirList, pos) == std::string_view::npos)
    return std::string(key);
  return std::string(key.substr(0, pos));
}

std::string WebListingKeyToFolder(std::string_view key) {
  size_t pos = key.rfind(kListingMarker);
  if (pos == std::string_view::npos || key.find(names::kHTTPDirList, pos) == std::string_view::npos)
    return std::string(key);
  return std::string(key.substr(0, pos));
}

std::string CacheKeyToPath(std::string_view key) {
  return WebListingKeyToFolder(FtpListingKeyToFolder(key));
}

// A key counts as a listing key exactly when cutting it to its folder makes it shorter.
bool IsListingKey(std::string_view key) { return CacheKeyToPath(key).size() != key.size(); }

std::string DisplayCacheKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key)
    if (c != '\0') out += c;
  return out;
}

std::string AddOwnerTag(std::string_view name, std::string_view account) {
  // The dot of the file name's extension; a dot in a folder name does not count.
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot != std::string_view::npos && slash != std::string_view::npos && dot < slash)
    dot = std::string_view::npos;
  std::string out;
  if (dot == std::string_view::npos) {
    out.assign(name);
    out += '@';
    out.append(account);
    return out;
  }
  out.assign(name.substr(0, dot));
  out += '@';
  out.append(account);
  out.append(name.substr(dot));
  return out;
}

namespace {

// What a tagged form of a file name looks like: the stem and '@' before an account,
// then the extension ("a.txt" -> "a@" ... ".txt"; "README" -> "README@" ...).
struct TaggedForm {
  std::string prefix, ext;
  explicit TaggedForm(std::string_view name) {
    const size_t dot = name.rfind('.');
    prefix = std::string(name.substr(0, dot)) + "@";
    if (dot != std::string_view::npos) ext = std::string(name.substr(dot));
  }
  bool Matches(std::string_view entry) const {
    return entry.size() > prefix.size() + ext.size() && entry.substr(0, prefix.size()) == prefix &&
           entry.substr(entry.size() - ext.size()) == ext;
  }
};

std::string nameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string FindOwnerTaggedFile(std::string_view path, bool asFile, bool asFolder) {
  // The untagged path wins when it exists as a kind the caller asked for.
  if ((asFile && IsExistingFile(path)) || (asFolder && IsExistingFolder(path)))
    return std::string(path);
  std::string folder = FolderOfPath(path);
  const std::string name = nameOf(path);
  // "0" is the not-found answer. A path ending in '/' has no file name to look for.
  if (name.empty()) return "0";
  const TaggedForm form(name);
  // FolderOfPath returns a path without '/' unchanged, so such a name is searched in the working
  // folder and returned bare.
  DIR* dir = ::opendir(folder.empty() || folder == path ? "." : folder.c_str());
  if (!dir) return "0";
  std::string found;
  while (struct dirent* e = ::readdir(dir)) {
    // The first matching entry in readdir order is taken; it is not checked to be a file or a
    // folder.
    if (!form.Matches(e->d_name)) continue;
    found = e->d_name;
    break;
  }
  ::closedir(dir);
  if (found.empty()) return "0";
  return folder == path ? found : JoinPath(folder, found);
}

std::string OwnerTaggedFolderOf(std::string_view path) {
  std::string folder = FolderOfPath(path);
  return folder.empty() || folder == path ? std::string(".") : folder;
}

std::vector<std::string> OwnerTaggedNamesOf(const std::vector<std::string>& names) {
  std::vector<std::string> tagged;
  for (const std::string& name : names)
    if (name.find('@') != std::string::npos) tagged.push_back(name);
  return tagged;
}

bool HasOwnerTaggedForm(std::string_view path, const std::vector<std::string>& taggedNames) {
  const std::string name = nameOf(path);
  if (name.empty()) return false;
  const TaggedForm form(name);
  for (const std::string& entry : taggedNames)
    if (form.Matches(entry)) return true;
  return false;
}

std::string OwnerTagOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t at = name.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view rest = name.substr(at + 1);
  size_t dot = rest.rfind('.');
  return std::string(dot == std::string_view::npos ? rest : rest.substr(0, dot));
}

std::string ChargedAccountOf(std::string_view path, bool quotaEnabled, std::string_view actor,
                             const std::function<bool(std::string_view)>& isUser) {
  if (!quotaEnabled) return std::string(actor);
  std::string owner = OwnerTagOf(path);
  // With quotas on, the tag counts only when isUser accepts it; otherwise the file is charged to
  // no one ("").
  if (owner.empty() || !isUser(owner)) owner.clear();
  return owner;
}

std::string StripOwnerTag(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  size_t at = name.rfind('@');
  // An '@' before the last '/' belongs to a folder name, so "x@y/report.pdf" is left as it is.
  if (at == std::string_view::npos || at < base) return std::string(name);
  std::string_view rest = name.substr(at + 1);
  size_t dot = rest.rfind('.');
  std::string out(name.substr(0, at));
  if (dot != std::string_view::npos) out.append(rest.substr(dot));
  return out;
}

std::string StripOwnerTagFromPath(std::string_view path) { return StripOwnerTag(path); }

bool OwnerTaggedFileExists(std::string_view path, bool enabled) {
  if (!enabled) return false;
  std::string plain = StripOwnerTagFromPath(path);
  // The plain name is found either when it exists itself or through any tagged form of it in its
  // folder, including this path's own.
  return FindOwnerTaggedFile(plain, true, true) != "0";
}

}  // namespace bv::shell
