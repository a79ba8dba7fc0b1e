// Downloads through the shared cache: a miss fills the entry as it is read, the next
// download is a hit from memory, resumed and abandoned fills report only what they
// read, a file that grows while it is filled is sent whole but not kept, and the
// files the cache does not take come back as null (sent from disk).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/shell/CachedFileStream.h"

namespace fs = std::filesystem;

namespace bv::shell {
namespace {

class CachedDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cached-file-stream-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  static std::string randomBytes(size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }
  // Everything the stream yields, in blocks of the given size.
  static std::string drain(net::TNetStream& s, size_t block = 8192) {
    std::string out, buf(block, '\0');
    for (;;) {
      const int64_t n = s.Read(buf.data(), buf.size());
      EXPECT_GE(n, 0);
      if (n <= 0) return out;
      out.append(buf.data(), static_cast<size_t>(n));
    }
  }
  // Everything the stream yields as sendfile runs, each run taken only `take` bytes at a
  // time (a socket that fills up): the bytes are read from the run's descriptor.
  static std::string drainRuns(CachedFileStream& s, size_t want, int64_t take, std::vector<int>* fds = nullptr) {
    std::string out;
    for (;;) {
      CachedFileStream::Run run;
      EXPECT_TRUE(s.NextRun(want, run));
      EXPECT_GE(run.length, 0);
      if (run.length <= 0) return out;
      std::string part(static_cast<size_t>(std::min(run.length, take)), '\0');
      const ssize_t n = ::pread(run.fd, part.data(), part.size(), run.offset);
      EXPECT_GE(n, 0);
      if (n <= 0) return out;  // a run from the file met its end
      out.append(part.data(), static_cast<size_t>(n));
      s.Advance(n);
      if (fds) fds->push_back(run.fd);
    }
  }
  int64_t hitsOf(const std::string& key) {
    for (const auto& item : cache_.GetDisplayData().Items)
      if (item.Key == key) return item.HitCount;
    return -1;
  }

