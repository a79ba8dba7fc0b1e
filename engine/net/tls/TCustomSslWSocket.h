// TCustomSslWSocket: TLS between a socket's byte stream and its owner.
//
// The layer sits in every socket's class tree, between SOCKS and line mode.
// With SslEnable false (the default) every call passes to the layer below
// unchanged. With SslEnable true and a handshake started (StartSslHandshake
// for the client side, AcceptSslHandshake for the server side, or Dup /
// OnSessionConnected doing it by SslMode), the owner keeps the socket's event
// model: Send plaintext, read plaintext with Receive in OnDataAvailable, hear
// OnDataSent and OnSessionClosed. OpenSSL never touches the descriptor: the
// layer reads ciphertext with the core socket, feeds it to an SslPipe and sends
// what the pipe produces through the core send buffer.
//
// Rules of the room:
//   - Plaintext sent before the handshake ends waits and leaves once it is done.
//     OnDataSent fires when all queued plaintext is encrypted and its ciphertext
//     is with the kernel (never for handshake traffic alone).
//   - OnDataAvailable fires while decrypted data waits; like the plain socket,
//     it fires again only after the owner read something (Receive pulls
//     ciphertext from the kernel itself when nothing is decrypted yet).
//     Reading from the kernel stops while kMaxCipherIn bytes wait undecrypted.
//   - Decrypted data is always delivered before OnSessionClosed, and Close
//     while decrypted data waits delivers it first, then sends the
//     close-notify, then closes.
//   - A handshake that fails, or does not end within SslHandshakeTimeoutMs,
//     fires OnSslHandshakeDone with a non-zero code, then OnSessionClosed
//     (10053, or 10060 for the time-out), and frees the descriptor.
//   - Shutdown(SHUT_WR) sends the close-notify after the queued data, then the
//     FIN. SslBiShutDownAsync ends TLS in both directions and leaves the
//     connection open in plain text (bytes the peer sent after its close-notify
//     are read as plain text).
//   - Renegotiation: SslStartRenegotiation renegotiates a TLS 1.2 session and
//     updates the keys of a TLS 1.3 one (which has no renegotiation).
//   - OpenSSL calls back into the socket only from inside calls made here; the
//     callbacks never throw into the library (an exception is re-raised once
//     the call has returned) and a reset asked for meanwhile waits until then.
//
// Owner thread and lifetime: as TCustomWSocket.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/sockets/TCustomSocksWSocket.h"
#include "engine/net/tls/SslPipe.h"
#include "engine/net/tls/TSslContext.h"
#include "engine/net/tls/TX509Base.h"
#include "platform/Timer.h"

struct ssl_session_st;

namespace bv::net {

enum TSslMode { sslModeClient, sslModeServer };
enum TSslState {
  sslNone, sslHandshakeInit, sslHandshakeStarted, sslHandshakeFailed, sslEstablished, sslInShutdown,
  sslShutdownComplete
};
enum TSslEvent { sslFdRead, sslFdWrite, sslFdClose };

using TSslVerifyPeerEvent = std::function<void(TCustomWSocket* Sender, int32_t& Ok, TX509Base* Cert)>;
using TSslHandshakeDoneEvent =
    std::function<void(TCustomWSocket* Sender, uint16_t ErrCode, TX509Base* PeerCert, bool& Disconnect)>;
using TSslSetSessionIDContext = std::function<void(TCustomWSocket* Sender, std::string& SessionIDContext)>;
using TSslSvrNewSession = std::function<void(TCustomWSocket* Sender, ssl_session_st* SslSession,
                                             const unsigned char* SessId, int32_t Idlen, bool& AddToInternalCache)>;
using TSslSvrGetSession = std::function<void(TCustomWSocket* Sender, ssl_session_st*& SslSession,
                                             const unsigned char* SessId, int32_t Idlen, bool& IncRefCount)>;
using TSslCliGetSession =
    std::function<void(TCustomWSocket* Sender, ssl_session_st*& SslSession, bool& FreeSession)>;
using TSslCliNewSession =
    std::function<void(TCustomWSocket* Sender, ssl_session_st* SslSession, bool WasReused, bool& IncRefCount)>;
using TSslCliCertRequest = std::function<void(TCustomWSocket* Sender, TX509Base*& Cert)>;
using TSslShutDownCompleteEvent = std::function<void(TCustomWSocket* Sender, bool Bidirectional, int32_t ErrCode)>;

class TCustomSslWSocket : public TCustomSocksWSocket, private TSslCallbackTarget {
 public:
  bool RawBytesOnly() const override {
    return !SslEnable && Leftover_.empty() && TCustomSocksWSocket::RawBytesOnly();
  }

