/*
 * Controls one configured FTP server: it loads its settings and accounts, starts and ends the
 * server thread, and keeps the screen log, the log settings and the connection rows that other
 * threads read. LoadAndStart loads the accounts, then the settings, adds the first-run account and
 * may start the thread; Stop and Shutdown save before or after the thread ends. Commands for a
 * running server (tick, kick, PASV address) are posted to the thread's message loop rather than
 * called on it. The log settings and the screen log each have their own mutex, because the server
 * thread and the workers read them while the service thread changes them.
 */
#include "engine/ftp/ftpServer.h"

#include "engine/accounts/ftpPermissions.h"
#include "engine/ftp/FtpLogFormat.h"
#include "engine/ftp/FtpMessages.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/ServerThreadStart.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/StoreJournal.h"
#include "platform/ServiceLog.h"
#include "protocol/CommaText.h"

namespace bv::ftp {
namespace {

// The folder that default log file paths are built in, and the one LoadServerSettings is given.
std::string logFolder() { return shell::ConfigFolder() + "logs/"; }

}  // namespace

ftpServer::ftpServer(shell::serverContainer* container, std::string name)
    : container_(container), name_(std::move(name)),
      accounts_(std::make_unique<accounts::ftpPermissions>(name_)) {
  // Both default paths are set here, so a server whose settings file names no log file still has
  // one; LoadSettings may replace them.
  log_.LogFilePath = DefaultLogFilePath(logFolder(), name_, false);
  log_.LogFilePathELFF = DefaultLogFilePath(logFolder(), name_, true);
}

// Ends the thread without saving, unlike Stop; Join waits until the thread has finished before its
// object is freed.
ftpServer::~ftpServer() {
  if (thread_) {
    thread_->Stop();
    thread_->Join();
    thread_.reset();
  }
}

bool ftpServer::FirstRun() const { return container_ && container_->FirstRun(); }

plat::WindowId ftpServer::ContainerWindow() const { return container_ ? container_->WindowId() : plat::WindowId{}; }

// ---- life --------------------------------------------------------------------------------------

void ftpServer::LoadAndStart(shell::StoreJournal* journal) {
  if (FirstRun()) shell::ListenOnThisMachineFirst(journal, name_, false, shell::names::kUserSetServerIP);
  // Accounts are loaded before AddDefaultAccount, which adds to them on a first run.
  accounts_->Load(journal, FirstRun());
  // A stored server's account file that vanished is named: the server runs without its
  // accounts (the engine's first run has none yet).
  if (!FirstRun() && container_ && container_->LoadingStoredServers()) accounts_->NameMissingAccountFiles();
  LoadSettings();
  AddDefaultAccount(journal);
  // Stored to run, or made by a first run (which asks it to run): started.
  const bool asked = Parameters.StartServerOnNextRun || FirstRun();
  if (asked) Restart(journal);
  // What was asked is stored from now on (a first run's server too), whatever came of the
  // start: a start after an end without the orderly stop's save (kill -9, a crash) runs
  // what ran, and a start that failed is tried again.
  const bool before = Parameters.StartServerOnNextRun;
  // NoteAskedRunState may change StartServerOnNextRun; the settings file is written only when the
  // flag came back different.
  shell::NoteAskedRunState(Parameters.StartServerOnNextRun, asked, IsRunning(), "FTP", name_);
  if (Parameters.StartServerOnNextRun != before) SaveOwnSettings(journal);
}

void ftpServer::Shutdown(shell::StoreJournal* journal) {
  try {
    // A failing end of the thread is swallowed, so the settings and accounts below are still
    // saved.
    EndThread();
  } catch (...) {
  }
  // Saved once, after the thread ended: the settings, then the accounts as Unload stores
  // them (a file that cannot be written is named once).
  SaveOwnSettings(journal);
  accounts_->Unload(journal);
}

void ftpServer::LoadSettings() {
  shell::ServerIni ini(name_, false);
  // Without a settings file settingsRead_ stays false, and Parameters and log_ keep their values.
  if (!ini) return;
  settingsRead_ = true;
  try {
    // The log settings are copied under the lock and parsed outside it, so threads reading them
    // are not held up by the file read. If an exception is thrown, log_ keeps its old value.
    ftpLogSettings log;
    {
      std::lock_guard<std::mutex> g(logSettingsLock_);
      log = log_;
    }
    LoadServerSettings(*ini, name_, logFolder(), Parameters, log);
    // Mode 2 reads the ELFF path key and mode 1 the plain one. When file logging is on and that
    // key is empty, the warning names the path the copy now holds.
    const std::string_view nameKey = log.LogMode == 2 ? shell::names::kLogFilePathELFF : shell::names::kLogFilePath;
    if (log.FileLoggingEnabled && (log.LogMode == 1 || log.LogMode == 2) &&
        ini->ReadString(shell::names::kServerData, nameKey, "").empty())
      plat::ServiceLog("FTP server \"" + name_ + "\": file logging is on and names no log file: logging to " +
                           (log.LogMode == 2 ? log.LogFilePathELFF : log.LogFilePath),
                       plat::LogLevel::Warning);
    // The parsed log settings replace log_ in one step under the lock.
    std::lock_guard<std::mutex> g(logSettingsLock_);
    log_ = log;
  } catch (...) {
  }
}

void ftpServer::SaveSettings(shell::StoreJournal* journal) {
  SaveOwnSettings(journal);
  accounts_->Save(journal);
}

void ftpServer::SaveOwnSettings(shell::StoreJournal* journal) {
  // A settings file that cannot be read or written is named by the accounts' save, which
  // writes the same file; the account files are saved all the same.
  shell::ServerIni ini(name_, false);
  try {
    if (ini && shell::MaySaveServerSettings(*ini, settingsRead_)) {
      SaveServerSettings(*ini, Parameters, GetLogSettings());
      ini->UpdateFile(journal);
    }
  } catch (...) {
  }
}

bool ftpServer::ReloadStored(shell::StoreJournal* journal) {
  // The server thread runs with a copy of the settings taken at its start: settings
  // that come back different need a restart to be the ones it runs with.
  auto storedText = [this] {
    shell::IniFile ini;
    SaveServerSettings(ini, Parameters, GetLogSettings());
    return ini.ToText();
  };
  const std::string before = storedText();
  LoadSettings();
  const bool readBack = accounts_->ReloadStored(journal);
  if (IsRunning() && storedText() != before) Restart(journal);
  // The result is the accounts' reload result; the settings' outcome is not part of it.
  return readBack;
}

bool ftpServer::StoredToRun() const {
  shell::ServerIni ini(name_, false);
  if (!ini) return false;
  // The settings are read into locals, so the stored flag is returned without touching Parameters
  // or log_.
  ftpServerParameters stored;
  ftpLogSettings log;
  LoadServerSettings(*ini, name_, logFolder(), stored, log);
  return stored.StartServerOnNextRun;
}

void ftpServer::AddDefaultAccount(shell::StoreJournal* journal) {
  // The anonymous account and its root folder are made on a first run only; download, list,
  // change-folder and inherit rights are granted on that root.
  if (!FirstRun()) return;
  accounts_->AddUser(journal, shell::names::kAnonymousAccount, "", shell::names::kDefaultGroup);
  const std::string root = accounts_->GetDefaultRootFolder();
  std::error_code ec;
  shell::CreateFolders(journal, root, ec);
  accounts_->GrantDownload(shell::names::kAnonymousAccount, root);
  accounts_->GrantList(shell::names::kAnonymousAccount, root);
  accounts_->GrantChangeDir(shell::names::kAnonymousAccount, root);
  accounts_->GrantInherit(shell::names::kAnonymousAccount, root);
  if (auto a = accounts_->FindAccount(shell::names::kAnonymousAccount)) a->SetHomeFromFirstPath();
}

void ftpServer::Start() {
  // Start neither restarts a running server nor saves anything.
  if (IsRunning()) return;
  // Started means listening: a listener that cannot open (its port taken) leaves the
  // server stopped, as the container and the administrator then see it.
  if (!shell::StartServerThread(thread_, *this, Parameters)) return;
  // A server started after a detection announces that address at once, not only after
  // the next one.
  if (container_ && !container_->AnnouncedWanAddress().empty())
    AnnounceWanAddress(container_->AnnouncedWanAddress(), container_->AnnouncedLanAddress());
}

void ftpServer::Stop(shell::StoreJournal* journal) {
  SaveSettings(journal);
  EndThread();
}

// Nothing happens without a thread object. The stop line reaches the screen log only in log mode
// 1, and only while screen logging is on.
void ftpServer::EndThread() {
  if (!thread_) return;
  thread_->Stop();
  thread_->Join();
  thread_.reset();
  if (GetLogMode() == 1)
    AddScreenLogLine("! FTP server stopped (" + LogDateTime(1, LocalTimeOf(::time(nullptr))) + ")");
  // The client count is zeroed after the thread has ended, so no connection can report a count
  // afterwards.
  Parameters.ClientCount = 0;
}

// Stop saves the settings and accounts before the thread ends, so a restart writes the settings
// file even when no thread was running.
void ftpServer::Restart(shell::StoreJournal* journal) {
  Stop(journal);
  Start();
}

// A thread object that has finished counts as stopped, even though thread_ still holds it.
bool ftpServer::IsRunning() const { return thread_ && thread_->Started() && !thread_->Finished(); }

bool ftpServer::IsServing() const { return IsRunning() && thread_->Listening(); }

int ftpServer::ListenPort() const { return IsRunning() ? thread_->ListenPort() : 0; }

void ftpServer::PostTick(uint32_t seconds) {
  // The tick is posted only while running, whereas a kick is posted whenever a thread object
  // exists.
  if (IsRunning()) plat::PostThreadMessage(thread_->loopId(), shell::WM_FTPSERVER_TICK, seconds, 0);
}

void ftpServer::SetTransferTotals(uint64_t received, uint64_t sent) {
  BytesReceived = received;
  BytesSent = sent;
}

void ftpServer::KickClient(const std::string& address, const std::string& port) {
  if (!thread_) return;
  plat::PostThreadMessage(thread_->loopId(), WM_FTPSERVER_KICK_CLIENT, 0, 0,
                          plat::MakePayload<KickTarget>(KickTarget{address, port}));
}

void ftpServer::KickAllClients() {
  if (thread_) plat::PostThreadMessage(thread_->loopId(), WM_FTPSERVER_KICK_ALL);
}

void ftpServer::PostPasvAddress(const std::string& wan, const std::string& lan) {
  if (thread_)
    plat::PostThreadMessage(thread_->loopId(), shell::WM_FTPSERVER_SET_PASV_ADDRESS, 0, 0,
                            plat::MakePayload<PasvAddressTexts>(PasvAddressTexts{wan, lan}));
}

void ftpServer::AnnounceWanAddress(const std::string& wan, const std::string& lan) {
  // Both ManualPASVPortsEnabled and PASVWANIP must be on; otherwise the address is ignored.
  if (Parameters.ManualPASVPortsEnabled && Parameters.PASVWANIP) PostPasvAddress(wan, lan);
}

std::string ftpServer::PasvAddress() const { return IsRunning() ? thread_->PasvAddress() : std::string(); }

// ---- screen log ------------------------------------------------------------------------------------

void ftpServer::AddScreenLogLine(const std::string& text) {
  if (!GetScreenLoggingEnabled()) return;
  std::lock_guard<std::mutex> g(screenLogLock_);
  // The log holds at most kScreenLogMaxLines lines. With 2001 lines already held, the oldest is
  // dropped before the new one is pushed, so the size stays at 2001.
  if (screenLog_.size() >= kScreenLogMaxLines) screenLog_.erase(screenLog_.begin());
  // Each line gets the next stamp, so a reader can ask for only what follows the last stamp it
  // saw.
  lastStamp_ = shell::NextStamp(lastStamp_);
  screenLog_.push_back(shell::StampedLine(lastStamp_, text));
}

std::string ftpServer::GetScreenLogSince(uint64_t stamp) {
  if (!GetScreenLoggingEnabled()) return {};
  std::lock_guard<std::mutex> g(screenLogLock_);
  if (screenLog_.empty()) return {};
  const int first = shell::FirstLineAfterStamp(screenLog_, 0, 0, stamp);
  // A negative index is taken to mean there is nothing after the stamp.
  if (first < 0) return {};
  std::vector<std::string> texts;
  for (size_t i = static_cast<size_t>(first); i < screenLog_.size(); ++i)
    texts.emplace_back(shell::TextOfStampedLine(screenLog_[i]));
  // Returns the texts without their stamps, joined as comma text.
  return protocol::CommaText::join(texts);
}

std::vector<std::string> ftpServer::ScreenLogLines() {
  std::lock_guard<std::mutex> g(screenLogLock_);
  // Returns a copy made under the lock, with the stamps still on the lines.
  return screenLog_;
}

void ftpServer::ClearScreenLog() {
  std::lock_guard<std::mutex> g(screenLogLock_);
  screenLog_.clear();
}

// ---- log settings ------------------------------------------------------------------------------------

#define BV_LOG_PROPERTY(Type, Name)                          \
  Type ftpServer::Get##Name() const {                        \
    std::lock_guard<std::mutex> g(logSettingsLock_);         \
    return log_.Name;                                        \
  }
