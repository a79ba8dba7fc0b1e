// Web authorisation on a real folder tree: passwords and listed accounts, rights with
// the walk up to the governing folder and the group's entry, virtual folders, limits
// with their fallbacks, quotas, request counting, and the rights and folder line forms.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "AccountsTestSupport.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "engine/shell/StoreJournal.h"

namespace bv::accounts {
namespace {

namespace fs = std::filesystem;
using testing::TempConfigFolder;

shell::perDirectoryPermissions Rights(std::string_view letters) {
  httpPerUserPermissions entry("x", false);
  entry.FromLine(letters);
  return entry.GetRights();
}

class WebRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path().string() + "/site";
    for (const char* dir : {"/web/docs/img", "/web/private/deep", "/website", "/a/Music", "/b/music", "/other"})
      fs::create_directories(root_ + dir);
    d_.SetLogSink([](std::string_view) {});
    ASSERT_TRUE(d_.Load(shell::kNoTakeBack));
    ASSERT_TRUE(d_.AddGroup("Staff", "gpw"));
    ASSERT_TRUE(d_.AddUser("bob", "Bob-pw", "Staff"));
    ASSERT_TRUE(d_.AddUser("carol", "carol", ""));
    ASSERT_TRUE(d_.AddPath(Web()));  // home
    ASSERT_TRUE(d_.AddPath(Private()));
    ASSERT_TRUE(d_.SetRequireAuthorization(Private(), true));
    ASSERT_TRUE(d_.AssignUserToPath(Private(), "Guest"));
    ASSERT_TRUE(d_.AssignUserToPath(Private(), "carol"));
    ASSERT_TRUE(d_.AssignGroupToPath(Private(), "Staff"));
  }
  std::string Web() const { return root_ + "/web/"; }
  std::string Private() const { return root_ + "/web/private/"; }

  TempConfigFolder folder_;
  std::string root_;
  httpDomainPermissions d_{"Main", "Default"};
};

