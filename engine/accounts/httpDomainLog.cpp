// httpDomainPermissions: the access log. Mode 1 writes the engine's own lines, mode 2
// the W3C extended log; either can go to the screen log (at most 2001 stamped lines)
// and to a file that rotates by age. One recursive log lock serialises the file, the
// rotation and the screen log; the web server may hold it around a write. While lines
// go to the file only (no screen log), a writer stages its line without that lock
// (LogLineStages) and the lines reach the file in the order they were written: when a
// stage holds a batch, at the server's tick (FlushLog), and before anything else is
// written, closed or rotated. Texts reach the file with their control characters
// written %XX, so no request can forge a line.
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/Stamps.h"
#include "protocol/CommaText.h"

namespace bv::accounts {

// --- writers --------------------------------------------------------------------------------------

void httpDomainPermissions::WriteLogLine(std::string_view text, std::string_view siteName) {
  if (text.empty()) return;
  // Escaped before the lock, and copied only when there is something to escape.
  std::string escapedText;
  const std::string_view clean = NeedsLogEscape(text) ? std::string_view(escapedText = EscapeLogText(text)) : text;
  if (MayStage(1)) {
    StageLine(clean);
    return;
  }
  std::unique_lock<plat::ShortRecursiveLock> guard(logLock_);
  if (logMode_ != 1) return;
  DrainStagedLines();
  if (screenLogging_) {
    std::string screen = EscapeLogText(siteName);
    screen.append(" - ").append(clean);
    AddEscapedScreenLine(screen);
  }
  RotatingLogFile::TakenBatch taken = AppendEscapedToFile(1, clean);
  guard.unlock();
  file_.WriteTaken(std::move(taken));
}

void httpDomainPermissions::WriteW3CLogLine(std::string_view line, std::string_view) {
  if (line.empty()) return;
  // Escaped before the lock (every request of the domain writes here), and copied only
  // when there is something to escape: the lock covers only the stores, and a batch of
  // lines that this line completes is written after it is released.
  std::string escapedLine;
  const std::string_view clean = NeedsLogEscape(line) ? std::string_view(escapedLine = EscapeLogText(line)) : line;
  if (MayStage(2)) {
    StageLine(clean);
    return;
  }
  std::unique_lock<plat::ShortRecursiveLock> guard(logLock_);
  DrainStagedLines();
  AddEscapedScreenLine(clean);
  RotatingLogFile::TakenBatch taken = AppendEscapedToFile(2, clean);
  guard.unlock();
  file_.WriteTaken(std::move(taken));
}

bool httpDomainPermissions::MayStage(int mode) const {
  const int staged = stagedMode_.load(std::memory_order_relaxed);
  if (staged == 0 || (mode == 1 && staged != 1)) return false;
  // A line that finds the file due for rotation takes the locked path, which rotates.
  const int64_t now = static_cast<int64_t>(Now());
  return now > notDueAfter_.load(std::memory_order_relaxed) && now < notDueBefore_.load(std::memory_order_relaxed);
}

void httpDomainPermissions::StageLine(std::string_view escaped) {
  const size_t held = stagedLines_.Add(escaped);
  if (held < shell::kLogBatchLines) return;
  // A batch is staged: drain unless another writer is draining already (that drain or
  // the next takes these lines); a stage far past a batch waits for its turn.
  if (held < 16 * shell::kLogBatchLines) {
    if (!logLock_.try_lock()) return;
  } else {
    logLock_.lock();
  }
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_, std::adopt_lock);
  DrainStagedLines();
}

void httpDomainPermissions::DrainStagedLines() {
  if (stagedLines_.Empty()) return;
  // Staged lines were written while the file was not due: they belong to it, even when
  // it is due by now (the next line written rotates it, after these).
  stagedLines_.Drain([&](std::string_view escaped) {
    if (fileLogging_) file_.Write(escaped);
  });
}

