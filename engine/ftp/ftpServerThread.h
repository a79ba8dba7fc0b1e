// ftpServerThread: runs one FTP server while it is started.
//
// The thread owns the listening TFTPServer, the worker pool, the 100 ms resume timer
// and the log file. Its loop takes the container's tick and the administrator's kick
// and passive-address messages. It never touches a connection's fields: per-connection
// work is posted to the connection's window and runs on its worker.
//
// The event handlers (admission and login, the command filter, the operation checks,
// the reply logger) are methods of this class but run on the worker thread of the
// connection concerned, several at once.
//
// An accepted socket passes the login gate on this thread first (ftpLoginGate: an
// address with too many connections not logged in, for the room the server has left,
// gets a 421 line and the close at once, no connection object and no worker); the
// tick writes the end of each flood of such refusals to the log. The connection limit is
// the component's (TFtpMTServer: at the limit it closes a connection that has not logged
// in and stays silent to make room, and reports that in the service log).
//
// Life: the controller creates it with a snapshot of the settings, Starts it and waits
// for the listener's outcome (WaitStarted); Stop plus Join end it. A listener that cannot
// open writes "not started: ..." to the service log and ends the body at once. At the
// end of its body it stops listening, closes every connection on its worker, stops and
// joins the workers, frees the component and closes the log. Messages to the container
// carry the server id, not a pointer. A listener that fails for good (closes without
// being stopped) is reported on the service log and ends the thread, so the server then
// counts as stopped.
//
// Locks: statistics, then the log lock; the controller's log settings lock is taken
// inside either (the writers, the rotation and the header read the settings) and takes
// no other.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/accounts/RotatingLogFile.h"
#include "engine/ftp/ftpLoginGate.h"
#include "engine/ftp/ftpServerSettings.h"
#include "engine/shell/HammerPacer.h"
#include "engine/shell/ServerThreadStart.h"
#include "platform/ConnectionEnds.h"
#include "platform/LoopThread.h"
#include "platform/Timer.h"
#include "platform/Window.h"

namespace bv::accounts {
class ftpPermissions;
}
namespace bv::shell {
class serverCache;
}
namespace bv::net {
class TFtpCtrlSocket;
}

namespace bv::ftp {

class IndexThread;

class ftpServer;
class TFTPServer;
class ftpServerClientClass;
class ftpThreadManager;
class TFTPThread;

class ftpServerThread : public plat::LoopThread {
 public:
  ftpServerThread(ftpServer& controller, const ftpServerParameters& settings);
  ~ftpServerThread() override;

  ftpServer& Controller() { return controller_; }
  accounts::ftpPermissions& Accounts() { return accounts_; }
  const std::string& ServerName() const { return serverName_; }
  // The port actually listened on (0 until listening); any thread.
  int ListenPort() const { return listenPort_.load(); }
  bool Listening() const { return listening_.load(); }
  // Waits (serving RunSync calls for the caller's loop) until the listener is open or the
  // start has failed; true when it listens.
  bool WaitStarted() { return listenerOutcome_.Wait(*this); }
  // The address PASV answers announce now, read on the server thread ("" once it
  // ended); any other thread.
  std::string PasvAddress();

  // ---- handlers (worker threads) --------------------------------------------------
  void ClientConnect(ftpServerClientClass* c);
  void ClientDisconnect(ftpServerClientClass* c);
  void Authenticate(ftpServerClientClass* c, const std::string& user, const std::string& password,
                    std::string& answer, bool& authenticated, bool& hammering);
  // With anti-hammering, passwords are judged through the server's pacer
  // (shell::HammerPacer): one wrong password per client address per pause, across its
  // connections; a refusal sets the connection's HammerPauseEnd. Any thread.
  void ChangeDirectory(ftpServerClientClass* c, bool& allowed, std::string& realFolder);
  void ClientCommand(ftpServerClientClass* c, std::string& keyword, std::string& params, std::string& answer);
  void AnswerToClient(ftpServerClientClass* c, std::string& reply);
  void MakeDirectory(ftpServerClientClass* c, const std::string& path, bool& allowed);
  void ValidateDele(ftpServerClientClass* c, std::string& path, bool& allowed);
  void ValidateGet(ftpServerClientClass* c, std::string& path, bool& allowed);
  void ValidatePut(ftpServerClientClass* c, std::string& path, bool& allowed);
  void ValidateRmd(ftpServerClientClass* c, std::string& path, bool& allowed);
  void ValidateRnFr(ftpServerClientClass* c, std::string& path, bool& allowed);
  void ValidateRnTo(ftpServerClientClass* c, std::string& path, bool& allowed);
  void ValidateSize(ftpServerClientClass* c, std::string& path, bool& allowed);
  void ValidatePort(ftpServerClientClass* c, bool& allowed, const std::string& argument);
  // A login refused for the account's home folder (home: its setting, "" when none):
  // the reason goes to the service log once per account and setting, however often
  // the client tries; a login that works forgets it, so a folder that goes missing
  // later is told again.
  void NoteHomeRefusal(const std::string& account, const std::string& home);
  void ForgetHomeRefusal(const std::string& account);
  // A file or folder the engine may not read (error: the errno), refused with 550: the
  // server's log says so (mode 1: a "!" line; mode 2: the command's line with 550).
  void LogUnreadable(ftpServerClientClass* c, const std::string& shown, int error);
  // The admission after the reverse look-up (worker thread).
  void FinishAdmission(ftpServerClientClass* c, const std::string& host);
  // The login gate's count of a connection: it leaves when the connection logs in or
  // closes, and comes back when its login is dropped (worker thread).
  void LeaveLoginGate(ftpServerClientClass* c);
  void RejoinLoginGate(ftpServerClientClass* c);
  ftpLoginGate& LoginGate() { return loginGate_; }