BV_LOG_PROPERTY(int32_t, LogMode)
BV_LOG_PROPERTY(int32_t, LogFileRotationDay)
BV_LOG_PROPERTY(int32_t, LogFileRotationHour)
BV_LOG_PROPERTY(std::string, LogFilePath)
BV_LOG_PROPERTY(std::string, LogFilePathELFF)
BV_LOG_PROPERTY(std::string, LogCounter)
BV_LOG_PROPERTY(bool, FileLoggingEnabled)
BV_LOG_PROPERTY(bool, ScreenLoggingEnabled)
#undef BV_LOG_PROPERTY

ftpLogSettings ftpServer::GetLogSettings() const {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  return log_;
}

void ftpServer::SetLogMode(int32_t v) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  log_.LogMode = v;
}
void ftpServer::SetLogFileRotationDay(int32_t v) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  log_.LogFileRotationDay = v;
}
void ftpServer::SetLogFileRotationHour(int32_t v) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  log_.LogFileRotationHour = v;
}
void ftpServer::SetLogFilePath(const std::string& v) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  // An empty path falls back to the default path for this server's name.
  log_.LogFilePath = v.empty() ? DefaultLogFilePath(logFolder(), name_, false) : v;
}
void ftpServer::SetLogFilePathELFF(const std::string& v) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  log_.LogFilePathELFF = v.empty() ? DefaultLogFilePath(logFolder(), name_, true) : v;
}
void ftpServer::SetLogCounter(const std::string& v) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  log_.LogCounter = v;
}
void ftpServer::SetScreenLoggingEnabled(bool v) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  log_.ScreenLoggingEnabled = v;
}

