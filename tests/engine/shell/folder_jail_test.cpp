// FolderJail on a real tree of folders and links: one row per path, what the disk makes
// of it.
#include "engine/shell/FolderJail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Where a path is judged: the folder its links lead to, named below the root as it is
// configured (a root given through a link keeps that name).
TEST_F(FolderJailTest, ResolvesWhereLinksLead) {
  const FolderJail jail({base_ + "/homelink/", base_ + "/virt"});
  const struct {
    const char* path;
    bool keepLastName;
    const char* resolved;  // below base_; nullptr: leads out
  } rows[] = {
      {"/homelink/sub/a.txt", false, "/homelink/sub/a.txt"},
      {"/home/sub/a.txt", false, "/homelink/sub/a.txt"},     // the root's own target
      {"/homelink/in/a.txt", false, "/homelink/sub/a.txt"},  // through a link inside
      {"/homelink/in/", false, "/homelink/sub/"},           // the trailing '/' stays
      {"/homelink/in/new/x.txt", false, "/homelink/sub/new/x.txt"},  // to be created
      {"/homelink/tovirt/f", false, "/virt/f"},             // into another root
      {"/homelink/in", true, "/homelink/in"},               // the link's own name
      {"/homelink/in/a.txt", true, "/homelink/sub/a.txt"},
      {"/homelink", true, "/homelink"},                     // a root is never taken apart
      {"/homelink/out", true, nullptr},                     // a name that leads out stays out
      {"/homelink/out/secret", false, nullptr},
      {"/homelink/dangling", false, nullptr},
      {"/homelink/loop/x", false, nullptr},
  };
  for (const auto& r : rows) {
    std::string out;
    const bool inside = jail.Resolve(base_ + r.path, out, r.keepLastName);
    EXPECT_EQ(inside, r.resolved != nullptr) << r.path;
    if (r.resolved) {
      EXPECT_EQ(out, base_ + r.resolved) << r.path;
    }
  }
}

// Open reaches exactly what Resolve gave: a link put on the way after the check fails.
TEST_F(FolderJailTest, OpensOnlyWhatWasJudged) {
  const FolderJail jail({base_ + "/home"});
  std::string judged;
  ASSERT_TRUE(jail.Resolve(base_ + "/home/sub/a.txt", judged));
  int fd = jail.Open(judged, O_RDONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  fs::rename(base_ + "/home/sub", base_ + "/home/sub.old");
  link("home/sub", base_ + "/outside");
  std::ofstream(base_ + "/outside/a.txt") << "outside";
  fd = jail.Open(judged, O_RDONLY);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, ELOOP);
  std::string name;
  EXPECT_LT(jail.OpenFolderOf(judged, name), 0);
  EXPECT_LT(jail.Open(base_ + "/outside/a.txt", O_RDONLY), 0);  // in no root
}

TEST_F(FolderJailTest, MissingRootsReachNothing) {
  const FolderJail jail({base_ + "/nothere"});
  EXPECT_FALSE(jail.Reaches(base_ + "/nothere/x"));
  EXPECT_FALSE(jail.Reaches(base_ + "/home"));
}

