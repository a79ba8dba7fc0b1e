#include "engine/shell/FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace bv::shell {
namespace {

// Room for the whole folder at once: growing the list step by step writes it over about
// twice, and each fresh page costs a fault. A folder's size is about 20 bytes an entry
// on tmpfs and a little more on disk file systems; a folder that once held far more than
// it does is not taken at its word. Room not written to costs no page.
constexpr off_t kReserveEntriesAtMost = 1 << 17;

// A listing of n entries runs on n / kEntriesPerStatThread threads (its own included, at
// most kStatThreadsPerListing); the others are started for it and end with it, so none
// stays while nobody lists, and there are never more than kStatHelpersAtMost of them over
// all listings at once: past that a listing looks its entries up alone, as a small
// folder always does. Each thread takes runs of kStatRun entries in turn.
constexpr size_t kEntriesPerStatThread = 128;
constexpr size_t kStatRun = 64;
constexpr unsigned kStatThreadsPerListing = 4;
constexpr unsigned kStatHelpersAtMost = 16;
std::atomic<unsigned> statHelpers{0};

// Takes up to want helper places; answers how many it took.
unsigned takeStatHelpers(unsigned want) {
  unsigned now = statHelpers.load(std::memory_order_relaxed);
  while (want > 0) {
    const unsigned got = std::min(want, kStatHelpersAtMost - std::min(now, kStatHelpersAtMost));
    if (got == 0) return 0;
    if (statHelpers.compare_exchange_weak(now, now + got, std::memory_order_relaxed)) return got;
  }
  return 0;
}

// Runs look(i) for every i below n, on the calling thread and on the helpers the folder's
// size earns; returns when all are done.
template <class Look>
void lookUpAll(size_t n, const Look& look) {
  const size_t wanted = std::min<size_t>(kStatThreadsPerListing, n / kEntriesPerStatThread);
  const unsigned helpers = wanted > 1 ? takeStatHelpers(static_cast<unsigned>(wanted - 1)) : 0;
  std::atomic<size_t> next{0};
  const auto work = [&next, &look, n] {
    for (size_t from; (from = next.fetch_add(kStatRun, std::memory_order_relaxed)) < n;)
      for (size_t i = from, end = std::min(n, from + kStatRun); i < end; ++i) look(i);
  };
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (unsigned k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the others (and this one) do its share
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  statHelpers.fetch_sub(helpers, std::memory_order_relaxed);
}

void fillFromStatx(const struct statx& sx, FolderEntry& out) {
  out.isDir = S_ISDIR(sx.stx_mode);
  out.mode = sx.stx_mode & 0777;
  out.size = out.isDir ? 0 : static_cast<int64_t>(sx.stx_size);
  out.mtime = sx.stx_mtime.tv_sec;
  out.btime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : out.mtime;
}

constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

FolderStamp stampOf(const struct stat& st) {
  FolderStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.mtime = FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
  s.ctime = FileStamp{static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int32_t>(st.st_ctim.tv_nsec)};
  s.size = static_cast<int64_t>(st.st_size);
  return s;
}

// Opens folder for reading and describes it in st; null, with errno in `error`, when it
// cannot be read.
DIR* openFolder(const std::string& folder, struct stat& st, int* error) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dfd >= 0 && ::fstat(dfd, &st) == 0 ? ::fdopendir(dfd) : nullptr;
  if (!d) {
    if (error) *error = errno;
    if (dfd >= 0) ::close(dfd);
  }
  return d;
}

// The names of the open folder d, which fstat described as st.
void readNames(DIR* d, const struct stat& st, FolderNames& out) {
  out.stamp = stampOf(st);
  if (st.st_size > 0) {
    const size_t room = static_cast<size_t>(std::min<off_t>(st.st_size / 20 + 2, kReserveEntriesAtMost));
    out.names.reserve(room);
    out.types.reserve(room);
  }
  while (const dirent* de = ::readdir(d)) {
    out.names.emplace_back(de->d_name);
    out.types.push_back(de->d_type);
  }
}

// The one offer: a listing follows its check within milliseconds, so a moment is ample;
// a folder of more names than kOfferedNamesAtMost is not kept.
constexpr auto kOfferLasts = std::chrono::seconds(1);
constexpr size_t kOfferedNamesAtMost = 1 << 16;
std::mutex offerMutex;
std::string offeredFolder;
FolderNames offered;
std::chrono::steady_clock::time_point offeredAt;

std::string_view withoutSlash(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

// Takes the offer for folder when the open folder (described by st) is still the one read.
bool takeOffered(const std::string& folder, const struct stat& st, FolderNames& out) {
  std::lock_guard<std::mutex> g(offerMutex);
  if (offered.stamp.inode == 0) return false;
  const bool fresh = std::chrono::steady_clock::now() - offeredAt < kOfferLasts;
  const bool same = withoutSlash(folder) == offeredFolder;
  if (fresh && !same) return false;  // another folder's: it stays for its own listing
  const bool fits = fresh && stampOf(st) == offered.stamp;
  if (fits) out = std::move(offered);
  offered = FolderNames{};  // taken, stale or changed since: not kept longer
  offeredFolder.clear();
  return fits;
}

}  // namespace

bool ReadFolderNames(const std::string& folder, FolderNames& out, int* error) {
  out = FolderNames{};
  if (error) *error = 0;
  struct stat st {};
  DIR* d = openFolder(folder, st, error);
  if (!d) return false;
  readNames(d, st, out);
  ::closedir(d);  // closes dfd
  return true;
}

void OfferFolderNames(const std::string& folder, FolderNames&& names) {
  const bool keep = names.stamp.inode != 0 && names.names.size() <= kOfferedNamesAtMost;
  std::lock_guard<std::mutex> g(offerMutex);
  offeredFolder = keep ? withoutSlash(folder) : std::string_view();
  offered = keep ? std::move(names) : FolderNames{};
  offeredAt = std::chrono::steady_clock::now();
}

std::vector<FolderEntry> ReadFolderEntries(const std::string& folder, const FolderReadOptions& options,
                                           int* error) {
  std::vector<FolderEntry> out;
  if (error) *error = 0;
  struct stat ds {};
  DIR* d = openFolder(folder, ds, error);
  if (!d) return out;
  const int dfd = ::dirfd(d);
  // First the names (and what the folder says of their types), then the look-ups.
  FolderNames all;
  if (!takeOffered(folder, ds, all)) readNames(d, ds, all);
  out.reserve(all.names.size());
  std::vector<unsigned char> types;
  types.reserve(all.names.size());
  for (size_t i = 0; i < all.names.size(); ++i) {
    const char* name = all.names[i].c_str();
    if (name[0] == '.') {
      const bool dots = name[1] == 0 || (name[1] == '.' && name[2] == 0);
      if (dots ? !options.dots : !options.hidden) continue;
    }
    if (options.accept && !options.accept(name)) continue;
    out.emplace_back().name = std::move(all.names[i]);
    types.push_back(all.types[i]);
  }
  std::vector<unsigned char> found(out.size(), 0);
  lookUpAll(out.size(), [&](size_t i) {
    FolderEntry& e = out[i];
    struct statx sx {};
    if (::statx(dfd, e.name.c_str(), 0, kStatMask, &sx) == 0) {
      fillFromStatx(sx, e);
      e.isLink = types[i] == DT_LNK;
      if (types[i] == DT_UNKNOWN) {  // only file systems without entry types cost a look-up
        struct stat ls {};
        e.isLink = ::fstatat(dfd, e.name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode);
      }
    } else if (!options.brokenLinks || (types[i] != DT_LNK && types[i] != DT_UNKNOWN) ||
               ::statx(dfd, e.name.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &sx) != 0 || !S_ISLNK(sx.stx_mode)) {
      return;
    } else {
      fillFromStatx(sx, e);
      e.isLink = true;
    }
    if (options.writeCheck) e.readOnly = ::faccessat(dfd, e.name.c_str(), W_OK, 0) != 0;
    found[i] = 1;
  });
  ::closedir(d);  // closes dfd
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (found[i]) {
      if (kept != i) out[kept] = std::move(out[i]);
      ++kept;
    }
  out.resize(kept);
  return out;
}

bool StatFolderEntry(const std::string& path, const std::string& name, FolderEntry& out) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, kStatMask, &sx) != 0) return false;
  out.name = name;
  fillFromStatx(sx, out);
  out.readOnly = ::access(path.c_str(), W_OK) != 0;
  return true;
}

}  // namespace bv::shell
