// TCustomWSocket: resolve, connect, listen, accept, adopt, close and look-ups.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "engine/net/sockets/OwnEndpoints.h"
#include "engine/net/sockets/TCustomWSocket.h"
#include "engine/net/sockets/WSocketHelpers.h"
#include "platform/Resolver.h"

namespace bv::net {

namespace {
// The events watched for a socket that connects. FD_CONNECT reports when a non-blocking connect
// ends. kListenMask below drops FD_CONNECT, and kDupMask drops FD_ACCEPT because an adopted
// descriptor is already a connection.
constexpr uint32_t kConnectMask = plat::FD_READ | plat::FD_WRITE | plat::FD_ACCEPT | plat::FD_CONNECT | plat::FD_CLOSE;
constexpr uint32_t kListenMask = plat::FD_READ | plat::FD_WRITE | plat::FD_ACCEPT | plat::FD_CLOSE;
constexpr uint32_t kDupMask = plat::FD_READ | plat::FD_WRITE | plat::FD_CONNECT | plat::FD_CLOSE;
// The drain loop in InternalClose reads in 4096-byte steps and stops once this total is reached.
// It can go past the limit by less than one buffer.
constexpr int kDrainLimit = 256 * 1024;  // unread input discarded at close, at most

// The system's socket type of SocketType_ (1 stream, 2 datagram, 3 raw).
int SocketKind(int socketType) { return socketType == 2 ? SOCK_DGRAM : socketType == 3 ? SOCK_RAW : SOCK_STREAM; }

// Sets an int-valued option and returns setsockopt's own result: 0 on success, -1 with errno set
// on failure.
int SetIntOpt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}

// Takes its argument by value and lowers each byte. The unsigned char cast is needed because
// std::tolower is undefined for negative values other than EOF.
std::string LowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

// Stores the mask in SelectMask before anything else, so Resume can restore it even when nothing
// is registered now. When Unwatched_ is set, it returns true without registering. On failure it
// copies WSAGetLastError into LastError, so callers can pass it to WSASetLastError before
// reporting.
bool TCustomWSocket::SelectEvents(uint32_t mask, bool acceptedStream) {
  SelectMask = mask;
  if (Unwatched_) return true;
  // Worked case: while paused with kConnectMask saved, HearClosePaused_ narrows the mask to
  // FD_CLOSE alone; without it, the mask becomes 0.
  if (Paused_) mask = HearClosePaused_ ? (mask & plat::FD_CLOSE) : 0;
  if (!Watch_.select(SocketHandle_, WindowHandle(), plat::WM_SOCKET_SELECT, mask, acceptedStream)) {
    LastError = WSAGetLastError();
    return false;
  }
  return true;
}

// Fills the public buffer-size fields from the kernel. The first failure is reported and ends the
// method, so a failing SO_SNDBUF read also skips SO_RCVBUF.
void TCustomWSocket::ReadBufferSizes() {
  socklen_t len = sizeof(int);
  if (::getsockopt(SocketHandle_, SOL_SOCKET, SO_SNDBUF, &SocketSendBufferSize, &len) != 0) {
    WsaSaveErrno();
    SocketError("getsockopt(SO_SNDBUF)");
    return;
  }
  // getsockopt overwrites len with the size it wrote, so it is set again before the second call.
  len = sizeof(int);
  if (::getsockopt(SocketHandle_, SOL_SOCKET, SO_RCVBUF, &SocketReceiveBufferSize, &len) != 0) {
    WsaSaveErrno();
    SocketError("getsockopt(SO_RCVBUF)");
  }
}

// Does nothing when no descriptor is open. It removes the OwnEndpoints entries recorded for this
// descriptor, clears the watch, resets per-connection fields for the next Connect or Dup, and ends
// Unwatched_. State_ is left as it is; callers change it themselves.
void TCustomWSocket::CloseHandle() {
  if (SocketHandle_ == INVALID_SOCKET) return;
  if (ListedListenPort_ != 0) OwnEndpoints::RemoveListening(ListedListenPort_);
  if (ListedOutgoing_) OwnEndpoints::RemoveOutgoing(ListedLocal_);
  ListedListenPort_ = 0;
  ListedOutgoing_ = false;
  Watch_.clear(true);
  Unwatched_ = false;
  ::close(SocketHandle_);  // the descriptor is released even when close reports an error
  SocketHandle_ = INVALID_SOCKET;
  KnownEnds_ = {};
  FileSending_ = false;
  RecvDrained_ = false;
  ReceiveLowWater_ = 1;
}

// ---- connect ---------------------------------------------------------------------------

void TCustomWSocket::Connect() {
  // Each check returns straight after RaiseException, so a failed precondition never reaches
  // socket creation, whether or not RaiseException throws.
  if (SocketHandle_ != INVALID_SOCKET && State_ != wsClosed) return RaiseException("Connect: Socket already in use");
  if (!PortIsSet) return RaiseException("Connect: No Port Specified");
  if (!AddrIsSet) return RaiseException("Connect: No IP Address Specified");
  if (!ProtoIsSet) return RaiseException("Connect: No Protocol Specified");
  // Each part is resolved only while its flag is false, so values already resolved are kept across
  // calls.
  try {
    if (!ProtoIsResolved) {
      ProtoNumber_ = WSocketResolveProto(Proto_);
      // Protocol 6 (TCP) gives a stream socket (1), 17 (UDP) gives datagram (2), and any other
      // number, such as ICMP's, gives raw (3).
      SocketType_ = ProtoNumber_ == 6 ? 1 : ProtoNumber_ == 17 ? 2 : 3;
      ProtoIsResolved = true;
    }
    if (!PortIsResolved) {
      PortNumber_ = WSocketResolvePort(Port_, Proto_);
      RemoteSockAddr_.sin_port = htons(PortNumber_);
      PortIsResolved = true;
    }
    if (!LocalPortIsResolved) {
      LocalPortNumber_ = WSocketResolvePort(LocalPort_, Proto_);
      LocalPortIsResolved = true;
    }
    if (!AddrIsResolved) {
      RemoteSockAddr_.sin_addr.s_addr = WSocketResolveHost(Addr_);
      AddrIsResolved = true;
    }
  } catch (const std::exception& e) {
    // A resolution failure is reported with a "connect: " prefix before any descriptor exists, so
    // nothing needs closing.
    return RaiseException(std::string("connect: ") + e.what());
  }
  DeleteBufferedData();
  // The non-blocking and close-on-exec flags are set atomically at creation. Because of this, the
  // connect below never blocks and the descriptor is not inherited across exec.
  SocketHandle_ = ::socket(AF_INET, SocketKind(SocketType_) | SOCK_NONBLOCK | SOCK_CLOEXEC, ProtoNumber_);
  if (SocketHandle_ < 0) {
    SocketHandle_ = INVALID_SOCKET;
    WsaSaveErrno();
    return SocketError("Connect (socket)");
  }
  ReadBufferSizes();
  ChangeState(wsOpened);
  // ChangeState may run a handler that moves the state on. If the state is no longer wsOpened, the
  // connect is abandoned with WSAEINVAL.
  if (State_ != wsOpened) {
    WSASetLastError(kWSAEINVAL);
    return SocketError("Connect (Invalid operation in OnChangeState)");
  }
  if (SocketType_ == 2) {
    BindSocket();
    if (MultiCast && MultiCastIpTTL != 1 &&
        SetIntOpt(SocketHandle_, IPPROTO_IP, IP_MULTICAST_TTL, MultiCastIpTTL) != 0) {
      WsaSaveErrno();
      return SocketError("setsockopt(IP_MULTICAST_TTL)");
    }
    if (MultiCast && LocalAddr_ != "0.0.0.0") {
      in_addr ifa{};
      ifa.s_addr = WSocketResolveHost(LocalAddr_);
      if (::setsockopt(SocketHandle_, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa) != 0) {
        WsaSaveErrno();
        return SocketError("setsockopt(IP_MULTICAST_IF)");
      }
    }
    if (RemoteSockAddr_.sin_addr.s_addr == INADDR_BROADCAST &&
        SetIntOpt(SocketHandle_, SOL_SOCKET, SO_BROADCAST, 1) != 0) {
      WsaSaveErrno();
      return SocketError("setsockopt(SO_BROADCAST)");
    }
  } else {
    // SO_REUSEADDR lets a fixed local port be bound again while an earlier connection from it is
    // still in TIME_WAIT.
    if (SetIntOpt(SocketHandle_, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
      WsaSaveErrno();
      return SocketError("setsockopt(SO_REUSEADDR)");
    }
    if ((ComponentOptions & wsoTcpNoDelay) && SetIntOpt(SocketHandle_, IPPROTO_TCP, TCP_NODELAY, 1) != 0) {
      WsaSaveErrno();
      return SocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
    }
    SetLingerOption();
    SetKeepAliveOption();
    // The socket is bound only when a local port or address was given. Otherwise the kernel picks
    // both during connect.
    if (LocalPortNumber_ != 0 || LocalAddr_ != "0.0.0.0") {
      BindSocket();
      ListOutgoing();  // before the peer can accept
    }
  }
  // Events are selected before connect is called, so the FD_CONNECT that ends a non-blocking
  // connect cannot be missed.
  if (!SelectEvents(kConnectMask)) {
    WSASetLastError(LastError);
    return SocketError("WSAAsyncSelect");
  }
  // No connect() call is made for a datagram socket. It counts as connected as soon as its events
  // are selected.
  if (SocketType_ == 2) {
    ChangeState(wsConnected);
    TriggerSessionConnectedSpecial(0);
    return;
  }
  if (SocketType_ == 3) {
    // A raw socket's connect only names the peer its packets go to: done at once, as
    // for a datagram socket.
    if (::connect(SocketHandle_, reinterpret_cast<const sockaddr*>(&RemoteSockAddr_), sizeof RemoteSockAddr_) != 0) {
      LastError = WsaSaveErrno();
      return SocketError("Connect");
    }
    ChangeState(wsConnected);
    TriggerSessionConnectedSpecial(0);
    return;
  }
  int rc;
  // Retried only on EINTR. A non-blocking connect usually fails with an in-progress code, and that
  // code is handled below.
  do {
    rc = ::connect(SocketHandle_, reinterpret_cast<const sockaddr*>(&RemoteSockAddr_), sizeof RemoteSockAddr_);
  } while (rc != 0 && errno == EINTR);
  int code = rc == 0 ? 0 : WsaSaveErrno();
  // Both an immediate success and kWSAEWOULDBLOCK leave the socket in wsConnecting, where the
  // outcome is awaited. ListOutgoing is called again here because an unbound socket only gets its
  // local port during connect.
  if (rc == 0 || code == kWSAEWOULDBLOCK) {
    if (SocketType_ == 1) ListOutgoing();
    Watch_.noteConnecting();
    ChangeState(wsConnecting);
    return;
  }
  // Any other failure is stored in LastError and reported through SocketError.
  LastError = code;
  SocketError("Connect");
}

// Records a stream socket's local endpoint once. It returns early when getsockname fails or the
// port is still 0, so a call before the port is assigned lists nothing, and a later call does the
// work. ListedLocal_ keeps the exact entry that CloseHandle removes.
void TCustomWSocket::ListOutgoing() {
  if (ListedOutgoing_ || SocketType_ != 1) return;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(SocketHandle_, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_port == 0) return;
  ListedLocal_ = local;
  ListedOutgoing_ = true;
  OwnEndpoints::AddOutgoing(local);
}

// Binds to LocalAddr_ and LocalPortNumber_, then reads the address back, because port 0 asks the
// system for a free port. After that read, LocalPortNumber_ and LocalPort_ hold the port actually
// assigned. Failures are raised, not passed to SocketError.
void TCustomWSocket::BindSocket() {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = WSocketResolveHost(LocalAddr_);
  local.sin_port = htons(LocalPortNumber_);
  if (::bind(SocketHandle_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    int code = WsaSaveErrno();
    return RaiseException("winsock.bind failed, error #" + std::to_string(code));
  }
  socklen_t len = sizeof local;
  if (::getsockname(SocketHandle_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    int code = WsaSaveErrno();
    return RaiseException("winsock.getsockname failed, error #" + std::to_string(code));
  }
  BoundAddr_ = local;
  LocalPortNumber_ = ntohs(local.sin_port);
  LocalPort_ = std::to_string(LocalPortNumber_);
}

void TCustomWSocket::SetLingerOption() {
  if (LingerOnOff == wsLingerNoSet) return;
  // Returns after raising, so no setsockopt is attempted without a descriptor.
  if (SocketHandle_ == INVALID_SOCKET) return RaiseException("Cannot set linger option at this time");
  // "On" is never applied: with a time of 0 it would turn every close into a
  // reset that loses the last reply, and with a positive time close() would
  // block the thread. Only an explicit "off" (the graceful default) is set.
  if (LingerOnOff != wsLingerOff) return;
  // l_onoff 0 turns lingering off; l_linger is ignored in that case.
  linger l{0, 0};
  if (::setsockopt(SocketHandle_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    WsaSaveErrno();
    SocketError("setsockopt(SO_LINGER)");
  }
}

// The custom times are in milliseconds and are cut to whole seconds, with at least 1. For example,
// KeepAliveTime 2500 gives 2, and 500 gives 0, which is raised to 1. If TCP_KEEPIDLE fails,
// TCP_KEEPINTVL is not tried.
void TCustomWSocket::SetKeepAliveOption() {
  if (KeepAliveOnOff == wsKeepAliveOff) return;
  if (SetIntOpt(SocketHandle_, SOL_SOCKET, SO_KEEPALIVE, 1) != 0) {
    WsaSaveErrno();
    return SocketError("setsockopt(SO_KEEPALIVE)");
  }
  if (KeepAliveOnOff == wsKeepAliveOnCustom) {
    int idle = std::max<int>(1, static_cast<int>(KeepAliveTime / 1000));
    int intvl = std::max<int>(1, static_cast<int>(KeepAliveInterval / 1000));
    if (SetIntOpt(SocketHandle_, IPPROTO_TCP, TCP_KEEPIDLE, idle) != 0 ||
        SetIntOpt(SocketHandle_, IPPROTO_TCP, TCP_KEEPINTVL, intvl) != 0) {
      WsaSaveErrno();
      SocketError("WSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
    }
  }
}

// ---- listen and accept -------------------------------------------------------------

void TCustomWSocket::Listen() {
  // Unlike Connect, missing settings here are reported through SocketError with WSAEINVAL rather
  // than raised.
  if (!PortIsSet) {
    WSASetLastError(kWSAEINVAL);
    return SocketError("listen: port not assigned");
  }
  if (!ProtoIsSet) {
    WSASetLastError(kWSAEINVAL);
    return SocketError("listen: protocol not assigned");
  }
  if (!AddrIsSet) {
    WSASetLastError(kWSAEINVAL);
    return SocketError("listen: address not assigned");
  }
  try {
    // A "raw_" prefix, matched without regard to case, selects a raw socket for the protocol named
    // after it (up to ten characters). Otherwise UDP gives datagram and every other protocol gives
    // stream. The protocol is resolved again on each call.
    if (LowerCase(Proto_.substr(0, 4)) == "raw_") {
      ProtoNumber_ = WSocketResolveProto(Proto_.substr(4, 10));
      SocketType_ = 3;
    } else {
      ProtoNumber_ = WSocketResolveProto(Proto_);
      SocketType_ = ProtoNumber_ == 17 ? 2 : 1;
    }
    ProtoIsResolved = true;
    if (!PortIsResolved) {
      // For a raw protocol, the port name is looked up as a tcp service.
      PortNumber_ = WSocketResolvePort(Port_, Proto_.substr(0, 4) == "raw_" ? "tcp" : Proto_);
      RemoteSockAddr_.sin_port = htons(PortNumber_);
      PortIsResolved = true;
    }
    if (!AddrIsResolved) {
      // Addr_ goes into RemoteSockAddr_, which Listen binds as its own local address.
      RemoteSockAddr_.sin_addr.s_addr = WSocketResolveHost(Addr_);
      AddrIsResolved = true;
    }
  } catch (const std::exception& e) {
    return RaiseException(std::string("listen: ") + e.what());
  }
  DeleteBufferedData();
  // A raw socket needs CAP_NET_RAW: without it this fails with 10013 (access denied).
  SocketHandle_ = ::socket(AF_INET, SocketKind(SocketType_) | SOCK_NONBLOCK | SOCK_CLOEXEC, ProtoNumber_);
  if (SocketHandle_ < 0) {
    SocketHandle_ = INVALID_SOCKET;
    WsaSaveErrno();
    return SocketError("socket");
  }
  // Stream listeners rebind over connections in TIME_WAIT (a restart on the same port).
  if ((SocketType_ == 1 || ReuseAddr) && SetIntOpt(SocketHandle_, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
    WsaSaveErrno();
    CloseHandle();
    return SocketError("setsockopt(SO_REUSEADDR)");
  }
  // The error code is saved before CloseHandle and set again afterwards, so the report shows the
  // bind failure.
  if (::bind(SocketHandle_, reinterpret_cast<const sockaddr*>(&RemoteSockAddr_), sizeof RemoteSockAddr_) != 0) {
    int code = WsaSaveErrno();
    CloseHandle();
    WSASetLastError(code);
    return SocketError("Bind");
  }
  ChangeState(wsBound);
  // Only a stream socket calls listen(), with ListenBacklog as its queue length.
  if (SocketType_ == 1) {
    if (::listen(SocketHandle_, ListenBacklog) != 0) {
      WsaSaveErrno();
      return SocketError("Listen");
    }
    ChangeState(wsListening);
  } else {
    // Close runs here because this socket will never be used.
    if (SocketType_ == 3 && (ComponentOptions & wsoSIO_RCVALL)) {
      // Receiving every IP packet of the interface has no form on an IPv4 socket here
      // (a raw socket receives the packets of its own protocol only).
      Close();  // before the report, which may raise
      WSASetLastError(kWSAEOPNOTSUPP);
      return SocketError("WSAIoctl(SIO_RCVALL)");
    }
    if (SocketType_ == 2 && MultiCast) {
      ip_mreq mreq{};
      mreq.imr_multiaddr.s_addr = WSocketInetAddr(MultiCastAddrStr);
      mreq.imr_interface.s_addr = RemoteSockAddr_.sin_addr.s_addr;
      if (::setsockopt(SocketHandle_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        WsaSaveErrno();
        return SocketError("setsockopt(IP_ADD_MEMBERSHIP)");
      }
    }
    // Datagram and raw sockets take no accept, so they pass through wsListening straight to
    // wsConnected and start their session at once.
    ChangeState(wsListening);
    ChangeState(wsConnected);
    TriggerSessionConnectedSpecial(0);
  }
  // The port actually bound (port 0 asks the system for a free one).
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // If getsockname fails, the earlier BoundAddr_ and LocalPortNumber_ stay as they were.
  if (::getsockname(SocketHandle_, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    BoundAddr_ = bound;
    LocalPortNumber_ = ntohs(bound.sin_port);
  }
  // ListedListenPort_ guards against listing the same listener twice and holds the port that
  // CloseHandle removes.
  if (SocketType_ == 1 && LocalPortNumber_ != 0 && ListedListenPort_ == 0) {
    ListedListenPort_ = LocalPortNumber_;
    OwnEndpoints::AddListening(ListedListenPort_);
  }
  if (!SelectEvents(kListenMask)) {
    WSASetLastError(LastError);
    return SocketError("WSAASyncSelect");
  }
}

// Returns the accepted descriptor, or INVALID_SOCKET after reporting. A wrong-state call goes
// through SocketError. Every other failure, including a WSAEINVAL from accept itself while still
// listening, is raised.
TSocket TCustomWSocket::Accept() {
  int code = 0;
  const TSocket fd = AcceptHandle(code);
  if (fd != INVALID_SOCKET) return fd;
  if (code == kWSAEINVAL && State_ != wsListening) {
    WSASetLastError(kWSAEINVAL);
    SocketError("not a listening socket");
    return INVALID_SOCKET;
  }
  // Reported, but never through the path that closes the socket: a failed
  // accept concerns the pending connection, not the listener.
  RaiseException(SocketErrorText(code, "Accept"));
  return INVALID_SOCKET;
}

// Never raises: the failure code goes out through error and LastError. accept4 writes the new
// peer's address over RemoteSockAddr_. Watch_.noteAccept is told whether the failure was only
// "would block". AcceptedHandle_ records the latest result for AcceptedEnds.
TSocket TCustomWSocket::AcceptHandle(int& error) {
  error = 0;
  if (State_ != wsListening) {
    error = kWSAEINVAL;
    return INVALID_SOCKET;
  }
  socklen_t len = sizeof RemoteSockAddr_;
  int fd;
  do {
    fd = ::accept4(SocketHandle_, reinterpret_cast<sockaddr*>(&RemoteSockAddr_), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = WsaSaveErrno();
    Watch_.noteAccept(error == kWSAEWOULDBLOCK);
    AcceptedHandle_ = INVALID_SOCKET;
    LastError = error;
    return INVALID_SOCKET;
  }
  Watch_.noteAccept(false);
  AcceptedHandle_ = fd;
  return fd;
}

// Empty when the latest accept failed or the peer is not IPv4. The local end is filled in only
// when the listener was bound to a specific address, because a wildcard bind does not say which
// local address a connection used.
plat::ConnectionEnds TCustomWSocket::AcceptedEnds() const {
  plat::ConnectionEnds ends;
  if (AcceptedHandle_ == INVALID_SOCKET || RemoteSockAddr_.sin_family != AF_INET) return ends;
  ends.peer = RemoteSockAddr_;
  if (BoundAddr_.sin_family == AF_INET && BoundAddr_.sin_addr.s_addr != htonl(INADDR_ANY)) ends.local = BoundAddr_;
  return ends;
}

void TCustomWSocket::Dup(TSocket handle) {
  // The flag is consumed at entry, even on failure, so a flag set for one adoption never applies
  // to the next.
  const bool accepted = std::exchange(DupAccepted_, false);
  if (handle < 0) {  // descriptor 0 is a valid handle
    WSASetLastError(kWSAEINVAL);
    return SocketError("Dup");
  }
  // Any current connection is closed first, and its state change runs before the new descriptor is
  // taken.
  if (State_ != wsClosed) {
    CloseHandle();
    ChangeState(wsClosed);
  }
  SocketHandle_ = handle;
  // Ends stored in PendingEnds_ become this connection's known ends, and PendingEnds_ is emptied.
  KnownEnds_ = std::exchange(PendingEnds_, {});
  FileSending_ = false;
  RecvDrained_ = false;
  ReceiveLowWater_ = 1;
  if (!accepted) {
    // A descriptor from elsewhere may still block or leak into child processes.
    int fl = ::fcntl(handle, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK)) ::fcntl(handle, F_SETFL, fl | O_NONBLOCK);
    ::fcntl(handle, F_SETFD, FD_CLOEXEC);
  }
  // Cleared so that InternalClose fires the session-closed event once for this new connection.
  ClosedEventFired = false;
  SetLingerOption();
  if (!SelectEvents(kDupMask, accepted)) {
    WSASetLastError(LastError);
    return SocketError("WSAAsyncSelect");
  }
  DupConnected();
}

void TCustomWSocket::DupConnected() { ChangeState(wsConnected); }

// ---- close -----------------------------------------------------------------------------

void TCustomWSocket::Close() { InternalClose(true, 0); }

// Hands the descriptor to the caller without closing it. State_ is set directly, so no ChangeState
// handler runs. Marking the closed event as fired keeps a later close from reporting this session
// as closed.
TSocket TCustomWSocket::DetachHandle() {
  const TSocket handle = std::exchange(SocketHandle_, INVALID_SOCKET);
  KnownEnds_ = {};
  Watch_.clear();
  State_ = wsClosed;
  ClosedEventFired = true;
  return handle;
}

void TCustomWSocket::Abort() { InternalAbort(0); }

// Only posts a message to the window; nothing is closed during this call. Release below works the
// same way.
void TCustomWSocket::CloseDelayed() { plat::PostMessage(WindowHandle(), plat::WM_SOCKET_CLOSE_DELAYED); }

void TCustomWSocket::Release() { plat::PostMessage(WindowHandle(), plat::WM_SOCKET_RELEASE); }

// shutdown's result is not checked. ShutdownSent_ is set for the write and both-ways directions,
// but not for SHUT_RD.
void TCustomWSocket::Shutdown(int how) {
  if (SocketHandle_ == INVALID_SOCKET) return;
  ::shutdown(SocketHandle_, how);
  if (how != SHUT_RD) ShutdownSent_ = true;
}

// Without a descriptor, it only moves a state that is not yet closed to wsClosed and restores
// defaults. With a descriptor already in wsClosed, it does nothing. Otherwise it sends what is
// queued, sends FIN, drains, closes, changes state, fires the event and restores defaults, in that
// order.
void TCustomWSocket::InternalClose(bool shutdownFirst, uint16_t error) {
  if (SocketHandle_ == INVALID_SOCKET) {
    if (State_ != wsClosed) {
      ChangeState(wsClosed);
      AssignDefaultValue();
    }
    return;
  }
  if (State_ == wsClosed) return;
  if (shutdownFirst) {
    // Last non-blocking push of what is still queued, then FIN after it.
    if (!AllSent_ && State_ == wsConnected && SocketType_ == 1) {
      TryToSend();
      // TryToSend can close the socket itself. Returning here keeps the rest of the close from
      // running a second time.
      if (SocketHandle_ == INVALID_SOCKET) return;  // a fatal send error closed it
    }
    Shutdown(SHUT_WR);
  }
  // Unread input makes the kernel answer with a reset, which can overtake and
  // destroy the reply just written: discard what is waiting first.
  if (State_ == wsConnected && SocketType_ == 1) {
    char scratch[4096];
    int drained = 0;
    // At most 64 full 4096-byte reads. The loop also stops at end of stream, on no pending data,
    // or on any error, since n is then 0 or negative.
    while (drained < kDrainLimit) {
      ssize_t n = ::recv(SocketHandle_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) break;
      drained += static_cast<int>(n);
    }
  }
  CloseHandle();
  ChangeState(wsClosed);
  // The session-closed event fires at most once per connection and never while the object is being
  // destroyed.
  if (!Destroying && !ClosedEventFired) {
    ClosedEventFired = true;
    TriggerSessionClosed(error);
  }
  // Exceptions from AssignDefaultValue are swallowed so that the close still completes.
  try {
    AssignDefaultValue();
  } catch (...) {
  }
}

// Cancels any lookup and drops buffered output. It then closes without the final send or FIN,
// passing error on to the session-closed event. For a connected TCP socket, LingerOnOff is set to
// wsLingerOff on the object first, and that setting stays after the abort.
void TCustomWSocket::InternalAbort(uint16_t error) {
  CancelDnsLookup();
  DeleteBufferedData();
  if (State_ == wsConnected && ProtoNumber_ == 6 && SocketHandle_ != INVALID_SOCKET) {
    LingerOnOff = wsLingerOff;
    try {
      SetLingerOption();
    } catch (...) {
    }
  }
  InternalClose(false, error);
}

// Registers an empty mask but leaves SelectMask untouched, so Resume can restore the events
// watched before the pause.
void TCustomWSocket::Pause() {
  Paused_ = true;
  HearClosePaused_ = false;
  if (SocketHandle_ != INVALID_SOCKET && !Unwatched_) Watch_.select(SocketHandle_, WindowHandle(), plat::WM_SOCKET_SELECT, 0);
}

// Like Pause, except FD_CLOSE from the saved mask stays watched, so a close by the peer is still
// heard.
void TCustomWSocket::PauseHearingClose() {
  Paused_ = true;
  HearClosePaused_ = true;
  if (SocketHandle_ != INVALID_SOCKET && !Unwatched_)
    Watch_.select(SocketHandle_, WindowHandle(), plat::WM_SOCKET_SELECT, SelectMask & plat::FD_CLOSE);
}

void TCustomWSocket::Resume() {
  Paused_ = false;
  HearClosePaused_ = false;
  // Goes through SelectEvents, so a socket marked Unwatched_ is not registered again.
  if (SocketHandle_ != INVALID_SOCKET) SelectEvents(SelectMask);
}

void TCustomWSocket::Unwatch() {
  Unwatched_ = true;  // until the descriptor closes
  Watch_.clear();
}

// ---- names -----------------------------------------------------------------------------

int TCustomWSocket::GetPeerName(sockaddr_in& addr) {
  // Returns -1 with no error saved when not connected. A known peer with a nonzero port is served
  // from KnownEnds_; port 0 there means the peer is unknown.
  if (State_ != wsConnected) return -1;
  if (KnownEnds_.peer.sin_port != 0) {
    addr = KnownEnds_.peer;
    return 0;
  }
  socklen_t len = sizeof addr;
  int rc = ::getpeername(SocketHandle_, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) WsaSaveErrno();
  return rc;
}

// Reports a failed look-up through SocketError but swallows anything it throws. Because of this,
// the address and port getters return "error" instead of propagating.
bool TCustomWSocket::ConnectedPeerName(sockaddr_in& a, const char* caller) {
  if (State_ != wsConnected) return false;
  if (GetPeerName(a) == 0) return true;
  try {
    SocketError(caller);
  } catch (...) {
  }
  return false;
}

bool TCustomWSocket::BoundSockName(sockaddr_in& a) {
  // Only bound, listening or connected sockets have a name to read; any other state gives false.
  return (State_ == wsBound || State_ == wsConnected || State_ == wsListening) && GetSockName(a) == 0;
}

std::string TCustomWSocket::GetPeerAddr() {
  sockaddr_in a{};
  if (!ConnectedPeerName(a, "GetPeerAddr")) return "error";
  return WSocketIpToStr(a.sin_addr.s_addr);
}

std::string TCustomWSocket::GetPeerPort() {
  sockaddr_in a{};
  if (!ConnectedPeerName(a, "GetPeerPort")) return "error";
  return std::to_string(ntohs(a.sin_port));
}

int TCustomWSocket::GetSockName(sockaddr_in& addr) {
  // The stored local end is used only while connected; in other states getsockname is asked.
  if (KnownEnds_.local.sin_port != 0 && State_ == wsConnected) {
    addr = KnownEnds_.local;
    return 0;
  }
  socklen_t len = sizeof addr;
  int rc = ::getsockname(SocketHandle_, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) WsaSaveErrno();
  return rc;
}

std::string TCustomWSocket::GetXAddr() {
  sockaddr_in a{};
  if (!BoundSockName(a)) return "error";
  return WSocketIpToStr(a.sin_addr.s_addr);
}

std::string TCustomWSocket::GetXPort() {
  sockaddr_in a{};
  if (!BoundSockName(a)) return "error";
  return std::to_string(ntohs(a.sin_port));
}

// ---- look-ups ----------------------------------------------------------------------------

void TCustomWSocket::ResetDnsLookup() {
  // Cancels any lookup in progress and empties both results without firing a done event, unlike
  // CancelDnsLookup.
  if (LookupHandle != 0) plat::CancelResolve(LookupHandle);
  LookupHandle = 0;
  DnsResult_.clear();
  DnsResultList_.clear();
}

bool TCustomWSocket::BeginReverseDnsLookup(const std::string& address) {
  // Accepts 1 to 256 characters. The done event with WSAEINVAL is only reached if RaiseException
  // returns.
  if (address.empty() || address.size() > 256) {
    RaiseException("ReverseDnsLookup: Invalid host name.");
    TriggerDNSLookupDone(kWSAEINVAL);
    return false;
  }
  ResetDnsLookup();
  return true;
}

void TCustomWSocket::DnsLookup(const std::string& host) {
  if (host.empty()) {
    RaiseException("DNS lookup: invalid host name.");
    TriggerDNSLookupDone(kWSAEINVAL);
    return;
  }
  ResetDnsLookup();
  // A literal address is answered at once. The result is the address as WSocketIpToStr writes it,
  // and the done event fires with 0 before this method returns.
  uint32_t a = WSocketInetAddr(host);
  if (a != INADDR_NONE) {
    DnsResult_ = WSocketIpToStr(a);
    DnsResultList_.push_back(DnsResult_);
    TriggerDNSLookupDone(0);
    return;
  }
  if (!Window_) return RaiseException("DnsLookup: Window not assigned");
  // The answer arrives later as WM_SOCKET_HOST_BY_NAME at the window; a handle of 0 means the
  // lookup never started.
  LookupHandle = plat::ResolveByName(WindowHandle(), plat::WM_SOCKET_HOST_BY_NAME, host);
  if (LookupHandle == 0)
    RaiseException(host + ": can't start DNS lookup, error #" + std::to_string(WSAGetLastError()));
}

void TCustomWSocket::ReverseDnsLookup(const std::string& address) {
  if (!BeginReverseDnsLookup(address)) return;
  if (!WSocketIsDottedIP(address)) {  // never look up 255.255.255.255 for a non-address
    TriggerDNSLookupDone(kWSAEINVAL);
    return;
  }
  if (!Window_) return RaiseException("ReverseDnsLookup: Window not assigned");
  // The answer arrives as WM_SOCKET_HOST_BY_ADDR; as with DnsLookup, a handle of 0 means it never
  // started.
  LookupHandle = plat::ResolveByAddr(WindowHandle(), plat::WM_SOCKET_HOST_BY_ADDR, WSocketInetAddr(address));
  if (LookupHandle == 0)
    RaiseException(address + ": can't start DNS lookup, error #" + std::to_string(WSAGetLastError()));
}

void TCustomWSocket::ReverseDnsLookupSync(const std::string& address) {
  if (!BeginReverseDnsLookup(address)) return;
  HostEntry e;
  // Blocks until the lookup ends. The main name comes first in the list, followed by each alias
  // that is not empty.
  if (!WSocketGetHostByAddr(address, e)) {
    TriggerDNSLookupDone(static_cast<uint16_t>(WSAGetLastError()));
    return;
  }
  DnsResultList_.push_back(e.name);
  for (const auto& a : e.aliases)
    if (!a.empty()) DnsResultList_.push_back(a);
  DnsResult_ = e.name;
  TriggerDNSLookupDone(0);
}

// Does nothing when no lookup is outstanding. Otherwise it cancels the lookup and reports it as
// done with WSAEINTR, except while the object is being destroyed.
void TCustomWSocket::CancelDnsLookup() {
  if (LookupHandle == 0) return;
  plat::CancelResolve(LookupHandle);
  LookupHandle = 0;
  if (!Destroying) TriggerDNSLookupDone(kWSAEINTR);
}

}  // namespace bv::net
