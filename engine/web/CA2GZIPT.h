// CA2GZIPT: one gzip member (RFC 1952) of a whole answer body, built in memory.
//
//   CA2GZIPT z(-1, growthStep);
//   if (z.Compress(data, length)) send(z.Output());   // else send the plain bytes
//
// The member: 1F 8B, method 8, no flags, no time, no extra flags, system byte 0x0B,
// raw deflate data, then the CRC-32 and the length of the input, least significant
// byte first. Any level above 0 is taken as zlib's default level; the caller decides
// whether to compress at all.
//
// Compress answers false when zlib fails at any step; the output is then empty and
// must not be sent (a member cut short would be a corrupt answer sent as a good one).
// Inputs of 4 GiB or more are refused the same way: the length field holds 32 bits.
//
// Owned by one connection, used on its worker thread.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bv::web {

class CA2GZIPT {
 public:
  // growthStep: the first capacity of the output and the step it grows by.
  explicit CA2GZIPT(int level = -1, size_t growthStep = 0);
  CA2GZIPT(const CA2GZIPT&) = delete;
  CA2GZIPT& operator=(const CA2GZIPT&) = delete;

  bool Compress(const void* data, size_t length);
  const std::string& Output() const { return output_; }
  std::string TakeOutput() { return std::move(output_); }

  // The growth step GzipRange uses for count bytes of input.
  static size_t GrowthStepFor(size_t count) { return ::compressBound(static_cast<uLong>(count)) + 32; }

 private:
  void AppendLong(uint32_t value);

  int level_;
  size_t growthStep_;
  std::string output_;
};

}  // namespace bv::web
