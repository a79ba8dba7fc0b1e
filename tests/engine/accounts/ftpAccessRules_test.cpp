/*
 * Exercises the client-admission rules of the accounts engine. IP patterns are first checked for
 * whether they can be stored, then matched part by part against addresses. Allow and deny modes
 * are applied to the IP, country and host lists, and file extensions are looked up in a
 * compression table. The later tests build a database through the test-support factory, load it,
 * edit its lists and modes, and check how IsClientAllowed combines the three rules. Country
 * lookups come from an injected factory, so tests can count how often one is made and what is
 * logged when none can be made.
 */
#include "engine/accounts/ftpAccessRules.h"

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "engine/shell/StoreJournal.h"
#include "platform/ObjectBroker.h"

namespace bv::accounts {
namespace {

using testing::FakeCountries;
using testing::MakeDatabase;
using testing::MissingCountryLibrary;

// Each row pairs a pattern with the verdict of IsAcceptableIPPattern. Exactly four dot-separated
// parts are needed, and x wildcards are taken in either case. A range with bounds 1-20 is refused
// while 010-20 and 001-020 are taken. A four-digit part, a second dash or any control character
// refuses the whole pattern.
TEST(IPRuleTest, PatternAcceptance) {
  struct Row {
    const char* pattern;
    bool accepted;
  };
  const Row rows[] = {
      {"1.2.3", false},         {"1.2.3.256", false},   {"1.2.3.abc", false},   {"1.2.3.1-20", false},
      {"1.2.3.4.5", false},     {"", false},            {"1.2.3.001-020", true}, {"1.2.3.x", true},
      {"1.2.3.XXX", true},      {"10.0.0.100-199", true}, {"xxx.xxx.xxx.xxx", true}, {"1.2.3.010-20", true},
      {"1.2.3.0050", false},    {"1.2.3.4\r\n", false},   {"1.2.3.a\nb-100", false},
      {"1.2.3.100-150-199", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsAcceptableIPPattern(row.pattern), row.accepted) << row.pattern;
}

// A single x stands for one digit, so .x matches .5 but not .15, while xxx matches 15. Leading
// zeros in the address do not count, so 5 matches 005. Inside a range, 1x-2x spans 10 to 29.
TEST(IPRuleTest, MatchTable) {
  struct Row {
    const char* pattern;
    const char* address;
    bool matches;
  };
  const Row rows[] = {
      {"192.168.1.x", "192.168.1.5", true},
      {"192.168.1.x", "192.168.1.15", false},
      {"192.168.1.xxx", "192.168.1.15", true},
      {"192.168.1.1x", "192.168.1.17", true},
      {"192.168.1.1x", "192.168.1.27", false},
      // Ranges are numeric intervals.
      {"10.0.0.100-199", "10.0.0.109", true},
      {"10.0.0.100-199", "10.0.0.150", true},
      {"10.0.0.100-199", "10.0.0.200", false},
      {"10.0.0.100-199", "10.0.0.99", false},
      {"10.0.0.010-020", "10.0.0.15", true},
      {"10.0.0.010-020", "10.0.0.21", false},
      {"10.0.0.1x-2x", "10.0.0.29", true},      // x: 0 in the low bound, 9 in the high one
      {"10.0.0.1x-2x", "10.0.0.9", false},
      {"xxx.xxx.xxx.xxx", "8.8.8.8", true},
      {"10.0.0.5", "10.0.0.005", true},
      {"10.0.0", "10.0.0.0", true},             // a missing stored part matches 0 only
      {"10.0.0", "10.0.0.1", false},
  };
  for (const Row& row : rows) {
    // MatchesIPPattern takes the address first and the pattern second, the reverse of the row
    // layout.
    EXPECT_EQ(MatchesIPPattern(row.address, row.pattern), row.matches) << row.pattern << " " << row.address;
  }
}

// IsIPAllowedBy takes the list, a mode and the address. With mode 0, matching an entry admits;
// with any other mode, matching refuses. An empty allow list admits even text that is not an
// address.
TEST(IPRuleTest, ModesAndMalformedAddresses) {
  const std::vector<std::string> none;
  const std::vector<std::string> all = {"xxx.xxx.xxx.xxx"};
  const std::vector<std::string> range = {"10.0.0.100-199"};
  EXPECT_TRUE(IsIPAllowedBy(none, 0, "not an address"));
  EXPECT_FALSE(IsIPAllowedBy(all, 1, "1.2.3.4"));
  EXPECT_TRUE(IsIPAllowedBy(all, 0, "1.2.3.4"));
  EXPECT_TRUE(IsIPAllowedBy(range, 0, "10.0.0.150"));
  EXPECT_FALSE(IsIPAllowedBy(range, 1, "10.0.0.150"));  // a deny list really denies its range
  EXPECT_TRUE(IsIPAllowedBy(range, 1, "10.0.0.99"));
  EXPECT_TRUE(IsIPAllowedBy(range, 7, "10.0.0.99"));    // any non-zero mode is a deny list
  // A malformed address is refused under both modes; failing to match a deny list does not let it
  // through.
  for (const char* bad : {"10.0.0.256", "10.0.0", "10..0.1", "a.b.c.d", "10.0.0.1-2", "1.2.3.4.5", "::1"}) {
    EXPECT_FALSE(IsIPAllowedBy(all, 0, bad)) << bad;
    EXPECT_FALSE(IsIPAllowedBy(range, 1, bad)) << bad;
  }
}

TEST(CountryRuleTest, Table) {
  const std::vector<std::string> lan = {"LAN Subnet"};
  const std::vector<std::string> germany = {"Germany", "Réunion"};
  struct Row {
    const std::vector<std::string>* list;
    int mode;
    const char* country;
    const char* address;
    bool allowed;
  };
  const Row rows[] = {
      {&lan, 0, "-", "192.168.0.7", true},        // private: LAN Subnet
      {&lan, 0, "-", "8.8.8.8", false},           // no country under an allow list
      {&lan, 0, "GERMANY", "8.8.8.8", false},
      {&germany, 0, "GERMANY", "8.8.8.8", true},  // names compare without case
      {&germany, 0, "RÉUNION", "8.8.8.8", true},  // Latin-1 letters too
      {&germany, 1, "GERMANY", "8.8.8.8", false},
      {&germany, 1, "-", "8.8.8.8", true},        // no country under a deny list
      {&germany, 1, "FRANCE", "8.8.8.8", true},
      {&lan, 1, "FRANCE", "10.1.2.3", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsCountryAllowedBy(*row.list, row.mode, row.country, row.address), row.allowed)
        << row.country << " " << row.address << " mode " << row.mode;
  }
}

TEST(HostRuleTest, Table) {
  const std::vector<std::string> list = {"*.example.com", "good.org"};
  struct Row {
    int mode;
    const char* host;
    bool allowed;
  };
  const Row rows[] = {
      {0, "ftp.example.com", true},   {0, "a.b.example.com", true}, {0, "www.GOOD.org", true},
      {0, "example.net", false},      {0, "Error : 11001", false},  {1, "Error : 11001", true},
      {1, "ftp.example.com", false},  {1, "other.net", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsDomainAllowedBy(list, row.mode, row.host), row.allowed) << row.host << " mode " << row.mode;
  }
}

// The level comes back as text. A leading dot and letter case are ignored. htm and ht show that
// the whole extension must match, not a prefix. Empty or bare-dot input gives "0".
TEST(CompressionTest, BuiltInTable) {
  const auto& table = BuiltInCompressionTypes();
  struct Row {
    const char* extension;
    const char* level;
  };
  const Row rows[] = {{"txt", "3"},    {".txt", "3"},   {"TXT", "3"},  {"FOLDER", "1"}, {".FOLDER", "1"},
                      {"class", "2"},  {"zip", "0"},    {"mp2", "0"},  {"exe", "0"},    {"htm", "3"},
                      {"ht", "0"},     {"", "0"},       {".", "0"}};
  for (const Row& row : rows) EXPECT_EQ(CompressionLevelOf(table, row.extension), row.level) << row.extension;
}

// Entries read as extension*level. An entry without a star never matches, and the text after the
// star is returned verbatim. CompressionLevelNumber maps text and negatives to 0 and caps at 9, so
// dat*12 gives 9.
TEST(CompressionTest, OddEntriesAndNumbers) {
  const std::vector<std::string> table = {"*9", "nostar", "log*x", "dat*12", "htm*4"};
  EXPECT_EQ(CompressionLevelOf(table, "nostar"), "0");
  EXPECT_EQ(CompressionLevelOf(table, "log"), "x");
  EXPECT_EQ(CompressionLevelNumber("x"), 0);
  EXPECT_EQ(CompressionLevelNumber(CompressionLevelOf(table, "dat")), 9);  // clamped
  EXPECT_EQ(CompressionLevelNumber("-3"), 0);
  EXPECT_EQ(CompressionLevelNumber("6"), 6);
}

TEST(DatabaseRulesTest, ListsModesAndCombinedCheck) {
  testing::TempConfigFolder folder;
  auto db = MakeDatabase("Default", FakeCountries({{"8.8.8.8", "UNITED STATES"}}));
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  EXPECT_TRUE(db->AddIPListEntry("10.0.0.100-199"));
  // A duplicate pattern still reports success but is stored once, as the list read back shows.
  EXPECT_TRUE(db->AddIPListEntry("10.0.0.100-199"));
  EXPECT_FALSE(db->AddIPListEntry("1.2.3.1-20"));
  std::vector<std::string> ips;
  db->GetIPList(ips);
  EXPECT_EQ(ips, std::vector<std::string>{"10.0.0.100-199"});

  EXPECT_FALSE(db->AddDomainListEntry(""));
  EXPECT_TRUE(db->AddDomainListEntry("*.bad.net"));
  // Unlike the IP list, a host entry that differs from an existing one only in case is refused.
  EXPECT_FALSE(db->AddDomainListEntry("*.BAD.net"));
  // A line break would start a new key in the stored settings, so entries containing one are
  // refused.
  EXPECT_FALSE(db->AddDomainListEntry("x.net\r\nIPListCount=0"));
  EXPECT_FALSE(db->AddCountryListEntry("X\nCountryListMode=1"));

  // The lookup answers even while resolution is off; resolution only decides whether the country
  // rule is applied.
  EXPECT_EQ(db->GetCountryName("8.8.8.8"), "UNITED STATES");
  db->SetCountryResolutionEnabled(true);
  db->SetCountryListMode(1);
  EXPECT_TRUE(db->AddCountryListEntry("United States"));
  db->SetReverseDNSCheckEnabled(true);

  // IsClientAllowed refuses as soon as any one of the IP, country or host rules refuses.
  EXPECT_FALSE(db->IsClientAllowed("10.0.0.150", "-", "ok.org"));                  // IP rule
  EXPECT_FALSE(db->IsClientAllowed("8.8.8.8", "UNITED STATES", "ok.org"));         // country
  EXPECT_FALSE(db->IsClientAllowed("9.9.9.9", "-", "host.bad.net"));               // host
  EXPECT_TRUE(db->IsClientAllowed("9.9.9.9", "-", "ok.org"));
  db->SetCountryResolutionEnabled(false);
  EXPECT_TRUE(db->IsClientAllowed("8.8.8.8", "UNITED STATES", "ok.org"));
}

// When the factory yields nothing, Load still succeeds and logs, and GetCountryName gives "-".
// Once resolution is on, every client is refused, private ones included.
TEST(DatabaseRulesTest, MissingCountryLibraryFailsClosed) {
  testing::TempConfigFolder folder;
  std::vector<std::string> logged;
  auto db = MakeDatabase("Default", MissingCountryLibrary());
  db->SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));  // the accounts load all the same
  EXPECT_FALSE(db->HasCountryLookup());
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(db->GetCountryName("8.8.8.8"), "-");
  EXPECT_TRUE(db->IsClientAllowed("8.8.8.8", "-", "-"));  // rule off: nothing asked
  db->SetCountryResolutionEnabled(true);
  EXPECT_FALSE(db->IsClientAllowed("8.8.8.8", "-", "-"));
  EXPECT_FALSE(db->IsClientAllowed("192.168.0.2", "-", "-"));
  EXPECT_TRUE(db->Save(shell::kNoTakeBack));
}

// The country library is loaded only when something needs it, and once: a server
// without a country rule never loads it; with the rule on it is loaded (and a missing one
// logged) while the server's settings load.
TEST(DatabaseRulesTest, CountryLibraryLoadsOnlyWhenNeeded) {
  testing::TempConfigFolder folder;
  int made = 0;
  // Counts each call and fills in an error while returning no lookup. This shows how often the
  // database asks for one and what it logs.
  auto counting = [&made](std::string* error) -> std::unique_ptr<CountryLookup> {
    ++made;
    if (error != nullptr) *error = "libGeolocus.so not found";
    return nullptr;
  };
  std::vector<std::string> logged;
  auto db = MakeDatabase("Default", counting);
  db->SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  EXPECT_TRUE(db->IsClientAllowed("8.8.8.8", "-", "-"));
  // With resolution off, the admission check never asks the factory.
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(logged.empty());

  db->SetCountryResolutionEnabled(true);
  EXPECT_FALSE(db->IsClientAllowed("8.8.8.8", "-", "-"));
  EXPECT_FALSE(db->IsClientAllowed("9.9.9.9", db->GetCountryName("9.9.9.9"), "-"));
  // Two checks with resolution on ran the factory once: a failed creation is not retried on later
  // checks.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(logged.size(), 1u);
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));

  logged.clear();
  auto again = MakeDatabase("Default", counting);
  again->SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(again->Load(shell::kNoTakeBack));
  // Settings saved with resolution on make the fresh database ask for a lookup during Load itself.
  EXPECT_EQ(made, 2);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("the country lookup cannot be created"), std::string::npos);
}

