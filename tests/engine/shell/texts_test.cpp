// Stamps, size texts, ratios, number texts, owner tags, cache keys, URL escaping,
// shared records, address classes, the log buffer and header merging.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/LogLineBuffer.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/SharedRecords.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/TextHelpers.h"

namespace fs = std::filesystem;
using namespace bv::shell;

// UnixToDateTime counts days from the DateTime epoch: 1767225600 / 86400 = 20454 days since the
// unix epoch, plus the 25569 days between the two epochs, gives 46023.
TEST(Stamps, KnownInstantAndOrder) {
  // 2026-01-01 00:00:00 UTC is day 46023 after 1899-12-30.
  EXPECT_DOUBLE_EQ(UnixToDateTime(1767225600.0), 46023.0);
  // The fraction of a day maps to seconds, so 0.5 day adds 86400 / 2 = 43200 seconds.
  EXPECT_DOUBLE_EQ(DateTimeToUnix(46023.5), 1767225600.0 + 43200.0);
  ::setenv("TZ", "EST5", 1);  // five hours behind UTC, no daylight time
  ::tzset();
  // The bias is in minutes and is positive for a zone behind UTC; LocalToUtcDateTime adds it as
  // 300 / 1440 ≈ 0.2083 of a day.
  EXPECT_EQ(TimeZoneBiasMinutes(), 300);
  EXPECT_DOUBLE_EQ(LocalToUtcDateTime(46023.0), 46023.0 + 300.0 / 1440.0);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(TimeZoneBiasMinutes(), 0);
  ::unsetenv("TZ");
  ::tzset();
  uint64_t now = StampNow();
  double days = DateTimeNowUtc();
  // A stamp is the UTC DateTime in days times 1e8, so dividing by 1e8 gives days; the 1e-6 day
  // tolerance is about 0.086 seconds between the two clock reads.
  EXPECT_NEAR(static_cast<double>(now) / 1e8, days, 1e-6);
  // When the given stamp is ahead of the clock, the result is that stamp plus one; with 0, the
  // clock reading wins, so the result is still positive.
  EXPECT_EQ(NextStamp(now + 1000), now + 1001);  // never goes back, always increases
  EXPECT_GT(NextStamp(0), 0u);
  // The stamp is written in decimal before the first star; the text after it keeps its own stars,
  // and a line with no star reads as stamp 0.
  EXPECT_EQ(StampedLine(4602300000000ULL, "line*x"), "4602300000000*line*x");
  EXPECT_EQ(StampOfLine("4602300000000*line*x"), 4602300000000ULL);
  EXPECT_EQ(TextOfStampedLine("4602300000000*line*x"), "line*x");
  EXPECT_EQ(StampOfLine("no star"), 0u);
}

TEST(Stamps, FirstLineAfterStamp) {
  std::vector<std::string> lines;
  // The result is the index of the first line whose stamp is strictly greater than the one asked
  // for, or -1 if there is none.
  EXPECT_EQ(FirstLineAfterStamp(lines, 0, 0, 5), -1);
  for (uint64_t s : {10, 20, 20, 30, 40, 50, 60}) lines.push_back(StampedLine(s, "t"));
  EXPECT_EQ(FirstLineAfterStamp(lines, 0, 0, 1), 0);
  EXPECT_EQ(FirstLineAfterStamp(lines, 0, 0, 60), -1);
  // Both lines stamped 20, at indices 1 and 2, are skipped, so the answer is index 3.
  EXPECT_EQ(FirstLineAfterStamp(lines, 0, 0, 20), 3);
  EXPECT_EQ(FirstLineAfterStamp(lines, 0, 0, 45), 5);
  EXPECT_EQ(FirstLineAfterStamp(lines, 0, 0, 59), 6);
  // A second argument of 9 lies past the seven lines, so nothing is found.
  EXPECT_EQ(FirstLineAfterStamp(lines, 9, 0, 1), -1);
}

