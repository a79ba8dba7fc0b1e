#include "platform/WinsockError.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/ProcessLimits.h"
#include "platform/RecursiveLock.h"
#include "platform/TickCount.h"

namespace plat {
namespace {

TEST(WinsockError, ErrnoMap) {
  const std::pair<int, int> table[] = {
      {0, 0},
      {EAGAIN, 10035},
      {EINPROGRESS, 10035},
      {EALREADY, 10037},
      {ENOTSOCK, 10038},
      {EBADF, 10038},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {ENFILE, 10024},
      {EACCES, 10013},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
      {EINTR, 10004},
  };
  for (auto [err, wsa] : table) EXPECT_EQ(WsaFromErrno(err), wsa) << "errno " << err;
}

TEST(WinsockError, ResolverErrors) {
  const std::pair<int, int> table[] = {
      {0, 0}, {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_NODATA, 11004},
  };
  for (auto [gai, wsa] : table) EXPECT_EQ(WsaFromGai(gai), wsa) << "gai " << gai;
}

TEST(WinsockError, LastErrorIsPerThread) {
  errno = ECONNREFUSED;
  EXPECT_EQ(CaptureErrno(), 10061);
  std::thread([] {
    EXPECT_EQ(WsaLastError(), 0);
    WsaSetLastError(10054);
  }).join();
  EXPECT_EQ(WsaLastError(), 10061);
}

TEST(Platform, TickCountIsMonotonic) {
  uint64_t a = TickCount64();
  uint64_t b = TickCount64();
  EXPECT_LE(a, b);
  EXPECT_LT(TickElapsed32(TickCount32()), 1000u);
}

TEST(Platform, RecursiveLockReenters) {
  RecursiveLock lock;
  RecursiveGuard outer(lock);
  RecursiveGuard inner(lock);  // same thread: no deadlock
  bool otherGot = true;
  std::thread([&] { otherGot = lock.try_lock(); }).join();
  EXPECT_FALSE(otherGot);
}

TEST(Platform, FileLimitRaisedToHard) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  long now = RaiseFileLimit();
  getrlimit(RLIMIT_NOFILE, &rl);
  EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
  if (rl.rlim_cur != RLIM_INFINITY) {
    EXPECT_EQ(now, static_cast<long>(rl.rlim_cur));
  }
}

// In a child process allowed 64 descriptors, all taken but `free`: what a listener is
// told after an accept that took descriptor `taken`, with `promised` descriptors promised
// to the sessions and `beside` left for the endpoint, step by step (the steps share the
// process's memory of when it last counted). The child's exit code is the first step
// that went wrong.
TEST(Platform, DescriptorHeadroomIsCountedNearTheLimit) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit rl{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0 || RaiseFileLimit() != 64) _exit(90);
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
    auto leave = [&](int free) {  // closes the newest ones until `free` are free
      while (!held.empty() && !DescriptorsFree(free)) {
        close(held.back());
        held.pop_back();
      }
    };
    DescriptorPromise promise;
    const struct {
      int promised, beside, free, taken;
      bool keeps;
    } steps[] = {
        {0, 0, 1, 5, true},    // the table filled without an accept in its upper half: not counted
        {0, 0, 1, 40, false},  // an accept in the upper half: counted from now on
        {0, 0, 2, 5, false},   // one low in the table: still counted
        {0, 0, kDescriptorHeadroom, 5, true},
        {0, 0, kDescriptorHeadroom, 62, true},
        // Eight logged-in sessions' transfers promised: left free beside the headroom.
        {24, 0, kDescriptorHeadroom + 23, 5, false},
        {24, 0, kDescriptorHeadroom + 24, 5, true},
        // A listener other than the endpoint's leaves the endpoint's reserve too.
        {24, kEndpointReserve, kDescriptorHeadroom + 24, 5, false},
        // However much is promised, a listener has half the table.
        {500, 0, 31, 5, false},
        {24, kEndpointReserve, kDescriptorHeadroom + 24 + kEndpointReserve, 5, true},
        {500, 0, 32, 5, true},
        {500, kEndpointReserve, 32, 40, true},
    };
    int step = 1;
    for (const auto& s : steps) {
      leave(s.free);
      promise.Hold(s.promised);
      if (KeepsDescriptorHeadroom(s.taken, s.beside) != s.keeps) _exit(step);
      ++step;
    }
    promise.Hold(0);
    if (DescriptorsPromised() != 0) _exit(step);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace plat
