// TCustomWSocket: the base of every socket of the system.
//
// A non-blocking IPv4 socket whose network events arrive as messages at its own
// hidden window (plat::Window) through a plat::SocketWatch. The window, and so
// every event the socket fires, belongs to the thread that constructed the
// object; call its methods on that thread only (other threads use
// plat::PostCall(socket->WindowId(), ...)).
//
// Events are std::function members (On...) fired only by the virtual Trigger...
// methods; a derived class overrides a Trigger... to hook in before or after the
// event. An exception escaping a handler is caught at the window procedure and
// handed to HandleBackGroundException, which aborts this socket only.
//
// Lifetime: the creator owns the object. A connection ends itself with Release(),
// which destroys the object from its own message loop (never inside one of its
// handlers); a destroy request arriving while a handler of the object is on the
// stack (nested pump) is deferred.
//
// Closing is graceful: Close shuts the write side down after the queued bytes and
// then closes; the default linger setting never resets a connection. The close
// event (OnSessionClosed) fires at most once per connection.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstdint>
#include <list>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/sockets/TBuffer.h"
#include "engine/net/sockets/WSocketErrors.h"
#include "platform/ConnectionEnds.h"
#include "platform/Messages.h"
#include "platform/SocketWatch.h"
#include "platform/Window.h"

namespace bv::net {

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;

enum TSocketState {
  wsInvalidState,
  wsOpened,
  wsBound,
  wsConnecting,
  wsSocksConnected,
  wsConnected,
  wsAccepting,
  wsListening,
  wsClosed
};
const char* SocketStateName(TSocketState s);

enum TWSocketOption : unsigned { wsoNoReceiveLoop = 1, wsoTcpNoDelay = 2, wsoSIO_RCVALL = 4 };
using TWSocketOptions = unsigned;
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TSocketKeepAliveOnOff { wsKeepAliveOff, wsKeepAliveOnCustom, wsKeepAliveOnSystem };
enum TSocketSendFlags { wsSendNormal, wsSendUrgent };

class TCustomWSocket;
using TSessionEvent = std::function<void(TCustomWSocket* Sender, uint16_t ErrCode)>;
using TChangeStateEvent = std::function<void(TCustomWSocket* Sender, TSocketState OldState, TSocketState NewState)>;
using TSendDataEvent = std::function<void(TCustomWSocket* Sender, int BytesSent)>;
using TNotifyEvent = std::function<void(TCustomWSocket* Sender)>;
using TBgExceptionEvent = std::function<void(TCustomWSocket* Sender, const std::exception& E, bool& CanClose)>;
using TDebugDisplayEvent = std::function<void(TCustomWSocket* Sender, const std::string& Msg)>;

// Number of live socket objects (the socket library needs no loading here).
int WSocketGCount();

class TCustomWSocket {
 public:
  TCustomWSocket();
  virtual ~TCustomWSocket();
  TCustomWSocket(const TCustomWSocket&) = delete;
  TCustomWSocket& operator=(const TCustomWSocket&) = delete;

  // ---- events -------------------------------------------------------------
  TSessionEvent OnSessionAvailable;  // FD_ACCEPT on a listening socket
  TSessionEvent OnSessionConnected;  // connected or failed (error code)
  TSessionEvent OnSessionClosed;     // once per connection
  TChangeStateEvent OnChangeState;
  TSessionEvent OnDataAvailable;     // data (or, in line mode, one line) to read
  TSessionEvent OnDataSent;          // the send buffer became empty
  TSendDataEvent OnSendData;         // every successful send
  TSessionEvent OnDnsLookupDone;
  TNotifyEvent OnError;              // when set, reports do not throw
  TBgExceptionEvent OnBgException;   // an exception escaped a handler
  TDebugDisplayEvent OnDebugDisplay;
  TNotifyEvent OnMessagePump;        // replaces the built-in nested pump