void httpDomainPermissions::RefreshRotationWindow() {
  int64_t after = INT64_MIN, before = INT64_MAX;
  if (file_.IsOpen() && (rotationDay_ != 0 || rotationHour_ != 0)) {
    // Due once the clock is as many whole hours from the file's date, either way.
    const int64_t span = (static_cast<int64_t>(rotationDay_) * 24 + rotationHour_) * 3600;
    after = file_.FileDate() - span;
    before = file_.FileDate() + span;
  }
  notDueAfter_.store(after, std::memory_order_relaxed);
  notDueBefore_.store(before, std::memory_order_relaxed);
}

void httpDomainPermissions::RefreshStaging() {
  // Lines already staged keep their place: the locked path drains them before it writes.
  stagedMode_.store(fileLogging_ && !screenLogging_ ? logMode_ : 0, std::memory_order_relaxed);
}

RotatingLogFile::TakenBatch httpDomainPermissions::AppendEscapedToFile(int mode, std::string_view escaped) {
  if (!fileLogging_) return {};
  if (!rotating_ && IsLogRotationDue()) RotateLog(mode);
  return file_.Append(escaped);
}

void httpDomainPermissions::WriteW3CLogHeader() {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  // A rotation due now starts the new file with its own header: write it only once.
  if (fileLogging_ && !rotating_ && IsLogRotationDue()) {
    RotateLog(2);
    return;
  }
  DrainStagedLines();
  for (const std::string& line : BuildW3CHeader(logFields_, LocalTimeOf(Now()))) {
    AddEscapedScreenLine(line);
    if (fileLogging_) file_.Write(line);
  }
}

void httpDomainPermissions::StartLog() {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  if (logMode_ == 2) WriteW3CLogHeader();
}

// --- the file -------------------------------------------------------------------------------------

bool httpDomainPermissions::OpenLogFile() {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  DrainStagedLines();
  file_.Close();
  fileMode_ = 0;
  if (logMode_ != 1 && logMode_ != 2) return false;
  const std::string& name = logMode_ == 1 ? logFile_ : logFileELFF_;
  if (name.empty()) return false;
  const bool created = file_.Open(name);
  RefreshRotationWindow();
  if (file_.IsOpen()) {
    fileMode_ = logMode_;
  } else {
    Log("cannot open the log file " + LogFileNameOf(name) + "; its lines are dropped");
  }
  return created;
}

void httpDomainPermissions::CloseLogFile() {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  DrainStagedLines();
  file_.Close();
  fileMode_ = 0;
  RefreshRotationWindow();
}

void httpDomainPermissions::FlushLog() {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  DrainStagedLines();
  if (fileLogging_) file_.Flush();
}

bool httpDomainPermissions::IsLogRotationDue() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return file_.IsRotationDue(rotationDay_, rotationHour_);
}

void httpDomainPermissions::RotateLog(int mode) {
  rotating_ = true;
  CloseLogFile();
  const std::string stamp = RotationStamp(2, LocalTimeOf(Now()));
  const std::string old = logCounter_;
  logCounter_ = stamp;
  if (mode == 1) {
    logFile_ = RotatedLogPath(1, LogFileNameOf(logFile_), old, stamp);
  } else {
    logFileELFF_ = RotatedLogPath(2, LogFileNameOf(logFileELFF_), old, stamp);
  }
  OpenLogFile();
  if (mode == 2) WriteW3CLogHeader();
  rotating_ = false;
}

// --- screen log ------------------------------------------------------------------------------------

void httpDomainPermissions::AddScreenLogLine(std::string_view text) {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  if (screenLogging_) AddEscapedScreenLine(EscapeLogText(text));
}

void httpDomainPermissions::AddEscapedScreenLine(std::string_view escaped) {
  if (!screenLogging_) return;
  if (screenLog_.size() > kScreenLogLimit) screenLog_.pop_front();
  lastStamp_ = shell::NextStamp(lastStamp_);
  screenLog_.push_back(shell::StampedLine(lastStamp_, escaped));
}