TEST_F(WebRightsTest, Authorize) {
  struct Row {
    const char* user;
    const char* password;
    std::string folder;
    bool admitted;
  } rows[] = {
      {"carol", "carol", Private(), true},           // listed, right password
      {"CAROL", "carol", Private() + "deep/", true},  // names ignore case; the walk up governs
      {"carol", "Carol", Private(), false},          // passwords do not
      {"carol", "", Private(), false},
      {"bob", "Bob-pw", Private(), true},            // not listed, but his group is
      {"bob", "gpw", Private(), false},              // the group's password is not his
      {"Staff", "gpw", Private(), false},            // a group is no user
      {"Guest", "", Private(), false},               // listed, but Guest never passes a protected folder
      {"nobody", "x", Private(), false},
      {"nobody", "x", Web(), true},                  // a name that is no account gets Guest's rights
      {"carol", "wrong", Web(), false},              // an open folder too wants the named account's password
      {"carol", "carol", Web(), true},
      {"Staff", "gpw", Web(), false},                // and takes no group's name for a user
      {"Guest", "", Web() + "docs/img/", true},
      {"carol", "carol", root_ + "/website/", false},  // no configured folder governs it
      {"carol", "carol", root_ + "/", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(d_.Authorize(r.user, r.password, r.folder), r.admitted) << r.user << " " << r.folder;
  }
  EXPECT_TRUE(d_.GetRequireAuthorization(Private() + "deep/x/"));
  EXPECT_FALSE(d_.GetRequireAuthorization(Web() + "docs/"));
  EXPECT_FALSE(d_.GetRequireAuthorization(root_ + "/website/"));
}

TEST_F(WebRightsTest, RightsWalkUpAndCombineWithTheGroup) {
  // bob: Upload only on the home folder; his group: List only.
  ASSERT_TRUE(d_.AddPerUserPermissions(Web(), "bob", false));
  ASSERT_TRUE(d_.AddPerUserPermissions(Web(), "Staff", true));
  httpPathPtr web = d_.FindPath(Web(), false);
  web->FindPerUser("bob", false)->FromLine("u-------");
  web->FindPerUser("Staff", true)->FromLine("------l-");
  ASSERT_TRUE(d_.AddPerUserPermissions(Private(), "carol", false));
  d_.FindPath(Private(), false)->FindPerUser("carol", false)->FromLine("udd-----");  // no Inherit

  struct Row {
    std::string document;
    const char* user;
    std::optional<std::string_view> rights;
  } rows[] = {
      {Web() + "sub/file.txt", "bob", "u-----l"},        // own OR group, from the nearest ancestor
      {Web() + "docs/img/a.png", "BOB", "u-----l"},
      {Web() + "what?/star*/pipe|.txt", "bob", "u-----l"},  // '*', '?', '|': ordinary in names
      {Web() + "index.htm", "carol", std::nullopt},       // no entry of hers, nor of her group
      {Web() + "index.htm", "Guest", "--d--il"},          // Guest's default entry
      {Web() + "index.htm", "Staff", "------l"},          // a group asks for itself
      {Private() + "deep/x.txt", "carol", "udd----"},     // the governing folder's entry ...
      {Private() + "x.txt", "bob", std::nullopt},         // ... where bob and Staff have none
      {root_ + "/website/x.txt", "bob", std::nullopt},    // /web/ never covers /website/
      {Web() + "file", "nobody", std::nullopt},
  };
  for (const Row& r : rows) {
    const auto got = d_.GetPermissions(r.document, r.user);
    ASSERT_EQ(got.has_value(), r.rights.has_value()) << r.user << " " << r.document;
    if (got) {
      EXPECT_EQ(*got, Rights(*r.rights)) << r.user << " " << r.document;
    }
  }

  // The inherit step: a folder that is not configured itself is covered only by walking up.
  EXPECT_TRUE(d_.HasPath(Private(), "carol", false));
  EXPECT_FALSE(d_.HasPath(Private() + "deep/", "carol", false));
  EXPECT_TRUE(d_.HasPath(Private() + "deep/", "carol", true));
  EXPECT_FALSE(d_.HasPath(Private(), "nobody", true));
  // Paths compare exactly and by whole components.
  EXPECT_FALSE(d_.FindPath(root_ + "/WEB/", true));
  EXPECT_FALSE(d_.FindPath("relative/web/", true));
  EXPECT_EQ(d_.FindPath(root_ + "/web/./docs/../docs/img", true)->GetPath(), Web());
}

TEST_F(WebRightsTest, VirtualFoldersInEntryOrder) {
  ASSERT_TRUE(d_.AddPath(root_ + "/web/docs/img/"));  // inside home: not virtual
  ASSERT_TRUE(d_.AddPath(root_ + "/a/Music/"));
  ASSERT_TRUE(d_.AddPath(root_ + "/website/"));       // a sibling of home, not inside it
  ASSERT_TRUE(d_.AddPath(root_ + "/b/music/"));
  ASSERT_TRUE(d_.AddPath("/"));
  const auto list = d_.GetVirtualFolderList();
  ASSERT_EQ(list.size(), 4u);
  const std::pair<const char*, int> expected[] = {{"Music", 1}, {"website", 1}, {"music", 2}, {"root", 1}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Alias, expected[i].first);
    EXPECT_EQ(list[i].Number, expected[i].second);
  }
  EXPECT_EQ(d_.GetVirtualFolderPath("MUSIC", "2"), root_ + "/b/music/");
  EXPECT_EQ(d_.GetVirtualFolderPath("music", "1"), root_ + "/a/Music/");
  EXPECT_EQ(d_.GetVirtualFolderPath("root", "1"), "/");
  EXPECT_EQ(d_.GetVirtualFolderPath("music", "3"), "");
  EXPECT_EQ(d_.GetVirtualFolderPath("music", "x"), "");  // no number: no match
  EXPECT_EQ(d_.GetVirtualFolderPath("", "1"), "");
}