  // ---- life of the connection ----------------------------------------------
  virtual void Connect();
  virtual void Listen();
  virtual TSocket Accept();          // handle or -1; the new owner adopts it with Dup
  // Accept without raising: handle, or -1 with the error code (no event, no exception, no
  // virtual call: usable while the process is out of descriptors).
  TSocket AcceptHandle(int& error);
  virtual void Dup(TSocket handle);  // adopt a descriptor accepted elsewhere
  // The next Dup adopts a descriptor that AcceptHandle returned (a connected stream,
  // already non-blocking and close-on-exec): it is registered as it is, without
  // asking the kernel what it is or setting its flags again.
  void MarkAcceptedHandle() { DupAccepted_ = true; }
  // The next Dup adopts a connection whose ends are known (what the accepting listener
  // learnt): the peer and local names are then answered without asking the kernel.
  void NoteAcceptedEnds(const plat::ConnectionEnds& ends) { PendingEnds_ = ends; }
  // The ends of the connection the last Accept took on this listener: the peer accept
  // reported, and the listener's own address when it is bound to one (not the wildcard).
  plat::ConnectionEnds AcceptedEnds() const;
  virtual void Close();              // graceful: queued kernel data still goes out
  // Gives an accepted connection's descriptor up, open, to the caller, who owns it from
  // here: the watch goes and the object counts as closed, without a close event (nothing
  // may be queued to send). INVALID_SOCKET when there is none.
  TSocket DetachHandle();
  virtual void CloseDelayed();       // Close from the message loop
  virtual void Release();            // destroy the object from its message loop
  virtual void Abort();              // drop buffered data, close without waiting
  virtual void Shutdown(int how);
  virtual void Pause();
  // Pause, except that the peer's close still comes (FD_CLOSE, after the bytes it sent
  // before it): a connection that waits on the server does not outlive its client. Until
  // Resume (Pause drops the exception).
  void PauseHearingClose();
  virtual void Resume();
  virtual void Flush();
  // Pumps this thread's messages, handing arriving bytes to OnDataAvailable, until the
  // socket is closed or the peer has closed its side (LastError then holds the error
  // that ended the wait, 0 for the peer's close). Blocks the calling thread.
  void WaitForClose();
  // Stops watching the descriptor on this thread's loop, for good: the socket stays as it
  // is (a listener that other loops accept from, each with a watch of its own).
  void Unwatch();

  // ---- sending ---------------------------------------------------------------
  virtual int Send(const void* data, int length);  // bytes accepted (not sent) or -1
  // Send for the last bytes before a close that follows at once: a tail shorter than a
  // segment waits for the close, and its FIN leaves in the same segment (the kernel
  // sends it anyway after 200 ms).
  int SendBeforeClose(const void* data, int length);
  int SendStr(const std::string& text);
  int SendText(const std::string& text) { return SendStr(text); }
  virtual int SendTo(const sockaddr_in& dest, const void* data, int length);
  virtual void PutDataInSendBuffer(const void* data, int length);
  // The caller's own write to SocketHandle() (sendfile, say) found the kernel's buffer
  // full: OnDataSent fires once there is room again and nothing of ours is queued.
  void WaitForRoom();
  // Sends up to `length` bytes of the file `fd` from *offset (moved on; nullptr: from
  // the file's own position) straight from the kernel's cache (sendfile). The bytes
  // taken; 0 when the file holds none there; -1 with errno, EAGAIN when the kernel's
  // buffer is full (then as WaitForRoom). From the first step (or BeginFileSend) until
  // EndFileSend a segment that is not full waits for the next bytes (TCP_CORK), so a
  // file leaves in full segments whatever the sizes of the steps.
  ssize_t SendFileStep(int fd, off_t* offset, size_t length);
  // The same for bytes in memory that stay where they are until taken: what the kernel
  // does not take stays with the caller, not in the socket's blocks.
  ssize_t SendMemoryStep(const void* data, size_t length);
  // Holds part-filled segments from now on: bytes sent before the first step (a
  // header) leave in the file's first segment.
  void BeginFileSend();
  // The file is done (or left for copied blocks): what is held leaves at once.
  void EndFileSend();
  void PutStringInSendBuffer(const std::string& text);
  void DeleteBufferedData();

