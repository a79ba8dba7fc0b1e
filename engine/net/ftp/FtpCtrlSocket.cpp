#include "engine/net/ftp/FtpCtrlSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "engine/net/ftp/FtpParse.h"
#include "engine/net/ftp/FtpSrvHelpers.h"

namespace bv::net {
namespace {

double nowLocal() {
  return Ftpsrvt::UTCToLocalDT(Ftpsrvt::DateTimeFromUnix(static_cast<int64_t>(::time(nullptr))));
}

}  // namespace

// ---- send-path guard -------------------------------------------------------------

namespace {

class ReentryGuard {
 public:
  explicit ReentryGuard(bool& flag) : flag_(flag), first_(!flag) { flag_ = true; }
  ~ReentryGuard() {
    if (first_) flag_ = false;
  }
  bool first() const { return first_; }

 private:
  bool& flag_;
  bool first_;
};

}  // namespace

void TFtpDataSocket::TryToSend() {
  ReentryGuard guard(InTryToSend_);
  if (guard.first()) TFtpBaseSocket::TryToSend();
}

void TFtpCtrlSocket::TryToSend() {
  ReentryGuard guard(InTryToSend_);
  if (guard.first()) TFtpBaseSocket::TryToSend();
}

// ---- the connection -------------------------------------------------------------

TFtpCtrlSocket::TFtpCtrlSocket() = default;

TFtpBaseSocket& TFtpCtrlSocket::DataSocket() {
  if (!DataWSocket) {
    DataWSocket = std::make_unique<TFtpDataSocket>();
    DataWSocket->Name = "DataWSocket" + std::to_string(ClientNumber);
  }
  return *DataWSocket;
}

TFtpCtrlSocket::~TFtpCtrlSocket() {
  RcvBuffer.clear();
  if (DataWSocket) {
    DataWSocket->OnSessionClosed = nullptr;
    DataWSocket->OnSessionAvailable = nullptr;
    DataWSocket->OnSessionConnected = nullptr;
    DataWSocket->OnDataAvailable = nullptr;
    DataWSocket->OnDataSent = nullptr;
  }
  DataWSocket.reset();
}

void TFtpCtrlSocket::SetRcvSize(int32_t value) {
  RcvBuffer.resize(value < 0 ? 0 : static_cast<size_t>(value));
}

void TFtpCtrlSocket::StartConnection() {
  ConnectTime = nowLocal();
  LastCommandTime = 0;
  CommandCount = 0;
  FtpState = ftpcWaitingUserCode;
  SendStr(Banner + "\r\n");
  NoteClientsTurn();
}

void TFtpCtrlSocket::Dup(TSocket handle) {
  TFtpBaseSocket::Dup(handle);
  // Clients send the Telnet Synch before ABOR as urgent data; inline it so the
  // command line stays whole.
  // Replies leave at once: a 226 right after a 150 would otherwise wait for
  // the client's delayed acknowledgement of the 150.
  const int on = 1;
  if (SocketHandle() != INVALID_SOCKET) {
    ::setsockopt(SocketHandle(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    ::setsockopt(SocketHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  PeerAddrText = TFtpBaseSocket::GetPeerAddr();
}

void TFtpCtrlSocket::TriggerSessionConnected(uint16_t error) {
  PeerAddrText = TFtpBaseSocket::GetPeerAddr();
  TFtpBaseSocket::TriggerSessionConnected(error);
}

void TFtpCtrlSocket::TriggerCommand(const char* CmdBuf, int CmdLen) {
  if (OnCommand) OnCommand(this, CmdBuf, CmdLen);
}

void TFtpCtrlSocket::SendAnswer(const std::string& Text) {
  SendStr(FtpReplyLine(Text) + "\r\n");
  const size_t last = Text.rfind('\n') == std::string::npos ? 0 : Text.rfind('\n') + 1;
  if (Text.size() > last + 3 && Text[last + 3] == '-' && PastLogin())
    SetLedgerPhase(ConnectionLedger::Phase::Busy);  // more of the answer to come
  else
    NoteClientsTurn();
}

void TFtpCtrlSocket::NoteClientsTurn() {
  if (!PastLogin())
    SetLedgerPhase(ConnectionLedger::Phase::Waiting);  // whatever it sends until it logs in
  else if (RcvBuffer.count() != 0)
    SetLedgerPhase(ConnectionLedger::Phase::Busy);  // a command is on its way
  else if (TransferClosePending)
    SetLedgerPhase(ConnectionLedger::Phase::Transfer);  // in use while its client moves bytes
  else
    SetLedgerPhase(ConnectionLedger::Phase::Idle);
}

void TFtpCtrlSocket::WatchDataSocket() {
  if (!Ledger || !LedgerEntry || !TransferClosePending || !DataWSocket || DataWSocket->State() != wsConnected)
    return;
  SendProgress progress;
  const int fd = DataWSocket->SocketHandle();
  if (ReadSendProgress(fd, progress)) Ledger->WatchSocket(LedgerEntry, fd, progress.sent);
}

void TFtpCtrlSocket::SetDirectory(const std::string& NewValue) {
  std::string home = HomeDirectory;
  if (home.empty() || home.back() != '/') home += '/';
  const std::string next = FtpResolvePath(home, Directory, NewValue, true);
  Directory = next;
}

bool TFtpCtrlSocket::TriggerDataAvailable(uint16_t /*error*/) {
  if (RcvBuffer.size() < 2) return true;
  if (InputHeld()) return true;  // nothing read: the kernel keeps the rest
  const size_t room = RcvBuffer.writable();
  if (room > 0) {  // a full buffer yields the overflow line below
    const int n = Receive(RcvBuffer.writePtr(), static_cast<int>(room));
    if (n > 0) {
      RcvBuffer.commit(static_cast<size_t>(n));
      if (PastLogin()) SetLedgerPhase(ConnectionLedger::Phase::Busy);  // the client speaks
    }
  }
  DispatchLines();
  return true;
}

bool TFtpCtrlSocket::InputHeld() {
  if (HoldsInput()) return true;
  if (PendingSendBytes() <= kMaxQueuedAnswers) return false;
  HeldForAnswers_ = true;
  return true;
}

void TFtpCtrlSocket::DispatchLines() {
  std::string line;
  // A handler may end the session (OVER, a refused connection) or hold input: stop then.
  while (State() == wsConnected && !CommandsEnded && !InputHeld() && RcvBuffer.next(line)) {
    LastCommandTime = nowLocal();
    ++CommandCount;
    TriggerCommand(line.data(), static_cast<int>(line.size()));
  }
}

void TFtpCtrlSocket::TriggerDataSent(uint16_t error) {
  TFtpBaseSocket::TriggerDataSent(error);
  if (std::exchange(HeldForAnswers_, false)) ReadOn();  // the answers have gone out
}

void TFtpCtrlSocket::ReadOn() {
  DispatchLines();
  if (State() != wsConnected || InputHeld()) return;
  // What the kernel holds is read next: no FD_READ comes by itself after a hold.
  PostSelfSelect(InputEnded_ ? plat::FD_CLOSE : plat::FD_READ, 0);
}

void TFtpCtrlSocket::Do_FD_CLOSE(uint16_t error) {
  if (error == 0 && State() == wsConnected) {
    // The lines before the FIN are answered first; one of them may hold input again.
    DispatchLines();
    if (!InputHeld()) TakeBytesBeforeClose();
    if (InputHeld() && State() == wsConnected) {
      if (!std::exchange(InputEnded_, true)) TriggerInputEndedWhileHeld();
      return;
    }
  }
  TFtpBaseSocket::Do_FD_CLOSE(error);
}

}  // namespace bv::net
