#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/ftp/FtpListFormat.h"
#include "engine/net/ftp/FtpPasvPortPool.h"
#include "engine/net/ftp/FtpParse.h"

namespace bv::net {
namespace {

// A fixed zone two hours east of UTC, so the lines do not depend on the host.
struct tm plusTwo(int64_t t) {
  struct tm out {};
  const time_t shifted = static_cast<time_t>(t + 7200);
  ::gmtime_r(&shifted, &out);
  return out;
}

TEST(FtpListFormat, UnixLines) {
  struct Case {
    FtpListEntry e;
    int year;
    const char* want;
  } cases[] = {
      // 2024-07-01 22:30:00 UTC is 2 July 00:30 in the pinned zone
      {{"a.txt", false, false, 0644, 1234, 1719873000, 0}, 2024,
       "-rw-r--r--   1 ftp      ftp         1234 Jul 02 00:30 a.txt\r\n"},
      {{"a.txt", false, false, 0644, 1234, 1719873000, 0}, 2025,
       "-rw-r--r--   1 ftp      ftp         1234 Jul 02  2024 a.txt\r\n"},
      {{"big", false, false, 0755, 5LL << 30, 2366841600LL, 0}, 2045,  // 2045-01-01
       "-rwxr-xr-x   1 ftp      ftp   5368709120 Jan 01 02:00 big\r\n"},
      {{"sub", true, false, 0755, 0, 1719873000, 0}, 2024,
       "drwxr-xr-x   1 ftp      ftp            0 Jul 02 00:30 sub\r\n"},
      {{"bad\r\nname", false, false, 0644, 1, 0, 0}, 2024, ""},
      {{"back\\slash", false, false, 0644, 1, 0, 0}, 2024, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUnixListLine(c.e, c.year, plusTwo), c.want);
}

TEST(FtpListFormat, FactLines) {
  struct Case {
    FtpListEntry e;
    const char* want;
  } cases[] = {
      {{"f", false, false, 0644, 6000000000LL, 1719873000, 1704067200},
       "type=file;size=6000000000;perm=fdrwa;create=20240101000000;modify=20240701223000; f"},
      {{"ro", false, true, 0444, 1, 1719873000, 1719873000},
       "type=file;size=1;perm=rw;create=20240701223000;modify=20240701223000; ro"},
      {{".", true, false, 0755, 0, 0, 0},
       "type=cdir;size=0;perm=fdelcmp;create=19700101000000;modify=19700101000000; ."},
      {{"..", true, false, 0755, 0, 0, 0},
       "type=pdir;size=0;perm=fdelcmp;create=19700101000000;modify=19700101000000; .."},
      {{"d", true, false, 0755, 0, 0, 0},
       "type=dir;size=0;perm=fdelcmp;create=19700101000000;modify=19700101000000; d"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFactsLine(c.e), c.want);
}

// Fact times are UTC calendar digits, whole seconds, on both sides of the epoch, on leap
// days and at the ends of days and years; beyond year 9999 they take the general form.
TEST(FtpListFormat, FactTimes) {
  struct Case {
    int64_t t;
    const char* want;
  } cases[] = {
      {0, "19700101000000"},
      {-1, "19691231235959"},
      {951782400, "20000229000000"},           // a leap day of a year divisible by 400
      {4107542399LL, "21000228235959"},        // 2100 is no leap year
      {1719873000, "20240701223000"},
      {1735689599, "20241231235959"},
      {-62135596800LL, "00010101000000"},      // the first day of year 1
      {253402300799LL, "99991231235959"},      // the last second of year 9999
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTimeToFactText(c.t), c.want) << c.t;
    std::string appended = "x";
    AppendFactTime(appended, c.t);
    EXPECT_EQ(appended, std::string("x") + c.want) << c.t;
  }
  EXPECT_EQ(FileTimeToFactText(253402300800LL).size(), 14u);  // year 10000: still 14 characters
}

// Names come back in name order whatever order the folder gave them: the orders file
// systems use (rising, falling after "." and "..", a few runs) and any other.
TEST(FtpListFormat, SortByNameWhateverTheFolderOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("f" + std::to_string(100000 + i * 7919 % 300));
  const auto sortedCopy = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> falling = sortedCopy(names);
  std::reverse(falling.begin(), falling.end());
  falling.insert(falling.begin(), {".", ".."});
  std::vector<std::string> runs = sortedCopy(names);
  std::rotate(runs.begin(), runs.begin() + 100, runs.end());
  std::vector<std::string> sawtooth;  // more runs than are merged
  for (int i = 0; i < 300; ++i) sawtooth.push_back(names[static_cast<size_t>((i % 20) * 15 + i / 20)]);
  const std::vector<std::vector<std::string>> cases = {
      {}, {"one"}, sortedCopy(names), falling, runs, names, sawtooth, {"b", "a", "b2", "a2", "c"}};
  for (const auto& order : cases) {
    std::vector<FtpListEntry> entries;
    for (const auto& n : order) entries.push_back(FtpListEntry{n, false, false, 0644, static_cast<int64_t>(n.size()), 0, 0});
    SortByName(entries);
    std::vector<std::string> got;
    for (const auto& e : entries) {
      EXPECT_EQ(e.size, static_cast<int64_t>(e.name.size()));  // each entry moved whole
      got.push_back(e.name);
    }
    EXPECT_EQ(got, sortedCopy(order));
  }
}

// A folder read lists every entry with its facts, one stat each on the open folder.
TEST(FtpListFormat, ReadFolderStatsEveryEntry) {
  char tmpl[] = "/tmp/ftp-read-folder-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  for (int i = 0; i < 50; ++i) {
    FILE* f = std::fopen((dir + "/n" + std::to_string(49 - i)).c_str(), "wb");
    std::fwrite("xxxxxxxxxx", 1, static_cast<size_t>(i % 10), f);
    std::fclose(f);
  }
  ::mkdir((dir + "/sub").c_str(), 0755);
  const auto entries = FtpReadFolder(dir, "*", true, false);
  ASSERT_EQ(entries.size(), 53u);  // ".", "..", 50 files, "sub"
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].name, entries[i].name);
  for (const auto& e : entries) {
    if (e.name[0] == 'n') {
      EXPECT_EQ(e.size, (49 - std::stoi(e.name.substr(1))) % 10) << e.name;
      EXPECT_FALSE(e.isDir);
    }
  }
  EXPECT_TRUE(entries.back().isDir);
  EXPECT_EQ(FtpReadFolder(dir, "n4*", true).size(), 11u);
  std::filesystem::remove_all(dir);
}