// Save writes the built-in table numbered from 0. SetCompressionTypes pairs extensions and levels
// by position and drops the extra third extension. One field can hold several extensions separated
// by a blank. A text containing a line break is refused and leaves the previous table.
TEST(DatabaseRulesTest, CompressionTypesRoundTrip) {
  testing::TempConfigFolder folder;
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));  // no file: the built-in table
  EXPECT_EQ(db->GetCompressionLevel(".txt"), "3");
  EXPECT_EQ(db->GetCompressionLevelNumber(".FOLDER"), 1);
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  {
    shell::ServerIni ini("Default", false);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->ReadString("ServerData", "Compression Type Standard", ""), "0");
    EXPECT_EQ(ini->ReadString("ServerData", "Compression Type Count", ""), "4");
    EXPECT_EQ(ini->ReadString("ServerData", "Compression Type 3", ""), BuiltInCompressionTypes()[3]);
  }
  EXPECT_TRUE(db->SetCompressionTypes({"txt log", "zip", "extra"}, {"9", "0"}));
  EXPECT_FALSE(db->SetCompressionTypes({"txt\r\nPort=21"}, {"1"}));
  std::vector<std::string> extensions, levels;
  db->GetCompressionTypes(extensions, levels);
  EXPECT_EQ(extensions, (std::vector<std::string>{"txt log", "zip"}));
  EXPECT_EQ(levels, (std::vector<std::string>{"9", "0"}));
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));

  auto again = MakeDatabase();
  ASSERT_TRUE(again->Load(shell::kNoTakeBack));
  EXPECT_EQ(again->GetCompressionLevel("log"), "9");
  EXPECT_EQ(again->GetCompressionLevel("html"), "0");
  shell::ServerIni ini("Default", false);
  // Saving a shorter table deletes the numbered keys past its new end.
  EXPECT_FALSE(ini->ValueExists("ServerData", "Compression Type 2"));  // old entries gone
}