  fs::path dir_;
  int64_t now_ = 1000000;
  serverCache cache_{[this] { return now_; }};
};

TEST_F(CachedDownloadTest, MissFillsThenHitsServeTheSameBytes) {
  const std::string bytes = randomBytes(100'003);
  const std::string f = file("a.bin", bytes);
  {
    auto s = OpenCachedFile(cache_, f, 0);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->IsHit());
    EXPECT_EQ(drain(*s, 4096), bytes);
  }
  // The disk now holds other bytes (the entry is not due for a check): a hit never reads it.
  std::string other = bytes;
  other[5] ^= 1;
  file("a.bin", other);
  for (int i = 1; i <= 2; ++i) {
    auto s = OpenCachedFile(cache_, f, 0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->IsHit());
    EXPECT_EQ(drain(*s, 65536), bytes);
    EXPECT_EQ(hitsOf(f), i);
  }
  // A resumed hit, and seeking inside a hit.
  auto s = OpenCachedFile(cache_, f, 99'000);
  ASSERT_TRUE(s && s->IsHit());
  EXPECT_EQ(drain(*s), bytes.substr(99'000));
  EXPECT_EQ(s->Seek(10, SEEK_SET), 10);
  EXPECT_EQ(s->Seek(-3, SEEK_END), 100'000);
  EXPECT_EQ(drain(*s), bytes.substr(100'000));
  EXPECT_EQ(s->Write("x", 1), -1);
}

TEST_F(CachedDownloadTest, ResumedAndAbandonedFillsReportOnlyWhatTheyRead) {
  const std::string bytes = randomBytes(50'000);
  const std::string f = file("b.bin", bytes);
  {
    auto s = OpenCachedFile(cache_, f, 1000);  // resumed: fills 1000..end only
    ASSERT_TRUE(s && !s->IsHit());
    EXPECT_EQ(drain(*s), bytes.substr(1000));
  }
  {
    auto s = OpenCachedFile(cache_, f, 0);  // still incomplete: fills again
    ASSERT_TRUE(s && !s->IsHit());
    std::string block(500, '\0');
    ASSERT_EQ(s->Read(block.data(), block.size()), 500);  // then the client goes away
  }
  {
    auto s = OpenCachedFile(cache_, f, 0);  // 0..500 and 1000..end leave a gap
    ASSERT_TRUE(s && !s->IsHit());
    EXPECT_EQ(drain(*s), bytes);
  }
  auto s = OpenCachedFile(cache_, f, 0);
  ASSERT_TRUE(s && s->IsHit());
  EXPECT_EQ(drain(*s), bytes);
  s.reset();
  // Every read and fill has ended: nothing holds the entry any more.
  cache_.RemoveAll();
  EXPECT_EQ(cache_.EntryCount(), 0u);
}

TEST_F(CachedDownloadTest, AFileThatGrowsWhileFilledIsSentWholeButNotKept) {
  const std::string f = file("grow.bin", std::string(20'000, 'a'));
  auto s = OpenCachedFile(cache_, f, 0);
  ASSERT_TRUE(s && !s->IsHit());
  std::string head(8192, '\0');
  ASSERT_EQ(s->Read(head.data(), head.size()), 8192);
  { std::ofstream(f, std::ios::binary | std::ios::app) << std::string(10'000, 'b'); }
  EXPECT_EQ(head + drain(*s), std::string(20'000, 'a') + std::string(10'000, 'b'));
  s.reset();
  EXPECT_EQ(cache_.EntryCount(), 0u);  // two versions never make one entry
  EXPECT_EQ(cache_.GetUsedBytes(), 0u);
}

// Entries of 64 KiB and more live in a memory file: a fill copies the file into it and
// hands out runs of it, whatever part of each run the socket takes; once complete the
// entry is sealed, and hits hand out runs of the same memory file.
TEST_F(CachedDownloadTest, RunsForSendfileFromTheEntrysMemoryFile) {
  struct Case {
    size_t size;
    int64_t offset;
    size_t want;
    int64_t take;
  } cases[] = {
      {3 << 20, 0, 1 << 20, 1 << 20},       // whole runs
      {3 << 20, 0, 1 << 20, 100'001},       // the socket takes odd parts of each run
      {200'000, 0, 4096, 1000},             // small steps
      {1 << 20, 12'345, 1 << 20, 300'000},  // a resumed download fills from its offset only
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    const std::string bytes = randomBytes(c.size);
    const std::string f = file("r" + std::to_string(i++) + ".bin", bytes);
    {
      auto fill = OpenCachedFile(cache_, f, c.offset);
      ASSERT_TRUE(fill && !fill->IsHit());
      EXPECT_EQ(drainRuns(*fill, c.want, c.take), bytes.substr(static_cast<size_t>(c.offset)));
    }
    if (c.offset > 0) {  // the head is missing: the next download completes the entry
      auto fill = OpenCachedFile(cache_, f, 0);
      ASSERT_TRUE(fill && !fill->IsHit());
      EXPECT_EQ(drain(*fill, 70'000), bytes);
    }
    auto hit = OpenCachedFile(cache_, f, 0);
    ASSERT_TRUE(hit && hit->IsHit());
    std::vector<int> fds;
    EXPECT_EQ(drainRuns(*hit, c.want, c.take, &fds), bytes);
    ASSERT_FALSE(fds.empty());
    EXPECT_GE(::fcntl(fds[0], F_GET_SEALS) & F_SEAL_WRITE, F_SEAL_WRITE);
  }
}

// A hit whose entry is a memory file offers the rest of it to sendfile (as a web answer
// takes it), from wherever the reader stands; a fill and a heap entry do not.
TEST_F(CachedDownloadTest, AHitOffersTheRestOfItsMemoryFileToSendfile) {
  const std::string bytes = randomBytes(300'000);
  const std::string f = file("slice.bin", bytes);
  int fd = -1;
  int64_t offset = -1, count = -1;
  {
    auto fill = OpenCachedFile(cache_, f, 0);
    ASSERT_TRUE(fill && !fill->IsHit());
    EXPECT_FALSE(fill->FileSlice(fd, offset, count));
    EXPECT_EQ(drain(*fill), bytes);
  }
  auto hit = OpenCachedFile(cache_, f, 0);
  ASSERT_TRUE(hit && hit->IsHit());
  ASSERT_TRUE(hit->FileSlice(fd, offset, count));
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(count, 300'000);
  ASSERT_EQ(hit->Seek(250'000, SEEK_CUR), 250'000);
  ASSERT_TRUE(hit->FileSlice(fd, offset, count));
  EXPECT_EQ(offset, 250'000);
  ASSERT_EQ(count, 50'000);
  std::string tail(50'000, '\0');
  ASSERT_EQ(::pread(fd, tail.data(), tail.size(), offset), 50'000);
  EXPECT_EQ(tail, bytes.substr(250'000));

  const std::string small = file("small.txt", "a heap entry");
  {
    auto fill = OpenCachedFile(cache_, small, 0);
    ASSERT_TRUE(fill);
    drain(*fill);
  }
  auto smallHit = OpenCachedFile(cache_, small, 0);
  ASSERT_TRUE(smallHit && smallHit->IsHit());
  EXPECT_FALSE(smallHit->FileSlice(fd, offset, count));
  EXPECT_EQ(drain(*smallHit), "a heap entry");
}

TEST_F(CachedDownloadTest, RunsOfAFileThatGrowsComeFromTheFilePastTheEntry) {
  const std::string f = file("grow.bin", std::string(100'000, 'a'));
  auto s = OpenCachedFile(cache_, f, 0);
  ASSERT_TRUE(s && !s->IsHit());
  CachedFileStream::Run run;
  ASSERT_TRUE(s->NextRun(60'000, run));
  ASSERT_EQ(run.length, 60'000);
  s->Advance(run.length);
  { std::ofstream(f, std::ios::binary | std::ios::app) << std::string(50'000, 'b'); }
  EXPECT_EQ(drainRuns(*s, 30'000, 30'000), std::string(40'000, 'a') + std::string(50'000, 'b'));
  s.reset();
  EXPECT_EQ(cache_.EntryCount(), 0u);  // two versions never make one entry
}

TEST_F(CachedDownloadTest, FilesTheCacheDoesNotTakeAreSentFromDisk) {
  const std::string small = file("small.bin", "abc");
  const std::string big = file("big.bin", std::string(4096, 'z'));
  fs::create_directories(dir_ / "folder");
  cache_.SetCacheSize(1024);
  EXPECT_FALSE(OpenCachedFile(cache_, big, 0));                         // above the limit
  EXPECT_FALSE(OpenCachedFile(cache_, (dir_ / "folder").string(), 0));  // not a file
  EXPECT_FALSE(OpenCachedFile(cache_, (dir_ / "none").string(), 0));    // no such file
  EXPECT_EQ(cache_.EntryCount(), 0u);
  {
    auto first = OpenCachedFile(cache_, small, 0);
    ASSERT_TRUE(first && !first->IsHit());
    // One download fills an entry at a time: a second one meanwhile reads the disk.
    EXPECT_FALSE(OpenCachedFile(cache_, small, 0));
    EXPECT_EQ(drain(*first), "abc");
  }
  auto hit = OpenCachedFile(cache_, small, 0);
  ASSERT_TRUE(hit && hit->IsHit());
  hit.reset();
  cache_.SetFileCacheEnabled(false);
  EXPECT_FALSE(OpenCachedFile(cache_, small, 0));
}

}  // namespace
}  // namespace bv::shell
