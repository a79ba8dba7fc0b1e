// Account files: golden fixtures of two servers load and save back unchanged; first
// run; key defaults; refusals of input that would corrupt stored files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "AccountsTestSupport.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

namespace fs = std::filesystem;
using testing::Contents;
using testing::CopyFixture;
using testing::MakeDatabase;
using testing::ReadFile;
using testing::TempConfigFolder;
using testing::WriteFile;

// One row per server: the fixture folder, the server name given to MakeDatabase, and the settings
// and account file names expected for it.
struct GoldenCase {
  const char* fixture;
  const char* server;
  const char* settingsFile;
  const char* accountFile;
};

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// Loads a copied fixture, deletes every .fcf copy, then saves. The account file, the settings file
// and all .fcf files must match the fixture byte for byte. Because the .fcf copies are gone, Save
// has to write each of them from what Load read.
TEST_P(GoldenTest, LoadAndSaveGiveTheSameFiles) {
  const GoldenCase& c = GetParam();
  TempConfigFolder folder;
  CopyFixture(c.fixture, folder);
  const fs::path source = fs::path(BV_ACCOUNTS_FIXTURES) / c.fixture;

  auto db = MakeDatabase(c.server);
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  EXPECT_EQ(db->GetUserNames().size(), 2u);
  EXPECT_EQ(db->GetGroupNames().size(), 2u);
  EXPECT_EQ(db->GetUsersGroupsFile(), c.accountFile);
  // Remove the copies so that the save has to write every file itself.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    if (entry.path().extension() == ".fcf") fs::remove(entry.path());
  }
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));

  EXPECT_EQ(Contents(folder.file(c.accountFile)), Contents(source / c.accountFile));
  EXPECT_EQ(Contents(folder.file(c.settingsFile)), Contents(source / c.settingsFile));
  size_t fcfCount = 0;
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.path().extension() != ".fcf") continue;
    ++fcfCount;
    EXPECT_EQ(ReadFile(folder.path() / entry.path().filename()), ReadFile(entry.path()))
        << entry.path().filename();
  }
  // The count makes the test fail if the fixture lost .fcf files, instead of passing with an empty
  // loop.
  EXPECT_EQ(fcfCount, 4u);
}

// The Backup server's file names carry its name; Default uses the plain names.
INSTANTIATE_TEST_SUITE_P(
    TwoServers, GoldenTest,
    ::testing::Values(GoldenCase{"default", "Default", "BrisvelServer.ini", "usersgroups.ini"},
                      GoldenCase{"backup", "Backup", "FTP - Backup - BVS.ini", "FTP - Backup - usersgroups.ini"}));

// Password checks are case-sensitive, and an unknown user's group reads as "0". GetUserGroupPairs
// puts All Others in quotes but leaves Staff bare.
TEST(AccountStoreTest, FixtureValuesReadBack) {
  TempConfigFolder folder;
  CopyFixture("default", folder);
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  EXPECT_TRUE(db->CheckPassword("alice", "Secret1"));
  EXPECT_FALSE(db->CheckPassword("alice", "secret1"));
  EXPECT_TRUE(db->CheckPassword("bob", "pw bob"));
  EXPECT_EQ(db->GetGroupName("alice"), "Staff");
  EXPECT_EQ(db->GetGroupName("nobody"), "0");
  EXPECT_DOUBLE_EQ(db->GetUDRatio("alice"), 0.25);
  EXPECT_EQ(db->GetIdleTimeout("alice"), 600);
  EXPECT_EQ(db->GetIdleTimeout("bob"), 300);  // bob's 0 falls back on All Others
  EXPECT_EQ(db->GetMaximumQuota("alice"), 10485760);
  EXPECT_EQ(db->GetMaxDownloadRate("alice", true), 65536);
  EXPECT_TRUE(db->GetQuotaEnabled());
  EXPECT_EQ(db->GetHomeDirectory("bob"), "/srv/ftp/pub/");  // group's home
  EXPECT_EQ(db->GetPathList("alice"), (std::vector<std::string>{"/srv/ftp/docs/", "/srv/ftp/alice/"}));
  EXPECT_EQ(db->GetUserGroupPairs(), (std::vector<std::string>{"alice,Staff", "bob,\"All Others\""}));
  EXPECT_EQ(db->GetAllPaths().front(), "-/data/shared/");
}

