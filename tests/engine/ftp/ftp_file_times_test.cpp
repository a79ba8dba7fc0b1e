// SIZE/MDTM/MFMT helpers: argument table, local and UTC targets with a pinned zone,
// and set/read round trips on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "engine/ftp/ftpFileTimes.h"

namespace bv::ftp {
namespace {

// A zone two hours east of UTC without daylight saving.
int64_t plusTwoHours(const struct tm& local) {
  struct tm t = local;
  return static_cast<int64_t>(::timegm(&t)) - 7200;
}

class TempDir {
 public:
  TempDir() {
    std::string t = "/tmp/ftptimes_XXXXXX";
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& n) const { return path_ + "/" + n; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(FileTimes, MdtmArgumentTable) {
  struct Row {
    const char* arg;
    bool mfmt, set, syntax, utc;
    int offset;
    const char* name;
    int64_t seconds;  // with the +2h zone; -1 = not checked
  };
  // 2004-01-01 12:34:56 UTC = 1072960496
  const Row rows[] = {
      {"notes.txt", false, false, false, false, 0, "notes.txt", -1},
      {"20040101123456 notes.txt", false, true, false, false, 0, "notes.txt", 1072960496 - 7200},
      {"20040101123456+60 notes.txt", false, true, false, true, 60, "notes.txt", 1072960496 + 3600},
      {"20040101123456-30 a b.txt", false, true, false, true, -30, "a b.txt", 1072960496 - 1800},
      {"20040101123456+1 notes.txt", false, true, false, true, 0, "notes.txt", 1072960496},  // "+1 n" no integer
      {"20040101123456.txt", false, true, false, false, 0, ".txt", -1},
      {"2004010112345.txt", false, false, false, false, 0, "2004010112345.txt", -1},   // 13 digits
      {"200401011234567.txt", false, false, false, false, 0, "200401011234567.txt", -1},  // 15 digits
      {"20041301123456 notes.txt", false, true, true, false, 0, "", -1},  // month 13
      {"20040230123456 notes.txt", false, true, true, false, 0, "", -1},  // 30 February
      {"20040101246056 notes.txt", false, true, true, false, 0, "", -1},  // hour 24
      {"18991230000000 notes.txt", false, true, true, false, 0, "", -1},  // before 9 Jan 1900
      {"20040101123456", false, true, true, false, 0, "", -1},            // no name
      {"20040101123456 notes.txt", true, true, false, true, 0, "notes.txt", 1072960496},  // MFMT: UTC
      {"", false, false, false, false, 0, "", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.arg);
    const ftpMdtmArgument a = ParseMdtmArgument(r.arg, r.mfmt);
    EXPECT_EQ(a.setTime, r.set);
    EXPECT_EQ(a.syntaxError, r.syntax);
    if (r.syntax) continue;
    EXPECT_EQ(a.utc, r.utc);
    EXPECT_EQ(a.offsetMinutes, r.offset);
    EXPECT_EQ(a.name, r.name);
    if (r.seconds >= 0) {
      EXPECT_EQ(MdtmTargetSeconds(a, plusTwoHours), r.seconds);
    }
  }
}

TEST(FileTimes, SetAndReadRoundTrip) {
  TempDir dir;
  const std::string f = dir.file("a.txt");
  std::ofstream(f) << "hello";
  // Local form through the pinned zone, then the UTC form; MDTM reads UTC.
  ftpMdtmArgument a = ParseMdtmArgument("20040101123456 a.txt");
  ASSERT_TRUE(SetFileWriteTime(f, MdtmTargetSeconds(a, plusTwoHours)));
  EXPECT_EQ(FileWriteTimeText(f), "20040101103456");
  EXPECT_EQ(MdtmReply(FileWriteTimeText(f)), "213 20040101103456");
  a = ParseMdtmArgument("20251231235959+0 a.txt");
  ASSERT_TRUE(SetFileWriteTime(f, MdtmTargetSeconds(a, plusTwoHours)));
  EXPECT_EQ(FileWriteTimeText(f), "20251231235959");
  a = ParseMdtmArgument("20251231235959 a.txt", true);  // MFMT round trip in UTC
  ASSERT_TRUE(SetFileWriteTime(f, MdtmTargetSeconds(a)));
  EXPECT_EQ(FileWriteTimeText(f), "20251231235959");

  // The access time is kept.
  struct stat before {}, after {};
  ::stat(f.c_str(), &before);
  ASSERT_TRUE(SetFileWriteTime(f, 1000000000));
  ::stat(f.c_str(), &after);
  EXPECT_EQ(before.st_atim.tv_sec, after.st_atim.tv_sec);

  // Folders are read but never set; missing names fail both ways.
  EXPECT_FALSE(SetFileWriteTime(dir.path(), 1000000000));
  EXPECT_EQ(FileWriteTimeText(dir.path() + "/").size(), 14u);
  EXPECT_FALSE(SetFileWriteTime(dir.file("missing"), 1000000000));
  EXPECT_EQ(FileWriteTimeText(dir.file("missing")), "");
}

TEST(FileTimes, SizeOfFilesOnly) {
  TempDir dir;
  const std::string f = dir.file("five");
  std::ofstream(f) << "12345";
  uint64_t size = 99;
  EXPECT_TRUE(RegularFileSize(f, size));
  EXPECT_EQ(SizeReply(size), "213 5");
  EXPECT_FALSE(RegularFileSize(dir.path(), size));
  EXPECT_FALSE(RegularFileSize(dir.file("none"), size));
  // A sparse file beyond 4 GiB reports its full size.
  const std::string big = dir.file("big");
  std::ofstream{big};
  ASSERT_EQ(::truncate(big.c_str(), 5LL << 30), 0);
  EXPECT_TRUE(RegularFileSize(big, size));
  EXPECT_EQ(size, 5ull << 30);
  EXPECT_EQ(NoSuchFileReply("x.txt"), "550 \"x.txt\": no such file or folder.");
  EXPECT_EQ(kSizeNotFoundReply, "550 Command failed: File not found..");
}

}  // namespace
}  // namespace bv::ftp
