// Web account storage: a hand-written server with two domains loads, saves and reloads
// to the same files; an empty section gives the defaults; a first run; the domain list;
// refusals of input that would corrupt stored files; a removed Guest stays removed.
#include <gtest/gtest.h>

#include <filesystem>

#include "AccountsTestSupport.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

namespace fs = std::filesystem;
using testing::Contents;
using testing::CopyFixture;
using testing::MakeWebServer;
using testing::ReadFile;
using testing::TempConfigFolder;
using testing::WriteFile;

constexpr const char* kSettingsFile = "HTTP - Main - BVS.ini";
constexpr const char* kMainAccounts = "HTTP - Main - usersgroups.ini";
constexpr const char* kWwwAccounts = "HTTP - Main - www.example.test - usersgroups.ini";

// Path of the untouched fixture copy under BV_ACCOUNTS_FIXTURES, so a saved file can be compared
// with what was copied into the temporary folder.
fs::path Fixture(const char* file) { return fs::path(BV_ACCOUNTS_FIXTURES) / "web" / file; }

// The fixture's one folder line with two users: every save lists them in the other order.
constexpr const char* kPrivateLine = "a-/srv/web/main/private/*bob?|alice?|*staff?|";
// In the saved form alice comes before bob and the group entry stays last. Tests patch the saved
// map back to kPrivateLine so one whole-map comparison still checks every other key.
constexpr const char* kPrivateLineSaved = "a-/srv/web/main/private/*alice?|bob?|*staff?|";

// Loads the copied fixture, deletes every file, and saves. The account files must match the
// fixture byte for byte, and the settings must match once the one reordered line is patched. A
// fresh server then reloads and saves again.
TEST(WebAccountStoreTest, GoldenServerLoadsSavesAndReloadsToTheSameFiles) {
  TempConfigFolder folder;
  CopyFixture("web", folder);
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  // After a load the stored domains keep their order and "Default" comes last; DomainList shows
  // the same move with three entries.
  EXPECT_EQ(db->GetDomainNames(), (std::vector<std::string>{"www.example.test", "Default"}));
  // Remove the copies so that the save has to write every file itself.
  for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
  // Every file is gone, so a successful save proves each one is written from memory and not
  // copied.
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));

  EXPECT_EQ(ReadFile(folder.file(kMainAccounts)), ReadFile(Fixture(kMainAccounts)));
  EXPECT_EQ(ReadFile(folder.file(kWwwAccounts)), ReadFile(Fixture(kWwwAccounts)));
  // Contents parses an ini file into an IniMap keyed by lower-case section and key names, as the
  // "httpserverdata" and "pathdata1" lookups show.
  testing::IniMap expected = Contents(Fixture(kSettingsFile));
  testing::IniMap saved = Contents(folder.file(kSettingsFile));
  EXPECT_EQ(expected["httpserverdata"]["pathdata1"], kPrivateLine);
  EXPECT_EQ(saved["httpserverdata"]["pathdata1"], kPrivateLineSaved);
  // Undo the reorder so that only the other keys decide the comparison below.
  saved["httpserverdata"]["pathdata1"] = kPrivateLine;
  EXPECT_EQ(saved, expected);

  // A second round from the saved files comes back to the fixture, byte for byte
  // in the account files.
  db->Unload(shell::kNoTakeBack);
  // A separate object, so the reload reads only what the first save wrote and nothing held in
  // memory by db.
  auto again = MakeWebServer();
  ASSERT_TRUE(again->Load(shell::kNoTakeBack));
  ASSERT_TRUE(again->Save(shell::kNoTakeBack));
  // The second save flips the two users back, so the unpatched settings equal the fixture.
  EXPECT_EQ(Contents(folder.file(kSettingsFile)), expected);
  EXPECT_EQ(ReadFile(folder.file(kMainAccounts)), ReadFile(Fixture(kMainAccounts)));
  EXPECT_EQ(ReadFile(folder.file(kWwwAccounts)), ReadFile(Fixture(kWwwAccounts)));
}