// Out of descriptors nothing can be looked at: no path is judged missing or outside, the
// failure says why (a caller then answers "try again", not "not found"). In a child
// process whose every descriptor is taken; its exit code is the first step that went wrong.
TEST_F(FolderJailTest, WithoutDescriptorsNothingIsJudgedMissing) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit rl{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(90);
    const FolderJail before({base_ + "/home"});
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
    const FolderJail after({base_ + "/home"});
    std::string out, name;
    int step = 0;
    for (const FolderJail* jail : {&before, &after}) {
      for (const bool keepLastName : {false, true}) {
        ++step;
        errno = 0;
        if (jail->Resolve(base_ + "/home/sub/a.txt", out, keepLastName) || errno != EMFILE) _exit(step);
      }
      ++step;
      if (jail->Open(base_ + "/home/sub/a.txt", O_RDONLY) >= 0 || errno != EMFILE) _exit(step);
      ++step;
      if (jail->OpenFolderOf(base_ + "/home/sub/a.txt", name) >= 0 || errno != EMFILE) _exit(step);
    }
    if (before.ShortOf() != 0 || after.ShortOf() != EMFILE) _exit(50);
    // With a descriptor again, a jail made now judges as ever.
    ::close(held.back());
    ::close(held[held.size() - 2]);
    const FolderJail again({base_ + "/home"});
    if (again.ShortOf() != 0 || !again.Resolve(base_ + "/home/sub/a.txt", out) || out != base_ + "/home/sub/a.txt")
      _exit(51);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Where a path that cannot be resolved now would lead once made: links read as far as
// they go, the rest completed by name; the trail holds the links met and the names to
// make. A jail that counts such a root where it would lead names what is there below.
TEST_F(FolderJailTest, WouldLeadReadsLinksAsFarAsTheyGo) {
  link("rel", "outside/site");                     // relative, to a folder to make
  link("chain", base_ + "/hop");                   // a chain
  link("hop", base_ + "/outside/site");
  link("dots", base_ + "/outside/x/../site");      // '..' after a name to make
  link("parentof", base_ + "/home/up/..");         // the parent of another link's target
  link("home/up", base_ + "/outside/site/inner");
  const struct {
    const char* path;
    bool now;
    const char* leads;  // "" for none
    std::vector<const char*> trail;
  } rows[] = {
      {"/home/sub", true, "/home/sub", {}},
      {"/homelink/in", true, "/home/sub", {"/homelink", "/home/in"}},
      {"/home/dangling", false, "/outside/new", {"/home/dangling", "/outside/new"}},
      {"/rel/isapi", false, "/outside/site/isapi", {"/rel", "/outside/site", "/outside/site/isapi"}},
      {"/chain", false, "/outside/site", {"/chain", "/hop", "/outside/site"}},
      {"/dots", false, "/outside/site", {"/dots", "/outside/x", "/outside/site"}},
      {"/parentof", false, "/outside/site", {"/parentof", "/home/up", "/outside/site", "/outside/site/inner"}},
      {"/home/sub/a.txt/x", false, "/home/sub/a.txt/x", {"/home/sub/a.txt", "/home/sub/a.txt/x"}},  // a file in the way
  };
  for (const auto& r : rows) {
    const FolderJail::Way way = FolderJail::WouldLead(base_ + r.path);
    EXPECT_EQ(way.resolvesNow, r.now) << r.path;
    EXPECT_EQ(way.leadsTo, base_ + r.leads) << r.path;
    std::vector<std::string> trail;
    for (const char* t : r.trail) trail.push_back(base_ + t);
    EXPECT_EQ(way.trail, trail) << r.path;
  }
  const FolderJail::Way loop = FolderJail::WouldLead(base_ + "/home/loop/x");
  EXPECT_FALSE(loop.resolvesNow);
  EXPECT_EQ(loop.leadsTo, "");
  EXPECT_FALSE(loop.trail.empty());

  // Once its parent is there, the link to another link's parent leads there, and making the
  // name below it is what makes it resolve.
  fs::create_directories(base_ + "/outside/site");
  EXPECT_FALSE(FolderJail::WouldLead(base_ + "/parentof").resolvesNow);
  EXPECT_EQ(FolderJail::WouldLead(base_ + "/parentof").leadsTo, base_ + "/outside/site");
  EXPECT_FALSE(FolderJail::WouldLead(base_ + "/parentof", base_ + "/outside/other").resolvesNow);
  const FolderJail::Way made = FolderJail::WouldLead(base_ + "/parentof", base_ + "/outside/site/inner");
  EXPECT_TRUE(made.resolvesNow);
  EXPECT_EQ(made.leadsTo, base_ + "/outside/site");
  EXPECT_TRUE(FolderJail::WouldLead(base_ + "/dots", base_ + "/outside/x").resolvesNow);
  EXPECT_FALSE(FolderJail::WouldLead(base_ + "/dots", base_ + "/outside/x/y").resolvesNow);

  // What lies where an unresolved root would lead: reached only by a jail that counts it there.
  std::string out;
  EXPECT_FALSE(FolderJail({base_ + "/dots"}).Reaches(base_ + "/outside/site/f"));
  ASSERT_TRUE(FolderJail({base_ + "/dots"}, FolderJail::Unmade::WhereItWouldLead).Resolve(base_ + "/outside/site/f", out));
  EXPECT_EQ(out, base_ + "/dots/f");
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
