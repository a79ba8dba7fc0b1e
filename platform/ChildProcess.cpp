#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

// One read or write per poll round moves at most this much; large enough that a
// script's output takes few rounds, small enough to live on the stack.
constexpr size_t kIoChunk = 64 * 1024;
// Without a pidfd the loop looks at the child's state this often once the
// outputs are closed.
constexpr int kExitPollMs = 10;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves fd above the standard descriptors (a pipe made while 0-2 are closed
// would otherwise be overwritten by the child's own dup2 set-up).
bool keepAboveStd(int& fd) {
  if (fd > 2) return true;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  ::close(fd);
  fd = moved;
  return true;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    closeFd(read);
    closeFd(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return keepAboveStd(read) && keepAboveStd(write);
  }
};

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawn attributes shared by both starts: default signal dispositions (the engine
// ignores SIGPIPE, which a child would otherwise inherit) and an empty mask.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  explicit SpawnAttributes(short extraFlags) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Writes to a pipe whose reader is gone report EPIPE; the signal the kernel also
// sends is blocked for the call and taken back, so it never reaches the process.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
  }
#endif
  (void)pid;
  return -1;
}

// True once the child has ended; it stays a zombie (not reaped) so that its
// process group id cannot be reused before we are done with it.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads what fd holds now into out, keeping at most bound bytes. Returns false
// when the stream ended (fd closed); overflow is set when bytes past the bound came.
bool drain(int& fd, std::string& out, size_t bound, bool& overflow) {
  char buf[kIoChunk];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = bound > out.size() ? bound - out.size() : 0;
      out.append(buf, std::min(room, static_cast<size_t>(n)));
      if (static_cast<size_t>(n) > room) {
        overflow = true;
        return true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    closeFd(fd);  // end of file, or an error that ends the stream all the same
    return false;
  }
}

std::string startErrorText(const std::string& program, int error) {
  return "cannot start " + program + ": " + std::strerror(error);
}

}  // namespace

const char* ChildOutcomeName(ChildOutcome outcome) {
  switch (outcome) {
    case ChildOutcome::Exited: return "exited";
    case ChildOutcome::Signalled: return "ended by a signal";
    case ChildOutcome::TimedOut: return "timed out";
    case ChildOutcome::OutputOverflow: return "output too large";
    case ChildOutcome::StartFailed: return "not started";
  }
  return "unknown";
}

ChildProcessResult RunChildProcess(const ChildProcessPlan& plan) {
  ChildProcessResult result;
  const auto started = Clock::now();
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    result.startError = errno;
    result.errorText = startErrorText(plan.program, result.startError);
    return result;
  }

  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err.write, 2);
  if (!plan.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&fa.actions, plan.workingDirectory.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  SpawnAttributes sa(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&sa.attr, 0);

  std::vector<std::string> argvTexts = plan.arguments.empty() ? std::vector<std::string>{plan.program} : plan.arguments;
  std::vector<char*> argv = cStrings(argvTexts);
  std::vector<char*> envp = cStrings(plan.environment);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, plan.program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) {
    result.startError = rc;
    result.errorText = startErrorText(plan.program, rc);
    return result;
  }
  result.pid = pid;
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  setNonBlocking(in.write);
  setNonBlocking(out.read);
  setNonBlocking(err.read);
  if (plan.input.empty()) closeFd(in.write);

  int pidFd = openPidFd(pid);
  const bool limited = plan.timeout != kNoTimeout;
  const auto deadline = limited ? started + plan.timeout : Clock::time_point::max();
  size_t inputSent = 0;
  bool exited = false, overflow = false, timedOut = false;

  for (;;) {
    if (!exited && out.read < 0 && err.read < 0) exited = pidFd >= 0 ? exited : hasExited(pid);
    if (exited && out.read < 0 && err.read < 0) break;
    int waitMs = -1;
    if (limited) {
      auto now = Clock::now();
      if (now >= deadline) {
        timedOut = true;
        break;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      waitMs = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd fds[4];
    nfds_t n = 0;
    int inIx = -1, outIx = -1, errIx = -1, pidIx = -1;
    if (in.write >= 0) inIx = static_cast<int>(n), fds[n++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) outIx = static_cast<int>(n), fds[n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) errIx = static_cast<int>(n), fds[n++] = {err.read, POLLIN, 0};
    if (!exited && pidFd >= 0) pidIx = static_cast<int>(n), fds[n++] = {pidFd, POLLIN, 0};
    if (!exited && pidFd < 0 && out.read < 0 && err.read < 0)
      waitMs = waitMs < 0 ? kExitPollMs : std::min(waitMs, kExitPollMs);
    int ready = ::poll(fds, n, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      timedOut = true;  // poll itself failed: end the child rather than spin
      break;
    }
    if (inIx >= 0 && fds[inIx].revents != 0) {
      size_t chunk = std::min(kIoChunk, plan.input.size() - inputSent);
      ssize_t w = writeNoSigpipe(in.write, plan.input.data() + inputSent, chunk);
      if (w > 0) inputSent += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || inputSent == plan.input.size()) closeFd(in.write);
    }
    if (outIx >= 0 && fds[outIx].revents != 0) drain(out.read, result.output, plan.maxOutput, overflow);
    if (errIx >= 0 && fds[errIx].revents != 0) drain(err.read, result.errorOutput, plan.maxErrorOutput, overflow);
    if (overflow) break;
    if (pidIx >= 0 && fds[pidIx].revents != 0) exited = true;
  }

  int status;
  if (timedOut || overflow) {
    ::kill(-pid, SIGKILL);  // the leader is not reaped yet: the group id is still ours
    status = reap(pid);
    result.outcome = overflow ? ChildOutcome::OutputOverflow : ChildOutcome::TimedOut;
  } else {
    status = reap(pid);
    if (WIFSIGNALED(status)) {
      result.outcome = ChildOutcome::Signalled;
      result.signal = WTERMSIG(status);
    } else {
      result.outcome = ChildOutcome::Exited;
      result.exitCode = WEXITSTATUS(status);
    }
  }
  closeFd(pidFd);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return result;
}

bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments, std::string* errorText) {
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  SpawnAttributes sa(POSIX_SPAWN_SETSID);
  std::vector<std::string> argvTexts = arguments.empty() ? std::vector<std::string>{program} : arguments;
  std::vector<char*> argv = cStrings(argvTexts);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), environ);
  if (rc != 0) {
    if (errorText != nullptr) *errorText = startErrorText(program, rc);
    return false;
  }
  std::thread([pid] { reap(pid); }).detach();
  return true;
}

}  // namespace plat
