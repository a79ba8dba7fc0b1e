// TFtpCtrlSocket: one FTP control connection.
//
// Cuts the received byte stream into command lines (FtpLineBuffer), hands each
// line to its owner through OnCommand, sends reply lines, and carries what a
// session remembers between commands: login state, home and current folder,
// the data-connection socket and the state of the current transfer.
//
// Thread: created by the owner on a worker thread; the object, its DataWSocket
// (made there on first use) and every event run on that thread. It is freed from
// its own loop after Release() (the component calls it when the connection leaves
// its list).
//
// Folders are real paths ending in '/'. HomeDirectory is also the root: client
// paths are resolved below it ("/" is the home folder) and ".." never climbs
// above it. Clients see folders in their client form (FtpClientPath).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/ftp/FtpLineBuffer.h"
#include "engine/net/sockets/ConnectionLedger.h"
#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "engine/net/sockets/TNetStream.h"
#include "platform/ProcessLimits.h"
#include "platform/Timer.h"

namespace bv::net {

// The plain socket class the FTP connections are built on.
using TFtpBaseSocket = TWSocket;

enum TFtpCtrlState { ftpcInvalid, ftpcWaitingUserCode, ftpcWaitingPassword, ftpcReady, ftpcWaitingAnswer };

enum TFtpOption : unsigned { ftpcUNC = 1, ftpCwdCheck = 2, ftpCdupHome = 4 };
using TFtpOptions = unsigned;

enum TCurFtpSslType { curftpSslNone, curftpAuthSsl, curftpAuthTls, curftpAuthTlsP, curftpAuthTlsC, curftpImplizitSsl };

// Codes of CurrentCommand (derived classes read them, so the values are fixed).
enum TFtpCmdType : uint8_t {
  ftpcPORT = 0, ftpcSTOR = 1, ftpcRETR = 2, ftpcCWD = 3, ftpcXPWD = 4, ftpcPWD = 5, ftpcUSER = 6,
  ftpcPASS = 7, ftpcLIST = 8, ftpcRMD = 9, ftpcTYPE = 10, ftpcSYST = 11, ftpcQUIT = 12, ftpcDELE = 13,
  ftpcRNFR = 14, ftpcMKD = 15, ftpcRNTO = 16, ftpcNOOP = 17, ftpcNLST = 18, ftpcCDUP = 20,
  ftpcSIZE = 21, ftpcREST = 22, ftpcAPPE = 23, ftpcSTRU = 24, ftpcMDTM = 25, ftpcSTOU = 26,
  ftpcFEAT = 27, ftpcMLST = 28, ftpcMLSD = 29, ftpcMFMT = 30, ftpcMD5 = 31, ftpcAUTH = 32,
  ftpcCCC = 33, ftpcPBSZ = 34, ftpcPROT = 35
};

// The descriptors a transfer takes at once: a passive listener or a data socket, the
// data connection and the file. Every logged-in session holds them promised
// (TFtpCtrlSocket::TransferDescriptors): no flood of new connections takes them.
inline constexpr int kTransferDescriptors = 3;

// What the current (or last prepared) data transfer is. Chosen by the transfer
// command and kept for the whole transfer, so a command that arrives meanwhile
// (NOOP during STOR) does not change how the transfer ends.
enum class TFtpTransferKind { None, Upload, UploadUnique, Download };

// A stream a download reads or an upload writes: a file descriptor or bytes in
// memory (listings). The owner may supply one (OnBuildDirectory).
using TFtpTransferStream = TNetStream;
using TFtpFileStream = TNetFileStream;
using TFtpMemoryStream = TNetMemoryStream;

// The block buffer of a transfer. Growing it does not zero-fill: every use overwrites
// the bytes it then reads. Owned by its connection, used on the connection's thread.
class TFtpBlockBuffer {
 public:
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  void resize(size_t n) {
    if (n > capacity_) {
      data_.reset(new char[n]);
      capacity_ = n;
    }
    size_ = n;
  }
  void clear() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The data-connection socket. Its send path is guarded against re-entry: a
// send that fails fatally closes the socket, and the close pushes what is
// still queued, which must not start another failing send.
class TFtpDataSocket : public TFtpBaseSocket {
 protected:
  void TryToSend() override;

