/*
 * MD5 over caller-held contexts. MD5Init sets the state; MD5Update buffers bytes into 64-byte
 * blocks for MD5Transform and keeps a 64-bit bit count; MD5Final pads, appends that count and
 * reads out the state words. GetMD5, StrMD5 and FileMD5 run that sequence once over memory or a
 * file and return the digest as hex text, feeding data in bounded pieces through MD5UpdateBuffer.
 */
#include "engine/net/codecs/Icsmd5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace bv::net::Icsmd5 {
namespace {

constexpr uint32_t kInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Sine-derived constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u, 0xFD469501u,
    0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u, 0xA679438Eu, 0x49B40821u,
    0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du, 0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u,
    0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu, 0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au,
    0xFFFA3942u, 0x8771F681u, 0x6D9D6122u, 0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u,
    0x289B7EC6u, 0xEAA127FAu, 0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u,
    0xF4292244u, 0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu, 0xEB86D391u,
};

// Callers pass shifts between 4 and 23 only, so neither shift reaches 32 bits.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Little-endian whatever the host order, as MD5 defines its words and length.
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

// One step of each round, written out so the compiler keeps every value in a
// register (a looped form with a switch runs about a third slower).
#define MD5_STEP(f, a, b, c, d, xk, t, s) \
  a += f(b, c, d) + (xk) + (t);          \
  a = rotl(a, s) + b

// F takes y where x has a 1 bit and z elsewhere; G takes x where z has a 1 bit and y elsewhere.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Each call mixes one block into the four state words in 64 steps, four rounds of 16, with the
// roles of a, b, c, d rotating by one position per step.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; i += 4) {
    MD5_STEP(MD5_F, a, b, c, d, x[i], kT[i], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[i + 1], kT[i + 1], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[i + 2], kT[i + 2], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[i + 3], kT[i + 3], 22);
  }
  for (int i = 16; i < 32; i += 4) {
    MD5_STEP(MD5_G, a, b, c, d, x[(5 * i + 1) & 15], kT[i], 5);
    MD5_STEP(MD5_G, d, a, b, c, x[(5 * i + 6) & 15], kT[i + 1], 9);
    MD5_STEP(MD5_G, c, d, a, b, x[(5 * i + 11) & 15], kT[i + 2], 14);
    MD5_STEP(MD5_G, b, c, d, a, x[(5 * i + 16) & 15], kT[i + 3], 20);
  }
  for (int i = 32; i < 48; i += 4) {
    MD5_STEP(MD5_H, a, b, c, d, x[(3 * i + 5) & 15], kT[i], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[(3 * i + 8) & 15], kT[i + 1], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[(3 * i + 11) & 15], kT[i + 2], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[(3 * i + 14) & 15], kT[i + 3], 23);
  }
  for (int i = 48; i < 64; i += 4) {
    MD5_STEP(MD5_I, a, b, c, d, x[(7 * i) & 15], kT[i], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[(7 * i + 7) & 15], kT[i + 1], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[(7 * i + 14) & 15], kT[i + 2], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[(7 * i + 21) & 15], kT[i + 3], 21);
  }
  // The block's result is added to the state it started from, and that sum chains into the next
  // block.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void MD5Init(TMD5Context& ctx) {
  // Zeroing first clears the bit count and the buffer, so a reused context starts empty.
  std::memset(&ctx, 0, sizeof ctx);
  std::memcpy(ctx.State, kInit, sizeof kInit);
}

void MD5Update(TMD5Context& ctx, const void* data, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Computed from the count before it grows: bits to bytes, modulo one block.
  size_t have = (ctx.Count[0] >> 3) & 63;  // bytes already in the buffer
  // The count is kept in bits across two 32-bit words, so it wraps at 2^64 bits.
  uint64_t bits = (uint64_t(ctx.Count[1]) << 32 | ctx.Count[0]) + uint64_t(count) * 8;
  ctx.Count[0] = uint32_t(bits);
  ctx.Count[1] = uint32_t(bits >> 32);
  // A partly filled buffer is completed first; if the new bytes cannot complete it, they are only
  // appended.
  if (have != 0) {
    size_t take = 64 - have;
    if (count < take) {
      std::memcpy(ctx.BufChar + have, in, count);
      return;
    }
    std::memcpy(ctx.BufChar + have, in, take);
    MD5Transform(ctx.State, ctx.BufChar);
    in += take;
    count -= take;
  }
  // Whole blocks go straight from the caller's memory without passing through the buffer.
  for (; count >= 64; in += 64, count -= 64) MD5Transform(ctx.State, in);
  if (count != 0) std::memcpy(ctx.BufChar, in, count);
}

void MD5UpdateBuffer(TMD5Context& ctx, const void* data, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  while (count > 0) {
    size_t piece = count < kUpdatePieceSize ? count : kUpdatePieceSize;
    MD5Update(ctx, in, piece);
    in += piece;
    count -= piece;
  }
}

void MD5Final(TMD5Digest& digest, TMD5Context& ctx) {
  uint8_t length[8];
  // The length is captured before padding, since the padding updates change Count.
  store32(length, ctx.Count[0]);
  store32(length + 4, ctx.Count[1]);
  size_t have = (ctx.Count[0] >> 3) & 63;
  static const uint8_t kPadding[64] = {0x80};
  // Padding brings the byte count to 56 modulo 64, leaving 8 bytes for the length. Example: 60
  // buffered bytes take 120 - 60 = 60 padding bytes, 0x80 followed by zeros.
  MD5Update(ctx, kPadding, have < 56 ? 56 - have : 120 - have);
  // This fills the last block exactly, so MD5Update runs a final transform and leaves nothing
  // buffered.
  MD5Update(ctx, length, 8);
  for (int i = 0; i < 4; ++i) store32(digest.data() + 4 * i, ctx.State[i]);
  // Clears the intermediate state, so the context must be initialised again before reuse.
  std::memset(&ctx, 0, sizeof ctx);
}

std::string DigestToHex(const TMD5Digest& digest) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string GetMD5(const void* data, size_t count) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5UpdateBuffer(ctx, data, count);
  TMD5Digest digest;
  MD5Final(digest, ctx);
  return DigestToHex(digest);
}

std::string StrMD5(std::string_view text) { return GetMD5(text.data(), text.size()); }

std::string FileMD5(const std::string& fileName) {
  std::string result;
  // Non-blocking open so that a FIFO cannot hang the caller; refused below.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + fileName);
  // Closes the descriptor on every exit from here on, thrown errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "cannot stat " + fileName);
  // Checked on the open descriptor, so the file that is read is the file that was tested.
  if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), fileName + " is no regular file");

  auto block = std::make_unique<uint8_t[]>(kFileBlockSize);
  TMD5Context ctx;
  MD5Init(ctx);
  for (;;) {
    // Fill a whole block (a read may return less) unless the file ends first.
    size_t filled = 0;
    while (filled < kFileBlockSize) {
      ssize_t n = ::read(fd, block.get() + filled, kFileBlockSize - filled);
      // A read interrupted by a signal is retried instead of failing.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + fileName);
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    if (filled > 0) MD5UpdateBuffer(ctx, block.get(), filled);
    // A short block means end of file. A file whose size is a multiple of the block size ends
    // after one more read returning 0 bytes, which adds nothing.
    if (filled < kFileBlockSize) break;
  }
  TMD5Digest digest;
  MD5Final(digest, ctx);
  result = DigestToHex(digest);
  return result;
}

}  // namespace bv::net::Icsmd5
