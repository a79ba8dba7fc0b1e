// serverCache: the access protocol, revalidation, each eviction mode, the size limit,
// invalidation, the administration rows, and a 16-thread stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "engine/shell/OwnerTags.h"
#include "engine/shell/serverCache.h"

namespace fs = std::filesystem;
using namespace bv::shell;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeAtomically(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  { std::ofstream(tmp, std::ios::binary) << text; }
  fs::rename(tmp, path);
}

// Sets path's modification time to `ago` seconds before now: older than a time grain,
// so that the cache trusts facts it reads of it.
void age(const std::string& path, int ago) {
  timespec times[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  times[1].tv_sec -= ago;
  times[0] = times[1];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class CacheTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bv-shell-cache-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string folder(const std::string& name = "") { return (dir_ / name).string(); }

  int open(const std::string& key, CacheAccess& a, int verdict = 0) {
    return cache_.Open(key, verdict, false, false, false, nullptr, false, a);
  }
  // Opens key expecting a fill and stores the file's bytes (or text for listings).
  void fill(const std::string& key, const std::string& listing = "") {
    CacheAccess a;
    ASSERT_EQ(open(key, a), kCacheFill) << key;
    std::string bytes = IsListingKey(key) ? listing : readAll(key);
    a.stream->WriteAt(0, bytes.data(), bytes.size());
    if (IsListingKey(key)) a.stream->SetSize(static_cast<int64_t>(bytes.size()));
    cache_.UpdateEntrySize(a);
    cache_.EndFill(a, false, static_cast<int64_t>(bytes.size()), 0);
  }
  bool cached(const std::string& key) {
    for (const auto& item : cache_.GetDisplayData().Items)
      if (item.Key == key) return true;
    return false;
  }
  std::string hit(const std::string& key) {
    CacheAccess a;
    int r = open(key, a);
    if (r == kCacheFill) cache_.EndFill(a, true, 0, 0);
    if (r != kCacheHit) return "<no hit>";
    std::string out(static_cast<size_t>(a.stream->Size()), '\0');
    out.resize(a.stream->ReadAt(0, out.data(), out.size()));
    cache_.EndRead(a);
    return out;
  }

  fs::path dir_;
  int64_t now_ = 1000000;
  serverCache cache_{[this] { return now_; }};
};

}  // namespace

TEST_F(CacheTest, FillThenHit) {
  std::string f = file("a.txt", "hello cache");
  CacheAccess first, second;
  ASSERT_EQ(open(f, first), kCacheFill);
  EXPECT_EQ(open(f, second), kCacheFill);  // incomplete: a second connection fills too
  first.stream->WriteAt(0, "hello cache", 11);
  cache_.EndFill(second, false, 5, 0);  // only part of the range: still incomplete
  CacheAccess third;
  EXPECT_EQ(open(f, third), kCacheFill);
  cache_.EndFill(third, false, 0, 0);
  cache_.EndFill(first, false, 11, 5);  // 0..5 and 5..11 chain to the end
  EXPECT_EQ(hit(f), "hello cache");
  EXPECT_EQ(hit(f), "hello cache");
  EXPECT_EQ(cache_.GetHits(), 2u);
  EXPECT_EQ(cache_.GetRequests(), 5u);
  EXPECT_FLOAT_EQ(cache_.GetHitRatio(), 40.0f);
  EXPECT_EQ(cache_.GetUsedBytes(), 11u);

  CacheAccess a;
  EXPECT_EQ(cache_.Open(f, 0, false, false, false, nullptr, true, a), kCacheDisk);  // bypass
  EXPECT_EQ(cache_.GetRequests(), 6u);
  EXPECT_FLOAT_EQ(cache_.GetHitRatio(), 40.0f);  // the ratio of the last hit
  EXPECT_EQ(hit(f), "hello cache");
  EXPECT_FLOAT_EQ(cache_.GetHitRatio(), 300.0f / 7.0f);
  EXPECT_EQ(open(folder("missing.txt"), a), kCacheDisk);
  EXPECT_EQ(cache_.EntryCount(), 1u);
}

TEST_F(CacheTest, ResumedFillZeroLengthAndSwitches) {
  std::string f = file("big.bin", std::string(5000, 'x'));
  CacheAccess a;
  ASSERT_EQ(open(f, a), kCacheFill);
  cache_.EndFill(a, false, 5000, 1000);  // a resumed download: incomplete
  ASSERT_EQ(open(f, a), kCacheFill);
  cache_.EndFill(a, false, 5000, 0);
  EXPECT_EQ(hit(f).size(), 5000u);

  std::string empty = file("empty", "");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(open(empty, a), kCacheFill);
    cache_.EndFill(a, false, 0, 0);
  }

  cache_.SetFileCacheEnabled(false);
  std::string g = file("g.txt", "g");
  EXPECT_EQ(open(g, a), kCacheDisk);
  std::string list = FtpListingCacheKey(folder(), "LIST");
  fill(list, "listing text");
  EXPECT_EQ(hit(list), "listing text");
  cache_.SetFileCacheEnabled(true);
  cache_.SetDirectoryCacheEnabled(false);
  EXPECT_EQ(open(FtpListingCacheKey(folder(), "NLST"), a), kCacheDisk);
  fill(g);
  EXPECT_EQ(hit(g), "g");
}