TEST(Texts, ByteSizeText) {
  struct Row { uint64_t count; bool exact; const char* text; };
  // The rows fix several rules. Without exact, a count under 1 MiB is shown in whole KB, cut down
  // (1536 and 1048575 give 1 and 1023), but any count from 1 to 1023 shows as 1KB. With exact,
  // counts under 1024 show in bytes, and 1048575 rounds to 1,024.00KB instead of moving up to MB.
  // Only about six significant digits are kept, so 2^64 bytes, which is 16,777,216 TB, prints as
  // 16,777,200.
  const Row rows[] = {
      {0, false, "0KB"}, {1023, false, "1KB"}, {1023, true, "1023Bytes"}, {0, true, "0Bytes"},
      {1536, false, "1KB"}, {1536, true, "1.50KB"}, {1048575, false, "1023KB"},
      {1048575, true, "1,024.00KB"}, {1048576, false, "1.00MB"}, {1048576, true, "1.00MB"},
      {1ULL << 30, false, "1.00GB"}, {1ULL << 40, true, "1.00TB"},
      {5000ULL << 40, false, "5,000.00TB"}, {1234567ULL << 40, false, "1,234,570.00TB"},
      {UINT64_MAX, false, "16,777,200.00TB"},
  };
  for (const auto& r : rows) EXPECT_EQ(ByteSizeText(r.count, r.exact), r.text) << r.count;
}

TEST(Texts, RatiosNumbersAndNames) {
  // The index points into the ten choices built below: 0.3334 is closest to 1/3 (index 2), and 4.0
  // is 4/1 (index 9). A ratio near no choice, such as 1.5 or 0.0005, gives 0.
  EXPECT_EQ(RatioChoiceIndex(0.3334), 2);
  EXPECT_EQ(RatioChoiceIndex(1.0), 5);
  EXPECT_EQ(RatioChoiceIndex(1.5), 0);
  EXPECT_EQ(RatioChoiceIndex(0.0005), 0);
  EXPECT_EQ(RatioChoiceIndex(4.0), 9);
  std::vector<std::string> list;
  CreateRatioChoices(list);
  EXPECT_EQ(list, (std::vector<std::string>{"0", "1/4", "1/3", "1/2", "3/4", "1/1", "4/3", "2/1",
                                             "3/1", "4/1"}));
  EXPECT_EQ(names::kProgramTitle, std::string(names::kProductTitle) + " " +
                                      std::string(names::kMajorMinorVersion));
  EXPECT_EQ(FloatToText(46000.125), "46000.125");
  // Spaces around the digits are trimmed. Trailing text, or a value past the int64 maximum of
  // about 9.22e18, returns the default instead.
  EXPECT_EQ(StrToInt64Def(" 42 ", 0), 42);
  EXPECT_EQ(StrToInt64Def("42x", 7), 7);
  EXPECT_EQ(StrToInt64Def("99999999999999999999", 7), 7);
  // A comma is not read as a decimal point, so the default comes back.
  EXPECT_DOUBLE_EQ(StrToFloatDef("1,5", 9), 9);
  EXPECT_TRUE(SameText("ABC", "abc"));
  EXPECT_TRUE(ContainsText("Content-Type", "TYPE"));
  EXPECT_FALSE(SystemVersionName().empty());
}

// Texts that stored files and peers depend on, spelt out once more here on purpose.
TEST(SharedNames, TextsThatFilesAndPeersRelyOn) {
  EXPECT_EQ(names::kProgramTitle, std::string(names::kProductTitle) + " " + "8.2");
  EXPECT_EQ(names::kProductTitle, "Quillmark Brisvel FTP/Web Server");
  EXPECT_EQ(names::kFullVersion, "8.2.7R");
  EXPECT_EQ(names::kMaximumNumberOfConnections, "MaximumNumberOfConnections65");
  EXPECT_EQ(names::kWebServerConnections, "WebServerConnections65");
  EXPECT_EQ(names::kEmptyDigest, std::string(32, '0'));
}

