// Web server filters (IP ranges, countries through the real lookup library, host
// patterns, the host list shared with the FTP server "Default") and the CGI and ISAPI
// settings (lookups by extension and by folder, time-outs, library registration).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "AccountsTestSupport.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/StoreJournal.h"
#include "platform/ObjectBroker.h"

namespace bv::accounts {
namespace {

namespace fs = std::filesystem;
using testing::FakeCountries;
using testing::MakeWebServer;
using testing::ReadFile;
using testing::TempConfigFolder;
using testing::WriteFile;

// Each test gets a new folder and a "Main" server whose fake country lookup knows two addresses,
// loaded in SetUp. folder_ is declared first, so it is constructed before db_'s initializer runs.
class WebFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_->Load(shell::kNoTakeBack)); }
  TempConfigFolder folder_;
  std::unique_ptr<httpServerPermissions> db_ =
      MakeWebServer("Main", FakeCountries({{"81.2.69.1", "GERMANY"}, {"8.8.8.8", "UNITED STATES"}}));
};

TEST_F(WebFiltersTest, IPRanges) {
  EXPECT_TRUE(db_->IsIPAllowed("not an address"));  // an empty list admits everything
  // A pattern set, a list mode, and the admission expected for each address.
  struct Case {
    std::vector<const char*> patterns;
    int mode;
    std::vector<std::pair<const char*, bool>> addresses;
  } cases[] = {
      {{"192.168.001.xxx"}, 1, {{"192.168.1.7", false}, {"192.168.2.7", true}, {"abc", false}, {"1.2.3", false}}},
      {{"010.000.000.010-020"}, 0, {{"10.0.0.10", true}, {"10.0.0.20", true}, {"10.0.0.15", true}, {"10.0.0.21", false}}},
      {{"100-199.xxx.xxx.xxx"}, 1, {{"150.1.1.1", false}, {"99.1.1.1", true}, {"200.1.1.1", true}}},
      {{"1x.0.0.1"}, 0, {{"10.0.0.1", true}, {"19.0.0.1", true}, {"1.0.0.1", false}, {"20.0.0.1", false}}},
      {{"127.0.0.1", "10.xxx.xxx.xxx"}, 0, {{"127.0.0.1", true}, {"10.200.3.4", true}, {"11.0.0.1", false}}},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so patterns do not carry over.
    db_->ClearIPList();
    for (const char* p : c.patterns) ASSERT_TRUE(db_->AddIPListEntry(p)) << p;
    // Mode 1 refuses matches and mode 0 admits only matches. Once a list exists, strings that are
    // not addresses, such as "abc" or "1.2.3", are refused.
    db_->SetIPListMode(c.mode);
    // Worked cases: "1x.0.0.1" lets x stand for one digit, so it matches 10 and 19 but not 1 or
    // 20. "xxx" matches a whole part.
    for (const auto& [address, admitted] : c.addresses)
      EXPECT_EQ(db_->IsClientAllowed(address, "-", "-"), admitted) << c.patterns.front() << " " << address;
  }
  EXPECT_TRUE(db_->AddIPListEntry("10.XXX.xxx.xxx"));  // listed already: true, not added twice
  std::vector<std::string> list;
  db_->GetIPList(list);
  // The two entries are the last case's patterns, and the repeated one was not stored again.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(db_->AddIPListEntry("10-20.0.0.1"));    // a range needs a three-digit low bound
  // With a three-digit low bound the high bound may be shorter.
  EXPECT_TRUE(db_->AddIPListEntry("010-20.0.0.1"));
}

