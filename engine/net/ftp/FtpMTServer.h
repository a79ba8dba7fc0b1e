// TFtpMTServer: the FTP protocol component.
//
// Owns a listening socket, the list of live control connections
// (TFtpCtrlSocket), a command table mapping each keyword to a virtual handler,
// and the passive port pool. An application derives from it, replaces handlers
// and hooks, and assigns the events.
//
// Threads. The component, its listening socket and OnCreateClient run on the
// thread that created it (an EventLoop must exist there). For every accepted
// handle OnCreateClient fires; the owner creates the control connection on a
// worker thread of its choice and calls AfterClientCreated there. From then on
// the connection's events, every command handler and every data-connection
// event run on that worker. The component's messages for a connection (close
// request, client closed, abort transfer, close data, start send) are posted to
// the connection's own window, so they also run on its worker; each carries the
// connection's ClientNumber and acts only while that connection is still listed
// with that number.
//
// ClientListLock (re-entrant) guards the list and the counter; it is held for
// the whole of AfterClientCreated and of closing a connection, and by the
// message handlers. The passive port pool has its own lock.
//
// Lifetime: connections free themselves (Release) after leaving the list. The
// component must outlive its connections: stop listening, DisconnectAll, and
// let the workers' loops run the releases before destroying it.
//
// API summary
//   TFtpMTServer srv;                     // on a thread with a plat::EventLoop
//   srv.Addr = "0.0.0.0"; srv.Port = "2121"; srv.MaxClients = 100;
//   srv.SetPasvPortRangeStart(50000); srv.SetPasvPortRangeSize(100);
//   srv.OnCreateClient = [&](TFtpMTServer* s, TSocket fd) {
//     auto guard = std::make_shared<plat::FdGuard>(fd);      // closed if never adopted
//     plat::PostCall(worker.loopId(), [s, guard] {
//       s->AfterClientCreated(s->ClientClass(), 0, guard->release());
//     });
//   };
//   srv.OnClientConnect = [](auto*, TFtpCtrlSocket* c, uint16_t) { c->HomeDirectory = "/srv/ftp/"; };
//   srv.OnAuthenticate = ...; srv.OnValidatePut = ...;       // all optional
//   srv.Start();
// A derived class overrides Command... handlers (virtual) or adds commands with
// AddCommand (4 free entries). Handlers set Answer; the dispatcher sends it.
// Client paths go through BuildFilePath (virtual), which keeps them below the
// connection's HomeDirectory. Transfers end with one closing reply chosen by
// TFtpCtrlSocket::TransferKind.
//
// The connection limit (MaxClients) is held by an admission ledger (ConnectionLedger,
// shared with the web server), which closes only what is surely unused to make room for
// a newcomer: a connection not logged in kLoginGrace after it connected, whatever it sent
// ("421 No login in time...", kClosedForRoom), a session logged in with no command and no
// transfer for kSessionRest ("421 Idle too long...", kClosedIdleForRoom), or a session
// whose transfer moved no byte on its data connection for the ledger's kTransferRest
// (the transfer ends with its error reply, then "421 No data moved for too long...",
// kClosedStalledForRoom), by the ledger's rule; the close runs on the connection's own
// thread and is never taken back. The newcomer is refused with "421 Too many users
// connected." when there is none to close for it.
//
// The listener never closes because a connection could not be taken (AcceptKeeper;
// an OnCreateClient that raises loses that connection only). OnStop fires whenever
// the listening socket closes, after Stop or because it failed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/net/ftp/FtpCtrlSocket.h"
#include "engine/net/ftp/FtpListFormat.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/net/ftp/FtpPasvPortPool.h"
#include "engine/net/sockets/AcceptKeeper.h"
#include "engine/net/sockets/ConnectionLedger.h"
#include "engine/net/sockets/LedgerReport.h"
#include "platform/EventLoop.h"