 private:
  bool InTryToSend_ = false;
};

class TFtpCtrlSocket;
using TCommandEvent = std::function<void(TFtpCtrlSocket* Sender, const char* CmdBuf, int CmdLen)>;
using TDisplayEvent = std::function<void(TFtpCtrlSocket* Sender, const std::string& Msg)>;

class TFtpCtrlSocket : public TFtpBaseSocket {
 public:
  TFtpCtrlSocket();
  ~TFtpCtrlSocket() override;

  // ---- published -----------------------------------------------------------
  TFtpCtrlState FtpState = ftpcInvalid;
  // Held from the login to the session's end (kTransferDescriptors).
  plat::DescriptorPromise TransferDescriptors;
  std::string Banner = "220-FTP Server ready";
  bool Busy = false;
  std::string UserName;
  std::string PassWord;
  int32_t UserData = 0;
  TDisplayEvent OnDisplay;
  TCommandEvent OnCommand;

  int32_t RcvSize() const { return static_cast<int32_t>(RcvBuffer.size()); }
  // Raises EFtpCtrlSocketException "Data in buffer, can't change size" while
  // bytes are held; a negative size counts as 0.
  void SetRcvSize(int32_t value);

  // ---- session -------------------------------------------------------------
  // The data-connection socket: null until a command first needs one (PASV, PORT or a
  // transfer), so a session that never transfers holds no second socket. Code that
  // only looks at the data connection checks for null; DataSocket() makes it.
  std::unique_ptr<TFtpBaseSocket> DataWSocket;
  TFtpBaseSocket& DataSocket();
  FtpLineBuffer RcvBuffer;          // command lines only
  TFtpBlockBuffer DataBuffer;       // blocks of uploads and downloads
  double ConnectTime = 0;
  double LastCommandTime = 0;
  int32_t CommandCount = 0;
  bool CloseAfterSend = false;
  std::string HomeDirectory = "/tmp/";
  std::string Directory = "/tmp/";
  bool AbortingTransfer = false;
  std::string PeerAddrText;
  int32_t ClientNumber = 0;
  bool BinaryType = false;
  std::string ActiveAddr;
  std::string ActivePort;
  std::string TransferName;
  std::string TransferPath;
  bool DataConnected = false;
  std::unique_ptr<TFtpTransferStream> TransferStream;
  bool OwnsTransferStream = false;
  std::string TransferMessage;
  bool EndOfDataSignalled = false;
  uint8_t CurrentCommand = 0;
  TFtpTransferKind TransferKind = TFtpTransferKind::None;
  int64_t TransferredBytes = 0;
  int64_t RestartOffset = 0;
  std::string RenameSource;
  std::string RenameTarget;
  bool PassiveActive = false;
  bool PassiveTransferPending = false;
  bool PassiveAccepted = false;
  int PassivePort = 0;              // pool port held while PassiveActive (0: none)
  bool TransferClosePending = false;  // a prepared transfer awaits its closing reply
  // A transfer given up for want of descriptors or memory: its closing reply in full (a
  // 4xx naming the cause), given in place of the one its abort would get.
  std::string ShortReply;
  // The passive data connection could not be accepted for want of descriptors or
  // memory (errno; 0: no such failure): the transfer it was for ends with 425.
  int PassiveShort = 0;
  // Runs while a download whose data is all sent waits for the client to close
  // the data connection (created on first use, on this connection's thread).
  std::unique_ptr<plat::Timer> DataCloseTimer;
  int DataCloseUnacked = 0;  // bytes the client had not acknowledged at the last look
  std::chrono::steady_clock::time_point DataCloseMoved;  // when that count last shrank
  bool CommandsEnded = false;         // after OVER: input is no longer dispatched
  TFtpOptions Options = 0;
  bool ProtectedData = false;
  bool CccPending = false;
  TCurFtpSslType CurrentSslType = curftpSslNone;
  // The server's admission ledger and this connection's entry (none: not tracked). The
  // connection is Waiting until it logs in, whatever it sends (its login grace runs from
  // the connect); logged in, it is Busy while a command is on its way or answered,
  // Transfer from a transfer command to its closing reply (the data connection's bytes
  // are its client's moves: NoteDataMoved, WatchDataSocket), and Idle while the client
  // owes the next command.
  ConnectionLedger* Ledger = nullptr;
  ConnectionLedger::Entry* LedgerEntry = nullptr;
  void SetLedgerPhase(ConnectionLedger::Phase p) {
    if (Ledger) Ledger->SetPhase(LedgerEntry, p);
  }
  // Bytes of an upload that came on the data connection.
  void NoteDataMoved(int64_t bytes) {
    if (Ledger) Ledger->NoteProgress(LedgerEntry, bytes);
  }
  // A look at the running transfer's data socket: the new bytes the kernel sent on it (a
  // download or a listing its client takes) are moves. Cheap enough for a tick: one
  // getsockopt. ForgetDataSocket when it closes.
  void WatchDataSocket();
  void ForgetDataSocket() {
    if (Ledger) Ledger->ForgetSocket(LedgerEntry);
  }
  // The reply it gets when the ledger closes it to make room (set with the decision,
  // under the server's client list lock).
  const char* RoomReply = nullptr;
  // Logged in: a session (the login gate and the ledger judge the rest as logging in).
  bool PastLogin() const { return FtpState == ftpcReady || FtpState == ftpcWaitingAnswer; }

