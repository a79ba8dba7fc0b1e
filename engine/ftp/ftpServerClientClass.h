// ftpServerClientClass: one FTP control connection of a running FTP server.
//
// Thread: created by a pool worker (TFTPThread) on its own thread and living there
// until it closes; its socket, its window messages and every FTP event run there.
// Other threads never touch its fields: the server thread posts to its window
// (WM_FTPCLIENT_RESUME_TRANSFER, WM_FTPCLIENT_CLOSE, or a plat::PostCall for the
// connection row and the anti-hammering release), and the window handle drops posts
// for a connection that is already gone. Freed by the component (Release) on its
// worker after it left the client list.
//
// Admission: the connect-time rules may wait for a reverse look-up; meanwhile the
// connection reads no command and sends no greeting. A refused connection gets the 521
// text, never the greeting, and is closed.
//
// Waiting (admission, anti-hammering pause), the connection holds its input (see
// TFtpCtrlSocket::HoldsInput): it reads nothing more, and answers every line that came,
// in order, once it goes on. Its client's leaving is told apart from its end of input: a
// reset ends the connection at once, while a FIN says only that the client sends nothing
// more; the lines before it are answered when the wait is over, and the connection then
// closes as for any client's FIN. During a pause a line more goes out at the FIN, so that
// a client that has closed entirely answers with a reset and leaves at once too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/accounts/ftpPermissions.h"
#include "engine/net/ftp/FtpCtrlSocket.h"
#include "platform/Timer.h"

namespace bv::ftp {

class ftpServerThread;
struct ftpTransferState;
class TFTPThread;
class TFTPServer;

enum class ftpAdmission { Open, Pending, Allowed, Refused };

class ftpServerClientClass : public net::TFtpCtrlSocket {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ftpServerClientClass(TFTPServer* owner);
  ~ftpServerClientClass() override;

  // ---- links (set at connect) ------------------------------------------------------
  ftpServerThread* ServerThread = nullptr;
  accounts::ftpPermissions* Accounts = nullptr;
  TFTPThread* Worker = nullptr;
  TFTPServer* OwnerServer = nullptr;

  // ---- identity and state ------------------------------------------------------------
  std::string PeerHostName = "-";
  std::string PeerCountry = "-";
  std::string PeerPortText;
  std::string LocalAddrText;
  std::string CommandText;
  std::string LastKeyword;
  std::string LastParameters;
  int32_t ClientAction = 0;
  bool LoggedIn = false;
  // The counted login; releasing it lowers exactly the counts it raised.
  accounts::ftpConnectionTicket Ticket;
  ftpAdmission Admission = ftpAdmission::Open;
  // Counted by the server's login gate as not logged in, under this peer address
  // (network order); see ftpLoginGate.
  bool LoginGateCounted = false;
  uint32_t LoginGateAddress = 0;

  // ---- timing ---------------------------------------------------------------------------
  // A connection must log in within this time (counted from the connection, or from
  // the moment a logged-in session dropped its login); the account's idle time-out
  // starts to count only once it has. Checked by the tick's idle sweep.
  static constexpr time_t kLoginTimeoutSeconds = 60;
  time_t LoginClockStart = 0;  // ftpServerThread::Clock() seconds
  Clock::time_point LastActivity;
  void MarkActivity() { LastActivity = Clock::now(); }
  bool HammerPaused = false;
  Clock::time_point HammerPauseEnd;  // set by the authenticate handler (the address's pacer)

  // ---- transfer (filled in by the transfer engine) -----------------------------------------
  int64_t DownloadRateLimit = 0;
  int64_t UploadRateLimit = 0;
  bool ModeZ = false;
  uint64_t TransferBytes = 0;
  uint64_t TransferSize = 0;
  // Read by the server thread's 100 ms timer to post resumes only where needed.
  std::atomic<bool> TransferPaused{false};
  Clock::time_point PauseStart;
  uint32_t PauseMs = 0;
  // Ratio credit in bytes (lives with the connection) and the per-transfer engine state.
  int64_t Credit = 0;
  std::shared_ptr<ftpTransferState> Transfer;

  // ---- operations ---------------------------------------------------------------------------
  // Moves Directory for a CWD argument (never raises); the rights decide afterwards.
  void SetDirectory(const std::string& NewValue) override;
  // Sets Directory to the client's view of an allowed real folder.
  void SetDirectoryFromRealPath(const std::string& realFolder);
  // Holds the greeting while the admission is pending; none at all when refused.
  void StartConnection() override;
  // Sends the 521 refusal and closes (no greeting ever follows).
  void Refuse();
  // Answers the admission once the rules have decided.
  void FinishAdmission(bool allowed);
  // Anti-hammering: holds the connection until HammerPauseEnd, then answers
  // "530 Login incorrect." (a timer of the connection's own; the idle sweep asks too).
  // Its client's reset ends it at once, pause or not; a FIN waits for the answers.
  void StartHammerPause();
  void CheckHammerPause();
  // Builds the row for the administrator's list and hands it to the controller.
  void AddSessionRow();
  // Drops the login counts (disconnect, a new USER/PASS).
  void ReleaseLogin();
  // Input is held while the connection waits (admission, anti-hammering).
  bool HoldsInput() const override { return Waiting(); }

 protected:
  void WndProc(plat::Message& msg) override;
  // A refused connection's client leaves at once; otherwise see TFtpCtrlSocket.
  void Do_FD_CLOSE(uint16_t error) override;
  void TriggerInputEndedWhileHeld() override;

 private:
  void IdleCheck();
  void WakeStalledUpload();
  bool Waiting() const;

  std::unique_ptr<plat::Timer> hammerTimer_;
  bool greetingHeld_ = false;
};

}  // namespace bv::ftp
