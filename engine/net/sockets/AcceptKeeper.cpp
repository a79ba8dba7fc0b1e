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
    // The connection is served; when it took one of the descriptors the rest of the
    // process keeps, the listener stops here as if the next accept had failed.
    if (plat::KeepsDescriptorHeadroom(handle, TakesEndpointReserve ? 0 : plat::kEndpointReserve)) {
      exhausted_ = false;
      return handle;
    }
    OutOfDescriptors(source, 0);
    return handle;
  }
  if (code == kWSAEWOULDBLOCK) return INVALID_SOCKET;  // nothing queued: no failure
  if (code == kWSAEMFILE || code == kWSAENOBUFS) {
    OutOfDescriptors(source, code);
    plat::NoteDescriptorsShort();
  } else if (OnDebug) {
    OnDebug(TCustomWSocket::SocketErrorText(code, "Accept"));  // a vanished peer (ECONNABORTED) is skipped
  }
  return INVALID_SOCKET;
}

void AcceptKeeper::OutOfDescriptors(const Source& source, int code) {
  // Before anything else (a log line, an allocation, the sanitizer runtime may need a
  // descriptor): give the spare ones back.
  const int leaves = Leaves();
  plat::ReleaseSpareDescriptors();
  if (OnDebug)
    OnDebug(code != 0 ? TCustomWSocket::SocketErrorText(code, "Accept")
                      : "Accept: fewer than " + std::to_string(leaves) +
                            " descriptors left, no more connections until some close");
  // The connections queued stay queued: stop being told about them for a moment instead
  // of spinning, then accept again.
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
  // Room made on this thread is there at once: the first try comes as soon as this
  // event is handled (never from inside it: resuming accepts again).
  const bool roomComing = OnExhausted && OnExhausted();
  const std::chrono::milliseconds wait(roomComing ? kAcceptRetryOnTheSpotMs : kAcceptRetryMs);
  if (!retry_) retry_ = std::make_unique<plat::Timer>(wait, [this] { Retry(); });
  retry_->setInterval(wait);
  retry_->setEnabled(true);
}

int AcceptKeeper::Leaves() const {
  return plat::DescriptorsToLeave(TakesEndpointReserve ? 0 : plat::kEndpointReserve);
}

void AcceptKeeper::Retry() {
  // Accept again only once the reserve is whole and what the listener leaves free beside
  // it: connections never take the last descriptors of the process, nor those promised.
  // Until then the reserve stays given back, for the connections already served. (What
  // the listener leaves counts the reserve while it is given back: it is taken back only
  // when both are there, never from under a transfer.)
  if (!plat::DescriptorsFree(Leaves()) || !plat::RestoreSpareDescriptors()) {
    plat::ReleaseSpareDescriptors();
    // The room was not made on the spot: it comes as other threads close connections.
    if (retry_->interval() < std::chrono::milliseconds(kAcceptRetryAfterRoomMs))
      retry_->setInterval(std::chrono::milliseconds(kAcceptRetryAfterRoomMs));
    return;  // the timer fires again
  }
  retry_->setEnabled(false);
  if (source_.listening && source_.listening()) source_.pause(false);
}

}  // namespace bv::net
