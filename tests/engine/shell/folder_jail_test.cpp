// FolderJail on a real tree of folders and links: one row per path, what the disk makes
// of it.
#include "engine/shell/FolderJail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bv::shell {
namespace {

namespace fs = std::filesystem;

class FolderJailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/folderjail-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    for (const char* d : {"home/sub", "virt", "outside/deep"}) fs::create_directories(base_ + "/" + d);
    std::ofstream(base_ + "/home/sub/a.txt") << "a";
    std::ofstream(base_ + "/outside/secret") << "s";
    link("home/in", base_ + "/home/sub");
    link("home/out", base_ + "/outside");
    link("home/outfile", base_ + "/outside/secret");
    link("home/tovirt", base_ + "/virt");
    link("home/dangling", base_ + "/outside/new");
    link("home/danglingin", base_ + "/home/new");
    link("home/loop", base_ + "/home/loop");
    link("home/relative", "../outside");
    link("homelink", base_ + "/home");  // a root given through a link
  }
  void TearDown() override { fs::remove_all(base_); }
  void link(const std::string& at, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), (base_ + "/" + at).c_str()), 0);
  }
  std::string base_;
};

TEST_F(FolderJailTest, LinksThatLeadOutCountAsMissing) {
  const FolderJail jail({base_ + "/homelink/", base_ + "/virt"});
  const struct {
    const char* path;
    bool reaches;
  } rows[] = {
      {"/home", true},
      {"/home/sub/a.txt", true},
      {"/home/in/a.txt", true},           // a link that stays inside
      {"/home/tovirt", true},             // into another root of the account
      {"/home/new.txt", true},            // a name to create
      {"/home/sub/x/y/z", true},          // judged by its nearest existing folder
      {"/home/out", false},
      {"/home/out/secret", false},
      {"/home/out/new.txt", false},       // creating through a link that leads out
      {"/home/outfile", false},
      {"/home/relative/secret", false},
      {"/home/dangling", false},          // a dangling link never reaches
      {"/home/danglingin", false},
      {"/home/loop", false},
      {"/outside/secret", false},
      {"/virt", true},
  };
  for (const auto& r : rows) EXPECT_EQ(jail.Reaches(base_ + r.path), r.reaches) << r.path;
  EXPECT_FALSE(jail.Reaches("/etc/passwd"));
  EXPECT_FALSE(jail.Reaches("relative/path"));
}

TEST_F(FolderJailTest, MissingRootsReachNothing) {
  const FolderJail jail({base_ + "/nothere"});
  EXPECT_FALSE(jail.Reaches(base_ + "/nothere/x"));
  EXPECT_FALSE(jail.Reaches(base_ + "/home"));
}

TEST(FolderJailStandIn, NeverExistsAndKeepsTheName) {
  EXPECT_EQ(FolderJail::MissingStandIn("/srv/a/secret.txt"), "/dev/null/secret.txt");
  EXPECT_EQ(FolderJail::MissingStandIn("/srv/a/dir/"), "/dev/null/dir/");
  struct stat st {};
  EXPECT_NE(::stat(FolderJail::MissingStandIn("/x/passwd").c_str(), &st), 0);
  EXPECT_NE(::mkdir(FolderJail::MissingStandIn("/x/d").c_str(), 0700), 0);
}

}  // namespace
}  // namespace bv::shell
