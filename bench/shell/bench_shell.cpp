// Shell benchmarks:
//   - cached vs uncached read of a 1 MiB file and of a 10,000-entry folder listing,
//   - the cache hit path (open + 8 KiB read + end) from 1 and 8 threads,
//   - the throttle against the real clock: the rate achieved over 3 s at a limit,
//     reported as a fraction of the limit (the throttle aims at limit/1024 bytes per
//     millisecond, so it settles near 1000/1024).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TSMThrottle.h"
#include "engine/shell/serverCache.h"

namespace fs = std::filesystem;
using namespace bv::shell;

namespace {

// The fixture is a 1 MiB file of 'x' and a folder of 10000 empty files, in a fresh mkdtemp folder.
struct Data {
  fs::path dir;
  std::string bigFile;
  std::string listingFolder;
  Data() {
    char tmpl[] = "/tmp/bv-bench-shell-XXXXXX";
    dir = ::mkdtemp(tmpl);
    bigFile = (dir / "one-mib.bin").string();
    {
      std::ofstream f(bigFile, std::ios::binary);
      std::string block(1 << 20, 'x');
      f << block;
    }
    listingFolder = (dir / "many").string();
    fs::create_directory(listingFolder);
    for (int i = 0; i < 10000; ++i) {
      int fd = ::open((listingFolder + "/file-" + std::to_string(i) + ".dat").c_str(),
                      O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ::close(fd);
    }
  }
  ~Data() { fs::remove_all(dir); }
};

// The fixture is created on the first call, shared by all benchmarks, and removed with its folder
// at program exit.
Data& data() {
  static Data d;
  return d;
}

// Reads in 64 KiB chunks until read returns 0 or an error.
std::string readFile(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// What a listing costs without the cache: read the folder and stat every entry.
std::string buildListing(const std::string& folder) {
  std::vector<std::string> folders, files;
  bool ok;
  ListFolderEntries(folder, folders, files, true, ok);
  std::string out;
  for (const auto& f : files) {
    struct stat st {};
    ::stat(f.c_str(), &st);
    char line[512];
    int n = std::snprintf(line, sizeof line, "-rw-r--r-- 1 ftp ftp %12lld Jan 01 00:00 %s\r\n",
                          static_cast<long long>(st.st_size), LastPathComponent(f).c_str());
    out.append(line, static_cast<size_t>(n));
  }
  return out;
}

// Aborts unless the key is already cached. Listing keys and file keys are opened with the third
// and fourth flags swapped. The whole entry is read into buf, sized from the stream.
void readCached(serverCache& cache, const std::string& key, std::string& buf) {
  CacheAccess a;
  if (cache.Open(key, 0, !IsListingKey(key), IsListingKey(key), false, nullptr, false, a) != kCacheHit)
    std::abort();
  buf.resize(static_cast<size_t>(a.stream->Size()));
  a.stream->ReadAt(0, buf.data(), buf.size());
  cache.EndRead(a);
}

// Open must report kCacheFill, meaning the key is absent. The bytes are then written, sized and
// committed with EndFill, so later opens of the key hit.
void fill(serverCache& cache, const std::string& key, const std::string& bytes) {
  CacheAccess a;
  if (cache.Open(key, 0, false, false, false, nullptr, false, a) != kCacheFill) std::abort();
  a.stream->WriteAt(0, bytes.data(), bytes.size());
  a.stream->SetSize(static_cast<int64_t>(bytes.size()));
  cache.UpdateEntrySize(a);
  cache.EndFill(a, false, static_cast<int64_t>(bytes.size()), 0);
}

void BM_File1MiB_Uncached(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readFile(data().bigFile));
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_File1MiB_Uncached);

void BM_File1MiB_Cached(benchmark::State& state) {
  // Each cached benchmark fills its own cache before the timed loop, so no entry carries over
  // between benchmarks.
  serverCache cache;
  fill(cache, data().bigFile, readFile(data().bigFile));
  std::string buf;
  for (auto _ : state) {
    readCached(cache, data().bigFile, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_File1MiB_Cached);

void BM_Listing10k_Uncached(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(buildListing(data().listingFolder));
}
BENCHMARK(BM_Listing10k_Uncached)->Unit(benchmark::kMillisecond);

void BM_Listing10k_Cached(benchmark::State& state) {
  serverCache cache;
  std::string key = FtpListingCacheKey(data().listingFolder, "LIST");
  fill(cache, key, buildListing(data().listingFolder));
  std::string buf;
  for (auto _ : state) {
    readCached(cache, key, buf);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_Listing10k_Cached)->Unit(benchmark::kMicrosecond);

// The hit path many workers share: open, read 8 KiB, end.
void BM_HitPath8KiB(benchmark::State& state) {
  // The static pointer is shared by all threads of a run. Thread 0 creates and fills it before the
  // loop and deletes it after. The benchmark library's barriers at loop start and end keep the
  // other threads from using it outside that window.
  static serverCache* cache = nullptr;
  if (state.thread_index() == 0) {
    cache = new serverCache;
    fill(*cache, data().bigFile, readFile(data().bigFile));
  }
  char buf[8192];
  for (auto _ : state) {
    CacheAccess a;
    cache->Open(data().bigFile, kVerdictFresh, true, false, false, nullptr, false, a);
    a.stream->ReadAt(0, buf, sizeof buf);
    cache->EndRead(a);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete cache;
    cache = nullptr;
  }
}
BENCHMARK(BM_HitPath8KiB)->Threads(1)->Threads(8)->UseRealTime();

// A sender on an unlimited "link" that obeys the pauses for 3 s of real time.
void BM_ThrottleRealClock(benchmark::State& state) {
  const int64_t limit = state.range(0);
  // Chunks are one segment or 1% of the limit, whichever is larger. A 64 KiB limit gives 1460 (655
  // is smaller), 1 MiB gives 10485, and 16 MiB gives 167772.
  const int64_t chunk = std::max<int64_t>(1460, limit / 100);
  double ratio = 0;
  for (auto _ : state) {
    TSMThrottle t;
    t.Clear();
    int64_t total = 0, startTotal = 0;
    auto start = std::chrono::steady_clock::time_point();
    bool started = false;
    for (;;) {
      total += chunk;
      int64_t pause = t.Delay(total, limit);
      if (pause > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        // Timing starts at the first pause, so the burst the throttle lets through before slowing
        // the sender is left out. startTotal marks the bytes counted by then.
        if (!started) {
          started = true;
          start = std::chrono::steady_clock::now();
          startTotal = total;
        }
      }
      if (started && std::chrono::steady_clock::now() - start >= std::chrono::seconds(3)) break;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Bytes per second since the first pause, as a fraction of the limit. Near 1000 / 1024, about
    // 0.977, is the expected settling point.
    ratio = (total - startTotal) / secs / limit;
  }
  state.counters["rate_of_limit"] = ratio;
}
// One iteration each, since a run lasts at least 3 s of real sleeping.
BENCHMARK(BM_ThrottleRealClock)->Arg(64 * 1024)->Arg(1024 * 1024)->Arg(16 * 1024 * 1024)
    ->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
