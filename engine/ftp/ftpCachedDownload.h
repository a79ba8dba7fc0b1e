// A download's file read through the engine's shared cache (serverCache).
//
// OpenCachedDownload asks the cache about the file and answers with the stream the
// transfer engine reads its blocks from:
//   - a hit: the bytes come from the cached entry; the disk is not touched;
//   - a fill: the bytes come from the file and each block is also written into the
//     entry at its file position (bytes past the size the entry was made for are
//     sent but not kept); the range read is reported to the cache at the end, so a
//     resumed download leaves a partial entry that a later one completes;
//   - nothing (null): the cache does not take this file (file cache off, no room
//     under the limit, a complete entry being filled, not a plain file): the caller
//     sends it from disk as usual.
// A plain download takes its bytes as runs (NextRun/Advance) that the caller hands to
// the socket with sendfile: a hit's runs come from the entry's memory file, a fill's
// from the memory file once it has copied them there from the file (or from the file
// itself past what the entry keeps), so no byte passes through the caller. Entries
// without a memory file (small ones) are read with Read as before.
// The stream ends its read or fill when it is destroyed (the data connection's
// close, or the connection's end), whatever happened to the transfer; the cache
// itself drops a fill whose file changed while it was read.
//
// Thread: a stream belongs to one connection and is used on its worker thread; the
// cache entry's bytes have their own lock, so many connections read one entry at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/net/ftp/FtpCtrlSocket.h"
#include "engine/shell/serverCache.h"

namespace bv::ftp {

class ftpCachedFileStream : public net::TFtpTransferStream {
 public:
  // file: the open file of a fill, null for a hit. offset: where the download starts.
  ftpCachedFileStream(shell::serverCache& cache, shell::CacheAccess access,
                      std::unique_ptr<net::TFtpFileStream> file, int64_t offset);
  ~ftpCachedFileStream() override;
  ftpCachedFileStream(const ftpCachedFileStream&) = delete;
  ftpCachedFileStream& operator=(const ftpCachedFileStream&) = delete;

  int64_t Read(void* buf, size_t len) override;
  int64_t Write(const void* buf, size_t len) override;  // a download source: always -1
  int64_t Seek(int64_t offset, int origin) override;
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

  shell::serverCache& cache_;
  shell::CacheAccess access_;
  std::unique_ptr<net::TFtpFileStream> file_;
  int64_t pos_;        // the next byte handed out
  int64_t fillStart_;  // the range of the entry this fill has written: fillStart_..fillEnd_
  int64_t fillEnd_;    // (pos_ never passes fillEnd_ while the fill keeps bytes)
  int64_t fillLimit_;  // the entry's size: bytes from here on are not kept
  std::unique_ptr<char[]> scratch_;  // a fill's copy block (runs only)
};

// The stream of a download of path from offset through the cache, or null when the
// file is to be sent from disk without it.
std::unique_ptr<ftpCachedFileStream> OpenCachedDownload(shell::serverCache& cache, const std::string& path,
                                                        int64_t offset);

}  // namespace bv::ftp