// The lock is released before the thread's log file is closed and reopened, so those calls run
// without it held. The file is reopened only when logging was turned on.
void ftpServer::SetFileLoggingEnabled(bool v) {
  {
    std::lock_guard<std::mutex> g(logSettingsLock_);
    log_.FileLoggingEnabled = v;
  }
  if (thread_ && IsRunning()) {
    thread_->CloseLogFile();
    if (v) thread_->OpenLogFile();
  }
}

// LogFieldFlags takes the lock itself, so none is held here.
std::string ftpServer::GetLogFields() const { return LogFieldsToText(LogFieldFlags()); }

void ftpServer::SetLogFields(const std::string& commaText) {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  LogFieldsFromText(commaText, log_.LogFields);
}

void ftpServer::WriteLogHeaderELFF() {
  if (thread_ && IsRunning()) thread_->WriteLogHeaderELFF();
}

std::array<bool, kLogFieldCount> ftpServer::LogFieldFlags() const {
  std::lock_guard<std::mutex> g(logSettingsLock_);
  return log_.LogFields;
}

// ---- connection rows ------------------------------------------------------------------------------------

void ftpServer::UpdateConnectionRow(const ftpConnectionRow& r) {
  // The row list gets the fields in this order (address, port, user, group, country, folder,
  // command, action as text, progress), which differs from the struct's declaration order.
  rows_.Update({r.peerAddress, r.peerPort, r.user, r.group, r.country, r.folder, r.command, std::to_string(r.action),
                r.progress});
}

// ---- registration -----------------------------------------------------------------------------------

void RegisterFtpServerKind() {
  // The factory passes the container by address; the server keeps that pointer for first-run and
  // announced-address queries.
  shell::RegisterServerKind(shell::ServerKind::Ftp, [](shell::serverContainer& c, const std::string& name) {
    return std::make_unique<ftpServer>(&c, name);
  });
}

}  // namespace bv::ftp