// Reads single values from the loaded fixture through the domain, path, parameter and server
// getters.
TEST(WebAccountStoreTest, FixtureValuesReadBack) {
  TempConfigFolder folder;
  CopyFixture("web", folder);
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  // No stored pattern covers this host, so the lookup returns null rather than falling back to
  // "Default" itself.
  EXPECT_FALSE(db->FindDomain("anything.example"));  // the web server then asks for "Default"
  httpDomainPtr main = db->FindDomain("Default");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->IsDefault());
  httpDomainPtr www = db->FindDomain("WWW.example.test");
  ASSERT_TRUE(www);
  EXPECT_EQ(www->GetHostPattern(), "www.example.test");

  // Each entry joins a user to its group. Here "All Others" appears in quotes while staff does
  // not.
  EXPECT_EQ(main->GetUserGroupPairs(), (std::vector<std::string>{"Guest,\"All Others\"", "alice,staff", "bob,\"All Others\""}));
  EXPECT_TRUE(main->Authorize("alice", "Wonder land", "/srv/web/main/private/"));
  // The password check is case-sensitive: the same words in lower case are refused.
  EXPECT_FALSE(main->Authorize("alice", "wonder land", "/srv/web/main/private/"));
  EXPECT_EQ(main->GetHomeFolder(), "/srv/web/main/");
  EXPECT_EQ(www->GetHomeFolder(), "/srv/web/www/");
  EXPECT_DOUBLE_EQ(main->GetUDRatio("alice"), 0.25);
  EXPECT_EQ(main->GetUploadBytes("alice"), 1000);
  EXPECT_EQ(main->GetMaxDownloadRate("alice"), 100000);  // from staff
  EXPECT_EQ(main->GetRemainingQuota("bob"), 0);           // no quota of his own, nor his group
  EXPECT_TRUE(main->GetQuotaEnabled());
  EXPECT_FALSE(www->GetQuotaEnabled());

  // With true, a path below a configured folder resolves to that folder, so .../private/x/y finds
  // the private folder entry.
  httpPathPtr privateFolder = main->FindPath("/srv/web/main/private/x/y", true);
  ASSERT_TRUE(privateFolder);
  EXPECT_TRUE(privateFolder->GetRequireAuthorization());
  EXPECT_EQ(privateFolder->GetPerUserCount(), 3u);  // Guest was removed there
  EXPECT_FALSE(privateFolder->FindPerUser("Guest", false));
  // The folder is found with or without its trailing slash. The user names come back as alice,
  // bob, although the stored line lists bob first.
  EXPECT_EQ(main->GetPathUserNames("/srv/web/main/private"), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(main->GetPathGroupNames("/srv/web/main/private/"), std::vector<std::string>{"staff"});

  // Aliases that differ only in case stay two separate entries, each with its own number.
  const auto virtualFolders = main->GetVirtualFolderList();
  ASSERT_EQ(virtualFolders.size(), 2u);
  EXPECT_EQ(virtualFolders[0].Alias, "music");
  EXPECT_EQ(virtualFolders[0].Number, 1);
  EXPECT_EQ(virtualFolders[1].Alias, "Music");
  EXPECT_EQ(virtualFolders[1].Number, 2);

  const httpDomainParameters& p = main->Parameters();
  EXPECT_EQ(p.GetWebServerError401Answer(), "/srv/pages/401.html");
  // An error page that is not set reads back as an empty string.
  EXPECT_EQ(p.GetWebServerError403Answer(), "");
  EXPECT_EQ(p.GetMaxPOSTSize(), 8);
  EXPECT_EQ(p.GetMIMEType("text"), "text/plain");
  EXPECT_EQ(p.GetMIMEType("gif"), "application/binary");  // the stored table, not the built-in one
  // The string form of a compression entry is looked up by type, and "FOLDER" is one of the keys.
  // The next line gives the numeric level for htm.
  EXPECT_EQ(p.GetCompressionLevel("FOLDER"), "1");
  EXPECT_EQ(p.GetCompressionLevelNumber("htm"), 6);
  EXPECT_EQ(p.GetCompressionMaxSize(), 4 * 1048576);
  EXPECT_EQ(p.GetHTMLPreferences().FontSize, 2);
  // A page name containing a space is kept whole in the list.
  EXPECT_EQ(main->GetDefaultPages(), (std::vector<std::string>{"index.html", "home page.htm"}));
  EXPECT_EQ(main->GetHTTPLogMode(), 2);
  EXPECT_TRUE(main->GetScreenLoggingEnabled());
  EXPECT_EQ(main->GetLogFields(),
            "true,true,true,false,false,false,false,false,false,true,true,false,true,false,false,false,false,"
            "false,false,true,false,false");
  EXPECT_EQ(www->GetLogCounter(), "2026-01-02-03-04-05");
  EXPECT_EQ(www->GetLogFileRotationHour(), 12);

  EXPECT_EQ(db->GetCGITimeout(), 30);
  // The CGI extension lookup ignores case: "PHP3" finds the mapped interpreter.
  EXPECT_EQ(db->FindCGIFile("PHP3"), "/usr/bin/php-cgi");
  EXPECT_EQ(db->FindISAPIFile("isa"), "/srv/isapi/handler.so");
  EXPECT_EQ(db->GetISAPIFilters(), (std::vector<std::string>{"filter one.so", "two.so"}));
  EXPECT_FALSE(db->IsIPAllowed("10.0.0.15"));  // 010-020 is a numeric range
  EXPECT_TRUE(db->IsIPAllowed("10.0.0.21"));
  EXPECT_TRUE(db->GetReverseDNSCheckEnabled());
  EXPECT_FALSE(db->IsDomainAllowed("host.blocked.test"));
}