TEST_F(CacheTest, ListingIsCompleteAtOnce) {
  std::string key = FtpListingCacheKey(folder(), "MLSD");
  CacheAccess filler, other;
  ASSERT_EQ(open(key, filler), kCacheFill);
  EXPECT_EQ(open(key, other), kCacheDisk);  // complete but being filled
  filler.stream->WriteAt(0, "type=file; a", 12);
  filler.stream->SetSize(12);
  cache_.UpdateEntrySize(filler);
  cache_.EndFill(filler, false, 12, 0);
  EXPECT_EQ(hit(key), "type=file; a");
  EXPECT_EQ(cache_.GetUsedBytes(), 12u);
}

TEST_F(CacheTest, OpenIfStoredTakesOnlyAStoredEntry) {
  // A caller that may not fill: a missing or filling entry is left to Open, untouched
  // and uncounted; a stored one is a hit as Open's.
  const std::string key = WebListingCacheKey(folder() + "/", "Main", "site", "Guest", "");
  CacheAccess a;
  EXPECT_FALSE(cache_.OpenIfStored(key, 3, false, true, false, nullptr, a));
  EXPECT_EQ(cache_.EntryCount(), 0u);
  EXPECT_EQ(cache_.GetRequests(), 0u);
  CacheAccess filler;
  ASSERT_EQ(cache_.Open(key, 3, false, true, false, nullptr, false, filler), kCacheFill);
  EXPECT_FALSE(cache_.OpenIfStored(key, 3, false, true, false, nullptr, a));
  filler.stream->WriteAt(0, "<html>", 6);
  filler.stream->SetSize(6);
  cache_.UpdateEntrySize(filler);
  cache_.EndFill(filler, false, 6, 0);
  ASSERT_TRUE(cache_.OpenIfStored(key, 3, false, true, false, nullptr, a));
  std::string out(6, '\0');
  EXPECT_EQ(a.stream->ReadAt(0, out.data(), out.size()), 6u);
  EXPECT_EQ(out, "<html>");
  cache_.EndRead(a);
  EXPECT_EQ(cache_.GetRequests(), 2u);
  EXPECT_EQ(cache_.GetHits(), 1u);
}

TEST_F(CacheTest, AWaiterForAFillOpensWhatTheFillerStored) {
  // A listing page being made is answered kCacheDisk to everyone else: a caller that
  // waits for the fill instead gets the stored page, never before the filler ends, and
  // a key that nobody fills is no wait at all. The waits' bounds only bound a failure.
  const std::string key = WebListingCacheKey(folder() + "/", "Main", "site", "Guest", "");
  EXPECT_TRUE(cache_.WaitWhileFilled(key, std::chrono::minutes(1)));  // no entry
  CacheAccess filler;
  ASSERT_EQ(cache_.Open(key, 3, false, true, false, nullptr, false, filler), kCacheFill);
  EXPECT_FALSE(cache_.WaitWhileFilled(key, std::chrono::milliseconds(1)));  // still filled
  std::atomic<bool> ended{false};
  std::atomic<int> waiterMode{-1};
  std::string waiterRead;
  std::thread waiter([&] {
    if (!cache_.WaitWhileFilled(key, std::chrono::minutes(1))) return;
    if (!ended) return;  // woke before the fill ended
    CacheAccess a;
    waiterMode = cache_.Open(key, 3, false, true, false, nullptr, false, a);
    if (waiterMode != kCacheHit) return;
    waiterRead.resize(static_cast<size_t>(a.stream->Size()));
    waiterRead.resize(a.stream->ReadAt(0, waiterRead.data(), waiterRead.size()));
    cache_.EndRead(a);
  });
  filler.stream->WriteAt(0, "<html>", 6);
  filler.stream->SetSize(6);
  cache_.UpdateEntrySize(filler);
  ended = true;
  cache_.EndFill(filler, false, 6, 0);
  waiter.join();
  EXPECT_EQ(waiterMode, kCacheHit);
  EXPECT_EQ(waiterRead, "<html>");
  // A fill that ends by dropping its entry ends the wait too: the waiter then fills.
  const std::string other = WebListingCacheKey(folder() + "/", "Main", "site", "Other", "");
  ASSERT_EQ(cache_.Open(other, 3, false, true, false, nullptr, false, filler), kCacheFill);
  std::thread dropper([&] { cache_.EndFill(filler, true, 0, 0); });
  EXPECT_TRUE(cache_.WaitWhileFilled(other, std::chrono::minutes(1)));
  dropper.join();
  CacheAccess again;
  EXPECT_EQ(cache_.Open(other, 3, false, true, false, nullptr, false, again), kCacheFill);
  cache_.EndFill(again, true, 0, 0);
}