// A large folder is looked up by several threads; several such listings at once (more
// helpers than are allowed in all) each still see every entry with its own facts, and
// leave out an entry that cannot be looked at (a link to nothing).
TEST(FtpListFormat, ReadLargeFolderFromSeveralListingsAtOnce) {
  char tmpl[] = "/tmp/ftp-read-large-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  constexpr int kFiles = 3000;
  const std::string bytes(97, 'x');
  for (int i = 0; i < kFiles; ++i) {
    FILE* f = std::fopen((dir + "/f" + std::to_string(i)).c_str(), "wb");
    std::fwrite(bytes.data(), 1, static_cast<size_t>(i % 97), f);
    std::fclose(f);
  }
  for (int i = 0; i < 20; ++i) ::mkdir((dir + "/d" + std::to_string(i)).c_str(), 0755);
  ASSERT_EQ(::symlink("f7", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  std::vector<std::vector<FtpListEntry>> got(6);
  std::vector<std::thread> listings;
  for (auto& g : got) listings.emplace_back([&g, &dir] { g = FtpReadFolder(dir, "*", true, false); });
  for (auto& t : listings) t.join();
  for (const auto& entries : got) {
    ASSERT_EQ(entries.size(), static_cast<size_t>(2 + kFiles + 20 + 1));  // ".", "..", files, folders, "link"
    for (size_t i = 1; i < entries.size(); ++i) ASSERT_LT(entries[i - 1].name, entries[i].name);
    int files = 0, folders = 0;
    for (const auto& e : entries) {
      if (e.name[0] == 'f') {
        ++files;
        ASSERT_EQ(e.size, std::stoi(e.name.substr(1)) % 97) << e.name;
        ASSERT_FALSE(e.isDir || e.isLink);
      } else if (e.name[0] == 'd') {
        ++folders;
        ASSERT_TRUE(e.isDir);
      } else if (e.name == "link") {
        EXPECT_TRUE(e.isLink);
        EXPECT_EQ(e.size, 7);  // the facts are its target's
      }
    }
    EXPECT_EQ(files, kFiles);
    EXPECT_EQ(folders, 20);
  }
  std::filesystem::remove_all(dir);
}

TEST(FtpPasvPortPool, TakesReturnsAndResizes) {
  FtpPasvPortPool pool;
  EXPECT_EQ(pool.acquire(), FtpPasvPortPool::kNoPool);
  pool.setStart(10000);
  pool.setSize(2);
  EXPECT_EQ(pool.acquire(), 10000);
  EXPECT_EQ(pool.acquire(), 10001);
  EXPECT_EQ(pool.acquire(), FtpPasvPortPool::kExhausted);
  pool.release(10000);
  pool.release(9999);   // outside: nothing
  pool.release(10002);  // outside: nothing
  EXPECT_EQ(pool.inUse(), 1);
  EXPECT_EQ(pool.acquire(), 10000);
  pool.release(10000);
  EXPECT_THROW(pool.setSize(1), FtpServerException);  // 10001 in use
  EXPECT_THROW(pool.setStart(20000), FtpServerException);
  EXPECT_THROW(pool.setStart(70000), FtpServerException);
  EXPECT_THROW(pool.setSize(-1), FtpServerException);
  pool.setSize(4);
  EXPECT_EQ(pool.acquire(1), 10002);  // skipping a port whose listen failed
  pool.release(10001);
  pool.release(10002);
  pool.setSize(1);
  pool.setStart(20000);
  EXPECT_EQ(pool.acquire(), 20000);
}

}  // namespace
}  // namespace bv::net
