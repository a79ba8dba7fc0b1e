/*
 * Records each web upload's hidden file as a symbolic link in a marks folder under the
 * configuration folder, and at start removes the files those links lead to. MarkUpload resolves
 * the open folder through /proc/self/fd and links the mark to the file's full path. UnmarkUpload
 * deletes the link, and RemoveUnfinishedUploads walks the marks folder.
 */
#include "engine/shell/UploadMarks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"

namespace bv::shell {
namespace {

constexpr size_t kHexDigits = 16;

std::string marksFolder() { return ConfigFolder() + std::string(kUploadMarksFolder); }

}  // namespace

bool IsUploadHiddenName(std::string_view name) {
  // Only the prefix followed by exactly 16 lower-case hex digits is accepted.
  if (name.size() != kUploadHiddenPrefix.size() + kHexDigits || name.substr(0, kUploadHiddenPrefix.size()) != kUploadHiddenPrefix)
    return false;
  for (char c : name.substr(kUploadHiddenPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool MarkUpload(int folderFd, const std::string& name, bool& taken) {
  taken = false;
  char folder[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(folderFd);
  const ssize_t n = ::readlink(self.c_str(), folder, sizeof folder - 1);
  // readlink writes no terminating NUL, so the length n is used; a result that is not an absolute
  // path gives up.
  if (n <= 0 || folder[0] != '/') return false;
  const std::string target = JoinPath(std::string(folder, static_cast<size_t>(n)), name);
  const std::string marks = marksFolder();
  const std::string mark = JoinPath(marks, name);
  // symlink fails with EEXIST when the mark already exists, so a name can be marked only once.
  if (::symlink(target.c_str(), mark.c_str()) == 0) return true;
  // ENOENT means the marks folder is missing; it is made with mode 0700 and the link is tried once
  // more.
  if (errno == ENOENT && (::mkdir(marks.c_str(), 0700) == 0 || errno == EEXIST) &&
      ::symlink(target.c_str(), mark.c_str()) == 0)
    return true;
  taken = errno == EEXIST;
  return false;
}

void UnmarkUpload(const std::string& name) { ::unlink(JoinPath(marksFolder(), name).c_str()); }

int RemoveUnfinishedUploads() {
  const std::string marks = marksFolder();
  DIR* d = ::opendir(marks.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!IsUploadHiddenName(e->d_name)) continue;
    const std::string mark = JoinPath(marks, e->d_name);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(mark.c_str(), target, sizeof target - 1);
    if (n > 0) {
      const std::string file(target, static_cast<size_t>(n));
      struct stat st {};
      // lstat does not follow links, so only a regular file whose name equals the mark's name is
      // removed; the mark itself is removed in every case.
      if (LastPathComponent(file) == e->d_name && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::unlink(file.c_str()) == 0)
        ++removed;
    }
    ::unlink(mark.c_str());
  }
  ::closedir(d);
  return removed;
}

}  // namespace bv::shell
