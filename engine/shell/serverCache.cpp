#include "engine/shell/serverCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/shell/FolderEntries.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

// One reader less, never below 0.
void dropReadRef(std::atomic<int32_t>& refs) {
  int32_t n = refs.load(std::memory_order_acquire);
  while (n > 0 && !refs.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
  }
}

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string quoteField(std::string_view field) {
  bool quote = false;
  for (unsigned char c : field)
    if (c <= 32 || c == ',' || c == '"') quote = true;
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// --- facts and entries ---------------------------------------------------------------

PathFacts ReadPathFacts(std::string_view path) {
  PathFacts f;
  std::string p(path);
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return f;
  f.exists = true;
  f.isFolder = S_ISDIR(st.st_mode);
  f.size = static_cast<int64_t>(st.st_size);
  f.inode = static_cast<uint64_t>(st.st_ino);
  f.mtime = FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
  return f;
}

bool RecentlyChanged(const PathFacts& facts) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return facts.mtime.seconds > static_cast<int64_t>(now.tv_sec) - kTimeGrainSeconds;
}

namespace {
uint64_t NextEntrySerial() {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

fileCache::fileCache(std::string key, int64_t size, bool isFolder, const PathFacts& facts,
                     int64_t nowMs, uint64_t accessSeq)
    : key_(std::move(key)),
      serial_(NextEntrySerial()),
      isFolder_(isFolder),
      size_(size),
      totalSize_(size),
      facts_(facts),
      recentFacts_(RecentlyChanged(facts)),
      lastCheckMs_(nowMs),
      lastAccess_(accessSeq),
      complete_(isFolder),
      content_(size) {}

int64_t fileCache::HitCount() const {
  int64_t n = hitCount_.load(std::memory_order_relaxed);
  if (const auto* hot = hot_.IfMade())
    for (const HitSlot& slot : *hot) n += slot.hits.load(std::memory_order_relaxed);
  return n;
}

// A slot's count is only dropped by the read that raised it, so none goes below zero
// and one above zero is a reader. Reads are only taken under the list lock: under its
// exclusive hold the answer can only go from true to false meanwhile.
bool fileCache::hasReaders() const {
  if (readRefs_.load(std::memory_order_acquire) > 0) return true;
  if (const auto* hot = hot_.IfMade())
    for (const HitSlot& slot : *hot)
      if (slot.readers.load(std::memory_order_acquire) > 0) return true;
  return false;
}

int fileCache::beginHit() {
  if (!hot_.IfMade()) {
    if (hitCount_.fetch_add(1, std::memory_order_relaxed) + 1 >= kHotAfterHits) hot_.Get();
    readRefs_.fetch_add(1, std::memory_order_acq_rel);
    return -1;
  }
  const size_t group = plat::ThreadGroup();
  HitSlot& slot = hot_.Get()[group];
  slot.hits.fetch_add(1, std::memory_order_relaxed);
  slot.readers.fetch_add(1, std::memory_order_acq_rel);
  return static_cast<int>(group);
}

void fileCache::endRead(int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= plat::kThreadGroups)
    dropReadRef(readRefs_);
  else
    dropReadRef(hot_.Get()[static_cast<size_t>(slot)].readers);
}

bool fileCache::rangesComplete() const {
  if (isFolder_) return true;
  int64_t pos = 0;
  for (;;) {
    int64_t next = 0;
    for (const auto& r : ranges_)
      if (r.first <= pos && pos < r.second) {
        next = r.second;
        break;
      }
    if (next == 0) return false;
    pos = next;
    if (pos >= totalSize_) return true;
  }
}

void fileCache::addRange(int64_t start, int64_t end) {
  if (start < 0 || end <= start) return;
  ranges_.emplace_back(start, end);
  complete_ = rangesComplete();
}

// --- serverCache -------------------------------------------------------------------------

serverCache::serverCache() = default;
serverCache::serverCache(Clock clock) : clock_(std::move(clock)) {}
serverCache::~serverCache() = default;

int64_t serverCache::nowMs() const { return clock_ ? clock_() : steadyMs(); }

serverCache::EntryList::iterator serverCache::findLocked(std::string_view key) {
  auto it = index_.find(key);
  return it == index_.end() ? entries_.end() : it->second;
}

serverCache::EntryList::iterator serverCache::iteratorOf(const fileCache* entry) {
  if (!entry) return entries_.end();
  auto it = findLocked(entry->Key());
  return (it != entries_.end() && it->get() == entry) ? it : entries_.end();
}

// Runs under either hold of the list lock: of the threads that find an entry due at
// once, one checks the disk and the others take it as fresh, as a check just made. A
// change once seen stays with the entry: every later check answers "changed" until the
// entry goes, so a caller that looks twice (a hit tried under the shared hold, then
// the exclusive path) never takes the second look, inside the check interval, for
// "fresh". Facts read within a time grain of their path's last change may miss a change
// made in the same grain (same time, same size): the first check makes such an entry anew.
int serverCache::revalidateLocked(fileCache& entry) {
  if (entry.stale_.load(std::memory_order_acquire)) return kVerdictChanged;
  int64_t now = nowMs();
  int64_t last = entry.lastCheckMs_.load(std::memory_order_relaxed);
  if (now - last < kRevalidateAfterMs) return kVerdictFresh;
  if (!entry.lastCheckMs_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return kVerdictFresh;
  PathFacts current = ReadPathFacts(CacheKeyToPath(entry.Key()));
  if (current == entry.facts_ && !entry.recentFacts_) return kVerdictFresh;
  entry.stale_.store(true, std::memory_order_release);
  return kVerdictChanged;
}

int serverCache::Revalidate(const std::string& key) {
  std::shared_lock<plat::ReadMostlyLock> g(mutex_);
  auto it = findLocked(key);
  return it == entries_.end() ? 0 : revalidateLocked(**it);
}

void serverCache::handOut(const EntryPtr& entry, CacheAccess& access, int readSlot) {
  // A read held on a slot keeps the entry in the list, and so alive: the access only
  // points at it (the shared count of the entry would be one more line every hit writes).
  access.entry = readSlot >= 0 ? EntryPtr(EntryPtr(), entry.get()) : entry;
  access.stream = &entry->content_;
  access.fileTime = entry->facts_.mtime;
  access.readSlot = readSlot;
}

void serverCache::markUsed(fileCache& entry) {
  if (entry.lastAccess_.load(std::memory_order_relaxed) != accessSeq_.load(std::memory_order_relaxed))
    entry.lastAccess_.store(accessSeq_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool serverCache::fitsLocked(uint64_t need) const {
  uint64_t limit = cacheSize_;
  return need <= limit && usedBytes_ <= limit - need;
}

bool serverCache::Fits(uint64_t need) const {
  std::shared_lock<plat::ReadMostlyLock> g(mutex_);
  return fitsLocked(need);
}

int serverCache::Open(const std::string& key, int verdict, bool isFile, bool isFolder,
                      bool checkAgainst, const std::vector<aliasData>* checkList, bool bypass,
                      CacheAccess& access) {
  access.Reset();
  requests_.Add(1);
  const int result = openCounted(key, verdict, isFile, isFolder, checkAgainst, checkList, bypass, access);
  if (result != kCacheHit) missesSinceHit_.fetch_add(1, std::memory_order_relaxed);
  return result;
}

bool serverCache::OpenIfStored(const std::string& key, int verdict, bool isFile, bool isFolder, bool checkAgainst,
                               const std::vector<aliasData>* checkList, CacheAccess& access) {
  access.Reset();
  if (!listedFresh(checkAgainst, checkList) || openHitShared(key, verdict, isFile, isFolder, access) != kCacheHit) {
    access.Reset();
    return false;
  }
  requests_.Add(1);
  return true;
}

bool serverCache::WaitWhileFilled(const std::string& key, std::chrono::milliseconds most) {
  std::shared_lock<plat::ReadMostlyLock> shared(mutex_);
  return fillEnded_.wait_for(shared, most, [&] {
    const auto it = findLocked(key);
    return it == entries_.end() || (*it)->fillRefs_ == 0;
  });
}

bool serverCache::listedFresh(bool checkAgainst, const std::vector<aliasData>* checkList) {
  if (!checkAgainst || !checkList || checkList->empty()) return true;
  std::shared_lock<plat::ReadMostlyLock> shared(mutex_);
  int last = 0;
  for (const auto& alias : *checkList) {
    auto it = findLocked(alias.TargetPath);
    last = it == entries_.end() ? 0 : revalidateLocked(**it);
  }
  return last == kVerdictFresh;
}

int serverCache::openCounted(const std::string& key, int verdict, bool isFile, bool isFolder,
                             bool checkAgainst, const std::vector<aliasData>* checkList, bool bypass,
                             CacheAccess& access) {
  if (bypass || !listedFresh(checkAgainst, checkList)) return kCacheDisk;
  const int hit = openHitShared(key, verdict, isFile, isFolder, access);
  if (hit >= 0) return hit;
  std::unique_lock<plat::ReadMostlyLock> lock(mutex_);
  return openLocked(lock, key, verdict, isFile, isFolder, access, 0);
}

// The hit path under the shared hold: answers a hit of a fresh complete entry that is
// not being filled, and a refusal that needs no change; -1 leaves everything else
// (creation, fills, stale entries, unknown kinds of path) to the exclusive path.
int serverCache::openHitShared(const std::string& key, int verdict, bool isFile, bool isFolder,
                               CacheAccess& access) {
  if ((!isFile && !isFolder) || verdict == kVerdictChanged) return -1;
  if ((isFolder && !dirEnabled_) || (!isFolder && !fileEnabled_)) return kCacheDisk;
  std::shared_lock<plat::ReadMostlyLock> shared(mutex_);
  auto it = findLocked(key);
  if (it == entries_.end()) return -1;
  const EntryPtr& entry = *it;
  if (entry->stale_.load(std::memory_order_acquire)) return -1;
  if (verdict != kVerdictFresh && revalidateLocked(*entry) == kVerdictChanged) return -1;
  if (!entry->isComplete()) return -1;
  if (entry->fillRefs_ > 0) return kCacheDisk;
  markUsed(*entry);
  handOut(entry, access, entry->beginHit());
  noteHit();
  return kCacheHit;
}

void serverCache::noteHit() {
  hits_.Add(1);
  if (missesSinceHit_.load(std::memory_order_relaxed) != 0) missesSinceHit_.store(0, std::memory_order_relaxed);
}

// Hits / requests x 100 as it stood at the last hit (0 before any).
float serverCache::GetHitRatio() const {
  int64_t hits = hits_.Get();
  const int64_t requests = requests_.Get() - static_cast<int64_t>(missesSinceHit_.load(std::memory_order_relaxed));
  if (hits <= 0 || requests <= 0) return 0.0f;
  hits = std::min(hits, requests);  // counts read while a hit was being counted
  return static_cast<float>(static_cast<double>(hits) / static_cast<double>(requests) * 100.0);
}

int serverCache::openLocked(std::unique_lock<plat::ReadMostlyLock>& lock, const std::string& key,
                            int verdict, bool isFile, bool isFolder, CacheAccess& access,
                            int depth) {
  std::string path = CacheKeyToPath(key);
  bool listing = path.size() != key.size();
  PathFacts facts;
  bool haveFacts = false;
  auto readFacts = [&] {
    // The disk is read without the list lock; the entry may appear meanwhile.
    lock.unlock();
    facts = ReadPathFacts(path);
    lock.lock();
    haveFacts = true;
  };
  if (!isFile && !isFolder) {
    readFacts();
    isFile = facts.exists && !facts.isFolder;
    isFolder = facts.exists && facts.isFolder;
    if (!isFile && !isFolder) return kCacheDisk;
  }
  if ((isFolder && !dirEnabled_) || (!isFolder && !fileEnabled_)) return kCacheDisk;

  auto it = findLocked(key);
  if (it == entries_.end()) {
    if (!haveFacts) {
      readFacts();
      if (!facts.exists) return kCacheDisk;
      it = findLocked(key);
    }
  }
  if (it == entries_.end()) {
    bool folderEntry = facts.isFolder || listing;
    if ((folderEntry && !dirEnabled_) || (!folderEntry && !fileEnabled_)) return kCacheDisk;
    int64_t size = folderEntry ? kListingInitialSize : facts.size;
    if (size < 0) size = 0;
    if (!fitsLocked(static_cast<uint64_t>(size)) &&
        !makeRoomLocked(false, static_cast<uint64_t>(size)))
      return kCacheDisk;
    usedBytes_ += static_cast<uint64_t>(size);
    auto entry = std::make_shared<fileCache>(key, size, folderEntry, facts, nowMs(), accessSeq_.fetch_add(1) + 1);
    entries_.push_back(entry);
    index_[key] = std::prev(entries_.end());
    entry->fillRefs_ = 1;
    handOut(entry, access);
    return kCacheFill;
  }

  EntryPtr entry = *it;
  if (verdict == kVerdictChanged || entry->stale_.load(std::memory_order_acquire) ||
      (verdict != kVerdictFresh && revalidateLocked(*entry) == kVerdictChanged)) {
    removeEntriesUnderLocked(key);
    if (depth >= 2) return kCacheDisk;
    return openLocked(lock, key, kVerdictReopen, isFile, isFolder, access, depth + 1);
  }
  if (!entry->isComplete()) {
    ++entry->fillRefs_;
    entry->lastCheckMs_ = nowMs();
    handOut(entry, access);
    return kCacheFill;
  }
  if (entry->fillRefs_ > 0) return kCacheDisk;
  markUsed(*entry);
  handOut(entry, access, entry->beginHit());
  noteHit();
  return kCacheHit;
}

int serverCache::GetPathInfo(std::string& key, bool& isFolder, bool& exists, int64_t& size) {
  {
    std::shared_lock<plat::ReadMostlyLock> g(mutex_);
    auto answer = [&](const fileCache& e) {
      isFolder = e.IsFolder();
      exists = !e.IsFolder();
      size = e.IsFolder() ? 0 : e.Size();
    };
    auto it = findLocked(key);
    if (it != entries_.end()) {
      if (revalidateLocked(**it) == kVerdictFresh) {
        answer(**it);
        return kVerdictFresh;
      }
    } else if (key.empty() || key.back() != '/') {
      std::string withSlash = key + '/';
      it = findLocked(withSlash);
      if (it != entries_.end() && revalidateLocked(**it) == kVerdictFresh) {
        key = withSlash;
        answer(**it);
        return kVerdictFresh;
      }
    }
  }
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  std::string path = CacheKeyToPath(key);
  isFolder = IsExistingFolder(path);
  if (isFolder) {
    exists = false;
    size = 0;
    if (key == path && key.back() != '/') key += '/';
  } else {
    exists = fileOrTaggedFormExists(key);
    size = exists ? FileSizeOf(key) : 0;
  }
  return kVerdictChanged;
}

// A name that is no file may still exist in a tagged form, which takes a scan of its
// folder to rule out: asked for every default page of a folder without one, on every
// request of its listing. So a folder's tagged names are kept with the folder's facts
// (a name added or removed changes them) and answer again while the facts hold; the
// names read whole are offered to the listing that most often follows (FolderEntries.h).
bool serverCache::fileOrTaggedFormExists(const std::string& path) {
  if (IsExistingFile(path)) return true;
  const std::string folder = OwnerTaggedFolderOf(path);
  const PathFacts facts = ReadPathFacts(folder);
  if (!facts.exists) return false;
  {
    std::lock_guard<std::mutex> g(taggedMutex_);
    if (const auto it = taggedNames_.find(folder); it != taggedNames_.end() && it->second.first == facts)
      return HasOwnerTaggedForm(path, it->second.second);
  }
  FolderNames all;
  ReadFolderNames(folder, all);
  std::vector<std::string> names = OwnerTaggedNamesOf(all.names);
  const bool found = HasOwnerTaggedForm(path, names);
  if (RecentlyChanged(facts)) return found;
  if (names.size() <= kTaggedNamesKeptAtMost) {
    std::lock_guard<std::mutex> g(taggedMutex_);
    if (taggedNames_.size() >= kTaggedFoldersKeptAtMost) taggedNames_.clear();
    taggedNames_[folder] = {facts, std::move(names)};
  }
  // A folder without the page is listed next, most often: its names are read already.
  if (all.stamp.mtime == facts.mtime && all.stamp.inode == facts.inode) OfferFolderNames(folder, std::move(all));
  return found;
}

// A filler whose path changed while it read (the facts differ from the entry's) may
// have written bytes of another version: its range is not recorded and the entry goes.
void serverCache::endFillLocked(const EntryPtr& entry, bool drop, int64_t end, int64_t start) {
  if (!drop) entry->addRange(start, end);
  if (entry->fillRefs_ > 0) --entry->fillRefs_;
  if (entry->fillRefs_ == 0) fillEnded_.notify_all();
  if (drop)
    dropLocked(iteratorOf(entry.get()));
  else if (entry->fillRefs_ == 0 && entry->isComplete())
    entry->content_.Seal();  // complete and no filler left: its bytes never change again
}

void serverCache::EndFill(std::string_view path, bool drop, std::string_view listingCommand,
                          int64_t end, int64_t start) {
  std::string key = FtpListingCacheKey(path, listingCommand);
  PathFacts now;
  if (!drop) now = ReadPathFacts(CacheKeyToPath(key));
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  auto it = findLocked(key);
  if (it != entries_.end()) endFillLocked(*it, drop || !(now == (*it)->facts_), end, start);
}

void serverCache::EndFill(CacheAccess& access, bool drop, int64_t end, int64_t start) {
  if (!access.entry) return;
  PathFacts now;
  if (!drop) now = ReadPathFacts(CacheKeyToPath(access.entry->Key()));
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  endFillLocked(access.entry, drop || !(now == access.entry->facts_), end, start);
  access.Reset();
}

// The read is taken after the fill has ended, in the same hold: a dropped entry has
// left the list by then (its bytes stay with the access), a kept one cannot go while
// it is read.
void serverCache::EndFillAndRead(CacheAccess& access, int64_t end, int64_t start) {
  if (!access.entry) return;
  const PathFacts now = ReadPathFacts(CacheKeyToPath(access.entry->Key()));
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  endFillLocked(access.entry, !(now == access.entry->facts_), end, start);
  access.entry->readRefs_.fetch_add(1, std::memory_order_acq_rel);
}

void serverCache::EndRead(std::string_view path, std::string_view listingCommand) {
  std::shared_lock<plat::ReadMostlyLock> g(mutex_);
  auto it = findLocked(FtpListingCacheKey(path, listingCommand));
  if (it != entries_.end()) (*it)->endRead(-1);
}

// The entry is held alive by the access: no list lock is needed.
void serverCache::EndRead(CacheAccess& access) {
  if (!access.entry) return;
  access.entry->endRead(access.readSlot);
  access.Reset();
}

void serverCache::updateSizeLocked(fileCache& entry) {
  int64_t old = entry.size_;
  int64_t now = entry.content_.Size();
  entry.size_ = now;
  usedBytes_ = usedBytes_ - static_cast<uint64_t>(old) + static_cast<uint64_t>(now);
  if (now > old && !fitsLocked(0)) makeRoomLocked(false, 0);
}

void serverCache::UpdateEntrySize(std::string_view path, std::string_view listingCommand) {
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  auto it = findLocked(FtpListingCacheKey(path, listingCommand));
  if (it != entries_.end()) updateSizeLocked(**it);
}

void serverCache::UpdateEntrySize(CacheAccess& access) {
  if (!access.entry) return;
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  if (iteratorOf(access.entry.get()) != entries_.end()) updateSizeLocked(*access.entry);
}

bool serverCache::removeLocked(EntryList::iterator it) {
  if (it == entries_.end()) return false;
  fileCache& e = **it;
  if (e.fillRefs_ > 0 || e.hasReaders()) return false;
  usedBytes_ -= static_cast<uint64_t>(e.size_);
  index_.erase(e.Key());
  entries_.erase(it);
  return true;
}

// An entry that must not be hit again: gone at once, or, while a reader or filler holds
// it, marked stale, so that no later open hits it (a stale entry is served from disk
// until its holders let go, then made anew).
void serverCache::dropLocked(EntryList::iterator it) {
  if (it != entries_.end() && !removeLocked(it)) (*it)->stale_.store(true, std::memory_order_release);
}

void serverCache::removeAllLocked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    dropLocked(it);
    it = next;
  }
}

bool serverCache::makeRoomLocked(bool purgeAll, uint64_t need) {
  if (purgeAll && need == 0) removeAllLocked();
  if (cacheSize_ < need) return false;
  size_t n = entries_.size();
  int mode = mode_;
  if (mode == 0) {
    for (size_t r = 0; r < n && !fitsLocked(need); ++r) {
      bool removed = false;
      for (auto it = entries_.end(); it != entries_.begin() && !fitsLocked(need);) {
        --it;
        if ((*it)->HitCount() <= static_cast<int64_t>(r)) {
          auto victim = it;
          bool atBegin = it == entries_.begin();
          auto after = std::next(it);
          if (removeLocked(victim)) {
            removed = true;
            if (atBegin) break;
            it = after;
          }
        }
      }
      if (!removed) break;
    }
  } else if (mode >= 1 && mode <= 3) {
    // One victim per pass: the oldest access, the smallest or the largest entry, ties
    // to the one created first. Removing a victim does not change the order of the
    // others, so the passes follow one stable sort of the list.
    std::vector<EntryList::iterator> order;
    order.reserve(n);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) order.push_back(it);
    auto size = [](const EntryList::iterator& it) { return static_cast<uint64_t>((*it)->size_); };
    if (mode == 1)
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return (*a)->lastAccess_ < (*b)->lastAccess_;
      });
    else if (mode == 2)
      std::stable_sort(order.begin(), order.end(),
                       [&](const auto& a, const auto& b) { return size(a) < size(b); });
    else
      std::stable_sort(order.begin(), order.end(),
                       [&](const auto& a, const auto& b) { return size(a) > size(b); });
    for (auto& victim : order) {
      if (fitsLocked(need)) break;
      // An entry in use at the extreme holds up the eviction until it is released.
      if (!removeLocked(victim)) break;
    }
  }
  return fitsLocked(need);
}