// With nothing in the folder, a single domain built directly must load and report every built-in
// default.
TEST(WebAccountStoreTest, EmptySectionGivesTheDefaults) {
  TempConfigFolder folder;
  // The arguments are the server name and the host pattern. "Default" uses the plain section and
  // account file names checked below.
  httpDomainPermissions domain("Main", "Default");
  // A sink that drops every message, so the load's log output goes nowhere.
  domain.SetLogSink([](std::string_view) {});
  ASSERT_TRUE(domain.Load(shell::kNoTakeBack));
  EXPECT_EQ(domain.GetUsersGroupsFile(), "HTTP - Main - usersgroups.ini");
  EXPECT_EQ(domain.GetSection(), "HTTPServerData");
  EXPECT_EQ(domain.GetUserNames(), std::vector<std::string>{"Guest"});
  EXPECT_EQ(domain.GetGroupNames(), std::vector<std::string>{"All Others"});
  // Looking up a user's group ignores case: "guest" finds the Guest account.
  EXPECT_EQ(domain.GetGroupName("guest"), "All Others");
  EXPECT_EQ(domain.GetIdleTimeout("Guest"), 600);
  EXPECT_EQ(domain.GetPathCount(), 0u);
  EXPECT_EQ(domain.GetHTTPLogMode(), 0);
  EXPECT_FALSE(domain.GetScreenLoggingEnabled());
  EXPECT_FALSE(domain.GetFileLoggingEnabled());
  EXPECT_EQ(domain.GetLogFileRotationDay(), 0);
  EXPECT_EQ(domain.GetLogFileRotationHour(), 0);
  EXPECT_EQ(domain.GetLogFieldFlags(), DefaultW3CFields());
  // Log files go under logs/ in the configuration folder and are named from the server and domain.
  // The ELFF file adds "-ELFF" before the extension.
  EXPECT_EQ(domain.GetHTTPLogFile(), folder.file("logs/HTTP-Main-Default.log"));
  EXPECT_EQ(domain.GetHTTPLogFileELFF(), folder.file("logs/HTTP-Main-Default-ELFF.log"));
  EXPECT_FALSE(domain.GetQuotaEnabled());
  const httpDomainParameters& p = domain.Parameters();
  EXPECT_EQ(p.GetMIMETable(), BuiltInMIMETypes());
  EXPECT_EQ(p.GetMIMETypeCount(), 52u);
  EXPECT_EQ(p.GetCompressionTypeCount(), 4u);
  // The compression table holds 4 entries and begins with the folder entry "FOLDER*1".
  EXPECT_EQ(p.GetCompressionTypeAt(0), "FOLDER*1");
  // 2097152 is 2 * 1048576, the same scale as the 4 * 1048576 read from the fixture.
  EXPECT_EQ(p.GetCompressionMaxSize(), 2097152);
  EXPECT_EQ(p.GetMaxPOSTSize(), 2);
  EXPECT_EQ(p.GetHTMLPreferences().Title, "Folder Listing..");
  EXPECT_EQ(domain.GetDefaultPages(), (std::vector<std::string>{"index.htm", "index.html", "default.htm"}));

  // Another domain of the same server: its own account file and section.
  httpDomainPermissions other("Main", "*.intranet");
  other.SetLogSink([](std::string_view) {});
  ASSERT_TRUE(other.Load(shell::kNoTakeBack));
  EXPECT_EQ(other.GetUsersGroupsFile(), "HTTP - Main - _.intranet - usersgroups.ini");
  EXPECT_EQ(other.GetSection(), "HTTPServerData-*.intranet");
  EXPECT_EQ(other.GetHTTPLogFile(), folder.file("logs/HTTP-Main-_.intranet.log"));
}

// Hand-written files with switches turned off, a huge count and values that are not numbers. The
// load must still succeed and fall back value by value.
TEST(WebAccountStoreTest, StoredSwitchesAndOddValues) {
  TempConfigFolder folder;
  WriteFile(folder.file(kSettingsFile),
            "[HTTPServerData]\nCompression Type Standard Extended=0\nCompression Max Size=3000\nquotaChoice=yes\n"
            "DefaultPages=index.htm,a\\b\nMIME Type Standard=0\nMIME Type Count=999999999\n");
  // The upper-case GUEST in the account list counts as the anonymous account, so none is added
  // beside it.
  WriteFile(folder.file(kMainAccounts),
            "[Usernames]\nUserCount=2\nUser0=bob\nUser1=GUEST\n[bob]\nIdle Timeout=abc\nMax IP Connections=x\n"
            "UD Ratio=1E2\nUsage Quota=2.9\nMaximum Quota=1E2\nDownload Bytes=lots\n");
  httpDomainPermissions domain("Main", "default");
  std::vector<std::string> logged;
  domain.SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(domain.Load(shell::kNoTakeBack));
  EXPECT_EQ(domain.GetUserNames(), (std::vector<std::string>{"bob", "GUEST"}));  // no second Guest
  EXPECT_EQ(domain.Parameters().GetCompressionTable(), BuiltInGzipTypes());    // without FOLDER*1
  // The stored size is scaled by 1048576: 3000 * 1048576 = 3145728000.
  EXPECT_EQ(domain.Parameters().GetCompressionMaxSize(), 3145728000);
  EXPECT_LE(domain.Parameters().GetMIMETypeCount(), 6u);  // a huge count reads no more than the keys present
  // "yes" is not read as switching quotas on.
  EXPECT_FALSE(domain.GetQuotaEnabled());
  // "a\b" in the stored list makes the whole value fall back to the three default pages, not just
  // drop that entry.
  EXPECT_EQ(domain.GetDefaultPages(), (std::vector<std::string>{"index.htm", "index.html", "default.htm"}));
  // Account lookup ignores case: "BOB" finds bob.
  httpAccountPtr bob = domain.FindUser("BOB");
  ASSERT_TRUE(bob);
  // A value that is not a number falls back: "abc" gives the default 600, and "x" for Max IP
  // Connections gives 0.
  EXPECT_EQ(bob->GetIdleTimeout(), 600);
  EXPECT_EQ(bob->GetMaxIPConnections(), 0);
  // Exponent notation is read as a number: "1E2" gives 100, both here and for Maximum Quota.
  EXPECT_DOUBLE_EQ(bob->GetUDRatio(), 100);
  // "2.9" stored as a quota keeps only its whole part, 2.
  EXPECT_EQ(bob->GetUsageQuota(), 2);
  EXPECT_EQ(bob->GetMaximumQuota(), 100);
  EXPECT_EQ(bob->GetDownloadBytes(), 0);  // logged, not fatal
  // Each bad value is reported through the log sink instead of failing the load.
  EXPECT_FALSE(logged.empty());
}

