#include "engine/net/sockets/AcceptKeeper.h"

#include "platform/ProcessLimits.h"
#include "platform/ServiceLog.h"

namespace bv::net {

AcceptKeeper::Source AcceptKeeper::SourceOf(TCustomWSocket& listener) {
  Source s;
  s.accept = [&listener](int& code) { return listener.AcceptHandle(code); };
  s.pause = [&listener](bool paused) {
    if (paused)
      listener.Pause();
    else if (listener.State() == wsListening)
      listener.Resume();
  };
  s.listening = [&listener] { return listener.State() == wsListening; };
  s.where = [&listener] { return listener.Addr() + ":" + std::to_string(listener.LocalPortNumber()); };
  return s;
}

TSocket AcceptKeeper::Accept(TCustomWSocket& listener) { return Accept(SourceOf(listener)); }

TSocket AcceptKeeper::Accept(const Source& source) {
  int code = 0;
  const TSocket handle = source.accept(code);
  if (handle != INVALID_SOCKET) {
    exhausted_ = false;
    return handle;
  }
  if (code == kWSAEWOULDBLOCK) return INVALID_SOCKET;  // nothing queued: no failure
  const bool outOfDescriptors = code == kWSAEMFILE || code == kWSAENOBUFS;
  // Before anything else (a log line, an allocation, the sanitizer runtime may need a
  // descriptor): give the spare ones back.
  if (outOfDescriptors) plat::ReleaseSpareDescriptors();
  if (OnDebug) OnDebug(TCustomWSocket::SocketErrorText(code, "Accept"));
  if (!outOfDescriptors) return INVALID_SOCKET;  // a vanished peer (ECONNABORTED) is skipped
  // The connection stays queued: stop being told about it for a moment instead of
  // spinning, then accept again.
  source_ = source;
  source_.pause(true);
  const auto now = std::chrono::steady_clock::now();
  if (!exhausted_ && (!reported_ || now - lastReport_ >= kReportInterval)) {
    reported_ = true;
    lastReport_ = now;
    plat::ServiceLog("running out of file descriptors: " + source_.where() +
                         " takes no more connections until some close",
                     plat::LogLevel::Warning);
  }
  exhausted_ = true;
  const bool roomComing = OnExhausted && OnExhausted();
  const std::chrono::milliseconds wait(roomComing ? kAcceptRetryAfterRoomMs : kAcceptRetryMs);
  if (!retry_) retry_ = std::make_unique<plat::Timer>(wait, [this] { Retry(); });
  retry_->setInterval(wait);
  retry_->setEnabled(true);
  return INVALID_SOCKET;
}

void AcceptKeeper::Retry() {
  // Accept again only while the reserve is whole: connections never take the last
  // descriptors of the process.
  if (!plat::RestoreSpareDescriptors()) return;  // the timer fires again
  retry_->setEnabled(false);
  if (source_.listening && source_.listening()) source_.pause(false);
}

}  // namespace bv::net