TEST_F(WebFiltersTest, CountriesAndHostNames) {
  // Country rules apply only while resolution is on. Mode 1 refuses the listed countries.
  db_->SetCountryResolutionEnabled(true);
  db_->SetCountryListMode(1);
  // "Germany" matches the lookup's "GERMANY" ignoring case.
  ASSERT_TRUE(db_->AddCountryListEntry("Germany"));
  EXPECT_EQ(db_->GetCountryName("81.2.69.1"), "GERMANY");
  EXPECT_FALSE(db_->IsClientAllowed("81.2.69.1", db_->GetCountryName("81.2.69.1"), "-"));
  EXPECT_TRUE(db_->IsClientAllowed("8.8.8.8", "UNITED STATES", "-"));
  EXPECT_TRUE(db_->IsClientAllowed("9.9.9.9", "-", "-"));       // no country: admitted by a deny list
  EXPECT_TRUE(db_->IsClientAllowed("192.168.1.5", "-", "-"));   // "LAN Subnet", not listed
  ASSERT_TRUE(db_->AddCountryListEntry("LAN Subnet"));
  EXPECT_FALSE(db_->IsClientAllowed("192.168.1.5", "-", "-"));
  db_->SetCountryListMode(0);
  // A private address is treated as "LAN Subnet", which is on the list, so the allow list admits
  // it.
  EXPECT_TRUE(db_->IsClientAllowed("10.1.2.3", "-", "-"));
  EXPECT_FALSE(db_->IsClientAllowed("9.9.9.9", "-", "-"));      // no country: refused by an allow list
  db_->SetCountryResolutionEnabled(false);
  // With resolution off the country rule no longer refuses anyone.
  EXPECT_TRUE(db_->IsClientAllowed("9.9.9.9", "-", "-"));

  db_->SetReverseDNSCheckEnabled(true);
  ASSERT_TRUE(db_->AddDomainListEntry("*.bad.example"));
  // Host entries compare ignoring case, and a duplicate returns false, unlike a duplicate IP
  // entry.
  EXPECT_FALSE(db_->AddDomainListEntry("*.BAD.example"));
  EXPECT_FALSE(db_->IsClientAllowed("1.1.1.1", "-", "host.bad.example"));
  EXPECT_TRUE(db_->IsClientAllowed("1.1.1.1", "-", "good.example"));
  EXPECT_TRUE(db_->IsClientAllowed("1.1.1.1", "-", "Error : no name"));  // a failed lookup passes a deny list
  db_->SetDomainListMode(0);
  // Under an allow list a failed reverse lookup is refused, and a listed host now passes.
  EXPECT_FALSE(db_->IsClientAllowed("1.1.1.1", "-", "Error : no name"));
  EXPECT_TRUE(db_->IsClientAllowed("1.1.1.1", "-", "x.bad.example"));
}

// Saving a shorter list removes the numbered keys left over from a longer one saved before.
TEST_F(WebFiltersTest, ListsSaveWithoutStaleKeys) {
  for (const char* c : {"A", "B", "C", "D", "E"}) db_->AddCountryListEntry(c);
  ASSERT_TRUE(db_->Save(shell::kNoTakeBack));
  // A separate server reads the five-entry file before replacing the list.
  auto second = MakeWebServer("Main");
  ASSERT_TRUE(second->Load(shell::kNoTakeBack));
  second->ClearCountryList();
  second->AddCountryListEntry("F");
  second->AddCountryListEntry("G");
  ASSERT_TRUE(second->Save(shell::kNoTakeBack));
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder_.file("HTTP - Main - BVS.ini")));
  EXPECT_EQ(ini.ReadString("HTTPServerData", "CountryListCount", ""), "2");
  // Keys past the new count are gone.
  EXPECT_FALSE(ini.ValueExists("HTTPServerData", "CountryListData2"));
  EXPECT_FALSE(ini.ValueExists("HTTPServerData", "CountryListData4"));
}

