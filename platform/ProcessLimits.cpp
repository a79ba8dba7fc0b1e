/*
 * Manages the process's descriptor budget: it raises the soft RLIMIT_NOFILE, fills closed
 * descriptors 0-2, holds a reserve of /dev/null descriptors and decides whether a listener may
 * keep accepting. gLimit caches the soft limit, which RaiseFileLimit or KnownLimit reads and
 * NoteDescriptorsShort reads again. DescriptorsToLeave adds the headroom, the promises, `beside`
 * and the reserve given back, then caps the sum. KeepsDescriptorHeadroom answers by arithmetic
 * alone unless the new descriptor lies near the top of the table or a shortage was noted within
 * the minute; then DescriptorsFree counts /proc/self/fd or probes by opening.
 */
#include "platform/ProcessLimits.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace plat {

namespace {
// The soft limit as last read (0: not read yet, -1: none).
std::atomic<long> gLimit{0};

// -1 covers both a failed read and an unlimited soft limit; every caller treats it as nothing to
// guard.
long ReadFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(rl.rlim_cur);
}
}  // namespace

long RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  // Only the soft limit moves; if setrlimit fails, rl keeps the old values, so the limit returned
  // is the one in force.
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  // RLIM_INFINITY becomes -1, keeping gLimit's 0 free to mean "not read yet".
  const long limit = rl.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(rl.rlim_cur);
  gLimit.store(limit, std::memory_order_relaxed);
  return limit;
}

void KeepStdFdsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a descriptor whose F_GETFD fails with EBADF is treated as closed; any other failure
    // leaves it alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors were filled in earlier rounds, so open normally returns fd itself;
    // dup2 covers the case where it does not.
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
}

namespace {
std::mutex gSpareLock;
std::vector<int> gSpare;
size_t gSpareWanted = 0;
std::atomic<int> gSpareGivenBack{0};  // of the reserve wanted, not held now

void NoteSpares() {  // gSpareLock held
  // The min keeps the unsigned difference from wrapping when more are held than wanted: wanted 2
  // and held 5 give 0.
  gSpareGivenBack.store(static_cast<int>(gSpareWanted - std::min(gSpare.size(), gSpareWanted)),
                        std::memory_order_relaxed);
}
}  // namespace

void ReserveSpareDescriptors(int count) {
  {
    std::lock_guard<std::mutex> g(gSpareLock);
    // A smaller count does not close descriptors already held from a larger earlier reserve.
    gSpareWanted = count > 0 ? static_cast<size_t>(count) : 0;
  }
  RestoreSpareDescriptors();
  // With a finite limit this opens the /proc/self/fd descriptor now, while descriptors are plenty;
  // the answer is discarded.
  DescriptorsFree(0);  // opens the list it counts with
}

void ReleaseSpareDescriptors() {
  std::lock_guard<std::mutex> g(gSpareLock);
  for (int fd : gSpare) close(fd);
  gSpare.clear();
  NoteSpares();
}

bool RestoreSpareDescriptors() {
  std::lock_guard<std::mutex> g(gSpareLock);
  // Stops at the first failed open and keeps what it got, so the reserve refills over later calls.
  while (gSpare.size() < gSpareWanted) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    gSpare.push_back(fd);
  }
  NoteSpares();
  return gSpare.size() >= gSpareWanted;
}