// Without the first-run flag, an empty folder yields only All Others, found in any case. With the
// flag, Load creates BVRoot in the config folder and an anonymous user that answers to ftp in any
// case. That user accepts any password and gets the permission line shown for the root.
TEST(AccountStoreTest, EmptyFolderAndFirstRun) {
  TempConfigFolder folder;
  {
    auto db = MakeDatabase();
    ASSERT_TRUE(db->Load(/*serverFirstRun=*/shell::kNoTakeBack, false));
    EXPECT_EQ(db->GetGroupNames(), std::vector<std::string>{"All Others"});
    EXPECT_TRUE(db->FindGroup("all others"));
    EXPECT_TRUE(db->GetUserNames().empty());
  }
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(/*serverFirstRun=*/shell::kNoTakeBack, true));
  ASSERT_EQ(db->GetUserNames(), std::vector<std::string>{"anonymous"});
  const std::string root = folder.file("BVRoot/");
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(db->GetHomeDirectory("ftp"), root);
  EXPECT_EQ(db->GetGroupName("Anonymous"), "All Others");
  ftpAccountPtr anonymous = db->FindUser("FTP");
  ASSERT_TRUE(anonymous);
  EXPECT_TRUE(anonymous->GetAnyPassword());
  EXPECT_EQ(anonymous->PathsText(), "g-lc---i" + root + "*\r\n");
  EXPECT_TRUE(db->CheckPassword("Ftp", "whatever@example.com"));
  // The name ftp belongs to the anonymous account, so it cannot be added as a user, and no group
  // of that name exists.
  EXPECT_FALSE(db->AddUser(shell::kNoTakeBack, "ftp", "", ""));
  EXPECT_FALSE(db->FindGroup("ftp"));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  // The saved file holds exactly the PathsText line with its CRLF ending.
  EXPECT_EQ(ReadFile(folder.file("user - anonymous.fcf")), "g-lc---i" + root + "*\r\n");
  db->Unload(shell::kNoTakeBack);

  auto again = MakeDatabase();
  // The flag only adds the anonymous user when no users exist.
  ASSERT_TRUE(again->Load(/*serverFirstRun=*/shell::kNoTakeBack, true));  // users exist: nothing added
  EXPECT_EQ(again->GetUserNames(), std::vector<std::string>{"anonymous"});
}

// Each malformed value falls to a default. An unreadable idle timeout gives 300, as an absent one
// does. Other unreadable integers, ratios and rates give 0. 1234.9 truncates to 1234 and 1E2 reads
// as 100. An unknown group becomes All Others, and a drive-letter home with backslashes is
// dropped. A user with no Password key has an empty one.
TEST(AccountStoreTest, KeyDefaultsAndConversions) {
  TempConfigFolder folder;
  WriteFile(folder.file("usersgroups.ini"),
            "[Usernames]\nUserCount=4\nUser0=a\nUser1=b\nUser2=c\nUser3=d\n"
            "[a]\nMax IP Connections=abc\nUsage Quota=1234.9\n"
            "[b]\nIdle Timeout=abc\nMaximum Quota=1E2\nUD Ratio=0.5\n"
            "[c]\nUD Ratio=half\nMax Upload Rate=lots\nGroup=Nowhere\n"
            "[d]\nGroup=All Others\nHome Directory=C:\\ftp\\\n");
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));  // malformed reals fall back to 0 and are logged
  ftpAccountPtr a = db->FindUser("a"), b = db->FindUser("b"), c = db->FindUser("c"), d = db->FindUser("d");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->GetIdleTimeout(), 300);
  EXPECT_EQ(a->GetMaxIPConnections(), 0);
  EXPECT_EQ(a->GetUsageQuota(), 1234);
  EXPECT_EQ(b->GetIdleTimeout(), 300);
  EXPECT_EQ(b->GetMaximumQuota(), 100);
  EXPECT_DOUBLE_EQ(c->GetUDRatio(), 0);
  EXPECT_EQ(c->GetMaxUploadRate(), 0);
  EXPECT_EQ(c->GetGroupName(), "All Others");  // unknown group
  EXPECT_EQ(d->GetHomeDirectory(), "");         // not a usable folder here
  EXPECT_EQ(a->GetPassword(), "");
  EXPECT_TRUE(db->Save(shell::kNoTakeBack));
}

