// TCustomSslWSocket: setting up a TLS session, the handshake, its events and the
// OpenSSL callbacks. Sending, receiving and closing are in TCustomSslWSocketIo.cpp.
#include "engine/net/tls/TCustomSslWSocket.h"

#include <algorithm>

#include "engine/net/sockets/WSocketErrors.h"
#include "engine/net/tls/Icsssleay.h"

namespace bv::net {

using namespace Icslibeay;
using namespace Icsssleay;

namespace {

// Ciphertext blocks of the core send buffer: a whole record and its overhead.
constexpr int kCipherBlockSize = 16 * 1024 + 512;

// Counts a callback in progress for its whole extent.
struct CallbackScope {
  int& depth;
  // Counts the callback in progress in InSslCallback_ from construction to destruction, so the
  // count falls back on every return path; ResetSSL defers its work while the count is above zero.
  explicit CallbackScope(int& d) : depth(d) { ++depth; }
  ~CallbackScope() { --depth; }
};

// Drops leading and trailing bytes up to and including the space (spaces, tabs, line ends); the
// unsigned cast keeps bytes above 127. Example: " a.b\t" gives "a.b", and an all-blank string
// gives "".
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

TCustomSslWSocket::TCustomSslWSocket() = default;

TCustomSslWSocket::~TCustomSslWSocket() {
  // Before the layers below close the descriptor: nothing is sent any more.
  InSslCallback_ = 0;
  HandshakeTimer_.reset();
  // Frees the pipe directly: ResetSSL is not used here, so the delayed-reset path cannot be taken.
  Pipe_.Free();
  PeerCertificates.Clear();
  // Unloads only if InitSSLConnection loaded the library for this socket, pairing each LoadSsl
  // with one UnloadSsl.
  if (SslLoaded_) UnloadSsl();
}

void TCustomSslWSocket::SetAcceptableHostsList(const std::string& text) {
  SslAcceptableHosts.clear();
  size_t pos = 0;
  // The `<=` also examines the part after the last ';'. Example: "a; b;;c" gives {"a","b","c"}.
  // Empty text examines one empty part and leaves the list empty; pos passing the size ends the
  // loop.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = trimmed(text.substr(pos, end - pos));
    if (!part.empty()) SslAcceptableHosts.push_back(part);
    pos = end + 1;
  }
}

void TCustomSslWSocket::RaiseLastOpenSslError(TSslErrorClass cls, bool dump, const std::string& text) {
  // The third argument receives the first queued error code, as in Fail, so LastOpenSslError holds
  // it after the throw.
  ThrowSslError(cls, OpenSslErrorMessage(dump, text, LastOpenSslError_));
}

// ---- starting a session ------------------------------------------------------------------

void TCustomSslWSocket::StartSslHandshake() { BeginHandshake(sslModeClient); }
void TCustomSslWSocket::AcceptSslHandshake() { BeginHandshake(sslModeServer); }

// Does nothing while SslEnable is false. A running session is reset before the state becomes
// sslHandshakeInit, because ResetSSL returns early in that state.
void TCustomSslWSocket::BeginHandshake(TSslMode mode) {
  if (!SslEnable) return;
  if (!SslContext_) throw std::runtime_error("SSL requires a context object");
  if (Pipe_.IsOpen()) ResetSSL();
  SslState_ = sslHandshakeInit;
  SslMode = mode;
  try {
    if (!SslContext_->SslCtx()) SslContext_->InitContext();
    InitSSLConnection(mode == sslModeClient);
  } catch (...) {
    SslState_ = sslNone;
    throw;
  }
}

void TCustomSslWSocket::StartHandshakeForMode() {
  switch (SslMode) {
    case sslModeClient: StartSslHandshake(); break;
    case sslModeServer: AcceptSslHandshake(); break;
    default: throw std::runtime_error("Invalid SslMode");
  }
}

// Resets every per-session field before the pipe exists, so nothing from an earlier session or a
// failed attempt carries over.
void TCustomSslWSocket::InitSSLConnection(bool client) {
  PeerCertificates.Clear();
  ShutdownHow_ = 1;
  SslShutdownStage_ = 0;
  SslNetworkError_ = 0;
  LastOpenSslError_ = 0;
  BiShutdown_ = CloseRequested_ = CloseAfterDelivery_ = false;
  PendingSslEvents_ = 0;
  PendingTcpShutdown_ = -1;
  PeerEof_ = RenegotiationStarted_ = HandshakeDoneFlag_ = HandshakeReported_ = false;
  CallbackException_ = nullptr;
  // A new serial makes WndProc ignore a delayed reset posted for the previous session.
  ++SessionSerial_;
  if (!SslLoaded_) {
    LoadSsl();
    SslLoaded_ = true;
  }
  try {
    {
      // The pipe is created with SslCritSect held and the context locked. The sink is set before
      // Open, as SslPipe requires, and the context is unlocked before a failure is raised.
      std::lock_guard lock(SslCritSect);
      SslContext_->Lock();
      // Records go straight into the core send buffer as the library writes them.
      Pipe_.SetCipherSink([this](const char* data, size_t length) {
        // Calls the base class's version directly, skipping this class's own override, so the
        // library's records go to the core send buffer as they are.
        TCustomSocksWSocket::PutDataInSendBuffer(data, static_cast<int>(length));
      });
      const bool opened = Pipe_.Open(SslContext_->SslCtx());
      SslContext_->Unlock();
      if (!opened) RaiseLastOpenSslError(TSslErrorClass::General, true, "Error on creating the Ssl object");
    }
    SSL* ssl = Pipe_.Handle();
    f_SSL_set_options(ssl, SSL_OP_ALL);
    // Slot 0 holds the TSslCallbackTarget base pointer, not `this`. With a private second base the
    // two addresses can differ, and the callbacks are reached through that base.
    if (f_SSL_set_ex_data(ssl, 0, static_cast<TSslCallbackTarget*>(this)) != 1)
      RaiseLastOpenSslError(TSslErrorClass::General, true, "SSL_set_ex_data failed");
    if (client) {
      SSL_CTX* ctx = SslContext_->SslCtx();
      // Installs the client-certificate callback only when no certificate file is configured and a
      // handler exists. The context is locked because the check and the install touch the shared
      // context.
      if (SslContext_->SslCertFile().empty() && OnSslCliCertRequest) {
        SslContext_->Lock();
        if (!f_SSL_CTX_get_client_cert_cb(ctx)) InstallClientCertCallback(ctx);
        SslContext_->Unlock();
      }
      // The handler may offer a session to resume. A session the library rejects only clears the
      // error queue, and the handshake goes on as a full one. With freeSession left true, the
      // handler's reference is released here.
      if (OnSslCliGetSession) {
        SSL_SESSION* session = nullptr;
        bool freeSession = true;
        OnSslCliGetSession(this, session, freeSession);
        if (session) {
          if (f_SSL_set_session(ssl, session) != 1) ClearOpenSslErrors();
          if (freeSession) f_SSL_SESSION_free(session);
        }
      }
    } else {
      std::string sid;
      if (OnSslSetSessionIDContext) OnSslSetSessionIDContext(this, sid);
      if (!sid.empty()) {
        // The session ID context is cut to SSL_MAX_SID_CTX_LENGTH bytes; a longer string keeps
        // only its start.
        sid.resize(std::min<size_t>(sid.size(), SSL_MAX_SID_CTX_LENGTH));
        f_SSL_set_session_id_context(ssl, reinterpret_cast<const unsigned char*>(sid.data()),
                                     static_cast<unsigned>(sid.size()));
      }
    }
    Pipe_.SetServer(!client);
    InstallSslInfoCallback(ssl);
    // Clears the errors left by the setup calls, so that Fail reads only this session's reasons.
    ClearOpenSslErrors();
    // Raises the block size to at least 16896 bytes (16 KiB plus 512) so one block holds a whole
    // record; a larger setting is kept.
    SendBlockSize = std::max(SendBlockSize, kCipherBlockSize);
    SslState_ = sslHandshakeStarted;
    // A timeout of zero or less means no handshake timer.
    if (SslHandshakeTimeoutMs > 0)
      HandshakeTimer_ = std::make_unique<plat::Timer>(std::chrono::milliseconds(SslHandshakeTimeoutMs),
                                                      [this] { OnHandshakeTimeout(); });
    Progress();  // a client's hello leaves now
    // Posts a read and a write event so any input already waiting and any queued output are
    // handled without waiting for a new descriptor event.
    if (State_ == wsConnected && SslActive()) {
      TriggerEvent(sslFdRead);
      TriggerEvent(sslFdWrite);
    }
  } catch (...) {
    // Leaving sslHandshakeInit first matters: ResetSSL would otherwise return at once and keep the
    // pipe.
    SslState_ = sslHandshakeFailed;
    ResetSSL();
    throw;
  }
}

void TCustomSslWSocket::OnHandshakeTimeout() {
  // Disables the timer before anything else so it does not fire again. A handshake that has
  // already ended or failed is left alone.
  if (HandshakeTimer_) HandshakeTimer_->setEnabled(false);
  if (!SslActive() || SslState_ != sslHandshakeStarted) return;
  SslNetworkError_ = kWSAETIMEDOUT;
  SslState_ = sslHandshakeFailed;
  // The close is posted as an event rather than run here; Do_FD_CLOSE then reports 10060 from
  // SslNetworkError.
  TriggerEvent(sslFdClose);
}

void TCustomSslWSocket::StopHandshakeTimer() { HandshakeTimer_.reset(); }

// ---- progress of the handshake -------------------------------------------------------------

void TCustomSslWSocket::Progress() {
  if (!Pipe_.IsOpen()) return;
  if (SslState_ == sslHandshakeStarted) {
    const SslPipe::Status st = Pipe_.Handshake();
    // Sends what the library wrote before re-raising a callback's exception, so an alert or
    // message it produced still leaves.
    FlushCipherOut();
    RethrowCallbackException();
    if (st == SslPipe::Ok) {
      HandshakeFinished();
    } else if (st != SslPipe::WantIO) {
      Fail(kWSAECONNABORTED);
      return;
    }
  }
  // HandshakeDoneFlag_ is set inside the info callback. The end of a renegotiation is reported
  // here, after the library call has returned.
  if (HandshakeDoneFlag_ && Pipe_.IsOpen()) {  // a renegotiation has ended
    HandshakeDoneFlag_ = false;
    RenegotiationStarted_ = false;
    TriggerSslHandshakeDone(0);
  }
  FlushCipherOut();
  RethrowCallbackException();
  // PushCipher runs last, after the handshake step and its output, on every path that gets this
  // far.
  PushCipher();
}

void TCustomSslWSocket::HandshakeFinished() {
  StopHandshakeTimer();
  SslState_ = sslEstablished;
  // Marks the handshake as reported, so ReportUnfinishedHandshake will not report it a second
  // time.
  HandshakeReported_ = true;
  TriggerSslHandshakeDone(0);
  if (!SslActive() || State_ != wsConnected) return;
  // Plaintext queued while the handshake ran is encrypted and sent now.
  if (!PlainOut_.empty()) TryToSend();
  if (SslDataSentPending_ && AllSent_ && PlainOut_.empty() && SocketHandle_ != INVALID_SOCKET)
    PostSelfSelect(plat::FD_WRITE, 0);  // OnDataSent for what was queued meanwhile
  TriggerEvent(sslFdRead);  // data may have come with the last handshake message
}

void TCustomSslWSocket::Fail(int code) {
  // Only the first code is kept: a timeout's 10060 is not replaced by a later 10053.
  if (SslNetworkError_ == 0) SslNetworkError_ = code;
  uint32_t first = 0;
  // The error queue is read for its first code; LastOpenSslError_ changes only when the queue held
  // one.
  OpenSslErrorMessage(true, "", first);
  if (first != 0) LastOpenSslError_ = first;
  if (SslState_ == sslHandshakeStarted || SslState_ == sslHandshakeInit) SslState_ = sslHandshakeFailed;
  // Even on failure, the output is flushed and pushed before the close event so the peer can
  // receive the alert.
  FlushCipherOut();  // an alert, if the library wrote one
  PushCipher();
  TriggerEvent(sslFdClose);
}

void TCustomSslWSocket::ReportUnfinishedHandshake() {
  if (HandshakeReported_) return;
  // Reports code 1 only once, and only for a handshake that started and never reported an outcome.
  if (SslState_ != sslHandshakeStarted && SslState_ != sslHandshakeFailed) return;
  HandshakeReported_ = true;
  TriggerSslHandshakeDone(1);
}

void TCustomSslWSocket::RethrowCallbackException() {
  if (!CallbackException_) return;
  std::exception_ptr e = CallbackException_;
  // The stored exception is cleared before rethrowing, so the same exception is raised only once.
  CallbackException_ = nullptr;
  std::rethrow_exception(e);
}

void TCustomSslWSocket::TriggerSslHandshakeDone(uint16_t errCode) {
  // Without a descriptor the handshake counts as failed whatever code the caller passed.
  if (SocketHandle_ == INVALID_SOCKET) errCode = 1;
  const bool ok = errCode == 0 && Pipe_.IsOpen();
  TX509Base* peer = nullptr;
  std::unique_ptr<TX509Base> temporary;
  if (!ok) {
    SslState_ = sslHandshakeFailed;
  } else {
    // A session already in shutdown keeps sslInShutdown.
    if (SslState_ != sslInShutdown) SslState_ = sslEstablished;
    SSL* ssl = Pipe_.Handle();
    SslVersionNumber_ = f_SSL_version(ssl);
    const char* v = f_SSL_get_version(ssl);
    SslVersionText_ = v ? v : "Unknown";
    const SSL_CIPHER* cipher = f_SSL_get_current_cipher(ssl);
    if (cipher) {
      const char* name = f_SSL_CIPHER_get_name(cipher);
      SslCipher_ = name ? name : "Unknown";
      int secret = 0;
      SslTotalBits_ = f_SSL_CIPHER_get_bits(cipher, &secret);
      SslSecretBits_ = secret;
    }
    if (SslContext_ && SslContext_->SslVerifyPeer() && !SslSessionReused()) {
      // The get1 call returns a reference this code owns; it is freed once the list entry has been
      // found or added.
      if (X509* cert = f_SSL_get1_peer_certificate(ssl)) {
        peer = PeerCertificates.GetByPX509(cert);
        if (!peer) peer = PeerCertificates.Add(cert);
        peer->VerifyResult = static_cast<int32_t>(f_SSL_get_verify_result(ssl));
        LastVerifyResult_ = peer->VerifyResult;
        f_X509_free(cert);
      }
    }
  }
  // The handler always receives a non-null certificate; with no peer certificate it is an empty
  // object destroyed on return.
  if (!peer) {
    temporary = std::make_unique<TX509Base>();
    peer = temporary.get();
  }
  bool disconnect = false;
  if (OnSslHandshakeDone) OnSslHandshakeDone(this, errCode, peer, disconnect);
  // After a failed handshake the handler's disconnect flag has no effect.
  if (!ok) return;
  if (disconnect) {
    Close();
    return;
  }
  TriggerSslCliNewSession();
}

void TCustomSslWSocket::TriggerSslVerifyPeer(int32_t& ok, TX509Base* cert) {
  if (OnSslVerifyPeer) OnSslVerifyPeer(this, ok, cert);
}

void TCustomSslWSocket::TriggerSslCliNewSession() {
  if (SslMode != sslModeClient || !OnSslCliNewSession || !Pipe_.IsOpen()) return;
  std::lock_guard lock(SslCritSect);
  SSL_SESSION* session = f_SSL_get_session(Pipe_.Handle());
  bool incRef = false;
  OnSslCliNewSession(this, session, SslSessionReused(), incRef);
  // A handler that sets incRef takes an extra session reference, which it must later free.
  if (incRef && session) f_SSL_SESSION_up_ref(session);
}

void TCustomSslWSocket::TriggerSslShutDownComplete(bool bidirectional, int32_t errCode) {
  if (OnSslShutDownComplete) OnSslShutDownComplete(this, bidirectional, errCode);
}

// ---- queries and renegotiation ----------------------------------------------------------------

bool TCustomSslWSocket::SslSessionReused() {
  return SslActive() && f_SSL_session_reused(Pipe_.Handle()) == 1;
}

bool TCustomSslWSocket::SslRenegotiatePending() {
  return SslActive() && f_SSL_renegotiate_pending(Pipe_.Handle()) == 1;
}

bool TCustomSslWSocket::SslStartRenegotiation() {
  if (!SslActive() || SslState_ != sslEstablished || State_ != wsConnected) return false;
  SSL* ssl = Pipe_.Handle();
  ClearOpenSslErrors();
  // TLS 1.3 asks for a key update; the peer is asked to update its keys too.
  if (SslVersionNumber_ >= TLS1_3_VERSION) {
    // TLS 1.3 has no renegotiation: new keys both ways are the nearest thing.
    if (f_SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) != 1) {
      Fail(kWSAECONNABORTED);
      return false;
    }
  } else {
    // Returns false with nothing changed below SSL 3.0 or while a renegotiation is already
    // pending.
    if (SslVersionNumber_ < 0x300 || f_SSL_renegotiate_pending(ssl) == 1) return false;
    if (f_SSL_renegotiate(ssl) != 1) {
      Fail(kWSAECONNABORTED);
      return false;
    }
    RenegotiationStarted_ = true;
  }
  // Drives the library so the request is written; only Failed counts as an error here, and WantIO
  // is normal.
  const SslPipe::Status st = Pipe_.Handshake();
  if (st == SslPipe::Failed) {
    Fail(kWSAECONNABORTED);
    return false;
  }
  FlushCipherOut();
  PushCipher();
  TriggerEvent(sslFdWrite);
  return true;
}

