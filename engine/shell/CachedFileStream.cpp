#include "engine/shell/CachedFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

namespace bv::shell {
namespace {

// The entries being filled (one filler per entry, see the header).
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

CachedFileStream::CachedFileStream(serverCache& cache, CacheAccess access,
                                         std::unique_ptr<net::TNetStream> file, int64_t offset)
    : cache_(cache),
      access_(std::move(access)),
      file_(std::move(file)),
      pos_(offset),
      fillStart_(offset),
      fillEnd_(offset),
      fillLimit_(access_.stream ? access_.stream->Size() : 0) {}

CachedFileStream::~CachedFileStream() {
  if (file_) {
    releaseFill(access_.entry.get());
    cache_.EndFill(access_, false, fillEnd_, fillStart_);
  } else
    cache_.EndRead(access_);
}

int64_t CachedFileStream::Read(void* buf, size_t len) {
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

int64_t CachedFileStream::Write(const void*, size_t) {
  errno = EBADF;
  return -1;
}

int64_t CachedFileStream::Seek(int64_t offset, int origin) {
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

std::unique_ptr<CachedFileStream> CachedHitStream(serverCache& cache, CacheAccess& access, int64_t offset) {
  if (!access.stream) return nullptr;
  auto s = std::make_unique<CachedFileStream>(cache, std::move(access), nullptr, offset);
  access.Reset();
  return s;
}

std::unique_ptr<CachedFileStream> CachedFillStream(serverCache& cache, CacheAccess& access,
                                                   std::unique_ptr<net::TNetStream>& file, int64_t offset) {
  if (!access.stream || !file) return nullptr;
  if (!claimFill(access.entry.get())) {
    cache.EndFill(access, false, 0, 0);  // another reader fills it: nothing written here
    access.Reset();
    return nullptr;
  }
  auto s = std::make_unique<CachedFileStream>(cache, std::move(access), std::move(file), offset);
  access.Reset();
  return s;
}

std::unique_ptr<CachedFileStream> OpenCachedFile(serverCache& cache, const std::string& path, int64_t offset) {
  if (offset < 0) return nullptr;
  std::string infoKey = path;
  bool isFolder = false, exists = false;
  int64_t size = 0;
  const int verdict = cache.GetPathInfo(infoKey, isFolder, exists, size);
  if (isFolder) return nullptr;
  CacheAccess access;
  const int mode = cache.Open(path, verdict, true, false, false, nullptr, false, access);
  if (mode == kCacheHit && access.stream) return CachedHitStream(cache, access, offset);
  if (mode != kCacheFill || !access.stream) return nullptr;
  // The file the fill reads. When it cannot be opened as a plain file the entry goes
  // again, and the caller's own open reports the failure as it always does.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  std::unique_ptr<net::TNetStream> file = std::make_unique<net::TNetFileStream>(fd);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || file->Seek(offset, SEEK_SET) != offset) {
    cache.EndFill(access, true, 0, 0);
    return nullptr;
  }
  return CachedFillStream(cache, access, file, offset);
}

}  // namespace bv::shell
