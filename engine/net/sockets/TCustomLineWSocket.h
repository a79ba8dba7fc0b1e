// TCustomLineWSocket: line mode on top of the byte stream.
//
// With LineMode on, OnDataAvailable fires once per complete line (ended by
// LineEnd, CR LF by default) and Receive/ReceiveStr/RcvdCount see exactly that
// line, terminator included. Switching LineMode off inside the handler hands the
// bytes already buffered behind the line out in raw mode, in the same pass.
//
// LineLimit (65536 by default; 0 or less = no limit): when more bytes than that
// are buffered without a LineEnd (or a line longer than that is found, however
// it was split across reads), OnLineLimitExceeded fires; unless the handler
// clears ClearData, the bytes are dropped AND the rest of that line up to its
// LineEnd is discarded as it arrives, so the tail of an over-long line is never
// taken for a new line. A handler that takes nothing from a line ends the
// pass; the line is offered again when more data arrives.
//
// LineEdit applies backspace and tab editing to received bytes; LineEcho sends
// them back. Lines are cut from the bytes the TLS layer below delivers
// (plaintext when TLS runs). Owner thread and lifetime: as TCustomWSocket.
#pragma once

#include <string>

#include "engine/net/tls/TCustomSslWSocket.h"

namespace bv::net {

using TLineLimitEvent = std::function<void(TCustomWSocket* Sender, int RcvdLength, bool& ClearData)>;

class TCustomLineWSocket : public TCustomSslWSocket {
 public:
  bool RawBytesOnly() const override {
    return !LineMode_ && LineBufferCount() == 0 && PendingLineLength_ == 0 && TCustomSslWSocket::RawBytesOnly();
  }

  TCustomLineWSocket();

  std::string LineEnd = "\r\n";
  int LineLimit = 65536;
  bool LineEcho = false;
  bool LineEdit = false;
  TLineLimitEvent OnLineLimitExceeded;

  bool LineMode() const { return LineMode_; }
  virtual void SetLineMode(bool value);
  int GetRcvdCount() override;
  virtual int SendLine(const std::string& text);

  int LineBufferCount() const { return static_cast<int>(LineBuffer.size() - LineHead); }
  int PendingLineLength() const { return PendingLineLength_; }
  bool LineReceived = false;

 protected:
  void WndProc(plat::Message& msg) override;
  bool TriggerDataAvailable(uint16_t error) override;
  void TriggerSessionClosed(uint16_t error) override;
  int DoRecv(void* buffer, int length, int flags) override;
  virtual void TriggerLineLimitExceeded(int length, bool& clearData);
  virtual void EditLine(int& count);
  void WMTriggerDataAvailable();
  void ClearLineBuffer();
  // Changes the mode without offering buffered bytes again (the blocking helpers).
  void SetLineModeDirect(bool value) { LineMode_ = value; }

  bool LineSeenInPass = false;
  bool LineClearData = false;

 private:
  const char* LineData() const { return LineBuffer.data() + LineHead; }
  void DropFront(size_t n);
  bool SkipLongLineTail();
  // Fires OnDataAvailable until the pending line is taken; false when the handler
  // took nothing (or the socket went away), which ends the pass.
  bool DeliverPendingLine();

  bool LineMode_ = false;
  std::string LineBuffer;  // received bytes from LineHead on
  size_t LineHead = 0;
  int PendingLineLength_ = 0;
  bool DiscardLongLine_ = false;  // dropping the tail of an over-long line
  bool RescanFromStart_ = false;  // a line was offered but not taken
};

}  // namespace bv::net
