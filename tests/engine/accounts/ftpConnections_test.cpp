// Connection counting: limits with their group fallback, balanced releases, and a
// stress run of many threads while accounts are added and removed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AccountsTestSupport.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/StoreJournal.h"

namespace bv::accounts {
namespace {

using testing::MakeDatabase;
using testing::TempConfigFolder;

class ConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_->Load(shell::kNoTakeBack));
    ASSERT_TRUE(db_->AddGroup("G", ""));
    ASSERT_TRUE(db_->AddUser(shell::kNoTakeBack, "u", "", "G"));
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

// The group a limit falls back to follows the user's group as it changes.
TEST_F(ConnectionsTest, TheFallbackFollowsAGroupChange) {
  ASSERT_TRUE(db_->AddGroup("H", ""));
  db_->SetMaxAccountConnections("G", 2);
  db_->SetMaxAccountConnections("H", 1);
  for (const auto& [group, limit] : {std::pair{"H", 1}, std::pair{"G", 2}, std::pair{"H", 1}}) {
    ASSERT_TRUE(db_->SetGroupName("u", group));
    std::vector<ftpConnectionTicket> held;
    while (held.size() < 5)
      if (ftpConnectionTicket t = db_->AcquireConnection("u", "10.0.0.1"))
        held.push_back(std::move(t));
      else
        break;
    EXPECT_EQ(static_cast<int>(held.size()), limit) << group;
  }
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
  db_->RemoveUser(shell::kNoTakeBack, "u", true);
  ASSERT_TRUE(db_->AddUser(shell::kNoTakeBack, "u", "", "G"));
  ASSERT_TRUE(db_->AddConnection("u", "10.0.0.9"));
  ticket.Release();
  EXPECT_EQ(old->GetAccountConnections(), 0);
  EXPECT_EQ(db_->FindUser("u")->GetAccountConnections(), 1);  // the new account is untouched
}

// Admissions without limits are counted per thread group; the counts an administrator
// reads, a limit set later and releases made on other threads all see the sums.
TEST_F(ConnectionsTest, CountsMadeOnManyThreadsAddUpAndReleaseAnywhere) {
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  std::vector<std::vector<ftpConnectionTicket>> held(kThreads);
  std::vector<std::thread> takers;
  for (int t = 0; t < kThreads; ++t) {
    takers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) held[t].push_back(db_->AcquireConnection("u", t % 2 ? "10.0.0.1" : "10.0.0.2"));
    });
  }
  for (auto& t : takers) t.join();
  ftpAccountPtr u = db_->FindUser("u");
  EXPECT_EQ(u->GetAccountConnections(), kThreads * kEach);
  EXPECT_EQ(u->GetIPConnections("10.0.0.1"), kThreads * kEach / 2);
  EXPECT_EQ(u->GetIPConnectionLineCount(), 2u);

  db_->SetMaxAccountConnections("u", kThreads * kEach + 1);
  ftpConnectionTicket last = db_->AcquireConnection("u", "10.0.0.3");
  EXPECT_TRUE(last);
  EXPECT_FALSE(db_->AcquireConnection("u", "10.0.0.3"));  // the limit sees every thread's count

  // Each thread releases tickets another thread took.
  std::vector<std::thread> releasers;
  for (int t = 0; t < kThreads; ++t) {
    releasers.emplace_back([&, t] {
      for (auto& ticket : held[(t + 3) % kThreads]) ticket.Release();
    });
  }
  for (auto& t : releasers) t.join();
  EXPECT_EQ(u->GetAccountConnections(), 1);
  last.Release();
  db_->ReleaseConnection("u", "10.0.0.3");  // one release too many stays at 0
  EXPECT_EQ(u->GetAccountConnections(), 0);
  EXPECT_EQ(u->GetIPConnectionLineCount(), 0u);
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
      db_->AddUser(shell::kNoTakeBack, name, "", "G");
      db_->GrantList(name, "/srv/tmp/");
      db_->RemoveUser(shell::kNoTakeBack, name, true);
      if (n % 8 == 0) db_->Save(shell::kNoTakeBack);  // writes every .fcf line while workers read the rights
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
