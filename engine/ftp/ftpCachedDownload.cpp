#include "engine/ftp/ftpCachedDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

namespace bv::ftp {
namespace {

// The entries a download of this server is filling. The cache lets several readers
// fill one entry, but the same bytes copied in by each of them, one at a time under
// the entry's lock, would hold every such download back; so one download fills and
// the others meanwhile read the disk.
std::mutex gFillersMutex;
std::unordered_set<const void*> gFillers;

bool claimFill(const void* entry) {
  std::lock_guard<std::mutex> g(gFillersMutex);
  return gFillers.insert(entry).second;
}

void releaseFill(const void* entry) {
  std::lock_guard<std::mutex> g(gFillersMutex);
  gFillers.erase(entry);
}

}  // namespace

ftpCachedFileStream::ftpCachedFileStream(shell::serverCache& cache, shell::CacheAccess access,
                                         std::unique_ptr<net::TFtpFileStream> file, int64_t offset)
    : cache_(cache),
      access_(std::move(access)),
      file_(std::move(file)),
      pos_(offset),
      fillStart_(offset),
      fillEnd_(offset),
      fillLimit_(access_.stream ? access_.stream->Size() : 0) {}

ftpCachedFileStream::~ftpCachedFileStream() {
  if (file_) {
    releaseFill(access_.entry.get());
    cache_.EndFill(access_, false, fillEnd_, fillStart_);
  } else
    cache_.EndRead(access_);
}

int64_t ftpCachedFileStream::Read(void* buf, size_t len) {
  if (!access_.stream) {
    errno = EBADF;
    return -1;
  }
  if (!file_) {
    const size_t n = access_.stream->ReadAt(pos_, buf, len);
    pos_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }
  const int64_t n = file_->Read(buf, len);
  if (n <= 0) return n;
  // Kept only while it continues the range written so far and fits the entry.
  if (pos_ == fillEnd_ && pos_ < fillLimit_) {
    const int64_t keep = std::min(n, fillLimit_ - pos_);
    access_.stream->WriteAt(pos_, buf, static_cast<size_t>(keep));
    fillEnd_ = pos_ + keep;
  }
  pos_ += n;
  return n;
}

int64_t ftpCachedFileStream::Write(const void*, size_t) {
  errno = EBADF;
  return -1;
}

int64_t ftpCachedFileStream::Seek(int64_t offset, int origin) {
  int64_t target;
  if (file_) {
    target = file_->Seek(offset, origin);
    if (target < 0) return -1;
    // A jump starts a new range: what was written before it is not reported.
    if (target != pos_) fillStart_ = fillEnd_ = target;
  } else {
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
      errno = EINVAL;
      return -1;
    }
    target = offset + (origin == SEEK_SET ? 0 : origin == SEEK_CUR ? pos_ : fillLimit_);
    if (target < 0) {
      errno = EINVAL;
      return -1;
    }
  }
  pos_ = target;
  return pos_;
}

std::unique_ptr<ftpCachedFileStream> OpenCachedDownload(shell::serverCache& cache, const std::string& path,
                                                        int64_t offset) {
  if (offset < 0) return nullptr;
  std::string infoKey = path;
  bool isFolder = false, exists = false;
  int64_t size = 0;
  const int verdict = cache.GetPathInfo(infoKey, isFolder, exists, size);
  if (isFolder) return nullptr;
  shell::CacheAccess access;
  const int mode = cache.Open(path, verdict, true, false, false, nullptr, false, access);
  if (mode == shell::kCacheHit && access.stream)
    return std::make_unique<ftpCachedFileStream>(cache, std::move(access), nullptr, offset);
  if (mode != shell::kCacheFill || !access.stream) return nullptr;
  if (!claimFill(access.entry.get())) {
    cache.EndFill(access, false, 0, 0);  // another download fills it: nothing written here
    return nullptr;
  }
  // The file the fill reads. When it cannot be opened as a plain file the entry goes
  // again, and the caller's own open reports the failure as it always does.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  auto file = std::make_unique<net::TFtpFileStream>(fd);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || file->Seek(offset, SEEK_SET) != offset) {
    releaseFill(access.entry.get());
    cache.EndFill(access, true, 0, 0);
    return nullptr;
  }
  return std::make_unique<ftpCachedFileStream>(cache, std::move(access), std::move(file), offset);
}

}  // namespace bv::ftp