TEST_F(CacheTest, RevalidatesAfterTheFileChanges) {
  std::string f = file("sub/r.txt", "version one");
  std::string list = FtpListingCacheKey(folder("sub"), "LIST");
  fill(f);
  fill(list, "old listing");
  writeAtomically(f, "version two!");
  now_ += 3999;  // checked at most every 3 s: still the old bytes
  EXPECT_EQ(hit(f), "version one");
  now_ += 1;
  CacheAccess a;
  EXPECT_EQ(open(f, a), kCacheFill);  // stale: dropped with the listings above, refilled
  std::string two = "version two!";
  a.stream->WriteAt(0, two.data(), two.size());
  cache_.EndFill(a, false, 12, 0);
  EXPECT_EQ(hit(f), "version two!");
  EXPECT_EQ(cache_.EntryCount(), 1u);  // the listing of sub/ went too
}

// A change on disk shows once the check interval has passed, for every kind of key and
// the way its server opens it: a file and an FTP listing are asked about first
// (GetPathInfo) and opened with that verdict, a web listing page is opened as a folder
// with the check left to Open. Clients keep asking after the change; the first ask past
// the interval makes the entry anew, and no later one brings the old bytes back.
TEST_F(CacheTest, AChangeShowsAfterTheCheckIntervalForEveryKey) {
  const std::string docs = folder("docs");
  fs::create_directories(docs);
  const std::string doc = file("docs/page.txt", "old");
  const std::vector<aliasData> noVirtualFolders;
  // Files and FTP listings: the facts first, then the open with their verdict.
  auto openAfterFacts = [&](const std::string& key, bool isFile, CacheAccess& a) {
    std::string info = key;
    bool isFolder = false, exists = false;
    int64_t size = 0;
    const int verdict = cache_.GetPathInfo(info, isFolder, exists, size);
    return cache_.Open(key, verdict, isFile, !isFile, false, nullptr, false, a);
  };
  const std::string ftpKey = FtpListingCacheKey(docs + "/", "LIST");
  const std::string webKey = WebListingCacheKey(docs + "/", "Web", "a.org", "Guest");
  struct Kind {
    const char* name;
    std::function<int(CacheAccess&)> open;
    std::function<void()> change;
  } kinds[] = {
      {"file", [&](CacheAccess& a) { return openAfterFacts(doc, true, a); },
       [&] {
         writeAtomically(doc, "new");
         age(doc, 50);
       }},
      {"FTP listing", [&](CacheAccess& a) { return openAfterFacts(ftpKey, false, a); },
       [&] {
         file("docs/added-for-ftp.txt", "x");
         age(docs, 50);
       }},
      {"web listing page",
       [&](CacheAccess& a) { return cache_.Open(webKey, 3, false, true, true, &noVirtualFolders, false, a); },
       [&] {
         file("docs/added-for-web.txt", "x");
         age(docs, 40);
       }},
  };
  age(doc, 100);
  age(docs, 100);
  for (Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    cache_.RemoveAll();
    auto ask = [&] {  // what a client gets: the kept bytes, or "<made anew>" (then kept as "new")
      CacheAccess a;
      const int r = k.open(a);
      if (r == kCacheHit) {
        std::string out(static_cast<size_t>(a.stream->Size()), '\0');
        out.resize(a.stream->ReadAt(0, out.data(), out.size()));
        cache_.EndRead(a);
        return out;
      }
      if (r != kCacheFill) return std::string("<from disk>");
      a.stream->WriteAt(0, "new", 3);
      a.stream->SetSize(3);
      cache_.UpdateEntrySize(a);
      cache_.EndFill(a, false, 3, 0);
      return std::string("<made anew>");
    };
    ASSERT_EQ(ask(), "<made anew>");  // kept as "new" for now: call it the old version
    now_ += 1000;
    k.change();
    now_ += 2999;
    EXPECT_EQ(ask(), "new");  // within the interval: the kept bytes, unchecked
    now_ += 1;
    EXPECT_EQ(ask(), "<made anew>");
    for (int i = 0; i < 6; ++i) {
      now_ += 1500;
      EXPECT_EQ(ask(), "new") << i;
    }
    EXPECT_EQ(cache_.EntryCount(), 1u);
  }
}