// ---- events ----------------------------------------------------------------------------------

void TCustomSslWSocket::TriggerEvent(TSslEvent event) {
  if (!SslActive() || SocketHandle_ == INVALID_SOCKET) return;
  // Each event kind has one bit, so at most one message per kind is in flight. The bit is set only
  // when the post succeeded and is cleared when the message arrives.
  const unsigned bit = 1u << event;
  if (PendingSslEvents_ & bit) return;
  const uint32_t fd = event == sslFdRead ? plat::FD_READ : event == sslFdWrite ? plat::FD_WRITE : plat::FD_CLOSE;
  if (plat::PostMessage(WindowHandle(), plat::WM_SOCKET_TLS_SELECT, static_cast<uintptr_t>(SocketHandle_),
                        plat::MakeSelectLParam(fd, 0, WatchSerial())))
    PendingSslEvents_ |= bit;
}

void TCustomSslWSocket::WMSslASyncSelect(plat::Message& msg) {
  const TSocket fd = static_cast<TSocket>(msg.wParam);
  // Ignores messages for another descriptor, or ones whose watch serial no longer matches (a
  // descriptor reused after a close).
  if (fd != SocketHandle_ || fd == INVALID_SOCKET) return;
  if (plat::SelectSerial(msg.lParam) != WatchSerial()) return;
  const uint16_t events = plat::SelectEvents(msg.lParam);
  // A message carries one event, checked in order read, write, close.
  const TSslEvent event = (events & plat::FD_READ) ? sslFdRead : (events & plat::FD_WRITE) ? sslFdWrite : sslFdClose;
  PendingSslEvents_ &= ~(1u << event);
  // The pending bit is already cleared, so Resume can post the event again.
  if (Paused_) return;  // Resume asks again
  switch (event) {
    case sslFdRead: Do_FD_READ(0); break;
    case sslFdWrite: Do_FD_WRITE(0); break;
    case sslFdClose: Do_FD_CLOSE(0); break;
  }
}

