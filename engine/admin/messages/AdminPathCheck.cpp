/*
 * Decides whether a path sent by a delegated administrator lies inside that administrator's
 * folders. CanonicalPath resolves the path one component at a time against the file system.
 * IsInsideFolders canonicalises each allowed folder the same way before comparing, and
 * AdminPathAllowed adds the super bypass. The Require helpers answer the request with a warning or
 * "Invalid input!" when a check fails.
 */
#include "engine/admin/messages/AdminPathCheck.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "engine/accounts/AccountInput.h"
#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/shell/PatternHelpers.h"
#include "engine/shell/PathHelpers.h"

namespace bv::admin {

namespace {

constexpr std::size_t kMaxPathBytes = 4096;
constexpr int kMaxComponents = 512;

// Drops the last component: "/a/b" becomes "/a", "/a" becomes "/", and "/" stays "/" because the
// slash at index 0 is kept.
void popComponent(std::string& current) {
  const std::size_t slash = current.find_last_of('/');
  current.erase(slash == 0 ? 1 : slash);
}

}  // namespace

std::optional<std::string> CanonicalPath(std::string_view path) {
  // Control characters, relative paths and over-long texts are refused before any file system
  // access. Both '/' and '\\' act as separators.
  if (path.empty() || path.size() > kMaxPathBytes) return std::nullopt;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return std::nullopt;
  if (path.front() != '/' && path.front() != '\\') return std::nullopt;

  std::string current = "/";
  int count = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    const std::string_view comp = path.substr(i, j - i);
    i = j;
    // Empty and "." components are skipped and do not count toward kMaxComponents, while ".."
    // does.
    if (comp.empty() || comp == ".") continue;
    if (++count > kMaxComponents) return std::nullopt;
    if (comp == "..") {
      popComponent(current);  // current is resolved, so its parent is the real one
      continue;
    }
    std::string next = current;
    if (next.back() != '/') next += '/';
    next.append(comp);
    struct stat st {};
    // lstat rather than stat is used, so a link shows up as a link and realpath replaces it with
    // its absolute target; later components and ".." then work from that target.
    if (::lstat(next.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(next.c_str(), nullptr);
        if (!real) return std::nullopt;  // dangling or looping link
        next = real;
        std::free(real);
      }
      current = std::move(next);
    } else {
      current = std::move(next);  // not there (yet): taken as it stands
    }
  }
  // The result has no trailing '/', except for the root itself.
  return current;
}

bool IsInsideFolders(std::string_view canonicalPath, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    // A folder that cannot be canonicalised, such as a relative one, never matches.
    const auto root = CanonicalPath(folder);
    if (root && shell::IsPathInside(*root, canonicalPath)) return true;
  }
  return false;
}

bool AdminPathAllowed(const AdminPermissions& admins, std::string_view adminName, bool isSuper,
                      std::string_view path, std::string* canonical) {
  if (isSuper) {
    // For a super administrator, the canonical output is the path as sent, unchecked.
    if (canonical) canonical->assign(path);
    return true;
  }
  const auto c = CanonicalPath(path);
  if (!c) return false;
  if (canonical) *canonical = *c;
  return IsInsideFolders(*c, admins.GetPaths(adminName));
}

bool RequireAllowedPath(RequestContext& ctx, std::string_view path) {
  if (AdminPathAllowed(ctx.admins, ctx.userName, ctx.IsSuper(), path)) return true;
  ctx.Warn(kNotAllowedText);
  return false;
}

bool RequireStorableFolder(RequestContext& ctx, std::string_view path) {
  // Text and storage checks run first, so a malformed folder answers "Invalid input!" rather than
  // the not-allowed warning.
  const auto stored = path.empty() || !IsSingleLineText(path) || !shell::IsValidStoragePath(path)
                          ? std::nullopt
                          : accounts::NormalizeStoredFolder(path);
  if (!stored) {
    ctx.InvalidInput(protocol::Field::path);  // every caller's folder is its "path" field
    return false;
  }
  // The folder is stored in its lexical form ("a/link/../b" as "a/b"), which can lie
  // elsewhere than the path as sent resolves to: both must be allowed.
  return RequireAllowedPath(ctx, path) && RequireAllowedPath(ctx, *stored);
}

}  // namespace bv::admin
