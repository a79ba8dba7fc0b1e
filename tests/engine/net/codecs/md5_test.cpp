/*
 * Checks the Icsmd5 digests against the RFC 1321 suite. It also checks that MD5Init, MD5Update and
 * MD5Final give the same digest however the input is split, and that FileMD5 matches the system
 * md5sum tool for sizes around kFileBlockSize. Digests are compared as uppercase hex. A fixture
 * creates a per-process temp folder of seeded random files and removes it after each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "engine/net/codecs/Icsmd5.h"

namespace bv::net::Icsmd5 {
namespace {

TEST(Icsmd5, Rfc1321Suite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // StrMD5 returns the digest as 32 uppercase hex characters.
  for (const auto& [text, digest] : cases) EXPECT_EQ(StrMD5(text), digest) << '"' << text << '"';
  // bytes, not C strings: a NUL in the middle counts
  EXPECT_EQ(GetMD5("a\0b", 3), StrMD5(std::string("a\0b", 3)));
  EXPECT_NE(StrMD5(std::string("a\0b", 3)), StrMD5("a"));
}

TEST(Icsmd5, SplitUpdatesGiveTheSameDigest) {
  std::string data(100000, '\0');
  // The fixed seed keeps the 100000 random bytes the same on every run.
  std::mt19937 rng(1321);
  for (char& c : data) c = static_cast<char>(rng());
  const std::string whole = GetMD5(data.data(), data.size());
  // piece sizes around the 64-byte block and the 56-byte padding edge
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 4096u, 16385u}) {
    TMD5Context ctx;
    MD5Init(ctx);
    // std::min shortens the last piece when the data size is not a multiple of the piece size.
    for (size_t i = 0; i < data.size(); i += piece) MD5Update(ctx, data.data() + i, std::min(piece, data.size() - i));
    TMD5Digest d;
    MD5Final(d, ctx);
    EXPECT_EQ(DigestToHex(d), whole) << piece;
    // the context is cleared after the final step
    const TMD5Context zero{};
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
  }
  // lengths at the padding edges, fed whole and byte by byte
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    TMD5Context ctx;
    MD5Init(ctx);
    for (size_t i = 0; i < len; ++i) MD5Update(ctx, data.data() + i, 1);
    TMD5Digest d;
    MD5Final(d, ctx);
    EXPECT_EQ(DigestToHex(d), GetMD5(data.data(), len)) << len;
  }
}

class Md5FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps concurrent runs from sharing one folder.
    dir_ = testing::TempDir() + "md5_test_" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0700);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string makeFile(const std::string& name, size_t size) {
    std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    // The generator is seeded by size, so each file's content depends only on its length.
    std::mt19937 rng(static_cast<unsigned>(size));
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(rng()));
    return path;
  }

  // Reads the first 32 characters of md5sum's output, which is the hex digest, and uppercases them
  // to match FileMD5. It returns empty if popen fails, which the size assertion then catches.
  static std::string md5sum(const std::string& path) {
    std::string cmd = "md5sum '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    char buf[64] = {};
    size_t n = std::fread(buf, 1, 32, p);
    ::pclose(p);
    std::string hex(buf, n);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  }

  std::string dir_;
};

TEST_F(Md5FileTest, MatchesMd5sumAroundTheBlockSize) {
  // These sizes cover an empty file, a single byte, and final reads that fall short of, exactly
  // fill, or run past a block.
  for (size_t size : {size_t(0), size_t(1), kFileBlockSize - 1, kFileBlockSize, kFileBlockSize + 1,
                      3 * kFileBlockSize + 17}) {
    std::string path = makeFile("f" + std::to_string(size), size);
    std::string expected = md5sum(path);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(FileMD5(path), expected) << size;
  }
}

TEST_F(Md5FileTest, UnreadableFilesThrow) {
  EXPECT_THROW(FileMD5(dir_ + "/missing"), std::system_error);
  EXPECT_THROW(FileMD5(dir_), std::system_error);  // a folder
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(FileMD5(fifo), std::system_error);  // refused, never blocks
}

}  // namespace
}  // namespace bv::net::Icsmd5