// A folder changed twice within one grain of its clock keeps its time (and, on most
// file systems, its size): facts read between the two changes cannot tell the second.
// An entry made from facts that recent is made anew at its first check; one made from
// older facts is kept while they hold.
TEST_F(CacheTest, AnEntryMadeWithinATimeGrainOfAChangeIsMadeAnewAtItsCheck) {
  const std::string busy = folder("busy");
  fs::create_directories(busy);
  const std::string key = WebListingCacheKey(busy + "/", "Web", "a.org", "Guest");
  auto open = [&](CacheAccess& a) { return cache_.Open(key, 3, false, true, false, nullptr, false, a); };
  for (const bool recent : {true, false}) {
    SCOPED_TRACE(recent);
    cache_.RemoveAll();
    age(busy, recent ? 0 : 100);
    const struct stat before = [&] {
      struct stat st {};
      ::stat(busy.c_str(), &st);
      return st;
    }();
    CacheAccess a;
    ASSERT_EQ(open(a), kCacheFill);
    cache_.EndFill(a, false, 0, 0);
    if (recent) {  // another program adds a file in the same grain: the folder's time stays
      file("busy/same-grain.txt", "x");
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, busy.c_str(), times, 0), 0);
    }
    now_ += 4000;
    EXPECT_EQ(open(a), recent ? kCacheFill : kCacheHit);
    if (a.entry) {
      if (recent)
        cache_.EndFill(a, false, 0, 0);
      else
        cache_.EndRead(a);
    }
  }
}

TEST_F(CacheTest, FillOfAChangingFileIsDropped) {
  std::string f = file("c.txt", "one");
  CacheAccess a;
  ASSERT_EQ(open(f, a), kCacheFill);
  a.stream->WriteAt(0, "one", 3);
  writeAtomically(f, "two");
  cache_.EndFill(a, false, 3, 0);
  EXPECT_EQ(cache_.EntryCount(), 0u);
  EXPECT_EQ(cache_.GetUsedBytes(), 0u);
}

TEST_F(CacheTest, PathInfo) {
  std::string f = file("d/x.bin", "12345");
  std::string key = folder("d");
  bool isFolder = false, exists = true;
  int64_t size = -1;
  EXPECT_EQ(cache_.GetPathInfo(key, isFolder, exists, size), kVerdictChanged);
  EXPECT_TRUE(isFolder);
  EXPECT_FALSE(exists);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(key, folder("d") + "/");
  key = f;
  EXPECT_EQ(cache_.GetPathInfo(key, isFolder, exists, size), kVerdictChanged);
  EXPECT_TRUE(exists);
  EXPECT_EQ(size, 5);
  fill(f);
  fs::remove(f);  // the entry answers until it is checked again
  EXPECT_EQ(cache_.GetPathInfo(key, isFolder, exists, size), kVerdictFresh);
  EXPECT_TRUE(exists);
  now_ += 5000;
  EXPECT_EQ(cache_.GetPathInfo(key, isFolder, exists, size), kVerdictChanged);
  EXPECT_FALSE(exists);
  // An owner-tagged copy counts as the file, from the moment it is there until it goes
  // (the folder's tagged names are kept, and read again once the folder changes).
  key = folder("d/report.pdf");
  int step = 0;
  for (const bool tagged : {false, true, true, false, false}) {
    if (tagged != fs::exists(folder("d/report@bob.pdf"))) {
      if (tagged)
        file("d/report@bob.pdf", "pdf");
      else
        fs::remove(folder("d/report@bob.pdf"));
      age(folder("d"), 100 - step++);  // an old folder: its names are kept
    }
    cache_.GetPathInfo(key, isFolder, exists, size);
    EXPECT_EQ(exists, tagged);
  }
}

TEST_F(CacheTest, SizeLimitAndMakeRoom) {
  cache_.SetCacheSize(100);
  std::string big = file("big", std::string(101, 'b'));
  CacheAccess a;
  EXPECT_EQ(open(big, a), kCacheDisk);  // larger than the whole cache
  std::string small = file("small", std::string(60, 's'));
  fill(small);
  EXPECT_FALSE(cache_.MakeRoom(false, 101));
  EXPECT_EQ(cache_.EntryCount(), 1u);
  std::string other = file("other", std::string(60, 'o'));
  cache_.SetFileCacheMode(1);
  fill(other);  // evicts "small" to make room
  EXPECT_FALSE(cached(small));
  EXPECT_EQ(cache_.GetUsedBytes(), 60u);
  cache_.SetCacheSize(0);
  EXPECT_FALSE(cache_.MakeRoom(true, 0) && cache_.EntryCount() != 0);
  EXPECT_EQ(cache_.EntryCount(), 0u);
  EXPECT_EQ(cache_.GetUsedBytes(), 0u);
}

