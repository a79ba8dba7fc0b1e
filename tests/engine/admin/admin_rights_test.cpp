// Administrators: delegated rights, FTP quotas, folders, the administrators file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminUser.h"
#include "engine/shell/StoreJournal.h"
#include "tests/engine/admin/AdminTestSupport.h"

namespace bv::admin {
namespace {

using test::ConfigFolderTest;

TEST(AdminUserRights, HoldingServersAndDomains) {
  AdminUser u("ops", "pw");
  // FTP entries take the form server*count, so only the part before '*' is matched as the server
  // name.
  u.SetFTPServers({"Main", "Backup*7"});
  // Each web entry splits at its first '*': "Web2**.example.org" gives server Web2 with domain
  // "*.example.org", while "broken" names a server but no domain.
  u.SetHTTPDomains({"web1*example.com", "Web2**.example.org", "broken"});
  struct Case {
    const char* what;
    bool got;
    bool want;
  } cases[] = {
      {"ftp held, other case", u.HoldsFTPServer("MAIN"), true},
      {"ftp held by the part before '*'", u.HoldsFTPServer("Backup"), true},
      {"ftp not held", u.HoldsFTPServer("Main2"), false},
      {"web server through a domain", u.HoldsWebServer("WEB1"), true},
      {"web entry without '*' names a server", u.HoldsWebServer("broken"), true},
      {"domain pair", u.HoldsHTTPDomain("web1", "EXAMPLE.com"), true},
      {"domain of another server", u.HoldsHTTPDomain("web2", "example.com"), false},
      {"domain starting with '*'", u.HoldsHTTPDomain("web2", "*.example.org"), true},
      {"entry without '*' holds no domain", u.HoldsHTTPDomain("broken", ""), false},
  };
  // Names and domains are matched without regard to case, as the mixed-case cases above show.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(AdminUserRights, FtpAccountQuota) {
  AdminUser u("ops", "pw");
  u.SetFTPUserLimit(2);
  u.SetFTPServers({"Main"});
  // A server given without a count is stored with counter 1.
  EXPECT_EQ(u.GetFTPServers(), std::vector<std::string>{"Main*1"});
  // Remaining accounts are limit - counter + 1: 2 - 1 + 1 = 2.
  EXPECT_EQ(u.GetRemainingFTPUsers("main"), 2);
  // The name matches ignoring case, and the call returns the new counter.
  EXPECT_EQ(u.IncrementFTPUserCount("MAIN"), 2);
  EXPECT_EQ(u.GetRemainingFTPUsers("Main"), 1);
  u.IncrementFTPUserCount("Main");
  EXPECT_EQ(u.GetRemainingFTPUsers("Main"), 0);
  u.SetFTPUserLimit(1);
  // Lowering the limit below the counter makes the figure negative: 1 - 3 + 1 = -1.
  EXPECT_EQ(u.GetRemainingFTPUsers("Main"), -1);
  EXPECT_EQ(u.GetRemainingFTPUsers("Unheld"), 2);  // limit - 0 + 1: the handler checks holding first
  // An unheld server is not added to the list, and the call returns 0.
  EXPECT_EQ(u.IncrementFTPUserCount("Unheld"), 0);
  u.SetSuper(true);
  // With super set, the counter no longer lowers the result, which is the limit of 1 instead of
  // -1.
  EXPECT_EQ(u.GetRemainingFTPUsers("Main"), 1);
}

TEST(AdminUserRights, ReassigningServersKeepsCounters) {
  AdminUser u("ops", "pw");
  u.SetFTPServers({"A", "B"});
  u.IncrementFTPUserCount("A");
  u.IncrementFTPUserCount("B");
  u.IncrementFTPUserCount("B");
  // Servers that were already held keep their stored spelling and counter, so the 99 in "a*99" is
  // ignored; a new server starts at 1.
  u.SetFTPServers({"b", "C", "a*99"});
  EXPECT_EQ(u.GetFTPServers(), (std::vector<std::string>{"B*3", "A*2", "C*1"}));  // items taken last first
  u.SetFTPServers({"C"});
  // Servers dropped from the list disappear together with their counters.
  EXPECT_EQ(u.GetFTPServers(), std::vector<std::string>{"C*1"});
}

TEST(AdminUserRights, OwnedAccounts) {
  AdminUser u("ops", "pw");
  // "all others" counts as owned even before any account is added.
  EXPECT_TRUE(u.OwnsFTPAccount("all others", "Main"));
  EXPECT_TRUE(u.AddOwnedFTPAccount("Main", "Bob"));
  // An account already owned in another case is refused.
  EXPECT_FALSE(u.AddOwnedFTPAccount("MAIN", "bob"));
  EXPECT_TRUE(u.OwnsFTPAccount("BOB", "main"));
  EXPECT_FALSE(u.OwnsFTPAccount("bob", "Other"));
  // Owned accounts are stored in lower case as server*account.
  EXPECT_EQ(u.GetOwnedFTPAccounts(), std::vector<std::string>{"main*bob"});
}

TEST(AdminUserRights, FoldersAreWholeComponentsAndLinksResolved) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/bv-admin-paths-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  fs::create_directories(root + "/srv/a/sub");
  fs::create_directories(root + "/srv/ab");
  fs::create_directories(root + "/secret");
  // A link inside the allowed folder that points to a folder outside it.
  fs::create_directory_symlink(root + "/secret", root + "/srv/a/link");
  AdminUser u("ops", "pw");
  // Each path is judged after "..", links and a missing tail are resolved, and only whole path
  // components are compared with the folder.
  u.SetPaths({root + "/srv/a"});
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {root + "/srv/a", true},
      {root + "/srv/a/", true},
      {root + "/srv/a/sub", true},
      {root + "/srv/a/sub/../sub/new-folder", true},
      {root + "/srv/ab", false},           // a sibling sharing the prefix
      {root + "/srv/a/../ab", false},
      {root + "/srv/a/link", false},       // a link out of the folder
      {root + "/SRV/A", false},            // paths compare exactly
      {"relative/path", false},
  };
  for (const auto& c : cases) {
    std::string p = c.path;
    // IsPathAllowed takes the path by reference and rewrites it; every case, allowed or not, comes
    // back ending in '/'.
    EXPECT_EQ(u.IsPathAllowed(p), c.allowed) << c.path;
    EXPECT_EQ(p.back(), '/') << c.path;
  }
  u.SetSuper(true);
  std::string p = root + "/secret";
  // A super administrator passes any path.
  EXPECT_TRUE(u.IsPathAllowed(p));
  EXPECT_EQ(p, root + "/secret");  // left unchanged for a super administrator
  fs::remove_all(root);
}

