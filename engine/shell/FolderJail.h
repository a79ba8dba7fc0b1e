// FolderJail: the rule every file operation of a client obeys on the disk: the path,
// with every symbolic link followed, must lie inside one of the folders the client may
// reach (an FTP account's home folder and its virtual folders' targets; a web domain's
// root and its aliases). A link whose target stays inside works like any name; one
// that leads out makes the path count as missing.
//
//   shell::FolderJail jail({home, musicTarget});        // resolves the roots once
//   if (!jail.Reaches(realPath)) realPath = shell::FolderJail::MissingStandIn(realPath);
//
// Reaches judges the path as the file system resolves it now:
//   - an existing path: its canonical form (realpath) must lie inside a root;
//   - a name that does not exist yet (to be created): its nearest existing folder is
//     judged instead, so STOR, MKD and RNTO targets work as before;
//   - a dangling link, a link loop, or a path that cannot be resolved (EACCES): outside.
// The roots are the configured folders; links among them (a root that is itself a link)
// are resolved here too. A root that does not exist reaches nothing.
//
// The lexical checks (normaliser, containment of the mapped path) still come first; this
// one adds what only the disk knows. Paths are POSIX, absolute, '/'-separated.
// Thread-safe (const after construction).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

class FolderJail {
 public:
  explicit FolderJail(const std::vector<std::string>& roots);

  bool Reaches(std::string_view path) const;
  // A path that never exists and below which nothing can be created, with the last name
  // (and a trailing '/') of path, so that replies naming it still read right: every
  // operation on it fails as on a missing file or folder.
  static std::string MissingStandIn(std::string_view path);

 private:
  bool InsideARoot(const std::string& resolved) const;

  std::vector<std::string> roots_;  // canonical
};

}  // namespace bv::shell