TEST_F(CacheTest, EvictionModes) {
  struct Row {
    int mode;
    std::vector<int64_t> sizes;
    std::vector<int> hits;
    uint64_t need;
    bool fits;
    std::vector<bool> kept;
  };
  const Row rows[] = {
      // Mode 0: the 0-hit entry goes; the pass for 1 hit removes nothing and ends it.
      {0, {100, 100, 100}, {0, 3, 5}, 200, false, {false, true, true}},
      {0, {100, 100, 100}, {2, 0, 1}, 100, true, {true, false, true}},
      // Mode 1: the oldest access goes (the first entry, never hit since creation).
      {1, {100, 100, 100}, {0, 0, 0}, 100, true, {false, true, true}},
      {1, {100, 100, 100}, {1, 0, 0}, 100, true, {true, false, true}},
      // Mode 2: smallest first; of two equal, the one created earlier.
      {2, {100, 50, 50}, {0, 0, 0}, 50, true, {true, false, true}},
      // Mode 3: largest first.
      {3, {50, 150, 100}, {0, 0, 0}, 100, true, {true, false, true}},
      // Any other mode evicts nothing.
      {7, {100, 100, 100}, {0, 0, 0}, 100, false, {true, true, true}},
  };
  int n = 0;
  for (const auto& r : rows) {
    serverCache cache;
    cache.SetFileCacheMode(r.mode);
    uint64_t total = 0;
    std::vector<std::string> names;
    for (size_t i = 0; i < r.sizes.size(); ++i) {
      names.push_back(file("ev" + std::to_string(n) + "_" + std::to_string(i),
                           std::string(static_cast<size_t>(r.sizes[i]), 'e')));
      total += static_cast<uint64_t>(r.sizes[i]);
      CacheAccess a;
      ASSERT_EQ(cache.Open(names[i], 0, false, false, false, nullptr, false, a), kCacheFill);
      cache.EndFill(a, false, r.sizes[i], 0);
    }
    for (size_t i = 0; i < r.hits.size(); ++i)
      for (int h = 0; h < r.hits[i]; ++h) {
        CacheAccess a;
        ASSERT_EQ(cache.Open(names[i], 0, false, false, false, nullptr, false, a), kCacheHit);
        cache.EndRead(a);
      }
    cache.SetCacheSize(total);
    EXPECT_EQ(cache.MakeRoom(false, r.need), r.fits) << "row " << n;
    cacheDisplayData d = cache.GetDisplayData();
    for (size_t i = 0; i < names.size(); ++i) {
      bool present = false;
      for (const auto& item : d.Items) present |= item.Key == names[i];
      EXPECT_EQ(present, r.kept[i]) << "row " << n << " entry " << i;
    }
    ++n;
  }
}

TEST_F(CacheTest, AnEntryInUseIsNeverRemoved) {
  cache_.SetFileCacheMode(1);
  std::string a1 = file("a1", std::string(100, 'a'));
  std::string a2 = file("a2", std::string(100, 'b'));
  fill(a1);
  fill(a2);
  CacheAccess reader;
  ASSERT_EQ(open(a1, reader), kCacheHit);
  now_ += 1;
  CacheAccess r2;
  ASSERT_EQ(open(a2, r2), kCacheHit);  // a2 newer; a1 oldest and in use
  cache_.EndRead(r2);
  cache_.SetCacheSize(200);
  EXPECT_FALSE(cache_.MakeRoom(false, 100));  // a1 at the head of the order blocks
  cache_.RemoveAll();
  cache_.RemoveEntriesUnder(a1);
  cache_.Clear(false, false);
  EXPECT_EQ(cache_.EntryCount(), 1u);
  std::string bytes(100, '\0');
  EXPECT_EQ(reader.stream->ReadAt(0, bytes.data(), 100), 100u);
  EXPECT_EQ(bytes, std::string(100, 'a'));
  cache_.EndRead(reader);
  EXPECT_TRUE(cache_.MakeRoom(false, 100));
}

// An entry that many workers hit: every hit counted, and an entry read by any of them
// (its read ended on another thread than the one that took it) stays until all are done.
TEST_F(CacheTest, AHotEntryCountsEveryHitAndStaysWhileAnyWorkerReadsIt) {
  std::string f = file("hot.txt", "hot bytes");
  fill(f);
  constexpr int kThreads = 12, kHits = 200;  // more threads than thread groups
  std::vector<CacheAccess> held(kThreads);
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kHits; ++i) {
        CacheAccess a;
        if (open(f, a) != kCacheHit) {
          ++wrong;
          continue;
        }
        std::string bytes(9, '\0');
        if (a.stream->ReadAt(0, bytes.data(), 9) != 9 || bytes != "hot bytes") ++wrong;
        if (i == kHits - 1)
          held[t] = std::move(a);  // the last read stays open, for the main thread to end
        else
          cache_.EndRead(a);
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache_.GetHits(), static_cast<uint64_t>(kThreads * kHits));
  EXPECT_FLOAT_EQ(cache_.GetHitRatio(), 100.0f * kThreads * kHits / (kThreads * kHits + 1));
  cacheDisplayData d = cache_.GetDisplayData();
  ASSERT_EQ(d.Items.size(), 1u);
  EXPECT_EQ(d.Items[0].HitCount, kThreads * kHits);
  for (int t = 0; t < kThreads; ++t) {
    cache_.RemoveEntriesUnder(f);
    EXPECT_EQ(cache_.EntryCount(), 1u) << t << " readers left";
    cache_.EndRead(held[t]);
  }
  cache_.RemoveEntriesUnder(f);
  EXPECT_EQ(cache_.EntryCount(), 0u);
}

