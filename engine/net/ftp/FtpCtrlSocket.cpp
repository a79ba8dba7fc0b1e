#include "engine/net/ftp/FtpCtrlSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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
  const size_t room = RcvBuffer.writable();
  if (room > 0) {  // a full buffer yields the overflow line below
    const int n = Receive(RcvBuffer.writePtr(), static_cast<int>(room));
    if (n <= 0) return true;
    RcvBuffer.commit(static_cast<size_t>(n));
    if (PastLogin()) SetLedgerPhase(ConnectionLedger::Phase::Busy);  // the client speaks
  }
  std::string line;
  // A handler may end the session (OVER, a refused connection): stop then.
  while (State() == wsConnected && !CommandsEnded && RcvBuffer.next(line)) {
    LastCommandTime = nowLocal();
    ++CommandCount;
    TriggerCommand(line.data(), static_cast<int>(line.size()));
  }
  return true;
}

}  // namespace bv::net
