// serverCache: the in-memory cache of file contents and generated folder listings
// shared by every FTP and web server of the engine, reported to administrators.
//
// API summary
//   serverCache cache;                          (or serverCache(clock) in tests)
//   CacheAccess a;
//   int r = cache.Open(key, verdict, isFile, isFolder, checkAgainst, checkList, bypass, a);
//     kCacheFill (0): write chunks with a.stream->WriteAt(pos, ...), then
//                     UpdateEntrySize(a) and EndFill(a, drop, end, start)
//                     (or EndFillAndRead(a, end, start), then read as a hit)
//                     (or by key: EndFill(key, drop, "", end, start))
//     kCacheHit  (1): read with a.stream->ReadAt(pos, ...), then EndRead(a)
//                     (or by key: EndRead(key, ""))
//     kCacheDisk (2): serve from disk, nothing to report back
//   OpenIfStored(...) -> true: as a kCacheHit of Open; false: nothing done (no fill is
//     started; Open does what else there is to do)
//   WaitWhileFilled(key, most): sleeps while another thread fills key's entry
//   GetPathInfo(key&, isFolder&, exists&, size&) -> verdict to pass to Open
//     (a missing name's tagged forms are looked for once per state of its folder)
//   RemoveEntriesUnder(path), RemoveWebListings(server, hosts, user),
//   RemoveWebFolderListings(server, host, folder), Clear(keepFolders, keepFiles), RemoveAll()
//   MakeRoom(purgeAll, need), Fits(need)
//   GetDisplayData(), GetDisplayRows(rows, ratioText, usedText)
//   getters/setters: DirectoryCacheEnabled, FileCacheEnabled, FileCacheMode, CacheSize,
//   UsedBytes, Requests, Hits, HitRatio
//
// A fill whose path changed on disk while it ran (EndFill finds other facts than the
// entry's) is not recorded and the entry is dropped, so no entry mixes two versions.
// Keys match exactly (paths are case-sensitive). File keys are paths; listing keys are
// built with FtpListingCacheKey / WebListingCacheKey (OwnerTags.h). An entry records
// its path's modification time, size and inode and is checked against the disk at most
// once every 3 seconds (monotonic clock); once a check has found the path changed, the
// entry answers "changed" to every later check, and the next Open drops it and makes it
// anew, whichever kind of key it is (file, FTP listing, web listing page). An entry
// made within a time grain of its path's last change is made anew at its first check
// (a change in the same grain leaves the facts unchanged).
//
// Threads: every method may be called from any thread. One reader/writer lock guards
// the entry list: a hit (the lookup, its counters and the end of its read) takes it
// shared only, so hits of many workers never wait for each other; creating, filling,
// evicting and invalidating take it exclusively. Entry counters that hits change are
// atomic; an entry hit often (kHotAfterHits) counts its hits and readers per thread
// group, and the cache's request and hit totals are kept so too, so workers hitting one
// entry side by side write no memory in common. An entry that is already the most
// recently used is not marked again. Each entry's content has its own lock for changes
// (CacheStream), so many workers read one entry while another thread fills, evicts or
// invalidates others. An entry with readers or fillers is never removed; CacheAccess
// keeps the entry alive until its read or fill is ended. The container creates the
// cache and frees it after every server has stopped.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/shell/CacheStream.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedRecords.h"
#include "platform/ReadMostlyLock.h"
#include "platform/SlotCounter.h"
#include "platform/ThreadSlot.h"