// A page or file still being sent when an administrator's change or a write drops it:
// its reader keeps its bytes, but no later open hits it (a folder added to a domain
// shows on the next listing, not after the check interval); once let go it is made anew.
TEST_F(CacheTest, AnEntryDroppedWhileInUseIsNeverHitAgain) {
  std::string docs = folder("docs");
  fs::create_directories(docs);
  const std::string page = WebListingCacheKey(docs, "Web", "a.org", "Guest");
  const std::string f = file("docs/f.txt", "old");
  const std::vector<std::function<void()>> drops = {
      [&] { cache_.RemoveWebFolderListings("Web", "a.org", docs); },
      [&] { cache_.RemoveWebListings("Web", {"a.org"}, "<All Users>"); },
      [&] { cache_.RemoveEntriesUnder(folder("docs/new.txt")); },
      [&] { cache_.Clear(false, false); },
      [&] { cache_.RemoveAll(); },
  };
  for (size_t i = 0; i < drops.size(); ++i) {
    SCOPED_TRACE(i);
    fill(page, "old page");
    CacheAccess reader;
    ASSERT_EQ(open(page, reader), kCacheHit);
    drops[i]();
    CacheAccess again;
    EXPECT_EQ(open(page, again), kCacheDisk);
    EXPECT_EQ(open(page, again, kVerdictFresh), kCacheDisk);
    std::string bytes(8, '\0');
    EXPECT_EQ(reader.stream->ReadAt(0, bytes.data(), 8), 8u);
    EXPECT_EQ(bytes, "old page");
    cache_.EndRead(reader);
    fill(page, "new page");
    EXPECT_EQ(hit(page), "new page");
    cache_.RemoveAll();
  }
  // A file as well: dropped while read, its next open fills from the disk.
  fill(f);
  CacheAccess reader;
  ASSERT_EQ(open(f, reader), kCacheHit);
  { std::ofstream(f, std::ios::binary) << "new"; }
  cache_.RemoveEntriesUnder(f);
  CacheAccess again;
  EXPECT_EQ(open(f, again), kCacheDisk);
  cache_.EndRead(reader);
  EXPECT_EQ(open(f, again), kCacheFill);
  cache_.EndFill(again, true, 0, 0);
}

TEST_F(CacheTest, InvalidationAboveAndBelow) {
  std::string f = file("pub/sub/f.txt", "f");
  std::string g = file("pub/sub/deeper/g.txt", "g");
  std::string other = file("pubx/o.txt", "o");
  fill(f);
  fill(g);
  fill(other);
  for (const char* cmd : {"LIST", "NLST", "MLSD"}) {
    fill(FtpListingCacheKey(folder("pub/sub"), cmd), "l");
    fill(FtpListingCacheKey(folder("pub"), cmd), "l");
  }
  fill(FtpListingCacheKey(folder("pub/sub/deeper"), "LIST"), "l");
  EXPECT_EQ(cache_.EntryCount(), 10u);
  // A rename into pub/sub: that folder's listings for every command and all above go.
  cache_.RemoveEntriesUnder(folder("pub/sub/new.txt"));
  EXPECT_FALSE(cached(FtpListingCacheKey(folder("pub/sub"), "NLST")));
  EXPECT_FALSE(cached(FtpListingCacheKey(folder("pub"), "MLSD")));
  EXPECT_EQ(hit(f), "f");
  // Removing the folder pub/sub drops everything below it too.
  cache_.RemoveEntriesUnder(folder("pub/sub"));
  EXPECT_FALSE(cached(g));
  EXPECT_FALSE(cached(FtpListingCacheKey(folder("pub/sub/deeper"), "LIST")));
  EXPECT_EQ(hit(other), "o");  // "pubx" is not below "pub"
  EXPECT_EQ(cache_.EntryCount(), 1u);
}

TEST_F(CacheTest, WebListingsAndDisplay) {
  std::vector<std::string> rows;
  std::string ratio, used;
  cache_.GetDisplayRows(rows, ratio, used);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(ratio, "0%");
  EXPECT_EQ(used, "0KB");

  std::string docs = folder("docs");
  fs::create_directories(docs);
  fill(WebListingCacheKey(docs, "Web", "a.org", "bob"), "p1");
  fill(WebListingCacheKey(docs, "Web", "a.org", "eve"), "p2");
  fill(WebListingCacheKey(docs, "Web", "a.org.uk", "bob"), "p3");
  fill(WebListingCacheKey(docs, "Other", "a.org", "bob"), "p4");
  cache_.RemoveWebListings("Web", {"a.org", "a.org.uk"}, "<All Users>");
  EXPECT_EQ(cache_.EntryCount(), 1u);
  EXPECT_EQ(hit(WebListingCacheKey(docs, "Other", "a.org", "bob")), "p4");
  fill(WebListingCacheKey(docs, "Web", "a.org", "bob"), "p1");
  fill(WebListingCacheKey(docs, "Web", "a.org", "eve"), "p2");
  cache_.RemoveWebListings("Web", {"a.org"}, "eve");
  EXPECT_EQ(cache_.EntryCount(), 2u);
  cache_.RemoveWebFolderListings("WEB", "A.ORG", docs);
  EXPECT_EQ(cache_.EntryCount(), 1u);

  std::string f = file("with space, \"q\".txt", std::string(2048, 'x'));
  fill(f);
  hit(f);
  rows.clear();
  cache_.GetDisplayRows(rows, ratio, used);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], DisplayCacheKey(WebListingCacheKey(docs, "Other", "a.org", "bob")) + ",1KB,1,true");
  EXPECT_EQ(rows[1], "\"" + folder("with space, \"\"q\"\".txt") + "\",2KB,1,false");
  EXPECT_EQ(used, "2KB");
  EXPECT_EQ(ratio, std::to_string(static_cast<int>(cache_.GetHitRatio() * 100) / 100) + "." +
                       std::to_string(static_cast<int>(cache_.GetHitRatio() * 100) % 100) + "%");
}