// The web server "Default" and the FTP server "Default" keep their host lists under the
// same keys of the main file: both hold one list, so neither save loses the other's edit.
TEST(WebSharedHostListTest, DefaultServersShareOneHostList) {
  TempConfigFolder folder;
  auto web = MakeWebServer("Default");
  // The FTP server "Default", which shares the host list keys with the web server "Default".
  auto ftp = testing::MakeDatabase("Default");
  ASSERT_TRUE(web->Load(shell::kNoTakeBack));
  ASSERT_TRUE(ftp->Load(shell::kNoTakeBack));
  ASSERT_TRUE(ftp->AddDomainListEntry("*.from-ftp.test"));
  ASSERT_TRUE(web->AddDomainListEntry("*.from-web.test"));
  web->SetReverseDNSCheckEnabled(true);
  // The switch set on the web server is seen by the FTP server at once, without a save.
  EXPECT_TRUE(ftp->GetReverseDNSCheckEnabled());
  ASSERT_TRUE(web->Save(shell::kNoTakeBack));
  // The FTP server saves last, yet both entries survive, so its save holds the web entry too.
  ASSERT_TRUE(ftp->Save(shell::kNoTakeBack));
  shell::IniFile ini;
  ASSERT_TRUE(ini.Load(folder.file("BrisvelServer.ini")));
  EXPECT_EQ(ini.ReadString("ServerData", "DomainListCount", ""), "2");
  EXPECT_EQ(ini.ReadString("ServerData", "DomainListData1", ""), "*.from-web.test");
  // The FTP server refuses a host matched by the web server's pattern.
  EXPECT_FALSE(ftp->IsClientAllowed("1.1.1.1", "-", "a.from-web.test"));
  // Other servers keep lists of their own.
  auto other = MakeWebServer("Other");
  ASSERT_TRUE(other->Load(shell::kNoTakeBack));
  std::vector<std::string> list;
  other->GetDomainList(list);
  // A server with another name starts with an empty list of its own.
  EXPECT_TRUE(list.empty());
}

TEST(WebCountryLibraryTest, RealLibraryThroughTheBroker) {
  // Lets the broker find the country library in the test binary folder.
  ObjectBroker::instance().addSearchDirectory(BV_TEST_BIN_DIR);
  TempConfigFolder folder;
  std::vector<std::string> logged;
  auto db = MakeWebServer("Main", BrokerCountryLookupFactory());
  db->SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  // On failure, the first logged line explains why.
  ASSERT_TRUE(db->HasCountryLookup()) << (logged.empty() ? "" : logged.front());
  EXPECT_EQ(db->GetCountryName("127.0.0.1"), "-");
  // A loopback address gives "-" and a malformed one gives "--".
  EXPECT_EQ(db->GetCountryName("1.2.3"), "--");
  const std::string usa = db->GetCountryName("8.8.8.8");
  EXPECT_NE(usa, "-");
  EXPECT_NE(usa, "--");
  db->SetCountryResolutionEnabled(true);
  db->SetCountryListMode(0);
  ASSERT_TRUE(db->AddCountryListEntry("LAN Subnet"));
  for (const char* address : {"127.0.0.1", "192.168.0.7", "10.1.2.3"})
    EXPECT_TRUE(db->IsClientAllowed(address, db->GetCountryName(address), "-")) << address;
  EXPECT_FALSE(db->IsClientAllowed("8.8.8.8", usa, "-"));
  db->SetCountryListMode(1);
  ASSERT_TRUE(db->AddCountryListEntry(usa));
  EXPECT_FALSE(db->IsClientAllowed("8.8.8.8", db->GetCountryName("8.8.8.8"), "-"));
  // Under the deny list with "LAN Subnet" and the resolved name listed, loopback is refused as
  // well.
  EXPECT_FALSE(db->IsClientAllowed("127.0.0.1", db->GetCountryName("127.0.0.1"), "-"));

  // Without the library the country rule refuses everyone; the load goes on.
  auto missing = MakeWebServer("Main", testing::MissingCountryLibrary());
  ASSERT_TRUE(missing->Load(shell::kNoTakeBack));
  EXPECT_FALSE(missing->HasCountryLookup());
  // With resolution off, a missing library refuses no one.
  EXPECT_TRUE(missing->IsClientAllowed("8.8.8.8", "-", "-"));
  missing->SetCountryResolutionEnabled(true);
  EXPECT_FALSE(missing->IsClientAllowed("8.8.8.8", missing->GetCountryName("8.8.8.8"), "-"));
}

