#include "engine/shell/BVService.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/admin/AdminServer.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/UploadMarks.h"
#include "engine/shell/serverContainer.h"
#include "platform/EventLoop.h"
#include "platform/ServiceLog.h"
#include "platform/ServiceNotify.h"
#include "platform/SocketWatch.h"
#include "platform/ThreadCache.h"
#include "platform/Window.h"

namespace bv::shell {
namespace {

// The system log. Under systemd standard error is the journal already (JOURNAL_STREAM
// is set), so the line is not written twice there.
void systemLog(const std::string& text, int priority) {
  if (std::getenv("JOURNAL_STREAM") != nullptr) return;
  ::openlog("BrisvelServerEngine", LOG_PID, LOG_DAEMON);
  ::syslog(priority, "%s", text.c_str());
}

// The service's own lines: standard error and the system log.
void logLine(const std::string& text) { plat::ServiceLog(text); }

// The signals the watcher takes: SIGTERM and SIGINT run the orderly stop; SIGHUP, SIGUSR1
// and SIGUSR2 (whose default would end the process without its stop, unsaved) are logged
// and ignored: the engine has nothing to reload (its settings change through the
// administration endpoint, which saves them) and a hang-up of the terminal it was started
// from is no reason to stop every server.
sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  return set;
}

// Takes the watched signals on the service loop through a signalfd (they are blocked
// in every thread, so only this descriptor receives them). Without one (no descriptor
// left at start) the signals are unblocked again: their default action still ends
// the engine, if without its orderly stop.
class SignalWatcher {
 public:
  explicit SignalWatcher(plat::LoopId loop) : loop_(loop) {
    const sigset_t set = watchedSignals();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0 || !watch_.select(fd_, window_.id(), plat::WM_SOCKET_SELECT, plat::FD_READ)) {
      plat::ServiceLog(std::string("signals are not watched (") + std::strerror(errno) +
                       "): SIGTERM and SIGINT end the engine without its orderly stop");
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  }
  ~SignalWatcher() {
    watch_.clear(fd_ >= 0);
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  void OnReady() {
    signalfd_siginfo info;
    ssize_t got;
    while ((got = ::read(fd_, &info, sizeof info)) == static_cast<ssize_t>(sizeof info)) {
      const int sig = static_cast<int>(info.ssi_signo);
      if (sig == SIGTERM || sig == SIGINT) {
        plat::PostQuit(loop_, 0);
        // Later signals during the stop stay pending on the descriptor: ignored.
      } else {
        plat::ServiceLog(std::string("signal SIG") + sigabbrev_np(sig) + " ignored (SIGTERM or SIGINT stops the engine)");
      }
    }
    watch_.noteRecv(got, sizeof info);
  }

  plat::LoopId loop_;
  int fd_ = -1;
  plat::Window window_{[this](plat::Message&) { OnReady(); }};
  plat::SocketWatch watch_;
};

// One word of a unit's command line: quoted when it holds blanks, quotes or
// backslashes; '%' (specifiers) and '$' (variables) escaped, so a path stays as it is.
std::string unitWord(const std::string& word) {
  std::string out;
  bool quote = word.empty();
  for (const char c : word) {
    if (c == '%' || c == '$') out += c;
    if (c == '"' || c == '\\') out += '\\';
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quote = true;
    out += c;
  }
  return quote ? "\"" + out + "\"" : out;
}

}  // namespace

BVService::BVService() = default;

BVService::~BVService() {
  if (!started_) {
    // A failed start frees nothing that would save: the objects are left to the end of
    // the process, so no file is written.
    (void)admin_.release();
    (void)container_.release();
  }
}

bool BVService::ServiceStart() {
  // 0. Temporary files of saves that a crash interrupted (before anything is saved).
  if (const int n = RemoveLeftoverTempFiles(ConfigFolder()); n > 0)
    logLine("removed " + std::to_string(n) + " temporary file(s) of interrupted configuration saves");
  // ... and the hidden files of web uploads it cut (before any server runs).
  if (const int n = RemoveUnfinishedUploads(); n > 0)
    logLine("removed " + std::to_string(n) + " hidden file(s) of interrupted web uploads");
  // 1. The ini lock. The message catalogue is built with the first administration
  // message that needs it, not here: a server nobody administers never holds it.
  CreateIniFileLock();
  // 2. Ratio choices.
  ratioChoices_ = std::make_unique<std::vector<std::string>>();
  CreateRatioChoices(*ratioChoices_);
  // 3. The container: reads the main file, creates and queues the configured servers.
  container_ = std::make_unique<serverContainer>();
  // 4. The endpoint, started at once.
  admin::AdminServer::RegisterOwnHandlers();
  admin_ = std::make_unique<admin::AdminServer>(container_.get());
  container_->OnRestartAdmin = [this] { admin_->Restart(); };
  container_->OnAddressStatus = [this](const std::string& text) {
    if (admin_) admin_->IPStatusString = text;
  };
  if (!admin_->Start()) {
    systemLog(admin_->StartError(), LOG_ERR);  // standard error has it already
    return false;
  }
  started_ = true;
  logLine("administration endpoint listening on " + admin_->Addr() + ":" + admin_->Port() +
          " (configuration folder " + ConfigFolder() + ")");
  if (admin_->Admins().RootPasswordEmpty())
    logLine("root has no password: root is accepted only from this machine (loopback) until "
            "a password is set");
  plat::NotifyServiceManager("READY=1");
  // 6. Servers start only once the endpoint listens.
  container_->StartAll();
  return true;
}

void BVService::ServiceShutdown() {
  if (!started_) return;
  plat::NotifyServiceManager("STOPPING=1");
  if (container_) container_->StopAll();
  admin_.reset();
  container_.reset();
  ratioChoices_.reset();
  started_ = false;
  logLine("stopped");
}

void BVService::Quit() { plat::PostQuitMessage(0); }

int BVService::Run() {
  // The signals are blocked in every thread; the watcher takes them on this loop.
  const sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  plat::SetMainLoop(loop.id());
  // As on every loop thread: an idle spell hands unused memory back.
  loop.setIdleCall(plat::kThreadCacheIdleRelease, plat::ReleaseIdleMemory);
  SignalWatcher watcher(loop.id());
  if (!ServiceStart()) return 1;
  loop.Run();
  ServiceShutdown();
  return 0;
}

namespace {

// What the service may do: listen on ports below 1024, nothing else privileged.
constexpr char kSandbox[] = R"(UMask=0022
LimitNOFILE=65536
# FTP and web servers may listen on ports below 1024; no other privilege.
AmbientCapabilities=CAP_NET_BIND_SERVICE
CapabilityBoundingSet=CAP_NET_BIND_SERVICE
NoNewPrivileges=yes
# Served folders may lie anywhere, /home and /srv included: ProtectHome is left off.
ProtectSystem=full
PrivateTmp=yes
PrivateDevices=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
RestrictAddressFamilies=AF_INET AF_UNIX AF_NETLINK
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
SystemCallArchitectures=native

)";

}  // namespace