void TCustomSslWSocket::WndProc(plat::Message& msg) {
  switch (msg.msg) {
    case plat::WM_SOCKET_DATA_SENT:
      TriggerDataSent(0);
      return;
    case plat::WM_SOCKET_TLS_SELECT:
      WMSslASyncSelect(msg);
      return;
    case plat::WM_SOCKET_TLS_RESET:
      // The reset only runs if it was posted for the current session.
      if (msg.wParam == SessionSerial_) ResetSSL();
      return;
    case plat::WM_SOCKET_TLS_BISHUTDOWN:
      WMSslBiShutDown();
      return;
    case plat::WM_SOCKET_TLS_SHUTDOWN_DONE:
      TriggerSslShutDownComplete(msg.wParam != 0, static_cast<int32_t>(msg.lParam));
      return;
    default:
      TCustomSocksWSocket::WndProc(msg);
  }
}

void TCustomSslWSocket::ResetSslDelayed() {
  plat::PostMessage(WindowHandle(), plat::WM_SOCKET_TLS_RESET, SessionSerial_);
}

void TCustomSslWSocket::ResetSSL() {
  if (InSslCallback_ > 0) {
    // The library is still using the connection: reset once it has returned.
    ResetSslDelayed();
    return;
  }
  // InitSSLConnection is still running; its own error path resets the session.
  if (SslState_ == sslHandshakeInit) return;
  StopHandshakeTimer();
  PlainOut_.clear();
  SslVersionText_ = SslCipher_ = "Unknown";
  SslVersionNumber_ = SslTotalBits_ = SslSecretBits_ = 0;
  HandshakeDoneFlag_ = RenegotiationStarted_ = false;
  SslNetworkError_ = 0;
  SslState_ = sslNone;
  PendingSslEvents_ = 0;
  PendingTcpShutdown_ = -1;
  SslShutdownStage_ = 0;
  PeerEof_ = CloseAfterDelivery_ = false;
  SslDataSentPending_ = false;
  // The pipe is freed last, after every field that describes the session has been reset.
  Pipe_.Free();
}