TEST(CacheKeys, ListingKeysAndPaths) {
  std::string key = FtpListingCacheKey("/ftp/pub", "LIST");
  // A listing key is the folder path plus a bracketed marker. CacheKeyToPath drops the marker but
  // keeps the trailing slash, while an empty command gives the plain path as the key.
  EXPECT_EQ(DisplayCacheKey(key), "/ftp/pub/<LIST|FTPDirList>");
  EXPECT_EQ(CacheKeyToPath(key), "/ftp/pub/");
  EXPECT_EQ(FtpListingCacheKey("/ftp/pub/a.txt", ""), "/ftp/pub/a.txt");
  EXPECT_EQ(CacheKeyToPath("/ftp/pub/a.txt"), "/ftp/pub/a.txt");
  // A real file whose name looks like a listing marker is just a file.
  EXPECT_EQ(CacheKeyToPath("/ftp/pub/<LIST|FTPDirList>"), "/ftp/pub/<LIST|FTPDirList>");
  std::string web = WebListingCacheKey("/www/docs", "Web", "*.example.org", "bob", "C=M");
  // A web listing key carries five parts in its marker, and IsListingKey tells it from a plain
  // file key.
  EXPECT_EQ(DisplayCacheKey(web), "/www/docs/<Web|*.example.org|bob|HTTPDirList|C=M>");
  EXPECT_EQ(CacheKeyToPath(web), "/www/docs/");
  EXPECT_TRUE(IsListingKey(web));
  EXPECT_FALSE(IsListingKey("/www/docs/x"));
}

TEST(OwnerTags, TagStripAndFind) {
  // The tag goes before the last extension of the last path part only. A name with no extension
  // takes it at the end, and a dot in a folder name is ignored.
  EXPECT_EQ(AddOwnerTag("report.pdf", "bob"), "report@bob.pdf");
  EXPECT_EQ(AddOwnerTag("README", "bob"), "README@bob");
  EXPECT_EQ(AddOwnerTag("/d.x/README", "bob"), "/d.x/README@bob");
  EXPECT_EQ(OwnerTagOf("/up/report@bob.pdf"), "bob");
  EXPECT_EQ(OwnerTagOf("/up/README@bob"), "bob");
  // An at sign in a folder name is not a tag, so nothing is found or stripped there.
  EXPECT_EQ(OwnerTagOf("/a@b/plain.txt"), "");
  EXPECT_EQ(StripOwnerTag("report@bob.pdf"), "report.pdf");
  EXPECT_EQ(StripOwnerTagFromPath("/up/README@bob"), "/up/README");
  EXPECT_EQ(StripOwnerTagFromPath("/a@b/plain.txt"), "/a@b/plain.txt");
  for (const char* name : {"report.pdf", "README", "a.tar.gz"})
    EXPECT_EQ(StripOwnerTag(AddOwnerTag(name, "carol")), name);

  char tmpl[] = "/tmp/bv-shell-tags-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  { std::ofstream(dir / "report@bob.pdf") << "x"; }
  { std::ofstream(dir / "README@bob") << "x"; }
  EXPECT_EQ(FindOwnerTaggedFile((dir / "report.pdf").string(), true, false),
            (dir / "report@bob.pdf").string());
  EXPECT_EQ(FindOwnerTaggedFile((dir / "README").string(), true, false),
            (dir / "README@bob").string());
  // When no tagged copy exists, the answer is the text "0", not an empty string. A name that
  // already has a tag comes back as it is.
  EXPECT_EQ(FindOwnerTaggedFile((dir / "other.pdf").string(), true, false), "0");
  EXPECT_EQ(FindOwnerTaggedFile((dir / "README@bob").string(), true, false),
            (dir / "README@bob").string());
  EXPECT_TRUE(OwnerTaggedFileExists((dir / "report@alice.pdf").string(), true));
  EXPECT_FALSE(OwnerTaggedFileExists((dir / "report@alice.pdf").string(), false));
  fs::remove_all(dir);
}