TEST_F(WebRightsTest, LimitsFallBackOnTheGroupOneLevel) {
  d_.SetMaxAccountConnections("Staff", 5);
  EXPECT_EQ(d_.GetMaxAccountConnections("bob"), 5);       // his 0 takes the group's
  d_.SetMaxAccountConnections("bob", 1);
  EXPECT_EQ(d_.GetMaxAccountConnections("bob"), 1);
  EXPECT_EQ(d_.GetMaxAccountConnections("All Others"), 0);  // a group's value is final
  d_.SetMaxAccountConnections("Guest", 9);
  EXPECT_EQ(d_.GetMaxAccountConnections("nobody"), 9);    // a name without account is Guest
  d_.SetMaxAccountConnections("nobody2", 3);              // ... also for setting
  EXPECT_EQ(d_.GetMaxAccountConnections("Guest"), 3);

  d_.SetUDRatio("Staff", 3);
  d_.SetUDRatio("bob", 0.005);
  EXPECT_DOUBLE_EQ(d_.GetUDRatio("bob"), 3);
  d_.SetUDRatio("bob", -0.02);
  EXPECT_DOUBLE_EQ(d_.GetUDRatio("bob"), -0.02);
  EXPECT_DOUBLE_EQ(d_.GetUDRatio("nobody"), 0);

  d_.SetMaxDownloadRate("Staff", 100000);
  EXPECT_EQ(d_.GetMaxDownloadRate("bob"), 100000);
  d_.SetMaxDownloadRate("bob", 50000);
  EXPECT_EQ(d_.GetMaxDownloadRate("bob"), 50000);
  d_.SetIdleTimeout("nobody", 5);  // nothing for a name without account
  EXPECT_EQ(d_.GetIdleTimeout("nobody"), 0);
  EXPECT_EQ(d_.GetIdleTimeout("bob"), 600);

  // Quotas: the maximum falls back one level, the usage never.
  d_.SetMaximumQuota("Staff", 1000000);
  d_.SetUsageQuota("bob", 400000);
  EXPECT_EQ(d_.GetRemainingQuota("bob"), 600000);
  d_.AddUsageQuota("bob", 800000);
  EXPECT_EQ(d_.GetRemainingQuota("bob"), 0);
  EXPECT_TRUE(d_.HasMaximumQuota("bob"));
  d_.AddUsageQuota("bob", -5000000);
  EXPECT_EQ(d_.GetUsageQuota("bob"), 0);
  EXPECT_FALSE(d_.HasMaximumQuota("carol"));
  d_.AddDownloadBytes("bob", 4000);
  d_.AddUploadBytes("bob", 1000);
  EXPECT_EQ(d_.GetDownloadBytes("bob"), 4000);
  d_.SetUDRatio("bob", 1);  // a new ratio starts the byte counts again
  EXPECT_EQ(d_.GetDownloadBytes("bob"), 0);
  EXPECT_EQ(d_.GetUploadBytes("bob"), 0);

  // Without "All Others" and with Guest's own value 0 the chain still ends.
  d_.SetMaxAccountConnections("Guest", 0);
  ASSERT_TRUE(d_.RemoveGroup(shell::kNoTakeBack, "All Others", false));
  EXPECT_EQ(d_.GetMaxAccountConnections("nobody"), 0);
  EXPECT_EQ(d_.GetAccountConnections("nobody"), 0);
  EXPECT_DOUBLE_EQ(d_.GetUDRatio("Guest"), 0);
}