void TCustomSslWSocket::AssignDefaultValue() {
  // TLS state is reset before the layers below restore their defaults.
  ResetSSL();
  Leftover_.clear();  // plain bytes of a session that is over
  TCustomSocksWSocket::AssignDefaultValue();
}

// ---- OpenSSL callbacks ---------------------------------------------------------------------------

int TCustomSslWSocket::SslVerifyCallback(int ok, X509_STORE_CTX* store) {
  CallbackScope scope(InSslCallback_);
  try {
    X509* cert = f_X509_STORE_CTX_get_current_cert(store);
    TX509Base* entry = PeerCertificates.GetByPX509(cert);
    // FirstVerifyResult is set only the first time a certificate is seen; later calls for it
    // update only VerifyResult and its depth.
    const bool fresh = entry == nullptr;
    if (fresh) entry = PeerCertificates.Add(cert);
    entry->VerifyDepth = f_X509_STORE_CTX_get_error_depth(store);
    entry->VerifyResult = f_X509_STORE_CTX_get_error(store);
    if (fresh) entry->FirstVerifyResult = entry->VerifyResult;
    PeerCertificates.LastVerifyResult = entry->VerifyResult;
    LastVerifyResult_ = entry->VerifyResult;
    int32_t result = ok;
    TriggerSslVerifyPeer(result, entry);
    // A certificate the handler accepts clears LastVerifyResult.
    if (result != 0) LastVerifyResult_ = 0;
    return result != 0 ? 1 : 0;
  } catch (...) {
    CallbackException_ = std::current_exception();
    // The exception is kept for RethrowCallbackException. Returning 0 rejects the certificate, so
    // the handshake fails before the exception is raised again.
    return 0;
  }
}