// A first run in an empty folder creates the root folder with its script subfolders and Guest
// rights. A domain added at run time then gets its own root.
TEST(WebAccountStoreTest, FirstRunCreatesTheDefaultFolders) {
  TempConfigFolder folder;
  {
    auto db = MakeWebServer();
    // The true argument makes this load set up the default folders on disk.
    ASSERT_TRUE(db->Load(/*serverFirstRun=*/shell::kNoTakeBack, true));
    httpDomainPtr main = db->FindDomain("Default");
    ASSERT_TRUE(main);
    // The root ends in '/', so the concatenations below form its subfolders.
    const std::string root = folder.file("BVRoot/");
    EXPECT_EQ(main->GetHomeFolder(), root);
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_directory(root + "cgi-bin"));
    EXPECT_TRUE(fs::is_directory(root + "isapi"));
    EXPECT_EQ(main->GetPathUserNames(root), std::vector<std::string>{"Guest"});
    // A subfolder of the root needs no authorization by default.
    EXPECT_FALSE(main->GetRequireAuthorization(root + "sub/"));
    // Guest gets rights on files under the root through the root's folder entry.
    EXPECT_TRUE(main->GetPermissions(root + "index.htm", "Guest").has_value());
    EXPECT_EQ(db->FindCGIFile("php4"), "");  // nothing runs through an interpreter until mapped
    EXPECT_EQ(db->FindCGIFile("pl"), "");
    // cgi-bin runs .cgi files directly, even though no interpreter is mapped.
    EXPECT_TRUE(db->IsCGIExecutable(root + "cgi-bin/", "cgi"));

    // A domain added at run time gets a root of its own: folder sections are shared
    // by the server's domains.
    httpDomainPtr site = db->AddDomain(shell::kNoTakeBack, "a.site", true);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->GetHomeFolder(), folder.file("BVRoot-a.site/"));
    EXPECT_TRUE(fs::is_directory(folder.file("BVRoot-a.site")));
    // A domain added at run time is listed after "Default" until a reload moves "Default" last.
    EXPECT_EQ(db->GetDomainNames(), (std::vector<std::string>{"Default", "a.site"}));
    ASSERT_TRUE(db->Save(shell::kNoTakeBack));
    // Unload ends the first server before the second one reads the same files.
    db->Unload(shell::kNoTakeBack);
  }
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(/*serverFirstRun=*/shell::kNoTakeBack, true));  // folders stored: nothing is added
  EXPECT_EQ(db->GetDomainNames(), (std::vector<std::string>{"a.site", "Default"}));
  // A second first-run load does not add the root folder again: "Default" still has exactly one
  // folder.
  EXPECT_EQ(db->FindDomain("Default")->GetPathCount(), 1u);
  EXPECT_EQ(db->FindDomain("a.site")->GetPathList(), std::vector<std::string>{folder.file("BVRoot-a.site/")});
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file(kSettingsFile)));
  EXPECT_EQ(ini.ReadString("HTTPServerData", "CGI/ISAPI Standard", ""), "0");
  // The domain list sits in the server's own section with numbered keys, and a.site is stored
  // under Domain1.
  EXPECT_EQ(ini.ReadString("HTTPServerData-Main", "Domain1", ""), "a.site");
}