  // CHPWD: the reply (the new password is stored before 252 is answered; an empty one,
  // or one a login could not give back, is refused).
  std::string ChangePassword(ftpServerClientClass* c, const std::string& password);
  std::string LookUpMD5(ftpServerClientClass* c, const std::string& realPath);
  void AddIndexLine(const std::string& line);
  void ClearIndex();
  // The MD5 index pass (ftpServerThreadIndex.cpp): at start, hourly from the tick, stopped at the end.
  void StartIndexing();
  void IndexTick();
  void StopIndexing();

  // ---- logs (any thread) ---------------------------------------------------------------
  void WriteLogLine(const std::string& text);
  void WriteLogLineELFF(const std::string& text);
  void WriteLogHeaderELFF();
  void BuildW3CLogLine(ftpServerClientClass* c, const std::string& status, uint64_t csBytes, uint64_t scBytes,
                       const std::string& query, const std::string& stem);
  // The same for a peer that has no connection object (refused at accept).
  struct W3CPeer {
    std::string address, port, user, localAddress;
    int64_t elapsedMs = 0;
  };
  void BuildW3CLogLine(const W3CPeer& peer, const std::string& status, uint64_t csBytes, uint64_t scBytes,
                       const std::string& query, const std::string& stem);
  void OpenLogFile();
  void CloseLogFile();
  std::string ClientTagOf(ftpServerClientClass* c) const;
  // Current time for log lines and rotation (tests and benches may replace it).
  static std::function<time_t()>& Clock();

  // ---- byte counters ---------------------------------------------------------------------
  void AddBytesSent(uint64_t n);
  void AddBytesReceived(uint64_t n);

  const std::string& AfterLoginText() const { return afterLoginText_; }
  bool AntiHammering() const { return settings_.AntiHammeringEnabled; }
  bool IndexWithMD5() const { return settings_.IndexWithMD5; }

 protected:
  void Execute() override;

 private:
  bool CreateServer();
  bool StartListening();
  void HandleThreadMessage(plat::Message& m);
  void Tick(uint32_t seconds);
  void OnTimer();
  void ReportClientCount();
  void ReportStatistics();
  void CloseAllConnections();
  // An accepted descriptor (server thread): refused at once when the login gate says its
  // address holds too many connections not logged in, else handed to a worker.
  void AdmitAccepted(int fd, plat::ConnectionEnds ends);
  void RefuseAtGate(int fd, const plat::ConnectionEnds& ends, bool firstOfSpell);
  // Places left under the connection limit (server thread; UINT32_MAX: no limit).
  uint32_t FreePlaces() const;
  void LogEndedGateSpells();
  void CreateClientOnWorker(TFTPThread& worker, int fd, const plat::ConnectionEnds& ends);
  void ListenerClosed();
  // Calls fn with the window of every listed connection, from the last to the first.
  void ForEachConnectionWindow(const std::function<void(plat::WindowId, ftpServerClientClass*)>& fn,
                               bool lastFirst = true);
  void WriteLog(int mode, const std::string& text);
  bool RotateIfDue(int mode);
  bool RotationDue(int mode);

  ftpServer& controller_;
  accounts::ftpPermissions& accounts_;
  const ftpServerParameters settings_;
  const std::string serverName_;
  const plat::WindowId containerWindow_;
  const uint32_t serverId_;
  std::string afterLoginText_;
  ftpLoginGate loginGate_;

  std::unique_ptr<TFTPServer> server_;
  std::unique_ptr<ftpThreadManager> pool_;
  std::unique_ptr<plat::Timer> timer_;
  std::atomic<int> listenPort_{0};
  std::atomic<bool> listening_{false};
  shell::ListenerOutcome listenerOutcome_;  // the start's outcome for WaitStarted
  bool stopping_ = false;  // server thread: the listener closes because the thread ends
  uint32_t tickAccumulator_ = 0;

  std::mutex statsLock_;
  uint64_t totalSent_ = 0, totalReceived_ = 0, lastSent_ = 0, lastReceived_ = 0;

  shell::HammerPacer hammer_{shell::kHammerPause};

  std::mutex homeRefusalsLock_;
  // Lower-cased account name -> the home setting its refusal was told for. Only
  // accounts whose password held come here: at most one entry per account.
  std::map<std::string, std::string> homeRefusals_;

  std::mutex indexLock_;
  std::vector<std::string> indexLines_;
  std::unique_ptr<IndexThread> indexThread_;
  std::chrono::steady_clock::time_point indexStarted_;

  std::recursive_mutex logLock_;
  accounts::RotatingLogFile logFile_{[] { return Clock()(); }};
};

}  // namespace bv::ftp
