// Listing lines and whole listings over a temporary tree, with the clock and zone
// pinned; MLSD lines are read back by Python's ftplib parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/ftp/ftpListing.h"

namespace bv::ftp {
namespace {

constexpr int64_t kJan5_2004 = 1073298000;   // 2004-01-05 10:20:00 UTC
constexpr int64_t kJun10_2026 = 1781100420;  // 2026-06-10 14:07:00 UTC
constexpr int64_t kNow = 1781481600;         // 2026-06-15 00:00:00 UTC

// Acts as a local zone one hour east of UTC by adding 3600 seconds before gmtime_r, so kJun10_2026
// at 14:07 UTC shows as 15:07.
struct tm plusOneHour(int64_t t) {
  const time_t shifted = static_cast<time_t>(t + 3600);
  struct tm out {};
  ::gmtime_r(&shifted, &out);
  return out;
}

// Pins the listing clock to plusOneHour and kNow, so the choice between the time-of-day and year
// date forms does not depend on when the test runs.
ftpListingClock pinnedClock() {
  ftpListingClock c;
  c.localTime = plusOneHour;
  c.now = kNow;
  return c;
}

// Writes size 'x' bytes, then sets both access and modification time to mtime with utimensat.
void touch(const std::string& path, int64_t mtime, size_t size = 0) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}
// Creates the folder and sets both of its times to mtime; creating anything inside later moves the
// modification time again.
void mkdirAt(const std::string& path, int64_t mtime) {
  ::mkdir(path.c_str(), 0755);
  struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// Creation times are the file system's own (birth time); tests blank them.
std::string withoutCreate(std::string s) {
  // Replaces the 14 characters after each "create=" (a YYYYMMDDHHMMSS stamp) with "*"; the next
  // search starts at at + 8, just past the "*". Example: "create=20040105102000;" becomes
  // "create=*;".
  for (size_t at = s.find("create="); at != std::string::npos; at = s.find("create=", at + 8))
    s.replace(at + 7, 14, "*");
  return s;
}

class ListingTree : public ::testing::Test {
 protected:
  // Fills home with names that listings treat specially: an owner tag of a known user ("@bob"), a
  // tag of an unknown one ("@zed"), a backslash, a CR and a leading '>' (the last three never
  // appear in the expected listings), a folder named like an executable, and empty and locked
  // folders; music holds one file.
  void SetUp() override {
    std::string t = "/tmp/ftplisting_XXXXXX";
    root_ = ::mkdtemp(t.data());
    home_ = root_ + "/home/";
    music_ = root_ + "/music/";
    ::mkdir(home_.c_str(), 0755);
    ::mkdir(music_.c_str(), 0755);
    touch(music_ + "song.mp3", kJan5_2004, 10);
    mkdirAt(music_, kJan5_2004);  // after its file, which moved its time
    touch(home_ + "a.txt", kJan5_2004, 3000);
    touch(home_ + "setup.exe", kJun10_2026, 5);
    touch(home_ + "report@bob.pdf", kJun10_2026, 7);
    touch(home_ + "notes@zed.txt", kJun10_2026, 1);
    touch(home_ + "bad\\name", kJun10_2026);
    touch(home_ + "cr\rname", kJun10_2026);
    touch(home_ + ">fake", kJun10_2026);
    mkdirAt(home_ + "tools.exe", kJun10_2026);
    mkdirAt(home_ + "empty", kJun10_2026);
    mkdirAt(home_ + "locked", kJun10_2026);
    // Sets home's own times last, after all its children exist, so "." and ".." show kJun10_2026.
    struct timespec ts[2] = {{kJun10_2026, 0}, {kJun10_2026, 0}};
    ::utimensat(AT_FDCWD, home_.c_str(), ts, 0);
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // Every right everywhere except: "locked" has none; music has download only.
  ftpRightsLookup rights() const {
    // Rights are looked up by the exact folder path including its trailing slash; r = {} clears
    // every right for "locked".
    return [this](const std::string& folder) {
      ftpListingRights r{true, true, true, true, true, true};
      if (folder == home_ + "locked/") r = {};
      if (folder == music_) r = {true, false, true, false, false, false};
      return r;
    };
  }
  // Builds a request with these rights and the pinned clock, owner tags hidden and "alice" and
  // "Bob" as users; the "@bob" tag is hidden in the listing test although the user is spelled
  // "Bob", so that name match ignores case.
  ftpListingRequest request(net::TListType type, const std::string& folder, const std::string& pattern = "") {
    ftpListingRequest rq;
    rq.type = type;
    rq.folder = folder;
    rq.pattern = pattern;
    rq.homeFolder = home_;
    rq.rights = rights();
    rq.clock = pinnedClock();
    rq.hideOwnerTags = true;
    rq.userNames = {"alice", "Bob"};
    return rq;
  }

  std::string root_, home_, music_;
};

// Each row gives the expected ls-style mode and MLSD perm facts. Names ending in .exe, .pif or
// .bat, in any case, add x bits to a file but not to a folder such as tools.exe, and every folder
// row carries "e" in its facts even with no rights.
TEST(ListingLines, PermissionsTable) {
  const ftpListingRights all{true, true, true, true, true, true};
  const ftpListingRights none{};
  ftpListingRights getOnly;
  getOnly.download = true;
  struct Row { bool folder; const char* name; ftpListingRights r; const char* unix; const char* facts; };
  const Row rows[] = {
      {false, "a.txt", all, "-rw-rw-rw-", "fdrwa"},
      {false, "SETUP.Exe", all, "-rwxrwxrwx", "fdrwa"},
      {false, "x.pif", getOnly, "-r-xr-xr-x", "r"},
      {false, "x.bat", none, "---x--x--x", ""},
      {true, "tools.exe", all, "drw-rw-rw-", "fdelcmp"},
      {true, "d", none, "d---------", "e"},
      {true, "d", getOnly, "dr--r--r--", "e"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(UnixPermissionText(r.folder, r.name, r.r), r.unix) << r.name;
    EXPECT_EQ(FactsPermText(r.folder, r.r), r.facts) << r.name;
  }
}

TEST(ListingLines, UnixAndFactsLines) {
  const ftpListingRights all{true, true, true, true, true, true};
  const ftpListingClock clock = pinnedClock();
  net::FtpListEntry e;
  e.name = "a.txt";
  e.size = 3000;
  e.mtime = e.btime = kJan5_2004;
  // Older than the current year, the ls line shows the year and no time; the MLSD modify and
  // create stamps are written in UTC (10:20), not in the pinned zone.
  EXPECT_EQ(UnixEntryLine(e, all, clock), "-rw-rw-rw-   1 ftp      ftp         3000 Jan 05  2004 a.txt\r\n");
  EXPECT_EQ(FactsEntryLine(e, all),
            "type=file;size=3000;perm=fdrwa;create=20040105102000;modify=20040105102000; a.txt");
  e.mtime = kJun10_2026;  // this year: the time in the zone (UTC+1)
  e.size = 5LL << 30;     // full 64-bit size
  // The size column widens for a value above 32 bits: 5 << 30 prints as 5368709120.
  EXPECT_EQ(UnixEntryLine(e, all, clock), "-rw-rw-rw-   1 ftp      ftp   5368709120 Jun 10 15:07 a.txt\r\n");
  e.isDir = true;
  // A folder's size prints as 0 whatever e.size holds, in both line forms.
  e.size = 4096;
  e.name = "docs";
  EXPECT_EQ(UnixEntryLine(e, all, clock), "drw-rw-rw-   1 ftp      ftp            0 Jun 10 15:07 docs\r\n");
  EXPECT_EQ(FactsEntryLine(e, all).substr(0, 32), "type=dir;size=0;perm=fdelcmp;cre");
  // The names "." and ".." change the MLSD type to cdir and pdir.
  e.name = ".";
  EXPECT_EQ(FactsEntryLine(e, all).substr(0, 22), "type=cdir;size=0;perm=");
  e.name = "..";
  EXPECT_EQ(FactsEntryLine(e, all).substr(0, 22), "type=pdir;size=0;perm=");
  // A name with CR, LF, a backslash or a tab, a leading '>' or an empty name produces no line at
  // all, in both the ls and the name-only form.
  for (const char* bad : {"a\rb", "a\nb", "a\\b", ">alias", "tab\there", ""}) {
    e.name = bad;
    EXPECT_EQ(EntryLine(net::TListType::ListTypeUnix, e, all, clock), "") << bad;
    EXPECT_EQ(NameEntryLine(e), "");
  }
  // Every other name is listed as it is: the commands reach it so.
  for (const char* good : {"say \"hi\"", "a?b", "a<b", "a|b", "g>t", "star*", "%2e%2e"}) {
    e.name = good;
    EXPECT_EQ(NameEntryLine(e), std::string(good) + "\r\n");
  }
}

// Three aliases, two sharing the name "music": the second is listed as "music:2".
TEST(ListingLines, VirtualFolderSelection) {
  std::vector<shell::aliasData> folders = {
      {"/srv/music/", "music", 1}, {"/srv/m2/", "music", 2}, {"/srv/pics/", "pics", 1}};
  auto names = [&](std::string_view params, bool isHome, bool parentIsHome, bool isTarget) {
    std::string s;
    for (const ftpVirtualEntry& v : SelectVirtualFolders(params, isHome, parentIsHome, isTarget, folders))
      s += v.name + "=" + v.target + " ";
    return s;
  };
  // With no pattern in the home folder every alias is listed, each name with a leading '>'.
  EXPECT_EQ(names("", true, true, false), ">music=/srv/music/ >music:2=/srv/m2/ >pics=/srv/pics/ ");
  // The text after '>' is a wildcard pattern matched against alias names when the parent is home.
  EXPECT_EQ(names(">mus*", false, true, false), ">music=/srv/music/ >music:2=/srv/m2/ ");
  // Matching ignores case and can pick out one numbered alias.
  EXPECT_EQ(names(">MUSIC:2", false, true, false), ">music:2=/srv/m2/ ");
  EXPECT_EQ(names(">music/", false, false, true), "");  // the target's own entries, no line
  EXPECT_EQ(names(">x*", false, true, false), "");
  EXPECT_EQ(names("x>music", false, true, false), "");  // a '>' inside a name marks nothing
  EXPECT_EQ(names("docs", false, false, false), "");
  EXPECT_EQ(names(">pics", false, false, false), "");  // not in the home folder
}

TEST_F(ListingTree, HomeListingWithVirtualFoldersAndHiddenTags) {
  ftpListingRequest rq = request(net::TListType::ListTypeUnix, home_);
  rq.virtualFolders = {{">music", music_}};
  std::string out;
  // CollectListing writes the whole listing into out and returns a result code.
  ASSERT_EQ(CollectListing(rq, out), ftpListingResult::Ok);
  const std::string expected =
      "drw-rw-rw-   1 ftp      ftp            0 Jan 05  2004 >music\r\n"  // rights of its target
      "drw-rw-rw-   1 ftp      ftp            0 Jun 10 15:07 .\r\n"
      "drw-rw-rw-   1 ftp      ftp            0 Jun 10 15:07 ..\r\n"      // the home itself
      "-rw-rw-rw-   1 ftp      ftp         3000 Jan 05  2004 a.txt\r\n"
      "drw-rw-rw-   1 ftp      ftp            0 Jun 10 15:07 empty\r\n"
      "d---------   1 ftp      ftp            0 Jun 10 15:07 locked\r\n"
      "-rw-rw-rw-   1 ftp      ftp            1 Jun 10 15:07 notes@zed.txt\r\n"  // zed is no user
      "-rw-rw-rw-   1 ftp      ftp            7 Jun 10 15:07 report.pdf\r\n"     // Bob's tag hidden
      "-rwxrwxrwx   1 ftp      ftp            5 Jun 10 15:07 setup.exe\r\n"
      "drw-rw-rw-   1 ftp      ftp            0 Jun 10 15:07 tools.exe\r\n";
  // The virtual line takes the music target's rights (download only).
  std::string want = expected;
  // Replaces the first 10 characters, the mode of the >music line, because music grants download
  // only.
  want.replace(0, 10, "dr--r--r--");
  EXPECT_EQ(out, want);

  // With tags shown, the file is listed under its real name.
  rq.hideOwnerTags = false;
  ASSERT_EQ(CollectListing(rq, out), ftpListingResult::Ok);
  EXPECT_NE(out.find(" report@bob.pdf\r\n"), std::string::npos);
}

TEST_F(ListingTree, NlstEmptyMissingAndSpecific) {
  // Starts non-empty to show that CollectListing replaces the output rather than appending to it.
  std::string out = "stale";
  ftpListingRequest rq = request(net::TListType::ListTypeName, home_);
  ASSERT_EQ(CollectListing(rq, out), ftpListingResult::Ok);
  // The name-only form has no "." or ".." lines, leaves out the same unlistable names and still
  // hides Bob's tag.
  EXPECT_EQ(out, "a.txt\r\nempty\r\nlocked\r\nnotes@zed.txt\r\nreport.pdf\r\nsetup.exe\r\ntools.exe\r\n");

  ASSERT_EQ(CollectListing(request(net::TListType::ListTypeName, home_ + "empty/"), out), ftpListingResult::Ok);
  EXPECT_EQ(out, "");  // empty lists empty: no placeholder line
  // A folder that does not exist and a pattern that matches nothing give different result codes.
  EXPECT_EQ(CollectListing(request(net::TListType::ListTypeUnix, home_ + "nothere/"), out),
            ftpListingResult::FolderMissing);
  EXPECT_EQ(CollectListing(request(net::TListType::ListTypeUnix, home_, "nothere.txt"), out),
            ftpListingResult::NoMatch);
  EXPECT_EQ(CollectListing(request(net::TListType::ListTypeName, home_, "*.zip"), out), ftpListingResult::NoMatch);

  ASSERT_EQ(CollectListing(request(net::TListType::ListTypeName, home_, "*.t*"), out), ftpListingResult::Ok);
  EXPECT_EQ(out, "a.txt\r\nnotes@zed.txt\r\n");
  // A folder named without '/' is one line of the folder itself.
  ASSERT_EQ(CollectListing(request(net::TListType::ListTypeUnix, home_, "tools.exe"), out), ftpListingResult::Ok);
  EXPECT_EQ(out, "drw-rw-rw-   1 ftp      ftp            0 Jun 10 15:07 tools.exe\r\n");

  // SplitListingTarget splits at the last '/': with a trailing slash the pattern is empty,
  // otherwise the last part becomes the pattern.
  std::string folder, pattern;
  SplitListingTarget(home_ + "docs/", folder, pattern);
  EXPECT_EQ(folder + "|" + pattern, home_ + "docs/|");
  SplitListingTarget(home_ + "*.txt", folder, pattern);
  EXPECT_EQ(folder + "|" + pattern, home_ + "|*.txt");
}

// When the listed folder is a virtual target, ".." describes the home folder with home's rights
// and time, while "." shows music's narrower rights.
TEST_F(ListingTree, VirtualTargetDotDotShowsHome) {
  ftpListingRequest rq = request(net::TListType::ListTypeFacts, music_);
  rq.folderIsVirtualTarget = true;
  std::string out;
  ASSERT_EQ(CollectListing(rq, out), ftpListingResult::Ok);
  EXPECT_EQ(withoutCreate(out),
            "type=cdir;size=0;perm=el;create=*;modify=20040105102000; .\r\n"
            "type=pdir;size=0;perm=fdelcmp;create=*;modify=20260610140700; ..\r\n"
            "type=file;size=10;perm=r;create=*;modify=20040105102000; song.mp3\r\n");
}

TEST_F(ListingTree, FtplibReadsMlsdLines) {
  // Skipped where python3 or its ftplib module is missing.
  if (std::system("python3 -c 'import ftplib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  ftpListingRequest rq = request(net::TListType::ListTypeFacts, home_);
  rq.virtualFolders = {{">music", music_}};
  std::string out;
  // The facts lines are written to a file exactly as sent, CRLF endings included, for the script
  // to read back.
  ASSERT_EQ(CollectListing(rq, out), ftpListingResult::Ok);
  const std::string file = root_ + "/mlsd.txt";
  std::ofstream(file, std::ios::binary) << out;
  // ftplib's own mlsd() parser, fed through retrlines as a server would.
  const std::string script =
      "import ftplib,sys\n"
      "lines=open(sys.argv[1],newline='').read().split('\\r\\n')[:-1]\n"
      "f=ftplib.FTP()\n"
      "f.retrlines=lambda cmd,cb: [cb(l) for l in lines] and '226 ok'\n"
      "out=open(sys.argv[2],'w')\n"
      "for name,facts in f.mlsd():\n"
      "  out.write('%s|%s|%s|%s|%s\\n'%(name,facts['type'],facts['size'],facts['perm'],facts['modify']))\n";
  std::ofstream(root_ + "/parse.py") << script;
  // newline='' in the script keeps the CR bytes, so splitting on CRLF and dropping the last empty
  // piece yields the lines; retrlines is replaced so mlsd() parses them without a connection.
  ASSERT_EQ(std::system(("python3 '" + root_ + "/parse.py' '" + file + "' '" + root_ + "/parsed'").c_str()), 0);
  std::stringstream parsed;
  parsed << std::ifstream(root_ + "/parsed").rdbuf();
  // Every name and fact ftplib extracts must match; the modify values are UTC while ls lines for
  // the same entries show 15:07.
  EXPECT_EQ(parsed.str(),
            ">music|dir|0|el|20040105102000\n"
            ".|cdir|0|fdelcmp|20260610140700\n"
            "..|pdir|0|fdelcmp|20260610140700\n"
            "a.txt|file|3000|fdrwa|20040105102000\n"
            "empty|dir|0|fdelcmp|20260610140700\n"
            "locked|dir|0|e|20260610140700\n"
            "notes@zed.txt|file|1|fdrwa|20260610140700\n"
            "report.pdf|file|7|fdrwa|20260610140700\n"
            "setup.exe|file|5|fdrwa|20260610140700\n"
            "tools.exe|dir|0|fdelcmp|20260610140700\n");
}

TEST_F(ListingTree, MlstFactsAndUncutReply) {
  std::string line;
  // MlstFactLine describes one path: true as the second argument makes the entry ".", a non-empty
  // third argument is the name shown, and a missing path returns false.
  ASSERT_TRUE(MlstFactLine(home_ + "a.txt", false, "", rights(), line));
  EXPECT_EQ(withoutCreate(line), "type=file;size=3000;perm=fdrwa;create=*;modify=20040105102000; a.txt");
  ASSERT_TRUE(MlstFactLine(home_, true, "", rights(), line));
  EXPECT_EQ(line.substr(0, 30), "type=cdir;size=0;perm=fdelcmp;");
  EXPECT_EQ(line.substr(line.size() - 3), "; .");
  ASSERT_TRUE(MlstFactLine(music_, false, ">music", rights(), line));
  EXPECT_EQ(line.substr(0, 24), "type=dir;size=0;perm=el;");
  EXPECT_EQ(line.substr(line.size() - 8), "; >music");
  EXPECT_FALSE(MlstFactLine(home_ + "none", false, "", rights(), line));

  // A 300-character name appears twice in the reply, so its length passes 600 bytes; MlstReply
  // does not shorten it and frames it with "250-Listing " at the start and "250 END" at the end.
  const std::string longName(300, 'n');
  const std::string reply = MlstReply(longName, "type=file;size=1;perm=r;create=1;modify=1; " + longName);
  EXPECT_GT(reply.size(), 600u);
  EXPECT_EQ(reply.substr(reply.size() - 9), "\r\n250 END");
  EXPECT_EQ(reply.substr(0, 12), "250-Listing ");
}

}  // namespace
}  // namespace bv::ftp