TEST(SharedRecords, UrlEscapingAliasesPreferencesRights) {
  EXPECT_EQ(ConvertLineURL(""), "");
  // Space, percent, backslash, tilde, DEL and bytes from 0x80 up become uppercase %XX, while dots,
  // slashes, colons and the punctuation on the next lines stay as they are.
  EXPECT_EQ(ConvertLineURL("a b%c\\d~e\xE9"), "a%20b%25c%5Cd%7Ee%E9");
  EXPECT_EQ(ConvertLineURL("../x/y.z:1"), "../x/y.z:1");
  EXPECT_EQ(ConvertLineURL("!$()+,-_"), "!$()+,-_");
  EXPECT_EQ(ConvertLineURL("\"#&'*;<=>?@[]^`{|}\x7f"),
            "%22%23%26%27%2A%3B%3C%3D%3E%3F%40%5B%5D%5E%60%7B%7C%7D%7F");
  std::string u = "a b";
  UrlEncodeInPlace(u);
  EXPECT_EQ(u, "a%20b");

  std::vector<aliasData> list = {{"/m/Music", "", 0}, {"/n/music/", "", 0}, {"/v/Video", "", 0},
                                 {"/", "", 0}};
  // The alias is the last path part with any trailing slash dropped, and the root becomes "root".
  // The number counts names equal when case is ignored, so Music gets 1, music gets 2 and Video
  // gets 1.
  NumberAliases(list);
  EXPECT_EQ(list[0].Alias, "Music");
  EXPECT_EQ(list[0].Number, 1);
  EXPECT_EQ(list[1].Alias, "music");
  EXPECT_EQ(list[1].Number, 2);
  EXPECT_EQ(list[2].Number, 1);
  EXPECT_EQ(list[3].Alias, "root");

  IniFile ini = IniFile::Parse("[Default]\nDefaultPageFontSize=big\n");
  // Keys that are missing take defaults, and the unreadable size "big" falls back to 1. Reading
  // back under "default" shows that section names are matched regardless of case.
  HTMLPreferences p = LoadHTMLPreferences(ini, "Default");
  EXPECT_EQ(p.Title, "Folder Listing..");
  EXPECT_EQ(p.BackgroundColor, "#");
  EXPECT_EQ(p.PlainTextColor, "#");
  EXPECT_EQ(p.FontFace, "verdana");
  EXPECT_EQ(p.FontSize, 1);
  p.LinkColor = "#00FF00";
  p.FontSize = 3;
  SaveHTMLPreferences(ini, "Default", p);
  EXPECT_EQ(LoadHTMLPreferences(ini, "default"), p);

  perDirectoryPermissions user, group;
  user.Upload = 1;
  group.List = 1;
  // Each right is set in the result when either side has it.
  perDirectoryPermissions both = CombinePermissions(user, group);
  perDirectoryPermissions want;
  want.Upload = want.List = 1;
  EXPECT_EQ(both, want);
  perDirectoryPermissions fresh = NewEntryPermissions();
  EXPECT_TRUE(fresh.Download && fresh.Inherit && fresh.List);
  EXPECT_FALSE(fresh.Upload || fresh.Delete || fresh.CreateFolder || fresh.RemoveFolder);
}

TEST(Addresses, ClassesAndLocalList) {
  struct Row { const char* address; int cls; };
  // Class 2 covers only second octets 16 through 31, so 32 and 5 fall to the general class 5.
  // Loopback and the all-zero address are both class 0.
  for (const auto& r : {Row{"172.16.0.1", 2}, Row{"172.31.9.9", 2}, Row{"172.32.0.1", 5},
                        Row{"172.5.0.1", 5}, Row{"192.168.0.1", 1}, Row{"169.254.3.4", 3},
                        Row{"10.1.1.1", 4}, Row{"127.0.0.1", 0}, Row{"0.0.0.0", 0},
                        Row{"8.8.8.8", 5}})
    EXPECT_EQ(ClassifyAddress(r.address), r.cls) << r.address;
  EXPECT_TRUE(IsPublicAddress("1.2.3.4"));
  EXPECT_FALSE(IsPublicAddress("1.2.34"));
  // This prefix test differs from the classes: link-local and the 100.64 block count as public
  // here.
  EXPECT_FALSE(IsPublicAddressByPrefix("172.20.1.1"));
  EXPECT_TRUE(IsPublicAddressByPrefix("169.254.1.1"));
  EXPECT_TRUE(IsPublicAddressByPrefix("100.64.0.1"));
  EXPECT_FALSE(IsPublicAddressByPrefix("127.0.0.1"));
  uint32_t addr;
  const unsigned char bytes[4] = {192, 168, 1, 20};
  std::memcpy(&addr, bytes, 4);
  EXPECT_EQ(AddressToText(addr), "192.168.1.20");

  SetLocalAddressSource([] { return std::vector<std::string>{}; });
  // With no addresses from the source, loopback is the only entry. GetPublicLocalAddress then
  // returns false but still fills in loopback.
  EXPECT_EQ(LocalAddressList(), std::vector<std::string>{"127.0.0.1"});
  std::string a;
  EXPECT_FALSE(GetPublicLocalAddress(a));
  EXPECT_EQ(a, "127.0.0.1");
  SetLocalAddressSource([] {
    return std::vector<std::string>{"0.0.0.0", "10.0.0.5", "192.168.1.2", "203.0.113.9"};
  });
  // The all-zero and private entries are skipped, leaving the one public address. LocalAddressLike
  // picks the local address of the same class, or an empty string when there is none.
  EXPECT_TRUE(GetPublicLocalAddress(a));
  EXPECT_EQ(a, "203.0.113.9");
  EXPECT_EQ(LocalAddressLike("192.168.7.7"), "192.168.1.2");
  EXPECT_EQ(LocalAddressLike("172.16.0.1"), "");
  // A null source goes back to the system list, which leaves out loopback.
  SetLocalAddressSource(nullptr);
  std::vector<std::string> real;
  GetLocalAddresses(real);
  for (const auto& r : real) EXPECT_NE(r, "127.0.0.1");
}