// An upload takes its announced size from the quota when it starts (all or nothing, so
// uploads side by side never overrun it together) and settles to what it stored; what
// a failed upload held goes back.
TEST_F(WebRightsTest, QuotaReservedAheadOfUploads) {
  d_.SetMaximumQuota("bob", 100000);
  d_.SetUsageQuota("bob", 0);
  {
    std::vector<QuotaReservation> held(10);
    std::vector<std::thread> threads;
    std::atomic<int> fitted{0};
    for (auto& r : held)
      threads.emplace_back([&] { fitted += d_.ReserveQuota("bob", 90000, r) ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(fitted.load(), 1);
    EXPECT_EQ(d_.GetUsageQuota("bob"), 90000);
    for (auto& r : held)
      if (r.Bytes() != 0) r.Settle(85000);  // the stored file, without the form's framing
    EXPECT_EQ(d_.GetUsageQuota("bob"), 85000);
  }
  QuotaReservation cut, more;
  ASSERT_TRUE(d_.ReserveQuota("bob", 15000, cut));
  EXPECT_FALSE(d_.ReserveQuota("bob", 1, more));
  EXPECT_EQ(d_.GetUsageQuota("bob"), 100000);  // a refusal takes nothing
  cut = QuotaReservation();                      // a cut upload gives back what it held
  EXPECT_EQ(d_.GetUsageQuota("bob"), 85000);
  QuotaReservation none;
  EXPECT_TRUE(d_.ReserveQuota("carol", 1 << 30, none));  // no quota: nothing held
  EXPECT_EQ(none.Bytes(), 0);
}

TEST_F(WebRightsTest, RequestCounting) {
  d_.SetMaxAccountConnections("bob", 2);
  d_.IncAccountConnections("bob");
  d_.IncAccountConnections("bob");
  EXPECT_TRUE(d_.IsConnectionAllowed("bob", "10.0.0.1"));  // two counted, limit 2
  d_.IncAccountConnections("bob");
  EXPECT_FALSE(d_.IsConnectionAllowed("bob", "10.0.0.1"));
  for (int i = 0; i < 5; ++i) d_.DecAccountConnections("bob");  // never below 0
  EXPECT_EQ(d_.GetAccountConnections("bob"), 0);
  d_.IncAccountConnections("bob");
  EXPECT_TRUE(d_.IsConnectionAllowed("bob", "10.0.0.1"));
  d_.DecAccountConnections("bob");

  // Addresses that share a prefix keep separate counts; lines at 0 go.
  d_.IncIPConnections("carol", "10.0.0.1");
  d_.IncIPConnections("carol", "10.0.0.15");
  EXPECT_EQ(d_.GetIPConnections("carol", "10.0.0.1"), 1);
  EXPECT_EQ(d_.GetIPConnections("carol", "10.0.0.15"), 1);
  d_.DecIPConnections("carol", "10.0.0.1");
  d_.DecIPConnections("carol", "10.0.0.1");
  d_.DecIPConnections("carol", "10.9.9.9");
  EXPECT_EQ(d_.GetIPConnections("carol", "10.0.0.1"), 0);
  EXPECT_EQ(d_.FindUser("carol")->GetIPConnectionLineCount(), 1u);
  d_.IncIPConnections("carol", "10.0.0.15");
  EXPECT_TRUE(d_.IsConnectionAllowed("carol", "10.0.0.15"));  // Max IP Connections 0 never refuses

  // Tickets check and count in one step, and give back to the counted account.
  d_.SetMaxIPConnections("Staff", 1);
  httpRequestTicket first, second, third;
  first = d_.AcquireRequest("bob", "10.0.0.7");
  ASSERT_TRUE(first);
  EXPECT_FALSE(d_.AcquireRequest("bob", "10.0.0.7"));  // the group's address limit
  second = d_.AcquireRequest("bob", "10.0.0.8");
  ASSERT_TRUE(second);
  EXPECT_FALSE(d_.AcquireRequest("bob", "10.0.0.9"));  // his own limit of 2
  first.Release();
  third = d_.AcquireRequest("nobody", "10.0.0.7");  // counted on Guest
  ASSERT_TRUE(third);
  EXPECT_EQ(d_.GetAccountConnections("Guest"), 1);
  EXPECT_EQ(d_.GetAccountConnections("bob"), 1);
  httpAccountPtr oldBob = second.Account();
  ASSERT_TRUE(d_.RemoveUser(shell::kNoTakeBack, "bob", true));
  second.Release();
  EXPECT_EQ(oldBob->GetAccountConnections(), 0);
}

TEST(WebLineFormsTest, RightsStrings) {
  struct Row {
    const char* stored;
    const char* read;  // ToLine(false) after FromLine from an entry with every flag set
  } rows[] = {
      {"ud-mril-", "ud-mril-"},
      {"UDDMRIL-", "--------"},  // capitals read as not held
      {"", "uddmril-"},          // short: Download, Inherit and List set, the rest kept
      {"u-", "uddmril-"},
      {"--d--il", "--d--il-"},
  };
  for (const Row& r : rows) {
    httpPerUserPermissions entry("bob", false);
    for (int i = 0; i < kHttpRightCount; ++i) entry.Set(i, true);
    entry.FromLine(r.stored);
    EXPECT_EQ(entry.ToLine(false), r.read) << r.stored;
  }
  httpPerUserPermissions entry("bob", false);
  EXPECT_EQ(entry.ToLine(false), "--d--il-");
  entry.FromLine("ud-mril-");
  EXPECT_EQ(entry.ToLine(true), "ud-mrilh");
  EXPECT_FALSE(entry.Get(7));
}

TEST(WebLineFormsTest, FolderLines) {
  httpPath folder("/srv/web/");
  EXPECT_EQ(folder.GetPerUserCount(), 1u);
  EXPECT_EQ(folder.GetUserNamesText(), "Guest\r\n");
  EXPECT_EQ(folder.GetGroupNamesText(), "");
  EXPECT_EQ(EncodePathLine(PathToLine(folder)), "--/srv/web/*Guest?|*");
  folder.SetRequireAuthorization(true);
  for (const char* name : {"Guest", "alice", "bob"}) EXPECT_TRUE(folder.AddName(name, false));
  EXPECT_FALSE(folder.AddName("ALICE", false));
  EXPECT_FALSE(folder.AddName("guest", false));
  folder.SetUserNamesText("Guest\r\nalice\nbob\rguest\r\n");  // as a stored line may hold them
  EXPECT_TRUE(folder.AddName("staff", true));
  EXPECT_EQ(folder.GetUserNamesText(), "guest\r\nbob\r\nalice\r\n");  // reversed, without "Guest"
  EXPECT_EQ(EncodePathLine(PathToLine(folder)), "a-/srv/web/*guest?|bob?|alice?|*staff?|");
  folder.SetPermission("bob", true, 7);
  EXPECT_FALSE(folder.GetPermission("Guest", 7));
  EXPECT_TRUE(folder.GetPermission("GUEST", kHttpList));

  EXPECT_FALSE(PathFromLine("a").has_value());
  const auto bare = PathFromLine("a-/x/**");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->requireAuthorization);
  EXPECT_EQ(bare->path, "/x/");
  EXPECT_EQ(bare->userNames, "");
  EXPECT_EQ(bare->groupNames, "");
  const auto full = PathFromLine(DecodePathLine("--/srv/web/*Guest?|*"));
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->requireAuthorization);
  EXPECT_EQ(full->userNames, "Guest\r\n");
}

