// TCustomWSocket: window, message dispatch, state, events, properties and error
// reports. Sending and receiving are in TCustomWSocketIo.cpp; connect, listen,
// accept, adopt, close and look-ups in TCustomWSocketConn.cpp.
#include "engine/net/sockets/TCustomWSocket.h"

#include <sys/ioctl.h>

#include <atomic>
#include <utility>

#include "engine/net/sockets/WSocketHelpers.h"
#include "platform/EventLoop.h"
#include "platform/Resolver.h"

namespace bv::net {

namespace {
// Counts live socket objects: raised at the end of the constructor and lowered at the end of the
// destructor. It is atomic because sockets owned by different threads change it.
std::atomic<int> gSocketCount{0};
}

int WSocketGCount() { return gSocketCount.load(); }

// The table follows the enum's order, so the state itself is the index. For example, wsConnected
// (5) gives "wsConnected", and a value outside wsInvalidState..wsClosed gives "?".
const char* SocketStateName(TSocketState s) {
  static const char* const kNames[] = {"wsInvalidState", "wsOpened",   "wsBound",
                                       "wsConnecting",   "wsSocksConnected", "wsConnected",
                                       "wsAccepting",    "wsListening", "wsClosed"};
  return (s >= wsInvalidState && s <= wsClosed) ? kNames[s] : "?";
}

// The count rises only after the window and the defaults are in place. If AllocateSocketHWnd
// throws, the constructor fails, no destructor runs, and the count stays as it was.
TCustomWSocket::TCustomWSocket() {
  AllocateSocketHWnd();
  AssignDefaultValue();
  ++gSocketCount;
}

// Destroying is set before anything else. Each step that can throw is wrapped, so no exception
// leaves the destructor. The window goes last, after the descriptor is closed.
TCustomWSocket::~TCustomWSocket() {
  Destroying = true;
  try {
    CancelDnsLookup();
  } catch (...) {
  }
  // A socket whose state says closed may still hold a descriptor, so either condition leads to the
  // close path.
  if (State_ != wsClosed || SocketHandle_ != INVALID_SOCKET) {
    try {
      InternalClose(false, 0);
    } catch (...) {
    }
    CloseHandle();  // a handle left by a failed Connect/Listen
  }
  SendBlocks.clear();
  DeallocateSocketHWnd();
  --gSocketCount;
}

// ---- window ------------------------------------------------------------------

void TCustomWSocket::AllocateSocketHWnd() {
  // Every message to the window passes through DispatchGuarded, so an exception from a handler
  // never reaches the loop. OwnerLoop_ is kept so that ThreadDetach can check the calling thread.
  Window_ = std::make_unique<plat::Window>([this](plat::Message& m) { DispatchGuarded(m); });
  OwnerLoop_ = Window_->owner();
  if (!Window_->id().valid()) RaiseException("Cannot create a hidden window for TWSocket");
}

void TCustomWSocket::DeallocateSocketHWnd() { Window_.reset(); }

void TCustomWSocket::ThreadDetach() {
  // Only a thread with a loop other than the owner's is refused. A thread without a current loop
  // passes the check.
  if (Window_ && plat::EventLoop::Current() && plat::EventLoop::Current()->id() != OwnerLoop_) {
    RaiseException("Cannot detach from other thread");
    return;
  }
  // The registration goes with the window: the loop of this thread no longer watches the
  // descriptor (ThreadAttach registers it again on the attaching thread's loop).
  Watch_.clear();
  DeallocateSocketHWnd();
}

void TCustomWSocket::ThreadAttach() {
  if (Window_) {
    RaiseException("Cannot attach when not detached");
    return;
  }
  // The new window belongs to the calling thread's loop. The descriptor is then registered again
  // with the SelectMask it had before.
  AllocateSocketHWnd();
  if (SocketHandle_ != INVALID_SOCKET) SelectEvents(SelectMask);
}

// Only std::exception is caught here; HandleBackGroundException decides whether the socket is
// aborted.
void TCustomWSocket::DispatchGuarded(plat::Message& msg) {
  try {
    WndProc(msg);
  } catch (const std::exception& e) {
    HandleBackGroundException(e);
  }
}

void TCustomWSocket::WndProc(plat::Message& msg) {
  switch (msg.msg) {
    case plat::WM_SOCKET_SELECT:
      WMASyncSelect(msg);
      break;
    case plat::WM_SOCKET_HOST_BY_NAME:
      HandleLookupReply(msg, true);
      break;
    case plat::WM_SOCKET_HOST_BY_ADDR:
      HandleLookupReply(msg, false);
      break;
    case plat::WM_SOCKET_CLOSE_DELAYED:
      Close();
      break;
    case plat::WM_SOCKET_RELEASE:
      // A destroy request while one of our handlers is further up the stack
      // (a nested pump) waits until that handler has returned.
      if (Window_ && Window_->dispatchDepth() > 1) {
        // The request goes to the back of the queue and is tried again once the nested handler has
        // unwound.
        plat::PostMessage(WindowHandle(), plat::WM_SOCKET_RELEASE);
        break;
      }
      // BeforeDestruction runs while every derived part still exists. After delete this, nothing
      // may touch a member, hence the immediate return.
      BeforeDestruction();
      delete this;
      return;
    case plat::WM_SOCKET_TEST_EXCEPTION:
      throw ESocketException("Test exception in WSocket");
    default:
      break;
  }
}

void TCustomWSocket::PostSelfSelect(uint32_t events, uint32_t error) {
  // The lParam carries the current watch serial, so WMASyncSelect drops this message if the socket
  // has opened a new session in the meantime.
  plat::PostMessage(WindowHandle(), plat::WM_SOCKET_SELECT, static_cast<uintptr_t>(SocketHandle_),
                    plat::MakeSelectLParam(events, error, Watch_.serial()));
}

void TCustomWSocket::WMASyncSelect(plat::Message& msg) {
  const TSocket fd = static_cast<TSocket>(msg.wParam);
  // Drops messages for another descriptor, for a closed socket, or for a paused socket that is not
  // hearing the close.
  if (fd != SocketHandle_ || fd == INVALID_SOCKET || (Paused_ && !HearClosePaused_)) return;
  if (plat::SelectSerial(msg.lParam) != Watch_.serial()) return;  // an earlier session
  // Paused hearing the close: only the close (it reads what came before it).
  const uint16_t events =
      static_cast<uint16_t>(plat::SelectEvents(msg.lParam) & (Paused_ ? plat::FD_CLOSE : 0xffffu));
  if (Paused_ && events == 0) return;
  const uint16_t error = plat::SelectError(msg.lParam);
  const uint32_t serial = Watch_.serial();
  // A handler may close the socket (or open a new session on it): the remaining
  // bits then belong to a connection that no longer exists.
  auto same = [&] { return SocketHandle_ == fd && Watch_.serial() == serial; };
  // The outermost handler of this socket reports, when it returns, the drain a Send
  // under it made (MayReportDrainInline): the FD_WRITE the loop would bring in its next
  // round, without the message. Should a handler throw, the drain goes by message.
  struct Scope {
    TCustomWSocket& s;
    const bool outer;
    ~Scope() {
      if (!outer) return;
      s.InSelect_ = false;
      if (std::exchange(s.DrainDue_, false) && s.SocketHandle_ != INVALID_SOCKET) s.PostSelfSelect(plat::FD_WRITE, 0);
    }
  } scope{*this, !InSelect_};
  InSelect_ = true;
  // The order is fixed whatever the bits' order: connect before read, and read before close, so
  // bytes are delivered before the close is reported.
  static constexpr uint16_t kOrder[] = {plat::FD_CONNECT, plat::FD_READ, plat::FD_WRITE, plat::FD_ACCEPT,
                                        plat::FD_CLOSE};
  for (uint16_t bit : kOrder) {
    if (!(events & bit)) continue;
    // Checked before every bit, since the previous handler may have closed or reopened the socket.
    if (!same()) break;
    CurrentSelectEvent = bit;
    switch (bit) {
      case plat::FD_CONNECT: Do_FD_CONNECT(error); break;
      case plat::FD_READ: Do_FD_READ(error); break;
      case plat::FD_WRITE: Do_FD_WRITE(error); break;
      case plat::FD_ACCEPT: Do_FD_ACCEPT(error); break;
      case plat::FD_CLOSE: Do_FD_CLOSE(error); break;
    }
  }
  CurrentSelectEvent = 0;
  if (!scope.outer) return;
  // On a normal return these flags are cleared here. Scope's destructor then finds nothing to post
  // and posts only when a handler threw.
  InSelect_ = false;
  // Reported only where the message would have been: same session, not paused, the
  // socket still on this window (not handed to another thread meanwhile).
  if (std::exchange(DrainDue_, false) && same() && !Paused_ && Window_ && Window_->id() == msg.wnd) {
    CurrentSelectEvent = plat::FD_WRITE;
    Do_FD_WRITE(0);
    CurrentSelectEvent = 0;
  }
}

// A repeated FD_CONNECT is ignored. The state becomes connected even on failure; the event carries
// the error, and the socket is closed afterwards if it is still open.
void TCustomWSocket::Do_FD_CONNECT(uint16_t error) {
  if (State_ == wsConnected) return;
  ChangeState(wsConnected);
  TriggerSessionConnectedSpecial(error);
  if (error != 0 && State_ != wsClosed) Close();
}

void TCustomWSocket::Do_FD_READ(uint16_t error) {
  // A read event means bytes may wait again, so InputMayWait must answer true.
  RecvDrained_ = false;
  // A read that arrives before FD_CONNECT promotes the socket to connected and fires the connected
  // event first.
  if (State_ != wsConnected) {
    ChangeState(wsConnected);
    TriggerSessionConnectedSpecial(error);
  }
  ASyncReceive(error, ComponentOptions);
}

void TCustomWSocket::Do_FD_WRITE(uint16_t error) {
  TryToSend();
  // TryToSend may close the socket, so OnDataSent fires only while the descriptor is still open
  // and the queue is empty.
  if (AllSent_ && SocketHandle_ != INVALID_SOCKET) TriggerDataSent(error);
}

void TCustomWSocket::Do_FD_ACCEPT(uint16_t error) { TriggerSessionAvailable(error); }

void TCustomWSocket::TakeBytesBeforeClose() {
  int waiting = 0;
  // FIONREAD asks the kernel how many bytes are unread; receiving happens only when at least one
  // is waiting.
  if (SocketHandle_ != INVALID_SOCKET && ::ioctl(SocketHandle_, FIONREAD, &waiting) == 0 && waiting > 0) {
    RecvDrained_ = false;
    // wsoNoReceiveLoop is cleared from the options for this pass.
    ASyncReceive(0, ComponentOptions & ~static_cast<unsigned>(wsoNoReceiveLoop));
  }
}

void TCustomWSocket::Do_FD_CLOSE(uint16_t error) {
  // An FD_CLOSE while connecting, or without a descriptor, is dropped.
  if (State_ == wsConnecting || SocketHandle_ == INVALID_SOCKET) return;
  // Everything still readable is delivered before the close is reported.
  TakeBytesBeforeClose();
  // The handle is checked again because data handlers run by TakeBytesBeforeClose may already have
  // closed the socket.
  if (!ClosedEventFired && SocketHandle_ != INVALID_SOCKET) {
    ClosedEventFired = true;
    TriggerSessionClosed(error);
  }
  if (State_ != wsClosed) Close();
}

// ---- nested pump -----------------------------------------------------------------

void TCustomWSocket::MessagePump() {
  if (OnMessagePump)
    OnMessagePump(this);
  else
    ProcessMessages();
}

// Handles at most one message; false when the queue was empty.
bool TCustomWSocket::ProcessMessage() {
  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  plat::Message m;
  if (!loop.PeekMessage(m)) return false;
  loop.Dispatch(m);
  return true;
}

void TCustomWSocket::ProcessMessages() { plat::EventLoop::ForThisThread().ProcessMessages(); }

void TCustomWSocket::MessageLoop() { plat::EventLoop::ForThisThread().Run(); }

bool TCustomWSocket::Terminated() const {
  plat::EventLoop* loop = plat::EventLoop::Current();
  // False when this thread has no loop at all.
  return loop && loop->QuitRequested();
}

// ---- state and triggers ----------------------------------------------------------

void TCustomWSocket::ChangeState(TSocketState newState) {
  TSocketState old = State_;
  State_ = newState;
  // The change event fires only for a real change, so setting the same state again is silent.
  if (old != newState) TriggerChangeState(old, newState);
}

// Resets to a TCP stream (protocol 6, type 1), a wildcard local address and port "0", the closed
// state, nothing queued and not paused.
void TCustomWSocket::AssignDefaultValue() {
  RemoteSockAddr_ = sockaddr_in{};
  RemoteSockAddr_.sin_family = AF_INET;
  PortIsSet = AddrIsSet = AddrIsResolved = PortIsResolved = ProtoIsResolved = LocalPortIsResolved = false;
  ProtoIsSet = true;
  ProtoNumber_ = 6;
  Proto_ = "tcp";
  SocketType_ = 1;
  LocalPort_ = "0";
  LocalAddr_ = "0.0.0.0";
  LingerOnOff = wsLingerOn;
  LingerTimeout = 0;
  SocketHandle_ = INVALID_SOCKET;
  FileSending_ = false;
  RecvDrained_ = false;
  ReceiveLowWater_ = 1;
  SelectMask = 0;
  State_ = wsClosed;
  AllSent_ = true;
  Paused_ = false;
  HearClosePaused_ = false;
  ReadCount = 0;
  ClosedEventFired = false;
  ShutdownSent_ = false;
  FlushTimeout = 60;
}

// Returns whether a handler existed, so the caller can tell whether anyone was told of the data.
bool TCustomWSocket::TriggerDataAvailable(uint16_t error) {
  if (!OnDataAvailable) return false;
  OnDataAvailable(this, error);
  return true;
}
void TCustomWSocket::TriggerSessionAvailable(uint16_t error) {
  if (OnSessionAvailable) OnSessionAvailable(this, error);
}
void TCustomWSocket::TriggerSessionConnectedSpecial(uint16_t error) { TriggerSessionConnected(error); }
void TCustomWSocket::TriggerSessionConnected(uint16_t error) {
  if (OnSessionConnected) OnSessionConnected(this, error);
}
void TCustomWSocket::TriggerSessionClosed(uint16_t error) {
  if (OnSessionClosed) OnSessionClosed(this, error);
}
void TCustomWSocket::TriggerDataSent(uint16_t error) {
  if (OnDataSent) OnDataSent(this, error);
}
void TCustomWSocket::TriggerChangeState(TSocketState oldState, TSocketState newState) {
  if (OnChangeState) OnChangeState(this, oldState, newState);
}
void TCustomWSocket::TriggerDNSLookupDone(uint16_t error) {
  if (OnDnsLookupDone) OnDnsLookupDone(this, error);
}
void TCustomWSocket::TriggerError() {
  if (OnError) OnError(this);
}
void TCustomWSocket::TriggerSendData(int bytes) {
  if (OnSendData) OnSendData(this, bytes);
}
void TCustomWSocket::TriggerDebugDisplay(const std::string& msg) {
  if (OnDebugDisplay) OnDebugDisplay(this, msg);
}

// ---- errors ------------------------------------------------------------------------

std::string TCustomWSocket::SocketErrorText(int code, const std::string& function) {
  return "Error " + std::to_string(code) + " in function " + function + "\r\n" + WSocketErrorDesc(code);
}

// When OnError is set, the message is dropped and the call returns. Callers therefore return right
// after calling it.
void TCustomWSocket::RaiseException(const std::string& message) {
  if (OnError) {
    TriggerError();
    return;
  }
  throw ESocketException(message);
}

void TCustomWSocket::SocketError(const std::string& function) {
  // The code is read first, before any other call can replace it.
  int code = WSAGetLastError();
  std::string message = SocketErrorText(code, function);
  // Only reset and not-connected errors close the socket here; other codes just report.
  if (code == kWSAECONNRESET || code == kWSAENOTCONN) {
    CloseHandle();
    // One close event per connection, even when the failure is found twice.
    if (State_ != wsClosed && !ClosedEventFired) {
      ClosedEventFired = true;
      TriggerSessionClosed(static_cast<uint16_t>(code));
    }
    ChangeState(wsClosed);
  }
  // LastError is set before the report, so an OnError handler can read it.
  LastError = code;
  RaiseException(message);
}

void TCustomWSocket::HandleBackGroundException(const std::exception& E) {
  // canClose starts true; a handler can set it false to keep the socket open. Exceptions from the
  // handler and from Abort are swallowed, since this runs inside message dispatch.
  bool canClose = true;
  if (OnBgException) {
    try {
      OnBgException(this, E, canClose);
    } catch (...) {
    }
  }
  if (canClose) {
    try {
      Abort();
    } catch (...) {
    }
  }
}

// ---- properties ----------------------------------------------------------------------

void TCustomWSocket::SetWhileClosed(std::string& field, bool& isSet, bool& isResolved, const std::string& v,
                                    const char* what) {
  // Compares the untrimmed input with the stored trimmed value. For example, with Addr_ "host" set
  // while connected, SetAddr("host") returns quietly, but SetAddr(" host") raises.
  if (isSet && v == field) return;
  if (State_ != wsClosed) {
    RaiseException(std::string("Cannot change ") + what + " if not closed");
    return;
  }
  field = WSocketTrim(v);
  // A value that trims to empty counts as not set.
  isSet = !field.empty();
  // Marks the new value as not yet resolved.
  isResolved = false;
}

void TCustomWSocket::SetAddr(const std::string& v) { SetWhileClosed(Addr_, AddrIsSet, AddrIsResolved, v, "Addr"); }

void TCustomWSocket::SetRemotePort(const std::string& v) {
  SetWhileClosed(Port_, PortIsSet, PortIsResolved, v, "Port");
}

void TCustomWSocket::SetProto(const std::string& v) {
  SetWhileClosed(Proto_, ProtoIsSet, ProtoIsResolved, v, "Proto");
}

void TCustomWSocket::SetLocalAddr(const std::string& v) {
  if (State_ != wsClosed) {
    RaiseException("Cannot change LocalAddr if not closed");
    return;
  }
  // An empty value means the wildcard address.
  LocalAddr_ = v.empty() ? "0.0.0.0" : v;
}

void TCustomWSocket::SetLocalPort(const std::string& v) {
  if (State_ != wsClosed) {
    RaiseException("Cannot change LocalPort if not closed");
    return;
  }
  LocalPort_ = v;
  LocalPortIsResolved = false;
}

TSocketSendFlags TCustomWSocket::SendFlags() const {
  if (SendFlags_ == 0) return wsSendNormal;
  if (SendFlags_ == 1) return wsSendUrgent;
  // A stored value other than 0 or 1 always throws here, even when OnError is set.
  throw ESocketException("Invalid internal SendFlags");
}

void TCustomWSocket::SetSendFlags(TSocketSendFlags f) {
  switch (f) {
    case wsSendNormal: SendFlags_ = 0; break;
    case wsSendUrgent: SendFlags_ = 1; break;
    default: RaiseException("Invalid SendFlags");
  }
}

// ---- look-up replies ----------------------------------------------------------------

void TCustomWSocket::HandleLookupReply(plat::Message& msg, bool byName) {
  // Replies for another look-up, or arriving after a cancel (handle 0), are ignored. The handle is
  // cleared before the event fires.
  if (LookupHandle == 0 || msg.wParam != LookupHandle) return;
  LookupHandle = 0;
  const uint16_t error = plat::LookupError(msg.lParam);
  const auto* entry = plat::PayloadAs<plat::HostEntry>(msg);
  if (error == 0 && entry) {
    if (byName) {
      // A by-name reply replaces the list with the dotted addresses. A by-address reply appends
      // the name and the non-empty aliases to the list as it stands. On error, both lists stay
      // untouched, yet the event still fires.
      DnsResultList_ = entry->dotted;
    } else {
      DnsResultList_.push_back(entry->name);
      for (const auto& a : entry->aliases)
        if (!a.empty()) DnsResultList_.push_back(a);
    }
    if (!DnsResultList_.empty()) DnsResult_ = DnsResultList_.front();
  }
  TriggerDNSLookupDone(error);
}

}  // namespace bv::net
