#include "engine/ftp/ftpServerClientClass.h"

#include <sys/ioctl.h>

#include <utility>

#include "engine/ftp/FtpMessages.h"
#include "engine/ftp/FtpVirtualPath.h"
#include "engine/ftp/TFTPServer.h"
#include "engine/ftp/ftpServer.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/ftp/ftpTransferState.h"
#include "engine/shell/Stamps.h"
#include "platform/Resolver.h"

namespace bv::ftp {
namespace {

// Sent within the anti-hammering reply when the client ends its input during the pause.
constexpr char kInputEndedLine[] = "530-Your input has ended; the answers follow after the pause.";

}  // namespace

ftpServerClientClass::ftpServerClientClass(TFTPServer* owner) : OwnerServer(owner) {
  SetRcvSize(8192);
  HomeDirectory.clear();
  Directory.clear();
  MarkActivity();
}

ftpServerClientClass::~ftpServerClientClass() = default;

void ftpServerClientClass::SetDirectory(const std::string& NewValue) {
  Directory = NextDirectory(Directory, NewValue);
}

void ftpServerClientClass::SetDirectoryFromRealPath(const std::string& realFolder) {
  std::vector<shell::aliasData> folders;
  if (Accounts) Accounts->GetVirtualFolders(UserName, folders);
  Directory = DirectoryFromRealPath(HomeDirectory, realFolder, folders);
}

bool ftpServerClientClass::Waiting() const {
  return HammerPaused || Admission == ftpAdmission::Pending || Admission == ftpAdmission::Refused;
}

void ftpServerClientClass::Do_FD_CLOSE(uint16_t error) {
  if (Admission == ftpAdmission::Refused) {
    net::TFtpBaseSocket::Do_FD_CLOSE(error);
    return;
  }
  net::TFtpCtrlSocket::Do_FD_CLOSE(error);
}

void ftpServerClientClass::TriggerInputEndedWhileHeld() {
  // A client that still reads takes this line; the system of one that has gone answers
  // it with a reset, which comes back here as a close with an error.
  if (HammerPaused && State() == net::wsConnected) SendAnswer(kInputEndedLine);
}

void ftpServerClientClass::StartConnection() {
  // A connection over the limit gets its 421 at once, whatever the rules say.
  if (Admission == ftpAdmission::Refused) return;
  if (Admission == ftpAdmission::Pending && Banner.compare(0, 3, "421") != 0) {
    greetingHeld_ = true;
    return;
  }
  net::TFtpCtrlSocket::StartConnection();
}

void ftpServerClientClass::Refuse() {
  Admission = ftpAdmission::Refused;
  RcvBuffer.clear();
  SendStr("521 Connection not allowed from this IP/domain/country.\r\n");
  CloseDelayed();
}

void ftpServerClientClass::FinishAdmission(bool allowed) {
  if (!allowed) {
    Refuse();
    return;
  }
  const bool wasPending = Admission == ftpAdmission::Pending;
  Admission = ftpAdmission::Allowed;
  if (!wasPending) return;
  Resume();
  if (greetingHeld_) {
    greetingHeld_ = false;
    net::TFtpCtrlSocket::StartConnection();
  }
  ReadOn();
}

void ftpServerClientClass::StartHammerPause() {
  HammerPaused = true;
  PauseHearingClose();  // its client's FIN or reset still comes (Do_FD_CLOSE)
  CheckHammerPause();
}

void ftpServerClientClass::CheckHammerPause() {
  if (!HammerPaused) return;
  const auto now = Clock::now();
  if (now < HammerPauseEnd) {
    // Wake at the end itself (a timer may fire a little early: it is then set again).
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(HammerPauseEnd - now);
    if (hammerTimer_)
      hammerTimer_->setInterval(wait);
    else
      hammerTimer_ = std::make_unique<plat::Timer>(wait, [this] { CheckHammerPause(); });
    hammerTimer_->setEnabled(true);
    return;
  }
  if (hammerTimer_) hammerTimer_->setEnabled(false);
  HammerPaused = false;
  Resume();
  SendAnswer("530 Login incorrect.");
  ReadOn();
}

void ftpServerClientClass::AddSessionRow() {
  if (!ServerThread) return;
  ftpConnectionRow row;
  if (UserName.empty()) {
    row.user = row.group = "<NOT LOGGED IN>";
  } else {
    row.user = UserName;
    row.group = Accounts ? Accounts->GetGroupName(UserName) : "0";
  }
  row.peerAddress = PeerAddrText;
  row.peerPort = PeerPortText;
  row.country = PeerCountry;
  row.folder = ShownDirectory(Directory);
  row.command = CommandText;
  row.action = ClientAction;
  row.progress = shell::ByteSizeText(TransferBytes, false) + "/" +
                 (TransferSize ? shell::ByteSizeText(TransferSize, false) : std::string("?"));
  ServerThread->Controller().UpdateConnectionRow(row);
}

void ftpServerClientClass::ReleaseLogin() {
  Ticket.Release();
  if (LoggedIn) {
    LoginClockStart = ftpServerThread::Clock()();
    if (ServerThread) ServerThread->RejoinLoginGate(this);
  }
  LoggedIn = false;
}

// A fast upload is woken only once a megabyte waits (TFTPServer::SpliceUpload). Bytes
// held back below that are the client's activity all the same; an upload that brought
// no event since the last check is woken for every byte again.
void ftpServerClientClass::WakeStalledUpload() {
  if (!DataWSocket || DataWSocket->ReceiveLowWater() <= 1 || !Transfer) return;
  int waiting = 0;
  if (::ioctl(DataWSocket->SocketHandle(), FIONREAD, &waiting) == 0 && waiting > 0) MarkActivity();
  if (!std::exchange(Transfer->uploadEvent, false)) DataWSocket->SetReceiveLowWater(1);
}

void ftpServerClientClass::IdleCheck() {
  if (State() == net::wsClosed) return;
  if (!LoggedIn && ftpServerThread::Clock()() - LoginClockStart > kLoginTimeoutSeconds) {
    RcvBuffer.clear();  // the lines not answered yet: the 421 says why
    SendAnswer("421 Login timeout: closing control connection.");
    Close();
    return;
  }
  WakeStalledUpload();
  WatchDataSocket();  // what the client of a download takes counts for the admission ledger
  // The last bytes of a download that wait on the client have their own bound, the same
  // idle time, and end with the transfer's reply (TFtpMTServer::DataCloseTick).
  if (DataCloseTimer && DataCloseTimer->enabled()) return;
  if (!Accounts || UserName.empty()) return;
  const int32_t timeout = Accounts->GetIdleTimeout(UserName);
  if (timeout <= 0) return;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - LastActivity).count();
  if (idle > timeout) Close();
}