TEST(WebLineFormsTest, ContentTables) {
  httpDomainParameters p;
  for (const std::string& e : BuiltInMIMETypes()) p.AddMIMEType(e);
  p.AddCompressionType(kFolderCompressionEntry);
  for (const std::string& e : BuiltInGzipTypes()) p.AddCompressionType(e);
  const std::pair<const char*, const char*> mime[] = {
      {"htm", "text/html"}, {"PHP4", "text/html"}, {"c", "text/plain"}, {"jpe", "image/jpeg"},
      {"exe", "application/binary"}, {"", "application/binary"}, {"mp2", "audio/mpeg"}, {"asf", "video/x-ms-asf"}};
  for (const auto& [ext, type] : mime) EXPECT_EQ(p.GetMIMEType(ext), type) << ext;
  const std::pair<const char*, const char*> gzip[] = {
      {"FOLDER", "1"}, {"css", "3"}, {"class", "2"}, {"zip", "0"}, {"exe", "0"}};
  for (const auto& [ext, level] : gzip) EXPECT_EQ(p.GetCompressionLevel(ext), level) << ext;

  ASSERT_TRUE(p.SetMIMETypes({"mpga m1v mp2 mpg mpeg enc", "mp3 mp2", "x"}, {"video/mpeg", "audio/mpeg"}));
  EXPECT_EQ(p.GetMIMETypeCount(), 2u);
  EXPECT_EQ(p.GetMIMEType("mp2"), "video/mpeg");  // table order decides
  ASSERT_TRUE(p.SetCompressionTypes({"", "txt"}, {"5", "12"}));
  p.AddCompressionType("no star");
  std::vector<std::string> ext, levels;
  p.GetCompressionTypes(ext, levels);
  EXPECT_EQ(ext, (std::vector<std::string>{"", "txt"}));  // an empty list is reported, no '*' is skipped
  EXPECT_EQ(p.GetCompressionLevel(""), "0");               // ... and never matches
  EXPECT_EQ(p.GetCompressionLevelNumber("txt"), 9);        // levels are clamped to 0-9
}

}  // namespace
}  // namespace bv::accounts