void TCustomSslWSocket::SslInfoCallback(int where, int /*ret*/) {
  // TLS 1.3 reports its post-handshake messages (tickets, key updates) as
  // handshakes too: only a TLS 1.2 session renegotiates.
  if ((where & SSL_CB_HANDSHAKE_START) && SslState_ == sslEstablished && SslVersionNumber_ < TLS1_3_VERSION)
    RenegotiationStarted_ = true;
  // A server's HelloRequest alone also ends as a "handshake"; the renegotiation
  // it asks for is still pending then.
  if ((where & SSL_CB_HANDSHAKE_DONE) && RenegotiationStarted_ && SslState_ == sslEstablished &&
      f_SSL_renegotiate_pending(Pipe_.Handle()) != 1)
    HandshakeDoneFlag_ = true;
}

int TCustomSslWSocket::SslNewSessionCallback(SSL_SESSION* session) {
  CallbackScope scope(InSslCallback_);
  bool keep = false;
  try {
    if (OnSslSvrNewSession) {
      unsigned len = 0;
      const unsigned char* id = f_SSL_session_get_id(session, len);
      OnSslSvrNewSession(this, session, id, static_cast<int32_t>(len), keep);
    }
  } catch (...) {
    CallbackException_ = std::current_exception();
    keep = false;
  }
  // Returns 1 only when the handler set keep; a missing handler or an exception gives 0.
  return keep ? 1 : 0;
}

