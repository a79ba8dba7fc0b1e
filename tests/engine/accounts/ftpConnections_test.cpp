// Connection counting: limits with their group fallback, balanced releases, and a
// stress run of many threads while accounts are added and removed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AccountsTestSupport.h"
#include "engine/accounts/ftpPermissions.h"

namespace bv::accounts {
namespace {

using testing::MakeDatabase;
using testing::TempConfigFolder;

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_->Load());
    ASSERT_TRUE(db_->AddGroup("G", ""));
    ASSERT_TRUE(db_->AddUser("u", "", "G"));
  }
  TempConfigFolder folder_;
  std::unique_ptr<ftpPermissions> db_ = MakeDatabase();
};

TEST_F(ConnectionsTest, AccountLimitFromTheGroup) {
  db_->SetMaxAccountConnections("G", 2);
  ftpConnectionTicket a = db_->AcquireConnection("u", "10.0.0.1");
  ftpConnectionTicket b = db_->AcquireConnection("u", "10.0.0.2");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(db_->AcquireConnection("u", "10.0.0.3"));
  EXPECT_EQ(db_->FindUser("u")->GetAccountConnections(), 2);
  EXPECT_EQ(db_->FindUser("u")->GetIPConnections("10.0.0.3"), 0);  // the refusal changed nothing
  a.Release();
  a.Release();  // once only
  EXPECT_TRUE(db_->AcquireConnection("u", "10.0.0.3"));
  EXPECT_EQ(db_->FindUser("u")->GetAccountConnections(), 1);  // that ticket went out of scope
}

TEST_F(ConnectionsTest, AddressLimit) {
  db_->SetMaxIPConnections("u", 1);
  ASSERT_TRUE(db_->AddConnection("u", "10.0.0.12"));
  EXPECT_FALSE(db_->AddConnection("u", "10.0.0.12"));
  EXPECT_TRUE(db_->AddConnection("u", "10.0.0.1"));  // 10.0.0.12 never answers for 10.0.0.1
  EXPECT_EQ(db_->GetAccountConnections("u"), 2);
  EXPECT_EQ(db_->GetIPConnections("u", "10.0.0.12"), 1);
  db_->ReleaseConnection("u", "10.0.0.12");
  db_->ReleaseConnection("u", "10.0.0.1");
  db_->ReleaseConnection("u", "10.0.0.1");  // an extra release never goes below 0
  ftpAccountPtr u = db_->FindUser("u");
  EXPECT_EQ(u->GetAccountConnections(), 0);
  EXPECT_EQ(u->GetIPConnections("10.0.0.1"), 0);
  EXPECT_EQ(u->GetIPConnectionLineCount(), 0u);  // address lines are dropped at 0
  u->SetIPConnections("1.1.1.1", 3);
  EXPECT_EQ(u->GetIPConnections("1.1.1.1"), 3);
  u->SetIPConnections("1.1.1.1", -2);
  EXPECT_EQ(u->GetIPConnectionLineCount(), 0u);
  EXPECT_FALSE(db_->AddConnection("nobody", "1.1.1.1"));
}

TEST_F(ConnectionsTest, ReleaseGoesToTheCountedAccount) {
  ftpConnectionTicket ticket = db_->AcquireConnection("u", "10.0.0.1");
  ASSERT_TRUE(ticket);
  ftpAccountPtr old = ticket.Account();
  db_->RemoveUser("u", true);
  ASSERT_TRUE(db_->AddUser("u", "", "G"));
  ASSERT_TRUE(db_->AddConnection("u", "10.0.0.9"));
  ticket.Release();
  EXPECT_EQ(old->GetAccountConnections(), 0);
  EXPECT_EQ(db_->FindUser("u")->GetAccountConnections(), 1);  // the new account is untouched
}

// Sixteen workers log in and out while the service thread adds, deletes and saves accounts.
// The limit is never exceeded, and every count returns to 0.
TEST_F(ConnectionsTest, BalancedUnderSixteenThreads) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 1500;
  db_->SetMaxAccountConnections("u", 3);
  db_->SetMaxIPConnections("G", 2);
  ftpAccountPtr u = db_->FindUser("u");
  std::atomic<bool> overLimit{false};
  std::atomic<int> admitted{0};
  std::atomic<bool> stop{false};

  std::thread admin([&] {
    int n = 0;
    while (!stop.load()) {
      const std::string name = "tmp" + std::to_string(n++ % 4);
      db_->AddUser(name, "", "G");
      db_->GrantList(name, "/srv/tmp/");
      db_->RemoveUser(name, true);
      if (n % 8 == 0) db_->Save();  // writes every .fcf line while workers read the rights
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      const std::string address = "10.0.0." + std::to_string(t % 4);
      for (int i = 0; i < kRounds; ++i) {
        ftpConnectionTicket ticket = db_->AcquireConnection("u", address);
        if (ticket) {
          ++admitted;
          if (u->GetAccountConnections() > 3 || u->GetIPConnections(address) > 2) overLimit = true;
        }
        ftpConnectionTicket other = db_->AcquireConnection("tmp" + std::to_string(i % 4), address);
        db_->CanList("tmp" + std::to_string(i % 4), "/srv/tmp/");
        std::this_thread::yield();
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  admin.join();
  EXPECT_FALSE(overLimit.load());
  EXPECT_GT(admitted.load(), 0);
  EXPECT_EQ(u->GetAccountConnections(), 0);
  EXPECT_EQ(u->GetIPConnectionLineCount(), 0u);
}

}  // namespace
}  // namespace bv::accounts