namespace bv::shell {

enum : int { kCacheFill = 0, kCacheHit = 1, kCacheDisk = 2 };
// Verdicts passed to Open: none, changed (facts came from disk), fresh, re-entered.
enum : int { kVerdictNone = 0, kVerdictChanged = 1, kVerdictFresh = 2, kVerdictReopen = 3 };

inline constexpr uint64_t kDefaultCacheSize = 134217728;  // 128 MiB
inline constexpr int64_t kListingInitialSize = 8192;
// An entry is checked against the disk once 4 whole seconds have passed since its
// last check (never more often than every 3 seconds).
inline constexpr int64_t kRevalidateAfterMs = 4000;
// Hits after which an entry counts its hits and readers per thread group.
inline constexpr int64_t kHotAfterHits = 64;


// Facts of a path that tell whether an entry is stale.
struct PathFacts {
  FileStamp mtime;
  int64_t size = -1;
  uint64_t inode = 0;
  bool exists = false;
  bool isFolder = false;
  bool operator==(const PathFacts&) const = default;
};
PathFacts ReadPathFacts(std::string_view path);
// File systems keep times in grains (a clock tick, a second, two on some): a change made
// in the grain of the last one may leave a path's facts as they were. Facts whose time
// lies within kTimeGrainSeconds of now cannot tell such a change; older ones can.
inline constexpr int64_t kTimeGrainSeconds = 2;
bool RecentlyChanged(const PathFacts& facts);

class fileCache;

// What Open hands out. Holds the entry alive while the caller uses the stream.
// A hit of a hot entry holds it by its reader count on the hitting thread group's slot
// (readSlot): the list keeps an entry with readers, and that count is dropped only by
// this access's EndRead, so `entry` then only points (it shares no ownership).
struct CacheAccess {
  std::shared_ptr<fileCache> entry;
  CacheStream* stream = nullptr;
  FileStamp fileTime;
  int readSlot = -1;  // the slot that holds this read; -1: the entry's own count (or none)
  void Reset() { entry.reset(); stream = nullptr; fileTime = {}; readSlot = -1; }

  // One access, one end: it moves (the moved-from access ends nothing) and is never copied.
  CacheAccess() = default;
  CacheAccess(CacheAccess&& other) noexcept { *this = std::move(other); }
  CacheAccess& operator=(CacheAccess&& other) noexcept {
    entry = std::move(other.entry);
    stream = other.stream;
    fileTime = other.fileTime;
    readSlot = other.readSlot;
    if (this != &other) other.Reset();
    return *this;
  }
  CacheAccess(const CacheAccess&) = delete;
  CacheAccess& operator=(const CacheAccess&) = delete;
};

class fileCache {
 public:
  fileCache(std::string key, int64_t size, bool isFolder, const PathFacts& facts,
            int64_t nowMs, uint64_t accessSeq);
  const std::string& Key() const { return key_; }
  bool IsFolder() const { return isFolder_; }
  int64_t Size() const { return size_; }
  int64_t HitCount() const;
  CacheStream& Content() { return content_; }
  const PathFacts& Facts() const { return facts_; }
  // Names this entry among all the cache ever made (a refilled key gets a new one):
  // what is made from its content may be kept under it.
  uint64_t Serial() const { return serial_; }

 private:
  friend class serverCache;
  // Guarded by serverCache's list lock: changed under its exclusive hold, read under
  // either; the atomics are also changed by hits under the shared hold.
  bool isComplete() const { return complete_; }
  void addRange(int64_t start, int64_t end);
  bool rangesComplete() const;
  bool hasReaders() const;
  // Counts a hit and takes a read for it (under the list lock, either hold): the slot
  // that holds the read, or -1 for the entry's own count.
  int beginHit();
  void endRead(int slot);

