#include "engine/shell/StoreWatch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

void NoteStoreFailure(std::string_view file, std::string_view reason) {
  if (failures.count++ == failures.markedAt) failures.first = "cannot write " + std::string(file) + ": " + std::string(reason);
}

void NoteStoreFailure(std::string_view file, int error) { NoteStoreFailure(file, ReasonOf(error)); }

StoreWatch::StoreWatch() : start_(failures.count) { failures.markedAt = start_; }

bool StoreWatch::Failed() const { return failures.count > start_; }

std::string StoreWatch::FirstFailure() const { return Failed() ? failures.first : std::string(); }

bool FolderTakesNewFiles(const std::string& folder, uint64_t bytes, std::string* why) {
  std::string name = folder;
  if (!name.empty() && name.back() != '/') name += '/';
  name += ".store-check.XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (why) *why = "cannot create a file in " + folder + ": " + ReasonOf(errno);
    return false;
  }
  ::unlink(name.c_str());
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