  // ---- receiving -------------------------------------------------------------
  virtual int Receive(void* buffer, int length);  // bytes or -1 (LastError set)
  virtual std::string ReceiveStr();
  int PeekData(void* buffer, int length);
  virtual int ReceiveFrom(void* buffer, int length, sockaddr_in& from);
  virtual int GetRcvdCount();  // bytes waiting, -1 on failure
  // True when Receive would return the connection's bytes exactly as they come, none
  // held back or changed by a layer (no TLS, no buffered line or proxy bytes).
  virtual bool RawBytesOnly() const { return true; }
  // While RawBytesOnly: moves up to `length` received bytes into the pipe `pipeWrite`
  // (splice), without copying them through user space. As Receive otherwise: the
  // count, 0 at the peer's close, -1 with LastError (WSAEWOULDBLOCK: none waiting).
  int ReceiveToPipe(int pipeWrite, int length);
  // Holds read events back until `bytes` are waiting (SO_RCVLOWAT; the kernel grows the
  // receive buffer to fit): a fast stream is taken in large runs, with one wake-up each.
  // The peer's close, an error and a receive report as before; 1: every byte.
  void SetReceiveLowWater(int bytes);
  int ReceiveLowWater() const { return ReceiveLowWater_; }
  int RcvdCount() { return GetRcvdCount(); }
  // False when nothing can be waiting: the last receive left the kernel's queue empty
  // (a short read, or none waiting), no read event has come since, and no layer holds
  // bytes of its own. Whatever arrives later brings a read event (with no low water).
  bool InputMayWait() const { return !(RecvDrained_ && RawBytesOnly() && ReceiveLowWater_ == 1); }

  // ---- look-ups ----------------------------------------------------------------
  virtual void DnsLookup(const std::string& host);
  virtual void ReverseDnsLookup(const std::string& address);
  virtual void ReverseDnsLookupSync(const std::string& address);
  virtual void CancelDnsLookup();
  const std::string& DnsResult() const { return DnsResult_; }
  const std::vector<std::string>& DnsResultList() const { return DnsResultList_; }

  // ---- names -------------------------------------------------------------------
  virtual std::string GetPeerAddr();
  virtual std::string GetPeerPort();
  std::string PeerAddr() { return GetPeerAddr(); }
  std::string PeerPort() { return GetPeerPort(); }
  int GetPeerName(sockaddr_in& addr);
  std::string GetXAddr();
  std::string GetXPort();
  int GetSockName(sockaddr_in& addr);

  // ---- message pump (nested; used by the blocking helpers) ----------------------
  void MessagePump();
  bool ProcessMessage();
  void ProcessMessages();
  void MessageLoop();
  void ThreadDetach();
  void ThreadAttach();

  // ---- properties ------------------------------------------------------------------
  const std::string& Addr() const { return Addr_; }
  void SetAddr(const std::string& v);
  const std::string& Port() const { return Port_; }
  void SetPort(const std::string& v) { SetRemotePort(v); }
  const std::string& Proto() const { return Proto_; }
  virtual void SetProto(const std::string& v);
  const std::string& LocalAddr() const { return LocalAddr_; }
  void SetLocalAddr(const std::string& v);
  const std::string& LocalPort() const { return LocalPort_; }
  void SetLocalPort(const std::string& v);
  TSocketSendFlags SendFlags() const;
  void SetSendFlags(TSocketSendFlags f);

  TSocketState State() const { return State_; }
  TSocket SocketHandle() const { return SocketHandle_; }
  TSocket AcceptedHandle() const { return AcceptedHandle_; }
  int LastError = 0;
  int64_t ReadCount = 0;
  int64_t PendingSendBytes() const { return PendingSendBytes_; }
  bool AllSent() const { return AllSent_; }
  bool Paused() const { return Paused_; }
  bool Terminated() const;  // the thread's loop was asked to quit
  plat::WindowId WindowHandle() const { return Window_ ? Window_->id() : plat::WindowId{}; }
  // A message of this socket's window is being handled (further up the stack).
  bool InDispatch() const { return Window_ && Window_->dispatchDepth() > 0; }
  plat::LoopId OwnerLoop() const { return OwnerLoop_; }

  std::string Name;  // component name (the listening servers number their clients)
  TSocketLingerOnOff LingerOnOff = wsLingerOn;
  int LingerTimeout = 0;
  TSocketKeepAliveOnOff KeepAliveOnOff = wsKeepAliveOnSystem;
  uint32_t KeepAliveTime = 30000;
  uint32_t KeepAliveInterval = 1000;
  int ListenBacklog = 5;
  TWSocketOptions ComponentOptions = 0;
  int SendBlockSize = 1460;
  uint32_t FlushTimeout = 60;
  bool MultiThreaded = false;
  bool MultiCast = false;
  std::string MultiCastAddrStr;
  int MultiCastIpTTL = 1;
  bool ReuseAddr = false;
  int SocketSendBufferSize = 0;
  int SocketReceiveBufferSize = 0;
  int SocketType() const { return SocketType_; }
  int ProtoNumber() const { return ProtoNumber_; }
  uint16_t PortNumber() const { return PortNumber_; }
  uint16_t LocalPortNumber() const { return LocalPortNumber_; }
  const sockaddr_in& RemoteSockAddr() const { return RemoteSockAddr_; }