namespace bv::net {

class TFtpMTServer;

enum TFtpsOption : unsigned { ftpsCwdCheck = 1, ftpsCdupHome = 2 };
using TFtpsOptions = unsigned;

// Messages of the component (each: wParam = ClientNumber, lParam = connection).
constexpr plat::MsgId WM_FTPSRV_CLOSE_REQUEST = plat::WM_FTPSRV_FIRST + 0;   // 1025
constexpr plat::MsgId WM_FTPSRV_CLIENT_CLOSED = plat::WM_FTPSRV_FIRST + 1;   // 1026
constexpr plat::MsgId WM_FTPSRV_ABORT_TRANSFER = plat::WM_FTPSRV_FIRST + 2;  // 1027
constexpr plat::MsgId WM_FTPSRV_CLOSE_DATA = plat::WM_FTPSRV_FIRST + 3;      // 1028
constexpr plat::MsgId WM_FTPSRV_START_SEND = plat::WM_FTPSRV_FIRST + 4;      // 1029
constexpr plat::MsgId WM_FTPSRV_MAKE_ROOM = plat::WM_FTPSRV_FIRST + 5;       // 1030

using TFtpSrvCommandProc = void (TFtpMTServer::*)(TFtpCtrlSocket* Client, std::string& Keyword,
                                                   std::string& Params, std::string& Answer);
struct TFtpSrvCommandTableItem {
  std::string KeyWord;
  TFtpSrvCommandProc Proc = nullptr;
};

using TFtpSrvNotifyEvent = std::function<void(TFtpMTServer* Sender)>;
using TFtpSrvAuthenticateEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                    std::string UserName, std::string Password,
                                                    bool& Authenticated)>;
using TFtpSrvChangeDirectoryEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                       std::string Directory, bool& Allowed)>;
using TFtpSrvBuildDirectoryEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                      std::string& Directory, bool Detailed)>;
using TFtpSrvAnswerToClientEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                      std::string& Answer)>;
using TFtpSrvCreateClientEvent = std::function<void(TFtpMTServer* Sender, TSocket NewHSocket)>;
using TFtpSrvClientConnectEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                     uint16_t AError)>;
using TFtpSrvClientCommandEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                     std::string& Keyword, std::string& Params,
                                                     std::string& Answer)>;
using TFtpSrvDataSessionConnectedEvent = std::function<void(
    TFtpMTServer* Sender, TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError)>;
using TFtpSrvValidateXferEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                    std::string& FilePath, bool& Allowed)>;
using TFtpSrvDataAvailableEvent =
    std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client, TFtpBaseSocket* Data,
                       const char* Buf, int32_t Len, uint16_t AError)>;
using TFtpSrvRetrDataSentEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                    TFtpBaseSocket* Data, uint16_t AError)>;
using TFtpSrvGetUniqueFileNameEvent = std::function<void(TFtpMTServer* Sender,
                                                         TFtpCtrlSocket* Client, std::string& FileName)>;
using TFtpSrvGetProcessingEvent = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                     bool& DelayedSend)>;
using TFtpSrvBuildFilePathEvent = std::function<void(
    TFtpMTServer* Sender, TFtpCtrlSocket* Client, const std::string& Directory,
    const std::string& FileName, std::string& NewFileName)>;
using TFtpSrvCalculateMd5Event = std::function<void(TFtpMTServer* Sender, TFtpCtrlSocket* Client,
                                                    std::string& FilePath, std::string& Md5Sum,
                                                    bool& Allowed)>;

class TFtpMTServer {
 public:
  static constexpr int kCommandTableSize = 41;
  // What "in use" means to the ledger: a client logs in within a second of connecting;
  // a script's client sends its next command within seconds (the idle time-out's
  // minutes are for a server with room).
  static constexpr std::chrono::milliseconds kLoginGrace{2000};
  static constexpr std::chrono::milliseconds kSessionRest{10000};
  static constexpr char kClosedForRoom[] = "421 No login in time: the connection makes room for another.";
  static constexpr char kClosedIdleForRoom[] = "421 Idle too long: the session makes room for another.";
  static constexpr char kClosedStalledForRoom[] = "421 No data moved for too long: the session makes room for another.";

  TFtpMTServer();
  virtual ~TFtpMTServer();
  TFtpMTServer(const TFtpMTServer&) = delete;
  TFtpMTServer& operator=(const TFtpMTServer&) = delete;