  // Undecrypted input held at most before reading from the kernel pauses.
  static constexpr size_t kMaxCipherIn = 256 * 1024;
  static constexpr int kDefaultHandshakeTimeoutMs = 60000;

  TCustomSslWSocket();
  ~TCustomSslWSocket() override;

  // ---- events -----------------------------------------------------------------------------
  TSslVerifyPeerEvent OnSslVerifyPeer;
  TSslHandshakeDoneEvent OnSslHandshakeDone;
  TSslSetSessionIDContext OnSslSetSessionIDContext;
  TSslSvrNewSession OnSslSvrNewSession;
  TSslSvrGetSession OnSslSvrGetSession;
  TSslCliGetSession OnSslCliGetSession;
  TSslCliNewSession OnSslCliNewSession;
  TSslCliCertRequest OnSslCliCertRequest;
  TSslShutDownCompleteEvent OnSslShutDownComplete;

  // ---- properties -----------------------------------------------------------------------------
  bool SslEnable = false;
  TSslMode SslMode = sslModeClient;
  TSslContext* SslContext() const { return SslContext_; }
  void SetSslContext(TSslContext* context) { SslContext_ = context; }
  std::vector<std::string> SslAcceptableHosts;
  void SetSslAcceptableHosts(const std::vector<std::string>& hosts) { SslAcceptableHosts = hosts; }
  // Clears the list and adds each non-empty trimmed part between ';'.
  void SetAcceptableHostsList(const std::string& text);
  TX509List PeerCertificates;
  int SslHandshakeTimeoutMs = kDefaultHandshakeTimeoutMs;

  TSslState SslState() const { return SslState_; }
  const std::string& SslVersion() const { return SslVersionText_; }
  const std::string& SslCipher() const { return SslCipher_; }
  int32_t SslVersionNumber() const { return SslVersionNumber_; }
  int32_t SslTotalBits() const { return SslTotalBits_; }
  int32_t SslSecretBits() const { return SslSecretBits_; }
  int32_t LastVerifyResult() const { return LastVerifyResult_; }
  uint32_t LastOpenSslError() const { return LastOpenSslError_; }
  int32_t SslNetworkError() const { return SslNetworkError_; }
  bool CloseRequested() const { return CloseRequested_; }
  // The library's connection while a session runs (none otherwise).
  ssl_st* SslHandle() const { return Pipe_.Handle(); }
  bool SslBiShutdown() const { return BiShutdown_; }

  // ---- operations ---------------------------------------------------------------------------------
  void StartSslHandshake();
  void AcceptSslHandshake();
  bool SslSessionReused();
  bool SslRenegotiatePending();
  bool SslStartRenegotiation();
  void SslBiShutDownAsync();
  // A bidirectional shutdown is about to be asked for (SslBiShutDownAsync): a
  // close-notify the peer sends first is its half of it, not the end of the session.
  void SslExpectBiShutdown();
  void ResetSSL();
  void ResetSslDelayed();
  // Bytes straight to the network, below TLS (an answer that precedes the handshake).
  int SslSendPlain(const void* data, int length);

  void Close() override;
  void Dup(TSocket handle) override;
  void Shutdown(int how) override;
  void Resume() override;
  int Send(const void* data, int length) override;
  void PutDataInSendBuffer(const void* data, int length) override;
  int GetRcvdCount() override;

  [[noreturn]] virtual void RaiseLastOpenSslError(TSslErrorClass cls, bool dump, const std::string& text);

