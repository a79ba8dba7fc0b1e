#include "engine/shell/FolderJail.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <string>

#include "engine/shell/PathHelpers.h"
#include "platform/ProcessLimits.h"

namespace bv::shell {
namespace {

// The canonical form of an existing path; errno set and false otherwise. The path is
// opened (O_PATH: nothing is read, no FIFO waits) and the kernel names what it reached:
// three calls whatever the depth, where realpath looks at every component.
bool canonical(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
  ::close(fd);
  if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/') {
    out.assign(buf, static_cast<size_t>(n));
    return true;
  }
  if (::realpath(path.c_str(), buf) == nullptr) return false;  // no /proc
  out = buf;
  return true;
}

std::string withoutTrailingSlash(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// root + the part of path below base (base holds path).
std::string rebased(const std::string& root, std::string_view base, std::string_view path) {
  std::string_view below = base == "/" ? path : path.substr(base.size());
  if (below.empty()) return root;
  return root == "/" ? std::string(below) : root + std::string(below);
}

// Links followed on one way at most, as the kernel's own limit (a loop ends the walk).
constexpr int kMaxLinks = 40;

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Puts the names of path, in order, before those still to walk ("." and ".." kept).
void walkFirst(std::deque<std::string>& names, std::string_view path) {
  std::vector<std::string> found;
  for (size_t i = 0; i < path.size();) {
    const size_t end = std::min(path.find('/', i), path.size());
    if (end > i) found.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  names.insert(names.begin(), found.begin(), found.end());
}

// "/dev/null" is a character device: no path below it exists or can be made.
constexpr std::string_view kNowhere = "/dev/null/";

// Without openat2: each folder on the way is opened with O_NOFOLLOW, then the last name.
int walkBeneath(int rootFd, std::string_view relative, int flags, mode_t mode) {
  int dir = ::dup(rootFd);
  if (dir < 0) return -1;
  for (;;) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    const size_t slash = relative.find('/');
    std::string name(relative.substr(0, slash));
    if (name.empty()) name = ".";
    if (name == "..") {
      ::close(dir);
      errno = EXDEV;
      return -1;
    }
    const bool last = slash == std::string_view::npos || relative.find_first_not_of('/', slash) == std::string_view::npos;
    const int next = last ? ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                          : ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(dir);
    if (next < 0) {
      errno = e;
      return -1;
    }
    if (last) return next;
    dir = next;
    relative.remove_prefix(slash + 1);
  }
}

}  // namespace

FolderJail::FolderJail(const std::vector<std::string>& roots, Unmade unmade) {
  for (const std::string& r : roots) {
    if (r.empty()) continue;
    Root root{withoutTrailingSlash(r), {}};
    if (canonical(root.named, root.real)) {
      roots_.push_back(std::move(root));
    } else {
      // Out of descriptors nothing could be opened: noted, so that no path is judged
      // missing. Where the root would lead is found without descriptors (the guards
      // that count such roots still see it).
      if (plat::ShortOfResources(errno)) short_ = errno;
      if (unmade == Unmade::WhereItWouldLead) {
        root.real = WouldLead(root.named).leadsTo;
        if (!root.real.empty()) roots_.push_back(std::move(root));
      }
    }
  }
}

FolderJail::Way FolderJail::WouldLead(std::string_view path, std::string_view made) {
  Way way;
  if (path.empty() || path.front() != '/') return way;
  const std::string madeFolder = made.empty() ? std::string() : withoutTrailingSlash(made);
  std::deque<std::string> names;
  walkFirst(names, path);
  std::string at = "/";
  size_t missing = 0;  // names of the walk below the last one that is there
  bool wanting = false;  // a name was missing on the way
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      at = parentOf(at);
      if (missing > 0) --missing;
      continue;
    }
    std::string next = at == "/" ? "/" + name : at + "/" + name;
    way.passed.push_back(next);
    if (missing == 0) {
      struct stat st {};
      bool there = false;
      if (!madeFolder.empty() && IsPathInside(madeFolder, next)) {
        there = next == madeFolder;
        st.st_mode = S_IFDIR;
      } else if (::lstat(next.c_str(), &st) == 0) {
        there = true;
      } else if (errno != ENOENT && errno != ENOTDIR) {
        return way;  // a folder it may not search: where it leads is unknown
      }
      if (there && S_ISLNK(st.st_mode)) {
        way.trail.push_back(next);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || ++links > kMaxLinks) return way;
        walkFirst(names, std::string_view(target, static_cast<size_t>(n)));
        if (target[0] == '/') at = "/";
        continue;
      }
      if (there && (S_ISDIR(st.st_mode) || names.empty())) {
        at = std::move(next);
        continue;
      }
      wanting = true;  // not there, or a file with names below it: made from here on
    }
    ++missing;
    way.trail.push_back(next);
    at = std::move(next);
  }
  way.resolvesNow = !wanting;
  way.leadsTo = std::move(at);
  return way;
}

