// Rights walk on a real folder tree, user-or-group rights, limit fallbacks, quotas,
// home folders and virtual folders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>

#include "AccountsTestSupport.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/StoreJournal.h"

namespace bv::accounts {
namespace {

namespace fs = std::filesystem;
using testing::MakeDatabase;
using testing::TempConfigFolder;

class RightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path().string();
    for (const char* dir : {"ftp/pub", "ftp/private/x", "ftp2", "other/sub", "pub2", "ops"}) {
      fs::create_directories(folder_.path() / dir);
    }
    ASSERT_TRUE(db_->Load(shell::kNoTakeBack));
    ASSERT_TRUE(db_->AddGroup("G", ""));
    ASSERT_TRUE(db_->AddUser(shell::kNoTakeBack, "u", "pw", "G"));
    ASSERT_TRUE(db_->AddUser(shell::kNoTakeBack, "v", "pw", "G"));
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  TempConfigFolder folder_;
  std::unique_ptr<ftpPermissions> db_ = MakeDatabase();
  std::string root_;
};

TEST_F(RightsTest, InheritWalk) {
  ASSERT_TRUE(db_->GrantDownload("u", P("ftp/")));
  ASSERT_TRUE(db_->GrantInherit("u", P("ftp/")));
  ASSERT_TRUE(db_->FindUser("u")->AddPath(P("ftp/private/")));  // no rights, no inherit
  ASSERT_TRUE(db_->GrantDownload("u", P("other/")));            // no inherit
  ASSERT_TRUE(db_->GrantInherit("u", P("ftp/gone/")));          // not on disk: no rights, passed down
  std::ofstream(P("ftp/pub/file.txt")) << "x";
  struct Row {
    std::string folder;
    bool allowed;
  };
  const Row rows[] = {
      {P("ftp/"), true},
      {P("ftp"), true},
      {P("ftp/pub/"), true},                 // inherited from ftp/
      {P("ftp/private/"), false},            // its own entry decides
      {P("ftp/private/x/"), true},           // walk passes over private/ (no inherit)
      {P("ftp/private/../pub"), true},       // lexical normalisation
      {P("ftp2/"), false},                   // not a subfolder of ftp/
      {P("other/"), true},
      {P("other/sub/"), false},              // no inherit: own folder only
      // Folders not on disk (not made yet, or a file's name) are judged by the entries alone.
      {P("ftp/missing/"), true},
      {P("ftp/missing/deeper/"), true},
      {P("ftp/pub/file.txt/"), true},
      {P("ftp/gone/"), false},
      {P("ftp/gone/x/"), false},
      {P("other/missing/"), false},
      {P("ftp2/missing/"), false},
      {"relative/ftp", false},
      // Names on disk may hold '*', '?' and '|': such a folder inherits like any other.
      {P("ftp/what?/star*/pipe|/"), true},
      {P("other/a|b/"), false},
  };
  for (const Row& row : rows) EXPECT_EQ(db_->CanDownload("u", row.folder), row.allowed) << row.folder;
  EXPECT_FALSE(db_->CanDownload("nobody", P("ftp/")));
  EXPECT_FALSE(db_->CanUpload("u", P("ftp/pub/")));
}

TEST_F(RightsTest, EachOperationReadsItsOwnRight) {
  ftpAccountPtr u = db_->FindUser("u");
  std::shared_ptr<ftpPath> entry = u->AddPath(P("ops/"));
  ASSERT_TRUE(entry);
  entry->FromLine("gp-c-d--" + P("ops/") + "*");
  EXPECT_TRUE(db_->CanDownload("u", P("ops")));
  EXPECT_TRUE(db_->CanUpload("u", P("ops")));
  EXPECT_FALSE(db_->CanList("u", P("ops")));
  EXPECT_TRUE(db_->CanChangeDir("u", P("ops")));
  EXPECT_FALSE(db_->CanCreateFolder("u", P("ops")));
  EXPECT_TRUE(db_->CanDelete("u", P("ops")));
  EXPECT_FALSE(db_->CanRemoveFolder("u", P("ops")));
  EXPECT_TRUE(db_->CanRenameFrom("u", P("ops")));
  EXPECT_TRUE(db_->CanRenameTo("u", P("ops")));
  EXPECT_FALSE(u->CheckPermission(P("ops"), "GET", false));
  db_->RevokeUpload("u", P("ops/"));
  EXPECT_FALSE(db_->CanRenameTo("u", P("ops")));
  db_->RevokeUpload("u", P("never-granted/"));
  EXPECT_FALSE(db_->HasPath("u", P("never-granted/")));
}

TEST_F(RightsTest, UserOrGroup) {
  ASSERT_TRUE(db_->GrantDownload("G", P("pub2/")));
  EXPECT_TRUE(db_->CanDownload("v", P("pub2/")));
  db_->RevokeDownload("G", P("pub2/"));
  EXPECT_FALSE(db_->CanDownload("v", P("pub2/")));
  ASSERT_TRUE(db_->GrantDownload("v", P("pub2/")));
  EXPECT_TRUE(db_->CanDownload("v", P("pub2/")));
  EXPECT_TRUE(db_->GetInherit("G", P("pub2/")) == false);
  // The group's own object answers with its own entries only.
  EXPECT_FALSE(db_->FindUser("u")->CanDownload(P("pub2/")));
}

TEST_F(RightsTest, ParentFolders) {
  EXPECT_EQ(ftpUserGroupPermissions::GetParentFolder("/a/b/"), "/a/");
  EXPECT_EQ(ftpUserGroupPermissions::GetParentFolder("/a"), "/");
  EXPECT_EQ(ftpUserGroupPermissions::GetParentFolder("/"), "");
  EXPECT_EQ(ftpUserGroupPermissions::GetParentFolder(""), "");
}

TEST_F(RightsTest, FindPathNeverRewritesEntries) {
  ftpAccountPtr u = db_->FindUser("u");
  ASSERT_TRUE(u->AddPath("/srv//data/./x/../y"));
  EXPECT_EQ(u->GetPathList(), std::vector<std::string>{"/srv/data/y/"});
  EXPECT_TRUE(u->HasPath("/srv/data/y"));
  EXPECT_FALSE(u->HasPath("/srv/data/Y/"));          // folders are case-sensitive
  EXPECT_FALSE(u->HasPath("/srv/data/.../y/"));
  EXPECT_EQ(u->GetPathList(), std::vector<std::string>{"/srv/data/y/"});
  u->DeletePath("/srv/data/y");                      // matches the stored "/srv/data/y/"
  EXPECT_EQ(u->GetPathCount(), 0u);
}

TEST_F(RightsTest, LimitFallbacks) {
  db_->SetUDRatio("G", 3);
  db_->SetUDRatio("u", 0.005);
  EXPECT_DOUBLE_EQ(db_->GetUDRatio("u"), 3);
  db_->SetUDRatio("u", 0.01);
  EXPECT_DOUBLE_EQ(db_->GetUDRatio("u"), 0.01);
  db_->SetUDRatio("u", -0.009);
  EXPECT_DOUBLE_EQ(db_->GetUDRatio("u"), 3);

  db_->SetMaxDownloadRate("G", 5000);
  EXPECT_EQ(db_->GetMaxDownloadRate("u", true), 5000);
  EXPECT_EQ(db_->GetMaxDownloadRate("u", false), 0);
  db_->SetMaxUploadRate("u", 10);
  EXPECT_EQ(db_->GetMaxUploadRate("u", true), 10);

  db_->SetIdleTimeout("G", 77);
  db_->SetIdleTimeout("u", 0);
  EXPECT_EQ(db_->GetIdleTimeout("u"), 77);
  db_->SetChangePasswordEnabled("G", true);
  EXPECT_TRUE(db_->GetChangePasswordEnabled("u"));
  EXPECT_FALSE(db_->GetChangePasswordEnabled("nobody"));
  EXPECT_EQ(db_->GetIdleTimeout("nobody"), 0);

  // A user whose group is gone keeps only its own values.
  db_->RemoveGroup(shell::kNoTakeBack, "G", false);
  EXPECT_EQ(db_->GetIdleTimeout("u"), 0);
  EXPECT_EQ(db_->GetMaxDownloadRate("u", true), 0);
}

TEST_F(RightsTest, Quotas) {
  struct Row {
    int64_t groupMax, userMax, usage, remaining;
    bool hasMax;
  };
  const Row rows[] = {
      {0, 1000, 1000, 0, true}, {0, 1000, 1500, 0, true}, {0, 1000, 400, 600, true},
      {0, 0, 400, 0, false},    {2000, 0, 500, 1500, true},
  };
  for (const Row& row : rows) {
    db_->SetMaximumQuota("G", row.groupMax);
    db_->SetMaximumQuota("u", row.userMax);
    db_->SetUsageQuota("u", row.usage);
    EXPECT_EQ(db_->GetRemainingQuota("u"), row.remaining) << row.userMax << " " << row.usage;
    EXPECT_EQ(db_->HasMaximumQuota("u"), row.hasMax);
  }
  db_->SetMaximumQuota("G", 0);
  EXPECT_EQ(db_->GetMaximumQuota("G"), 0);
  db_->SetUsageQuota("u", 100);
  db_->AddUsageQuota("u", -250);
  EXPECT_EQ(db_->GetUsageQuota("u"), 0);
  db_->AddUsageQuota("u", 40);
  EXPECT_EQ(db_->GetUsageQuota("u"), 40);
  EXPECT_EQ(db_->GetUsageQuota("G"), 0);  // never falls back
}

// Uploads side by side take their bytes from the quota in one step with the check:
// together they never charge past it.
TEST_F(RightsTest, QuotaTakenSideBySide) {
  db_->SetMaximumQuota("G", 100000);  // the user's maximum falls back on its group's
  db_->SetUsageQuota("u", 0);
  EXPECT_EQ(db_->TakeQuota("u", 60000), 60000);
  EXPECT_EQ(db_->TakeQuota("u", 60000), 40000);  // what is left, no more
  EXPECT_EQ(db_->TakeQuota("u", 1), 0);
  db_->SetUsageQuota("u", 0);
  std::atomic<int64_t> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 90; ++i) taken += db_->TakeQuota("u", 1000);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 100000);
  EXPECT_EQ(db_->GetUsageQuota("u"), 100000);
}

