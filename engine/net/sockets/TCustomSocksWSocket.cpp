/*
 * Places a SOCKS 4, 4A or 5 client handshake in front of an outgoing TCP connection. Connect
 * points RemoteSockAddr_ at the proxy and resolves the target port into PortNumber_, then the base
 * connect runs. When that connection completes, TriggerSessionConnectedSpecial sends either the
 * method offer (5) or the connect request (4/4A). While SocksState_ is not socksData,
 * TriggerDataAvailable collects reply bytes and SocksHandleReply moves through negotiate,
 * authenticate and connect, ending in socksData with the session reported connected. Every failure
 * goes through SocksError, which reports the error, signals connected with the code and closes.
 */
#include "engine/net/sockets/TCustomSocksWSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/net/sockets/WSocketHelpers.h"

namespace bv::net {

namespace {
constexpr size_t kMaxField = 255;  // one length byte
}

TCustomSocksWSocket::TCustomSocksWSocket() { AssignDefaultValue(); }

// The state and proxy settings return to their defaults, which is why each close forgets the
// proxy.
void TCustomSocksWSocket::AssignDefaultValue() {
  TCustomWSocket::AssignDefaultValue();
  SocksState_ = socksData;
  SocksServer_.clear();
  SocksPort_.clear();
  SocksServerIsSet = SocksPortIsSet = false;
  SocksLevel_ = "5";
  SocksLeftoverCount = 0;
  SocksLeftoverPos = 0;
  SocksReplyCount = 0;
}

void TCustomSocksWSocket::SetSocksLevel(const std::string& v) {
  if (State_ != wsClosed) return RaiseException("Can't change socks level if not closed");
  if (v == "4" || v == "5" || v == "4A" || v == "4a") {
    // "4a" is stored as "4A", so later code only compares against "4A". A first character of '4'
    // covers both SOCKS 4 variants.
    SocksLevel_ = v == "4a" ? "4A" : v;
    return;
  }
  RaiseException("Invalid socks level. Must be 4, 4A or 5.");
}

void TCustomSocksWSocket::SetSocksServer(const std::string& v) {
  if (State_ != wsClosed) return RaiseException("Can't change socks server if not closed");
  SocksServer_ = WSocketTrim(v);
  // A name made only of whitespace trims to empty and leaves the proxy off.
  SocksServerIsSet = !SocksServer_.empty();
}

void TCustomSocksWSocket::SetSocksPort(const std::string& v) {
  if (State_ != wsClosed) return RaiseException("Can't change socks port if not closed");
  SocksPort_ = WSocketTrim(v);
  SocksPortIsSet = !SocksPort_.empty();
}

void TCustomSocksWSocket::Listen() {
  if (SocksServerIsSet) return RaiseException("Listening is not supported thru socks server");
  TCustomWSocket::Listen();
}

void TCustomSocksWSocket::Connect() {
  if (!SocksServerIsSet) return TCustomWSocket::Connect();
  std::string p = WSocketTrim(Proto_);
  // The protocol is lowercased for the comparison. "6" is the protocol number of TCP.
  for (auto& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (p != "tcp" && p != "6") return RaiseException("tcp is the only protocol supported thru socks server");
  // Refuse what the requests cannot carry rather than cutting it.
  auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  // The user code and host name are sent NUL-terminated in SOCKS 4, so an embedded NUL is refused.
  // The password only travels length-prefixed, so only its length is checked.
  if (SocksUsercode.size() > kMaxField || hasNul(SocksUsercode))
    return RaiseException("connect: SOCKS user code too long");
  if (SocksPassword.size() > kMaxField) return RaiseException("connect: SOCKS password too long");
  if (Addr_.size() > kMaxField || hasNul(Addr_)) return RaiseException("connect: SOCKS host name too long");
  try {
    if (!PortIsResolved) {
      // The proxy's port is used, with "1080" when none is set. Each resolution runs once per
      // connection attempt, guarded by its flag.
      RemoteSockAddr_.sin_port = htons(WSocketResolvePort(SocksPortIsSet ? SocksPort_ : "1080", "tcp"));
      PortIsResolved = true;
    }
    if (!AddrIsResolved) {
      // The socket address is the proxy's. The requested host Addr_ and its port travel inside the
      // SOCKS request instead.
      RemoteSockAddr_.sin_addr.s_addr = WSocketResolveHost(SocksServer_);
      AddrIsResolved = true;
    }
    PortNumber_ = WSocketResolvePort(Port_, "tcp");
    // The state is set before connecting so that TriggerSessionConnectedSpecial starts the
    // negotiation rather than reporting the session connected.
    SocksState_ = socksNegociateMethods;
    SocksReplyCount = 0;
  } catch (const std::exception& e) {
    return RaiseException(std::string("connect: ") + e.what());
  }
  TCustomWSocket::Connect();
}

int TCustomSocksWSocket::GetRcvdCount() {
  // Bytes kept back from the reply buffer are counted and read before the socket's own.
  if (SocksLeftoverCount > 0) return SocksLeftoverCount;
  return TCustomWSocket::GetRcvdCount();
}

int TCustomSocksWSocket::DoRecv(void* buffer, int length, int flags) {
  if (SocksLeftoverCount > 0 && length > 0) {
    int n = std::min(length, SocksLeftoverCount);
    std::memcpy(buffer, SocksReplyBuffer() + SocksLeftoverPos, static_cast<size_t>(n));
    // A peek leaves the leftover position unchanged.
    if (!(flags & MSG_PEEK)) {
      SocksLeftoverPos += n;
      SocksLeftoverCount -= n;
    }
    return n;
  }
  return TCustomWSocket::DoRecv(buffer, length, flags);
}

void TCustomSocksWSocket::TriggerSocksConnected(uint16_t error) {
  if (OnSocksConnected) OnSocksConnected(this, error);
}
void TCustomSocksWSocket::TriggerSocksError(int error, const std::string& msg) {
  if (OnSocksError) OnSocksError(this, error, msg);
}
void TCustomSocksWSocket::TriggerSocksAuthState(TSocksAuthState state) {
  if (OnSocksAuthState) OnSocksAuthState(this, state);
}

void TCustomSocksWSocket::TriggerSessionClosed(uint16_t error) {
  // A close while authenticating is reported to the auth-state listener as a failure.
  if (SocksState_ == socksAuthenticate) TriggerSocksAuthState(socksAuthFailure);
  TCustomWSocket::TriggerSessionClosed(error);
}

void TCustomSocksWSocket::SocksSendRaw(const std::string& bytes) {
  try {
    // Exceptions from Send are swallowed, so a send failure cannot throw out of a handshake step.
    Send(bytes.data(), static_cast<int>(bytes.size()));
  } catch (...) {
  }
}

void TCustomSocksWSocket::TriggerSessionConnectedSpecial(uint16_t error) {
  // No handshake is pending, so this is a plain connection.
  if (SocksState_ != socksNegociateMethods) return TCustomWSocket::TriggerSessionConnectedSpecial(error);
  TriggerSocksConnected(error);
  // The connection to the proxy itself failed: the socket leaves handshake mode and passes the
  // error on.
  if (error != 0) {
    SocksState_ = socksData;
    return TCustomWSocket::TriggerSessionConnectedSpecial(error);
  }
  // SOCKS 4 has no method negotiation and goes straight to the connect request.
  if (SocksLevel_[0] == '4') return SocksDoConnect();
  SocksMethodOffered = SocksAuthentication == socksAuthenticateUsercode ? 2 : 0;
  // Version 5 offers exactly one method: 2 for user-name and password, or 0 for none.
  SocksSendRaw(std::string{'\x05', '\x01', static_cast<char>(SocksMethodOffered)});
}

void TCustomSocksWSocket::SocksDoAuthenticate() {
  SocksState_ = socksAuthenticate;
  SocksReplyCount = 0;
  TriggerSocksAuthState(socksAuthStart);
  std::string req;
  // Subnegotiation version 1 is followed by the length-prefixed user code and password. Connect
  // already refused lengths above 255, so each length fits its byte.
  req += '\x01';
  req += static_cast<char>(SocksUsercode.size());
  req += SocksUsercode;
  req += static_cast<char>(SocksPassword.size());
  req += SocksPassword;
  SocksSendRaw(req);
}

void TCustomSocksWSocket::SocksDoConnect() {
  SocksState_ = socksConnect;
  SocksReplyCount = 0;
  std::string req;
  const uint16_t port = htons(PortNumber_);
  if (SocksLevel_[0] == '4') {
    uint32_t addr = htonl(1);  // 0.0.0.1: "resolve the name for me" (4A)
    if (SocksLevel_ == "4") {
      try {
        addr = WSocketResolveHost(Addr_);
      } catch (const std::exception& e) {
        // A name that cannot be resolved for SOCKS 4 is reported and the connection is closed,
        // without sending any request.
        TriggerSocksError(kSocksResolveFailed, std::string(dynamic_cast<const ESocketException*>(&e) ? "ESocketException" : "Exception") + " " + e.what());
        SocksState_ = socksData;
        InternalClose(true, kSocksResolveFailed);
        return;
      }
    }
    // A SOCKS 4 CONNECT holds version 4, command 1, the port in network order, the 4-byte address
    // and the NUL-terminated user code. 4A then adds the NUL-terminated host name.
    req += '\x04';
    req += '\x01';
    req.append(reinterpret_cast<const char*>(&port), 2);
    req.append(reinterpret_cast<const char*>(&addr), 4);
    req += SocksUsercode;
    req += '\0';
    if (SocksLevel_ == "4A") {
      req += Addr_;
      req += '\0';
    }
  } else {
    // A SOCKS 5 CONNECT holds version 5, command 1, a reserved 0, address type 3 (domain name),
    // then a length byte, the name and the port in network order.
    req += '\x05';
    req += '\x01';
    req += '\0';
    req += '\x03';
    req += static_cast<char>(Addr_.size());
    req += Addr_;
    req.append(reinterpret_cast<const char*>(&port), 2);
  }
  SocksSendRaw(req);
}

void TCustomSocksWSocket::SocksError(int code, const std::string& msg) {
  TriggerSocksError(code, msg);
  SocksState_ = socksData;
  // Connected is reported with the code before the close, so the owner sees
  // OnSessionConnected(code) and then OnSessionClosed(code).
  TCustomWSocket::TriggerSessionConnectedSpecial(static_cast<uint16_t>(code));
  InternalClose(true, static_cast<uint16_t>(code));
}

uint8_t* TCustomSocksWSocket::SocksReplyBuffer() {
  // The buffer is allocated by the first reply, so sockets that never use a proxy never allocate
  // it.
  if (!SocksReplyBuffer_) SocksReplyBuffer_ = std::make_unique<uint8_t[]>(kSocksReplyBufferSize);
  return SocksReplyBuffer_.get();
}

// Bytes the reply being collected needs in total (0 = not known yet).
int TCustomSocksWSocket::SocksReplyNeeded() const {
  const uint8_t* b = SocksReplyBuffer_.get();
  switch (SocksState_) {
    case socksNegociateMethods:
    case socksAuthenticate:
      return 2;
    case socksConnect:
      // A SOCKS 4 reply is always 8 bytes.
      if (SocksLevel_[0] == '4') return 8;
      // A SOCKS 5 reply needs its first 4 bytes before its full length is known.
      if (SocksReplyCount < 4) return 4;
      // On a failure code 2 bytes are enough, because the handler rejects the reply from b[1].
      if (b[1] != 0) return 2;
      // For IPv4 the reply is 4 header bytes, 4 address bytes and 2 port bytes: 10.
      if (b[3] == 1) return 10;
      // For a domain name, byte 4 holds its length and the total is 4 + 1 + length + 2. An 11-byte
      // name needs 18 bytes.
      if (b[3] == 3) return SocksReplyCount < 5 ? 5 : b[4] + 7;
      // Any other address type needs only 4 bytes, and the handler then rejects the type.
      return 4;
    default:
      return 0;
  }
}

bool TCustomSocksWSocket::TriggerDataAvailable(uint16_t error) {
  if (SocksState_ == socksData) return TCustomWSocket::TriggerDataAvailable(error);
  if (error != 0) {
    SocksError(error, "data receive error");
    return true;
  }
  // Read only what the reply still needs, so that the owner's data stays in the
  // socket; the buffer bound holds whatever the reply declares.
  int need = std::max(SocksReplyNeeded(), SocksReplyCount + 1);
  need = std::min<int>(need, kSocksReplyBufferSize);
  int room = need - SocksReplyCount;
  // The buffer is full, so nothing more is read here.
  if (room <= 0) return true;
  int n = TCustomWSocket::DoRecv(SocksReplyBuffer() + SocksReplyCount, room, 0);
  if (n < 0) {
    int code = WSAGetLastError();
    // The read would block; the code waits for the next notification.
    if (code == kWSAEWOULDBLOCK) return true;
    SocksError(code, "data receive error");
    return true;
  }
  if (n == 0) return true;  // the close notification follows
  ConsumedInPass_ = true;
  SocksReplyCount += n;
  SocksHandleReply();
  return true;
}

void TCustomSocksWSocket::SocksHandleReply() {
  const uint8_t* b = SocksReplyBuffer();
  switch (SocksState_) {
    case socksNegociateMethods: {
      // SOCKS 4 never negotiates methods, so reaching this state with it is a logic error.
      if (SocksLevel_[0] == '4') return SocksError(kSocksLogicError, "TWSocket logic error");
      if (SocksReplyCount < 2) return;
      if (b[0] != 5) return SocksError(kSocksVersionError, "socks version error");
      if (b[1] == 0) {
        // "Not required" is reported only when user-name and password had been offered.
        if (SocksMethodOffered != 0) TriggerSocksAuthState(socksAuthNotRequired);
        return SocksDoConnect();
      }
      if (b[1] == 2) return SocksDoAuthenticate();
      return SocksError(kSocksMethodNotAcceptable, "authentification method not acceptable");
    }
    case socksAuthenticate: {
      if (b[0] != 1) return SocksError(kSocksVersionError, "socks version error");
      if (SocksReplyCount < 2) return;
      if (SocksReplyCount > 2) return SocksError(kSocksLogicError, "too much data availaible");
      if (b[1] != 0) return SocksError(kSocksAuthFailed, "socks authentication failed");
      TriggerSocksAuthState(socksAuthSuccess);
      return SocksDoConnect();
    }
    case socksConnect: {
      if (SocksLevel_[0] == '4') {
        // A SOCKS 4 reply starts with version byte 0, not 4.
        if (b[0] != 0) return SocksError(kSocksVersionError, "socks version error");
        if (SocksReplyCount < 8) return;
        switch (b[1]) {
          // 90 means the request was granted.
          case 90: break;
          case 91: return SocksError(kSocksRejected, "request rejected or failed");
          case 92: return SocksError(kSocksConnRefused, "connection refused");
          case 93: return SocksError(kSocksAuthFailed, "authentification failed");
          default: return SocksError(kSocksUnassigned, "unassigned error #" + std::to_string(b[1]));
        }
      } else {
        if (b[0] != 5) return SocksError(kSocksVersionError, "socks version error");
        if (SocksReplyCount < 2) return;
        switch (b[1]) {
          case 0: break;
          case 1: return SocksError(kSocksGeneralFailure, "general SOCKS server failure");
          case 2: return SocksError(kSocksNotAllowed, "connection not allowed by ruleset");
          case 3: return SocksError(kSocksNetUnreachable, "network unreachable");
          case 4: return SocksError(kSocksHostUnreachable, "host unreachable");
          case 5: return SocksError(kSocksConnRefused, "connection refused");
          case 6: return SocksError(kSocksTtlExpired, "time to live expired");
          case 7: return SocksError(kSocksBadCommand, "command not supported");
          case 8: return SocksError(kSocksBadAddrType, "address type not supported");
          default: return SocksError(kSocksUnassigned, "unassigned error #" + std::to_string(b[1]));
        }
        // After a success code, the address type in byte 3 decides how long the bound address is.
        if (SocksReplyCount < 4) return;
        if (b[3] == 1) {
          if (SocksReplyCount < 10) return;
          uint32_t a;
          std::memcpy(&a, b + 4, 4);
          SocksBoundAddr_ = WSocketIpToStr(a);
          // The bound port is big-endian in bytes 8 and 9.
          SocksBoundPort_ = std::to_string((b[8] << 8) | b[9]);
        } else if (b[3] == 3) {
          if (SocksReplyCount < 5 || SocksReplyCount < b[4] + 7) return;
          // The bound name starts at byte 5 with its length in byte 4, and the two port bytes
          // follow it.
          SocksBoundAddr_.assign(reinterpret_cast<const char*>(b + 5), b[4]);
          SocksBoundPort_ = std::to_string((b[5 + b[4]] << 8) | b[6 + b[4]]);
        } else {
          return SocksError(kSocksBadAddrType, "address type not supported");
        }
      }
      // The handshake is done. Later reads go straight to the base class, and the owner now gets
      // OnSessionConnected(0).
      SocksState_ = socksData;
      SocksLeftoverCount = 0;
      TCustomWSocket::TriggerSessionConnectedSpecial(0);
      return;
    }
    default:
      return SocksError(kSocksInternalError, "internal error");
  }
}

}  // namespace bv::net