  std::string key_;
  uint64_t serial_;
  bool isFolder_;
  int64_t size_;
  int64_t totalSize_;
  PathFacts facts_;
  bool recentFacts_;  // facts read within a time grain of the path's last change
  std::atomic<int64_t> lastCheckMs_;
  std::atomic<uint64_t> lastAccess_;
  std::atomic<int64_t> hitCount_{0};
  std::atomic<int32_t> readRefs_{0};
  std::atomic<bool> stale_{false};  // a check found the path changed: the entry is on its way out
  struct alignas(64) HitSlot {
    std::atomic<int64_t> hits{0};
    std::atomic<int32_t> readers{0};
  };
  plat::MadeOnFirstUse<std::array<HitSlot, plat::kThreadGroups>> hot_;
  int32_t fillRefs_ = 0;
  bool complete_ = false;
  std::vector<std::pair<int64_t, int64_t>> ranges_;
  CacheStream content_;
};

struct cacheDisplaySingleData {
  int64_t HitCount = 0;
  int64_t Size = 0;
  std::string Key;
  bool IsFolder = false;
};
struct cacheDisplayData {
  float HitRatio = 0;
  int64_t UsedBytes = 0;
  std::vector<cacheDisplaySingleData> Items;
};

class serverCache {
 public:
  using Clock = std::function<int64_t()>;  // monotonic milliseconds
  serverCache();
  explicit serverCache(Clock clock);
  ~serverCache();
  serverCache(const serverCache&) = delete;
  serverCache& operator=(const serverCache&) = delete;

  int Open(const std::string& key, int verdict, bool isFile, bool isFolder,
           bool checkAgainst, const std::vector<aliasData>* checkList, bool bypass,
           CacheAccess& access);
  // Open's hit alone: a fresh complete entry is handed out as Open hands it out; for
  // anything else nothing is done or counted (a caller that may not fill, or wait).
  bool OpenIfStored(const std::string& key, int verdict, bool isFile, bool isFolder, bool checkAgainst,
                    const std::vector<aliasData>* checkList, CacheAccess& access);
  // Waits, at most `most`, while key's entry is being filled: a caller that would make
  // the same bytes again beside the filler (a listing page, which Open answers kCacheDisk
  // while it is made) opens it once they are stored instead. False when the time ran out.
  bool WaitWhileFilled(const std::string& key, std::chrono::milliseconds most);
  int GetPathInfo(std::string& key, bool& isFolder, bool& exists, int64_t& size);
  // 0 no entry, 1 changed, 2 valid.
  int Revalidate(const std::string& key);
  void EndFill(std::string_view path, bool drop, std::string_view listingCommand,
               int64_t end, int64_t start);
  void EndRead(std::string_view path, std::string_view listingCommand);
  void UpdateEntrySize(std::string_view path, std::string_view listingCommand);
  // The same three, for the very entry that Open handed out (safer than by key).
  void EndFill(CacheAccess& access, bool drop, int64_t end, int64_t start);
  // Ends a fill as EndFill does and goes on reading what it wrote: the access is then a
  // hit's (EndRead ends it), its bytes as written, whether the entry stays (complete,
  // sealed) or went (its path changed meanwhile). No request or hit is counted.
  void EndFillAndRead(CacheAccess& access, int64_t end, int64_t start);
  void EndRead(CacheAccess& access);
  void UpdateEntrySize(CacheAccess& access);

  bool Fits(uint64_t need) const;
  bool MakeRoom(bool purgeAll, uint64_t need);
  void RemoveEntriesUnder(std::string_view path);
  void RemoveWebListings(std::string_view server, const std::vector<std::string>& hosts,
                         std::string_view user);
  void RemoveWebFolderListings(std::string_view server, std::string_view host,
                               std::string_view folder);
  void Clear(bool keepFolders, bool keepFiles);
  void RemoveAll();
  cacheDisplayData GetDisplayData() const;
  void GetDisplayRows(std::vector<std::string>& rows, std::string& ratioText,
                      std::string& usedText) const;

