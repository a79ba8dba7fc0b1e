// Per-command and per-connection costs of the FTP account database: a rights check
// deep in a folder tree with many entries, the connect-time rules with a long IP list,
// and a counted login with its release.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"

namespace {

namespace fs = std::filesystem;
using bv::accounts::ftpPermissions;

// Builds one account database in a fresh temporary configuration folder: group G with download and
// inherit rights on ftp/, user u in G with 200 list grants on unrelated folders, and 100 IP list
// entries, so each question has many entries to pass.
struct Fixture {
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "bv-accounts-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    bv::shell::SetConfigFolder(root.string() + "/");
    // deep has no grant of its own; the nearest granted folder, ftp/, lies six levels above it.
    deep = root.string() + "/ftp/a/b/c/d/e/f/";
    fs::create_directories(deep);
    db = std::make_unique<ftpPermissions>("Default");
    db->SetLogSink([](std::string_view) {});
    db->SetCountryLookupFactory([](std::string*) { return nullptr; });
    db->Load(bv::shell::kNoTakeBack);
    db->AddGroup("G", "");
    db->AddUser(bv::shell::kNoTakeBack, "u", "", "G");
    for (int i = 0; i < 200; ++i) db->GrantList("u", root.string() + "/other/" + std::to_string(i) + "/");
    db->GrantDownload("G", root.string() + "/ftp/");
    db->GrantInherit("G", root.string() + "/ftp/");
    for (int i = 0; i < 100; ++i) db->AddIPListEntry("10." + std::to_string(i) + ".0.x");
  }
  ~Fixture() {
    // The database is destroyed before remove_all, while its configuration folder still exists.
    db.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::string deep;
  std::unique_ptr<ftpPermissions> db;
};

// One fixture, built on the first call and shared by every benchmark and thread; a function-local
// static is initialized once even when the 8-thread runs reach it at the same time.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_CheckRightDeep(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.db->CanDownload("u", f.deep));
}
BENCHMARK(BM_CheckRightDeep)->Threads(1)->Threads(8);

void BM_IsClientAllowed(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.db->IsClientAllowed("192.0.2.77", "-", "-"));
}
BENCHMARK(BM_IsClientAllowed)->Threads(1)->Threads(8);

void BM_LoginCountAndRelease(benchmark::State& state) {
  Fixture& f = Shared();
  // The ticket goes out of scope at the end of each iteration, so its release is timed along with
  // the counted acquire.
  for (auto _ : state) {
    auto ticket = f.db->AcquireConnection("u", "192.0.2.1");
    benchmark::DoNotOptimize(ticket);
  }
}
BENCHMARK(BM_LoginCountAndRelease)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
