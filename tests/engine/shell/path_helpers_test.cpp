// The lexical normaliser, containment and the path/text helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/shell/PathHelpers.h"

namespace fs = std::filesystem;
using namespace bv::shell;

// Each row is an input, whether NormalisePath accepts it, and the output expected. Backslashes
// count as separators and "." is dropped. A ".." pops one component but never climbs above the
// root, so "/../../etc/passwd" gives "/etc/passwd". Only an exact "." or ".." is special: "..b"
// and "..." stay names. NUL, LF, CR, TAB and DEL reject the path, and bytes from 0x80 up pass.
TEST(NormalisePath, Table) {
  struct Row { std::string in; bool ok; std::string out; };
  const Row rows[] = {
      {"", true, "/"},
      {"/", true, "/"},
      {"a/b", true, "/a/b"},
      {"/a/./b/", true, "/a/b"},
      {"//a///b", true, "/a/b"},
      {"\\a\\b\\..\\c", true, "/a/c"},
      {"/a/b/../../..", true, "/"},
      {"/../../etc/passwd", true, "/etc/passwd"},
      {"..\\..\\secret", true, "/secret"},
      {"/a/..b/c..", true, "/a/..b/c.."},
      {"/a/.../b", true, "/a/.../b"},
      {"/a/b/./../c/.", true, "/a/c"},
      {std::string("/a\0b", 4), false, ""},
      {"/a\nb", false, ""},
      {"/a\rb", false, ""},
      {"/a\x7f", false, ""},
      {"/a\tb", false, ""},
      {"/\xc3\xa9t\xc3\xa9", true, "/\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& r : rows) {
    // Seeding out with "junk" checks that NormalisePath overwrites it in both cases: on failure
    // the rows expect it empty, not left as it was.
    std::string out = "junk";
    EXPECT_EQ(NormalisePath(r.in, out), r.ok) << r.in;
    EXPECT_EQ(out, r.out) << r.in;
  }
  // With the third argument false, climbing above the root fails instead of stopping there.
  // "/a/../.." is refused, while "/a/.." still yields "/".
  std::string out;
  EXPECT_FALSE(NormalisePath("/a/../..", out, false));
  EXPECT_TRUE(NormalisePath("/a/..", out, false));
  EXPECT_EQ(out, "/");
}

// IsPathInside compares whole components, so "/srv/ftpx" is not inside "/srv/ftp", and a trailing
// slash on the base makes no difference. The root contains every path.
TEST(NormalisePath, ContainmentAndMapping) {
  EXPECT_TRUE(IsPathInside("/srv/ftp", "/srv/ftp"));
  EXPECT_TRUE(IsPathInside("/srv/ftp/", "/srv/ftp/a"));
  EXPECT_FALSE(IsPathInside("/srv/ftp", "/srv/ftpx"));
  EXPECT_FALSE(IsPathInside("/srv/ftp", "/srv"));
  EXPECT_TRUE(IsPathInside("/", "/anything"));
  std::string out;
  // MapVirtualPath normalises the client path before joining it, so ".." cannot leave the base.
  // "/../etc/passwd" under "/srv/ftp" lands at "/srv/ftp/etc/passwd", and "/" maps to the base
  // with no trailing slash.
  ASSERT_TRUE(MapVirtualPath("/srv/ftp", "/../etc/passwd", out));
  EXPECT_EQ(out, "/srv/ftp/etc/passwd");
  ASSERT_TRUE(MapVirtualPath("/srv/ftp/", "\\pub\\..\\..\\x", out));
  EXPECT_EQ(out, "/srv/ftp/x");
  ASSERT_TRUE(MapVirtualPath("/srv/ftp", "/", out));
  EXPECT_EQ(out, "/srv/ftp");
  ASSERT_TRUE(MapVirtualPath("/", "/a", out));
  EXPECT_EQ(out, "/a");
  // A NUL in the client path makes the mapping fail, as the normaliser refuses it.
  EXPECT_FALSE(MapVirtualPath("/srv", std::string("/a\0", 3), out));
}

TEST(PathHelpers, NamesClientsReachAndVirtualFolderMarkers) {
  // Every byte a Linux name may hold is reached, but those a client path cannot carry.
  for (const char* name : {"a.txt", "say \"hi\"", "what?", "a<b", "a|b", "star*", "g>t.txt", "gt>", "x:y", "%2e%2e",
                           "it's", "\xc3\xa9t\xc3\xa9", " lead", "trail "})
    EXPECT_TRUE(IsReachableName(name)) << name;
  using namespace std::string_literals;
  // Rejected names are the empty name, any backslash, the control bytes the normaliser refuses,
  // and a name starting with '>'.
  for (const std::string& name : {""s, "back\\slash"s, "l\nf"s, "c\rr"s, "t\tb"s, "d\x7f"s, "n\0l"s, ">alias"s, ">"s})
    EXPECT_FALSE(IsReachableName(name)) << name;
  // The scan covers a whole path: a backslash anywhere flags it, while '>', quotes and '?' do not.
  EXPECT_TRUE(HoldsUnreachableNameByte("..\\..\\etc"));
  EXPECT_FALSE(HoldsUnreachableNameByte("/a>b/\"c\"?"));
  // A marker starts a component; a '>' inside one is part of a name.
  struct Row {
    // The offsets of the first and last marker, or npos when the path holds none. A backslash also
    // ends a component, so "x\\>m" gives 2.
    const char* path;
    size_t first, last;
  } rows[] = {
      {"/srv/g>t.txt", std::string_view::npos, std::string_view::npos},
      {">music", 0, 0},
      {"/srv/>music/a>b", 5, 5},
      {"/srv/>a/x/>b/", 5, 10},
      {"x\\>m", 2, 2},
      {"a>b>c", std::string_view::npos, std::string_view::npos},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FindVirtualFolderMarker(r.path), r.first) << r.path;
    EXPECT_EQ(FindLastVirtualFolderMarker(r.path), r.last) << r.path;
  }
}