 protected:
  void WndProc(plat::Message& msg) override;
  void AssignDefaultValue() override;
  int DoRecv(void* buffer, int length, int flags) override;
  void TryToSend() override;
  bool CanSendDirect() const override;
  void Do_FD_READ(uint16_t error) override;
  void Do_FD_WRITE(uint16_t error) override;
  void Do_FD_CLOSE(uint16_t error) override;
  void InternalClose(bool shutdownFirst, uint16_t error) override;
  void InternalAbort(uint16_t error) override;
  void TriggerSessionConnected(uint16_t error) override;

  virtual void TriggerSslHandshakeDone(uint16_t errCode);
  virtual void TriggerSslVerifyPeer(int32_t& ok, TX509Base* cert);
  virtual void TriggerSslCliNewSession();
  virtual void TriggerSslShutDownComplete(bool bidirectional, int32_t errCode);

  // TLS is running on the connection (a pipe exists).
  bool SslActive() const { return SslEnable && Pipe_.IsOpen(); }

 private:
  // OpenSSL callbacks (TSslCallbackTarget).
  int SslVerifyCallback(int ok, x509_store_ctx_st* store) override;
  void SslInfoCallback(int where, int ret) override;
  int SslNewSessionCallback(ssl_session_st* session) override;
  ssl_session_st* SslGetSessionCallback(const unsigned char* id, int length, int* copy) override;
  int SslClientCertCallback(void** cert, void** key) override;

  void BeginHandshake(TSslMode mode);
  void OnHandshakeTimeout();
  // Hands what the core send buffer holds to the kernel (not re-entered).
  void PushCipher();
  void StartHandshakeForMode();
  // The handshake for SslMode; when it cannot start, TLS off and the socket closed (10053).
  void StartTlsOrClose();
  void InitSSLConnection(bool client);
  void TriggerEvent(TSslEvent event);
  void WMSslASyncSelect(plat::Message& msg);
  void WMSslBiShutDown();

  // Reads what the kernel holds (bounded); bytes read, 0 at the end of stream,
  // -1 when nothing now or on an error (recorded in SslNetworkError).
  int ReadNetwork();
  // Drives the handshake, sends what the pipe produced, re-raises a callback's exception.
  void Progress();
  void HandshakeFinished();
  void Fail(int code);
  void EncryptPlainOut();
  void FlushCipherOut();
  bool PlainWaiting();
  void DeliverPlain(bool untilDrained);
  void StartTlsShutdown(bool bidirectional);
  void CheckShutdownDone();
  void ReportUnfinishedHandshake();
  void StopHandshakeTimer();
  bool SendGateOpen() const;
  void RethrowCallbackException();

  TSslContext* SslContext_ = nullptr;
  SslPipe Pipe_;
  std::string PlainOut_;  // plaintext waiting for the handshake (or a renegotiation)
  std::string Leftover_;  // plain bytes that followed the peer's close-notify
  TSslState SslState_ = sslNone;
  std::string SslVersionText_ = "Unknown", SslCipher_ = "Unknown";
  int32_t SslVersionNumber_ = 0, SslTotalBits_ = 0, SslSecretBits_ = 0;
  int32_t LastVerifyResult_ = 0;
  uint32_t LastOpenSslError_ = 0;
  int32_t SslNetworkError_ = 0;
  int SslShutdownStage_ = 0;
  int ShutdownHow_ = 1;
  int PendingTcpShutdown_ = -1;  // how, once the close-notify has left
  bool BiShutdown_ = false;
  bool CloseRequested_ = false;
  bool CloseAfterDelivery_ = false;
  bool SslDataSentPending_ = false;
  bool RenegotiationStarted_ = false;
  bool HandshakeDoneFlag_ = false;
  bool PeerEof_ = false;
  bool HandshakeReported_ = false;
  bool InDeliver_ = false;
  bool InPush_ = false;
  uintptr_t SessionSerial_ = 0;  // tells a delayed reset which session it was meant for
  bool SslLoaded_ = false;
  int InSslCallback_ = 0;
  uint64_t PlainConsumed_ = 0;
  unsigned PendingSslEvents_ = 0;
  std::exception_ptr CallbackException_;
  std::unique_ptr<plat::Timer> HandshakeTimer_;
};

}  // namespace bv::net
