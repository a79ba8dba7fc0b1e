// FolderJail: the rule every file operation of a client obeys on the disk: the path,
// with every symbolic link followed, must lie inside one of the folders the client may
// reach (an FTP account's home folder and its virtual folders' targets; a web domain's
// root and its aliases), and it is judged where it leads, not by the names it went
// through. A link whose target stays inside works like the target's own name (with the
// target folder's rights and authorization); one that leads out makes the path count as
// missing.
//
//   shell::FolderJail jail({home, musicTarget});        // resolves the roots once
//   std::string real;
//   if (!jail.Resolve(mapped, real)) real = shell::FolderJail::MissingStandIn(mapped);
//   ... rights on real's folder ...
//   int fd = jail.Open(real, O_RDONLY);                  // what was judged, nothing else
//
// Resolve gives the path as the file system resolves it now, named below the configured
// folder (root) that holds it:
//   - the longest existing part is made canonical (realpath), then written again below
//     the root it lies in, as that root is configured (a root that is itself a link keeps
//     its configured name, so configured folders below it still match); what does not
//     exist yet (a name to create) follows as named;
//   - keepLastName resolves only the folder holding the last name, for operations on the
//     name itself (delete, remove, rename, create): deleting a link removes the link;
//   - a dangling link, a link loop, a path that cannot be resolved (EACCES), or one that
//     leads out of every root: false;
//   - the process short of descriptors or memory (plat::ShortOfResources), now or when
//     the jail resolved its roots: false with errno saying so (EMFILE, ENFILE, ENOMEM):
//     nothing is known of the path, and the answer must say that, not that it is missing.
// Below its root a resolved path holds no link; Open opens it below that root with no
// link followed (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a walk with
// O_NOFOLLOW where the kernel lacks it), so a link put in its way after the check makes
// the open fail (ELOOP) instead of reaching something that was never judged.
//
// A root that cannot be resolved now (absent, or a link that leads nowhere yet: a release
// link, a mount point) reaches nothing. The guard that judges what a client's move would
// make of it builds its jail with Unmade::WhereItWouldLead instead: such a root then
// stands where WouldLead says it would lead once made, so that a path already there below
// that place is named below the root as a request would name it then.
//
// WouldLead reads a path's links as far as they lead (a chain, relative targets, ".."
// after a link taken from where the link leads, as the kernel does); from the first name
// that is not there (or a file with names below it) the rest is completed by name, a ".."
// removing the name before it as it would once that is a folder, and the disk is read
// again once the walk is back out of what is missing. Its trail lists every link met and
// every name still to be made: a move that puts anything at or above one of them changes
// where the path leads. Its passed lists every name the walk went through (each folder,
// link and name to be made, the last name too), as a path in the folder where it lies:
// removing, moving or replacing any of them changes what the path opens.
//
// The lexical checks (normaliser, containment of the mapped path) still come first; this
// one adds what only the disk knows. Paths are POSIX, absolute, '/'-separated.
// Thread-safe (const after construction); every call may block on the file system.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

class FolderJail {
 public:
  // How a root that cannot be resolved now counts (see the header).
  enum class Unmade { Dropped, WhereItWouldLead };
  explicit FolderJail(const std::vector<std::string>& roots, Unmade unmade = Unmade::Dropped);

  struct Way {
    bool resolvesNow = false;        // nothing on the way is missing
    std::string leadsTo;             // "" when a loop of links or a folder it may not search stops the walk
    std::vector<std::string> trail;  // the links met and the names to be made, as paths
    std::vector<std::string> passed;  // every name gone through, as paths
  };
  // Where the absolute path leads now or would lead once made (see the header). made: a
  // folder taken as there and empty, for the question what making it would change.
  static Way WouldLead(std::string_view path, std::string_view made = {});

  bool Reaches(std::string_view path) const;
  // See the file header. out keeps path's trailing '/'. False sets errno.
  bool Resolve(std::string_view path, std::string& out, bool keepLastName = false) const;
  // The failure (errno) that kept a root from being resolved for want of descriptors or
  // memory; 0 when every root was resolved or is truly unusable. Such a jail judges
  // nothing (Resolve fails with it) and is not worth keeping.
  int ShortOf() const { return short_; }
  // Opens a path that Resolve gave; -1 with errno (EXDEV: in no root, ELOOP: a link on
  // the way, ShortOf's failure for a jail that misses a root) otherwise. O_CLOEXEC is
  // added.
  int Open(std::string_view resolved, int flags, mode_t mode = 0) const;
  // The folder holding the last name of a resolved path, opened as Open does (O_PATH),
  // and that name: for the operations on a name (mkdirat, unlinkat, renameat).
  int OpenFolderOf(std::string_view resolved, std::string& name) const;
  // The configured root that holds a resolved path ("" when none).
  std::string RootOf(std::string_view resolved) const;
  // A path that never exists and below which nothing can be created, with the last name
  // (and a trailing '/') of path, so that replies naming it still read right: every
  // operation on it fails as on a missing file or folder.
  static std::string MissingStandIn(std::string_view path);
  // Opens relative (no leading '/'; "" is the folder itself) below the open folder
  // rootFd with no link followed; -1 with errno otherwise. O_CLOEXEC is added.
  static int OpenBeneath(int rootFd, std::string_view relative, int flags, mode_t mode = 0);

 private:
  struct Root {
    std::string named;  // as configured, without a trailing '/'
    std::string real;   // canonical
  };
  const Root* RootHolding(std::string_view real) const;

  std::vector<Root> roots_;
  int short_ = 0;
};

// The folder holding a resolved path's last name, opened by the jail (FolderJail::
// OpenFolderOf), and that name; the folder closes with the object. For mkdirat,
// unlinkat and renameat on exactly what was judged. False when the folder cannot be
// opened so (errno set).
class JailedName {
 public:
  JailedName(const FolderJail& jail, std::string_view resolved);
  ~JailedName();
  JailedName(const JailedName&) = delete;
  JailedName& operator=(const JailedName&) = delete;
  explicit operator bool() const { return dir_ >= 0; }
  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }

 private:
  int dir_ = -1;
  std::string name_;
};

}  // namespace bv::shell
