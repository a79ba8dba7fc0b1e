#include "engine/shell/BVService.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dist/ServiceTemplates.h"
#include "engine/admin/AdminServer.h"
#include "engine/shell/IniReadLog.h"
#include "engine/shell/LogLineBuffer.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/StoreWatch.h"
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

// The service's own lines: standard error and the system log.
void logLine(const std::string& text, plat::LogLevel level = plat::LogLevel::Info) { plat::ServiceLog(text, level); }

// The signals the watcher takes: SIGTERM and SIGINT run the orderly stop; SIGHUP reopens
// the log files (logrotate's convention: a file it renamed gives way to a new one of the
// old name) and is otherwise ignored; SIGUSR1 and SIGUSR2 are logged and ignored. None of
// them ends the process without its stop, unsaved: the engine has nothing to reload (its
// settings change through the administration endpoint, which saves them) and a hang-up
// of the terminal it was started from is no reason to stop every server.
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
                           "): SIGTERM and SIGINT end the engine without its orderly stop",
                       plat::LogLevel::Warning);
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
      } else if (sig == SIGHUP) {
        RequestLogReopen();
        plat::ServiceLog("signal SIGHUP: log files are reopened (each before its next line, within seconds)");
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

// One warning per line of the configuration files read at start that has no effect: a
// repeated section or key, a section or key no reader asked for (misspelt, or in the
// wrong section).
constexpr size_t kMaxIgnoredLinesNamed = 20;

void ReportIgnoredConfigLines(const IniReadLog::Files& files) {
  const std::string folder = ConfigFolder();
  for (const auto& [path, reads] : files) {
    // The text as the engine first read it: a save since may have merged a repeated
    // section into the first one. A file made during the start is read as it is now.
    std::string bytes;
    if (reads.firstText) {
      bytes = *reads.firstText;
    } else {
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string name = path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
    const std::vector<std::string> lines = UnreadIniLines(bytes, reads);
    // A file of thousands of stray lines gives a few warnings, not a flood of the journal.
    for (size_t i = 0; i < lines.size() && i < kMaxIgnoredLinesNamed; ++i)
      plat::ServiceLog("warning: " + name + " " + lines[i], plat::LogLevel::Warning);
    if (lines.size() > kMaxIgnoredLinesNamed)
      plat::ServiceLog("warning: " + name + ": " + std::to_string(lines.size() - kMaxIgnoredLinesNamed) +
                           " more lines ignored",
                       plat::LogLevel::Warning);
  }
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
  // Which sections and keys of its files the engine asks for while it starts.
  IniReadLog::Start();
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
    IniReadLog::Stop();  // the endpoint said why, in one line
    return false;
  }
  started_ = true;
  logLine("administration endpoint listening on " + admin_->Addr() + ":" + admin_->Port() +
          " (configuration folder " + ConfigFolder() + ")");
  if (admin_->Admins().RootPasswordEmpty())
    plat::ServiceLog("warning: root has no password: any program on this machine can administer the engine "
                     "as root (root is accepted only from this machine until a password is set with "
                     "CHANGE_ADMIN_PASSWORD)",
                     plat::LogLevel::Warning);
  plat::NotifyServiceManager("READY=1");
  // 6. Servers start only once the endpoint listens.
  container_->StartAll();
  ReportIgnoredConfigLines(IniReadLog::Stop());
  return true;
}

bool BVService::ServiceShutdown() {
  if (!started_) return true;
  plat::NotifyServiceManager("STOPPING=1");
  StoreWatch watch;  // the servers, the endpoint and the container save on this thread
  if (container_) container_->StopAll();
  admin_.reset();
  container_.reset();
  ratioChoices_.reset();
  started_ = false;
  if (watch.Failed()) {
    plat::ServiceLog("stopped, but the configuration was not saved whole (" + watch.FirstFailure() +
                         "): the next start finds what was stored before",
                     plat::LogLevel::Error);
    return false;
  }
  logLine("stopped");
  return true;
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
  return ServiceShutdown() ? 0 : 1;
}

namespace {

// Replaces every "@NAME@" of a template by its value; a placeholder line whose value is
// empty goes with its line.
std::string fillTemplate(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    const std::string mark = "@" + name + "@";
    if (value.empty()) {
      for (size_t at; (at = out.find(mark + "\n")) != std::string::npos;) out.erase(at, mark.size() + 1);
    }
    for (size_t at = 0; (at = out.find(mark, at)) != std::string::npos; at += value.size()) out.replace(at, mark.size(), value);
  }
  return out;
}

}  // namespace