  // ---- operations ------------------------------------------------------------
  virtual void TriggerCommand(const char* CmdBuf, int CmdLen);
  // Reading and holding. A connection reads no more while it holds input: while its
  // owner waits (HoldsInput: an admission, a pause) or while more than
  // kMaxQueuedAnswers of its answers wait to go out (a client that sends without
  // reading). What it has read then waits in RcvBuffer, the rest in the kernel (and at
  // the client, once the kernel's buffer is full): no line is dropped, and memory stays
  // bounded. As no receive is made, FD_READ does not come again until the connection
  // reads on: the owner calls ReadOn when its wait ends; the answers' drain does so by
  // itself. The client's FIN while input is held is held too: the lines before it are
  // answered first, then the connection closes as for any client's FIN.
  static constexpr int64_t kMaxQueuedAnswers = 64 * 1024;
  virtual bool HoldsInput() const { return false; }
  // Answers the lines held, in order, then reads on (or takes the FIN that came).
  void ReadOn();
  virtual void StartConnection();
  // Makes a folder current. NewValue is in the client's form: relative to the
  // current folder, or absolute from the home folder. Raises FtpBadParam for a
  // name that cannot be used; Directory is then unchanged.
  virtual void SetDirectory(const std::string& NewValue);
  void SetAbortingTransfer(bool Value) { AbortingTransfer = Value; }
  // Sends a reply; a final one (no "xyz-" continuation on its last line) passes the turn
  // to the client.
  void SendAnswer(const std::string& Text);

  std::string GetPeerAddr() override { return PeerAddrText; }
  void Dup(TSocket handle) override;

 protected:
  bool TriggerDataAvailable(uint16_t error) override;
  void TriggerDataSent(uint16_t error) override;
  void Do_FD_CLOSE(uint16_t error) override;
  // The client's FIN came while input is held (once a connection).
  virtual void TriggerInputEndedWhileHeld() {}
  // Runs the lines RcvBuffer holds, in order, until one ends the session or input is held.
  void DispatchLines();
  void TriggerSessionConnected(uint16_t error) override;
  void TryToSend() override;  // guarded as in TFtpDataSocket

 private:
  // The client's turn after a final reply: the ledger's phase (see Ledger).
  void NoteClientsTurn();
  // Whether input is held now (see HoldsInput); notes a hold for the answers queued.
  bool InputHeld();
  bool InTryToSend_ = false;
  bool HeldForAnswers_ = false;  // reading stopped for the answers queued: their drain reads on
  bool InputEnded_ = false;      // the client's FIN came while input was held
};

}  // namespace bv::net
