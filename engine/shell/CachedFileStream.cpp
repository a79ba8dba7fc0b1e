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
                                         std::unique_ptr<net::TNetFileStream> file, int64_t offset)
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

namespace {
constexpr size_t kFillBlock = 1 << 20;  // file bytes a fill copies into the entry at once

int64_t preadAll(int fd, char* buf, size_t len, int64_t pos) {
  ssize_t n;
  do n = ::pread(fd, buf, len, static_cast<off_t>(pos));
  while (n < 0 && errno == EINTR);
  return n;
}
}  // namespace

int64_t CachedFileStream::fillFrom(char* buf, size_t len) {
  if (pos_ != fillEnd_ || pos_ >= fillLimit_) return 0;
  len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), fillLimit_ - pos_));
  const int64_t n = preadAll(file_->fd(), buf, len, pos_);
  if (n <= 0) return n;
  if (!access_.stream->WriteAt(pos_, buf, static_cast<size_t>(n))) {
    fillLimit_ = pos_;  // the entry takes no more: the rest goes from the file, unkept
    return 0;
  }
  fillEnd_ = pos_ + n;
  return n;
}

int64_t CachedFileStream::fillDirect(size_t len) {
  if (pos_ != fillEnd_ || pos_ >= fillLimit_) return 0;
  len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), fillLimit_ - pos_));
  const int64_t n = access_.stream->CopyFromFile(pos_, file_->fd(), pos_, len);
  if (n <= 0) {
    // The entry takes no more (or the file's read failed): the rest goes from the
    // file, unkept, and a failing file reports itself there.
    fillLimit_ = pos_;
    return 0;
  }
  fillEnd_ = pos_ + n;
  return n;
}

int64_t CachedFileStream::Read(void* buf, size_t len) {
  if (!access_.stream) {
    errno = EBADF;
    return -1;
  }
  char* out = static_cast<char*>(buf);
  if (file_ && pos_ >= fillEnd_) {
    // Past what the entry holds: the file, kept while it continues the range.
    int64_t n = fillFrom(out, len);
    if (n == 0) n = preadAll(file_->fd(), out, len, pos_);
    if (n > 0) pos_ += n;
    return n;
  }
  // A hit, or bytes this fill has already put into the entry.
  const int64_t end = file_ ? fillEnd_ : access_.stream->Size();
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), std::max<int64_t>(end - pos_, 0)));
  const size_t n = access_.stream->ReadAt(pos_, out, want);
  pos_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

bool CachedFileStream::NextRun(size_t want, Run& run) {
  const int memfd = access_.stream ? access_.stream->Fd() : -1;
  if (memfd < 0) return false;
  run.offset = pos_;
  if (!file_) {
    run.fd = memfd;
    run.length = std::min<int64_t>(static_cast<int64_t>(want), std::max<int64_t>(access_.stream->Size() - pos_, 0));
    return true;
  }
  if (pos_ >= fillEnd_) {
    const int64_t kept = fillDirect(std::min(want, kFillBlock));
    if (kept == 0) {  // nothing (more) kept: straight from the file; sendfile finds its end
      run.fd = file_->fd();
      run.length = static_cast<int64_t>(want);
      return true;
    }
  }
  run.fd = memfd;
  run.length = std::min<int64_t>(static_cast<int64_t>(want), fillEnd_ - pos_);
  return true;
}

bool CachedFileStream::FileSlice(int& fd, int64_t& offset, int64_t& count) {
  const int memfd = access_.stream && !file_ ? access_.stream->Fd() : -1;
  if (memfd < 0) return false;
  fd = memfd;
  offset = pos_;
  count = std::max<int64_t>(access_.stream->Size() - pos_, 0);
  return true;
}

int64_t CachedFileStream::Write(const void*, size_t) {
  errno = EBADF;
  return -1;
}

int64_t CachedFileStream::Seek(int64_t offset, int origin) {
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  int64_t end = fillLimit_;
  if (file_ && origin == SEEK_END) {
    struct stat st {};
    if (::fstat(file_->fd(), &st) != 0) return -1;
    end = static_cast<int64_t>(st.st_size);
  }
  const int64_t target = offset + (origin == SEEK_SET ? 0 : origin == SEEK_CUR ? pos_ : end);
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  // A fill may step back within what it has written; any other jump starts a new range
  // (what was written before it is not reported).
  if (file_ && (target < fillStart_ || target > fillEnd_)) fillStart_ = fillEnd_ = target;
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
  auto* plain = dynamic_cast<net::TNetFileStream*>(file.get());
  if (!plain || !claimFill(access.entry.get())) {
    cache.EndFill(access, false, 0, 0);  // another reader fills it: nothing written here
    access.Reset();
    return nullptr;
  }
  file.release();
  auto s = std::make_unique<CachedFileStream>(cache, std::move(access), std::unique_ptr<net::TNetFileStream>(plain),
                                              offset);
  access.Reset();
  return s;
}

std::unique_ptr<CachedFileStream> OpenCachedFile(serverCache& cache, const std::string& path, int64_t offset,
                                                 const std::function<int(const std::string&)>& openFile) {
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
  const int fd = openFile ? openFile(path) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  std::unique_ptr<net::TNetStream> file = std::make_unique<net::TNetFileStream>(fd);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    cache.EndFill(access, true, 0, 0);
    return nullptr;
  }
  return CachedFillStream(cache, access, file, offset);
}

}  // namespace bv::shell
