/*
 * Streams one uploaded file into a hidden, exclusively created file in the target folder and
 * renames it onto the target name only in Commit. Create keeps the folder descriptor, notes an
 * existing regular file's permission bits, then marks and opens a fresh hidden name. Write appends
 * the bytes, and Commit closes the file, renames it and drops the mark. Abort, which the
 * destructor also runs, closes and unlinks the hidden file. Calls go Create, any number of Writes,
 * then Commit or Abort.
 */
#include "engine/web/httpUpload.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/shell/UploadMarks.h"

namespace bv::web {
namespace {

// Eight bytes from getrandom as 16 hexadecimal digits after the prefix. On a failed or short read,
// the bytes come from the pid XORed with a stack address instead, and a clash is then left to
// Create's retries.
std::string hiddenName() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = static_cast<uint64_t>(::getpid()) ^ reinterpret_cast<uintptr_t>(&bytes);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  char text[40];
  int n = std::snprintf(text, sizeof text, "%s", std::string(shell::kUploadHiddenPrefix).c_str());
  for (unsigned char b : bytes) n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02x", b);
  return std::string(text, static_cast<size_t>(n));
}

}  // namespace

httpUpload::httpUpload(std::string boundary) : Reader(std::move(boundary)) {}

httpUpload::~httpUpload() {
  Abort();
  if (folderFd_ >= 0) ::close(folderFd_);
}

int httpUpload::Create(int folderFd, const std::string& name) {
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = folderFd;
  name_ = name;
  struct stat st {};
  // Only a regular file reached without following a link keeps its bits; otherwise the new file
  // gets 0666 less the umask.
  if (::fstatat(folderFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    keepMode_ = true, mode_ = st.st_mode & 07777;
  int e = EEXIST;
  // Up to eight names are tried. A name already marked, or one that exists on disk (EEXIST), moves
  // on to the next; any other open error stops the loop and is returned. Eight failures return
  // EEXIST.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp_ = hiddenName();
    // Marked first: a crash never leaves a hidden file the next start does not know of.
    bool taken = false;
    marked_ = shell::MarkUpload(folderFd_, temp_, taken);
    if (taken) continue;
    fd_ = ::openat(folderFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) return 0;
    e = errno;
    // Drops the mark of the name that could not be opened before the next try.
    Unmark();
    if (e != EEXIST) break;
  }
  temp_.clear();
  return e;
}

int httpUpload::Write(const char* data, size_t length) {
  if (fd_ < 0) return EBADF;
  while (length > 0) {
    const ssize_t n = ::write(fd_, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    length -= static_cast<size_t>(n);
    // Counts the bytes actually written, across partial writes too.
    written_ += n;
  }
  return 0;
}

int httpUpload::Commit(int64_t& stored, int64_t& replaced) {
  stored = written_;
  replaced = -1;
  if (fd_ < 0) return EBADF;
  // Applied before the close; its result is not checked.
  if (keepMode_) ::fchmod(fd_, mode_);
  if (::close(fd_) != 0) {
    fd_ = -1;
    const int e = errno;
    Abort();
    return e;
  }
  fd_ = -1;
  struct stat st {};
  // The size of the file about to be replaced, taken before the rename; it stays -1 when the
  // target is missing or is not a regular file.
  if (::fstatat(folderFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    replaced = static_cast<int64_t>(st.st_size);
  if (::renameat(folderFd_, temp_.c_str(), folderFd_, name_.c_str()) != 0) {
    const int e = errno;
    // After a failed rename, stored still reports the bytes written.
    replaced = -1;
    Abort();
    return e;
  }
  Unmark();
  temp_.clear();
  return 0;
}

void httpUpload::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Unlinks the hidden name only, so the target keeps its old content.
  if (!temp_.empty() && folderFd_ >= 0) ::unlinkat(folderFd_, temp_.c_str(), 0);
  Unmark();
  temp_.clear();
}

void httpUpload::Unmark() {
  if (marked_) shell::UnmarkUpload(temp_);
  marked_ = false;
}

}  // namespace bv::web