TEST(LogLineBuffer, BatchesOf32) {
  char tmpl[] = "/tmp/bv-shell-log-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  LogLineBatch buffer;
  // Up to 32 lines are held in memory; the 33rd writes those 32, each ending in CRLF, and keeps
  // only itself in the buffer.
  for (int i = 1; i <= 32; ++i) BufferLogLine(fd, "line " + std::to_string(i), buffer);
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 0);  // 32 lines still wait
  BufferLogLine(fd, "line 33", buffer);
  EXPECT_EQ(buffer.size(), 1u);
  off_t afterBatch = ::lseek(fd, 0, SEEK_END);
  EXPECT_GT(afterBatch, 0);
  FlushLogLines(fd, buffer);
  EXPECT_TRUE(buffer.empty());
  std::ifstream f(tmpl, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.substr(0, 8), "line 1\r\n");
  EXPECT_EQ(all.substr(all.size() - 9), "line 33\r\n");
  ::close(fd);
  ::unlink(tmpl);
}

TEST(HeaderMerge, StatusLineAndFields) {
  std::string block = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
  // The line without a colon and the part after the blank line are ignored. A field the block
  // already has, compared without case, keeps the block's value; new fields are added, and the
  // block's closing blank line goes.
  MergeHeaderLines("Status-less\r\ncontent-type: text/plain\r\nX-Extra: 1\r\n\r\nbody", block);
  EXPECT_EQ(block, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Extra: 1\r\n");
  block = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
  // A status line in the source replaces the block's status line, and a field with an empty value
  // is dropped.
  MergeHeaderLines("HTTP/1.1 302 Found\r\nLocation: /a\r\nEmpty: \r\n\r\n", block);
  EXPECT_EQ(block, "HTTP/1.1 302 Found\r\nServer: x\r\nLocation: /a\r\n");
  std::string same = block;
  MergeHeaderLines("no line end", same);
  EXPECT_EQ(same, block);
  SetHeaderField("Content-Length", "10", block);
  EXPECT_EQ(block, "HTTP/1.1 302 Found\r\nContent-Length: 10\r\nServer: x\r\nLocation: /a\r\n");
  SetHeaderField("Server", "y", block, true);
  EXPECT_TRUE(HasHeaderField(block, "SERVER"));
  EXPECT_NE(block.find("Server: y\r\n"), std::string::npos);
  EXPECT_EQ(block.find("Server: x"), std::string::npos);
  // A value that mentions another field's name does not count as that field.
  std::string b2 = "HTTP/1.1 200 OK\r\nX-Note: location: here\r\n";
  SetHeaderField("Location", "/b", b2);
  EXPECT_TRUE(HasHeaderField(b2, "location"));
  EXPECT_NE(b2.find("Location: /b"), std::string::npos);
  // The CR LF inside the value does not start a new field in the block.
  SetHeaderField("X-Bad", "a\r\nSet-Cookie: s=1", b2);
  EXPECT_FALSE(HasHeaderField(b2, "Set-Cookie"));
}