std::string BVService::UnitText(const std::string& programPath, const std::string& configDir) {
  const std::string varLib = "/var/lib/";
  std::string state;
  if (configDir.compare(0, varLib.size(), varLib) == 0 && configDir.size() > varLib.size())
    state = "StateDirectory=" + unitWord(configDir.substr(varLib.size())) + "\nStateDirectoryMode=0700";
  return fillTemplate(dist::k_BVService_service_in,
                      {{"BV_EXEC_START", unitWord(programPath) + " --config-dir " + unitWord(configDir)},
                       {"BV_STATE_DIRECTORY", state}});
}

std::string BVService::SysusersText(const std::string& configDir) {
  // The home field takes no quoting: a folder with blanks or specifiers gets none.
  const bool plain = configDir.find_first_of(" \t\"'%\\") == std::string::npos;
  return fillTemplate(dist::k_brisvel_sysusers_in, {{"BV_HOME", plain ? configDir : std::string("-")}});
}

std::string BVService::LogrotateText(const std::string& configDir) {
  std::string folder;  // inside double quotes: a '"' or '\' of the path is escaped
  for (const char c : configDir + "/logs") {
    if (c == '"' || c == '\\') folder += '\\';
    folder += c;
  }
  return fillTemplate(dist::k_brisvel_logrotate_in, {{"BV_LOG_FOLDER", folder}});
}

namespace {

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
                       const std::string& sysusersDir, const std::string& logrotateDir) {
  namespace fs = std::filesystem;
  for (const std::string* p : {&programPath, &configDir})
    for (const char c : *p)
      if (static_cast<unsigned char>(c) < 0x20) {
        logLine("a path with a control character cannot go into a unit file", plat::LogLevel::Error);
        return 1;
      }
  if (IsBuildTreeProgram(programPath)) {
    logLine(programPath + " runs from its build tree: install it first (cmake --install build, by default "
            "under /usr/local) and run the installed program with --install", plat::LogLevel::Error);
    return 1;
  }
  std::error_code ec;
  const std::string name = std::string(kServiceName) + ".service";
  const fs::path unit = fs::path(unitDir) / name;
  if (!writeFile(unit, UnitText(programPath, configDir))) {
    logLine("cannot write " + unit.string(), plat::LogLevel::Error);
    return 1;
  }
  const fs::path users = fs::path(sysusersDir) / (std::string(kServiceUser) + ".conf");
  if (!writeFile(users, SysusersText(configDir))) {
    logLine("cannot write " + users.string(), plat::LogLevel::Error);
    return 1;
  }
  const fs::path rotation = fs::path(logrotateDir) / std::string(kServiceUser);
  if (!writeFile(rotation, LogrotateText(configDir))) {
    logLine("cannot write " + rotation.string(), plat::LogLevel::Error);
    return 1;
  }
  // Enabled = linked from the target that starts it at boot (what "enable" does).
  const fs::path wants = fs::path(unitDir) / "multi-user.target.wants";
  fs::create_directories(wants, ec);
  const fs::path link = wants / name;
  fs::remove(link, ec);
  fs::create_symlink(unit, link, ec);
  if (ec) {
    logLine("cannot enable " + name + ": " + ec.message(), plat::LogLevel::Error);
    return 1;
  }
  logLine("installed and enabled " + unit.string() + " (logs rotated by " + rotation.string() +
          "); run \"systemd-sysusers\" (creates the user " +
          std::string(kServiceUser) + "), \"systemctl daemon-reload\" and \"systemctl start BVService\"");
  return 0;
}

}  // namespace bv::shell
