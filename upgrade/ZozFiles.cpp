/*
 * Maps the client's file helpers onto POSIX stat and chmod. Sizes come only from regular files,
 * and the attribute set is derived from permission bits and a leading dot in the name. The
 * temporary folder falls back to the current one.
 */
#include "upgrade/ZozFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zoz {

int64_t ExtractFileSize(const std::string& fileName) {
  struct stat st {};
  // Folders and other non-regular entries give -1, the same as missing files.
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool GetFileAttr(const std::string& fileName, ZozFileAttributes& attributes) {
  attributes = 0;
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return false;
  attributes = atrArchive;
  // Read-only only when no one (user, group or other) may write: mode 0444 sets it, 0644 does not.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= atrReadOnly;
  size_t slash = fileName.find_last_of('/');
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  if (!name.empty() && name[0] == '.') attributes |= atrHidden;
  return true;
}

bool SetFileAttr(const std::string& fileName, ZozFileAttributes attributes) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return false;
  // Only permission, setuid/setgid and sticky bits are kept, so chmod never gets file-type bits;
  // clearing read-only adds just the user write bit.
  mode_t mode = st.st_mode & 07777;
  if (attributes & atrReadOnly)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  // chmod is skipped when the mode would not change.
  return mode == (st.st_mode & 07777) || ::chmod(fileName.c_str(), mode) == 0;
}

std::string GetTempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (!DirectoryExists(dir)) {
    char cwd[4096];
    dir = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
  // Both getcwd and the environment give folders without a trailing slash, so callers can append a
  // file name directly.
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zoz
