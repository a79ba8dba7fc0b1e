// Whether a file, a moved folder or a new folder would run on a web server of the
// process, on a real folder tree: script folders at, in and below the place, extensions
// mapped to an interpreter, links into and out of script folders, names with '*', '?'
// and '|', places no web server serves, a configured folder that is absent or a link
// that leads nowhere yet, a web upload under way in a moved tree, and a second server;
// the names on the way of a program the settings name by path (a library, an interpreter),
// as the loader takes that path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "AccountsTestSupport.h"
#include "engine/accounts/WebScriptGuard.h"
#include "engine/shell/StoreJournal.h"
#include "platform/SharedLibrary.h"

namespace bv::accounts {
namespace {

namespace fs = std::filesystem;
using testing::MakeWebServer;
using testing::TempConfigFolder;
using testing::WriteFile;

class WebScriptGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"www/isapi/sub", "www/cgi-bin", "www/up/box", "www/tools", "outside", "ext-parent"})
      fs::create_directories(Path(dir));
    fs::create_directory_symlink(Path("www/isapi"), Path("www/up/run"));   // into a script folder
    fs::create_directory_symlink(Path("www/up"), Path("www/isapi/out"));   // out of one
    fs::create_directory_symlink(Path("www"), Path("alias"));              // the home by another name
    ASSERT_TRUE(web_->Load(shell::kNoTakeBack));
    const httpDomainPtr domain = web_->FindDomain("Default");
    ASSERT_TRUE(domain);
    ASSERT_TRUE(domain->AddPath(Path("www/")));
    ASSERT_TRUE(domain->SetHomeFolderChecked(Path("www/"), true));
    ASSERT_TRUE(domain->AddPath(Path("ext-parent/ext/")));  // a virtual folder, absent
    ASSERT_TRUE(web_->SetISAPIData({}, {}, {Path("www/isapi/"), Path("www/tools/isapi/"), Path("ext-parent/ext/")},
                                   {"so", "so", "so"}));
    ASSERT_TRUE(web_->SetCGIData({"pl"}, {"/usr/bin/perl"}, {Path("www/cgi-bin/")}, {"cgi"}));
  }
  std::string Path(const std::string& relative) const { return folder_.file(relative); }

  TempConfigFolder folder_;
  std::unique_ptr<httpServerPermissions> web_ = MakeWebServer("Main");
};

TEST_F(WebScriptGuardTest, FilesAreJudgedWhereARequestReachesThem) {
  const struct Row {
    const char* path;
    bool runs;
  } rows[] = {
      {"www/isapi/x.so", true},       {"www/isapi/X.SO", true},        {"www/isapi/sub/x.so", true},
      {"www/isapi/a|b/x.so", true},   {"www/isapi/a*b/x.so", true},    {"www/isapi/a?b/x.so", true},
      {"www/cgi-bin/x.cgi", true},    {"www/up/x.pl", true},           {"www/up/x.PL", true},
      {"www/up/run/x.so", true},      {"alias/isapi/x.so", true},      {"www/up/box/.pl", true},
      {"www/isapi/x.txt", false},     {"www/isapi/x.so.", false},      {"www/isapi/x.so ", false},
      {"www/up/x.so", false},         {"www/up/x.cgi", false},         {"www/up/x.pl.txt", false},
      {"www/isapi/out/x.so", false},  // the request reaches www/up/x.so
      {"outside/x.pl", false},        // no web server serves it
      {"www/isapi/sub/", false},      {"www/isapi/noextension", false},
  };
  for (const Row& r : rows) EXPECT_EQ(WebServersRunFile(Path(r.path)), r.runs) << r.path;
}

