/*
 * Builds one gzip member in memory: the fixed header, raw deflate output from zlib, then a trailer
 * of CRC-32 and input length. Compress clears the output first, so each call starts a new member,
 * and leaves it empty on any failure; Output or TakeOutput read the result afterwards.
 */
#include "engine/web/CA2GZIPT.h"

#include <algorithm>
#include <limits>

namespace bv::web {
namespace {

constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0x0B};
// zlib takes its lengths as 32-bit counts: the input is fed in slices below that.
constexpr size_t kSlice = size_t{1} << 30;

}  // namespace

// Any level above 0 becomes -1, zlib's default; 0 and negative levels reach deflateInit2
// unchanged.
CA2GZIPT::CA2GZIPT(int level, size_t growthStep) : level_(level > 0 ? -1 : level), growthStep_(growthStep) {}

void CA2GZIPT::AppendLong(uint32_t v) {
  for (int i = 0; i < 4; ++i) output_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool CA2GZIPT::Compress(const void* data, size_t length) {
  output_.clear();
  if (length >= (uint64_t{1} << 32)) return false;
  z_stream z{};
  // Negative window bits make zlib write raw deflate data with no zlib header or checksum, since
  // the gzip header and trailer are written here.
  if (deflateInit2(&z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const size_t bound = ::deflateBound(&z, static_cast<uLong>(length)) + sizeof kHeader + 8;
  output_.reserve(std::max(bound, growthStep_));
  output_.append(reinterpret_cast<const char*>(kHeader), sizeof kHeader);

  const auto* in = static_cast<const unsigned char*>(data);
  size_t left = length;
  uLong crc = ::crc32(0, Z_NULL, 0);
  int rc = Z_OK;
  do {
    const size_t slice = std::min(left, kSlice);
    crc = ::crc32(crc, in, static_cast<uInt>(slice));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(slice);
    in += slice;
    left -= slice;
    // Only the last slice finishes the stream; an empty input still runs one pass with a
    // zero-length slice and Z_FINISH, giving a complete empty member.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      const size_t used = output_.size();
      // Each pass hands deflate all spare capacity, at least 4096 bytes, then trims the string
      // back to what deflate actually wrote.
      const size_t room = std::max<size_t>(output_.capacity() - used, 4096);
      output_.resize(used + room);
      z.next_out = reinterpret_cast<Bytef*>(output_.data() + used);
      z.avail_out = static_cast<uInt>(std::min<size_t>(room, std::numeric_limits<uInt>::max()));
      rc = ::deflate(&z, flush);
      output_.resize(used + (room - z.avail_out));
      if (rc == Z_STREAM_ERROR) break;
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc == Z_OK));
  } while (left > 0 && rc != Z_STREAM_ERROR);
  ::deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    output_.clear();
    return false;
  }
  AppendLong(static_cast<uint32_t>(crc));
  AppendLong(static_cast<uint32_t>(length));
  return true;
}

}  // namespace bv::web