  // ---- properties -------------------------------------------------------------
  std::string Addr = "0.0.0.0";
  std::string Port = "ftp";
  std::string Banner = "220 FTP Server ready.";
  int32_t UserData = 0;
  int32_t MaxClients = 0;  // 0 or less: no limit
  std::string PasvIpAddr;
  TFtpsOptions Options = 0;
  // What the owner creates for a new connection (the component never calls it).
  std::function<TFtpCtrlSocket*()> ClientClass = [] { return new TFtpCtrlSocket(); };
  // Data connections only with the control connection's peer: PORT to another
  // host and a passive connection from another address are refused. PORT to a
  // port below 1024 is always refused.
  bool CheckDataPeer = true;
  // How long the client of a download's last bytes may take none of them before the
  // transfer counts as lost (see kDataCloseWait): generous, since a client may pause.
  std::chrono::milliseconds DataStallTimeout{std::chrono::minutes(5)};
  int32_t PasvPortRangeStart() const { return PasvPool.start(); }
  int32_t PasvPortRangeSize() const { return PasvPool.size(); }
  void SetPasvPortRangeStart(int32_t Value) { PasvPool.setStart(Value); }
  void SetPasvPortRangeSize(int32_t Value) { PasvPool.setSize(Value); }

  // ---- events -------------------------------------------------------------------
  TFtpSrvNotifyEvent OnStart, OnStop;
  TFtpSrvAuthenticateEvent OnAuthenticate;
  TFtpSrvCreateClientEvent OnCreateClient;
  TFtpSrvClientConnectEvent OnClientConnect, OnClientDisconnect;
  TFtpSrvClientCommandEvent OnClientCommand;
  TFtpSrvAnswerToClientEvent OnAnswerToClient;
  TFtpSrvChangeDirectoryEvent OnChangeDirectory, OnMakeDirectory;
  TFtpSrvBuildDirectoryEvent OnBuildDirectory, OnAlterDirectory;
  TFtpSrvValidateXferEvent OnValidatePut, OnValidateSize, OnValidateDele, OnValidateRmd,
      OnValidateRnFr, OnValidateRnTo;
  TFtpSrvDataSessionConnectedEvent OnStorSessionConnected, OnStorSessionClosed;
  TFtpSrvDataAvailableEvent OnStorDataAvailable;
  TFtpSrvValidateXferEvent OnValidateGet;
  TFtpSrvDataSessionConnectedEvent OnRetrSessionConnected, OnRetrSessionClosed;
  TFtpSrvRetrDataSentEvent OnRetrDataSent;
  TFtpSrvGetUniqueFileNameEvent OnGetUniqueFileName;
  TFtpSrvGetProcessingEvent OnGetProcessing;
  TFtpSrvBuildFilePathEvent OnBuildFilePath;
  TFtpSrvValidateXferEvent OnValidateMfmt;
  TFtpSrvCalculateMd5Event OnCalculateMd5;

  // ---- operations (component thread) ---------------------------------------------
  void Start();
  void Stop();
  bool Active() const;
  void SetActive(bool v) { v ? Start() : Stop(); }
  TFtpBaseSocket& ServerWSocket() { return *ServerWSocket_; }
  // Local port actually listened on (after Start).
  int ListenPort();
  // The ends of the connection the listener accepted last (see TCustomWSocket).
  plat::ConnectionEnds AcceptedEnds() const;

  // ---- operations (any thread) -------------------------------------------------------
  // On the worker that created Client, with the accepted handle.
  void AfterClientCreated(TFtpCtrlSocket* Client, uint16_t Error, TSocket NewHSocket);
  // Closes a listed connection: at once on its own thread, else posted to it.
  // Raises "Disconnect: Not one of our clients" for an unlisted one.
  void Disconnect(TFtpCtrlSocket* Client);
  void DisconnectAll();  // each connection is closed on its own thread
  virtual int GetClientCount();
  virtual TFtpCtrlSocket* GetClient(int Index);
  // Calls fn(connection) for each listed connection under the list's lock, in list
  // order or last first: one lock for the walk, however many connections. fn must not
  // change the list (it may post to the connections).
  template <class Fn>
  void ForEachClient(Fn&& fn, bool lastFirst = false) {
    std::lock_guard<std::recursive_mutex> lock(ClientListLock);
    const size_t n = ClientList.size();
    for (size_t k = 0; k < n; ++k) fn(ClientList[lastFirst ? n - 1 - k : k]);
  }
  bool IsClient(const void* Object);
  // The admission ledger and where its decisions go (the service log, under `who`; none
  // until set). Flush the report from a tick.
  ConnectionLedger& Ledger() { return Ledger_; }
  void ReportLedgerAs(const std::string& who) { LedgerReport_ = std::make_unique<LedgerReport>(who); }
  LedgerReport* Report() { return LedgerReport_.get(); }
  void AddCommand(const std::string& Keyword, TFtpSrvCommandProc Proc);

