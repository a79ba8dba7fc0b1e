/*
 * Checks the FTP server helpers: decimal parsing and zero padding, MDTM timestamp text, local/UTC
 * conversion, Unix listing lines, file size and time access, and MLST fact parsing. Time-zone
 * tests pin TZ to a fixed central European rule through ScopedTz, so the expected hours do not
 * depend on the machine. ScopedTz restores or unsets the previous TZ when it is destroyed. File
 * tests work in a mkdtemp folder under /tmp.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/net/ftp/FtpListFormat.h"
#include "engine/net/ftp/FtpSrvHelpers.h"

namespace bv::net::Ftpsrvt {
namespace {

class ScopedTz {
 public:
  // tzset is needed after each change so that the C library rereads TZ.
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Adds the date part and the time-of-day part into one TDateTime, failing the test on any invalid
// part.
TDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  TDateTime date = 0, time = 0;
  EXPECT_TRUE(TryEncodeDate(y, mo, d, date));
  EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, time));
  return date + time;
}

TEST(FtpSrvHelpers, DecimalReaders) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"  123abc", 123}, {"abc", 0}, {"-5", 0}, {"\t5", 0}, {"", 0},
               {"5000000000", 5000000000LL}, {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(atoi64(c.text), c.want) << c.text;
  EXPECT_EQ(atoi("  42;"), 42);
  // 4294967297 is 2^32 + 1, so 32-bit wrapping leaves 1.
  EXPECT_EQ(atoi("4294967297"), 1);  // wraps
  EXPECT_EQ(ZeroPad(7, 3), "007");
  // ZeroPad pads to the width but never truncates a wider number.
  EXPECT_EQ(ZeroPad(1234, 2), "1234");
}

TEST(FtpSrvHelpers, TimeDateStrAndMdtm) {
  EXPECT_EQ(TimeDateStr(at(2024, 1, 31, 23, 59, 59, 123)), "20240131235959.123");
  EXPECT_EQ(TimeDateStr(at(2024, 2, 29, 0, 0, 0)), "20240229000000.000");
  EXPECT_EQ(TimeDateStr(at(2044, 12, 31, 12, 0, 0)), "20441231120000.000");
  struct Case {
    const char* text;
    const char* want;  // TimeDateStr, or "0" / "-1"
  } cases[] = {
      {"2024013123595", "0"},
      {"20241301000000", "0"},
      {"20240100000000", "0"},
      {"20240230000000", "-1"},
      {"20240101246000", "-1"},
      {"20240101123000", "20240101123000.000"},
      {"20240101123000.250", "20240101123000.250"},
      {"20240101123000.2", "20240101123000.000"},
      {"2024010112300x", "0"},
  };
  for (const auto& c : cases) {
    const TDateTime v = MDTM2Date(c.text);
    if (std::string(c.want) == "0")
      EXPECT_EQ(v, 0) << c.text;
    else if (std::string(c.want) == "-1")
      EXPECT_EQ(v, -1) << c.text;
    else
      EXPECT_EQ(TimeDateStr(v), c.want) << c.text;
  }
}

TEST(FtpSrvHelpers, UtcConversionUsesTheOffsetOfTheInstant) {
  // Local time is UTC+1 in winter and UTC+2 from the last Sunday of March until the last Sunday of
  // October at 03:00.
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // Summer and winter stamps convert with their own offsets, whatever today is.
  EXPECT_EQ(TimeDateStr(DateTimeToUTC(at(2024, 7, 1, 12, 0, 0))), "20240701100000.000");
  EXPECT_EQ(TimeDateStr(DateTimeToUTC(at(2024, 1, 15, 12, 0, 0, 500))), "20240115110000.500");
  EXPECT_EQ(TimeDateStr(UTCToLocalDT(at(2024, 7, 1, 10, 0, 0))), "20240701120000.000");
  // 00:59:59 UTC on Oct 27 is the last summer second, giving 02:59:59 local. One second later the
  // offset is +1, giving 02:00 again, so the local clock repeats.
  EXPECT_EQ(TimeDateStr(UTCToLocalDT(at(2024, 10, 27, 0, 59, 59))), "20241027025959.000");
  EXPECT_EQ(TimeDateStr(UTCToLocalDT(at(2024, 10, 27, 1, 0, 0))), "20241027020000.000");
}

TEST(FtpSrvHelpers, ListingLinesUseTheOffsetOfEachStamp) {
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  FtpListEntry e{"f", false, false, 0644, 1, 0, 0};
  struct Case {
    int64_t mtime;
    const char* want;
  } cases[] = {
      {1719828000, "Jul 01 12:00 f"},  // 2024-07-01 10:00 UTC, summer time
      {1705312800, "Jan 15 11:00 f"},  // 2024-01-15 10:00 UTC, winter time
      {1729990799, "Oct 27 02:59 f"},  // last second of summer time
      {1729990800, "Oct 27 02:00 f"},  // first second of winter time
  };
  for (const auto& c : cases) {
    e.mtime = c.mtime;
    const std::string line = FormatUnixListLine(e, 2024);
    // Compares only the tail: month, day, time, name and the closing CRLF.
    EXPECT_EQ(line.substr(line.size() - std::strlen(c.want) - 2), std::string(c.want) + "\r\n") << line;
  }
}

TEST(FtpSrvHelpers, FileTimesAndSizes) {
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  char dir[] = "/tmp/ftphelpersXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string f = std::string(dir) + "/f";
  const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(GetFileSize64(f), 0);
  EXPECT_EQ(GetFileSize64(f + "x"), -1);
  // Truncating to 5 GiB creates a sparse file, so sizes above 32 bits are checked without writing
  // any data.
  ASSERT_EQ(::truncate(f.c_str(), 5LL << 30), 0);  // sparse, 5 GiB
  EXPECT_EQ(GetFileSize64(f), 5LL << 30);

  // UpdateUFileAge takes UTC and keeps the milliseconds. UpdateFileAge takes local time: 12:00:01
  // in summer is 10:00:01 UTC, and in winter it is 11:00:01 UTC.
  ASSERT_TRUE(UpdateUFileAge(f, at(2024, 7, 1, 10, 0, 0, 250)));
  EXPECT_EQ(FileUtcStr(f), "20240701100000.250");
  ASSERT_TRUE(UpdateFileAge(f, at(2024, 7, 1, 12, 0, 1)));  // summer local time
  EXPECT_EQ(FileUtcStr(f), "20240701100001.000");
  ASSERT_TRUE(UpdateFileAge(f, at(2024, 1, 1, 12, 0, 1)));  // winter local time
  EXPECT_EQ(FileUtcStr(f), "20240101110001.000");
  // Uses the packed DOS layout: year−1980, month and day in the high 16 bits, and hour, minute and
  // seconds/2 in the low 16. The odd second of 12:00:01 is lost, since 1/2 = 0.
  const int32_t packed = FileAgeOfPath(f);
  EXPECT_EQ((packed >> 16) & 0xffff, ((2024 - 1980) << 9) | (1 << 5) | 1);
  EXPECT_EQ(packed & 0xffff, (12 << 11) | (0 << 5) | 0);
  EXPECT_FALSE(UpdateUFileAge(std::string(dir), at(2024, 1, 1, 0, 0, 0)));  // a folder
  EXPECT_FALSE(UpdateUFileAge(f + "x", at(2024, 1, 1, 0, 0, 0)));
  EXPECT_EQ(FileUtcStr(f + "x"), "");

  const int rfd = ::open(f.c_str(), O_RDONLY);
  // Both seeks land beyond 4 GiB, so 64-bit offsets pass through intact.
  EXPECT_EQ(MySeek64(rfd, 4LL << 30, SEEK_SET), 4LL << 30);
  EXPECT_EQ(MySeek64(rfd, 0, SEEK_END), 5LL << 30);
  ::close(rfd);
  ::unlink(f.c_str());
  ::rmdir(dir);
}

TEST(FtpSrvHelpers, MlsFacts) {
  // A fact value must end with ';'. "size=10 x" has none, and an absent fact also gives "".
  EXPECT_EQ(GetMlsFact("size=10;type=file; x", "size="), "10");
  EXPECT_EQ(GetMlsFact("type=file;size=10 x", "size="), "");
  EXPECT_EQ(GetMlsFact("type=file;", "size="), "");
  std::string name, type, perm;
  int64_t size = 1;
  TDateTime modify = 1;
  // Text with a leading blank and no fact list fails, and the outputs are reset: size goes from 1
  // to 0.
  EXPECT_FALSE(DecodeMlsResp64(" size=1; x", name, type, perm, size, modify));
  EXPECT_EQ(name, "");
  EXPECT_EQ(size, 0);
  // Fact names match regardless of case, the name after "; " may contain spaces, and the size
  // exceeds 32 bits.
  ASSERT_TRUE(DecodeMlsResp64("Size=6000000000;Type=file;Perm=r;Modify=20240101123000; My File",
                              name, type, perm, size, modify));
  EXPECT_EQ(name, "My File");
  EXPECT_EQ(type, "file");
  EXPECT_EQ(perm, "r");
  EXPECT_EQ(size, 6000000000LL);
  EXPECT_EQ(TimeDateStr(modify), "20240101123000.000");
  int32_t size32 = 0;
  ASSERT_TRUE(DecodeMlsResp("size=12;type=dir; d", name, type, perm, size32, modify));
  EXPECT_EQ(size32, 12);
}

}  // namespace
}  // namespace bv::net::Ftpsrvt