TEST(WebAccountStoreTest, DomainList) {
  TempConfigFolder folder;
  // Stored order is *.site, Default, a.site.
  WriteFile(folder.file(kSettingsFile), "[HTTPServerData-Main]\nDomain Count=3\nDomain0=*.site\nDomain1=Default\nDomain2=a.site\n");
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  EXPECT_EQ(db->GetDomainNames(), (std::vector<std::string>{"*.site", "a.site", "Default"}));
  // A host's own domain wins over an earlier pattern that matches it; otherwise list order decides.
  EXPECT_EQ(db->FindDomain("A.site")->GetHostPattern(), "a.site");
  // b.a.site is not a.site itself, so the earlier pattern *.site matches it; the '*' spans more
  // than one label.
  EXPECT_EQ(db->FindDomain("b.a.site")->GetHostPattern(), "*.site");
  EXPECT_EQ(db->FindDomain("c.site")->GetHostPattern(), "*.site");
  EXPECT_FALSE(db->FindDomain("elsewhere.test"));
  EXPECT_FALSE(db->AddDomain(shell::kNoTakeBack, "A.SITE", true));  // listed already: one section, one account file
  // Path-like and empty patterns are refused, so no section or file name can be built from them.
  EXPECT_FALSE(db->AddDomain(shell::kNoTakeBack, "bad/../name", true));
  EXPECT_FALSE(db->AddDomain(shell::kNoTakeBack, "", true));
  // Deleting goes by the exact pattern, never by a match, and never "Default".
  EXPECT_FALSE(db->DeleteDomain(shell::kNoTakeBack, "b.site"));
  EXPECT_FALSE(db->DeleteDomain(shell::kNoTakeBack, "default"));
  // Deleting by exact pattern still ignores case: "A.site" removes a.site.
  EXPECT_TRUE(db->DeleteDomain(shell::kNoTakeBack, "A.site"));
  EXPECT_EQ(db->GetDomainNames(), (std::vector<std::string>{"*.site", "Default"}));
  // A domain added with false is still listed and saved, as Domain2 below.
  ASSERT_TRUE(db->AddDomain(shell::kNoTakeBack, "new.test", false));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file(kSettingsFile)));
  // The saved count of 3 covers *.site, Default and new.test.
  EXPECT_EQ(ini.ReadString("HTTPServerData-Main", "Domain Count", ""), "3");
  EXPECT_EQ(ini.ReadString("HTTPServerData-Main", "Domain2", ""), "new.test");

  // A folder belongs to one domain of a server: its rights section is shared by name.
  httpDomainPtr site = db->FindDomain("x.site");
  httpDomainPtr main = db->FindDomain("Default");
  ASSERT_TRUE(site->AddPath("/srv/shared/"));
  // Another domain cannot take the folder, whether the trailing slash is given or dropped.
  EXPECT_FALSE(main->AddPath("/srv/shared"));
  EXPECT_FALSE(main->AddPath("/srv/SHARED/"));  // ini sections ignore case
  EXPECT_FALSE(site->AddPath("/srv/Shared/"));
  // The check compares whole folder names, so a name that merely starts the same is accepted.
  EXPECT_TRUE(main->AddPath("/srv/shared2/"));
}

// Input that would add lines, sections or keys to a stored file, or leave the
// configuration folder, is refused where it enters, and nothing of it is written.
TEST(WebAccountStoreTest, InjectionIsRefusedAndNothingIsWritten) {
  // Loads the fixture, then offers each entry point input it must refuse, and finally checks that
  // the reloaded files hold none of it.
  TempConfigFolder folder;
  CopyFixture("web", folder);
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  httpDomainPtr main = db->FindDomain("Default");
  const std::string settings = ReadFile(folder.file(kSettingsFile));
  const std::string accounts = ReadFile(folder.file(kMainAccounts));

  // Line breaks, '=', brackets, the list separators '?', '|' and '*', dot names, slashes, a
  // leading space and the empty name are each refused as user and as group names.
  for (const char* name : {"evil\n[x]", "a=b", "[s]", "a?b", "a|b", "a*b", "..", ".", "a/b", "a\\b", " lead", ""}) {
    EXPECT_FALSE(main->AddUser(name, "pw", "")) << name;
    EXPECT_FALSE(main->AddGroup(name, "pw")) << name;
  }
  // Each of these passwords is refused, both for a new account and as a change to alice's
  // password.
  for (const char* password : {"\xF2x", "x\xF5", "\xFF", "\xDFlead", "trail\xDF"}) {
    EXPECT_FALSE(main->AddUser("newuser", password, "")) << password;
    EXPECT_FALSE(main->SetPassword("alice", password));
  }
  // A refused AddUser leaves no account behind.
  EXPECT_FALSE(main->FindUser("newuser"));
  // A refused SetPassword keeps the old password working.
  EXPECT_TRUE(main->Authorize("alice", "Wonder land", "/srv/web/main/private/"));
  // Folder paths with a line break, a list separator, brackets, '=', a relative form or an empty
  // value are refused.
  for (const char* path : {"/srv/a\n[x]", "/srv/a*b/", "/srv/a?b/", "/srv/a|b/", "relative/x/", "/srv/[x]/", "/srv/a=b/", ""})
    EXPECT_FALSE(main->AddPath(path)) << path;
  for (const char* pattern : {"a.site\n[x]", "../x", "a b", "x/y"})
    EXPECT_FALSE(db->AddDomain(shell::kNoTakeBack, pattern, true)) << pattern;
  EXPECT_FALSE(db->AddDomainListEntry("a\nb"));
  EXPECT_FALSE(db->AddDomainListEntry(""));
  EXPECT_FALSE(db->AddIPListEntry("1.2.3.4\n"));
  // A range needs a three-digit low bound, as the filter tests also show.
  EXPECT_FALSE(db->AddIPListEntry("10-20.1.1.1"));
  EXPECT_FALSE(db->AddCountryListEntry("X\r\nCountryListCount=0"));
  // Default pages with a slash or a ".." entry are refused, and the list read back afterwards is
  // unchanged.
  EXPECT_FALSE(main->SetDefaultPages("a/b"));
  EXPECT_FALSE(main->SetDefaultPages("index.htm,.."));
  EXPECT_FALSE(main->SetHTTPLogFile("/tmp/x\n[HTTPServerData]"));
  EXPECT_FALSE(main->Parameters().SetWebServerError404Answer("a\r\nb"));
  EXPECT_FALSE(main->Parameters().SetMIMETypes({"x\ny"}, {"text/plain"}));
  // A relative CGI folder makes the whole table change fail.
  EXPECT_FALSE(db->SetCGIData({"php"}, {"/x"}, {"relative/"}, {"cgi"}));
  EXPECT_FALSE(db->SetISAPIFilters({"a\nb"}));
  EXPECT_EQ(main->GetDefaultPages(), (std::vector<std::string>{"index.html", "home page.htm"}));

  db->Unload(shell::kNoTakeBack);  // saves
  // The names lists come back in their saved form; nothing refused was written.
  auto again = MakeWebServer();
  ASSERT_TRUE(again->Load(shell::kNoTakeBack));
  EXPECT_EQ(again->FindDomain("Default")->GetUserNames(), (std::vector<std::string>{"Guest", "alice", "bob"}));
  // The account file is byte-identical to the copy read before the refused calls.
  EXPECT_EQ(ReadFile(folder.file(kMainAccounts)), accounts);
  testing::IniMap before = Contents(Fixture(kSettingsFile));
  testing::IniMap after = Contents(folder.file(kSettingsFile));
  // Only the line that every save reorders differs, so patching it back makes the maps equal.
  after["httpserverdata"]["pathdata1"] = kPrivateLine;
  EXPECT_EQ(after, before);
  (void)settings;
}

