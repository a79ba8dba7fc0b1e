// AdminPathCheck: may a delegated administrator use a folder or file path?
//
//   CanonicalPath("/srv/a/link/../x")  -> "/srv/real/x" when link -> /srv/real/sub
//   IsInsideFolders("/srv/ab/f", {"/srv/a/"})   -> false (whole components only)
//   AdminPathAllowed(admins, "ops", false, "/srv/a/logs/ftp.log")
//
// The canonical form resolves the path one component at a time: every component that
// exists is resolved through symbolic links (so a link cannot lead out of a folder),
// ".." climbs from the already resolved part, and the components that do not exist yet
// are appended as they stand. Paths are absolute; '\' counts as '/'. A path with a
// control character, a relative path or a dangling symbolic link has no canonical form.
//
// A super administrator may use any path. A delegated one may use a path whose canonical
// form lies inside the canonical form of one of its folders, compared component by
// component. The handlers apply this to every path a delegated administrator sends
// (browsed folders, home folders, folder entries, log files, error pages).
//
// Thread: any (reads the file system only).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::admin {

class AdminPermissions;
struct RequestContext;

std::optional<std::string> CanonicalPath(std::string_view path);
// path must be canonical; each folder is made canonical first (empty entries never match).
bool IsInsideFolders(std::string_view canonicalPath, const std::vector<std::string>& folders);
// Super: true. Otherwise the administrator's folders decide; canonical (when given)
// receives the canonical form of the path.
bool AdminPathAllowed(const AdminPermissions& admins, std::string_view adminName, bool isSuper,
                      std::string_view path, std::string* canonical = nullptr);

// For handlers. May the requesting administrator use this path (a file or folder)?
// Otherwise answers the rights warning and returns false.
bool RequireAllowedPath(RequestContext& ctx, std::string_view path);
// A folder the request stores: single-line text that can be stored and normalised
// ("Invalid input!" otherwise); the path as sent and its stored (lexically normalised)
// form must both be allowed as RequireAllowedPath says.
bool RequireStorableFolder(RequestContext& ctx, std::string_view path);

}  // namespace bv::admin