// Three countries keep keys 0 to 2 and one IP entry keeps only key 0; everything beyond is removed
// on save.
TEST(DatabaseRulesTest, ShorterListsLeaveNoStaleKeys) {
  testing::TempConfigFolder folder;
  auto db = MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  for (const char* c : {"A", "B", "C", "D", "E"}) db->AddCountryListEntry(c);
  for (const char* ip : {"1.1.1.1", "2.2.2.2", "3.3.3.3"}) db->AddIPListEntry(ip);
  ASSERT_TRUE(db->Save(shell::kNoTakeBack));
  auto reloaded = MakeDatabase();
  ASSERT_TRUE(reloaded->Load(shell::kNoTakeBack));
  reloaded->ClearCountryList();
  reloaded->ClearIPList();
  for (const char* c : {"A", "B", "C"}) reloaded->AddCountryListEntry(c);
  reloaded->AddIPListEntry("1.1.1.1");
  ASSERT_TRUE(reloaded->Save(shell::kNoTakeBack));
  shell::ServerIni ini("Default", false);
  EXPECT_TRUE(ini->ValueExists("ServerData", "CountryListData2"));
  EXPECT_FALSE(ini->ValueExists("ServerData", "CountryListData3"));
  EXPECT_FALSE(ini->ValueExists("ServerData", "CountryListData4"));
  EXPECT_FALSE(ini->ValueExists("ServerData", "IPListData1"));
  EXPECT_FALSE(ini->ValueExists("ServerData", "IPListData2"));
}

}  // namespace
}  // namespace bv::accounts