TEST_F(WebScriptGuardTest, AMovedFolderMeetsNoScriptFolderAndHoldsNoMappedName) {
  const std::string box = Path("www/up/box");
  const struct Row {
    const char* to;
    bool runs;
  } rows[] = {
      {"www/isapi/crate", true},    // into a script folder
      {"www/isapi/a|b", true},      // whose name the stored-folder form refuses
      {"www/isapi/a*b?", true},     {"www/up/run/crate", true},  // through a link into one
      {"www/tools", true},          // around: a script folder would lie below it
      {"www/isapi", true},          // at one
      {"ext-parent/ext", true},     // a served folder, absent now, that is a script folder
      {"www/up/crate", false},      {"www/toolbox", false},       {"outside/crate", false},
      {"ext-parent/other", false},  {"www/isapi/out/crate", false},
  };
  for (const Row& r : rows) EXPECT_EQ(WebServersRunTree(box, Path(r.to)), r.runs) << r.to;

  // A file whose extension runs anywhere the tree lands served; not where none serves it.
  fs::create_directories(box + "/deep/er");
  WriteFile(box + "/deep/er/tool.pl", "print 1;\n");
  EXPECT_TRUE(WebServersRunTree(box, Path("www/up/crate")));
  EXPECT_FALSE(WebServersRunTree(box, Path("outside/crate")));
  fs::rename(box + "/deep/er/tool.pl", box + "/deep/er/tool.pl.txt");
  EXPECT_FALSE(WebServersRunTree(box, Path("www/up/crate")));
  // Nor one where a web upload is under way: the name it will take is unknown.
  WriteFile(box + "/deep/.bvupload-0123456789abcdef", "part of it");
  EXPECT_TRUE(WebServersRunTree(box, Path("www/up/crate")));
  EXPECT_FALSE(WebServersRunTree(box, Path("outside/crate")));
  fs::remove(box + "/deep/.bvupload-0123456789abcdef");
  // A tree that cannot be read whole is not shown harmless.
  fs::create_directory_symlink(Path("outside"), box + "/deep/link");
  EXPECT_FALSE(WebServersRunTree(box, Path("www/up/crate")));  // a link is not followed
  EXPECT_TRUE(WebServersRunTree(box + "/missing", Path("www/up/crate")));
}