  // The re-entrant lock of the client list (held by derived classes that walk it).
  std::recursive_mutex ClientListLock;

 protected:
  // ---- the dispatcher and replies ----------------------------------------------------
  virtual void ClientCommand(TFtpCtrlSocket* Client, const char* CmdBuf, int CmdLen);
  virtual void SendAnswer(TFtpCtrlSocket* Client, std::string Answer);
  virtual void ClientDataSent(TFtpCtrlSocket* Client, uint16_t Error);
  void ClientSessionClosed(TFtpCtrlSocket* Client, uint16_t Error);

  // Posts one of the component's messages to the connection's own loop (a
  // derived class may deliver them otherwise, e.g. straight to WndProc).
  virtual void PostClientMessage(TFtpCtrlSocket* Client, plat::MsgId Msg);
  virtual void WndProc(plat::Message& Msg);
  void WMFtpSrvCloseRequest(plat::Message& Msg);
  void WMFtpSrvClientClosed(plat::Message& Msg);
  void WMFtpSrvAbortTransfer(plat::Message& Msg);
  void WMFtpSrvCloseData(plat::Message& Msg);
  void WMFtpSrvStartSend(plat::Message& Msg);
  void WMFtpSrvMakeRoom(plat::Message& Msg);
  // The listed connection a message names, or nullptr (lock held by caller).
  TFtpCtrlSocket* ClientOfMessage(const plat::Message& Msg);