  // ---- error reports ------------------------------------------------------------------
  // Throws ESocketException(message) unless OnError is set (then fires it and returns).
  virtual void RaiseException(const std::string& message);
  // "Error <code> in function <name>\r\n<text>"; 10054/10057 also close the socket.
  void SocketError(const std::string& function);
  virtual void HandleBackGroundException(const std::exception& E);

  static std::string SocketErrorText(int code, const std::string& function);

  // ---- seconds-and-microseconds pairs ---------------------------------------------------
  // Set: either part is not 0.
  static bool TimerIsSet(const timeval& tv) { return tv.tv_sec != 0 || tv.tv_usec != 0; }
  static void TimerClear(timeval& tv) { tv.tv_sec = 0, tv.tv_usec = 0; }
  // equal: whether the pairs are equal; otherwise whether they differ.
  static bool TimerCmp(const timeval& tv, const timeval& uv, bool equal) {
    const bool same = tv.tv_sec == uv.tv_sec && tv.tv_usec == uv.tv_usec;
    return equal ? same : !same;
  }

 protected:
  // ---- window -------------------------------------------------------------------------
  virtual void WndProc(plat::Message& msg);
  void WMASyncSelect(plat::Message& msg);
  void AllocateSocketHWnd();
  void DeallocateSocketHWnd();
  void PostSelfSelect(uint32_t events, uint32_t error);
  // Whether the drain that a Send made inside this socket's own select handler may be
  // reported when that handler returns, instead of through a message in the loop's
  // next round (see WMASyncSelect). Asked at every such Send; false here.
  virtual bool MayReportDrainInline() const { return false; }
  // Serial of the current watch registration (for a layer that posts select
  // messages of its own and must drop those of an earlier session).
  uint32_t WatchSerial() const { return Watch_.serial(); }

  // Runs right before the object destroys itself for a Release, while every
  // derived part still exists (a listed client leaves its list here).
  virtual void BeforeDestruction() {}

  // ---- state and triggers -------------------------------------------------------------
  void ChangeState(TSocketState newState);
  virtual void AssignDefaultValue();
  virtual void SetRemotePort(const std::string& v);
  virtual bool TriggerDataAvailable(uint16_t error);
  virtual void TriggerSessionAvailable(uint16_t error);
  virtual void TriggerSessionConnectedSpecial(uint16_t error);
  virtual void TriggerSessionConnected(uint16_t error);
  virtual void TriggerSessionClosed(uint16_t error);
  virtual void TriggerDataSent(uint16_t error);
  virtual void TriggerChangeState(TSocketState oldState, TSocketState newState);
  virtual void TriggerDNSLookupDone(uint16_t error);
  virtual void TriggerError();
  virtual void TriggerSendData(int bytes);
  virtual void TriggerDebugDisplay(const std::string& msg);

  virtual void Do_FD_CONNECT(uint16_t error);
  virtual void Do_FD_READ(uint16_t error);
  virtual void Do_FD_WRITE(uint16_t error);
  virtual void Do_FD_ACCEPT(uint16_t error);
  virtual void Do_FD_CLOSE(uint16_t error);
  // Hands what the peer sent before its close to OnDataAvailable (not called when
  // nothing is left); Do_FD_CLOSE does so before it reports the close.
  void TakeBytesBeforeClose();
  void ASyncReceive(uint16_t error, TWSocketOptions options);

  // ---- I/O ----------------------------------------------------------------------------
  virtual int DoRecv(void* buffer, int length, int flags);
  virtual int DoRecvFrom(void* buffer, int length, sockaddr_in& from, int flags);
  virtual void TryToSend();
  virtual int RealSend(const void* data, int length);
  // Send may give the caller's bytes straight to RealSend when nothing is queued
  // (no copy into blocks). A layer that must see every byte through
  // PutDataInSendBuffer (an encrypting layer) returns false.
  virtual bool CanSendDirect() const { return SocketType_ == 1 && SendFlags_ == 0; }
  virtual void InternalClose(bool shutdownFirst, uint16_t error);
  virtual void InternalAbort(uint16_t error);
  virtual void DupConnected();
  void BindSocket();
  void SetLingerOption();
  void SetKeepAliveOption();
  // (Re)registers the watch; false + LastError on failure.
  bool SelectEvents(uint32_t mask, bool acceptedStream = false);
  void ReadBufferSizes();
  void CloseHandle();                // clears the watch and closes the descriptor