// CR, LF and CRLF line ends are all read. The relative folder and the one holding a control byte
// are dropped. Lines for one folder are merged, and the expected text fixes the order and CRLF
// endings that PathsText gives.
TEST(AccountStoreTest, PathsFileSortsAndMerges) {
  TempConfigFolder folder;
  WriteFile(folder.file("usersgroups.ini"), "[Usernames]\nUserCount=1\nUser0=u\n[u]\nGroup=All Others\n");
  // Two lines for one folder: the one sorting later wins. Two lines that differ only in the
  // case of their letters: the first stays. /A/ and /a/ are different folders here.
  WriteFile(folder.file("user - u.fcf"),
            "gplcmdri/x/*\r\ng-------/x/*\r\nG-------/y/*\r\ng-------/y/*\n--------/A/*\r--l-----/a/*\r\n"
            "--l-----relative/*\r\n--l-----/bad\x01/*\r\n");
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ftpAccountPtr u = db->FindUser("u");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->PathsText(), "--------/A/*\r\n--l-----/a/*\r\n--------/y/*\r\ngplcmdri/x/*\r\n");
}

// Compares inode numbers across saves. An unchanged .fcf keeps its inode, so Save left it alone.
// After a grant, Save replaces the file and the inode changes.
TEST(AccountStoreTest, UnchangedPathsFilesAreNotRewritten) {
  TempConfigFolder folder;
  CopyFixture("default", folder);
  auto inode = [&](const char* name) {
    struct stat st {};
    // A failed stat gives 0 rather than an error.
    return ::stat(folder.file(name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto alice = inode("user - alice.fcf");
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  EXPECT_EQ(inode("user - alice.fcf"), alice);
  ASSERT_TRUE(db->GrantUpload("alice", "/srv/ftp/docs/"));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  EXPECT_NE(inode("user - alice.fcf"), alice);
  // The upload grant merges into the existing docs line instead of adding a second line for that
  // folder.
  EXPECT_EQ(ReadFile(folder.file("user - alice.fcf")), "gplc----/srv/ftp/docs/*\r\ngplcmdri/srv/ftp/alice/*\r\n");
}

// The default server is matched without case, so "default" still gets the plain names. Any other
// server's name goes into every file name, after "user" or "group" in the .fcf names.
TEST(AccountStoreTest, FileNamesPerServer) {
  TempConfigFolder folder;
  auto defaultDb = MakeDatabase("default");
  auto backup = MakeDatabase("Backup");
  EXPECT_EQ(defaultDb->GetUsersGroupsFile(), "usersgroups.ini");
  EXPECT_EQ(backup->GetUsersGroupsFile(), "FTP - Backup - usersgroups.ini");
  ASSERT_TRUE(defaultDb->Load(shell::kNoTakeBack));
  ASSERT_TRUE(backup->Load(shell::kNoTakeBack));
  ASSERT_TRUE(defaultDb->AddGroup("Team", ""));
  ASSERT_TRUE(defaultDb->AddUser(shell::kNoTakeBack, "joe", "pw", "Team"));
  ASSERT_TRUE(backup->AddGroup("Team", ""));
  ASSERT_TRUE(backup->AddUser(shell::kNoTakeBack, "joe", "pw", "Team"));
  EXPECT_EQ(defaultDb->FindUser("joe")->GetPathsFileName(), folder.file("user - joe.fcf"));
  EXPECT_EQ(defaultDb->FindGroup("Team")->GetPathsFileName(), folder.file("group - Team.fcf"));
  EXPECT_EQ(backup->FindUser("joe")->GetPathsFileName(), folder.file("FTP - user - Backup - joe.fcf"));
  EXPECT_EQ(backup->FindGroup("Team")->GetPathsFileName(), folder.file("FTP - group - Backup - Team.fcf"));
}

// Everything a hostile name, password or folder could do to the stored files is refused
// and nothing is written.
TEST(AccountStoreTest, InjectionIsRefused) {
  TempConfigFolder folder;
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ASSERT_TRUE(db->AddUser(shell::kNoTakeBack, "joe", "good", ""));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  // Both files are read after a valid save, so every refused call below can be checked to leave
  // them byte-identical.
  const std::string before = ReadFile(folder.file("usersgroups.ini"));
  const std::string fcfBefore = ReadFile(folder.file("user - joe.fcf"));

  // Each name is refused both as a user and as a group name.
  for (const char* name : {"a]\n[b", "../etc/x", "x=y", "", "a\r\nUserCount=9", "a*b", ".."}) {
    EXPECT_FALSE(db->AddUser(shell::kNoTakeBack, name, "", "")) << name;
    EXPECT_FALSE(db->AddGroup(name, "")) << name;
  }
  // Bytes whose stored (inverted) form is CR, LF or NUL, or a blank at an end.
  for (const std::string& pw : {std::string("a\xF2" "b"), std::string("a\xF5" "b"), std::string("\xFF"),
                               std::string("\xDF" "x"), std::string(2000, 'a')}) {
    // The 2000-character password is refused as well, so a length limit applies besides the byte
    // checks.
    EXPECT_FALSE(db->SetPassword("joe", pw));  // the change-password command goes here too
    EXPECT_FALSE(db->AddUser(shell::kNoTakeBack, "newbie", pw, ""));
  }
  // None of the refused changes replaced joe's password.
  EXPECT_TRUE(db->CheckPassword("joe", "good"));
  // Each folder text is refused both as a grant and as a home, and no path line is added.
  for (const char* dir : {"/srv/x\r\ngplcmdri/", "/srv/*/", "relative/", "/srv/a?b/", "/srv/a|b/"}) {
    EXPECT_FALSE(db->GrantDownload("joe", dir)) << dir;
    EXPECT_FALSE(db->SetHomeDirectory("joe", dir)) << dir;
  }
  EXPECT_EQ(db->GetPathList("joe").size(), 0u);
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  EXPECT_EQ(ReadFile(folder.file("usersgroups.ini")), before);
  EXPECT_EQ(ReadFile(folder.file("user - joe.fcf")), fcfBefore);
  // No file name in the folder contains "..", so no name reached the file system as a path step.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".."), std::string::npos);
  }
}

// Users and groups share one set of names compared without case. Staff blocks staff as a user, Joe
// blocks JOE as a group, and ftp is refused as a group even before any anonymous account exists.
TEST(AccountStoreTest, UsersAndGroupsCannotShareNames) {
  TempConfigFolder folder;
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ASSERT_TRUE(db->AddGroup("Staff", ""));
  EXPECT_FALSE(db->AddUser(shell::kNoTakeBack, "staff", "", ""));
  ASSERT_TRUE(db->AddUser(shell::kNoTakeBack, "Joe", "", "Staff"));
  EXPECT_FALSE(db->AddGroup("JOE", ""));
  EXPECT_FALSE(db->AddGroup("Staff", ""));
  EXPECT_FALSE(db->AddUser(shell::kNoTakeBack, "joe", "", ""));
  EXPECT_FALSE(db->AddGroup("ftp", "")) << "anonymous is not there yet, but ftp is its name";
}

// DeleteGroup matches the name without case. It removes the group's users along with the group,
// including their .fcf files, and the account file loses their sections once saved. All Others
// cannot be deleted.
TEST(AccountStoreTest, DeletingAGroupDropsItsUsers) {
  TempConfigFolder folder;
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ASSERT_TRUE(db->AddGroup("Temp", "x"));
  ASSERT_TRUE(db->GrantDownload("Temp", "/srv/temp/"));
  ASSERT_TRUE(db->AddUser(shell::kNoTakeBack, "u1", "pw", "Temp"));
  ASSERT_TRUE(db->GrantList("u1", "/srv/u1/"));
  ASSERT_TRUE(db->AddUser(shell::kNoTakeBack, "u2", "", "Temp"));
  ASSERT_TRUE(db->AddUser(shell::kNoTakeBack, "stays", "", ""));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  ASSERT_TRUE(fs::exists(folder.file("group - Temp.fcf")));
  ASSERT_TRUE(fs::exists(folder.file("user - u1.fcf")));

  EXPECT_TRUE(db->DeleteGroup(shell::kNoTakeBack, "temp"));
  EXPECT_FALSE(db->FindGroup("Temp"));
  EXPECT_FALSE(db->FindUser("u1"));
  EXPECT_FALSE(db->CheckPassword("u1", "pw"));
  EXPECT_EQ(db->GetUserNames(), std::vector<std::string>{"stays"});
  EXPECT_EQ(db->GetGroupNames(), std::vector<std::string>{"All Others"});
  EXPECT_FALSE(fs::exists(folder.file("group - Temp.fcf")));
  EXPECT_FALSE(fs::exists(folder.file("user - u1.fcf")));
  EXPECT_FALSE(db->DeleteGroup(shell::kNoTakeBack, "All Others"));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));

  auto reloaded = MakeDatabase();
  ASSERT_TRUE(reloaded->Load(shell::kNoTakeBack));
  EXPECT_EQ(reloaded->GetUserNames(), std::vector<std::string>{"stays"});
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file("usersgroups.ini")));
  EXPECT_FALSE(ini.SectionExists("Temp"));
  EXPECT_FALSE(ini.SectionExists("u1"));
  // A new account of a dropped name starts afresh: no password or folder of the old one.
  ASSERT_TRUE(reloaded->AddUser(shell::kNoTakeBack, "u1", "new", ""));
  EXPECT_FALSE(reloaded->CheckPassword("u1", "pw"));
  EXPECT_TRUE(reloaded->GetPathList("u1").empty());
}