bool serverCache::MakeRoom(bool purgeAll, uint64_t need) {
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  return makeRoomLocked(purgeAll, need);
}

void serverCache::removeEntriesUnderLocked(std::string_view path) {
  std::string target = CacheKeyToPath(path);
  std::string below = target;
  if (below.empty() || below.back() != '/') below += '/';
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    std::string p = CacheKeyToPath((*it)->Key());
    bool above = target.compare(0, p.size(), p) == 0 && p.size() <= target.size();
    bool under = p.size() >= below.size() && p.compare(0, below.size(), below) == 0;
    if (above || under) dropLocked(it);
    it = next;
  }
}

void serverCache::RemoveEntriesUnder(std::string_view path) {
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  removeEntriesUnderLocked(path);
}

void serverCache::RemoveWebListings(std::string_view server, const std::vector<std::string>& hosts,
                                    std::string_view user) {
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  std::vector<std::string> patterns;
  for (const auto& host : hosts) {
    std::string p = "<" + std::string(server) + "|" + host;
    if (user != "<All Users>") p += "|" + std::string(user);
    patterns.push_back(std::move(p));
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    const std::string& key = (*it)->Key();
    if (key.find(names::kHTTPDirList) != std::string::npos) {
      for (const auto& p : patterns)
        if (key.find(p) != std::string::npos) {
          dropLocked(it);
          break;
        }
    }
    it = next;
  }
}