TEST(AdminUserRights, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("s3cret", "s3cret"));
  EXPECT_FALSE(ConstantTimeEquals("s3cret", "s3cre"));
  EXPECT_FALSE(ConstantTimeEquals("s3cret", "S3cret"));
  EXPECT_FALSE(ConstantTimeEquals("", "x"));
  // The three-argument constructor keeps the embedded NUL, so the sizes differ (3 against 1) and
  // the strings compare unequal.
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), "a"));
}

using AdminFile = ConfigFolderTest;

TEST_F(AdminFile, LoadOrderRootAndDefaults) {
  // The password is stored in the inverted form the file uses, so loading has to turn it back to
  // "pw".
  write("AdminServerUsers.ini",
        "[Admin Server]\nUsers=ops,ROOT,ops,\"\",guest\nops-SuperUser=0\nops-Password=" +
            bv::shell::InvertPasswordText("pw") +
            "\nops-FTPUserLimit=abc\nops-FTPServers=\"Main*3\"\nroot-SuperUser=0\n");
  AdminPermissions admins;
  // The duplicate "ops" and the empty quoted name are dropped, and root is lower-cased and placed
  // last.
  EXPECT_EQ(admins.GetAdminNames(), (std::vector<std::string>{"ops", "guest", "root"}));
  AdminUser* ops = admins.Find("OPS");
  ASSERT_NE(ops, nullptr);
  EXPECT_FALSE(ops->IsSuper());
  // A limit that is not a number falls back to 1.
  EXPECT_EQ(ops->GetFTPUserLimit(), 1);
  EXPECT_EQ(ops->GetFTPServers(), std::vector<std::string>{"Main*3"});
  // root-SuperUser=0 is ignored: root is super regardless.
  EXPECT_TRUE(admins.Find("root")->IsSuper());
  // root has no password key in the file, so its password is empty.
  EXPECT_TRUE(admins.RootPasswordEmpty());
  // an administrator without a stored password has the default one
  EXPECT_TRUE(admins.Authenticate("guest", DefaultAdminPassword("guest"), false));
}