  // ---- triggers -------------------------------------------------------------------
  virtual void TriggerServerStart();
  virtual void TriggerServerStop();
  virtual void TriggerAuthenticate(TFtpCtrlSocket* Client, const std::string& UserName,
                                   const std::string& Password, bool& Authenticated);
  virtual void TriggerChangeDirectory(TFtpCtrlSocket* Client, const std::string& Directory, bool& Allowed);
  virtual void TriggerMakeDirectory(TFtpCtrlSocket* Client, const std::string& Directory, bool& Allowed);
  virtual void TriggerBuildDirectory(TFtpCtrlSocket* Client, std::string& Directory, bool Detailed);
  virtual void TriggerAlterDirectory(TFtpCtrlSocket* Client, std::string& Directory, bool Detailed);
  virtual void TriggerSendAnswer(TFtpCtrlSocket* Client, std::string& Answer);
  virtual void TriggerCreateClient(TSocket NewHSocket);
  virtual void TriggerClientConnect(TFtpCtrlSocket* Client, uint16_t AError);
  virtual void TriggerClientDisconnect(TFtpCtrlSocket* Client, uint16_t AError);
  virtual void TriggerClientCommand(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                                    std::string& Answer);
  virtual void TriggerStorSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError);
  virtual void TriggerStorSessionClosed(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError);
  // The upload's file is open: FormerSize is what it held before (0 for a new file);
  // an upload that does not restart has just cut all of it away, a restart keeps it.
  virtual void TriggerUploadFileOpened(TFtpCtrlSocket*, int64_t /*FormerSize*/) {}
  virtual void TriggerValidatePut(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerValidateSize(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerValidateDele(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerValidateRmd(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerValidateRnFr(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerValidateRnTo(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerRetrSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError);
  virtual void TriggerRetrSessionClosed(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError);
  virtual void TriggerValidateGet(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerStorDataAvailable(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, const char* Buf,
                                        int32_t Len, uint16_t AError);
  virtual void TriggerRetrDataSent(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError);
  virtual void TriggerGetUniqueFileName(TFtpCtrlSocket* Client, std::string& FileName);
  virtual void TriggerBuildFilePath(TFtpCtrlSocket* Client, const std::string& Directory,
                                    const std::string& FileName, std::string& NewFileName);
  virtual void TriggerValidateMfmt(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed);
  virtual void TriggerCalculateMd5(TFtpCtrlSocket* Client, std::string& FilePath, std::string& Md5Sum,
                                   bool& Allowed);

  // ---- paths and listings --------------------------------------------------------------
  // The real path of a client's file name (raises FtpBadParam for an unusable name).
  virtual std::string BuildFilePath(TFtpCtrlSocket* Client, const std::string& Directory,
                                    const std::string& FileName);
  // The client's view of a real path below the connection's home folder.
  std::string ClientView(TFtpCtrlSocket* Client, const std::string& RealPath);
  // Opens the file of a transfer (a path BuildFilePath gave): open(2) with O_CLOEXEC
  // added; -1 with errno on failure.
  virtual int OpenLocalFile(TFtpCtrlSocket* Client, const std::string& Path, int Flags, mode_t Mode);
  // The reply to STOR or APPE of a name (as the client gave it) whose folder does not
  // exist, sent before any data connection is used.
  virtual std::string NoSuchFolderAnswer(const std::string& Name);
  virtual void CommandDirectory(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                                std::string& Answer, bool Detailed);
  virtual void CommandDirectory2(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                                 std::string& Answer, TListType ListType);
  virtual void BuildDirectory(TFtpCtrlSocket* Client, std::string& Params, TFtpMemoryStream& Stream,
                              TListType ListType);

  // ---- command handlers ----------------------------------------------------------------------
#define BV_FTP_CMD(name) \
  virtual void Command##name(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params, std::string& Answer)
  BV_FTP_CMD(USER); BV_FTP_CMD(PASS); BV_FTP_CMD(QUIT); BV_FTP_CMD(NOOP); BV_FTP_CMD(LIST);
  BV_FTP_CMD(NLST); BV_FTP_CMD(DELE); BV_FTP_CMD(SIZE); BV_FTP_CMD(REST); BV_FTP_CMD(RNFR);
  BV_FTP_CMD(RNTO); BV_FTP_CMD(PORT); BV_FTP_CMD(STOR); BV_FTP_CMD(RETR); BV_FTP_CMD(TYPE);
  BV_FTP_CMD(CWD); BV_FTP_CMD(ChangeDir); BV_FTP_CMD(MKD); BV_FTP_CMD(RMD); BV_FTP_CMD(CDUP);
  BV_FTP_CMD(XPWD); BV_FTP_CMD(PWD); BV_FTP_CMD(SYST); BV_FTP_CMD(ABOR); BV_FTP_CMD(PASV);
  BV_FTP_CMD(APPE); BV_FTP_CMD(STRU); BV_FTP_CMD(MDTM); BV_FTP_CMD(MODE); BV_FTP_CMD(Overflow);
  BV_FTP_CMD(STOU); BV_FTP_CMD(FEAT); BV_FTP_CMD(MLST); BV_FTP_CMD(MLSD); BV_FTP_CMD(MD5);
#undef BV_FTP_CMD

  // ---- data connections ------------------------------------------------------------------
  virtual void ClientPassiveSessionAvailable(TFtpCtrlSocket* Client, uint16_t Error);
  virtual void ClientStorDataAvailable(TFtpCtrlSocket* Client, uint16_t Error);
  virtual void ClientRetrSessionConnected(TFtpCtrlSocket* Client, uint16_t Error);
  virtual void SendNextDataChunk(TFtpCtrlSocket* Client, TFtpBaseSocket* Data);
  virtual void DoStartSendData(TFtpCtrlSocket* Client);
  void ClientStorSessionConnected(TFtpCtrlSocket* Client, uint16_t Error);
  void ClientStorSessionClosed(TFtpCtrlSocket* Client, uint16_t Error);
  void ClientRetrSessionClosed(TFtpCtrlSocket* Client, uint16_t Error);
  void ClientRetrDataSent(TFtpCtrlSocket* Client, uint16_t Error);
  void PrepareStorDataSocket(TFtpCtrlSocket* Client);
  TFtpBaseSocket* PrepareActiveDataSocket(TFtpCtrlSocket* Client, bool download);
  void PreparePassiveStorDataSocket(TFtpCtrlSocket* Client);
  void StartSendData(TFtpCtrlSocket* Client);
  void PreparePassiveRetrDataSocket(TFtpCtrlSocket* Client);
  void BindUploadHandlers(TFtpCtrlSocket* Client);
  void BindDownloadHandlers(TFtpCtrlSocket* Client);
  void ClearDataHandlers(TFtpCtrlSocket* Client);
  void ResetAfterDataClose(TFtpCtrlSocket* Client);
  void AbortTransfer(TFtpCtrlSocket* Client, const std::string& Message);
  // A prepared transfer whose data connection could not be made for want of descriptors
  // or memory: it ends now with the 4xx reply that says so.
  void EndTransferShort(TFtpCtrlSocket* Client, const FtpShortOfResources& e, bool upload);
  void ApplyPassiveRefusal(TFtpCtrlSocket* Client, const std::string& Answer, bool Upload);
  void FreeCurrentPasvPort(TFtpCtrlSocket* Client);
  // Ends the transfer that awaits its closing reply, at the client's request
  // (ABOR, or PASV/PORT during a transfer): "426" goes out at once, ahead of the
  // reply to the command. A data connection without such a transfer closes silently.
  void EndTransferByClient(TFtpCtrlSocket* Client);
  // The session is closed to make room: a transfer it runs ends unstored and unsent, with
  // its error reply.
  void EndTransferForRoom(TFtpCtrlSocket* Client);
  // Ends a transfer whose data connection is not (or no longer) carrying it: the data
  // socket closed (aborted), a unique file never written dropped, and "426" with the
  // transfer's message.
  void EndUnopenedTransfer(TFtpCtrlSocket* Client, bool abort);
  // Runs the data connection's close handler with Error (its closing reply),
  // then closes the data socket without further events.
  void CloseDataConnection(TFtpCtrlSocket* Client, uint16_t Error);
  void DataCloseTick(TFtpCtrlSocket* Client);
  void StopDataCloseWait(TFtpCtrlSocket* Client);
  // How long the client of a download's last bytes may take none of them before the
  // transfer counts as lost: DataStallTimeout unless the owner asks per connection.
  virtual std::chrono::milliseconds DataStallLimit(TFtpCtrlSocket* Client);
  bool OpenUploadFile(TFtpCtrlSocket* Client);
  void PrepareUpload(TFtpCtrlSocket* Client, TFtpTransferKind Kind, const std::string& Name,
                     std::string& Answer, const std::string& Refusal, const std::string& ErrorPrefix,
                     uint8_t Code);

  std::unique_ptr<TFtpBaseSocket> ServerWSocket_;
  AcceptKeeper Keeper_;
  std::vector<TFtpCtrlSocket*> ClientList;
  int32_t ClientCounter = 0;
  TFtpSrvCommandTableItem CommandTable[kCommandTableSize];
  int32_t CommandTableCount = 0;
  FtpPasvPortPool PasvPool;
  bool Destroying = false;
  // Bytes read from a file or a data connection per step of a transfer.
  static constexpr size_t kDataBlockSize = 256 * 1024;
  // After a download's last byte the data connection's write side is shut and
  // the client is expected to close its side. Every kDataCloseWait the
  // connection is looked at: once the client has acknowledged every byte it is
  // closed here and the transfer answered as completed. A client that still
  // takes the data, however slowly and with whatever pauses, may go on (each
  // look that finds more acknowledged is reported as data sent); one that took
  // nothing for DataStallLimit loses the connection with the error reply
  // (error 10060).
  static constexpr std::chrono::milliseconds kDataCloseWait{5000};

 private:
  void ServerSessionAvailable(uint16_t Error);
  void ServerChangeState(TSocketState OldState, TSocketState NewState);
  void CloseClientOut(TFtpCtrlSocket* Client);
  // The ledger's place for a new connection (lock held): false when it is refused; the
  // connections doomed for it are closed on their own threads (WM_FTPSRV_MAKE_ROOM).
  bool Admit(TFtpCtrlSocket* Client);

  ConnectionLedger Ledger_;
  int32_t LedgerLimit_ = 0;  // the MaxClients the ledger holds
  std::unique_ptr<LedgerReport> LedgerReport_;
};

}  // namespace bv::net
