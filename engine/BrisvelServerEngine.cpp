// BrisvelServerEngine: the engine program.
//
//   BrisvelServerEngine [--config-dir DIR]      run in the foreground (SIGTERM/SIGINT stop)
//   BrisvelServerEngine --version               print the version
//   BrisvelServerEngine --install [--config-dir DIR] [--unit-dir DIR] [--sysusers-dir DIR]
//                                 [--logrotate-dir DIR]
//                                               write and enable the systemd unit BVService,
//                                               its user and its logs' rotation (run the
//                                               installed program: cmake --install)
//   BrisvelServerEngine --help                  this list, on standard output
//
// The configuration folder is DIR, else $BRISVEL_CONFIG_DIR, else the program's folder
// when it runs from its build tree, else /var/lib/brisvel, the installed service's
// folder (for --install: DIR, else /var/lib/brisvel).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/shell/BVService.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "platform/ProcessLimits.h"
#include "platform/ServiceLog.h"

// Settings of the heap (jemalloc; the MALLOC_CONF environment variable still overrides
// them): a background thread returns freed pages to the system about a quarter of a
// second after they were freed (a burst of sessions that ended, the objects of keep-alive
// connections that parked), without waiting for the next allocation; pages are given
// back at once rather than kept as a lazily freed second tier. There is one arena for
// all threads: workers hand connections to each other, so blocks freed on one thread were
// often made on another, and with an arena per processor each kept its own partly used
// pages (with 1,000 parked keep-alive connections, 0.7 MiB more). Threads keep small
// caches of freed blocks up to 256 bytes, at most 32 of each size, so short requests
// rarely take the arena's lock; larger blocks (connection objects, I/O buffers) go back
// to the arena, and a loop thread idle for a moment hands its cache back too
// (platform/ThreadCache.h). Larger caches (blocks up to 1 KiB, 200 of a size) changed no
// throughput but, spread over the workers of a burst of sessions, held slabs that the
// heap's bookkeeping then kept for good: 0.4 MiB more after 10,000 sessions had ended.
extern "C" {
__attribute__((used)) const char* malloc_conf =
    "background_thread:true,max_background_threads:1,dirty_decay_ms:250,muzzy_decay_ms:0,"
    "narenas:1,tcache:true,tcache_max:256,tcache_nslots_small_max:32";
}

namespace {

// Descriptors kept back from connections (a log line, a configuration save, a look-up).
constexpr int kSpareDescriptors = 8;

// The usage text: on standard output when asked for (--help), on standard error after a
// wrong argument.
void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: BrisvelServerEngine [--config-dir DIR]\n"
               "       BrisvelServerEngine --version\n"
               "       BrisvelServerEngine --install [--config-dir DIR] [--unit-dir DIR] [--sysusers-dir DIR]\n"
               "                                     [--logrotate-dir DIR]\n"
               "       BrisvelServerEngine --help\n");
}

std::string programPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "BrisvelServerEngine";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  std::string configDir, unitDir = "/etc/systemd/system", sysusersDir = "/etc/sysusers.d",
              logrotateDir = "/etc/logrotate.d";
  bool install = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool folderOption =
        a == "--config-dir" || a == "--unit-dir" || a == "--sysusers-dir" || a == "--logrotate-dir";
    if (folderOption && i + 1 < argc) {
      (a == "--config-dir"      ? configDir
       : a == "--unit-dir"      ? unitDir
       : a == "--sysusers-dir"  ? sysusersDir
                                : logrotateDir) = argv[++i];
    } else if (a == "--install") {
      install = true;
    } else if (a == "--version") {
      std::printf("BrisvelServerEngine %.*s\n", static_cast<int>(bv::shell::names::kFullVersion.size()),
                  bv::shell::names::kFullVersion.data());
      return 0;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      plat::ServiceLog(std::string(folderOption ? "a folder must follow" : "unknown argument") + " \"" + a + "\"",
                       plat::LogLevel::Error);
      usage(stderr);
      return 2;
    }
  }
  std::error_code ec;
  if (install) {
    // The service's folder: systemd makes it (StateDirectory) for the service user.
    std::string dir = configDir.empty() ? std::string(bv::shell::kInstalledConfigFolder)
                                        : std::filesystem::absolute(configDir, ec).lexically_normal().string();
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return bv::shell::BVService::Install(programPath(), dir, unitDir, sysusersDir, logrotateDir);
  }
  if (!configDir.empty()) {
    const auto abs = std::filesystem::absolute(configDir, ec);
    bv::shell::SetConfigFolder(ec ? configDir : abs.string());
  }
  // A new configuration folder is the engine's alone (its files hold passwords). One that
  // cannot be made or written stops the start: nothing would be read or saved.
  const std::string folder = bv::shell::ConfigFolder();
  if (!std::filesystem::is_directory(folder, ec)) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (!std::filesystem::is_directory(folder, ec)) {
      plat::ServiceLog("cannot make the configuration folder " + folder + " (" +
                           (made ? made.message() : std::string("not a folder")) + "); name another with --config-dir",
                       plat::LogLevel::Error);
      return 1;
    }
    ::chmod(folder.c_str(), 0700);
  }
  if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
    const std::string why = std::strerror(errno);
    plat::ServiceLog("cannot use the configuration folder " + folder + " (" + why +
                         "); run as its owner, or name another with --config-dir",
                     plat::LogLevel::Error);
    return 1;
  }
  plat::KeepStdFdsOpen();
  plat::IgnoreSigpipe();
  plat::RaiseFileLimit();
  plat::ReserveSpareDescriptors(kSpareDescriptors);
  // Files the servers create (uploads, new folders, logs) follow the process umask, so
  // that other programs serving the same tree can read them; configuration files are
  // written 0600 whatever the umask.
  bv::shell::BVService service;
  return service.Run();
}
