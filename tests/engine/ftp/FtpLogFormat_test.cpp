/*
 * Tests the FTP log text helpers: the two date styles, a W3C header and its lines built from one
 * field-selection array, escaping that stops values from shifting fields or starting lines, the
 * rule that decides when a log is due for rotation, and the names given to rotated files.
 */
#include "engine/ftp/FtpLogFormat.h"

#include <gtest/gtest.h>

namespace bv::ftp {
namespace {

// tm_year counts from 1900 and tm_mon from 0; every other field stays zero.
struct tm at(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(FtpLogFormat, DateForms) {
  const auto t = at(2026, 3, 4, 5, 6, 7);
  // Style 1 puts the day first and style 2 the year first; rotation stamps use '-' throughout so
  // they can be used inside file names.
  EXPECT_EQ(LogDateTime(1, t), "04-03-2026 05:06:07");
  EXPECT_EQ(LogDateTime(2, t), "2026-03-04 05:06:07");
  EXPECT_EQ(RotationStamp(1, t), "04-03-2026-05-06-07");
  EXPECT_EQ(RotationStamp(2, t), "2026-03-04-05-06-07");
}

TEST(FtpLogFormat, HeaderAndLineAgreeOnTheFields) {
  std::array<bool, kLogFieldCount> fields{};
  fields.fill(true);
  const auto header = BuildW3CHeader(fields, at(2026, 1, 2, 3, 4, 5));
  ASSERT_EQ(header.size(), 4u);
  EXPECT_EQ(header[0], "#Software: Quillmark Brisvel Server");
  EXPECT_EQ(header[1], "#Version: 1.0");
  EXPECT_EQ(header[2], "#Date: 2026-01-02 03:04:05");
  EXPECT_EQ(header[3].rfind("#Fields: date time c-ip ", 0), 0u);
  // Both the #Fields line and each data line end with a space after their last item.
  EXPECT_EQ(header[3].back(), ' ');
  std::array<std::string, kLogFieldCount> values;
  const std::string all = BuildW3CLine(fields, values);
  std::string expected;
  // An empty value becomes "-", so every selected field still takes one "- " and the line holds
  // exactly kLogFieldCount blanks.
  for (int i = 0; i < kLogFieldCount; ++i) expected += "- ";
  EXPECT_EQ(all, expected);
  size_t blanks = 0;
  for (char c : all) blanks += c == ' ';
  EXPECT_EQ(blanks, static_cast<size_t>(kLogFieldCount));

  fields.fill(false);
  fields[17] = true;  // cs-version on, cs-host off
  const auto h2 = BuildW3CHeader(fields, at(2026, 1, 2, 3, 4, 5));
  // Only the selected field's name appears in the header, and only its value in the line.
  EXPECT_EQ(h2[3], "#Fields: cs-version ");
  values[17] = "-";
  EXPECT_EQ(BuildW3CLine(fields, values), "- ");
}

TEST(FtpLogFormat, ValuesCannotShiftFieldsOrForgeLines) {
  EXPECT_EQ(W3CValue(""), "-");
  EXPECT_EQ(W3CValue("a b"), "a+b");
  // Spaces become '+' and CR LF become %0D%0A, so a value can neither split into two fields nor
  // start a forged line.
  EXPECT_EQ(W3CValue("bob\r\n2026-01-01 x"), "bob%0D%0A2026-01-01+x");
  EXPECT_EQ(EscapeLogText(std::string("a\0b", 3)), "a%00b");
  // A host of "-" or empty falls back to the IP address, and the port "error" is left out.
  EXPECT_EQ(ClientTag("-", "10.0.0.1", "4000"), " (10.0.0.1) : 4000");
  EXPECT_EQ(ClientTag("", "10.0.0.1", "error"), " (10.0.0.1) : ");
  EXPECT_EQ(ClientTag("host.example", "10.0.0.1", "21"), " (host.example) : 21");
}

TEST(FtpLogRotation, DueAfterTheConfiguredAge) {
  const int64_t h = 3600;
  struct Row {
    int64_t age;
    int day, hour;
    bool due;
  } rows[] = {
      {37 * h, 1, 12, true}, {35 * h, 1, 12, false}, {36 * h, 1, 12, true}, {36 * h - 1, 1, 12, false},
      {999 * h, 0, 0, false}, {1 * h, 0, 1, true},   {0, 0, 1, false},
  };
  // Rotation is due once now - last reaches day*24 h + hour h: 1 day 12 h is 36 h, so 36 h is due
  // and 36 h - 1 s is not; day 0 with hour 0 is never due.
  for (const Row& r : rows) EXPECT_EQ(IsRotationDue(1000000, 1000000 + r.age, r.day, r.hour), r.due) << r.age;
}

TEST(FtpLogRotation, RotatedNames) {
  struct Row {
    int mode;
    const char* path;
    const char* old;
    const char* stamp;
    const char* next;
  } rows[] = {
      {1, "/l/x.log", "", "S1", "/l/x.log@S1.log"},
      {1, "/l/x.log@S1.log", "S1", "S2", "/l/x.log@S2.log"},
      // a path holding '@' of its own keeps it (only the exact old suffix goes)
      {1, "/l/a@b.log", "S1", "S2", "/l/a@b.log@S2.log"},
      {2, "/l/ftp.log", "", "S1", "/l/ftp@S1.log"},
      {2, "/l/ftp@S1.log", "S1", "S2", "/l/ftp@S2.log"},
      {2, "/l.d/ftp", "", "S1", "/l.d/ftp@S1.log"},
      {2, "/l/ftp.txt", "", "S1", "/l/ftp@S1.txt"},
  };
  // Mode 1 appends "@stamp.log" after dropping the exact "@old.log" suffix; mode 2 puts "@stamp"
  // in place of "@old" before the extension, uses ".log" when there is none, and ignores a dot in
  // a folder name.
  for (const Row& r : rows) EXPECT_EQ(RotatedLogPath(r.mode, r.path, r.old, r.stamp), r.next) << r.path;
}

}  // namespace
}  // namespace bv::ftp