// 16 threads open, fill, read, end, invalidate, evict and resize while files change on
// disk. Every hit must hand out the bytes of one whole version of its file, and at the
// end the used bytes equal the sum of the entries' sizes.
// The content of an entry: a memory file from kMemfdMinSize bytes on, the heap below;
// both read back what was written, grow and shrink like a file, and refuse every change
// once sealed.
TEST(CacheStreamTest, BackingsBehaveAlike) {
  for (int64_t size : {int64_t{0}, int64_t{8192}, kMemfdMinSize, int64_t{3} << 20}) {
    SCOPED_TRACE(size);
    CacheStream s(size);
    EXPECT_EQ(s.Size(), size);
    EXPECT_EQ(s.Fd() >= 0, size >= kMemfdMinSize);
    const std::string text = "written over the presized bytes";
    const int64_t at = size > 100 ? size - 10 : 0;  // runs past the end: grows
    ASSERT_TRUE(s.WriteAt(at, text.data(), text.size()));
    EXPECT_EQ(s.Size(), at + static_cast<int64_t>(text.size()));
    std::string back(text.size(), '\0');
    EXPECT_EQ(s.ReadAt(at, back.data(), back.size()), text.size());
    EXPECT_EQ(back, text);
    s.SetSize(at + 4);  // cut, then grow again: the new bytes read as zeros
    s.SetSize(at + 8);
    std::string cut(8, 'x');
    EXPECT_EQ(s.ReadAt(at, cut.data(), 100), 8u);
    EXPECT_EQ(cut, std::string("writ") + std::string(4, '\0'));
    s.Seal();
    EXPECT_FALSE(s.WriteAt(0, "z", 1));
    s.SetSize(1);
    EXPECT_EQ(s.Size(), at + 8);
    EXPECT_EQ(s.ReadAt(at, cut.data(), 4), 4u);
    EXPECT_EQ(cut.substr(0, 4), "writ");
    EXPECT_EQ(s.ReadAt(at + 8, cut.data(), 4), 0u);  // at the end
  }
}

// A heap entry that grows to kMemfdMinSize (a listing made small, then written to its
// length) moves into a memory file with the bytes it held, by a write past its room or
// by a new size.
TEST(CacheStreamTest, AGrowingHeapMovesIntoAMemoryFile) {
  const std::string big(kMemfdMinSize, 'b');
  CacheStream written(8192);
  ASSERT_LT(written.Fd(), 0);
  ASSERT_TRUE(written.WriteAt(0, "head", 4));
  ASSERT_TRUE(written.WriteAt(100, big.data(), big.size()));
  EXPECT_GE(written.Fd(), 0);
  EXPECT_EQ(written.Size(), 100 + kMemfdMinSize);
  std::string back(104, '\0');
  ASSERT_EQ(written.ReadAt(0, back.data(), back.size()), back.size());
  EXPECT_EQ(back.substr(0, 4), "head");
  EXPECT_EQ(back.substr(100), "bbbb");

  CacheStream resized(16);
  ASSERT_TRUE(resized.WriteAt(0, "abc", 3));
  resized.SetSize(2 * kMemfdMinSize);
  EXPECT_GE(resized.Fd(), 0);
  std::string head(3, '\0');
  ASSERT_EQ(resized.ReadAt(0, head.data(), 3), 3u);
  EXPECT_EQ(head, "abc");
  resized.SetSize(3);  // cut back: stays a memory file
  EXPECT_EQ(resized.ReadAt(0, head.data(), 10), 3u);
}

