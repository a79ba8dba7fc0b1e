// MODE Z streams: downloads are checked with Python's zlib as an independent inflater,
// uploads are produced by it; hostile streams (bomb, truncation, corruption, trailing
// bytes) end with an error and bounded output.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/ftp/ftpModeZ.h"

namespace bv::ftp {
namespace {

// Creates a unique folder under /tmp with mkdtemp and removes it with rm -rf on destruction.
class TempDir {
 public:
  TempDir() {
    std::string t = "/tmp/ftpmodez_XXXXXX";
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& n) const { return path_ + "/" + n; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Compressible text: appends a line numbered by the current length until there are n bytes, then
// cuts to exactly n.
std::string textBytes(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + " of a compressible file\n";
  s.resize(n);
  return s;
}

// The download side as the transfer engine drives it: blocks of kModeZBlockSize, a short
// block finishes the stream, the end of data always calls Finish.
std::string deflateLikeEngine(const std::string& data, int level) {
  // A block shorter than kModeZBlockSize goes in with the last flag set and ends the loop; data
  // that is an exact multiple of the block size leaves on n == 0 with no last block, and Finish
  // alone closes the stream. Example: 2.5 blocks give two full blocks with the flag false, a half
  // block with it true, then Finish.
  ftpModeZDeflater z;
  EXPECT_TRUE(z.Begin(level));
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t n = std::min(kModeZBlockSize, data.size() - pos);
    if (n == 0) break;
    // Corrupt is the only status rejected here; any other status from Compress is accepted.
    EXPECT_NE(z.Compress(data.data() + pos, n, out, n < kModeZBlockSize), ftpZStatus::Corrupt);
    pos += n;
    if (n < kModeZBlockSize) break;
  }
  // Finish must report StreamEnd even when a last block was already passed, and Finished must then
  // hold.
  EXPECT_EQ(z.Finish(out), ftpZStatus::StreamEnd);
  EXPECT_TRUE(z.Finished());
  return out;
}

// Python's zlib serves as an independent inflater and deflater to check this code against.
bool havePython() { return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0; }

TEST(ModeZ, DownloadStreamsInflateWithPython) {
  if (!havePython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  struct Case { const char* what; std::string data; int level; };
  // Covers empty input, exact block multiples, a partial block after a full one, incompressible
  // data, and level 0, which stores without compressing.
  const Case cases[] = {
      {"empty", "", 6},
      {"one block exactly", textBytes(8192), 6},
      {"two blocks exactly", textBytes(16384), 9},
      {"block and a bit", textBytes(10000), 1},
      {"random", randomBytes(200000, 7), 6},
      {"level 0 stored", randomBytes(30000, 8), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string z = deflateLikeEngine(c.data, c.level);
    writeFile(dir.file("in.z"), z);
    // zlib.decompress raises on a malformed stream or a wrong checksum, so python exits non-zero
    // and the assertion fails.
    const std::string cmd = "python3 -c \"import sys,zlib; open(sys.argv[2],'wb').write("
                            "zlib.decompress(open(sys.argv[1],'rb').read()))\" '" +
                            dir.file("in.z") + "' '" + dir.file("out") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "python zlib refused the stream";
    EXPECT_EQ(readFile(dir.file("out")), c.data);
  }
}

TEST(ModeZ, UploadStreamsFromPython) {
  if (!havePython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  const std::string sizes[] = {"0", "8192", "10000", "300000"};
  for (const std::string& n : sizes) {
    SCOPED_TRACE(n);
    // Python compresses n random bytes; the stream is fed to us in odd-sized blocks.
    const std::string cmd = "python3 -c \"import sys,os,zlib; d=os.urandom(" + n +
                            "); open(sys.argv[1],'wb').write(d); c=zlib.compressobj(6); "
                            "open(sys.argv[2],'wb').write(c.compress(d)+c.flush())\" '" +
                            dir.file("plain") + "' '" + dir.file("z") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string plain = readFile(dir.file("plain"));
    const std::string z = readFile(dir.file("z"));
    ftpModeZInflater in;
    ASSERT_TRUE(in.Begin());
    std::string got;
    auto sink = [&](const char* p, size_t len) { got.append(p, len); return true; };
    ftpZStatus st = ftpZStatus::Ok;
    // Feeds 777 bytes at a time so block edges fall anywhere in the stream; only the last call's
    // status is kept, and it must be StreamEnd.
    for (size_t pos = 0; pos < z.size(); pos += 777) st = in.Inflate(z.data() + pos, std::min<size_t>(777, z.size() - pos), sink);
    EXPECT_EQ(st, ftpZStatus::StreamEnd);
    // Finish after the end still reports StreamEnd, and TotalOut counts every byte handed to the
    // sink.
    EXPECT_EQ(in.Finish(), ftpZStatus::StreamEnd);
    EXPECT_EQ(got, plain);
    EXPECT_EQ(in.TotalOut(), plain.size());
  }
}

TEST(ModeZ, RoundTripEveryBlockBoundary) {
  // Sizes one below, at and one above the block size, a multiple of it and more, each with its own
  // seed, inflated in a single call.
  for (size_t n : {size_t(0), size_t(1), kModeZBlockSize - 1, kModeZBlockSize, kModeZBlockSize + 1,
                   3 * kModeZBlockSize, size_t(100000)}) {
    SCOPED_TRACE(n);
    const std::string data = randomBytes(n, static_cast<unsigned>(n));
    const std::string z = deflateLikeEngine(data, 6);
    ftpModeZInflater in;
    ASSERT_TRUE(in.Begin());
    std::string got;
    EXPECT_EQ(in.Inflate(z.data(), z.size(), [&](const char* p, size_t len) { got.append(p, len); return true; }),
              ftpZStatus::StreamEnd);
    EXPECT_EQ(got, data);
  }
}

// A stream that inflates to 64 MiB of zeros from about 64 KiB: output stops at the limit,
// the sink never sees more, and the excess is dropped.
TEST(ModeZ, DecompressionBombStopsAtLimit) {
  ftpModeZDeflater d;
  ASSERT_TRUE(d.Begin(9));
  const std::string zeros(1 << 20, '\0');
  std::string bomb;
  // ftpZFlush::None with the last flag false lets the 64 MiB of zeros compress as one stream that
  // Finish closes.
  for (int i = 0; i < 64; ++i) d.Compress(zeros.data(), zeros.size(), bomb, false, ftpZFlush::None);
  d.Finish(bomb);
  // The whole stream must stay under 256 KiB for the inflation ratio this test relies on.
  ASSERT_LT(bomb.size(), 256u << 10);

  const uint64_t limit = 5'000'000;
  ftpModeZInflater in;
  ASSERT_TRUE(in.Begin());
  uint64_t seen = 0;
  size_t biggestPiece = 0;
  auto sink = [&](const char*, size_t len) {
    seen += len;
    biggestPiece = std::max(biggestPiece, len);
    return true;
  };
  ftpZStatus st = ftpZStatus::Ok;
  // room is the output still allowed; the fourth argument caps what a single Inflate call may
  // write.
  uint64_t room = limit;
  // Feeding stops once the status leaves Ok.
  for (size_t pos = 0; pos < bomb.size() && st == ftpZStatus::Ok; pos += 8192) {
    const uint64_t before = in.TotalOut();
    st = in.Inflate(bomb.data() + pos, std::min<size_t>(8192, bomb.size() - pos), sink, room);
    room -= in.TotalOut() - before;  // the caller charges what was written
  }
  EXPECT_EQ(st, ftpZStatus::LimitExceeded);
  // The sink sees exactly the limit, 5,000,000 bytes, and nothing beyond it.
  EXPECT_EQ(seen, limit);
  // Output reaches the sink in pieces no larger than kModeZOutputChunk.
  EXPECT_LE(biggestPiece, kModeZOutputChunk);
  // Finish keeps reporting the limit error after the stop.
  EXPECT_EQ(in.Finish(), ftpZStatus::LimitExceeded);
  EXPECT_EQ(ModeZStatusText(st), "Quota exceeded");
}

TEST(ModeZ, HostileStreamsAreErrors) {
  const std::string data = textBytes(50000);
  const std::string good = deflateLikeEngine(data, 6);
  // Inflates everything in one call; only when that succeeds does Finish decide, so a stream cut
  // short shows up as Truncated from Finish.
  auto run = [](const std::string& z) {
    ftpModeZInflater in;
    EXPECT_TRUE(in.Begin());
    ftpZStatus st = in.Inflate(z.data(), z.size(), [](const char*, size_t) { return true; });
    if (st == ftpZStatus::Ok || st == ftpZStatus::StreamEnd) st = in.Finish();
    return st;
  };
  EXPECT_EQ(run(good), ftpZStatus::StreamEnd);
  EXPECT_EQ(run(good.substr(0, good.size() / 2)), ftpZStatus::Truncated);
  EXPECT_EQ(run(good.substr(0, good.size() - 1)), ftpZStatus::Truncated);  // checksum cut
  std::string flipped = good;
  // Changing a byte of the last four, the Adler-32 checksum, gives Corrupt rather than Truncated.
  flipped[good.size() - 2] ^= 0x55;  // Adler-32 trailer
  EXPECT_EQ(run(flipped), ftpZStatus::Corrupt);
  EXPECT_EQ(run("this is not a zlib stream at all"), ftpZStatus::Corrupt);
  // Bytes after the end of a valid stream in the same call are Corrupt.
  EXPECT_EQ(run(good + "trailing"), ftpZStatus::Corrupt);
  // Bytes arriving in a later block after the end are an error too.
  ftpModeZInflater in;
  ASSERT_TRUE(in.Begin());
  auto sink = [](const char*, size_t) { return true; };
  EXPECT_EQ(in.Inflate(good.data(), good.size(), sink), ftpZStatus::StreamEnd);
  EXPECT_EQ(in.Inflate("x", 1, sink), ftpZStatus::Corrupt);
  EXPECT_EQ(in.Finish(), ftpZStatus::Corrupt);
  EXPECT_EQ(ModeZStatusText(ftpZStatus::Truncated), kModeZTruncatedText);
}

TEST(ModeZ, EmptyUploadIsAnEmptyFileAndSinkFailureStops) {
  // Finish with no input at all reports StreamEnd, so an empty upload becomes an empty file.
  ftpModeZInflater in;
  ASSERT_TRUE(in.Begin());
  EXPECT_EQ(in.Finish(), ftpZStatus::StreamEnd);

  const std::string z = deflateLikeEngine(textBytes(300000), 6);
  // Begin is called again on the same inflater to start a new stream.
  ASSERT_TRUE(in.Begin());
  int calls = 0;
  // The sink accepts its first piece and refuses the second; Inflate then stops with SinkFailed
  // and does not call the sink a third time.
  EXPECT_EQ(in.Inflate(z.data(), z.size(), [&](const char*, size_t) { return ++calls < 2; }),
            ftpZStatus::SinkFailed);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace bv::ftp
