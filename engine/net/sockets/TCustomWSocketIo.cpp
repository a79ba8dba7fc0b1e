// TCustomWSocket: the send buffer and the receive loop.
//
// Send never blocks: bytes go into the TBuffer list and out as fast as the kernel
// takes them, several blocks per call (sendmsg with a gather list). OnDataSent
// fires from the message loop whenever the list has emptied.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "engine/net/sockets/TCustomWSocket.h"

namespace bv::net {

namespace {
constexpr int kMaxGather = 64;  // blocks handed to one sendmsg
}

// ---- sending ------------------------------------------------------------------------

void TCustomWSocket::PutDataInSendBuffer(const void* data, int length) {
  if (length <= 0 || data == nullptr) return;
  const char* p = static_cast<const char*>(data);
  if (SendBlocks.empty()) SendBlocks.emplace_back(SendBlockSize);
  PendingSendBytes_ += length;
  int done = SendBlocks.back().Write(p, length);
  while (done < length) {
    SendBlocks.emplace_back(SendBlockSize);
    done += SendBlocks.back().Write(p + done, length - done);
  }
  AllSent_ = false;
}

void TCustomWSocket::PutStringInSendBuffer(const std::string& text) {
  if (!text.empty()) PutDataInSendBuffer(text.data(), static_cast<int>(text.size()));
}

void TCustomWSocket::DeleteBufferedData() {
  SendBlocks.clear();
  PendingSendBytes_ = 0;
}

int TCustomWSocket::Send(const void* data, int length) {
  if (State_ != wsConnected && State_ != wsSocksConnected) {
    WSASetLastError(kWSAENOTCONN);
    SocketError("Send");
    return -1;
  }
  AllSent_ = false;
  int result = 0;
  if (length > 0) {
    result = length;
    const char* p = static_cast<const char*>(data);
    int direct = 0;
    if (PendingSendBytes_ == 0 && CanSendDirect() && SocketHandle_ != INVALID_SOCKET) {
      // Nothing queued: hand the caller's bytes to the kernel without copying
      // them into blocks first; only what it refuses is buffered.
      direct = RealSend(p, length);
      if (direct < 0) {
        if (WSAGetLastError() == kWSAEWOULDBLOCK) Watch_.noteWouldBlock();
        direct = 0;  // a fatal error shows again in TryToSend, which handles it
      } else if (direct < length) {
        Watch_.noteWouldBlock();
      }
    }
    if (direct < length) PutDataInSendBuffer(p + direct, length - direct);
  }
  TryToSend();
  // OnDataSent comes from the message loop, never from inside Send: after the select
  // handler that sent has returned, or in the next round.
  if (AllSent_ && SocketHandle_ != INVALID_SOCKET) {
    if (InSelect_ && MayReportDrainInline())
      DrainDue_ = true;
    else
      PostSelfSelect(plat::FD_WRITE, 0);
  }
  return result;
}

int TCustomWSocket::SendBeforeClose(const void* data, int length) {
  SendMore_ = SocketType_ == 1 ? MSG_MORE : 0;
  const int result = Send(data, length);
  SendMore_ = 0;
  return result;
}

void TCustomWSocket::WaitForRoom() {
  if (SocketHandle_ == INVALID_SOCKET) return;
  Watch_.noteWouldBlock();
}

ssize_t TCustomWSocket::SendFileStep(int fd, off_t* offset, size_t length) {
  if (!FileSending_) BeginFileSend();
  ssize_t n;
  do {
    n = ::sendfile(SocketHandle_, fd, offset, length);
  } while (n < 0 && errno == EINTR);
  return AfterDirectStep(n);
}

ssize_t TCustomWSocket::SendMemoryStep(const void* data, size_t length) {
  if (!FileSending_) BeginFileSend();
  ssize_t n;
  do {
    n = ::send(SocketHandle_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return AfterDirectStep(n);
}

ssize_t TCustomWSocket::AfterDirectStep(ssize_t n) {
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    WaitForRoom();
    errno = EAGAIN;
  }
  return n;
}

// Uncorked, every step the socket's buffer cuts short pushes its last segment out
// part-filled; over a long file on loopback that made a fifth more segments for the
// receiver to take. Corked, every segment but the file's last leaves full.
void TCustomWSocket::BeginFileSend() {
  if (FileSending_ || SocketHandle_ == INVALID_SOCKET || SocketType_ != 1) return;
  const int on = 1;
  FileSending_ = ::setsockopt(SocketHandle_, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
}

void TCustomWSocket::EndFileSend() {
  if (!FileSending_) return;
  FileSending_ = false;
  const int off = 0;
  if (SocketHandle_ != INVALID_SOCKET) ::setsockopt(SocketHandle_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

int TCustomWSocket::SendStr(const std::string& text) {
  if (text.empty()) return 0;
  return Send(text.data(), static_cast<int>(text.size()));
}

int TCustomWSocket::SendTo(const sockaddr_in& dest, const void* data, int length) {
  sockaddr_in to = dest;
  ssize_t n;
  do {
    n = ::sendto(SocketHandle_, data, static_cast<size_t>(std::max(length, 0)), SendFlags_ | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    WsaSaveErrno();
    return -1;
  }
  if (n > 0) TriggerSendData(static_cast<int>(n));
  if (AllSent_ && SocketType_ != 1) PostSelfSelect(plat::FD_WRITE, 0);
  return static_cast<int>(n);
}

int TCustomWSocket::RealSend(const void* data, int length) {
  ssize_t n;
  do {
    if (SocketType_ == 2)
      n = ::sendto(SocketHandle_, data, static_cast<size_t>(length), SendFlags_ | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&RemoteSockAddr_), sizeof RemoteSockAddr_);
    else
      n = ::send(SocketHandle_, data, static_cast<size_t>(length), SendFlags_ | SendMore_ | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    WsaSaveErrno();
    return -1;
  }
  if (n > 0) TriggerSendData(static_cast<int>(n));
  return static_cast<int>(n);
}

void TCustomWSocket::TryToSend() {
  if (SocketHandle_ == INVALID_SOCKET || SendBlocks.empty()) {
    AllSent_ = true;
    return;
  }
  for (;;) {
    while (SendBlocks.size() > 1 && SendBlocks.front().GetBufUsed() == 0) SendBlocks.pop_front();
    if (SendBlocks.front().GetBufUsed() == 0) {
      AllSent_ = true;  // the emptied last block stays for reuse
      return;
    }
    int offered = 0, n;
    if (SocketType_ != 1 || SendFlags_ != 0) {
      // Datagrams, raw packets and urgent data go block by block.
      const char* p = SendBlocks.front().Peek(offered);
      n = RealSend(p, offered);
    } else {
      iovec iov[kMaxGather];
      int cnt = 0;
      for (auto it = SendBlocks.begin(); it != SendBlocks.end() && cnt < kMaxGather; ++it) {
        int len = 0;
        const char* p = it->Peek(len);
        if (len == 0) continue;
        iov[cnt].iov_base = const_cast<char*>(p);
        iov[cnt].iov_len = static_cast<size_t>(len);
        offered += len;
        ++cnt;
      }
      msghdr mh{};
      mh.msg_iov = iov;
      mh.msg_iovlen = static_cast<size_t>(cnt);
      ssize_t r;
      do {
        r = ::sendmsg(SocketHandle_, &mh, MSG_NOSIGNAL);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        WsaSaveErrno();
        n = -1;
      } else {
        n = static_cast<int>(r);
        if (n > 0) TriggerSendData(n);
      }
    }
    if (n > 0) PendingSendBytes_ = std::max<int64_t>(0, PendingSendBytes_ - n);
    if (n == 0) return;
    if (n < 0) {
      int code = WSAGetLastError();
      switch (code) {
        case kWSAECONNRESET:
        case kWSAENOTSOCK:
        case kWSAENOTCONN:
        case kWSAEINVAL:
        case kWSAECONNABORTED:
        {
          // The queue can never leave now; dropped first, so the close does not push
          // it again (and fail again, without end). The close event fires once, also
          // when this runs inside a close that already reported it.
          DeleteBufferedData();
          const bool report = !ClosedEventFired;
          ClosedEventFired = true;
          Close();
          if (report) TriggerSessionClosed(static_cast<uint16_t>(code));
          return;
        }
        case kWSAEWOULDBLOCK:
          Watch_.noteWouldBlock();
          return;
        default:
          SocketError("TryToSend failed");
          return;
      }
    }
    int left = n;
    while (left > 0 && !SendBlocks.empty()) {
      left -= SendBlocks.front().Remove(left);
      if (SendBlocks.front().GetBufUsed() == 0 && SendBlocks.size() > 1) SendBlocks.pop_front();
    }
    if (n < offered) {
      Watch_.noteWouldBlock();  // the kernel buffer is full: FD_WRITE resumes
      return;
    }
  }
}

void TCustomWSocket::Flush() {
  while (SocketHandle_ != INVALID_SOCKET && !AllSent_) {
    TryToSend();
    if (AllSent_ || SocketHandle_ == INVALID_SOCKET) break;
    MessagePump();
    if (Terminated()) break;
    pollfd p{SocketHandle_, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
}

void TCustomWSocket::WaitForClose() {
  while (SocketHandle_ != INVALID_SOCKET && State_ != wsClosed) {
    MessagePump();
    const TSocket fd = SocketHandle_;
    if (fd == INVALID_SOCKET || State_ == wsClosed || Terminated()) break;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
      LastError = WsaSaveErrno();
      break;
    }
    const int64_t before = ReadCount;
    if (waiting > 0 && !TriggerDataAvailable(0)) {
      char scratch[1024];  // nobody takes the bytes: they are dropped, as in a receive pass
      Receive(scratch, sizeof scratch);
    }
    if (SocketHandle_ != fd) break;
    // The probe: a peek of one byte tells the peer's close (0) from bytes waiting (1) and
    // from nothing yet (would block). A receive of 0 bytes cannot: it answers 0 at once.
    char probe;
    ssize_t n;
    do {
      n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      LastError = 0;
      break;
    }
    if (n < 0) {
      const int code = WsaSaveErrno();
      if (code != kWSAEWOULDBLOCK) {
        LastError = code;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);  // nothing yet: wait a little instead of spinning
    } else if (ReadCount == before) {
      ::poll(nullptr, 0, 10);  // bytes the handler leaves waiting: no spinning either
    }
    MessagePump();
  }
}

// ---- receiving ------------------------------------------------------------------------

int TCustomWSocket::DoRecv(void* buffer, int length, int flags) {
  ssize_t n;
  do {
    n = ::recv(SocketHandle_, buffer, static_cast<size_t>(std::max(length, 0)), flags);
  } while (n < 0 && errno == EINTR);
  if (n < 0) WsaSaveErrno();
  if (!(flags & MSG_PEEK)) {
    // A stream's receive stops short only when the queue is empty.
    RecvDrained_ = SocketType_ == 1 && length > 0 &&
                   (n < 0 ? errno == EAGAIN || errno == EWOULDBLOCK : n > 0 && n < length);
    Watch_.noteRecv(n, static_cast<size_t>(std::max(length, 0)));
  }
  return static_cast<int>(n);
}

int TCustomWSocket::DoRecvFrom(void* buffer, int length, sockaddr_in& from, int flags) {
  socklen_t fl = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(SocketHandle_, buffer, static_cast<size_t>(std::max(length, 0)), flags,
                   reinterpret_cast<sockaddr*>(&from), &fl);
  } while (n < 0 && errno == EINTR);
  if (n < 0) WsaSaveErrno();
  if (!(flags & MSG_PEEK)) Watch_.noteRecv(n, static_cast<size_t>(std::max(length, 0)));
  return static_cast<int>(n);
}

int TCustomWSocket::Receive(void* buffer, int length) {
  int n = DoRecv(buffer, length, 0);
  if (n < 0)
    LastError = WSAGetLastError();
  else
    ReadCount += n;
  return n;
}

int TCustomWSocket::ReceiveToPipe(int pipeWrite, int length) {
  ssize_t n;
  do {
    n = ::splice(SocketHandle_, nullptr, pipeWrite, nullptr, static_cast<size_t>(std::max(length, 0)),
                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    WsaSaveErrno();
    LastError = WSAGetLastError();
  } else {
    ReadCount += n;
  }
  // A short splice may have stopped at the pipe's room, not at the socket's end: the
  // level is left for the watch to find out.
  if (n > 0)
    Watch_.noteRecv();
  else
    Watch_.noteRecv(n, static_cast<size_t>(std::max(length, 0)));
  return static_cast<int>(n);
}

void TCustomWSocket::SetReceiveLowWater(int bytes) {
  bytes = std::max(bytes, 1);
  if (bytes == ReceiveLowWater_ || SocketHandle_ == INVALID_SOCKET || SocketType_ != 1) return;
  if (::setsockopt(SocketHandle_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) ReceiveLowWater_ = bytes;
}

int TCustomWSocket::PeekData(void* buffer, int length) {
  int n = DoRecv(buffer, length, MSG_PEEK);
  if (n < 0) LastError = WSAGetLastError();
  return n;
}

int TCustomWSocket::ReceiveFrom(void* buffer, int length, sockaddr_in& from) {
  int n = DoRecvFrom(buffer, length, from, 0);
  if (n < 0)
    LastError = WSAGetLastError();
  else
    ReadCount += n;
  return n;
}

std::string TCustomWSocket::ReceiveStr() {
  int n = GetRcvdCount();
  if (n < 0) return {};
  if (n == 0) n = 255;
  std::string s(static_cast<size_t>(n), '\0');
  int got = Receive(s.data(), n);
  s.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return s;
}

int TCustomWSocket::GetRcvdCount() {
  if (SocketHandle_ == INVALID_SOCKET) return 0;
  int n = 0;
  if (::ioctl(SocketHandle_, FIONREAD, &n) != 0) {
    WsaSaveErrno();
    SocketError("ioctlSocket");
    return -1;
  }
  return n;
}

void TCustomWSocket::ASyncReceive(uint16_t error, TWSocketOptions options) {
  for (;;) {
    LastError = 0;
    try {
      const int64_t before = ReadCount;
      const TSocket fd = SocketHandle_;
      if (!TriggerDataAvailable(error)) {
        char scratch[1024];
        int n = Receive(scratch, sizeof scratch);
        if (n < 0 && LastError == kWSAEWOULDBLOCK) {
          LastError = 0;
          break;
        }
        if (n == 0) break;  // end of stream: the close notification follows
      }
      if (options & wsoNoReceiveLoop) break;
      if (LastError != 0) {
        if (LastError == -1) LastError = 0;
        break;
      }
      if (SocketHandle_ == INVALID_SOCKET || SocketHandle_ != fd) break;
      // A handler that took nothing would be called for ever: wait for more data.
      if (ReadCount == before && !ConsumedInPass_) break;
      ConsumedInPass_ = false;
      int waiting = 0;
      if (::ioctl(SocketHandle_, FIONREAD, &waiting) != 0) {
        LastError = WsaSaveErrno();
        break;
      }
      if (waiting == 0) {
        Watch_.noteDrained();
        break;
      }
    } catch (...) {
      break;  // a raising handler ends this pass only; the socket stays open
    }
  }
  ConsumedInPass_ = false;
}

}  // namespace bv::net