// A domain or server that failed to load must not overwrite its stored files with defaults.
TEST(WebAccountStoreTest, FailedLoadNeverWrites) {
  TempConfigFolder folder;
  CopyFixture("web", folder);
  const std::string settings = ReadFile(folder.file(kSettingsFile));
  const std::string accounts = ReadFile(folder.file(kWwwAccounts));
  // The default domain's account file exists but cannot be read.
  fs::remove(folder.file(kMainAccounts));
  // A directory with the file's name makes reading it fail while the path still exists.
  fs::create_directory(folder.file(kMainAccounts));
  auto db = MakeWebServer();
  // The load reports failure, yet the broken domain object is still there.
  EXPECT_FALSE(db->Load(shell::kNoTakeBack));
  httpDomainPtr main = db->FindDomain("Default");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->LoadFailed());
  // The broken domain refuses to save, which keeps its stored data.
  EXPECT_FALSE(main->Save(shell::kNoTakeBack));
  // The other domain still loads and saves; the broken one's settings stay as stored.
  httpDomainPtr www = db->FindDomain("www.example.test");
  EXPECT_FALSE(www->LoadFailed());
  // A change to the healthy domain, so its save shows up in the file.
  www->SetHTTPLogMode(2);
  EXPECT_FALSE(db->Save(shell::kNoTakeBack));  // not everything could be saved
  db->Unload(shell::kNoTakeBack);
  testing::IniMap stored = Contents(folder.file(kSettingsFile));
  // The healthy domain's change was written, even though the overall save failed.
  EXPECT_EQ(stored["httpserverdata-www.example.test"]["httplogmode"], "2");
  // With that one key set back to "1" the file equals the fixture, so nothing of the broken domain
  // was rewritten.
  stored["httpserverdata-www.example.test"]["httplogmode"] = "1";
  testing::IniMap expected = Contents(Fixture(kSettingsFile));
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(ReadFile(folder.file(kWwwAccounts)), accounts);
  (void)settings;

  // A settings file that cannot be read stops the whole server from saving.
  fs::remove(folder.file(kSettingsFile));
  // The same directory trick for the settings file.
  fs::create_directory(folder.file(kSettingsFile));
  auto broken = MakeWebServer();
  EXPECT_FALSE(broken->Load(shell::kNoTakeBack));
  // The server itself reports the failed load, not only one domain.
  EXPECT_TRUE(broken->LoadFailed());
  EXPECT_FALSE(broken->Save(shell::kNoTakeBack));
  broken->Unload(shell::kNoTakeBack);
  // Unload did not replace the directory with a written file.
  EXPECT_TRUE(fs::is_directory(folder.file(kSettingsFile)));
}

