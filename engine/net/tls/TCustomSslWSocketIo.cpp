// TCustomSslWSocket: plaintext in and out, the network events while TLS runs,
// and the orderly ends of a session (close-notify one way or both ways, close,
// abort). Without TLS every override hands the call down unchanged.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/net/sockets/WSocketErrors.h"
#include "engine/net/tls/Icsssleay.h"
#include "engine/net/tls/TCustomSslWSocket.h"

namespace bv::net {

namespace {
// Ciphertext taken from the kernel per read call, into a block of the reading thread.
// The block is made on the thread's first TLS read: a thread_local array would be
// zero-filled in every thread the program starts, TLS or not.
constexpr int kNetReadSize = 64 * 1024;
char* netBuffer() {
  thread_local std::unique_ptr<char[]> block;
  if (!block) block = std::make_unique_for_overwrite<char[]>(kNetReadSize);
  return block.get();
}

bool established(TSslState s) { return s == sslEstablished || s == sslInShutdown; }
}  // namespace

// ---- ciphertext to the network -------------------------------------------------------------

void TCustomSslWSocket::FlushCipherOut() {
  // The pipe's sink (InitSSLConnection) already put every record in the core
  // send buffer as the library wrote it; this only covers output made before.
  if (!Pipe_.IsOpen()) return;
  Pipe_.DrainCipherOut([this](const char* data, size_t length) {
    TCustomSocksWSocket::PutDataInSendBuffer(data, static_cast<int>(length));
  });
}

void TCustomSslWSocket::PushCipher() {
  if (InPush_ || SocketHandle_ == INVALID_SOCKET || PendingSendBytes_ == 0) return;
  InPush_ = true;
  struct Reset {
    bool& f;
    ~Reset() { f = false; }
  } reset{InPush_};
  TCustomSocksWSocket::TryToSend();
}

int TCustomSslWSocket::SslSendPlain(const void* data, int length) {
  if (length <= 0) return 0;
  TCustomSocksWSocket::PutDataInSendBuffer(data, length);
  PushCipher();
  return length;
}

// ---- plaintext out ---------------------------------------------------------------------------

void TCustomSslWSocket::EncryptPlainOut() {
  if (!Pipe_.IsOpen() || SslState_ != sslEstablished || Pipe_.CloseNotifySent()) return;
  if (!PlainOut_.empty()) {
    const SslPipe::Status st = Pipe_.Write(PlainOut_.data(), static_cast<int>(PlainOut_.size()));
    if (st == SslPipe::Ok)
      PlainOut_.clear();
    else if (st != SslPipe::WantIO)  // WantIO: a renegotiation first; the same bytes go later
      Fail(kWSAECONNABORTED);
  }
  FlushCipherOut();
}

int TCustomSslWSocket::Send(const void* data, int length) {
  if (SslActive()) SslDataSentPending_ = true;
  return TCustomSocksWSocket::Send(data, length);
}

void TCustomSslWSocket::PutDataInSendBuffer(const void* data, int length) {
  if (!SslActive()) return TCustomSocksWSocket::PutDataInSendBuffer(data, length);
  if (length <= 0 || data == nullptr) return;
  // Nothing is encrypted after our close-notify: the session is over.
  if (Pipe_.CloseNotifySent()) return;
  SslDataSentPending_ = true;
  AllSent_ = false;
  if (SslState_ == sslEstablished && PlainOut_.empty()) {
    const SslPipe::Status st = Pipe_.Write(data, length);
    if (st == SslPipe::Ok) {
      FlushCipherOut();
      return;
    }
    if (st != SslPipe::WantIO) {
      Fail(kWSAECONNABORTED);
      return;
    }
  }
  PlainOut_.append(static_cast<const char*>(data), static_cast<size_t>(length));
}

bool TCustomSslWSocket::CanSendDirect() const { return !SslActive() && TCustomSocksWSocket::CanSendDirect(); }

void TCustomSslWSocket::TryToSend() {
  if (!SslActive()) return TCustomSocksWSocket::TryToSend();
  EncryptPlainOut();
  TCustomSocksWSocket::TryToSend();
  if (!PlainOut_.empty()) AllSent_ = false;
  if (PendingTcpShutdown_ >= 0 && AllSent_ && PendingSendBytes_ == 0 && SocketHandle_ != INVALID_SOCKET) {
    const int how = PendingTcpShutdown_;
    PendingTcpShutdown_ = -1;
    TCustomSocksWSocket::Shutdown(how);
  }
}

bool TCustomSslWSocket::SendGateOpen() const {
  return SslDataSentPending_ && PlainOut_.empty() && established(SslState_);
}

void TCustomSslWSocket::Do_FD_WRITE(uint16_t error) {
  if (!SslActive()) return TCustomSocksWSocket::Do_FD_WRITE(error);
  PendingSslEvents_ &= ~(1u << sslFdWrite);
  TryToSend();
  if (!SslActive()) return;
  CheckShutdownDone();
  if (SslActive() && AllSent_ && SocketHandle_ != INVALID_SOCKET && SendGateOpen()) {
    SslDataSentPending_ = false;
    TriggerDataSent(error);
  }
}

// ---- ciphertext in, plaintext in --------------------------------------------------------------

int TCustomSslWSocket::ReadNetwork() {
  int total = 0;
  while (Pipe_.IsOpen() && Pipe_.CipherInPending() < kMaxCipherIn && !PeerEof_) {
    char* const buffer = netBuffer();
    const int n = TCustomSocksWSocket::DoRecv(buffer, kNetReadSize, 0);
    if (n > 0) {
      Pipe_.Feed(buffer, static_cast<size_t>(n));
      total += n;
      if (n < kNetReadSize) break;  // drained
      continue;
    }
    if (n == 0) {
      PeerEof_ = true;
      break;
    }
    const int code = WSAGetLastError();
    if (code != kWSAEWOULDBLOCK && SslNetworkError_ == 0) {
      SslNetworkError_ = code;
      TriggerEvent(sslFdClose);
    }
    break;
  }
  if (total > 0) return total;
  return PeerEof_ ? 0 : -1;
}

bool TCustomSslWSocket::PlainWaiting() {
  if (!SslActive() || !established(SslState_)) return false;
  return Pipe_.Pending() > 0;
}

int TCustomSslWSocket::DoRecv(void* buffer, int length, int flags) {
  const bool peek = (flags & MSG_PEEK) != 0;
  if (!SslActive()) {
    if (Leftover_.empty() || length <= 0) return TCustomSocksWSocket::DoRecv(buffer, length, flags);
    // Plain bytes that came behind the peer's close-notify go first.
    const int n = static_cast<int>(std::min(Leftover_.size(), static_cast<size_t>(length)));
    std::memcpy(buffer, Leftover_.data(), static_cast<size_t>(n));
    if (!peek) {
      Leftover_.erase(0, static_cast<size_t>(n));
      if (!Leftover_.empty()) PostSelfSelect(plat::FD_READ, 0);
    }
    return n;
  }
  if (length <= 0) return 0;
  if (!established(SslState_)) {
    TriggerEvent(sslFdRead);  // the handshake goes on from the read event
    WSASetLastError(SslState_ == sslHandshakeFailed ? kWSAECONNABORTED : kWSAEWOULDBLOCK);
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  int got = 0;
  bool pulled = false;
  SslPipe::Status st = SslPipe::WantIO;
  while (Pipe_.IsOpen()) {
    const int n = Pipe_.Read(out + got, length - got, peek, st);
    if (n > 0) {
      got += n;
      if (peek || got >= length) break;
      continue;
    }
    if (st != SslPipe::WantIO || got > 0 || pulled || PeerEof_ || SslNetworkError_ != 0) break;
    pulled = true;  // nothing decrypted yet: take what the kernel holds, once
    if (ReadNetwork() <= 0) break;
  }
  FlushCipherOut();  // answers the peer's key update, if one came
  if (PendingSendBytes_ > 0) TriggerEvent(sslFdWrite);
  RethrowCallbackException();
  if (got > 0) {
    if (!peek) {
      PlainConsumed_ += static_cast<uint64_t>(got);
      if (!InDeliver_ && PlainWaiting()) TriggerEvent(sslFdRead);
    }
    return got;
  }
  if (st == SslPipe::Failed) {
    Fail(kWSAECONNABORTED);
    WSASetLastError(kWSAECONNABORTED);
    return -1;
  }
  if (st == SslPipe::Closed) {
    TriggerEvent(sslFdRead);  // the close-notify is answered from the read event
    if (BiShutdown_ || SslShutdownStage_ > 0) {
      WSASetLastError(kWSAEWOULDBLOCK);
      return -1;
    }
    return 0;
  }
  if (PeerEof_ && Pipe_.Pending() == 0) return 0;
  WSASetLastError(SslNetworkError_ != 0 ? SslNetworkError_ : kWSAEWOULDBLOCK);
  return -1;
}

int TCustomSslWSocket::GetRcvdCount() {
  if (!SslActive()) {
    int n = TCustomSocksWSocket::GetRcvdCount();
    if (!Leftover_.empty()) n = std::max(n, 0) + static_cast<int>(Leftover_.size());
    return n;
  }
  if (!established(SslState_)) return 0;
  int n = Pipe_.Pending();
  if (n == 0 && !PeerEof_ && ReadNetwork() > 0) {
    Progress();
    n = SslActive() ? Pipe_.Pending() : 0;
  }
  FlushCipherOut();
  if (PendingSendBytes_ > 0) TriggerEvent(sslFdWrite);
  return n;
}

void TCustomSslWSocket::DeliverPlain(bool untilDrained) {
  InDeliver_ = true;
  struct Reset {
    bool& f;
    ~Reset() { f = false; }
  } reset{InDeliver_};
  for (;;) {
    if (!SslActive() || Paused_ || SocketHandle_ == INVALID_SOCKET || !PlainWaiting()) return;
    const uint64_t before = PlainConsumed_;
    if (!TriggerDataAvailable(0)) {
      char scratch[1024];  // nobody reads: what came is dropped
      DoRecv(scratch, sizeof scratch, 0);
    }
    if (PlainConsumed_ == before) return;  // the owner reads later (Receive pulls)
    if (!untilDrained && (ComponentOptions & wsoNoReceiveLoop)) {
      InDeliver_ = false;
      if (PlainWaiting()) TriggerEvent(sslFdRead);
      return;
    }
  }
}

void TCustomSslWSocket::Do_FD_READ(uint16_t error) {
  if (!SslActive()) return TCustomSocksWSocket::Do_FD_READ(error);
  PendingSslEvents_ &= ~(1u << sslFdRead);
  if (State_ != wsConnected) {
    ChangeState(wsConnected);
    TriggerSessionConnectedSpecial(error);
    if (!SslActive()) return;
  }
  // A close asked for during an earlier delivery happens after this one.
  const bool closeAfter = CloseAfterDelivery_;
  ReadNetwork();
  Progress();
  if (!SslActive()) return;
  DeliverPlain(false);
  if (!SslActive()) return;
  if (closeAfter && CloseAfterDelivery_) {
    CloseAfterDelivery_ = false;
    if (State_ != wsClosed) TCustomSocksWSocket::Close();
    return;
  }
  // (A fatal alert marks the input as ended too: only a session that stands
  // and has no error takes it for a close-notify.)
  if (established(SslState_) && SslNetworkError_ == 0 && Pipe_.CloseNotifyReceived() && !PlainWaiting()) {
    if (BiShutdown_) {
      if (!Pipe_.CloseNotifySent()) StartTlsShutdown(true);
      PushCipher();
      CheckShutdownDone();
    } else if (SslShutdownStage_ == 0) {
      // The peer ended the session: answer with ours and close.
      StartTlsShutdown(false);
      PushCipher();
      TriggerEvent(sslFdClose);
    }
  }
  // Reading may have made the library answer (a renegotiation, a key update).
  Progress();
}

// ---- ends of a session ---------------------------------------------------------------------------

void TCustomSslWSocket::StartTlsShutdown(bool bidirectional) {
  if (!Pipe_.IsOpen() || Pipe_.CloseNotifySent() || !established(SslState_)) return;
  EncryptPlainOut();
  BiShutdown_ = bidirectional;
  SslShutdownStage_ = 1;
  SslState_ = sslInShutdown;
  Pipe_.Shutdown();
  FlushCipherOut();
}

void TCustomSslWSocket::CheckShutdownDone() {
  if (SslShutdownStage_ != 1 || !BiShutdown_ || !Pipe_.IsOpen()) return;
  if (!Pipe_.CloseNotifySent() || !Pipe_.CloseNotifyReceived() || !AllSent_ || PendingSendBytes_ > 0) return;
  SslShutdownStage_ = 2;
  SslState_ = sslShutdownComplete;
  const int32_t error = SslNetworkError_;
  // What followed the peer's close-notify is already plain text.
  Leftover_ += Pipe_.TakeCipherIn();
  SslEnable = false;
  ResetSSL();
  TriggerSslShutDownComplete(true, error);
  if (!Leftover_.empty() && SocketHandle_ != INVALID_SOCKET) PostSelfSelect(plat::FD_READ, 0);
}

void TCustomSslWSocket::SslExpectBiShutdown() {
  if (SslActive() && SslShutdownStage_ == 0 && established(SslState_)) BiShutdown_ = true;
}

void TCustomSslWSocket::SslBiShutDownAsync() { plat::PostMessage(WindowHandle(), plat::WM_SOCKET_TLS_BISHUTDOWN); }

void TCustomSslWSocket::WMSslBiShutDown() {
  if (!SslActive() || SslShutdownStage_ != 0 || !established(SslState_)) return;
  StartTlsShutdown(true);
  PushCipher();
  CheckShutdownDone();
  if (SslActive()) TriggerEvent(sslFdRead);  // the peer's close-notify may be here already
}

void TCustomSslWSocket::Shutdown(int how) {
  if (!SslActive() || how == SHUT_RD) return TCustomSocksWSocket::Shutdown(how);
  ShutdownHow_ = how;
  BiShutdown_ = false;
  if (established(SslState_) && !Pipe_.CloseNotifySent()) StartTlsShutdown(false);
  // The FIN goes once the close-notify (and everything before it) has left.
  PendingTcpShutdown_ = how;
  TryToSend();
}

void TCustomSslWSocket::Close() {
  if (SslActive() && !CloseRequested_ && State_ == wsConnected && PlainWaiting()) {
    // Decrypted data waits: it is delivered first, the close follows.
    CloseRequested_ = true;
    BiShutdown_ = false;
    CloseAfterDelivery_ = true;
    TriggerEvent(sslFdRead);
    return;
  }
  if (!CloseRequested_) {
    CloseRequested_ = true;
    BiShutdown_ = false;
  }
  TCustomSocksWSocket::Close();
}

void TCustomSslWSocket::InternalClose(bool shutdownFirst, uint16_t error) {
  const bool hadSession = Pipe_.IsOpen();
  if (hadSession) {
    StopHandshakeTimer();
    if (SslEnable && shutdownFirst && State_ == wsConnected && SocketHandle_ != INVALID_SOCKET &&
        SslState_ == sslEstablished && SslNetworkError_ == 0 && !Pipe_.CloseNotifySent()) {
      EncryptPlainOut();
      Pipe_.Shutdown();  // the close-notify follows the data still queued
      FlushCipherOut();
    }
    if (SocketHandle_ != INVALID_SOCKET) ReportUnfinishedHandshake();
  }
  TCustomSocksWSocket::InternalClose(shutdownFirst, error);
  if (hadSession) {
    SslEnable = false;
    ResetSSL();
  }
}

void TCustomSslWSocket::InternalAbort(uint16_t error) {
  if (Pipe_.IsOpen()) {
    if (SocketHandle_ != INVALID_SOCKET) ReportUnfinishedHandshake();
    SslEnable = false;
    ResetSSL();
  }
  TCustomSocksWSocket::InternalAbort(error);
}

void TCustomSslWSocket::Do_FD_CLOSE(uint16_t error) {
  if (!SslActive()) return TCustomSocksWSocket::Do_FD_CLOSE(error);
  PendingSslEvents_ &= ~(1u << sslFdClose);
  if (State_ == wsConnecting || SocketHandle_ == INVALID_SOCKET) return;
  // Everything the peer sent is delivered before the close is reported.
  for (;;) {
    const int got = established(SslState_) || SslState_ == sslHandshakeStarted ? ReadNetwork() : -1;
    Progress();
    if (!SslActive()) return;
    const uint64_t before = PlainConsumed_;
    DeliverPlain(true);
    if (!SslActive() || SocketHandle_ == INVALID_SOCKET) return;
    if (got <= 0 && PlainConsumed_ == before) break;
  }
  const uint16_t code = static_cast<uint16_t>(SslNetworkError_ != 0 ? SslNetworkError_ : error);
  ReportUnfinishedHandshake();
  if (SocketHandle_ == INVALID_SOCKET) return;
  if (!ClosedEventFired) {
    ClosedEventFired = true;
    TriggerSessionClosed(code);
  }
  if (State_ != wsClosed) {
    CloseRequested_ = true;
    TCustomSocksWSocket::Close();
  }
}

// ---- adoption, connect, pause ------------------------------------------------------------------------

void TCustomSslWSocket::StartTlsOrClose() {
  try {
    StartHandshakeForMode();
  } catch (const std::exception& e) {
    SslEnable = false;
    ResetSSL();
    InternalClose(false, kWSAECONNABORTED);
    HandleBackGroundException(e);
  }
}

void TCustomSslWSocket::Dup(TSocket handle) {
  TCustomSocksWSocket::Dup(handle);
  if (SslEnable && State_ == wsConnected) StartTlsOrClose();
}

void TCustomSslWSocket::TriggerSessionConnected(uint16_t error) {
  TCustomSocksWSocket::TriggerSessionConnected(error);
  if (SslEnable && error == 0 && !Pipe_.IsOpen() && State_ == wsConnected) StartTlsOrClose();
}

void TCustomSslWSocket::Resume() {
  TCustomSocksWSocket::Resume();
  if (SslActive() && PlainWaiting()) {
    PendingSslEvents_ &= ~(1u << sslFdRead);
    TriggerEvent(sslFdRead);
  }
}

}  // namespace bv::net
