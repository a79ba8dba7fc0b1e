#include "engine/shell/FolderJail.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/shell/PathHelpers.h"

namespace bv::shell {
namespace {

// The canonical form of an existing path; errno set and false otherwise.
bool canonical(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return false;
  out = buf;
  return true;
}

std::string withoutTrailingSlash(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// "/dev/null" is a character device: no path below it exists or can be made.
constexpr std::string_view kNowhere = "/dev/null/";

}  // namespace

FolderJail::FolderJail(const std::vector<std::string>& roots) {
  for (const std::string& r : roots) {
    std::string c;
    if (!r.empty() && canonical(withoutTrailingSlash(r), c)) roots_.push_back(std::move(c));
  }
}

bool FolderJail::InsideARoot(const std::string& resolved) const {
  for (const std::string& r : roots_)
    if (IsPathInside(r, resolved)) return true;
  return false;
}

bool FolderJail::Reaches(std::string_view path) const {
  if (path.empty() || path.front() != '/' || roots_.empty()) return false;
  std::string p = withoutTrailingSlash(path);
  for (;;) {
    std::string resolved;
    if (canonical(p, resolved)) return InsideARoot(resolved);
    if (errno != ENOENT && errno != ENOTDIR) return false;  // a loop, no search right, too long
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) return false;  // there, but leads nowhere: a dangling link
    if (p == "/") return false;
    // Not there (yet): judge the folder that would hold it.
    const size_t slash = p.rfind('/');
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
  }
}

std::string FolderJail::MissingStandIn(std::string_view path) {
  const bool folder = path.size() > 1 && path.back() == '/';
  std::string name = LastPathComponent(withoutTrailingSlash(path));
  if (name.empty() || name == "/") name = "missing";
  std::string out(kNowhere);
  out += name;
  if (folder) out += '/';
  return out;
}

}  // namespace bv::shell
