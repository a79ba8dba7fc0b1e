/*
 * A separate helper that installs downloaded upgrade files and restarts the program. RunHelper
 * parses the arguments and waits for the given process to end. It then renames every file ending
 * in .uTMP in the program's folder over its target, and may run and delete a setup program.
 * Finally it starts the program detached and may delete itself. The exit code is 2 for bad
 * arguments, 1 when any file or the restart failed, and 0 otherwise.
 */
#include "upgrade/upgrader/UpgradeHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/ChildProcess.h"

extern char** environ;

namespace zoz::helper {
namespace {

constexpr const char* kSuffix = ".uTMP";
// Must equal the length of kSuffix, since downloadsIn and InstallDownloads cut names with it.
constexpr size_t kSuffixLength = 5;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without '/' means the current folder, so the result can be put straight in front of a
  // file name.
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool exists(const std::string& path) {
  // lstat, so a dangling symlink still counts as present.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// A program file: named like one, or starting like an executable.
bool isProgramFile(const std::string& targetName, const std::string& downloadPath) {
  // Any name ending in "exe" in any case counts; otherwise the first bytes decide: the ELF magic
  // or a "#!" line. Because of O_NOFOLLOW, a symlinked download fails to open and counts as no
  // program.
  if (endsWithNoCase(targetName, "exe")) return true;
  char head[4] = {0};
  const int fd = ::open(downloadPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
}

std::vector<std::string> downloadsIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // Only names longer than the suffix qualify, so a file named just ".uTMP" is ignored;
      // sorting fixes the install order.
      if (name.size() > kSuffixLength && name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0)
        names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Moves download over target in one rename, with the permission bits the target had.
bool installOne(const std::string& download, const std::string& target, bool program, std::string& why) {
  struct stat st {};
  mode_t mode = program ? 0755 : 0644;
  // An existing target's permission bits override the defaults. For a program, each read bit is
  // copied to its execute bit, so 0640 becomes 0750.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (program) mode |= (mode & 0444) >> 2;  // whoever may read the program may run it
  // On failure the download keeps its name, and why gets the path and the errno text.
  if (::chmod(download.c_str(), mode) != 0 || ::rename(download.c_str(), target.c_str()) != 0) {
    why = download + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> commandLine(const std::string& program, const std::string& params) {
  std::vector<std::string> argv{program};
  // params is passed as one argument and is not split at blanks.
  if (!params.empty()) argv.push_back(params);
  return argv;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  return s.substr(first);
}

}  // namespace

const char* HelperNotice() {
  return "Vozoraze3 installs the files that a Brisvel Server program downloaded for its upgrade and starts\n"
         "the program again. The program starts it by itself; there is nothing to do by hand.\n";
}

bool ParseHelperArgs(const std::vector<std::string>& args, HelperArgs& out) {
  HelperArgs a;
  size_t i = 0;
  // Options come first: --remove-self and --wait-pid N in any order, ended by the first other
  // argument. Exactly two arguments must follow: the program path and a parameter text starting
  // with '+'.
  for (; i < args.size(); ++i) {
    if (args[i] == "--remove-self") {
      a.removeSelf = true;
    } else if (args[i] == "--wait-pid" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), a.waitPid);
      // The pid must be all digits and positive, so "12x" and "0" fail.
      if (ec != std::errc() || p != v.data() + v.size() || a.waitPid <= 0) return false;
    } else {
      break;
    }
  }
  if (args.size() - i != 2 || args[i].empty() || args[i + 1].empty() || args[i + 1][0] != '+') return false;
  a.programPath = args[i];
  std::string params = args[i + 1].substr(1);
  // A trailing digit is a mode flag and is taken off the parameters: '1' sets setup mode, any
  // other digit clears it. "+-q 1" gives params "-q" with setup mode.
  if (!params.empty() && std::isdigit(static_cast<unsigned char>(params.back()))) {
    a.setupMode = params.back() == '1';
    params.pop_back();
  }
  a.params = trimmed(params);
  out = a;
  return true;
}

void WaitForProcessEnd(int pid) {
  if (pid <= 0) return;
  // A parent is watched through getppid; for any other pid, kill with signal 0 only probes whether
  // it still exists.
  const bool parent = ::getppid() == pid;
  if (!parent && ::kill(pid, 0) != 0 && errno == ESRCH) return;
  // pidfd_open gives a descriptor that becomes readable when the process ends; poll is retried
  // after EINTR.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return;
  }
  // No process descriptors: look every 10 ms. Our parent's end shows as a new parent.
  while (parent ? ::getppid() == pid : (::kill(pid, 0) == 0 || errno == EPERM)) ::usleep(10000);
}

InstallResult InstallDownloads(const std::string& programPath, bool setupMode) {
  InstallResult r;
  const std::string folder = folderOf(programPath);
  // When programPath.uTMP exists the main program is already known, so no other download is taken
  // as the program.
  bool mainReplaced = exists(programPath + kSuffix);
  for (const std::string& name : downloadsIn(folder)) {
    const std::string download = folder + name;
    std::string target = folder + name.substr(0, name.size() - kSuffixLength);
    bool program = target == programPath;
    // Otherwise the first program-like download in sorted order stands for the program. In setup
    // mode it keeps its own name and is recorded as setupProgram; otherwise it is installed over
    // programPath.
    if (!mainReplaced && isProgramFile(name.substr(0, name.size() - kSuffixLength), download)) {
      mainReplaced = program = true;
      if (setupMode && target != programPath)
        r.setupProgram = target;
      else
        target = programPath;
    }
    std::string why;
    // Failures are collected, and the remaining downloads are still installed.
    if (installOne(download, target, program, why))
      r.installed.push_back(target);
    else
      r.failed.push_back(why);
  }
  return r;
}

int RunHelper(const std::vector<std::string>& args, const std::string& selfPath) {
  HelperArgs a;
  if (!ParseHelperArgs(args, a)) {
    std::fputs(HelperNotice(), stderr);
    return 2;
  }
  WaitForProcessEnd(a.waitPid);
  const InstallResult r = InstallDownloads(a.programPath, a.setupMode);
  for (const std::string& f : r.failed) std::fprintf(stderr, "Vozoraze3: cannot install %s\n", f.c_str());
  std::string why;
  bool started = true;
  if (!r.setupProgram.empty()) {
    // The setup program gets the same parameters and runs in its own folder; it is deleted
    // afterwards whether or not it started.
    plat::ChildProcessPlan child;
    child.program = r.setupProgram;
    child.arguments = commandLine(r.setupProgram, a.params);
    child.environment = environment();
    child.workingDirectory = folderOf(r.setupProgram);
    const plat::ChildProcessResult run = plat::RunChildProcess(child);
    if (run.outcome == plat::ChildOutcome::StartFailed)
      std::fprintf(stderr, "Vozoraze3: %s\n", run.errorText.c_str());
    ::unlink(r.setupProgram.c_str());
  }
  // The program is restarted even when some files failed to install.
  if (!plat::SpawnDetached(a.programPath, commandLine(a.programPath, a.params), &why)) {
    std::fprintf(stderr, "Vozoraze3: %s\n", why.c_str());
    started = false;
  }
  // After deleting itself the helper tries to remove its folder; rmdir succeeds only when that
  // folder is empty.
  if (a.removeSelf && !selfPath.empty()) {
    ::unlink(selfPath.c_str());
    ::rmdir(folderOf(selfPath).c_str());
  }
  return r.failed.empty() && started ? 0 : 1;
}

}  // namespace zoz::helper