// A password is set only as a login gives it back: no blank at either end, no control
// character. Accounts stored with such a password (by hand, or by an older release) still
// load with it and save it back unchanged.
TEST(AccountStoreTest, PasswordsAreSetOnlyAsALoginGivesThemBack) {
  TempConfigFolder folder;
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ASSERT_TRUE(db->AddUser(shell::kNoTakeBack, "joe", "good", ""));
  // Each row says whether both SetPassword and AddUser take the password. Non-ASCII bytes and the
  // empty password are taken; blanks at an end, tabs and DEL are not.
  const struct {
    std::string password;
    bool taken;
  } kCases[] = {
      {"new pw", true},           {"p\xC3\xA4sswort", true}, {"", true},
      {"trailing ", false},       {" leading", false},       {"   ", false},
      {"a\tb", false},            {"tab\t", false},          {std::string("a\x7F"), false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    EXPECT_EQ(db->SetPassword("joe", c.password), c.taken) << "[" << c.password << "]";
    EXPECT_EQ(db->CheckPassword("joe", c.password), c.taken) << "[" << c.password << "]";
    const std::string user = "new" + std::to_string(n++);
    EXPECT_EQ(db->AddUser(shell::kNoTakeBack, user, c.password, ""), c.taken) << "[" << c.password << "]";
    EXPECT_EQ(db->FindUser(user) != nullptr, c.taken);
    // After each taken password joe is set back, so every row starts from the same account.
    if (c.taken) {
      EXPECT_TRUE(db->SetPassword("joe", "good"));
    }
  }
  EXPECT_TRUE(db->CheckPassword("joe", "good"));

  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file("usersgroups.ini")));
  // Writing the inverted text straight into the file stores a password that SetPassword itself
  // would refuse.
  ASSERT_TRUE(ini.WriteString("joe", "Password", shell::InvertPasswordText("odd ")));
  ASSERT_TRUE(ini.UpdateFile(shell::kNoTakeBack));
  const std::string stored = ReadFile(folder.file("usersgroups.ini"));
  auto reloaded = MakeDatabase();
  ASSERT_TRUE(reloaded->Load(shell::kNoTakeBack));
  EXPECT_TRUE(reloaded->CheckPassword("joe", "odd "));
  ASSERT_TRUE(reloaded->Save(shell::kNoTakeBack));
  EXPECT_EQ(ReadFile(folder.file("usersgroups.ini")), stored);
}

