// TCustomSocksWSocket: outgoing stream connections through a SOCKS 4, 4A or 5
// proxy, with optional user-name/password authentication (SOCKS 5).
//
// With no SocksServer named (the normal case) every call passes straight to
// TCustomWSocket. With one, Connect connects to the proxy, negotiates, and only
// then fires OnSessionConnected(0); a failure fires OnSocksError, then
// OnSessionConnected(code) and OnSessionClosed(code). Every close forgets the
// proxy: name it again before the next Connect.
//
// Values that cannot be encoded (a user code, password or host name above 255
// bytes, or holding a NUL where the protocol ends a field with one) are refused
// by Connect with "connect: SOCKS ... too long" instead of being cut.
// Owner thread and lifetime: as TCustomWSocket.
#pragma once

#include <memory>

#include "engine/net/sockets/TCustomWSocket.h"

namespace bv::net {

enum TSocksState { socksData, socksNegociateMethods, socksAuthenticate, socksConnect };
enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
enum TSocksAuthState { socksAuthStart, socksAuthSuccess, socksAuthFailure, socksAuthNotRequired };

using TSocksErrorEvent = std::function<void(TCustomWSocket* Sender, int Error, const std::string& Msg)>;
using TSocksAuthStateEvent = std::function<void(TCustomWSocket* Sender, TSocksAuthState AuthState)>;

// SOCKS error codes reported through OnSocksError and the session events.
constexpr int kSocksLogicError = 20001;
constexpr int kSocksVersionError = 20002;
constexpr int kSocksMethodNotAcceptable = 20003;
constexpr int kSocksGeneralFailure = 20004;
constexpr int kSocksNotAllowed = 20005;
constexpr int kSocksNetUnreachable = 20006;
constexpr int kSocksHostUnreachable = 20007;
constexpr int kSocksConnRefused = 20008;
constexpr int kSocksTtlExpired = 20009;
constexpr int kSocksBadCommand = 20010;
constexpr int kSocksBadAddrType = 20011;
constexpr int kSocksUnassigned = 20012;
constexpr int kSocksInternalError = 20013;
constexpr int kSocksAuthFailed = 20015;
constexpr int kSocksRejected = 20016;
constexpr int kSocksResolveFailed = 20017;

class TCustomSocksWSocket : public TCustomWSocket {
 public:
  bool RawBytesOnly() const override { return SocksLeftoverCount == 0 && TCustomWSocket::RawBytesOnly(); }

  TCustomSocksWSocket();

  TSocksErrorEvent OnSocksError;
  TSessionEvent OnSocksConnected;
  TSocksAuthStateEvent OnSocksAuthState;

  void Connect() override;
  void Listen() override;
  int GetRcvdCount() override;

  const std::string& SocksServer() const { return SocksServer_; }
  virtual void SetSocksServer(const std::string& v);
  const std::string& SocksPort() const { return SocksPort_; }
  virtual void SetSocksPort(const std::string& v);
  const std::string& SocksLevel() const { return SocksLevel_; }
  void SetSocksLevel(const std::string& v);
  std::string SocksUsercode;
  std::string SocksPassword;
  TSocksAuthentication SocksAuthentication = socksNoAuthentication;
  TSocksState SocksState() const { return SocksState_; }
  const std::string& SocksBoundAddr() const { return SocksBoundAddr_; }
  const std::string& SocksBoundPort() const { return SocksBoundPort_; }

 protected:
  void AssignDefaultValue() override;
  int DoRecv(void* buffer, int length, int flags) override;
  bool TriggerDataAvailable(uint16_t error) override;
  void TriggerSessionConnectedSpecial(uint16_t error) override;
  void TriggerSessionClosed(uint16_t error) override;
  virtual void TriggerSocksConnected(uint16_t error);
  virtual void TriggerSocksError(int error, const std::string& msg);
  virtual void TriggerSocksAuthState(TSocksAuthState state);
  bool SocksNegotiating() const { return SocksState_ != socksData; }

 private:
  void SocksDoConnect();
  void SocksDoAuthenticate();
  void SocksError(int code, const std::string& msg);
  void SocksSendRaw(const std::string& bytes);
  int SocksReplyNeeded() const;
  void SocksHandleReply();

  TSocksState SocksState_ = socksData;
  std::string SocksServer_, SocksPort_, SocksLevel_ = "5";
  bool SocksServerIsSet = false, SocksPortIsSet = false;
  uint8_t SocksMethodOffered = 0;
  std::string SocksBoundAddr_, SocksBoundPort_;
  // Large enough for the longest reply (a 255-byte bound name + 7) and what
  // follows it in the same read; made by the first reply (most sockets never use a
  // proxy).
  static constexpr int kSocksReplyBufferSize = 512;
  std::unique_ptr<uint8_t[]> SocksReplyBuffer_;
  uint8_t* SocksReplyBuffer();
  int SocksReplyCount = 0;
  int SocksLeftoverCount = 0;
  int SocksLeftoverPos = 0;
};

}  // namespace bv::net
