// Per-request and per-change costs of a web server's account database: the questions
// one request asks of a domain with 1,000 users and 200 configured folders (domain,
// rights with the walk up, authorization, counted admission), and the save that follows
// one account change made by an administrator.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"

namespace {

namespace fs = std::filesystem;
using bv::accounts::httpDomainPtr;
using bv::accounts::httpServerPermissions;

constexpr int kUsers = 1000;
constexpr int kFolders = 200;

struct Fixture {
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "bv-web-accounts-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    bv::shell::SetConfigFolder(root.string() + "/");
    web = root.string() + "/web/";
    db = std::make_unique<httpServerPermissions>("Main");
    db->SetLogSink([](std::string_view) {});
    db->SetCountryLookupFactory([](std::string*) { return nullptr; });
    db->Load(bv::shell::kNoTakeBack);
    for (const char* host : {"a.test", "b.test", "*.c.test"}) db->AddDomain(bv::shell::kNoTakeBack, host, false);
    domain = db->FindDomain("Default");
    for (int g = 0; g < 20; ++g) domain->AddGroup("group" + std::to_string(g), "");
    for (int u = 0; u < kUsers; ++u)
      domain->AddUser("user" + std::to_string(u), "password" + std::to_string(u), "group" + std::to_string(u % 20));
    domain->AddPath(web);
    for (int f = 1; f < kFolders; ++f) {
      const std::string folder = web + "area" + std::to_string(f % 20) + "/f" + std::to_string(f) + "/";
      domain->AddPath(folder);
      domain->SetRequireAuthorization(folder, true);
      for (int k = 0; k < 5; ++k) {
        const std::string user = "user" + std::to_string((f * 5 + k) % kUsers);
        domain->AssignUserToPath(folder, user);
        domain->AddPerUserPermissions(folder, user, false);
      }
      domain->AssignGroupToPath(folder, "group" + std::to_string(f % 20));
      domain->AddPerUserPermissions(folder, "group" + std::to_string(f % 20), true);
    }
    db->Save(bv::shell::kNoTakeBack);
  }
  ~Fixture() {
    db.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::string web;
  std::unique_ptr<httpServerPermissions> db;
  httpDomainPtr domain;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// One request by user 777 for a document two folders below a protected folder.
void BM_AuthorizeOneRequest(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string folder = f.web + "area15/f155/sub/deeper/";
  const std::string document = folder + "index.htm";
  for (auto _ : state) {
    httpDomainPtr domain = f.db->FindDomain("www.example.test");
    if (!domain) domain = f.db->FindDomain("Default");
    auto rights = domain->GetPermissions(document, "user777");
    bool allowed = rights && domain->HasPath(folder, "user777", rights->Inherit != 0);
    if (allowed && domain->GetRequireAuthorization(folder)) allowed = domain->Authorize("user777", "password777", folder);
    auto ticket = domain->AcquireRequest("user777", "192.0.2.7");
    benchmark::DoNotOptimize(allowed);
    benchmark::DoNotOptimize(ticket);
  }
}
BENCHMARK(BM_AuthorizeOneRequest)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8);

// An administrator changes one account's limit; the server saves (settings file and
// account files, written atomically and synced when they changed).
void BM_SaveOneAccountChange(benchmark::State& state) {
  Fixture& f = Shared();
  int n = 0;
  for (auto _ : state) {
    f.domain->SetMaxDownloadRate("user500", ++n);
    benchmark::DoNotOptimize(f.db->Save(bv::shell::kNoTakeBack));
  }
}
BENCHMARK(BM_SaveOneAccountChange)->Unit(benchmark::kMillisecond);

// The same change with only the account file written.
void BM_SaveAccountFileOnly(benchmark::State& state) {
  Fixture& f = Shared();
  int n = 0;
  for (auto _ : state) {
    f.domain->SetMaxDownloadRate("user500", ++n);
    benchmark::DoNotOptimize(f.domain->SaveAccounts(bv::shell::kNoTakeBack));
  }
}
BENCHMARK(BM_SaveAccountFileOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
