/*
 * Cuts the received byte stream into lines ending in LineEnd and keeps them in LineBuffer, whose
 * live bytes start at LineHead. Each line is offered through the base data-available event, and
 * DoRecv serves that line from the buffer instead of the socket. TriggerDataAvailable reads from
 * below, applies edit and echo, searches for terminators, enforces LineLimit and delivers the
 * lines. WMTriggerDataAvailable runs it again over bytes that are already buffered.
 * PendingLineLength_ covers the front of the buffer being offered, while DiscardLongLine_ and
 * RescanFromStart_ carry state from one read to the next.
 */
#include "engine/net/sockets/TCustomLineWSocket.h"

#include <algorithm>
#include <cstring>

namespace bv::net {

TCustomLineWSocket::TCustomLineWSocket() = default;

void TCustomLineWSocket::SetLineMode(bool value) {
  if (value == LineMode_) return;
  LineMode_ = value;
  DiscardLongLine_ = false;
  // The posted message makes the message loop offer the buffered bytes again in the new mode,
  // instead of offering them from inside this call.
  if (LineBufferCount() > 0 || PendingLineLength_ > 0)
    plat::PostMessage(WindowHandle(), plat::WM_SOCKET_LINE_DATA);
}

int TCustomLineWSocket::GetRcvdCount() {
  // In line mode only the line being offered counts, even when more bytes wait behind it. In raw
  // mode, buffered leftovers are reported before the socket's own count.
  if (LineMode_) return PendingLineLength_;
  if (LineBufferCount() > 0) return LineBufferCount();
  return TCustomSslWSocket::GetRcvdCount();
}

int TCustomLineWSocket::SendLine(const std::string& text) {
  if (text.empty()) return 0;
  PutStringInSendBuffer(text);
  // The result counts the bytes queued: the text plus the terminator.
  SendStr(LineEnd);
  return static_cast<int>(text.size() + LineEnd.size());
}

void TCustomLineWSocket::DropFront(size_t n) {
  // The step is clamped to the live bytes, so an oversized n only empties the buffer.
  LineHead += std::min(n, LineBuffer.size() - LineHead);
  if (LineHead == LineBuffer.size()) {
    LineBuffer.clear();
    LineHead = 0;
  } else if (LineHead > 65536 && LineHead * 2 > LineBuffer.size()) {
    LineBuffer.erase(0, LineHead);
    LineHead = 0;
  }
}

void TCustomLineWSocket::ClearLineBuffer() {
  LineBuffer.clear();
  LineBuffer.shrink_to_fit();
  LineHead = 0;
  PendingLineLength_ = 0;
}

int TCustomLineWSocket::DoRecv(void* buffer, int length, int flags) {
  // A length of zero or less passes straight through.
  if (length <= 0) return TCustomSslWSocket::DoRecv(buffer, length, flags);
  int n = 0;
  if (LineMode_ && PendingLineLength_ > 0) {
    n = std::min(length, PendingLineLength_);
    // With MSG_PEEK the pending count and the buffer stay as they are, so the next call returns
    // the same bytes.
    if (!(flags & MSG_PEEK)) PendingLineLength_ -= n;
  } else if (!LineMode_ && LineBufferCount() > 0) {
    // In raw mode, bytes left from line mode are served before anything is read from the socket.
    n = std::min(length, LineBufferCount());
  } else {
    return TCustomSslWSocket::DoRecv(buffer, length, flags);
  }
  std::memcpy(buffer, LineData(), static_cast<size_t>(n));
  if (!(flags & MSG_PEEK)) DropFront(static_cast<size_t>(n));
  return n;
}

void TCustomLineWSocket::TriggerLineLimitExceeded(int length, bool& clearData) {
  if (OnLineLimitExceeded) OnLineLimitExceeded(this, length, clearData);
}

bool TCustomLineWSocket::DeliverPendingLine() {
  // The handle is captured to detect whether the handler closed or replaced the socket.
  const TSocket fd = SocketHandle_;
  while (LineMode_ && PendingLineLength_ > 0) {
    const int before = PendingLineLength_;
    if (!TCustomSslWSocket::TriggerDataAvailable(0)) {
      DropFront(static_cast<size_t>(PendingLineLength_));  // no handler: the line is dropped
      PendingLineLength_ = 0;
      return true;
    }
    // The socket went away inside the handler, so the buffer is not touched any further.
    if (SocketHandle_ != fd || SocketHandle_ == INVALID_SOCKET) return false;
    // The handler read nothing. Clearing the pending length and setting RescanFromStart_ makes the
    // next read search from the head again and offer the same line.
    if (PendingLineLength_ == before) {
      PendingLineLength_ = 0;  // offered again with the next data
      RescanFromStart_ = true;
      return false;
    }
  }
  return true;
}

// Drops the tail of a line that went over LineLimit; true when its end was found.
bool TCustomLineWSocket::SkipLongLineTail() {
  const size_t count = LineBuffer.size() - LineHead;
  auto it = std::search(LineBuffer.begin() + static_cast<long>(LineHead), LineBuffer.end(), LineEnd.begin(),
                        LineEnd.end());
  if (it == LineBuffer.end()) {
    // Keep what may be the start of a split terminator.
    size_t keep = std::min(count, LineEnd.size() - 1);
    DropFront(count - keep);
    return false;
  }
  // Drops everything up to and including the terminator.
  DropFront(static_cast<size_t>(it - LineBuffer.begin()) - LineHead + LineEnd.size());
  DiscardLongLine_ = false;
  return true;
}

bool TCustomLineWSocket::TriggerDataAvailable(uint16_t error) {
  // Proxy negotiation bypasses line cutting, so the SOCKS reply reaches its own handler untouched.
  if (!LineMode_ || LineEnd.empty() || SocksNegotiating()) return TCustomSslWSocket::TriggerDataAvailable(error);
  int n = TCustomSslWSocket::GetRcvdCount();
  if (n < 0) return true;
  // When the count is zero, a 255-byte read is still attempted.
  if (n == 0) n = 255;
  const size_t oldCount = LineBuffer.size() - LineHead;
  LineBuffer.resize(LineBuffer.size() + static_cast<size_t>(n));
  int got = TCustomSslWSocket::DoRecv(LineBuffer.data() + LineHead + oldCount, n, 0);
  if (got < 0) got = 0;
  // The buffer is grown for the read and then shrunk to what actually arrived, with a failed read
  // counted as zero bytes.
  LineBuffer.resize(LineHead + oldCount + static_cast<size_t>(got));
  // Nothing new arrived and nothing is buffered, so there is nothing to scan.
  if (got == 0 && oldCount == 0) return true;
  int count = static_cast<int>(oldCount);
  if (got > 0) {
    ConsumedInPass_ = true;
    if (LineEdit) {
      EditLine(got);
      // EditLine returns in got the span from the lowest changed byte, so count becomes the
      // unchanged live prefix and the search resumes just before the edit.
      count = static_cast<int>(LineBuffer.size() - LineHead) - got;
    } else if (LineEcho) {
      Send(LineData() + oldCount, got);
    }
  }
  // The search starts LineEnd.size() bytes before the new data so that a split terminator is
  // found. With 10 old bytes and "\r\n", it starts at offset 8 from LineHead.
  size_t searchFrom = static_cast<size_t>(std::max<int>(0, count - static_cast<int>(LineEnd.size())));
  if (RescanFromStart_) {
    RescanFromStart_ = false;
    searchFrom = 0;
  }
  if (DiscardLongLine_) {
    // The terminator of the refused line has not arrived yet. Everything but a possible partial
    // terminator has been dropped, so the code waits for more data.
    if (!SkipLongLineTail()) return true;
    searchFrom = 0;
  }
  const TSocket fd = SocketHandle_;
  while (LineMode_) {
    auto begin = LineBuffer.begin() + static_cast<long>(LineHead);
    auto it = std::search(begin + static_cast<long>(searchFrom), LineBuffer.end(), LineEnd.begin(), LineEnd.end());
    if (it == LineBuffer.end()) break;
    // The length is measured from LineHead and excludes the terminator.
    const int lineLength = static_cast<int>(it - begin);
    if (LineLimit > 0 && lineLength > LineLimit) {
      // The terminator came in the same read as the bytes over the limit: the
      // line is still over-long, whatever the chunking was.
      LineClearData = true;
      // The handler may set the flag to false to keep the line. In that case it is delivered
      // normally below.
      TriggerLineLimitExceeded(lineLength, LineClearData);
      if (SocketHandle_ != fd || SocketHandle_ == INVALID_SOCKET) return true;
      if (LineClearData) {
        LineClearData = false;
        // The refused line and its terminator are dropped, and the search restarts at the new
        // head.
        DropFront(static_cast<size_t>(lineLength) + LineEnd.size());
        searchFrom = 0;
        continue;
      }
    }
    // The pending length includes the terminator, so Receive returns it with the line.
    PendingLineLength_ = lineLength + static_cast<int>(LineEnd.size());
    LineReceived = LineSeenInPass = true;
    if (!DeliverPendingLine()) return true;
    if (!LineMode_) PendingLineLength_ = 0;  // the rest of the line goes out raw
    // Raw delivery of what follows when the handler switched line mode off.
    while (!LineMode_ && LineBufferCount() > 0) {
      const int before = LineBufferCount();
      if (!TCustomSslWSocket::TriggerDataAvailable(0)) {
        ClearLineBuffer();
        break;
      }
      if (SocketHandle_ != fd || SocketHandle_ == INVALID_SOCKET) return true;
      if (LineBufferCount() == before) return true;  // took nothing: wait for more data
    }
    // The head moved after the delivery, so the next search starts at the new head.
    searchFrom = 0;
  }
  // No terminator remains in the buffer. If the unterminated bytes already exceed the limit, the
  // line counts as over-long.
  if (LineMode_ && LineLimit > 0 && LineBufferCount() > LineLimit) {
    LineClearData = true;
    TriggerLineLimitExceeded(LineBufferCount(), LineClearData);
    if (LineClearData) {
      ClearLineBuffer();
      LineClearData = false;
      // The rest of this line, up to its LineEnd, will be dropped by SkipLongLineTail as it
      // arrives.
      DiscardLongLine_ = true;
    }
  }
  return true;
}

void TCustomLineWSocket::WMTriggerDataAvailable() {
  int passes = 0;
  // Each pass may also read more from the socket. From the fourth pass on, a line-mode pass that
  // delivers no line ends the loop. A raw-mode pass that takes nothing also ends it.
  while (LineBufferCount() > 0) {
    LineSeenInPass = false;
    const int before = LineBufferCount();
    TriggerDataAvailable(0);
    if (LineBufferCount() == 0 || SocketHandle_ == INVALID_SOCKET) break;
    ++passes;
    if (LineMode_ && !LineSeenInPass && passes > 3) break;
    if (!LineMode_ && LineBufferCount() == before) break;
  }
}

void TCustomLineWSocket::WndProc(plat::Message& msg) {
  if (msg.msg == plat::WM_SOCKET_LINE_DATA) {
    WMTriggerDataAvailable();
    return;
  }
  TCustomSslWSocket::WndProc(msg);
}

void TCustomLineWSocket::TriggerSessionClosed(uint16_t error) {
  LineReceived = true;
  // This is skipped while the tail of a refused over-long line is being discarded, because those
  // bytes belong to a line already dropped.
  if (LineMode_ && LineBufferCount() > 0 && !DiscardLongLine_) {
    // The last line, without its terminator.
    PendingLineLength_ = LineBufferCount();
    while (LineMode_ && PendingLineLength_ > 0) {
      const int before = PendingLineLength_;
      // The loop stops when the event is not handled or the handler takes nothing.
      if (!TCustomSslWSocket::TriggerDataAvailable(0) || PendingLineLength_ == before) break;
    }
  }
  ClearLineBuffer();
  // The flags are reset so that the next session starts with no discard or rescan pending.
  DiscardLongLine_ = RescanFromStart_ = false;
  TCustomSslWSocket::TriggerSessionClosed(error);
}

void TCustomLineWSocket::EditLine(int& count) {
  const size_t start = LineBuffer.size() - static_cast<size_t>(count);  // absolute index of the new bytes
  const std::string fresh = LineBuffer.substr(start);
  bool special = false;
  // Only backspace (8) and tab (9) need editing.
  for (char c : fresh) special = special || c == 8 || c == 9;
  if (!special) {
    // No editing is needed: the new bytes are echoed as they are and count stays unchanged.
    if (LineEcho) Send(fresh.data(), static_cast<int>(fresh.size()));
    return;
  }
  // The new bytes are removed and appended again one by one with the edits applied.
  LineBuffer.resize(start);
  size_t low = start;
  std::string echo;
  for (char c : fresh) {
    if (c == 8) {
      // A backspace never erases bytes before LineHead. It can remove bytes of the partial line
      // received earlier, which lowers low.
      if (LineBuffer.size() > LineHead) {
        if (LineEcho) echo += "\b \b";
        LineBuffer.pop_back();
        low = std::min(low, LineBuffer.size());
      }
    } else if (c == 9) {
      do {
        LineBuffer += ' ';
        if (LineEcho) echo += ' ';
      } while ((LineBuffer.size() - LineHead) % 8 != 0);
    } else {
      LineBuffer += c;
      if (LineEcho) echo += c;
    }
  }
  if (!echo.empty()) Send(echo.data(), static_cast<int>(echo.size()));
  // The span reported runs from the lowest changed position, so the caller rescans every byte the
  // edit could have touched.
  count = static_cast<int>(LineBuffer.size() - low);
}

}  // namespace bv::net
