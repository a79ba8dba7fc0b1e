// Input rules of the administration handlers, the path test of delegated administrators
// and the screen-log poll.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminPathCheck.h"
#include "engine/admin/messages/ScreenLogReader.h"
#include "engine/shell/Stamps.h"

namespace bv::admin {
namespace {

// Refused names are empty or "..", or hold '=', brackets, '*', a slash, a backslash, a line break
// or a tab, which carry meaning in the ini files or in paths; spaces and dots are accepted.
TEST(AdminInput, StorableNames) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"ops", true},        {"Main FTP", true},  {"www.example.com", true}, {"", false},
      {"a=b", false},       {"[x]", false},      {"x\r\n[y]", false},       {"a*b", false},
      {"a/b", false},       {"a\\b", false},     {"..", false},             {"tab\there", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStorableName(c.name), c.ok) << c.name;
}

TEST(AdminInput, PortsAndTexts) {
  const struct {
    const char* text;
    int port;  // 0: refused
  } ports[] = {{"1", 1},   {"21", 21}, {"65535", 65535}, {"0", 0}, {"65536", 0}, {"-1", 0},
               {"", 0},    {"abc", 0}, {"21x", 0},       {"4294967317", 0}};
  for (const auto& c : ports) {
    const auto p = ParsePort(c.text);
    EXPECT_EQ(p ? *p : 0, c.port) << c.text;
  }
  EXPECT_TRUE(IsSingleLineText("Welcome to the server"));
  EXPECT_FALSE(IsSingleLineText("a\r\n230 fake"));
  // Text one byte over kMaxTextBytes is refused.
  EXPECT_FALSE(IsSingleLineText(std::string(kMaxTextBytes + 1, 'x')));
  EXPECT_TRUE(IsAddressPatternText("127.0.0.1"));
  // 'x' works as a wildcard octet, and the empty text is accepted, but host names are not.
  EXPECT_TRUE(IsAddressPatternText("10.x.x.x"));
  EXPECT_TRUE(IsAddressPatternText(""));
  EXPECT_FALSE(IsAddressPatternText("1.2.3.4\r\nPort=21"));
  EXPECT_FALSE(IsAddressPatternText("host.example"));
}

TEST(AdminInput, CacheSizesAre64BitAndNeverNegative) {
  const struct {
    const char* text;
    int64_t mb;  // -1: refused
  } cases[] = {{"128", 128},       {"abc", kDefaultCacheSizeMb}, {"", kDefaultCacheSizeMb},
               {"4096", 4096},     {"8192", 8192},               {"0", 0},
               {"-0", 0},          {"-1", -1},                   {"-4096", -1},
               {"99999999999999999999", kMaxCacheSizeMb},         {"2000000", kMaxCacheSizeMb}};
  for (const auto& c : cases) {
    const auto v = ParseCacheSizeMb(c.text);
    EXPECT_EQ(v ? *v : -1, c.mb) << c.text;
  }
  // 4096 MB does not wrap to 0 bytes
  EXPECT_EQ(static_cast<uint64_t>(*ParseCacheSizeMb("4096")) * 1048576u, 4294967296u);
}

class AdminPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bv-adminpath-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // a/link leads out of the allowed folders to secret, while b/tosub leads from one allowed
    // folder into the other.
    for (const char* d : {"/a/sub", "/ab", "/b", "/secret"}) std::filesystem::create_directories(root_ + d);
    std::filesystem::create_directory_symlink(root_ + "/secret", root_ + "/a/link");
    std::filesystem::create_directory_symlink(root_ + "/a/sub", root_ + "/b/tosub");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(AdminPathTest, ComponentWiseOnTheCanonicalPath) {
  // One folder has a trailing slash and one does not; both must be compared by whole components.
  const std::vector<std::string> folders = {root_ + "/a", root_ + "/b/"};
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {root_ + "/a", true},
      {root_ + "/a/", true},
      {root_ + "/a/sub/new/file.log", true},  // not there yet: taken as it stands
      {root_ + "/ab", false},                 // sibling with the same first letters
      {root_ + "/ab/x", false},
      {root_ + "/a/../ab", false},
      {root_ + "/a/sub/../../ab", false},
      {root_ + "/a/link", false},             // symbolic link leading out
      {root_ + "/a/link/x.log", false},
      {root_ + "/a/link/../ab", false},       // ".." climbs from the link's target
      {root_ + "/b/tosub/x", true},           // a link from one folder into another
      {root_ + "\\a\\sub", true},
      {root_, false},
      {"/", false},
  };
  for (const auto& c : cases) {
    // CanonicalPath resolves links and "..", keeps a tail that does not exist yet, and turns
    // backslashes into slashes; a ".." after a link climbs from the link's target, so a/link/../ab
    // lands on root/ab.
    const auto canonical = CanonicalPath(c.path);
    ASSERT_TRUE(canonical.has_value()) << c.path;
    EXPECT_EQ(IsInsideFolders(*canonical, folders), c.inside) << c.path << " -> " << *canonical;
  }
  // Empty or relative paths and paths holding control characters give no canonical path.
  for (const char* bad : {"", "relative/path", "/a\nb", "/x\r"}) EXPECT_FALSE(CanonicalPath(bad)) << bad;
  EXPECT_FALSE(IsInsideFolders(root_ + "/a", {""}));  // an empty entry admits nothing
}

TEST(ScreenLogReader, NoLineIsLostBetweenPolls) {
  std::vector<std::string> log;
  for (uint64_t s = 100; s <= 103; ++s) log.push_back(shell::StampedLine(s, "line " + std::to_string(s)));
  // Returns the lines stamped after the given stamp, together with the newest stamp seen.
  ScreenLogRead first = ReadStampedLinesSince(log, 0);
  EXPECT_EQ(first.lines.size(), 4u);
  EXPECT_EQ(first.stamp, 103u);
  // lines logged after the snapshot carry newer stamps: the next poll gets them once
  log.push_back(shell::StampedLine(104, "late"));
  ScreenLogRead second = ReadStampedLinesSince(log, first.stamp);
  ASSERT_EQ(second.lines.size(), 1u);
  EXPECT_EQ(second.lines[0], "late");
  ScreenLogRead third = ReadStampedLinesSince(log, second.stamp);
  EXPECT_TRUE(third.lines.empty());
  // A poll that finds nothing keeps the previous stamp, so the next poll starts from 104.
  EXPECT_EQ(third.stamp, 104u);
}

}  // namespace
}  // namespace bv::admin