SSL_SESSION* TCustomSslWSocket::SslGetSessionCallback(const unsigned char* id, int length, int* copy) {
  CallbackScope scope(InSslCallback_);
  SSL_SESSION* session = nullptr;
  try {
    if (OnSslSvrGetSession) {
      // The library's copy flag goes to the handler as its starting value, and the handler's
      // choice is written back.
      bool incRef = copy && *copy != 0;
      OnSslSvrGetSession(this, session, id, length, incRef);
      if (copy) *copy = incRef ? 1 : 0;
    }
  } catch (...) {
    CallbackException_ = std::current_exception();
    session = nullptr;
  }
  return session;
}

int TCustomSslWSocket::SslClientCertCallback(void** cert, void** key) {
  CallbackScope scope(InSslCallback_);
  try {
    TX509Base* chosen = nullptr;
    if (OnSslCliCertRequest) OnSslCliCertRequest(this, chosen);
    // Returning 0 means no client certificate: the handler chose nothing, or its choice lacks a
    // certificate or a key.
    if (!chosen || !chosen->GetX509() || !chosen->GetPrivateKey()) return 0;
    *cert = f_X509_dup(chosen->GetX509());
    std::lock_guard lock(SslCritSect);
    // The certificate is duplicated and the key gets an extra reference (taken under SslCritSect),
    // so the library receives references of its own.
    f_EVP_PKEY_up_ref(chosen->GetPrivateKey());
    *key = chosen->GetPrivateKey();
    return 1;
  } catch (...) {
    CallbackException_ = std::current_exception();
    return 0;
  }
}

}  // namespace bv::net
