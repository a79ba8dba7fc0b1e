/*
 * Checks the system helpers on a POSIX host: path separators and joining, temporary files, writing
 * to a descriptor, random UUID texts, user and host names, and readable size texts. Several tests
 * compare against live system calls such as stat, pipe and gethostname.
 */
#include "engine/web/isapi/DXSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

namespace bv::isapi {
namespace {

TEST(DXSystem, PathsUseThisSystemsSeparator) {
  EXPECT_EQ(ToDOSSlashes("a/b\\c"), "a\\b\\c");
  EXPECT_EQ(ToOSSlashes("a\\b/c"), "a/b/c");
  // "." and ".." are resolved against the base: up from /srv/www to /srv, then into cgi/x.
  EXPECT_EQ(ChangeDir("/srv/www", "../cgi/./x"), "/srv/cgi/x");
  EXPECT_EQ(AddBackSlash("a"), "a/");
  EXPECT_EQ(AddBackSlash("a/"), "a/");
  EXPECT_EQ(NoBackSlash("a/"), "a");
  EXPECT_EQ(NoBackSlash("a"), "a");
  // An absolute name is kept as it is; a relative one is joined under the base with a separator.
  EXPECT_EQ(GetAbsoluteFileName("/base", "/abs/x"), "/abs/x");
  EXPECT_EQ(GetAbsoluteFileName("/base", "rel/x"), "/base/rel/x");
  EXPECT_EQ(GetTempDirectory().back(), '/');
}

TEST(DXSystem, TempFileIsNewAndEmpty) {
  // Two calls with one prefix must name different files inside the temp directory, each created
  // empty; the test unlinks both afterwards.
  std::string a = GetTempFile("bv-dx-"), b = GetTempFile("bv-dx-");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(GetTempDirectory() + "bv-dx-", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
}

TEST(DXSystem, WriteFileWritesEverything) {
  int fds[2];
  // A pipe gives a real descriptor to write to, and -1 shows that a failed write returns false.
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(WindowsWriteFile(fds[1], "hello", 5));
  char buf[8] = {};
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 5);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(WindowsWriteFile(-1, "x", 1));
  // A null pointer counts as an empty string.
  EXPECT_EQ(PCharLen(nullptr), 0u);
  EXPECT_EQ(PCharLen("abc"), 3u);
}

TEST(DXSystem, UuidsAreRandomVersionFour) {
  // Version 4 puts 4 first in the third group and 8, 9, A or B first in the fourth, all in
  // upper-case hex.
  std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = MakeUUID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // 100 distinct values from 100 calls show ids are not repeated.
  EXPECT_EQ(seen.size(), 100u);
  // RawUUID is the 32 digits without dashes; the packed form is 16 bytes with the version in the
  // high nibble of byte 6.
  EXPECT_TRUE(std::regex_match(RawUUID(), std::regex("[0-9A-F]{12}4[0-9A-F]{19}")));
  std::string packed = MakeUUIDPacked();
  ASSERT_EQ(packed.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(packed[6]) >> 4, 4);
}

TEST(DXSystem, NamesOfUserAndMachine) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // GetComputerName keeps only the first 15 characters of the host name.
  EXPECT_EQ(GetComputerName(), std::string(host).substr(0, 15));
  EXPECT_FALSE(GetUserName().empty());
}

TEST(DXSystem, SizeStamps) {
  struct Case {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0b"},           {1023, "1023b"},         {1024, "1.00kb"},          {1536, "1.50kb"},
      {1'022'976, "999.00kb"}, {1'023'999, "1000.00kb"}, {1'024'000, "1.00mb"}, {1'024'000'000, "1.00gb"}, {5'120'000'000, "5.00gb"},
  };
  // Units step by 1024 with two decimals, but the next unit starts at 1000 of the current one:
  // 1,023,999 bytes is 999.999 kb, printed 1000.00kb, while 1,024,000 reads 1.00mb.
  for (const auto& c : cases) EXPECT_EQ(SizeStampPrefix(c.n), c.text) << c.n;
  EXPECT_EQ(SizeStamp(2048), "2.00kbps");
  EXPECT_EQ(SizeStamp(100), "100bps");
}

}  // namespace
}  // namespace bv::isapi
