// The FTP logs: the mode-1 and mode-2 writers, the W3C header and line, the reply
// logger, and the log file with its rotation. One recursive log lock serialises the
// whole write path (file, buffer, rotation, flush).
#include "engine/ftp/FtpLogFormat.h"
#include "engine/ftp/TFTPServer.h"
#include "engine/ftp/ftpServer.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpServerThread.h"

namespace bv::ftp {

// Each wrapper names the log mode its text belongs to; WriteLog drops the text unless that mode is
// the controller's current one, so callers may call both writers without checking the mode.
void ftpServerThread::WriteLogLine(const std::string& text) { WriteLog(1, text); }
void ftpServerThread::WriteLogLineELFF(const std::string& text) { WriteLog(2, text); }

// The screen gets the line even when file logging is off; the file part runs under logLock_, and
// rotation is checked before each write so that a line written after the rotation moment lands in
// the new file.
void ftpServerThread::WriteLog(int mode, const std::string& text) {
  if (controller_.GetLogMode() != mode) return;
  controller_.AddScreenLogLine(text);
  if (!controller_.GetFileLoggingEnabled()) return;
  std::lock_guard<std::recursive_mutex> g(logLock_);
  RotateIfDue(mode);
  logFile_.Write(text);
}

void ftpServerThread::WriteLogHeaderELFF() {
  // The lock is recursive because this path re-enters it: RotateIfDue calls CloseLogFile,
  // OpenLogFile and this method, and each header line goes through WriteLog, which locks again.
  std::lock_guard<std::recursive_mutex> g(logLock_);
  // A rotation due now starts the new file with its own header: write it only once.
  if (controller_.GetLogMode() == 2 && controller_.GetFileLoggingEnabled() && RotateIfDue(2)) return;
  const auto lines = BuildW3CHeader(controller_.LogFieldFlags(), LocalTimeOf(Clock()()));
  for (const std::string& l : lines) WriteLogLineELFF(l);
}

void ftpServerThread::BuildW3CLogLine(ftpServerClientClass* c, const std::string& status, uint64_t csBytes,
                                      uint64_t scBytes, const std::string& query, const std::string& stem) {
  // The time-taken field is the time since the connection's last recorded activity, in
  // milliseconds.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ftpServerClientClass::Clock::now() -
                                                                              c->LastActivity);
  BuildW3CLogLine(W3CPeer{c->PeerAddrText, c->PeerPortText, c->UserName, c->LocalAddrText, elapsed.count()}, status,
                  csBytes, scBytes, query, stem);
}

void ftpServerThread::BuildW3CLogLine(const W3CPeer& peer, const std::string& status, uint64_t csBytes,
                                      uint64_t scBytes, const std::string& query, const std::string& stem) {
  const auto now = LocalTimeOf(Clock()());
  // Slots 6, 9 and 13 are never filled and stay empty strings; BuildW3CLine receives the field
  // flags along with all the slots.
  std::array<std::string, kLogFieldCount> v;
  v[0] = LogDate(2, now);
  v[1] = LogTime(now);
  v[2] = W3CValue(peer.address);
  v[3] = W3CValue(peer.port);
  v[4] = W3CValue(peer.user);
  v[5] = W3CValue(serverName_);
  v[7] = W3CValue(peer.localAddress);
  // A listen port of 0 is written as "-".
  v[8] = listenPort_.load() ? std::to_string(listenPort_.load()) : "-";
  v[10] = W3CValue(stem);
  v[11] = W3CValue(query);
  v[12] = W3CValue(status);
  // Server-to-client bytes go in slot 14 and client-to-server bytes in slot 15, the reverse of the
  // parameter order.
  v[14] = std::to_string(scBytes);
  v[15] = std::to_string(csBytes);
  v[16] = std::to_string(peer.elapsedMs);
  WriteLogLineELFF(BuildW3CLine(controller_.LogFieldFlags(), v));
}

void ftpServerThread::AnswerToClient(ftpServerClientClass* c, std::string& reply) {
  // The 451 booking happens before the data-command return below, so a given-up transfer is booked
  // even when its log line comes later.
  if (reply.compare(0, 3, "451") == 0 && server_) server_->BookGivenUpTransfer(c);
  const std::string& k = c->LastKeyword;
  // Data commands are logged when their data connection closes.
  if (k == "NLST" || k == "LIST" || k == "STOR" || k == "RETR" || k == "APPE" || k == "MLSD") return;
  const int mode = controller_.GetLogMode();
  // A reply shorter than three characters gives an empty status.
  const std::string status = reply.size() > 2 ? reply.substr(0, 3) : std::string();
  std::lock_guard<std::mutex> g(statsLock_);
  if (mode == 1) {
    WriteLogLine("> " + EscapeLogText(reply) + " [" + c->LocalAddrText + " -> " + ClientTagOf(c) + " (" +
                 LogDateTime(1, LocalTimeOf(Clock()())) + ")]");
  } else if (mode == 2) {
    // The mask overwrites LastParameters itself, so anything that reads it after this point sees
    // the mask, not the password.
    if (IsPasswordCommand(k)) c->LastParameters = "********";
    BuildW3CLogLine(c, status, lastReceived_, lastSent_, c->LastParameters, k);
  }
  // The byte counters are reset after each logged reply so the next line counts only its own
  // traffic; data commands return earlier and keep theirs.
  lastSent_ = lastReceived_ = 0;
}

// ---- the file ---------------------------------------------------------------------------------------

void ftpServerThread::OpenLogFile() {
  std::lock_guard<std::recursive_mutex> g(logLock_);
  if (logFile_.IsOpen()) return;
  const int mode = controller_.GetLogMode();
  if (mode != 1 && mode != 2) return;
  const std::string path = mode == 1 ? controller_.GetLogFilePath() : controller_.GetLogFilePathELFF();
  if (path.empty()) return;
  logFile_.Open(path);
}

void ftpServerThread::CloseLogFile() {
  std::lock_guard<std::recursive_mutex> g(logLock_);
  logFile_.Close();
}

// The mode is ignored: both log kinds rotate on the same day and hour.
bool ftpServerThread::RotationDue(int) {
  return logFile_.IsRotationDue(controller_.GetLogFileRotationDay(), controller_.GetLogFileRotationHour());
}

// Callers hold logLock_; the new stamp replaces the stored counter, and the old counter and the
// stamp together give the renamed path, so the counter always matches the file currently open.
bool ftpServerThread::RotateIfDue(int mode) {
  if (!RotationDue(mode)) return false;
  CloseLogFile();
  const std::string stamp = RotationStamp(mode, LocalTimeOf(Clock()()));
  const std::string old = controller_.GetLogCounter();
  controller_.SetLogCounter(stamp);
  if (mode == 1)
    controller_.SetLogFilePath(RotatedLogPath(1, controller_.GetLogFilePath(), old, stamp));
  else
    controller_.SetLogFilePathELFF(RotatedLogPath(2, controller_.GetLogFilePathELFF(), old, stamp));
  OpenLogFile();
  // The new ELFF file gets its header here, which is why WriteLogHeaderELFF returns without
  // writing when its own check set off the rotation.
  if (mode == 2) WriteLogHeaderELFF();
  return true;
}

}  // namespace bv::ftp