// RemoveUser matches the name without case. It deletes the .fcf file and the account's section at
// once, without a Save. A pointer taken earlier keeps the account object usable for its holder.
TEST(AccountStoreTest, RemovingAUserForGood) {
  TempConfigFolder folder;
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ASSERT_TRUE(db->AddUser(shell::kNoTakeBack, "gone", "pw", ""));
  ASSERT_TRUE(db->GrantList("gone", "/srv/g/"));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  ftpAccountPtr held = db->FindUser("gone");  // a worker still holds it
  db->RemoveUser(shell::kNoTakeBack, "GONE", true);
  EXPECT_FALSE(db->FindUser("gone"));
  EXPECT_TRUE(db->GetUserNames().empty());
  EXPECT_FALSE(fs::exists(folder.file("user - gone.fcf")));
  EXPECT_EQ(held->GetName(), "gone");  // still valid for its holder
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file("usersgroups.ini")));
  EXPECT_FALSE(ini.SectionExists("gone"));
}

// A directory standing in for the account file makes Load fail. After that, LoadFailed reports it
// and Save refuses, so neither the settings file nor any .fcf changes, Unload included.
TEST(AccountStoreTest, FailedLoadNeverWrites) {
  TempConfigFolder folder;
  CopyFixture("default", folder);
  const std::string accountFile = folder.file("usersgroups.ini");
  const std::string before = ReadFile(accountFile);
  const std::string settingsBefore = ReadFile(folder.file("BrisvelServer.ini"));
  // An account file that exists but cannot be read.
  fs::remove(accountFile);
  fs::create_directory(accountFile);
  auto db = MakeDatabase();
  EXPECT_FALSE(db->Load(shell::kNoTakeBack));
  EXPECT_TRUE(db->LoadFailed());
  EXPECT_FALSE(db->Save(shell::kNoTakeBack));
  db->Unload(shell::kNoTakeBack);
  fs::remove(accountFile);
  WriteFile(accountFile, before);
  EXPECT_EQ(ReadFile(folder.file("BrisvelServer.ini")), settingsBefore);
  EXPECT_EQ(ReadFile(folder.file("user - alice.fcf")), ReadFile(fs::path(BV_ACCOUNTS_FIXTURES) / "default/user - alice.fcf"));

  // A folder-permission file that cannot be read fails the load as well.
  fs::remove(folder.file("user - bob.fcf"));
  // With the account file back in place, one unreadable .fcf still fails the whole load, and the
  // account file stays untouched.
  fs::create_directory(folder.file("user - bob.fcf"));
  auto second = MakeDatabase();
  EXPECT_FALSE(second->Load(shell::kNoTakeBack));
  EXPECT_FALSE(second->Save(shell::kNoTakeBack));
  second->Unload(shell::kNoTakeBack);
  EXPECT_EQ(ReadFile(accountFile), before);
}

}  // namespace
}  // namespace bv::accounts