const FolderJail::Root* FolderJail::RootHolding(std::string_view real) const {
  const Root* best = nullptr;
  for (const Root& r : roots_)
    if (IsPathInside(r.real, real) && (!best || r.real.size() > best->real.size())) best = &r;
  return best;
}

bool FolderJail::Reaches(std::string_view path) const {
  std::string ignored;
  return Resolve(path, ignored);
}

bool FolderJail::Resolve(std::string_view path, std::string& out, bool keepLastName) const {
  out.clear();
  if (short_ != 0) {
    errno = short_;
    return false;
  }
  if (path.empty() || path.front() != '/' || roots_.empty()) {
    errno = EXDEV;
    return false;
  }
  const bool folder = path.size() > 1 && path.back() == '/';
  std::string p = withoutTrailingSlash(path);
  std::string rest;  // what follows the existing part, as named ("/a/b")
  if (keepLastName && p != "/") {
    // The name itself must not lead out (a link to the outside stays missing), and a
    // root is never taken apart; otherwise only the folder holding the name is resolved.
    std::string full;
    if (!Resolve(p, full)) return false;
    bool isRoot = false;
    for (const Root& r : roots_) isRoot = isRoot || r.named == p;
    if (!isRoot) {
      const size_t slash = p.rfind('/');
      if (Resolve(slash == 0 ? std::string_view("/") : std::string_view(p).substr(0, slash), out)) {
        out = out == "/" ? p.substr(slash) : out + p.substr(slash);
        if (folder) out += '/';
        return true;
      }
      if (plat::ShortOfResources(errno)) return false;
      // Its folder lies in no root: the name is a root named another way.
      out = full;
      if (folder && out.back() != '/') out += '/';
      return true;
    }
  }
  for (;;) {
    std::string real;
    if (canonical(p, real)) {
      const Root* root = RootHolding(real);
      if (!root) {
        errno = EXDEV;
        return false;
      }
      out = rebased(root->named, root->real, real) + rest;
      if (folder && out.back() != '/') out += '/';
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;  // a loop, no search right, too long
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      errno = ENOENT;
      return false;  // there, but leads nowhere: a dangling link
    }
    if (p == "/") return false;
    // Not there (yet): judge the folder that would hold it.
    const size_t slash = p.rfind('/');
    rest = p.substr(slash) + rest;
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
  }
}

std::string FolderJail::RootOf(std::string_view resolved) const {
  const Root* best = nullptr;
  for (const Root& r : roots_)
    if (IsPathInside(r.named, resolved) && (!best || r.named.size() > best->named.size())) best = &r;
  return best ? best->named : std::string();
}

int FolderJail::Open(std::string_view resolved, int flags, mode_t mode) const {
  if (short_ != 0) {
    errno = short_;
    return -1;
  }
  const std::string root = RootOf(resolved);
  if (root.empty()) {
    errno = EXDEV;
    return -1;
  }
  // The root as configured (an administrator's link included), then nothing but folders.
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return -1;
  std::string_view below = root == "/" ? resolved : resolved.substr(root.size());
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  const int fd = OpenBeneath(rootFd, below, flags, mode);
  const int e = errno;
  ::close(rootFd);
  errno = e;
  return fd;
}

int FolderJail::OpenFolderOf(std::string_view resolved, std::string& name) const {
  const std::string p = withoutTrailingSlash(resolved);
  name = LastPathComponent(p);
  if (name.empty() || name == "/" || p.size() <= name.size()) {
    errno = ENOENT;
    return -1;
  }
  return Open(std::string_view(p).substr(0, p.size() - name.size()), O_PATH | O_DIRECTORY);
}

int FolderJail::OpenBeneath(int rootFd, std::string_view relative, int flags, mode_t mode) {
  std::string rel(relative);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty()) rel = ".";
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  return walkBeneath(rootFd, rel, flags, mode);
}

JailedName::JailedName(const FolderJail& jail, std::string_view resolved) {
  dir_ = jail.OpenFolderOf(resolved, name_);
}

JailedName::~JailedName() {
  if (dir_ >= 0) ::close(dir_);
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
