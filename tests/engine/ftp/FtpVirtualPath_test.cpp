/*
 * Tests how the client's shown folder names map to real paths. BuildFilePath joins a shown folder
 * and a name under the home folder, or under a virtual folder named by a '>' segment.
 * NextDirectory moves the shown folder as CWD does, working on the shown text only.
 * DirectoryFromRealPath maps a real path back to shown form, and ResolveVirtualFolder swaps a
 * '>alias[:number]' segment for its target. Every call here gets lookup as the source of virtual
 * folders.
 */
#include "engine/ftp/FtpVirtualPath.h"

#include <gtest/gtest.h>

#include <utility>

#include "engine/net/ftp/FtpParse.h"

namespace bv::ftp {
namespace {

// Home /ftp/bob/; virtual folders music (1) -> /data/Music/, music:2 -> /data/More/.
std::string lookup(std::string_view alias, int number) {
  if (alias == "music" && number == 1) return "/data/Music/";
  if (alias == "music" && number == 2) return "/data/More/";
  if (alias == "root" && number == 1) return "/";
  // An empty result is how an unknown alias or number is reported. The
  // RefusesMarkersThatNameNoVirtualFolder cases then expect FtpNoVirtualFolder.
  return {};
}

struct PathCase {
  const char* folder;
  const char* name;
  const char* real;
};

TEST(FtpBuildFilePath, MapsNamesInsideHomeAndAliases) {
  const PathCase cases[] = {
      {"/", "a.txt", "/ftp/bob/a.txt"},
      {"/", "", "/ftp/bob/"},
      {"/docs/", "../../../x", "/ftp/bob/x"},
      {"/docs/", "/a/b", "/ftp/bob/a/b"},
      {"/docs/", "a/b", "/ftp/bob/docs/a/b"},
      {"/docs/", "a\\b", "/ftp/bob/docs/a/b"},
      {"/", ">music/rock/s.mp3", "/data/Music/rock/s.mp3"},
      {"/", ">music", "/data/Music"},
      {"/", ">music:2/x", "/data/More/x"},
      {"/>music/rock/", "s.mp3", "/data/Music/rock/s.mp3"},
      {"/>music/rock/", "..", "/data/Music"},
      {"/docs/", ">music/x", "/data/Music/x"},
      {"/", ">nosuch/../x", "/ftp/bob/x"},  // normalised first: no marker is left
      {"/g>t/", "a>music/\"hi\"?", "/ftp/bob/g>t/a>music/\"hi\"?"},  // '>' inside a name
      {"/", "C:/x", "/ftp/bob/C:/x"},
      // escape probes: never above the home folder or the alias target
      {"/", "//etc/passwd", "/ftp/bob/etc/passwd"},
      {"/", "\\\\..\\..\\etc", "/ftp/bob/etc"},
      {"/", "\\..\\", "/ftp/bob/"},
      {"/", ">music/../..", "/ftp/bob/"},
      {"/", ">music/../../etc/passwd", "/ftp/bob/etc/passwd"},
      {"/>music/", "../../../etc", "/ftp/bob/etc"},
      {"/>music/rock/", "../../..", "/ftp/bob/"},
      {"/../../", "x", "/ftp/bob/x"},
  };
  // Each case pushes "..", backslashes or doubled slashes through the join. ".." stops at the home
  // folder, and from a virtual folder's top it leads back into home. For example, "/>music/" +
  // "../../../etc" gives "/ftp/bob/etc".
  for (const PathCase& c : cases) {
    EXPECT_EQ(BuildFilePath("/ftp/bob/", c.folder, c.name, lookup), c.real) << c.folder << " + " << c.name;
  }
}

TEST(FtpBuildFilePath, RefusesControlCharactersAndOverlongNames) {
  // Each name holds a NUL, CR, LF or 0x7f byte, or is 256 characters long. The 255-character name
  // below is still accepted, so one name may be at most 255 characters.
  const std::string cases[] = {std::string("a\0b", 3), "a\rb", "a\nb", std::string(256, 'x'),
                               "x\x7f"};
  for (const std::string& name : cases) {
    EXPECT_THROW(BuildFilePath("/ftp/bob/", "/", name, lookup), net::FtpBadParam) << name.size();
  }
  EXPECT_NO_THROW(BuildFilePath("/ftp/bob/", "/", std::string(255, 'x'), lookup));
  // A long folder text can never make the real path longer than the limit unnoticed.
  std::string deep = "/";
  // Forty segments of 200 characters make a folder text of 8041 characters. The throw shows that
  // the joined real path is checked for length too, not only the last name.
  for (int i = 0; i < 40; ++i) deep += std::string(200, 'd') + "/";
  EXPECT_THROW(BuildFilePath("/ftp/bob/", deep, "x", lookup), net::FtpBadParam);
}

TEST(FtpBuildFilePath, RefusesMarkersThatNameNoVirtualFolder) {
  // A name starting with '>' is never listed, so it is neither reached nor made, in the
  // home folder or in a virtual folder, written relative or absolute: no folder is there
  // (CWD answers so), a name the other commands refuse.
  const std::pair<const char*, const char*> cases[] = {
      {"/", ">angle.txt"},   {"/", "/>angle.txt"},        {"/docs/", ">angle.txt"},
      {"/docs/", "/docs/>dir"}, {"/", ">nosuch/x"},        {"/", ">"},
      {"/", ">/x"},          {"/", ">music/>x"},           {"/>music/", ">x"},
      {"/>music/rock/", "../>x"}, {"/>nosuch/", "a.txt"}, {"/", ">music/rock/>x/y"},
  };
  for (const auto& [folder, name] : cases)
    EXPECT_THROW(BuildFilePath("/ftp/bob/", folder, name, lookup), FtpNoVirtualFolder) << folder << " + " << name;
}

TEST(FtpSetDirectory, MovesTheCurrentFolder) {
  const PathCase cases[] = {
      {"/a/", "../", "/../"},      {"/a/", "sub", "/a/sub/"},        {"/a/", ".", "/a/"},
      {"/a/", "/b", "/b/"},        {"/a/", "\\b", "/b/"},            {"/a/", "/>music/x", "/>music/x/"},
      {"/a/", "x/>music", "/>music/"}, {"/a/", "..\\", "/../"},       {"/a/", "g>t", "/a/g>t/"},
      {"/a/", "say \"hi\"/x>y", "/a/say \"hi\"/x>y/"},
  };
  // Every result here ends with '/'. ".." may climb above "/" to give "/../", and a '>' segment is
  // kept as written. A '>' segment inside the name restarts from the root, so "x/>music" gives
  // "/>music/".
  for (const PathCase& c : cases) EXPECT_EQ(NextDirectory(c.folder, c.name), c.real) << c.name;
}

TEST(FtpSetDirectoryFromRealPath, ShowsHomeAndVirtualFolders) {
  std::vector<shell::aliasData> folders = {{"/data/Music/", "music", 1}, {"/data/More/", "music", 2}};
  struct Row {
    const char* real;
    const char* shown;
  } rows[] = {
      {"/ftp/bob/", "/"},
      {"/ftp/bob", "/"},
      {"/ftp/bob/docs", "/docs/"},
      {"/data/Music/rock", "/>music/rock/"},
      {"/data/Music/", "/>music/"},
      {"/data/More/x/y/", "/>music:2/x/y/"},
      {"/elsewhere/", "/"},
  };
  // Real paths outside home and outside every virtual folder show as "/". Virtual folder number 1
  // shows as ">music", while number 2 shows as ">music:2".
  for (const Row& r : rows) EXPECT_EQ(DirectoryFromRealPath("/ftp/bob/", r.real, folders), r.shown) << r.real;
  // A virtual folder that holds the home folder: the closer match (home) wins.
  std::vector<shell::aliasData> wide = {{"/", "root", 1}};
  // "/ftp/bob/" is a longer prefix of this path than the root alias "/", so the path is shown from
  // home.
  EXPECT_EQ(DirectoryFromRealPath("/ftp/bob/", "/ftp/bob/docs/", wide), "/docs/");
  EXPECT_EQ(DirectoryFromRealPath("/ftp/bob/", "/etc/", wide), "/>root/etc/");
}

TEST(FtpResolveVirtualFolder, ResultsAndNumbers) {
  std::string p = "/a/b";
  // ResolveVirtualFolder returns 0 for a path without a marker and 1 for an unknown alias, leaving
  // the path unchanged in both cases. It returns 2 when the segment is replaced.
  EXPECT_EQ(ResolveVirtualFolder(p, lookup), 0);
  EXPECT_EQ(p, "/a/b");
  p = "/>nosuch/a.txt";
  EXPECT_EQ(ResolveVirtualFolder(p, lookup), 1);
  EXPECT_EQ(p, "/>nosuch/a.txt");
  std::string alias;
  int number = 0;
  SplitVirtualFolderName(">music:12", alias, number);
  EXPECT_EQ(alias, "music");
  EXPECT_EQ(number, 12);
  // A number after ':' that is not digits falls back to 1.
  SplitVirtualFolderName(">music:x", alias, number);
  EXPECT_EQ(number, 1);
  int asked = 0;
  p = "/>music:12/a.txt";
  EXPECT_EQ(ResolveVirtualFolder(p,
                                 [&](std::string_view a, int n) {
                                   asked = n;
                                   return a == "music" ? std::string("/m/") : std::string();
                                 }),
            2);
  // The number reaches the lookup as 12, and "/>music:12/" is replaced by the target "/m/".
  EXPECT_EQ(asked, 12);
  EXPECT_EQ(p, "/m/a.txt");
}

}  // namespace
}  // namespace bv::ftp
