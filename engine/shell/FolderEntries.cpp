#include "engine/shell/FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

}  // namespace

std::vector<FolderEntry> ReadFolderEntries(const std::string& folder, const FolderReadOptions& options,
                                           int* error) {
  std::vector<FolderEntry> out;
  if (error) *error = 0;
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (error) *error = errno;
    return out;
  }
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    if (error) *error = errno;
    ::close(dfd);
    return out;
  }
  struct stat ds {};
  if (::fstat(dfd, &ds) == 0 && ds.st_size > 0)
    out.reserve(static_cast<size_t>(std::min<off_t>(ds.st_size / 20 + 2, kReserveEntriesAtMost)));
  // First the names (and what the folder says of their types), then the look-ups.
  std::vector<unsigned char> types;
  types.reserve(out.capacity());
  while (const dirent* de = ::readdir(d)) {
    const char* name = de->d_name;
    if (name[0] == '.') {
      const bool dots = name[1] == 0 || (name[1] == '.' && name[2] == 0);
      if (dots ? !options.dots : !options.hidden) continue;
    }
    if (options.accept && !options.accept(name)) continue;
    out.emplace_back().name = name;
    types.push_back(de->d_type);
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