// An administrator who takes Guest off a folder keeps it off after a restart, while a
// folder stored without any rights section keeps the default Guest entry.
TEST(WebAccountStoreTest, RemovedGuestStaysRemovedAcrossARestart) {
  TempConfigFolder folder;
  {
    auto db = MakeWebServer();
    ASSERT_TRUE(db->Load(shell::kNoTakeBack));
    httpDomainPtr main = db->FindDomain("Default");
    // New folders get a Guest entry by default, which the next assertion relies on.
    ASSERT_TRUE(main->AddPath("/srv/web/"));
    ASSERT_TRUE(main->AddPath("/srv/web/closed/"));
    ASSERT_TRUE(main->GetPermissions("/srv/web/closed/a.txt", "Guest").has_value());
    ASSERT_TRUE(main->RemoveUserFromPath("/srv/web/closed/", "Guest"));
    EXPECT_FALSE(main->GetPermissions("/srv/web/closed/a.txt", "Guest").has_value());
    ASSERT_TRUE(db->Save(shell::kNoTakeBack));
    db->Unload(shell::kNoTakeBack);
  }
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file(kSettingsFile)));
  // The removal is stored as an empty user list in a section named after the folder path.
  EXPECT_EQ(ini.ReadString("/srv/web/closed/", "UserCount", ""), "0");
  // A folder line whose rights section was never written.
  ini.WriteString("HTTPServerData", "PathsCount", "3");
  // Adds a third folder line without writing a rights section for it.
  ini.WriteString("HTTPServerData", "PathData2", "--/srv/web/open/*Guest?|*");
  ASSERT_TRUE(ini.UpdateFile(shell::kNoTakeBack));

  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  httpDomainPtr main = db->FindDomain("Default");
  EXPECT_FALSE(main->GetPermissions("/srv/web/closed/a.txt", "Guest").has_value());
  // Loading the stored section keeps closed/ with no entries, and no Guest is put back.
  EXPECT_EQ(main->FindPath("/srv/web/closed/", false)->GetPerUserCount(), 0u);
  // The folder with no section gets the default Guest entry.
  EXPECT_TRUE(main->GetPermissions("/srv/web/open/a.txt", "Guest").has_value());
  EXPECT_TRUE(main->GetPermissions("/srv/web/a.txt", "Guest").has_value());
}

// Adding, regrouping and removing users and groups, and what a removal does to folders and stored
// sections.
TEST(WebAccountStoreTest, AccountsComeAndGo) {
  TempConfigFolder folder;
  CopyFixture("web", folder);
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  httpDomainPtr main = db->FindDomain("Default");
  // User and group names share one set of names, compared without regard to case.
  EXPECT_FALSE(main->AddUser("Staff", "x", ""));  // a group's name
  EXPECT_FALSE(main->AddGroup("ALICE", "x"));     // a user's name
  // An unknown group falls back to "All Others" instead of failing.
  ASSERT_TRUE(main->AddUser("carol", "pw", "no such group"));
  EXPECT_EQ(main->GetGroupName("carol"), "All Others");
  // An unknown user gives "0" and not an empty string.
  EXPECT_EQ(main->GetGroupName("nobody"), "0");
  EXPECT_FALSE(main->SetGroupName("carol", "nosuch"));
  // The group is matched ignoring case, and it is stored under its own spelling, "staff".
  EXPECT_TRUE(main->SetGroupName("carol", "STAFF"));
  EXPECT_EQ(main->GetGroupName("carol"), "staff");

  // A user removed for good leaves every folder and its section; a new one of the same
  // name starts afresh.
  main->SetMaxAccountConnections("bob", 7);
  ASSERT_TRUE(main->RemoveUser(shell::kNoTakeBack, "bob", true));
  EXPECT_FALSE(main->FindUser("bob"));
  EXPECT_EQ(main->GetUserNames(), (std::vector<std::string>{"Guest", "alice", "carol"}));
  httpPathPtr privateFolder = main->FindPath("/srv/web/main/private/", false);
  EXPECT_FALSE(privateFolder->FindPerUser("bob", false));
  EXPECT_EQ(privateFolder->GetNames(false), std::vector<std::string>{"alice"});
  shell::IniFile accounts;
  ASSERT_TRUE(accounts.Load(folder.file(kMainAccounts)));
  // The section is gone from the file right away, with no Save called.
  EXPECT_FALSE(accounts.SectionExists("bob"));
  ASSERT_TRUE(main->AddUser("bob", "new", ""));
  EXPECT_EQ(main->FindUser("bob")->GetMaxAccountConnections(), 0);
  EXPECT_EQ(main->FindUser("bob")->GetUsageQuota(), 0);

  // A group removed for good leaves every folder; its users move to "All Others".
  EXPECT_FALSE(main->DeleteGroup(shell::kNoTakeBack, "All Others"));
  EXPECT_FALSE(main->RemoveUser(shell::kNoTakeBack, "guest", true));  // every domain keeps its anonymous account
  EXPECT_TRUE(main->FindUser("Guest"));
  ASSERT_TRUE(main->DeleteGroup(shell::kNoTakeBack, "staff"));
  EXPECT_EQ(main->GetGroupName("alice"), "All Others");
  // The deleted group is taken off the private folder and off the parent main/ folder too.
  EXPECT_FALSE(privateFolder->FindPerUser("staff", true));
  EXPECT_TRUE(privateFolder->GetNames(true).empty());
  EXPECT_FALSE(main->FindPath("/srv/web/main/", false)->FindPerUser("staff", true));
  EXPECT_EQ(main->GetGroupNames(), std::vector<std::string>{"All Others"});
}

