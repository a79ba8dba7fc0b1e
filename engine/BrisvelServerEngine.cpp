// BrisvelServerEngine: the engine program.
//
//   BrisvelServerEngine [--config-dir DIR]      run in the foreground (SIGTERM/SIGINT stop)
//   BrisvelServerEngine --install [--config-dir DIR] [--unit-dir DIR]
//                                               write and enable the systemd unit BVService
//
// The configuration folder is DIR, else $BRISVEL_CONFIG_DIR, else the program's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/shell/BVService.h"
#include "engine/shell/ServerIni.h"
#include "platform/ProcessLimits.h"

// Settings of the heap (jemalloc; the MALLOC_CONF environment variable still overrides
// them): a background thread returns freed pages to the system about a second after a
// burst of sessions has ended, without waiting for the next allocation; pages are given
// back at once rather than kept as a lazily freed second tier; there is one arena per
// processor (not four per processor), so the heap's size follows the machine, not the
// number of worker threads; and threads keep no private caches of freed blocks, which
// an idle worker would otherwise hold on to for good after a burst (logins and
// listings run as fast without them).
extern "C" {
__attribute__((used)) const char* malloc_conf =
    "background_thread:true,max_background_threads:1,dirty_decay_ms:1000,muzzy_decay_ms:0,"
    "percpu_arena:percpu,tcache:false";
}

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: BrisvelServerEngine [--config-dir DIR]\n"
               "       BrisvelServerEngine --install [--config-dir DIR] [--unit-dir DIR]\n");
}

std::string programPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "BrisvelServerEngine";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  std::string configDir, unitDir = "/etc/systemd/system";
  bool install = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--config-dir" || a == "--unit-dir") && i + 1 < argc) {
      (a == "--config-dir" ? configDir : unitDir) = argv[++i];
    } else if (a == "--install") {
      install = true;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  if (!configDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(configDir, ec);
    const auto abs = std::filesystem::absolute(configDir, ec);
    bv::shell::SetConfigFolder(ec ? configDir : abs.string());
  }
  if (install) {
    std::string dir = bv::shell::ConfigFolder();
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return bv::shell::BVService::Install(programPath(), dir, unitDir);
  }
  plat::KeepStdFdsOpen();
  plat::IgnoreSigpipe();
  plat::RaiseFileLimit();
  ::umask(077);
  bv::shell::BVService service;
  return service.Run();
}