TEST_F(AdminFile, AuthenticationTable) {
  AdminPermissions admins;
  ASSERT_TRUE(admins.AddAdmin("ops", "pw"));
  // ops gets no super right, so the table expects ops to authenticate but never to count as super.
  admins.SetSettings("ops", {}, false, {}, 0);
  struct Case {
    const char* name;
    const char* password;
    bool loopback;
    bool auth;
    bool super;
  } cases[] = {
      {"ops", "pw", false, true, false},
      {"OPS", "pw", false, true, false},   // names ignore case
      {"ops", "PW", true, false, false},   // passwords do not
      {"ops", "", true, false, false},
      {"nobody", "", true, false, false},
      {"root", "", true, true, true},      // empty root password: loopback only
      {"root", "", false, false, false},
      {"root", "x", true, false, false},
  };
  // Each case checks Authenticate and IsSuper with the same name, password and loopback flag.
  for (const auto& c : cases) {
    EXPECT_EQ(admins.Authenticate(c.name, c.password, c.loopback), c.auth) << c.name << "/" << c.password;
    EXPECT_EQ(admins.IsSuper(c.name, c.password, c.loopback), c.super) << c.name << "/" << c.password;
  }
  // The name is matched ignoring case; once the root password is set, logins from outside loopback
  // succeed as well.
  ASSERT_TRUE(admins.ChangePassword("ROOT", "s3cret"));
  EXPECT_TRUE(admins.Authenticate("root", "s3cret", false));
  EXPECT_FALSE(admins.RootPasswordEmpty());
}

TEST_F(AdminFile, AddRemoveAndAtomicSave) {
  AdminPermissions admins;
  // root always exists, so adding it again fails.
  EXPECT_FALSE(admins.AddAdmin("Root", "x"));
  EXPECT_TRUE(admins.AddAdmin("ops", "pw"));
  EXPECT_TRUE(admins.AddAdmin("temp", "pw"));
  EXPECT_FALSE(admins.AddAdmin("OPS", "pw"));
  // root cannot be removed, and removing an unknown name fails.
  EXPECT_FALSE(admins.RemoveAdmin("root"));
  EXPECT_FALSE(admins.RemoveAdmin("nobody"));
  ASSERT_TRUE(admins.Save(shell::kNoTakeBack));
  EXPECT_NE(read("AdminServerUsers.ini").find("temp-Password="), std::string::npos);
  EXPECT_TRUE(admins.RemoveAdmin("TEMP"));
  ASSERT_TRUE(admins.Save(shell::kNoTakeBack));
  const std::string text = read("AdminServerUsers.ini");
  EXPECT_EQ(text.find("temp-"), std::string::npos) << "a removed administrator's keys must go";
  // Save writes the list in the reverse of the order GetAdminNames returns.
  EXPECT_NE(text.find("Users=ops,root\n"), std::string::npos) << text;  // reverse list order
  struct stat st {};
  ASSERT_EQ(::stat(path("AdminServerUsers.ini").c_str(), &st), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A fresh object loads the saved file from the configuration folder.
  AdminPermissions again;
  EXPECT_EQ(again.GetAdminNames(), (std::vector<std::string>{"ops", "root"}));
  EXPECT_TRUE(again.Authenticate("ops", "pw", false));
}

TEST_F(AdminFile, ResetPasswordGivesTheDefault) {
  AdminPermissions admins;
  admins.AddAdmin("Ops", "pw");
  EXPECT_TRUE(admins.ResetPassword("ops"));
  // The default password is checked here against the name in the spelling given to AddAdmin.
  EXPECT_TRUE(admins.Authenticate("ops", DefaultAdminPassword("Ops"), false));
  EXPECT_FALSE(admins.ResetPassword("nobody"));
}

}  // namespace
}  // namespace bv::admin