  bool GetDirectoryCacheEnabled() const { return dirEnabled_; }
  void SetDirectoryCacheEnabled(bool on) { dirEnabled_ = on; }
  bool GetFileCacheEnabled() const { return fileEnabled_; }
  void SetFileCacheEnabled(bool on) { fileEnabled_ = on; }
  int GetFileCacheMode() const { return mode_; }
  void SetFileCacheMode(int mode) { mode_ = mode; }
  uint64_t GetCacheSize() const { return cacheSize_; }
  // Sets the limit only; the container then calls MakeRoom(true, limit ? 1 : 0).
  void SetCacheSize(uint64_t bytes) { cacheSize_ = bytes; }
  uint64_t GetUsedBytes() const;
  uint64_t GetRequests() const { return static_cast<uint64_t>(requests_.Get()); }
  uint64_t GetHits() const { return static_cast<uint64_t>(hits_.Get()); }
  float GetHitRatio() const;
  size_t EntryCount() const;

 private:
  using EntryPtr = std::shared_ptr<fileCache>;
  using EntryList = std::list<EntryPtr>;

  int64_t nowMs() const;
  int openCounted(const std::string& key, int verdict, bool isFile, bool isFolder, bool checkAgainst,
                  const std::vector<aliasData>* checkList, bool bypass, CacheAccess& access);
  int openHitShared(const std::string& key, int verdict, bool isFile, bool isFolder,
                    CacheAccess& access);
  // The entries a listing is checked against (its virtual folders' targets) unchanged.
  bool listedFresh(bool checkAgainst, const std::vector<aliasData>* checkList);
  int openLocked(std::unique_lock<plat::ReadMostlyLock>& lock, const std::string& key, int verdict,
                 bool isFile, bool isFolder, CacheAccess& access, int depth);
  EntryList::iterator findLocked(std::string_view key);
  int revalidateLocked(fileCache& entry);
  bool removeLocked(EntryList::iterator it);  // false (and kept) while in use: eviction waits
  void dropLocked(EntryList::iterator it);    // removed, or marked stale while in use
  bool makeRoomLocked(bool purgeAll, uint64_t need);
  bool fitsLocked(uint64_t need) const;
  void removeAllLocked();
  void removeEntriesUnderLocked(std::string_view path);
  void handOut(const EntryPtr& entry, CacheAccess& access, int readSlot = -1);
  void noteHit();
  void markUsed(fileCache& entry);
  void endFillLocked(const EntryPtr& entry, bool drop, int64_t end, int64_t start);
  bool fileOrTaggedFormExists(const std::string& path);
  void updateSizeLocked(fileCache& entry);
  EntryList::iterator iteratorOf(const fileCache* entry);

  Clock clock_;
  mutable plat::ReadMostlyLock mutex_;
  std::condition_variable_any fillEnded_;  // an entry's last filler has ended (under mutex_)
  EntryList entries_;
  // Looked up by a view of the key, with no copy of it.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, EntryList::iterator, KeyHash, std::equal_to<>> index_;
  uint64_t usedBytes_ = 0;
  std::atomic<bool> dirEnabled_{true};
  std::atomic<bool> fileEnabled_{true};
  std::atomic<int> mode_{0};
  std::atomic<uint64_t> cacheSize_{kDefaultCacheSize};
  // Written by requests, on lines of their own: the switches above and the list are read
  // by every request on every thread, and would follow these from core to core. The hit
  // ratio is the one of the last hit: the requests counted since then (missesSinceHit_)
  // are not in it.
  alignas(64) std::atomic<uint64_t> accessSeq_{0};
  std::atomic<uint64_t> missesSinceHit_{0};
  plat::SlotCounter requests_;
  plat::SlotCounter hits_;
  // Folders' names that hold '@' (owner-tagged forms), with the folder's facts when read;
  // not entries (administrators see none of it). A folder with more such names than
  // kTaggedNamesKeptAtMost is scanned each time; past kTaggedFoldersKeptAtMost folders
  // the table starts again empty.
  static constexpr size_t kTaggedNamesKeptAtMost = 4096;
  static constexpr size_t kTaggedFoldersKeptAtMost = 256;
  alignas(64) std::mutex taggedMutex_;
  std::unordered_map<std::string, std::pair<PathFacts, std::vector<std::string>>> taggedNames_;
};

}  // namespace bv::shell