  bool ClosedEventFired = false;
  bool DupAccepted_ = false;  // see MarkAcceptedHandle
  ssize_t AfterDirectStep(ssize_t n);  // a direct step's result: a full buffer waits for room
  bool FileSending_ = false;  // TCP_CORK set by BeginFileSend, until EndFileSend
  bool RecvDrained_ = false;  // see InputMayWait
  bool Unwatched_ = false;    // see Unwatch
  int ReceiveLowWater_ = 1;   // see SetReceiveLowWater
  bool Destroying = false;
  // Set by a layer that pulled bytes from the kernel into its own buffer during a
  // receive pass (the line layer), so that the pass counts as progress.
  bool ConsumedInPass_ = false;
  uint16_t CurrentSelectEvent = 0;
  uint32_t SelectMask = 0;

  std::string Addr_, Port_, Proto_ = "tcp", LocalAddr_ = "0.0.0.0", LocalPort_ = "0";
  bool AddrIsSet = false, PortIsSet = false, ProtoIsSet = true;
  bool AddrIsResolved = false, PortIsResolved = false, ProtoIsResolved = false, LocalPortIsResolved = false;
  int ProtoNumber_ = 6;
  int SocketType_ = 1;  // 1 stream, 2 datagram, 3 raw
  uint16_t PortNumber_ = 0;
  uint16_t LocalPortNumber_ = 0;
  sockaddr_in RemoteSockAddr_{};
  sockaddr_in BoundAddr_{};                        // what bind gave (listeners)
  plat::ConnectionEnds PendingEnds_, KnownEnds_;  // see NoteAcceptedEnds

  TSocket SocketHandle_ = INVALID_SOCKET;
  TSocket AcceptedHandle_ = INVALID_SOCKET;
  TSocketState State_ = wsClosed;
  bool AllSent_ = true;
  bool Paused_ = false;
  bool HearClosePaused_ = false;  // see PauseHearingClose
  bool InSelect_ = false;  // WMASyncSelect is on the stack
  bool DrainDue_ = false;  // a Send under it emptied the queue: FD_WRITE at its end
  int64_t PendingSendBytes_ = 0;
  int SendFlags_ = 0;
  int SendMore_ = 0;  // MSG_MORE while SendBeforeClose runs

  std::string DnsResult_;
  std::vector<std::string> DnsResultList_;
  uint32_t LookupHandle = 0;

 private:
  void HandleLookupReply(plat::Message& msg, bool byName);
  void DispatchGuarded(plat::Message& msg);
  // Addr, Port or Proto (field, its set and resolved flags): takes the trimmed value v
  // while closed; otherwise raises "Cannot change <what> if not closed".
  void SetWhileClosed(std::string& field, bool& isSet, bool& isResolved, const std::string& v, const char* what);
  // The peer's name while connected; a getpeername failure goes through SocketError(caller)
  // without raising. False when there is no name.
  bool ConnectedPeerName(sockaddr_in& a, const char* caller);
  // The local name while bound, connected or listening; false otherwise.
  bool BoundSockName(sockaddr_in& a);
  // Cancels a look-up still running and forgets the last results.
  void ResetDnsLookup();
  // A reverse look-up's opening: an unusable address raises and reports kWSAEINVAL
  // (false); otherwise ResetDnsLookup (true).
  bool BeginReverseDnsLookup(const std::string& address);

  std::unique_ptr<plat::Window> Window_;
  plat::LoopId OwnerLoop_;
  plat::SocketWatch Watch_;
  std::list<TBuffer> SendBlocks;  // a list: an idle socket holds no block storage
  bool ShutdownSent_ = false;
  // What this socket registered with OwnEndpoints (forgotten in CloseHandle).
  uint16_t ListedListenPort_ = 0;
  bool ListedOutgoing_ = false;
  sockaddr_in ListedLocal_{};
  void ListOutgoing();
  // Set while this object runs inside its own window procedure (nested pumps).
  std::shared_ptr<bool> Alive_;
};

}  // namespace bv::net
