/*
 * Compresses empty, short, highly repetitive and pseudo-random input with CA2GZIPT, checks the
 * fixed gzip header bytes and the trailing length field of each member, and inflates it with zlib
 * to confirm it gives back the input.
 */
#include "engine/web/CA2GZIPT.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace bv::web {
namespace {

std::string gunzip(const std::string& member) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper rather than a zlib one.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  std::string all;
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    all.append(out.data(), out.size() - z.avail_out);
  } while (rc == Z_OK);
  // Z_STREAM_END with no input left means exactly one complete member and nothing after it.
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  return all;
}

TEST(GzipMember, RoundTripAndLayout) {
  std::mt19937 rng(7);
  std::string random(300000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  for (const std::string& input : {std::string(), std::string("hello"), std::string(1 << 20, 'a'), random}) {
    CA2GZIPT z(1, CA2GZIPT::GrowthStepFor(input.size()));
    ASSERT_TRUE(z.Compress(input.data(), input.size()));
    const std::string& m = z.Output();
    ASSERT_GE(m.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(m[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(m[1]), 0x8B);
    EXPECT_EQ(m[2], 8);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(static_cast<unsigned char>(m[9]), 0x0B);
    const auto* t = reinterpret_cast<const unsigned char*>(m.data() + m.size() - 4);
    // The last four bytes hold the input length, little-endian; casting t[3] keeps the shift by 24
    // out of signed int.
    EXPECT_EQ(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24, input.size());
    EXPECT_EQ(gunzip(m), input);
  }
}

}  // namespace
}  // namespace bv::web