namespace bv::accounts {
namespace {

// A second Load must replace the lists held in memory, not append the stored copies, so each list
// still holds one entry.
TEST(DatabaseRulesTest, ReloadDoesNotDuplicateLists) {
  testing::TempConfigFolder folder;
  auto db = testing::MakeDatabase();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  db->AddIPListEntry("1.1.1.x");
  db->AddDomainListEntry("a.org");
  db->AddCountryListEntry("GERMANY");
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));  // unloads (and saves) first
  std::vector<std::string> ips, hosts, countries;
  db->GetIPList(ips);
  db->GetDomainList(hosts);
  db->GetCountryList(countries);
  EXPECT_EQ(ips, std::vector<std::string>{"1.1.1.x"});
  EXPECT_EQ(hosts, std::vector<std::string>{"a.org"});
  EXPECT_EQ(countries, std::vector<std::string>{"GERMANY"});
  EXPECT_EQ(db->GetCompressionLevel("txt"), "3");
}

// The engine's own lookup: the real country library, reached through the object broker
// by its class name. Loopback and private clients are "-" to the library and
// "LAN Subnet" to the rule.
TEST(DatabaseRulesTest, RealLibraryThroughTheBroker) {
  // Registered before Load so the broker can find the library built with the tests when the lookup
  // is made.
  ObjectBroker::instance().addSearchDirectory(BV_TEST_BIN_DIR);
  testing::TempConfigFolder folder;
  std::vector<std::string> logged;
  auto db = MakeDatabase("Default", BrokerCountryLookupFactory());
  db->SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  ASSERT_TRUE(db->HasCountryLookup()) << (logged.empty() ? "" : logged.front());
  for (const char* address : {"127.0.0.1", "10.1.2.3", "192.168.0.7", "172.16.0.1", "0.0.0.0"})
    EXPECT_EQ(db->GetCountryName(address), "-") << address;
  // Text that is not a four-part address gives "--", kept apart from the "-" of loopback and
  // private addresses.
  EXPECT_EQ(db->GetCountryName("1.2.3"), "--");
  EXPECT_EQ(db->GetCountryName(""), "--");

  // Under an allow list holding only LAN Subnet, private and loopback clients are admitted and a
  // public one is refused. Mode 1 then reverses both results.
  db->SetCountryResolutionEnabled(true);
  db->SetCountryListMode(0);
  ASSERT_TRUE(db->AddCountryListEntry("LAN Subnet"));
  for (const char* address : {"127.0.0.1", "192.168.0.7", "10.1.2.3"})
    EXPECT_TRUE(db->IsClientAllowed(address, db->GetCountryName(address), "-")) << address;
  EXPECT_FALSE(db->IsClientAllowed("8.8.8.8", db->GetCountryName("8.8.8.8"), "-"));
  db->SetCountryListMode(1);
  EXPECT_FALSE(db->IsClientAllowed("127.0.0.1", db->GetCountryName("127.0.0.1"), "-"));
  EXPECT_TRUE(db->IsClientAllowed("8.8.8.8", db->GetCountryName("8.8.8.8"), "-"));
}

}  // namespace
}  // namespace bv::accounts
