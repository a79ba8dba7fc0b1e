#include "engine/shell/StoreWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bv::shell {
namespace {

struct ThreadFailures {
  uint64_t count = 0;
  // The first failure since the latest watch began: what a refusal names.
  uint64_t markedAt = 0;
  std::string first;
};

thread_local ThreadFailures failures;

std::string ReasonOf(int error) { return error != 0 ? std::strerror(error) : "not written"; }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Files of this module that could not be removed when they should have been (the folder
// turned read-only meanwhile): tried again at every later write and folder check, so
// none stays once the folder takes changes again.
std::mutex leftoversLock;
std::vector<std::string> leftovers;

void RemoveNowOrLater(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  std::lock_guard<std::mutex> guard(leftoversLock);
  leftovers.push_back(path);
}

void RemoveLeftovers() {
  std::lock_guard<std::mutex> guard(leftoversLock);
  std::erase_if(leftovers, [](const std::string& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; });
}

}  // namespace

void NoteStoreFailure(std::string_view file, std::string_view reason) {
  if (failures.count++ == failures.markedAt) failures.first = "cannot write " + std::string(file) + ": " + std::string(reason);
}

void NoteStoreFailure(std::string_view file, int error) { NoteStoreFailure(file, ReasonOf(error)); }

StoreWatch::StoreWatch() : start_(failures.count) {
  failures.markedAt = start_;
  RemoveLeftovers();
}

bool StoreWatch::Failed() const { return failures.count > start_; }

std::string StoreWatch::FirstFailure() const { return Failed() ? failures.first : std::string(); }

// ---- writing ----------------------------------------------------------------------------------

bool ReplaceFileWhole(const std::string& path, std::string_view text, mode_t mode, int* error) {
  RemoveLeftovers();
  std::string temp = path + ".tmp.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  int failure = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    RemoveNowOrLater(temp);
    if (error) *error = failure;
    return false;
  }
  const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool FolderTakesNewFiles(const std::string& folder, uint64_t bytes, std::string* why) {
  RemoveLeftovers();
  // A file without a name: nothing is left in the folder whatever happens to it.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without such files: a named one, removed before anything is
    // written to it; one that cannot be removed is tried again later.
    std::string name = folder;
    if (!name.empty() && name.back() != '/') name += '/';
    name += ".store-check.XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0 && ::unlink(name.c_str()) != 0) {
      const int error = errno;
      ::close(fd);
      RemoveNowOrLater(name);
      if (why) *why = "cannot remove a file in " + folder + ": " + ReasonOf(error);
      return false;
    }
  }
  if (fd < 0) {
    if (why) *why = "cannot create a file in " + folder + ": " + ReasonOf(errno);
    return false;
  }
  // The bytes must really be there: a full disk takes a new empty file but no block of
  // it. posix_fallocate writes zeros itself where the file system cannot reserve.
  int error = bytes > 0 ? ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) : 0;
  if (error == 0) {
    // One byte written as the saves write: a file system that reserves what it cannot
    // write (a read-only remount races the reservation) still refuses the write.
    const char zero = 0;
    if (::pwrite(fd, &zero, 1, 0) != 1) error = errno;
  }
  ::close(fd);
  if (error != 0) {
    if (why) *why = "cannot write in " + folder + ": " + ReasonOf(error);
    return false;
  }
  return true;
}

}  // namespace bv::shell