std::vector<std::string> httpDomainPermissions::GetStampedScreenLogSince(uint64_t since) const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  if (!screenLogging_) return {};
  // Lines are in stamp order: bisect for the first one after `since`.
  size_t low = 0, high = screenLog_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (shell::StampOfLine(screenLog_[mid]) > since) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return std::vector<std::string>(screenLog_.begin() + static_cast<std::ptrdiff_t>(low), screenLog_.end());
}

std::string httpDomainPermissions::GetScreenLogLines(uint64_t since) const {
  std::vector<std::string> texts = GetStampedScreenLogSince(since);
  for (std::string& line : texts) line = std::string(shell::TextOfStampedLine(line));
  return protocol::CommaText::join(texts);
}

size_t httpDomainPermissions::GetScreenLogLineCount() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return screenLog_.size();
}

void httpDomainPermissions::ClearScreenLog() {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  screenLog_.clear();
}

// --- settings ---------------------------------------------------------------------------------------

void httpDomainPermissions::SetLogFields(std::string_view commaText) {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  W3CFieldsFromText(commaText, logFields_);
}

std::string httpDomainPermissions::GetLogFields() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return W3CFieldsToText(logFields_);
}

W3CFieldFlags httpDomainPermissions::GetLogFieldFlags() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return logFields_;
}

// Each change also renews what the writers read without the lock.
#define BV_LOG_ACCESSORS(Name, field, renew)                     \
  int32_t httpDomainPermissions::Get##Name() const {             \
    std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);   \
    return field;                                                \
  }                                                              \
  void httpDomainPermissions::Set##Name(int32_t value) {         \
    std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);   \
    field = value;                                               \
    renew();                                                     \
  }

BV_LOG_ACCESSORS(HTTPLogMode, logMode_, RefreshStaging)
BV_LOG_ACCESSORS(LogFileRotationDay, rotationDay_, RefreshRotationWindow)
BV_LOG_ACCESSORS(LogFileRotationHour, rotationHour_, RefreshRotationWindow)

#undef BV_LOG_ACCESSORS

std::string httpDomainPermissions::GetHTTPLogFile() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return logFile_;
}

// An empty name means the default file beside the other logs: a domain with file
// logging on always writes somewhere an administrator can find.
bool httpDomainPermissions::SetHTTPLogFile(std::string_view path) {
  if (!IsStorableListText(path)) return false;
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  logFile_ = path.empty() ? DefaultLogFile(false) : std::string(path);
  return true;
}

std::string httpDomainPermissions::GetHTTPLogFileELFF() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return logFileELFF_;
}

bool httpDomainPermissions::SetHTTPLogFileELFF(std::string_view path) {
  if (!IsStorableListText(path)) return false;
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  logFileELFF_ = path.empty() ? DefaultLogFile(true) : std::string(path);
  return true;
}

std::string httpDomainPermissions::GetLogCounter() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return logCounter_;
}

void httpDomainPermissions::SetLogCounter(std::string_view counter) {
  if (!shell::IniFile::IsStorableValue(counter)) return;
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  logCounter_ = std::string(counter);
}

bool httpDomainPermissions::GetFileLoggingEnabled() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return fileLogging_;
}

void httpDomainPermissions::SetFileLoggingEnabled(bool enabled) {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  DrainStagedLines();  // lines staged while file logging was on still reach the file
  fileLogging_ = enabled;
  CloseLogFile();
  RefreshStaging();
  if (enabled) OpenLogFile();
}

bool httpDomainPermissions::GetScreenLoggingEnabled() const {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  return screenLogging_;
}

void httpDomainPermissions::SetScreenLoggingEnabled(bool enabled) {
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  DrainStagedLines();  // lines staged while the screen log was off stay off it
  screenLogging_ = enabled;
  RefreshStaging();
  if (!enabled) screenLog_.clear();
}

}  // namespace bv::accounts
