// A file read through the engine's shared cache (serverCache): an FTP download or a web
// document, by the same rules.
//
// OpenCachedFile asks the cache about the file and answers with the stream the
// sender reads its blocks from (a web server that asked the cache itself makes the
// stream from what Open handed out: CachedHitStream, CachedFillStream):
//   - a hit: the bytes come from the cached entry; the disk is not touched;
//   - a fill: the bytes come from the file and each block is also written into the
//     entry at its file position (bytes past the size the entry was made for are
//     sent but not kept); the range read is reported to the cache at the end, so a
//     resumed download leaves a partial entry that a later one completes;
//   - nothing (null): the cache does not take this file (file cache off, no room
//     under the limit, a complete entry being filled, not a plain file): the caller
//     sends it from disk as usual.
// The stream ends its read or fill when it is destroyed (the data connection's
// close, or the connection's end), whatever happened to the transfer; the cache
// itself drops a fill whose file changed while it was read.
//
// One reader fills an entry while the others read the disk: the same bytes copied in
// by each of them, one at a time under the entry's lock, would hold every one back.
//
// Thread: a stream belongs to one connection and is used on its worker thread; the
// cache entry's bytes have their own lock, so many connections read one entry at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/net/sockets/TNetStream.h"
#include "engine/shell/serverCache.h"

namespace bv::shell {

class CachedFileStream : public net::TNetStream {
 public:
  // file: the open file of a fill, null for a hit. offset: where the download starts.
  CachedFileStream(serverCache& cache, CacheAccess access,
                      std::unique_ptr<net::TNetFileStream> file, int64_t offset);
  ~CachedFileStream() override;
  CachedFileStream(const CachedFileStream&) = delete;
  CachedFileStream& operator=(const CachedFileStream&) = delete;

  int64_t Read(void* buf, size_t len) override;
  int64_t Write(const void* buf, size_t len) override;  // a download source: always -1
  int64_t Seek(int64_t offset, int origin) override;
  // A hit of an entry in a memory file: the rest of it, for sendfile.
  bool FileSlice(int& fd, int64_t& offset, int64_t& count) override;
  bool IsHit() const { return !file_; }

  // The next bytes from the current position, as a descriptor and an offset for
  // sendfile; length 0 at the end, -1 after a read error. False when the entry has no
  // memory file: the caller reads with Read instead.
  struct Run {
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
  };
  bool NextRun(size_t want, Run& run);
  // n bytes of the last run have been sent.
  void Advance(int64_t n) { pos_ += n; }

 private:
  // Copies file bytes at pos_ into the entry (up to len, within the entry's size);
  // the count kept, 0 when nothing more is kept, -1 on a read error.
  int64_t fillFrom(char* buf, size_t len);
  // The same for runs, file to entry inside the kernel; never -1 (a failure ends the
  // keeping, and the file itself is read next).
  int64_t fillDirect(size_t len);

  serverCache& cache_;
  CacheAccess access_;
  std::unique_ptr<net::TNetFileStream> file_;
  int64_t pos_;        // the next byte handed out
  int64_t fillStart_;  // the range of the entry this fill has written: fillStart_..fillEnd_
  int64_t fillEnd_;    // (pos_ never passes fillEnd_ while the fill keeps bytes)
  int64_t fillLimit_;  // the entry's size: bytes from here on are not kept
};

// The stream of path from offset through the cache, or null when the file is to be
// sent from disk without it. A fill reads the file openFile gives (open(2) read-only
// when none is given).
std::unique_ptr<CachedFileStream> OpenCachedFile(serverCache& cache, const std::string& path, int64_t offset,
                                                 const std::function<int(const std::string&)>& openFile = {});
// From what Open handed out (access is taken): a hit's stream; a fill's stream over
// file, or null (access ended, nothing kept, file left to the caller) when another
// reader fills the entry.
std::unique_ptr<CachedFileStream> CachedHitStream(serverCache& cache, CacheAccess& access, int64_t offset);
std::unique_ptr<CachedFileStream> CachedFillStream(serverCache& cache, CacheAccess& access,
                                                   std::unique_ptr<net::TNetStream>& file, int64_t offset);

}  // namespace bv::shell