// Renaming an account deletes the per-account file and the section stored under the old name, and
// leaves other sections alone.
TEST(WebAccountStoreTest, RenamingDropsTheOldNamesStorage) {
  TempConfigFolder folder;
  httpDomainPermissions d("Main", "Default");
  d.SetLogSink([](std::string_view) {});
  ASSERT_TRUE(d.Load(shell::kNoTakeBack));
  // Written after the domain load, so Init reads this file directly.
  WriteFile(folder.file(kMainAccounts), "[Bob]\nMax IP Connections=4\n[keep]\nGroup=\n");
  WriteFile(folder.file("HTTP - user - Main - Bob.hcf"), "legacy");
  httpUserGroupPermissions account(&d);
  // With false, Init reads Bob's stored section, which gives the 4 below.
  account.Init("Bob", false);
  EXPECT_EQ(account.GetMaxIPConnections(), 4);
  account.Rename(shell::kNoTakeBack, "Bob");  // the same name: nothing goes
  EXPECT_TRUE(fs::exists(folder.file("HTTP - user - Main - Bob.hcf")));
  // A change of case alone counts as a new name, so the old file and section are removed.
  account.Rename(shell::kNoTakeBack, "bob");
  EXPECT_FALSE(fs::exists(folder.file("HTTP - user - Main - Bob.hcf")));
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file(kMainAccounts)));
  EXPECT_FALSE(ini.SectionExists("Bob"));
  EXPECT_TRUE(ini.SectionExists("keep"));
  EXPECT_EQ(account.GetName(), "bob");
}

// Folder list, home-folder choice, per-folder accounts and deletion on a single domain.
TEST(WebAccountStoreTest, FolderOperations) {
  TempConfigFolder folder;
  httpDomainPermissions d("Main", "Default");
  d.SetLogSink([](std::string_view) {});
  ASSERT_TRUE(d.Load(shell::kNoTakeBack));
  ASSERT_TRUE(d.AddUser("bob", "pw", ""));
  ASSERT_TRUE(d.AddPath("/w/a/"));
  // A path typed without a trailing slash is stored with one.
  ASSERT_TRUE(d.AddPath("/w/b"));
  ASSERT_TRUE(d.AddPath("/w/c/"));
  EXPECT_FALSE(d.AddPath("/w/a"));  // configured already
  EXPECT_EQ(d.GetPathList(), (std::vector<std::string>{"/w/a/", "/w/b/", "/w/c/"}));
  EXPECT_EQ(d.GetHomeFolder(), "/w/a/");  // the first folder
  EXPECT_TRUE(d.IsHomeFolder("/w/a"));
  EXPECT_TRUE(d.SetHomeFolderChecked("/w/a/", false));
  EXPECT_EQ(d.GetHomeFolder(), "/w/c/");  // the first unchecked: home goes to the last
  EXPECT_TRUE(d.SetHomeFolderChecked("/w/c/", false));
  EXPECT_EQ(d.GetHomeFolder(), "/w/a/");
  // "/w/./b" is matched to the configured /w/b/.
  EXPECT_TRUE(d.SetHomeFolderChecked("/w/./b", true));
  EXPECT_EQ(d.GetHomeFolder(), "/w/b/");  // stored as configured, not as typed
  // A folder that is not configured gives false.
  EXPECT_FALSE(d.SetHomeFolderChecked("/w/none/", true));

  EXPECT_TRUE(d.AssignUserToPath("/w/b/", "BOB"));
  // Assigning ignores case, so a second assignment of bob is refused.
  EXPECT_FALSE(d.AssignUserToPath("/w/b/", "bob"));
  EXPECT_FALSE(d.AssignUserToPath("/w/b/", "nobody"));
  EXPECT_TRUE(d.AssignGroupToPath("/w/b/", "all others"));
  EXPECT_TRUE(d.AddPerUserPermissions("/w/b/", "bob", false));
  EXPECT_TRUE(d.AddPerUserPermissions("/w/b/", "bob", false));  // no second entry
  // The count of 2 is bob and "All Others"; the repeated add did not duplicate bob.
  EXPECT_EQ(d.FindPath("/w/b/", false)->GetPerUserCount(), 2u);
  EXPECT_TRUE(d.SetPermission("/w/b/", "bob", kHttpUpload, true));
  EXPECT_FALSE(d.SetPermission("/w/b/", "bob", 7, true));
  EXPECT_TRUE(d.SetRequireAuthorization("/w/b", true));
  EXPECT_EQ(d.GetPathUserNames("/w/b/"), std::vector<std::string>{"bob"});
  EXPECT_EQ(d.GetPathGroupNames("/w/b/"), std::vector<std::string>{"All Others"});
  // An unknown folder gives no value at all, not an empty list.
  EXPECT_FALSE(d.GetPathUserNames("/w/zz/").has_value());
  EXPECT_TRUE(d.RemoveUserFromPath("/w/b/", "bob"));
  EXPECT_FALSE(d.FindPath("/w/b/", false)->FindPerUser("bob", false));

  // Deleting accepts the path without its trailing slash.
  EXPECT_TRUE(d.DeletePath("/w/b"));
  EXPECT_EQ(d.GetHomeFolder(), "/w/a/");  // home moved to the first remaining folder
  EXPECT_FALSE(d.DeletePath("/w/B/"));    // paths compare exactly
  EXPECT_TRUE(d.DeletePath("/w/a/"));
  EXPECT_TRUE(d.DeletePath("/w/c/"));
  // With every folder gone there is no home folder.
  EXPECT_EQ(d.GetHomeFolder(), "");
}

}  // namespace
}  // namespace bv::accounts