void serverCache::RemoveWebFolderListings(std::string_view server, std::string_view host,
                                          std::string_view folder) {
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  std::string tail(kListingMarker);
  tail.append(server);
  tail += '|';
  tail.append(host);
  std::string pattern = LowerCase(JoinPath(folder, tail));
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (LowerCase((*it)->Key()).find(pattern) != std::string::npos) dropLocked(it);
    it = next;
  }
}

void serverCache::Clear(bool keepFolders, bool keepFiles) {
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    bool folder = (*it)->IsFolder();
    if ((folder && !keepFolders) || (!folder && !keepFiles)) dropLocked(it);
    it = next;
  }
}

void serverCache::RemoveAll() {
  std::lock_guard<plat::ReadMostlyLock> g(mutex_);
  removeAllLocked();
}

uint64_t serverCache::GetUsedBytes() const {
  std::shared_lock<plat::ReadMostlyLock> g(mutex_);
  return usedBytes_;
}

size_t serverCache::EntryCount() const {
  std::shared_lock<plat::ReadMostlyLock> g(mutex_);
  return entries_.size();
}

cacheDisplayData serverCache::GetDisplayData() const {
  std::shared_lock<plat::ReadMostlyLock> g(mutex_);
  cacheDisplayData d;
  if (entries_.empty()) return d;
  d.Items.reserve(entries_.size());
  for (const auto& e : entries_)
    d.Items.push_back(cacheDisplaySingleData{e->HitCount(), e->size_, e->Key(), e->IsFolder()});
  d.HitRatio = GetHitRatio();
  d.UsedBytes = static_cast<int64_t>(usedBytes_);
  return d;
}

void serverCache::GetDisplayRows(std::vector<std::string>& rows, std::string& ratioText,
                                 std::string& usedText) const {
  cacheDisplayData d = GetDisplayData();
  for (const auto& item : d.Items) {
    std::string row = quoteField(DisplayCacheKey(item.Key));
    row += ',';
    row += quoteField(ByteSizeText(static_cast<uint64_t>(item.Size), false));
    row += ',';
    row += IntToText(item.HitCount);
    row += ',';
    row += item.IsFolder ? "true" : "false";
    rows.push_back(std::move(row));
  }
  double shown = std::trunc(static_cast<double>(d.HitRatio) * 100.0) * 0.01;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", shown);
  ratioText = buf;
  for (char& c : ratioText)
    if (c == ',') c = '.';
  ratioText += '%';
  usedText = ByteSizeText(static_cast<uint64_t>(d.UsedBytes), false);
}

}  // namespace bv::shell