TEST_F(RightsTest, HomeFolders) {
  ftpAccountPtr v = db_->FindUser("v");
  EXPECT_EQ(db_->GetHomeDirectory("v"), "");
  ASSERT_TRUE(db_->GrantList("v", P("pub2/")));  // first entry becomes home (group has none)
  ASSERT_TRUE(db_->GrantList("v", P("ops/")));
  EXPECT_EQ(db_->GetHomeDirectory("v"), P("pub2/"));
  EXPECT_TRUE(db_->IsHomeDirectory("v", P("pub2")));
  v->DeletePath(P("pub2/"));
  EXPECT_EQ(v->GetHomeDirectory(), P("ops/"));
  v->DeletePath(P("ops/"));
  EXPECT_EQ(v->GetHomeDirectory(), "");

  // A group with an empty home takes its first folder and may list and enter it.
  ftpAccountPtr g = db_->FindGroup("G");
  ASSERT_TRUE(g->AddPath(P("ftp/")));
  ASSERT_TRUE(g->SetHomeDirectory(""));
  EXPECT_EQ(g->GetHomeDirectory(), P("ftp/"));
  EXPECT_EQ(g->FindPath(P("ftp/"))->ToLine(), "g-lc----" + P("ftp/") + "*");
  EXPECT_EQ(db_->GetHomeDirectory("u"), P("ftp/"));  // a user without one takes its group's

  v->SetDeleted(true);
  EXPECT_EQ(v->GetHomeDirectory(), "");
}

