#include "engine/shell/CacheStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ProcessLimits.h"

namespace bv::shell {

namespace {

// Memory files take descriptors, which sessions need too: at most a quarter of the
// process's descriptor limit goes to them, and none of the free ones every listener
// leaves (plat::DescriptorsToLeave); entries beyond that live on the heap.
std::atomic<long> gMemoryFiles{0};

long memoryFileLimit() {
  static const long limit = [] {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1024L;
    return std::max(16L, static_cast<long>(rl.rlim_cur / 4));
  }();
  return limit;
}

int makeMemoryFile(int64_t size) {
  if (size < kMemfdMinSize) return -1;
  if (gMemoryFiles.fetch_add(1) >= memoryFileLimit()) {
    gMemoryFiles.fetch_sub(1);
    return -1;
  }
  const int fd = ::memfd_create("bv-cache", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // Near the descriptor limit the entry lives on the heap: the free descriptors are the
  // sessions' (their transfers) and the rest of the process's.
  if (fd >= 0 && plat::KeepsDescriptorHeadroom(fd) && ::ftruncate(fd, static_cast<off_t>(size)) == 0) return fd;
  if (fd >= 0) ::close(fd);
  gMemoryFiles.fetch_sub(1);
  return -1;
}

}  // namespace

CacheStream::CacheStream(int64_t size) {
  if (size < 0) size = 0;
  fd_.store(makeMemoryFile(size), std::memory_order_release);
  if (Fd() < 0 && size > 0) {
    heap_.reset(new char[static_cast<size_t>(size)]);  // no zero-fill: fillers overwrite it
    heapCap_ = static_cast<size_t>(size);
  }
  size_.store(size, std::memory_order_release);
}

CacheStream::~CacheStream() {
  if (Fd() < 0) return;
  ::close(Fd());
  gMemoryFiles.fetch_sub(1);
}

namespace {
size_t preadAll(int fd, void* buf, size_t n, int64_t pos) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

bool pwriteAll(int fd, const void* buf, size_t n, int64_t pos) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

size_t CacheStream::ReadAt(int64_t pos, void* buf, size_t n) const {
  if (pos < 0 || n == 0) return 0;
  auto clip = [this, pos, &n] {
    const int64_t size = Size();
    if (pos >= size) return false;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size - pos));
    return true;
  };
  if (const int fd = Fd(); fd >= 0) return clip() ? preadAll(fd, buf, n, pos) : 0;
  // A sealed heap never changes again: readers share it without the lock.
  std::unique_lock<std::mutex> g(mutex_, std::defer_lock);
  if (!Sealed()) g.lock();
  if (!clip()) return 0;
  if (const int fd = Fd(); fd >= 0) return preadAll(fd, buf, n, pos);  // moved to a memory file meanwhile
  std::memcpy(buf, heap_.get() + pos, n);
  return n;
}

bool CacheStream::growIntoMemoryFile(int64_t size) {
  const int fd = makeMemoryFile(size);
  if (fd < 0) return false;
  const int64_t kept = Size();
  if (kept > 0 && !pwriteAll(fd, heap_.get(), static_cast<size_t>(kept), 0)) {
    ::close(fd);
    gMemoryFiles.fetch_sub(1);
    return false;
  }
  fd_.store(fd, std::memory_order_release);
  heap_.reset();
  heapCap_ = 0;
  return true;
}

bool CacheStream::WriteAt(int64_t pos, const void* buf, size_t n) {
  if (pos < 0 || n == 0) return false;
  std::lock_guard<std::mutex> g(mutex_);
  if (Sealed()) return false;
  const int64_t end = pos + static_cast<int64_t>(n);
  if (Fd() < 0 && static_cast<size_t>(end) > heapCap_ && end >= kMemfdMinSize) growIntoMemoryFile(end);
  if (const int fd = Fd(); fd >= 0) {
    if (!pwriteAll(fd, buf, n, pos)) return false;
  } else {
    if (static_cast<size_t>(end) > heapCap_) {
      const size_t cap = std::max(static_cast<size_t>(end), heapCap_ + heapCap_ / 2);
      std::unique_ptr<char[]> grown(new char[cap]);
      if (Size() > 0) std::memcpy(grown.get(), heap_.get(), static_cast<size_t>(Size()));
      heap_ = std::move(grown);
      heapCap_ = cap;
    }
    // Bytes between the old end and pos read as zeros, as in a file.
    if (pos > Size()) std::memset(heap_.get() + Size(), 0, static_cast<size_t>(pos - Size()));
    std::memcpy(heap_.get() + pos, buf, n);
  }
  if (end > Size()) size_.store(end, std::memory_order_release);
  return true;
}

int64_t CacheStream::CopyFromFile(int64_t pos, int srcFd, int64_t srcPos, size_t n) {
  if (pos < 0 || srcPos < 0) return -1;
  std::lock_guard<std::mutex> g(mutex_);
  const int fd = Fd();
  if (Sealed() || fd < 0) return -1;
  // sendfile writes at the memory file's own position; readers never use it (pread,
  // sendfile with an offset) and writers hold the lock.
  if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(pos)) return -1;
  off_t from = static_cast<off_t>(srcPos);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::sendfile(fd, srcFd, &from, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && done == 0) return -1;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  const int64_t end = pos + static_cast<int64_t>(done);
  if (end > Size()) size_.store(end, std::memory_order_release);
  return static_cast<int64_t>(done);
}

void CacheStream::SetSize(int64_t size) {
  if (size < 0) size = 0;
  std::lock_guard<std::mutex> g(mutex_);
  if (Sealed()) return;
  if (Fd() < 0 && static_cast<size_t>(size) > heapCap_ && size >= kMemfdMinSize) growIntoMemoryFile(size);
  if (const int fd = Fd(); fd >= 0) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return;
  } else if (static_cast<size_t>(size) > heapCap_) {
    std::unique_ptr<char[]> grown(new char[static_cast<size_t>(size)]);
    if (Size() > 0) std::memcpy(grown.get(), heap_.get(), static_cast<size_t>(Size()));
    heap_ = std::move(grown);
    heapCap_ = static_cast<size_t>(size);
  }
  if (Fd() < 0 && size > Size()) std::memset(heap_.get() + Size(), 0, static_cast<size_t>(size - Size()));
  size_.store(size, std::memory_order_release);
}

void CacheStream::Seal() {
  std::lock_guard<std::mutex> g(mutex_);
  if (Sealed()) return;
  if (Fd() >= 0) ::fcntl(Fd(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  sealed_.store(true, std::memory_order_release);
}

}  // namespace bv::shell
