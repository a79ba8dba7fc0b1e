// CacheStream: the bytes of one entry of the shared cache (serverCache.h).
//
//   CacheStream s(expectedSize);  s.WriteAt(pos, bytes, n);  s.SetSize(n);  s.Seal();
//   s.ReadAt(pos, buf, n);  s.Fd()  (a memory file to send with sendfile, or -1)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace bv::shell {

inline constexpr int64_t kMemfdMinSize = 64 * 1024;

// The bytes of one entry. Entries of kMemfdMinSize bytes or more live in an anonymous
// memory file (memfd) that no page of the process maps, so a reader can hand them to a
// socket with sendfile without copying them through user space; smaller ones live on
// the heap, and so does any entry once memory files hold a quarter of the process's
// descriptor limit, or when one would take a descriptor the listeners leave free (or
// none can be made). A heap entry that grows to kMemfdMinSize
// (a listing, made small and written to its length) moves into a memory file then.
// Neither backing is zero-filled ahead of the bytes written into it.
// Thread-safe: reads of a memory file take no lock (pread); heap reads, every write and
// every size change take the stream's own lock. Seal() ends all changes (the memory
// file is sealed against writes and size changes): a complete entry is sealed once its
// last filler ends.
class CacheStream {
 public:
  explicit CacheStream(int64_t size);
  ~CacheStream();
  CacheStream(const CacheStream&) = delete;
  CacheStream& operator=(const CacheStream&) = delete;
  // Copies up to n bytes from pos; returns the count (0 at or past the end).
  size_t ReadAt(int64_t pos, void* buf, size_t n) const;
  // Writes n bytes at pos, growing the stream when they pass its end. False when
  // nothing could be written (sealed, or out of memory).
  bool WriteAt(int64_t pos, const void* buf, size_t n);
  // Memory-file streams: copies up to n bytes of the file srcFd, from srcPos, to pos
  // inside the kernel (sendfile; no page of ours is touched). The count copied (short
  // at the file's end); -1 when nothing could be (sealed, a heap stream, an error).
  int64_t CopyFromFile(int64_t pos, int srcFd, int64_t srcPos, size_t n);
  int64_t Size() const { return size_.load(std::memory_order_acquire); }
  void SetSize(int64_t size);
  // The memory file for sendfile (valid while the stream lives), or -1 for a heap stream.
  int Fd() const { return fd_.load(std::memory_order_acquire); }
  void Seal();
  bool Sealed() const { return sealed_.load(std::memory_order_acquire); }

 private:
  // Under mutex_: moves the bytes written so far into a new memory file of size bytes;
  // false (the heap stays) when none can be made.
  bool growIntoMemoryFile(int64_t size);

  mutable std::mutex mutex_;
  std::atomic<int> fd_{-1};  // set once, under mutex_, when the heap moves into a memory file
  std::atomic<int64_t> size_{0};
  std::atomic<bool> sealed_{false};
  std::unique_ptr<char[]> heap_;  // heap backing: capacity heapCap_, of which size_ is used
  size_t heapCap_ = 0;
};

}  // namespace bv::shell
