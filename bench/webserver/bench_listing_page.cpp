// The folder-listing page of a 10,000-file folder, the way the web server makes it:
//   - the folder read alone (names, then one look-up per entry),
//   - the page alone, from entries read once,
//   - the whole page into a string, and through blocks into a sink (as into a cache
//     entry), sorted by name and by size,
// and the page's size. The folder lies in the system's temporary folder (BV_BENCH_DIR
// chooses another: a tmpfs gives the figures without the disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/shell/FolderEntries.h"
#include "engine/web/BuildHTMLFolder.h"

namespace fs = std::filesystem;
using namespace bv;

namespace {

struct Data {
  fs::path dir;
  Data() {
    const char* base = std::getenv("BV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/bv-bench-listing-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    for (int i = 0; i < 10000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/file-%05d.dat", i);
      const int fd = ::open((dir.string() + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      const std::string bytes(static_cast<size_t>(i % 97), 'x');
      if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) < 0) std::abort();
      ::close(fd);
    }
  }
  ~Data() { fs::remove_all(dir); }
};

Data& data() {
  static Data d;
  return d;
}

web::HTMLFolderRequest request(web::THTMLSortSets sort) {
  web::HTMLFolderRequest r;
  r.requestPath = "/big/";
  r.folder = data().dir.string() + "/";
  r.sort = sort;
  r.rights.Download = r.rights.List = true;
  r.preferences.Title = "Folder Listing..";
  r.preferences.FontFace = "verdana";
  r.preferences.FontSize = 1;
  return r;
}

void BM_ReadFolder10k(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shell::ReadFolderEntries(data().dir.string(), {}));
}
BENCHMARK(BM_ReadFolder10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Page10kIntoString(benchmark::State& state) {
  const auto r = request(static_cast<web::THTMLSortSets>(state.range(0)));
  std::string page;
  for (auto _ : state) web::BuildHTMLFolder(page, r);
  state.counters["bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_Page10kIntoString)->Arg(web::shtml_FileName)->Arg(web::shtml_FileSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page alone: the entries read once, then only sorted and written.
void BM_Page10kFromEntries(benchmark::State& state) {
  const auto r = request(static_cast<web::THTMLSortSets>(state.range(0)));
  const std::vector<web::HTMLFolderEntry> entries = web::ReadHTMLFolderEntries(r);
  std::string page;
  for (auto _ : state) web::BuildHTMLFolder(page, r, entries);
  state.counters["bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_Page10kFromEntries)->Arg(web::shtml_FileName)->Arg(web::shtml_FileSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Page10kThroughBlocks(benchmark::State& state) {
  const auto r = request(static_cast<web::THTMLSortSets>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    web::BuildHTMLFolder([&bytes](std::string_view block, bool) { bytes += block.size(); }, r);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Page10kThroughBlocks)->Arg(web::shtml_FileName)->Arg(web::shtml_FileSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