// A listing filled whole is read back by its filler, whatever became of the entry: kept
// (then a hit for the next reader, without a request or hit counted for the filler) or
// dropped because its folder changed while it was written.
TEST_F(CacheTest, AFillerReadsBackWhatItWrote) {
  const std::string docs = folder("pages");
  fs::create_directories(docs);
  for (const bool changedMeanwhile : {false, true}) {
    SCOPED_TRACE(changedMeanwhile);
    cache_.RemoveAll();
    const std::string key = WebListingCacheKey(docs + "/", "Web", "a.org", "Guest");
    const std::string page(3 * kMemfdMinSize, 'p');
    CacheAccess a;
    ASSERT_EQ(cache_.Open(key, 3, false, true, false, nullptr, false, a), kCacheFill);
    const uint64_t requests = cache_.GetRequests(), hits = cache_.GetHits();
    ASSERT_TRUE(a.stream->WriteAt(0, page.data(), page.size()));
    a.stream->SetSize(static_cast<int64_t>(page.size()));
    cache_.UpdateEntrySize(a);
    if (changedMeanwhile) file("pages/new.txt", "n");
    cache_.EndFillAndRead(a, static_cast<int64_t>(page.size()), 0);
    ASSERT_TRUE(a.stream);
    EXPECT_GE(a.stream->Fd(), 0);
    std::string back(page.size(), '\0');
    EXPECT_EQ(a.stream->ReadAt(0, back.data(), back.size()), page.size());
    EXPECT_EQ(back, page);
    EXPECT_EQ(cache_.EntryCount(), changedMeanwhile ? 0u : 1u);
    EXPECT_EQ(cache_.GetRequests(), requests);
    EXPECT_EQ(cache_.GetHits(), hits);
    if (!changedMeanwhile) {
      EXPECT_EQ(hit(key).size(), page.size());
    }
    cache_.RemoveAll();  // an entry being read stays with its reader, but is hit no more
    EXPECT_EQ(cache_.EntryCount(), changedMeanwhile ? 0u : 1u);
    EXPECT_EQ(a.stream->ReadAt(0, back.data(), back.size()), page.size());
    cache_.EndRead(a);
    EXPECT_EQ(hit(key), "<no hit>");
  }
}

TEST(ServerCacheStress, SixteenThreads) {
  char tmpl[] = "/tmp/bv-shell-stress-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  constexpr int kFiles = 24;
  auto content = [](int file, int version) {
    std::string s = std::to_string(file) + ":" + std::to_string(version) + ":";
    s.resize(3000 + file * 37, static_cast<char>('a' + (file + version) % 26));
    return s;
  };
  auto pathOf = [&](int i) { return (dir / ("f" + std::to_string(i))).string(); };
  for (int i = 0; i < kFiles; ++i) writeAtomically(pathOf(i), content(i, 0));
  std::atomic<int64_t> clock{0};
  serverCache cache([&] { return clock.load(); });
  cache.SetCacheSize(40000);
  std::atomic<int> badHits{0}, hits{0};
  std::atomic<int> versions[kFiles] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int iter = 0; iter < 1500; ++iter) {
        int i = static_cast<int>(rng() % kFiles);
        std::string key = pathOf(i);
        unsigned op = rng() % 100;
        clock += 3;
        if (op < 70) {
          CacheAccess a;
          // Half the opens say what the path is, as downloads do: their hits take the
          // shared path, beside fills, evictions and invalidations of other threads.
          const bool known = (iter & 1) != 0;
          int r = cache.Open(key, 0, known, false, false, nullptr, false, a);
          if (r == kCacheFill) {
            std::string bytes = readAll(key);
            a.stream->WriteAt(0, bytes.data(), bytes.size());
            cache.UpdateEntrySize(a);
            cache.EndFill(a, false, static_cast<int64_t>(bytes.size()), 0);
          } else if (r == kCacheHit) {
            std::string got(static_cast<size_t>(a.stream->Size()), '\0');
            got.resize(a.stream->ReadAt(0, got.data(), got.size()));
            int version = std::atoi(got.substr(got.find(':') + 1).c_str());
            if (got != content(i, version)) ++badHits;
            ++hits;
            cache.EndRead(a);
          }
        } else if (op < 80) {
          int v = ++versions[i];
          writeAtomically(key, content(i, v));
        } else if (op < 88) {
          cache.RemoveEntriesUnder(key);
        } else if (op < 93) {
          cache.SetFileCacheMode(static_cast<int>(rng() % 4));
          cache.MakeRoom(false, rng() % 8000);
        } else if (op < 96) {
          cache.SetCacheSize(20000 + rng() % 40000);
          cache.MakeRoom(true, 1);
        } else {
          std::vector<std::string> rows;
          std::string ratio, used;
          cache.GetDisplayRows(rows, ratio, used);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(badHits.load(), 0);
  EXPECT_GT(hits.load(), 0);
  cacheDisplayData d = cache.GetDisplayData();
  int64_t sum = 0;
  for (const auto& item : d.Items) sum += item.Size;
  EXPECT_EQ(static_cast<uint64_t>(sum), cache.GetUsedBytes());
  cache.RemoveAll();
  EXPECT_EQ(cache.EntryCount(), 0u);
  EXPECT_EQ(cache.GetUsedBytes(), 0u);
  fs::remove_all(dir);
}