namespace {
// Until when (steady milliseconds) accepts count the free descriptors; 0: never.
std::atomic<int64_t> gCountUntilMs{0};
constexpr int64_t kCountForMs = 60'000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

namespace {
// The descriptors open below `limit`, listed in /proc/self/fd through a descriptor kept
// open for it: counting takes none of the free ones (a transfer on another thread
// would find them gone meanwhile). -1 when the list cannot be read.
long OpenDescriptorsBelow(long limit) {
  static std::mutex lock;
  // Opened once and never closed; lseek rewinds it so each count reads the listing afresh.
  static int dir = -1;
  std::lock_guard<std::mutex> g(lock);
  if (dir < 0) dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here makes DescriptorsFree fall back to ProbeDescriptorsFree.
  if (dir < 0 || lseek(dir, 0, SEEK_SET) != 0) return -1;
  alignas(dirent64) char buf[16384];
  long open = 0;
  for (;;) {
    const ssize_t got = getdents64(dir, buf, sizeof buf);
    if (got < 0) return -1;
    if (got == 0) return open;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;  // "." and ".."
      // Descriptors at or above the limit do not take room below it, so they are not counted; the
      // directory's own descriptor is.
      if (std::strtol(entry->d_name, nullptr, 10) < limit) ++open;
    }
  }
}

// Without /proc: opens `count` descriptors and closes them again.
bool ProbeDescriptorsFree(int count) {
  // The array bounds the probe: a count above kMostLeftFree is checked only up to kMostLeftFree.
  int held[kMostLeftFree];
  int n = 0;
  bool free = true;
  for (; n < count && n < kMostLeftFree; ++n) {
    // Takes the lowest free descriptor; with stdin closed it fails with EBADF and /dev/null is
    // opened instead.
    held[n] = fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (held[n] < 0 && errno == EBADF) held[n] = open("/dev/null", O_RDONLY | O_CLOEXEC);  // no stdin
    if (held[n] < 0) {
      free = false;
      break;
    }
  }
  // Everything opened is closed again, so probing leaves the table as it found it.
  for (int i = 0; i < n; ++i) close(held[i]);
  return free;
}
}  // namespace

bool DescriptorsFree(int count) {
  const long limit = ReadFileLimit();  // as it is now (another process may have set it)
  if (limit < 0) return true;
  const long open = OpenDescriptorsBelow(limit);
  if (open < 0) return ProbeDescriptorsFree(count);
  // Example: limit 1024, 1000 open, count 20 gives 24 >= 20, true.
  return limit - open >= count;
}

namespace {
std::atomic<int> gPromised{0};

long KnownLimit() {
  long limit = gLimit.load(std::memory_order_relaxed);
  // The first read is stored even when it is -1, so an unlimited or unreadable limit is not read
  // again.
  if (limit == 0) {
    limit = ReadFileLimit();
    gLimit.store(limit, std::memory_order_relaxed);
  }
  return limit;
}
}  // namespace

void DescriptorPromise::Hold(int count) {
  count = count > 0 ? count : 0;
  if (count == held_) return;
  // Applies only the difference: held 3 then Hold(5) adds 2, and Hold(0) from the destructor
  // removes all.
  gPromised.fetch_add(count - held_, std::memory_order_relaxed);
  held_ = count;
}

int DescriptorsPromised() { return gPromised.load(std::memory_order_relaxed); }

int DescriptorsToLeave(int beside) {
  int64_t want = int64_t{kDescriptorHeadroom} + DescriptorsPromised() + (beside > 0 ? beside : 0) +
                 gSpareGivenBack.load(std::memory_order_relaxed);
  want = want < kMostLeftFree ? want : kMostLeftFree;
  const long limit = KnownLimit();
  // Example: limit 100 caps 64 at 50; limit 6 gives half as 3, below the headroom, so 4 is left.
  if (limit > 0 && want > limit / 2) want = limit / 2 > kDescriptorHeadroom ? limit / 2 : kDescriptorHeadroom;
  return static_cast<int>(want);
}

void NoteDescriptorsShort() {
  gLimit.store(ReadFileLimit(), std::memory_order_relaxed);  // it may have been lowered meanwhile
  gCountUntilMs.store(NowMs() + kCountForMs, std::memory_order_relaxed);
}

bool KeepsDescriptorHeadroom(int taken, int beside) {
  const long limit = KnownLimit();
  if (limit < 0) return true;
  const int leave = DescriptorsToLeave(beside);
  // Example: limit 1024 and leave 8 make 512 the bound, since 1024 - 16 = 1008 is larger.
  if (taken < limit / 2 && taken < limit - 2L * leave) {
    const int64_t until = gCountUntilMs.load(std::memory_order_relaxed);
    if (until == 0 || NowMs() >= until) return true;
  } else {
    // An accept near the top opens, or extends, a minute in which every call counts.
    gCountUntilMs.store(NowMs() + kCountForMs, std::memory_order_relaxed);
  }
  return DescriptorsFree(leave);
}

bool ShortOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

void IgnoreSigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  // The disposition is process-wide, so it holds for every thread.
  sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace plat
