// MODE Z streams of one data connection: a deflate stream for downloads and an
// inflate stream for uploads, in the zlib format (header and trailer).
//
// Downloads: Compress each block as it is read; at the end of the data call
// Finish, which always ends the stream and yields its trailer, also for an empty
// file and for a file whose size is a multiple of the block size. Compress with
// finish = true (a short last block) ends the stream at once; Finish after that
// yields nothing.
//
// Uploads: Inflate each received block; the output goes to the sink in pieces of at
// most kModeZOutputChunk bytes, so memory stays fixed whatever the ratio. The output
// is counted against a limit the caller gives (the account's remaining quota):
// output beyond it is never handed to the sink, and Inflate answers LimitExceeded.
// A corrupt stream, bytes after the end of the stream, and (at Finish) a stream that
// never ended are errors. An upload of no bytes at all is an empty file.
//
// Thread: owned by one connection and used on its worker thread only.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace bv::accounts {
class ftpPermissions;
}

namespace bv::ftp {

inline constexpr size_t kModeZBlockSize = 8192;       // ZBlockSize
inline constexpr size_t kModeZOutputChunk = 65536;    // inflate output handed to the sink at once
inline constexpr uint64_t kModeZNoLimit = std::numeric_limits<uint64_t>::max();

// The abort texts; the component's closing reply puts them into "426 Connection closed; %s.".
inline constexpr std::string_view kModeZCorruptText = "MODE Z data corrupt";
inline constexpr std::string_view kModeZTruncatedText = "MODE Z data incomplete";

enum class ftpZFlush { None, Sync, Full };

enum class ftpZStatus {
  Ok,             // all input consumed, stream not ended yet
  StreamEnd,      // the stream ended (uploads: complete)
  Corrupt,        // zlib reported bad data, or data followed the end of the stream
  Truncated,      // Finish: the stream never ended
  LimitExceeded,  // output reached the caller's limit; the excess was dropped
  SinkFailed,     // the sink refused the output (a write error)
  NotStarted,     // Begin was not called or failed
};

// The deflate level of a file (its extension, dot included) or of a listing (".FOLDER")
// from the server's MODE Z table; 0 when the table does not list it.
int ModeZLevelFor(const accounts::ftpPermissions& accounts, std::string_view path, bool listing);

class ftpModeZDeflater {
 public:
  ftpModeZDeflater() = default;
  ~ftpModeZDeflater();
  ftpModeZDeflater(const ftpModeZDeflater&) = delete;
  ftpModeZDeflater& operator=(const ftpModeZDeflater&) = delete;

  // Starts a stream at level 0-9 (other values are clamped). False when zlib fails.
  bool Begin(int level);
  // Compresses one block and appends every byte zlib produces to out. finish ends the
  // stream after this block; otherwise flush decides how much is pushed out now.
  ftpZStatus Compress(const void* data, size_t length, std::string& out, bool finish = false,
                      ftpZFlush flush = ftpZFlush::Full);
  // Ends the stream (once): appends the remaining output and the trailer.
  ftpZStatus Finish(std::string& out);
  void End();

  bool Active() const { return stream_ != nullptr; }
  bool Finished() const { return finished_; }
  uint64_t TotalIn() const { return totalIn_; }
  uint64_t TotalOut() const { return totalOut_; }

 private:
  ftpZStatus run(const void* data, size_t length, int flush, std::string& out);

  std::unique_ptr<z_stream> stream_;
  bool finished_ = false;
  uint64_t totalIn_ = 0;
  uint64_t totalOut_ = 0;
};

class ftpModeZInflater {
 public:
  // Receives decompressed bytes; false when they cannot be stored.
  using Sink = std::function<bool(const char* data, size_t length)>;

  ftpModeZInflater() = default;
  ~ftpModeZInflater();
  ftpModeZInflater(const ftpModeZInflater&) = delete;
  ftpModeZInflater& operator=(const ftpModeZInflater&) = delete;

  bool Begin();
  // Inflates one received block. At most `limit` more output bytes reach the sink in
  // this call (kModeZNoLimit: none); reaching it gives LimitExceeded. After any error
  // status the stream stays failed and later calls give the same status.
  ftpZStatus Inflate(const void* data, size_t length, const Sink& sink, uint64_t limit = kModeZNoLimit);
  // At the close of the data connection: StreamEnd when the stream is complete (or no
  // byte ever arrived), Truncated when it stopped early, or the earlier error.
  ftpZStatus Finish() const;
  void End();

  bool Active() const { return stream_ != nullptr; }
  bool Ended() const { return ended_; }
  uint64_t TotalIn() const { return totalIn_; }
  uint64_t TotalOut() const { return totalOut_; }

 private:
  std::unique_ptr<z_stream> stream_;
  std::unique_ptr<char[]> out_;
  bool ended_ = false;
  ftpZStatus failed_ = ftpZStatus::Ok;
  uint64_t totalIn_ = 0;
  uint64_t totalOut_ = 0;
};

// The abort text of a failed upload status (empty for Ok and StreamEnd).
std::string_view ModeZStatusText(ftpZStatus status);

}  // namespace bv::ftp