void ftpServerClientClass::WndProc(plat::Message& msg) {
  switch (msg.msg) {
    case WM_FTPCLIENT_RESUME_TRANSFER:
      if (TransferPaused.load() &&
          Clock::now() - PauseStart >= std::chrono::milliseconds(PauseMs)) {
        TransferPaused.store(false);
        if (DataWSocket) DataWSocket->Resume();
        if (OwnerServer) OwnerServer->ResumeTransfer(this);
      }
      return;
    case WM_FTPCLIENT_CLOSE:
      if (msg.lParam == 0) {
        Close();
      } else {
        CheckHammerPause();
        IdleCheck();
      }
      return;
    case WM_FTPCLIENT_DNS_DONE: {
      const uint16_t error = plat::LookupError(msg.lParam);
      std::string host;
      if (error != 0) {
        host = "Error #" + std::to_string(error);
      } else if (auto* entry = plat::PayloadAs<plat::HostEntry>(msg)) {
        host = entry->name;
      }
      if (host.empty()) host = "Error #11004";
      PeerHostName = host;
      if (ServerThread && Admission == ftpAdmission::Pending) ServerThread->FinishAdmission(this, host);
      return;
    }
    default:
      net::TFtpCtrlSocket::WndProc(msg);  // may free the object (release): return at once
      return;
  }
}

}  // namespace bv::ftp