// Records every register and unregister call and the last socket timeout. Registration fails for
// any file whose name contains "broken".
struct FakeISAPIHost : ISAPIHostLink {
  bool RegisterDLL(const std::string& file) override {
    registered.push_back(file);
    return file.find("broken") == std::string::npos;
  }
  bool UnRegisterDLL(const std::string& file) override {
    unregistered.push_back(file);
    return true;
  }
  void SetReadSocketTimeout(int32_t ms) override { timeout = ms; }
  std::vector<std::string> registered, unregistered;
  int64_t timeout = 0;
};

// Keeps the last CGI wait set through the link.
struct FakeCGIRunner : CGIRunnerLink {
  void SetMaxCGIWait(int32_t ms) override { wait = ms; }
  int64_t wait = 0;
};

TEST(WebScriptsTest, StandardSettingsAndFolderBoundaries) {
  TempConfigFolder folder;
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  const std::string root = folder.file("BVRoot/");
  // The two timeouts are 15 each when nothing is stored.
  EXPECT_EQ(db->GetCGITimeout(), 15);
  EXPECT_EQ(db->GetISAPITimeout(), 15);
  // No extension runs through an interpreter or a library until one is mapped.
  for (const char* ext : {"php", "php3", "php4", "PHP", "pl", "cgi", "so", "p"}) {
    EXPECT_EQ(db->FindCGIFile(ext), "") << ext;
    EXPECT_EQ(db->FindISAPIFile(ext), "") << ext;
  }
  // A folder and an extension, and the expected CGI, ISAPI and script-folder answers.
  struct Row {
    std::string folder;
    const char* extension;
    bool cgi, isapi, scriptFolder;
  } rows[] = {
      {root + "cgi-bin/", "cgi", true, false, true},
      {root + "cgi-bin/sub/", "CGI", true, false, true},
      {root + "cgi-bin", "cgi", true, false, true},
      {root + "cgi-bin/", "com", false, false, true},
      {root + "cgi-bin2/", "cgi", false, false, false},  // whole components: a sibling is not covered
      {root + "cgi/", "cgi", false, false, false},
      {root, "cgi", false, false, false},
      {root + "isapi/", "so", false, true, true},
      {root + "isapi/a/b/", "txt", false, false, true},
      {root + "isapi.d/", "so", false, false, false},
      {root + "cgi-bin/", "", false, false, true},
      // '*', '?' and '|' are bytes of names on disk: such a folder lies in the script folder.
      {root + "isapi/a|b/", "so", false, true, true},
      {root + "cgi-bin/a*b?/", "cgi", true, false, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(db->IsCGIExecutable(r.folder, r.extension), r.cgi) << r.folder << " " << r.extension;
    EXPECT_EQ(db->IsISAPIExecutable(r.folder, r.extension), r.isapi) << r.folder << " " << r.extension;
    EXPECT_EQ(db->IsInScriptFolder(r.folder), r.scriptFolder) << r.folder;
  }
  // The last entry that covers the folder governs, with its own extensions only.
  ASSERT_TRUE(db->SetCGIData({"php"}, {"/usr/bin/php-cgi"}, {"/srv/a/", "/srv/a"}, {"exe", "bat"}));
  // "/srv/a/" and "/srv/a" name the same folder. The second entry, with "bat", governs it.
  EXPECT_TRUE(db->IsCGIExecutable("/srv/a/", "bat"));
  EXPECT_FALSE(db->IsCGIExecutable("/srv/a/", "exe"));
  EXPECT_EQ(db->FindCGIFile("pl"), "");
  std::vector<std::string> ext, files, folders, folderExt;
  // Fills four parallel lists. Both folder entries are stored in the slash form.
  db->GetCGIData(ext, files, folders, folderExt);
  EXPECT_EQ(folders, (std::vector<std::string>{"/srv/a/", "/srv/a/"}));
  EXPECT_EQ(folderExt, (std::vector<std::string>{"exe", "bat"}));

  // After a save the tables come from their numbered keys.
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  auto again = MakeWebServer();
  ASSERT_TRUE(again->Load(shell::kNoTakeBack));
  // After the reload a subfolder is still covered by its parent's entry.
  EXPECT_TRUE(again->IsCGIExecutable("/srv/a/b/", "bat"));
  EXPECT_EQ(again->FindCGIFile("php"), "/usr/bin/php-cgi");
}

TEST(WebScriptsTest, StoredMappingsAreKept) {
  // A file saved with interpreters mapped keeps them, through a load and a save.
  TempConfigFolder folder;
  const std::string file = folder.file("HTTP - Main - BVS.ini");
  // Each line holds space-separated extensions, then '*', then the program.
  WriteFile(file, "[HTTPServerData]\nCGI/ISAPI Standard=0\nCGI Path Count=2\n"
                  "CGI Path 0=php php3 php4*/usr/bin/php-cgi\nCGI Path 1=pl*/usr/bin/perl\n");
  // The second round loads what the first round saved.
  for (int round = 0; round < 2; ++round) {
    auto db = MakeWebServer();
    ASSERT_TRUE(db->Load(shell::kNoTakeBack));
    EXPECT_EQ(db->FindCGIFile("PHP3"), "/usr/bin/php-cgi") << round;
    EXPECT_EQ(db->FindCGIFile("pl"), "/usr/bin/perl") << round;
    ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  }
  // The saved line keeps exactly the stored form.
  EXPECT_NE(ReadFile(file).find("CGI Path 1=pl*/usr/bin/perl"), std::string::npos);
}

TEST(WebScriptsTest, AttachedHostsFollowTheSettings) {
  TempConfigFolder folder;
  WriteFile(folder.file("HTTP - Main - BVS.ini"),
            "[HTTPServerData]\nCGI/ISAPI Standard=0\nCGI Timeout=x\nISAPI Timeout=7\nISAPI Path Count=3\n"
            "ISAPI Path 0=a*/lib/a.so\nISAPI Path 1=b*/lib/broken.so\nISAPI Path 2=c*/lib/c.so\n");
  auto db = MakeWebServer();
  FakeISAPIHost host;
  FakeCGIRunner runner;
  // The hosts are attached before the settings load, which passes the timeouts in milliseconds and
  // registers each library.
  db->AttachScriptHosts(&host, &runner);
  char before[4096];
  ASSERT_TRUE(::getcwd(before, sizeof before));
  db->LoadCGIISAPISettings();
  EXPECT_EQ(runner.wait, 15000);  // not a number: 15 s
  // The stored 7 becomes 7000.
  EXPECT_EQ(host.timeout, 7000);
  // A library that cannot be loaded leaves the next ones registered.
  EXPECT_EQ(host.registered, (std::vector<std::string>{"/lib/a.so", "/lib/broken.so", "/lib/c.so"}));
  char after[4096];
  ASSERT_TRUE(::getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);  // the process's folder never changes
  db->SetCGITimeout(30);
  EXPECT_EQ(runner.wait, 30000);
  // Replacing the table unregisters every old library, including the one whose registration
  // failed, before registering the new one.
  ASSERT_TRUE(db->SetISAPIData({"d"}, {"/lib/d.so"}, {}, {}));
  EXPECT_EQ(host.unregistered, (std::vector<std::string>{"/lib/a.so", "/lib/broken.so", "/lib/c.so"}));
  EXPECT_EQ(host.registered.back(), "/lib/d.so");
  // The ISAPI lookup ignores case.
  EXPECT_EQ(db->FindISAPIFile("D"), "/lib/d.so");
  // Once the hosts are detached, later changes no longer reach them, so the runner keeps 30000.
  db->AttachScriptHosts(nullptr, nullptr);
  db->SetCGITimeout(40);
  EXPECT_EQ(runner.wait, 30000);
}

}  // namespace
}  // namespace bv::accounts
