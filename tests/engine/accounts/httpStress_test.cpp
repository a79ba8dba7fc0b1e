// Sixteen request threads ask a web server's database (domain, rights, password, limits,
// counted requests, log lines) while an administrator thread changes accounts, folders,
// domains and settings and saves. Run under the thread and address sanitizers too: no
// race, no use after free, limits never exceeded, every count back to 0.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "AccountsTestSupport.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/StoreJournal.h"

namespace bv::accounts {
namespace {

using testing::MakeWebServer;
using testing::TempConfigFolder;

// Sixteen worker threads each run a thousand rounds of rights lookups, authorisation,
// virtual-folder and MIME queries, a counted request ticket for "u", step-by-step counting and a
// log line against a freshly loaded web server. Meanwhile one administrator thread keeps adding
// and removing temporary users, folders and domains, changes log fields and MIME tables, and saves
// every eighth pass. Workers flag any moment "u" holds more than his 3 account requests or 2
// requests from one address. Once the workers finish, the administrator is stopped and every count
// must be back at 0.
TEST(WebStressTest, RequestsWhileAdministratorsChangeAccounts) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 1000;
  TempConfigFolder folder;
  auto db = MakeWebServer();
  ASSERT_TRUE(db->Load(shell::kNoTakeBack));
  httpDomainPtr main = db->FindDomain("Default");
  const std::string web = folder.file("web/");
  std::filesystem::create_directories(web + "private");
  ASSERT_TRUE(main->AddPath(web));
  ASSERT_TRUE(main->AddPath(web + "private/"));
  main->SetRequireAuthorization(web + "private/", true);
  ASSERT_TRUE(main->AddGroup("G", ""));
  ASSERT_TRUE(main->AddUser("u", "pw", "G"));
  ASSERT_TRUE(main->AddUser("v", "pw", "G"));
  main->AssignGroupToPath(web + "private/", "G");
  main->AddPerUserPermissions(web + "private/", "G", true);
  // The account limit of 3 is his own; the per-address limit of 2 comes to him from the group G.
  main->SetMaxAccountConnections("u", 3);
  main->SetMaxIPConnections("G", 2);
  main->SetHTTPLogMode(2);
  main->SetHTTPLogFileELFF(folder.file("logs/stress.log"));
  main->SetFileLoggingEnabled(true);
  main->SetScreenLoggingEnabled(true);
  httpAccountPtr u = main->FindUser("u");

  std::atomic<bool> overLimit{false};
  std::atomic<int> admitted{0};
  std::atomic<bool> stop{false};
  std::thread admin([&] {
    int n = 0;
    while (!stop.load()) {
      // Four names and three folders cycle, so the same names are added again right after removal
      // and races on them repeat.
      const std::string name = "tmp" + std::to_string(n % 4);
      const std::string path = web + "tmp" + std::to_string(n % 3) + "/";
      main->AddUser(name, "x", "G");
      main->AddPath(path);
      main->AssignUserToPath(path, name);
      main->AddPerUserPermissions(path, name, false);
      main->SetPermission(path, name, kHttpUpload, n % 2 == 0);
      main->SetMaxAccountConnections(name, n % 3);
      main->RemoveUser(shell::kNoTakeBack, name, true);
      main->DeletePath(path);
      // x0.test is added on even passes and stays; x1.test is added and deleted again on odd
      // passes, so workers may or may not find it.
      httpDomainPtr extra = db->AddDomain(shell::kNoTakeBack, "x" + std::to_string(n % 2) + ".test", n % 4 == 0);
      if (n % 2 == 1) db->DeleteDomain(shell::kNoTakeBack, "x" + std::to_string(n % 2) + ".test");
      main->SetLogFields(n % 2 ? "true,true,true" : "false,true,true");
      main->Parameters().SetMIMETypes({"htm html", "txt"}, {"text/html", n % 2 ? "text/plain" : "text/x"});
      if (n % 8 == 0) db->Save(shell::kNoTakeBack);
      ++n;
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      const std::string address = "10.0.0." + std::to_string(t % 4);
      for (int i = 0; i < kRounds; ++i) {
        httpDomainPtr domain = db->FindDomain(i % 3 ? "Default" : "x1.test");
        // A missing x1.test falls back on Default, so the round always has a domain.
        if (!domain) domain = db->FindDomain("Default");
        // Every fifth round asks as a temporary user the administrator may be removing at that
        // moment.
        const std::string user = i % 5 == 0 ? "tmp" + std::to_string(i % 4) : "u";
        // Tickets count "u"; the step-by-step counting goes to accounts that stay (by
        // name it cannot follow an account that is removed meanwhile: tickets can).
        const std::string counted = i % 2 ? "nobody" : "v";
        domain->GetPermissions(web + "private/doc.txt", user);
        domain->GetPermissions(web + "tmp1/a/b.txt", user);
        domain->Authorize(user, "pw", web + "private/");
        domain->GetRequireAuthorization(web + "tmp2/");
        domain->GetVirtualFolderPath("tmp0", "1");
        domain->Parameters().GetMIMEType("txt");
        db->IsClientAllowed(address, "-", "-");
        // Acquiring checks and counts in one step, so the check below sees counts at most at the
        // limits while this ticket is held for the rest of the round.
        httpRequestTicket ticket = main->AcquireRequest("u", address);
        if (ticket) {
          ++admitted;
          if (u->GetAccountConnections() > 3 || u->GetIPConnections(address) > 2) overLimit = true;
        }
        main->IncAccountConnections(counted);
        main->IncIPConnections(counted, address);
        main->IsConnectionAllowed(counted, address);
        // The lock brackets the write so concurrent log lines do not interleave.
        main->LockLog();
        main->WriteW3CLogLine("10:00:00 " + address + " GET /x 200 ");
        main->UnlockLog();
        // Each decrement undoes an increment from this round, so the counts can return to 0.
        main->DecIPConnections(counted, address);
        main->DecAccountConnections(counted);
        std::this_thread::yield();
      }
    });
  }
  for (auto& w : workers) w.join();
  // The stop is set only after all workers join, so the administrator changes things for the whole
  // run.
  stop = true;
  admin.join();
  EXPECT_FALSE(overLimit.load());
  EXPECT_GT(admitted.load(), 0);
  EXPECT_EQ(u->GetAccountConnections(), 0);
  EXPECT_EQ(u->GetIPConnectionLineCount(), 0u);
  EXPECT_EQ(main->GetAccountConnections("v"), 0);
  EXPECT_EQ(main->GetAccountConnections("Guest"), 0);
  EXPECT_EQ(main->FindUser("v")->GetIPConnectionLineCount(), 0u);
  // Screen logging was enabled, so every worker write can add a line; the count must stay within
  // this bound.
  EXPECT_LE(main->GetScreenLogLineCount(), 2001u);
  db->Unload(shell::kNoTakeBack);
}

}  // namespace
}  // namespace bv::accounts