TEST_F(RightsTest, VirtualFolders) {
  ftpAccountPtr u = db_->FindUser("u");
  ASSERT_TRUE(u->SetHomeDirectory("/srv/h/"));
  ASSERT_TRUE(u->AddPath("/srv/h/"));
  ASSERT_TRUE(u->AddPath("/srv/h/inside/"));
  ASSERT_TRUE(u->AddPath("/data/docs/"));
  ASSERT_TRUE(u->AddPath("/srv/h2/"));  // a sibling, not inside the home folder
  ftpAccountPtr g = db_->FindGroup("G");
  ASSERT_TRUE(g->SetHomeDirectory("/grp/"));
  ASSERT_TRUE(g->AddPath("/e/Docs"));
  ASSERT_TRUE(g->AddPath("/"));

  std::vector<ftpVirtualFolder> list;
  ASSERT_TRUE(db_->GetVirtualFolders("u", list));
  ASSERT_EQ(list.size(), 4u);
  const std::tuple<std::string, std::string, int> expected[] = {
      {"/data/docs/", "docs", 1}, {"/srv/h2/", "h2", 1}, {"/e/Docs/", "Docs", 2}, {"/", "root", 1}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].TargetPath, std::get<0>(expected[i]));
    EXPECT_EQ(list[i].Alias, std::get<1>(expected[i]));
    EXPECT_EQ(list[i].Number, std::get<2>(expected[i]));
  }
  EXPECT_EQ(db_->GetVirtualFolderPath("u", "DOCS", "2"), "/e/Docs/");
  EXPECT_EQ(db_->GetVirtualFolderPath("u", "docs", "1"), "/data/docs/");
  EXPECT_EQ(db_->GetVirtualFolderPath("u", "docs", "x"), "");
  EXPECT_EQ(db_->GetVirtualFolderPath("u", "", "1"), "");
  EXPECT_EQ(db_->GetVirtualFolderName("u", "/e/Docs"), "Docs:2");
  EXPECT_EQ(db_->GetVirtualFolderName("u", "/data/docs/"), "docs");
  EXPECT_EQ(db_->GetVirtualFolderName("u", "/srv/h/inside/"), "");
  EXPECT_FALSE(db_->GetVirtualFolders("nobody", list));
  EXPECT_FALSE(db_->GetVirtualFolderList("nobody").has_value());

  // A user whose only entry is its home folder has none of its own.
  ftpAccountPtr v = db_->FindUser("v");
  ASSERT_TRUE(v->SetHomeDirectory("/only/"));
  ASSERT_TRUE(v->AddPath("/only/"));
  EXPECT_EQ(v->GetVirtualFolderList().size(), 2u);  // the group's two
}

}  // namespace
}  // namespace bv::accounts
