#include "platform/ProcessLimits.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace plat {

long RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return rl.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(rl.rlim_cur);
}

void KeepStdFdsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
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
}  // namespace

void ReserveSpareDescriptors(int count) {
  {
    std::lock_guard<std::mutex> g(gSpareLock);
    gSpareWanted = count > 0 ? static_cast<size_t>(count) : 0;
  }
  RestoreSpareDescriptors();
}

void ReleaseSpareDescriptors() {
  std::lock_guard<std::mutex> g(gSpareLock);
  for (int fd : gSpare) close(fd);
  gSpare.clear();
}

bool RestoreSpareDescriptors() {
  std::lock_guard<std::mutex> g(gSpareLock);
  while (gSpare.size() < gSpareWanted) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    gSpare.push_back(fd);
  }
  return true;
}

void IgnoreSigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace plat