// A served folder that is a link leading nowhere yet (a release link), its extension
// folder below it: judged where the link would lead. A move onto its way and the new
// folder that makes it lead somewhere are moves into it; files already below where it
// would lead are served by it; places off its way are taken.
TEST_F(WebScriptGuardTest, AFolderThatLeadsNowhereYetIsJudgedWhereItWouldLead) {
  const std::string box = Path("outside/box");
  fs::create_directories(box + "/isapi");
  WriteFile(box + "/isapi/t.so", "library");
  const std::string root = folder_.file("");
  const struct Row {
    const char* way;
    std::vector<std::pair<const char*, std::string>> links;  // below the test folder
    const char* moveTo;     // onto its way: runs
    const char* offTheWay;  // taken, as a move and as a new folder
    const char* first;      // a folder made first ("": none); making it changes nothing yet
    const char* makes;      // the new folder that makes the link lead somewhere: runs
  } rows[] = {
      {"straight", {{"rel", root + "outside/site"}}, "outside/site", "outside/crate", "", "outside/site"},
      {"relative", {{"rel", "outside/site"}}, "outside/site", "outside/crate", "", "outside/site"},
      {"a chain", {{"rel", root + "hop"}, {"hop", root + "outside/site"}}, "hop", "outside/crate", "", "outside/site"},
      {"'..' in it", {{"rel", root + "outside/x/../site"}}, "outside/x", "outside/y", "outside/site", "outside/x"},
      {"a parent", {{"rel", root + "outside/a/b/site"}}, "outside/a", "outside/b", "outside/a/b", "outside/a/b/site"},
  };
  ASSERT_TRUE(web_->SetISAPIData({}, {}, {Path("www/isapi/"), Path("rel/isapi/")}, {"so", "so"}));
  ASSERT_TRUE(web_->FindDomain("Default")->AddPath(Path("rel/")));
  for (const Row& r : rows) {
    for (const char* name : {"rel", "hop"}) fs::remove(Path(name));
    for (const auto& [at, target] : r.links) fs::create_directory_symlink(target, Path(at));
    EXPECT_TRUE(WebServersRunTree(box, Path(r.moveTo))) << r.way;
    EXPECT_FALSE(WebServersRunTree(box, Path(r.offTheWay))) << r.way;
    EXPECT_FALSE(WebServersRunNewFolder(Path(r.offTheWay))) << r.way;
    if (*r.first) {
      EXPECT_FALSE(WebServersRunNewFolder(Path(r.first))) << r.way;
      EXPECT_FALSE(WebServersRunNewFolder(Path(r.makes))) << r.way;
      fs::create_directories(Path(r.first));
    }
    EXPECT_TRUE(WebServersRunNewFolder(Path(r.makes))) << r.way;
    for (const char* made : {"outside/site", "outside/a"}) fs::remove_all(Path(made));
  }
  // The link with '..' in it, once the folder after the '..' is there: what lies below that
  // folder is served by the link, a library in its extension folder included.
  fs::remove(Path("rel"));
  fs::create_directory_symlink(root + "outside/x/../site", Path("rel"));
  fs::create_directories(Path("outside/site/isapi"));
  EXPECT_TRUE(WebServersRunFile(Path("outside/site/isapi/t.so")));
  EXPECT_FALSE(WebServersRunFile(Path("outside/site/t.so")));
  // Without an extension folder below it, it is judged by what it would then serve.
  ASSERT_TRUE(web_->SetISAPIData({}, {}, {Path("www/isapi/")}, {"so"}));
  EXPECT_FALSE(WebServersRunNewFolder(Path("outside/x")));
  EXPECT_FALSE(WebServersRunTree(box, Path("outside/x")));
  WriteFile(Path("outside/site/page.pl"), "print 1;\n");  // pl runs wherever it is served
  EXPECT_TRUE(WebServersRunNewFolder(Path("outside/x")));
  EXPECT_TRUE(WebServersRunTree(box, Path("outside/x")));
  EXPECT_TRUE(WebServersRunFile(Path("outside/site/new.pl")));
  // A served folder named as a script, whose link leads to a name to make: a file stored
  // there would be reached by that name.
  fs::create_directory_symlink(root + "outside/data", Path("tool.pl"));
  ASSERT_TRUE(web_->FindDomain("Default")->AddPath(Path("tool.pl/")));
  EXPECT_TRUE(WebServersRunFile(Path("outside/data")));
  EXPECT_FALSE(WebServersRunFile(Path("outside/data2")));
}

TEST_F(WebScriptGuardTest, EveryWebServerOfTheProcessIsAsked) {
  EXPECT_FALSE(WebServersRunFile(Path("outside/x.php")));
  {
    auto other = MakeWebServer("Other");
    ASSERT_TRUE(other->Load(shell::kNoTakeBack));
    const httpDomainPtr domain = other->FindDomain("Default");
    ASSERT_TRUE(domain->AddPath(Path("outside/")));
    ASSERT_TRUE(domain->SetHomeFolderChecked(Path("outside/"), true));
    ASSERT_TRUE(other->SetCGIData({"php"}, {"/usr/bin/php-cgi"}, {}, {}));
    EXPECT_TRUE(WebServersRunFile(Path("outside/x.php")));
    EXPECT_FALSE(WebServersRunFile(Path("www/up/x.php")));  // Main does not map it
    WriteFile(Path("www/up/box/page.php"), "<?php ?>\n");
    EXPECT_TRUE(WebServersRunTree(Path("www/up/box"), Path("outside/box")));
    EXPECT_FALSE(WebServersRunTree(Path("www/up/box"), Path("www/up/crate")));
  }
  // A server that is gone is asked no more.
  EXPECT_FALSE(WebServersRunFile(Path("outside/x.php")));
}