std::string BVService::UnitText(const std::string& programPath, const std::string& configDir) {
  std::string t;
  t += "# " + std::string(kServiceDescription) + "\n";
  t += "# Written by \"BrisvelServerEngine --install\"; the service user comes from\n";
  t += "# sysusers.d/" + std::string(kServiceUser) + ".conf (systemd-sysusers).\n";
  t += "[Unit]\n";
  t += "Description=" + std::string(kServiceDisplayName) + "\n";
  t += "After=network-online.target\nWants=network-online.target\n\n";
  t += "[Service]\nType=notify\n";
  t += "ExecStart=" + unitWord(programPath) + " --config-dir " + unitWord(configDir) + "\n";
  t += "Restart=on-failure\n";
  t += "User=" + std::string(kServiceUser) + "\nGroup=" + std::string(kServiceUser) + "\n";
  const std::string varLib = "/var/lib/";
  if (configDir.compare(0, varLib.size(), varLib) == 0 && configDir.size() > varLib.size())
    t += "StateDirectory=" + unitWord(configDir.substr(varLib.size())) + "\nStateDirectoryMode=0700\n";
  t += kSandbox;
  t += "[Install]\nWantedBy=multi-user.target\n";
  return t;
}

std::string BVService::SysusersText(const std::string& configDir) {
  // The home field takes no quoting: a folder with blanks or specifiers gets none.
  const bool plain = configDir.find_first_of(" \t\"'%\\") == std::string::npos;
  return "u " + std::string(kServiceUser) + " - \"" + std::string(kServiceDisplayName) + "\" " +
         (plain ? configDir : std::string("-")) + "\n";
}

namespace {

// A program in a CMake build tree (bin/ below the folder holding CMakeCache.txt).
bool inBuildTree(const std::string& programPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(programPath).parent_path();
  return fs::exists(folder.parent_path() / "CMakeCache.txt", ec);
}

// Writes text to path through a temporary file and a rename.
bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int BVService::Install(const std::string& programPath, const std::string& configDir, const std::string& unitDir,
                       const std::string& sysusersDir) {
  namespace fs = std::filesystem;
  for (const std::string* p : {&programPath, &configDir})
    for (const char c : *p)
      if (static_cast<unsigned char>(c) < 0x20) {
        logLine("a path with a control character cannot go into a unit file");
        return 1;
      }
  if (inBuildTree(programPath)) {
    logLine(programPath + " runs from its build tree: install it first (cmake --install build, by default "
            "under /usr/local) and run the installed program with --install");
    return 1;
  }
  std::error_code ec;
  const std::string name = std::string(kServiceName) + ".service";
  const fs::path unit = fs::path(unitDir) / name;
  if (!writeFile(unit, UnitText(programPath, configDir))) {
    logLine("cannot write " + unit.string());
    return 1;
  }
  const fs::path users = fs::path(sysusersDir) / (std::string(kServiceUser) + ".conf");
  if (!writeFile(users, SysusersText(configDir))) {
    logLine("cannot write " + users.string());
    return 1;
  }
  // Enabled = linked from the target that starts it at boot (what "enable" does).
  const fs::path wants = fs::path(unitDir) / "multi-user.target.wants";
  fs::create_directories(wants, ec);
  const fs::path link = wants / name;
  fs::remove(link, ec);
  fs::create_symlink(unit, link, ec);
  if (ec) {
    logLine("cannot enable " + name + ": " + ec.message());
    return 1;
  }
  logLine("installed and enabled " + unit.string() + "; run \"systemd-sysusers\" (creates the user " +
          std::string(kServiceUser) + "), \"systemctl daemon-reload\" and \"systemctl start BVService\"");
  return 0;
}

}  // namespace bv::shell
