/*
 * Wraps zlib deflate and inflate streams for MODE Z transfers and picks the compression level by
 * file extension or for listings. The deflater appends all output of each block to a caller's
 * string, splitting input larger than kMaxZInput into pieces zlib's uInt counters can take. The
 * inflater passes output through a fixed buffer to a sink, caps it at a per-call limit, and
 * latches the first error so later calls return it. Begin must come before use, and the
 * destructors call End to free the zlib state.
 */
#include "engine/ftp/ftpModeZ.h"

#include <algorithm>

#include "engine/accounts/ftpPermissions.h"
#include "engine/ftp/ftpTransferMath.h"
#include "engine/shell/PathHelpers.h"

namespace bv::ftp {
namespace {

constexpr size_t kDeflateOutStep = 16384;
// zlib counts in uInt; blocks are far smaller, but a caller may hand a larger buffer.
constexpr size_t kMaxZInput = 1u << 30;

int zlibFlush(ftpZFlush flush) {
  switch (flush) {
    case ftpZFlush::None: return Z_NO_FLUSH;
    case ftpZFlush::Sync: return Z_SYNC_FLUSH;
    case ftpZFlush::Full: return Z_FULL_FLUSH;
  }
  // Reached only for a value outside the enumeration.
  return Z_FULL_FLUSH;
}

}  // namespace

int ModeZLevelFor(const accounts::ftpPermissions& accounts, std::string_view path, bool listing) {
  // Listings look up the ".FOLDER" entry of the table; files use the extension of their last path
  // component.
  if (listing) return accounts.GetCompressionLevelNumber(".FOLDER");
  const std::string name = shell::LastPathComponent(path);
  return accounts.GetCompressionLevelNumber(shell::FileExtensionOf(name));
}

std::string_view ModeZStatusText(ftpZStatus status) {
  switch (status) {
    case ftpZStatus::Ok:
    case ftpZStatus::StreamEnd: return {};
    case ftpZStatus::Corrupt: return kModeZCorruptText;
    case ftpZStatus::Truncated: return kModeZTruncatedText;
    case ftpZStatus::LimitExceeded: return kQuotaExceededText;
    case ftpZStatus::SinkFailed: return "Write error";
    case ftpZStatus::NotStarted: return "MODE Z stream not open";
  }
  return {};
}

// ---- deflate -------------------------------------------------------------------------------------

ftpModeZDeflater::~ftpModeZDeflater() { End(); }

bool ftpModeZDeflater::Begin(int level) {
  End();
  auto s = std::make_unique<z_stream>();
  // Out-of-range levels become 0 or 9 rather than making deflateInit fail.
  level = std::clamp(level, 0, 9);
  if (deflateInit(s.get(), level) != Z_OK) return false;
  stream_ = std::move(s);
  finished_ = false;
  totalIn_ = totalOut_ = 0;
  return true;
}

void ftpModeZDeflater::End() {
  if (stream_) deflateEnd(stream_.get());
  stream_.reset();
}

ftpZStatus ftpModeZDeflater::run(const void* data, size_t length, int flush, std::string& out) {
  z_stream& s = *stream_;
  const auto* in = static_cast<const Bytef*>(data);
  for (;;) {
    const size_t piece = std::min(length, kMaxZInput);
    // Only the last piece carries the caller's flush; earlier pieces use Z_NO_FLUSH so a large
    // buffer is flushed once.
    const bool lastPiece = piece == length;
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(piece);
    const int pieceFlush = lastPiece ? flush : Z_NO_FLUSH;
    int rc;
    // zlib must be called again with the same flush as long as it fills the output.
    do {
      const size_t old = out.size();
      out.resize(old + kDeflateOutStep);
      s.next_out = reinterpret_cast<Bytef*>(out.data() + old);
      s.avail_out = static_cast<uInt>(kDeflateOutStep);
      rc = deflate(&s, pieceFlush);
      // The string shrinks back to what zlib wrote, so a step that yields 100 bytes leaves out 100
      // bytes longer, not 16384.
      out.resize(old + kDeflateOutStep - s.avail_out);
      if (rc == Z_STREAM_ERROR) return ftpZStatus::Corrupt;
    } while (s.avail_out == 0 || (pieceFlush == Z_FINISH && rc != Z_STREAM_END));
    in += piece;
    length -= piece;
    totalIn_ += piece;
    if (lastPiece) break;
  }
  // total_out counts every byte since Begin, so TotalOut covers all blocks of the stream.
  totalOut_ = s.total_out;
  if (flush == Z_FINISH) {
    finished_ = true;
    return ftpZStatus::StreamEnd;
  }
  return ftpZStatus::Ok;
}

ftpZStatus ftpModeZDeflater::Compress(const void* data, size_t length, std::string& out, bool finish,
                                      ftpZFlush flush) {
  if (!stream_) return ftpZStatus::NotStarted;
  // After the stream ended, only an empty block is accepted, as StreamEnd; more data gives
  // NotStarted.
  if (finished_) return length == 0 ? ftpZStatus::StreamEnd : ftpZStatus::NotStarted;
  return run(data, length, finish ? Z_FINISH : zlibFlush(flush), out);
}

ftpZStatus ftpModeZDeflater::Finish(std::string& out) {
  if (!stream_) return ftpZStatus::NotStarted;
  if (finished_) return ftpZStatus::StreamEnd;
  // Finish with no input still drives Z_FINISH until Z_STREAM_END, so an empty file yields a
  // header and trailer.
  return run(nullptr, 0, Z_FINISH, out);
}

// ---- inflate -------------------------------------------------------------------------------------

ftpModeZInflater::~ftpModeZInflater() { End(); }

bool ftpModeZInflater::Begin() {
  End();
  auto s = std::make_unique<z_stream>();
  if (inflateInit(s.get()) != Z_OK) return false;
  stream_ = std::move(s);
  if (!out_) out_ = std::make_unique<char[]>(kModeZOutputChunk);
  ended_ = false;
  failed_ = ftpZStatus::Ok;
  totalIn_ = totalOut_ = 0;
  return true;
}

void ftpModeZInflater::End() {
  if (stream_) inflateEnd(stream_.get());
  stream_.reset();
  out_.reset();
}

ftpZStatus ftpModeZInflater::Inflate(const void* data, size_t length, const Sink& sink, uint64_t limit) {
  if (!stream_) return ftpZStatus::NotStarted;
  if (failed_ != ftpZStatus::Ok) return failed_;
  // An empty block never reaches zlib; it only reports whether the stream already ended.
  if (length == 0) return ended_ ? ftpZStatus::StreamEnd : ftpZStatus::Ok;
  if (ended_) return failed_ = ftpZStatus::Corrupt;  // bytes after the end of the stream
  z_stream& s = *stream_;
  const auto* in = static_cast<const Bytef*>(data);
  // room shrinks as output reaches the sink; the limit covers this call only.
  uint64_t room = limit;
  while (length > 0) {
    const size_t piece = std::min(length, kMaxZInput);
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(piece);
    for (;;) {
      s.next_out = reinterpret_cast<Bytef*>(out_.get());
      s.avail_out = static_cast<uInt>(kModeZOutputChunk);
      const int rc = inflate(&s, Z_NO_FLUSH);
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
        return failed_ = ftpZStatus::Corrupt;
      const size_t produced = kModeZOutputChunk - s.avail_out;
      if (produced > 0) {
        // With room 100 and 65536 bytes produced, 100 bytes reach the sink and the call returns
        // LimitExceeded.
        const size_t give = static_cast<size_t>(std::min<uint64_t>(produced, room));
        if (give > 0 && !sink(out_.get(), give)) return failed_ = ftpZStatus::SinkFailed;
        totalOut_ += give;
        room -= give;
        if (give < produced) return failed_ = ftpZStatus::LimitExceeded;
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        // Only the input zlib consumed up to the stream end is counted.
        totalIn_ += piece - s.avail_in;
        // Leftover input in this piece or in later pieces means bytes follow the end of the
        // stream.
        if (s.avail_in > 0 || length > piece) return failed_ = ftpZStatus::Corrupt;
        return ftpZStatus::StreamEnd;
      }
      // Z_BUF_ERROR: no progress without more input. Otherwise go on while the output
      // was filled (more may be pending) or input is left.
      if (rc == Z_BUF_ERROR || (s.avail_in == 0 && s.avail_out != 0)) break;
    }
    totalIn_ += piece;
    in += piece;
    length -= piece;
  }
  return ftpZStatus::Ok;
}

ftpZStatus ftpModeZInflater::Finish() const {
  if (failed_ != ftpZStatus::Ok) return failed_;
  if (!stream_) return ftpZStatus::NotStarted;
  // A connection that received no byte at all counts as complete, giving an empty file.
  if (ended_ || totalIn_ == 0) return ftpZStatus::StreamEnd;
  return ftpZStatus::Truncated;
}

}  // namespace bv::ftp