TEST_F(WebScriptGuardTest, NoNameOnTheWayOfAConfiguredProgramIsMadeRemovedOrMoved) {
  WriteFile(Path("www/up/lib/app.so"), "the administrator's library");
  fs::create_directory_symlink(Path("outside/made"), Path("release"));  // leads nowhere yet
  fs::create_directories(Path("outside/rel"));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string relative = fs::path(Path("outside/rel/r.so")).lexically_relative(cwd).string();
  ASSERT_TRUE(web_->SetISAPIData({"sx", "sy", "sr", "sb"},
                                 {Path("www/up/lib/app.so"), Path("release/ext/app.so"), relative, "bvguardbare.so"},
                                 {Path("www/isapi/")}, {"so"}));
  ASSERT_TRUE(web_->SetCGIData({"pl", "cx"}, {"/usr/bin/perl", Path("www/up/x/../bin/run")}, {}, {}));
  const std::string bare = std::string(cwd) + "/bvguardbare.so";
  const struct Row {
    std::string path;
    bool passes;
  } rows[] = {
      {Path("www/up/lib/app.so"), true},       // the library itself: STOR, APPE, DELE, RNTO onto it
      {Path("www/up/lib"), true},              // its folder: RMD, RNFR away, MKD once gone
      {Path("www/up/lib/"), true},             {Path("www/up"), true},
      {Path("alias/up/lib/app.so"), true},     // through a link to the home
      {Path("www/isapi/out/lib/app.so"), true},  // through a link out of the script folder
      {Path("www/up/run/../lib/app.so"), false},  // ".." from where the link leads: www/lib
      {Path("www/up/lib/other.so"), false},    {Path("www/up/lib2"), false},
      {Path("release"), true},                 // the link on the way
      {Path("outside/made"), true},            // where it would lead: a name to make
      {Path("outside/made/ext"), true},        {Path("outside/made/ext/app.so"), true},
      {Path("outside/made2"), false},          {Path("outside/x"), false},
      {Path("www/up/x"), true},                // ".." after a missing name: the kernel needs it
      {Path("www/up/bin"), true},              {Path("www/up/bin/run"), true},
      {Path("www/up/bin/other"), false},
      {Path("outside/rel/r.so"), true},        // a relative library, from the process's folder
      {Path("outside/rel/s.so"), false},
      {bare, true},                            // a bare name found there first
  };
  for (const Row& r : rows) EXPECT_EQ(WebProgramsPass(r.path), r.passes) << r.path;
  if (!plat::LibrarySearchFolders().empty()) {  // and in the folders the linker seeks it in
    EXPECT_TRUE(WebProgramsPass(plat::LibrarySearchFolders().front() + "/bvguardbare.so"));
  }

  // The roads that make a name ask it too, whether a web server serves the place or not.
  const std::string box = Path("www/up/box");
  EXPECT_TRUE(WebServersRunFile(Path("www/up/lib/app.so")));
  EXPECT_TRUE(WebServersRunFile(Path("outside/made")));
  EXPECT_TRUE(WebServersRunNewFolder(Path("outside/made")));
  EXPECT_TRUE(WebServersRunNewFolder(Path("www/up/x")));
  EXPECT_TRUE(WebServersRunTree(box, Path("outside/made")));
  EXPECT_TRUE(WebServersRunTree(box, Path("www/up/lib")));
  EXPECT_FALSE(WebServersRunFile(Path("www/up/lib/notes.txt")));
  EXPECT_FALSE(WebServersRunNewFolder(Path("www/up/lib/sub")));
  EXPECT_FALSE(WebServersRunTree(box, Path("outside/crate")));

  // A settings change counts at once: the library no longer named is a plain file.
  ASSERT_TRUE(web_->SetISAPIData({}, {}, {Path("www/isapi/")}, {"so"}));
  EXPECT_FALSE(WebProgramsPass(Path("www/up/lib/app.so")));
  EXPECT_FALSE(WebProgramsPass(Path("outside/made")));
  EXPECT_TRUE(WebProgramsPass(Path("www/up/bin/run")));
  ASSERT_TRUE(web_->SetCGIData({"pl"}, {"/usr/bin/perl"}, {}, {}));
  EXPECT_FALSE(WebProgramsPass(Path("www/up/bin/run")));
  EXPECT_FALSE(WebServersRunFile(Path("www/up/lib/app.so")));
}

}  // namespace
}  // namespace bv::accounts
