// MD5 message digests (RFC 1321): a running context for digests built piece by
// piece (HTTP Digest authentication, the FTP file index) and one-call helpers for
// texts, byte blocks and whole files. Text results are 32 upper-case hexadecimal
// digits in digest byte order.
//
// Plain functions over caller-owned state; thread-safe as long as one context is
// used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bv::net::Icsmd5 {

struct TMD5Context {
  uint32_t State[4];   // A, B, C, D
  uint32_t Count[2];   // number of bits hashed, low word first
  uint8_t BufChar[64]; // bytes waiting for a full block
};

using TMD5Digest = std::array<uint8_t, 16>;

inline constexpr size_t kFileBlockSize = 102400;   // bytes read per file block
inline constexpr size_t kUpdatePieceSize = 16384;  // bytes fed per update piece

// Clears the context and sets the initial state words.
void MD5Init(TMD5Context& ctx);
// Adds bytes to the digest.
void MD5Update(TMD5Context& ctx, const void* data, size_t count);
// MD5Update in pieces of at most kUpdatePieceSize bytes.
void MD5UpdateBuffer(TMD5Context& ctx, const void* data, size_t count);
// Pads, writes the digest and clears the context.
void MD5Final(TMD5Digest& digest, TMD5Context& ctx);
// The compression function over one 64-byte block.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// 32 upper-case hexadecimal digits.
std::string DigestToHex(const TMD5Digest& digest);
std::string GetMD5(const void* data, size_t count);
std::string StrMD5(std::string_view text);

// Digest of a regular file, read from its start in blocks of kFileBlockSize
// bytes. Throws std::system_error when the file cannot be opened or read, or is
// no regular file (a FIFO or device would block or never end).
std::string FileMD5(const std::string& fileName);

}  // namespace bv::net::Icsmd5