// Adding a separator that is already there changes nothing: a second AddTrailingSlash leaves "a/".
// The Backslash-named adders put '/' too.
TEST(PathHelpers, SeparatorsJoinAndSplit) {
  std::string t;
  AddTrailingBackslash(t);
  EXPECT_EQ(t, "/");
  t = "a";
  AddTrailingSlash(t);
  AddTrailingSlash(t);
  EXPECT_EQ(t, "a/");
  StripTrailingSlash(t);
  EXPECT_EQ(t, "a");
  AddLeadingSlash(t);
  EXPECT_EQ(t, "/a");
  StripLeadingSlash(t);
  EXPECT_EQ(t, "a");
  t = "";
  AddLeadingBackslash(t);
  EXPECT_EQ(t, "/");

  // JoinPath keeps one slash at the seam and always starts with '/': "" + "b" is "/b", and "/a" +
  // "" is "/a/".
  EXPECT_EQ(JoinPath("/a", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "/b");
  EXPECT_EQ(JoinPath("/a", ""), "/a/");
  EXPECT_EQ(JoinUrlPath("/x/", "/y"), "/x/y");
  // With no '/' to split at, FolderOfPath and UrlParentPath return the input, while ParentFolderOf
  // returns "". A trailing slash is ignored by the parent and last-component helpers.
  EXPECT_EQ(FolderOfPath("/a/b.txt"), "/a/");
  EXPECT_EQ(FolderOfPath("/a"), "/");
  EXPECT_EQ(FolderOfPath("abc"), "abc");
  EXPECT_EQ(ParentFolderOf("/a/b/"), "/a/");
  EXPECT_EQ(ParentFolderOf("abc"), "");
  EXPECT_EQ(LastPathComponent("/a/b/"), "b");
  EXPECT_EQ(LastPathComponent("abc"), "abc");
  EXPECT_EQ(UrlParentPath("/a/b/"), "/a");
  EXPECT_EQ(UrlParentPath("/a"), "");
  EXPECT_EQ(UrlParentPath("abc"), "abc");
  EXPECT_EQ(UrlLastComponent("/a/b/"), "b");
  // The extension runs from the last '.' in the whole string, not in the final component, so
  // "/d.x/README" yields ".x/README".
  EXPECT_EQ(FileExtensionOf("a.tar.gz"), ".gz");
  EXPECT_EQ(FileExtensionOf("/d.x/README"), ".x/README");
  EXPECT_EQ(FileExtensionOf("README"), "");
  EXPECT_EQ(BackslashesToSlashes("\\a\\b"), "/a/b");
  EXPECT_EQ(ReplaceEveryChar("*.a*", '*', '_'), "_.a_");

  // CutFirstToken returns the text before the first delimiter and removes it, with the delimiter,
  // from s. With no delimiter it returns the whole string and leaves s unchanged.
  std::string s = "a,b,c";
  EXPECT_EQ(CutFirstToken(s, ','), "a");
  EXPECT_EQ(s, "b,c");
  s = "abc";
  EXPECT_EQ(CutFirstToken(s, ','), "abc");
  EXPECT_EQ(s, "abc");
  // The delimiter count must match exactly: five commas pass for 5 and fail for 4.
  EXPECT_TRUE(HasExactCharCount("1,2,3,4,5,6", 5, ','));
  EXPECT_FALSE(HasExactCharCount("1,2,3,4,5,6", 4, ','));
  EXPECT_FALSE(HasExactCharCount("1,,,,,", 5, ','));  // exactly count + 1 characters
  EXPECT_TRUE(HasExactCharCount("12,,,,,", 5, ','));
}

// Works in a fresh mkdtemp folder holding a subfolder and a 5-byte file, and removes it at the
// end. Missing paths give neutral values: size 0, a zero FileStamp, ok false.
TEST(PathHelpers, FileFacts) {
  char tmpl[] = "/tmp/bv-shell-path-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::create_directory(dir / "sub");
  { std::ofstream(dir / "f.txt") << "hello"; }
  EXPECT_TRUE(IsExistingFolder(dir.string() + "/"));
  EXPECT_TRUE(IsExistingFolder("/"));
  EXPECT_FALSE(IsExistingFolder((dir / "f.txt").string()));
  EXPECT_EQ(FileSizeOf((dir / "f.txt").string()), 5);
  EXPECT_EQ(FileSizeOf((dir / "none").string()), 0);
  // A path ending in '/' has no file name, so the result is "".
  EXPECT_EQ(FileNameOfPath((dir / "sub").string() + "/", false, false), "");
  EXPECT_EQ(FileNameOfPath((dir / "sub").string(), false, true), "sub");
  EXPECT_EQ(FileNameOfPath((dir / "f.txt").string(), false, false), "f.txt");
  std::vector<std::string> folders, files;
  bool ok = false;
  // Entries come back as full paths, split into folders and files.
  ListFolderEntries(dir.string(), folders, files, true, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(folders, std::vector<std::string>{(dir / "sub").string()});
  EXPECT_EQ(files, std::vector<std::string>{(dir / "f.txt").string()});
  ListFolderEntries((dir / "none").string(), folders, files, true, ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(FileWriteTimeOf((dir / "f.txt").string()).seconds, 0);
  EXPECT_EQ(FileWriteTimeOf((dir / "none").string()), FileStamp{});
  EXPECT_NE(FileCreationTimeOf((dir / "f.txt").string()).seconds, 0);
  // FullPathOf resolves "." and ".." but keeps a trailing slash. Unlike the client normaliser, it
  // leaves '\' inside a name.
  EXPECT_EQ(FullPathOf("/a/./b/../c/"), "/a/c/");
  EXPECT_EQ(FullPathOf("/x\\y"), "/x\\y");  // a local name may hold '\'
  fs::remove_all(dir);
}

TEST(PathHelpers, CalendarTimes) {
  // 2024-02-29 13:45:30.250 UTC, a Thursday.
  CalendarTime c = ToUtcCalendar(FileStamp{1709214330, 250000000});
  // The fields run year, month, weekday (Thursday is 4, counting Sunday as 0), day, hour, minute,
  // second, millisecond. 250000000 ns become 250 ms.
  EXPECT_EQ(c, (CalendarTime{2024, 2, 4, 29, 13, 45, 30, 250}));
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Berlin is UTC+1 in February, so 13 UTC becomes hour 14. TZ is unset again afterwards so later
  // tests see the default zone.
  CalendarTime local = UtcToLocalSystemTime(c);
  EXPECT_EQ(local.hour, 14);
  EXPECT_EQ(local.millisecond, 250);
  ::unsetenv("TZ");
  ::tzset();
}
