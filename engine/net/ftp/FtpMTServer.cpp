// The component object: listening, client creation and hand-off, the client
// list, closing, the component's messages and the command dispatcher.
#include "engine/net/ftp/FtpMTServer.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/EventLoop.h"
#include "platform/Window.h"

namespace bv::net {

// Commands are looked up in the order registered here. XMKD and XRMD share the MKD and RMD
// handlers, and MFMT shares the MDTM handler. AddCommand throws once kCommandTableSize entries
// exist.
TFtpMTServer::TFtpMTServer() : ServerWSocket_(std::make_unique<TFtpBaseSocket>()) {
  ServerWSocket_->Name = "ServerWSocket";
  AddCommand("PORT", &TFtpMTServer::CommandPORT);
  AddCommand("STOR", &TFtpMTServer::CommandSTOR);
  AddCommand("RETR", &TFtpMTServer::CommandRETR);
  AddCommand("CWD", &TFtpMTServer::CommandCWD);
  AddCommand("XPWD", &TFtpMTServer::CommandXPWD);
  AddCommand("PWD", &TFtpMTServer::CommandPWD);
  AddCommand("USER", &TFtpMTServer::CommandUSER);
  AddCommand("PASS", &TFtpMTServer::CommandPASS);
  AddCommand("LIST", &TFtpMTServer::CommandLIST);
  AddCommand("NLST", &TFtpMTServer::CommandNLST);
  AddCommand("TYPE", &TFtpMTServer::CommandTYPE);
  AddCommand("SYST", &TFtpMTServer::CommandSYST);
  AddCommand("QUIT", &TFtpMTServer::CommandQUIT);
  AddCommand("DELE", &TFtpMTServer::CommandDELE);
  AddCommand("SIZE", &TFtpMTServer::CommandSIZE);
  AddCommand("REST", &TFtpMTServer::CommandREST);
  AddCommand("RNFR", &TFtpMTServer::CommandRNFR);
  AddCommand("RNTO", &TFtpMTServer::CommandRNTO);
  AddCommand("MKD", &TFtpMTServer::CommandMKD);
  AddCommand("RMD", &TFtpMTServer::CommandRMD);
  AddCommand("ABOR", &TFtpMTServer::CommandABOR);
  AddCommand("PASV", &TFtpMTServer::CommandPASV);
  AddCommand("NOOP", &TFtpMTServer::CommandNOOP);
  AddCommand("CDUP", &TFtpMTServer::CommandCDUP);
  AddCommand("APPE", &TFtpMTServer::CommandAPPE);
  AddCommand("STRU", &TFtpMTServer::CommandSTRU);
  AddCommand("XMKD", &TFtpMTServer::CommandMKD);
  AddCommand("XRMD", &TFtpMTServer::CommandRMD);
  AddCommand("MDTM", &TFtpMTServer::CommandMDTM);
  AddCommand("MODE", &TFtpMTServer::CommandMODE);
  AddCommand("OVER", &TFtpMTServer::CommandOverflow);
  AddCommand("STOU", &TFtpMTServer::CommandSTOU);
  AddCommand("FEAT", &TFtpMTServer::CommandFEAT);
  AddCommand("MLST", &TFtpMTServer::CommandMLST);
  AddCommand("MLSD", &TFtpMTServer::CommandMLSD);
  AddCommand("MFMT", &TFtpMTServer::CommandMDTM);
  AddCommand("MD5", &TFtpMTServer::CommandMD5);
}

TFtpMTServer::~TFtpMTServer() {
  // Destroying is set first, so that state changes during teardown do not fire OnStop.
  Destroying = true;
  if (ServerWSocket_) {
    // The handlers are cleared before the listener is destroyed, so that its closing cannot call
    // back into this object.
    ServerWSocket_->OnChangeState = nullptr;
    ServerWSocket_->OnSessionAvailable = nullptr;
  }
  ServerWSocket_.reset();
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  ClientList.clear();
}

// ---- listening --------------------------------------------------------------------

void TFtpMTServer::Start() {
  // Calling Start while already listening does nothing.
  if (ServerWSocket_->State() == wsListening) return;
  ServerWSocket_->SetPort(Port);
  ServerWSocket_->SetProto("tcp");
  ServerWSocket_->SetAddr(Addr);
  // The handlers are installed before Listen, so the change to wsListening reaches
  // ServerChangeState and fires OnStart.
  ServerWSocket_->OnSessionAvailable = [this](TCustomWSocket*, uint16_t e) { ServerSessionAvailable(e); };
  ServerWSocket_->OnChangeState = [this](TCustomWSocket*, TSocketState o, TSocketState n) {
    ServerChangeState(o, n);
  };
  ServerWSocket_->ComponentOptions = wsoNoReceiveLoop;
  ServerWSocket_->Listen();
}

// The close leads to wsClosed, which fires OnStop through ServerChangeState.
void TFtpMTServer::Stop() { ServerWSocket_->Close(); }

bool TFtpMTServer::Active() const { return ServerWSocket_->State() == wsListening; }

plat::ConnectionEnds TFtpMTServer::AcceptedEnds() const {
  // After the listener is gone, empty ends are returned.
  return ServerWSocket_ ? ServerWSocket_->AcceptedEnds() : plat::ConnectionEnds{};
}

int TFtpMTServer::ListenPort() {
  sockaddr_in a{};
  // Returns 0 when getsockname fails; otherwise the bound port is converted from network order.
  if (ServerWSocket_->GetSockName(a) != 0) return 0;
  return ntohs(a.sin_port);
}

void TFtpMTServer::ServerSessionAvailable(uint16_t Error) {
  // Only a notification without an error leads to an accept.
  if (Error != 0) return;  // a failed accept notification concerns that connection only
  const TSocket h = Keeper_.Accept(*ServerWSocket_);
  if (h == INVALID_SOCKET) return;
  try {
    // Without an OnCreateClient handler, the accepted descriptor is closed instead.
    TriggerCreateClient(h);
  } catch (const std::exception&) {
    // The handler owned the handle; the listener goes on.
  }
}

void TFtpMTServer::ServerChangeState(TSocketState, TSocketState NewState) {
  // During destruction no start or stop handler runs, and states other than listening and closed
  // are ignored.
  if (Destroying) return;
  if (NewState == wsListening)
    TriggerServerStart();
  else if (NewState == wsClosed)
    TriggerServerStop();
}

// ---- clients ----------------------------------------------------------------------------

void TFtpMTServer::AfterClientCreated(TFtpCtrlSocket* Client, uint16_t Error, TSocket NewHSocket) {
  // The lock stays held for the whole setup, including the connect handler and Admit. The mutex is
  // recursive, so handlers on this thread may call IsClient or GetClient.
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  // The counter only grows, so each client gets a number not used before. ClientOfMessage relies
  // on this to tell a new object at a reused address from an old one.
  ++ClientCounter;
  ClientList.push_back(Client);
  Client->MarkAcceptedHandle();  // from the listener's accept4: a peer's early reset still closes it
  Client->Dup(NewHSocket);
  Client->Name = "ClientWSocket" + std::to_string(ClientCounter);
  Client->ClientNumber = ClientCounter;
  Client->Banner = Banner;
  // Each handler captures its client, so every callback knows which connection it concerns.
  Client->OnCommand = [this](TFtpCtrlSocket* c, const char* buf, int len) { ClientCommand(c, buf, len); };
  Client->OnSessionClosed = [this, Client](TCustomWSocket*, uint16_t e) { ClientSessionClosed(Client, e); };
  Client->OnDataSent = [this, Client](TCustomWSocket*, uint16_t e) { ClientDataSent(Client, e); };
  // The server-wide options become the matching per-client options.
  if (Options & ftpsCdupHome) Client->Options |= ftpCdupHome;
  if (Options & ftpsCwdCheck) Client->Options |= ftpCwdCheck;
  TriggerClientConnect(Client, Error);
  // The connect handler may have removed or closed the client; then it is neither admitted nor
  // started.
  if (!IsClient(Client) || Client->State() != wsConnected) return;
  if (!Admit(Client)) {
    // A refused client gets the 421 text in place of its banner, is started and then closed at
    // once.
    Client->Banner = "421 Too many users connected.";
    Client->StartConnection();
    Client->Close();
  } else {
    Client->StartConnection();
  }
}

bool TFtpMTServer::Admit(TFtpCtrlSocket* Client) {
  // A MaxClients of 0 or below admits everyone without a ledger entry.
  if (MaxClients <= 0) return true;
  // The ledger limits are rebuilt only when MaxClients has changed since the last admission.
  if (LedgerLimit_ != MaxClients) {
    ConnectionLedger::Limits limits;
    limits.maxConnections = static_cast<uint32_t>(MaxClients);
    limits.maxStalledPerAddress = 0;  // the owner judges addresses (a login gate)
    limits.rests = {kLoginGrace, kSessionRest};
    Ledger_.SetLimits(limits);
    LedgerLimit_ = MaxClients;
  }
  sockaddr_in peer{};
  // When getpeername fails, the address is set to 0, so all such clients share one address key.
  if (Client->GetPeerName(peer) != 0) peer.sin_addr.s_addr = 0;
  ConnectionLedger::Admission a = Ledger_.Admit(peer.sin_addr.s_addr, static_cast<uint64_t>(Client->ClientNumber));
  for (const ConnectionLedger::Victim& v : a.victims) {
    // No listed connection is closed for a RefusedAllBusy victim.
    if (v.reason == ConnectionLedger::Reason::RefusedAllBusy) continue;
    if (LedgerReport_) LedgerReport_->Note(v, Ledger_.GetLimits());
    // This runs under ClientListLock, which AfterClientCreated holds. Each victim is found by its
    // number, given the reply matching its reason and asked to close on its own thread.
    for (TFtpCtrlSocket* c : ClientList)
      if (c->ClientNumber == static_cast<int32_t>(v.handle)) {
        c->RoomReply = v.reason == ConnectionLedger::Reason::WaitingForRoom   ? kClosedForRoom
                       : v.reason == ConnectionLedger::Reason::RestingForRoom ? kClosedStalledForRoom
                                                                              : kClosedIdleForRoom;
        PostClientMessage(c, WM_FTPSRV_MAKE_ROOM);
      }
  }
  // Without an entry, the newcomer is refused.
  if (!a.entry) return false;
  Client->Ledger = &Ledger_;
  Client->LedgerEntry = a.entry;  // Waiting: its login grace runs from here
  return true;
}

int TFtpMTServer::GetClientCount() {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  return static_cast<int>(ClientList.size());
}

TFtpCtrlSocket* TFtpMTServer::GetClient(int Index) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  // Returns null for an index out of range; the lock covers only the look-up.
  if (Index < 0 || Index >= static_cast<int>(ClientList.size())) return nullptr;
  return ClientList[static_cast<size_t>(Index)];
}

bool TFtpMTServer::IsClient(const void* Object) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  // Membership is decided by pointer equality alone.
  return std::find(ClientList.begin(), ClientList.end(), Object) != ClientList.end();
}

void TFtpMTServer::AddCommand(const std::string& Keyword, TFtpSrvCommandProc Proc) {
  // Entries are appended in call order; a full table throws.
  if (CommandTableCount >= kCommandTableSize) throw FtpServerException("Too many command");
  CommandTable[CommandTableCount].KeyWord = Keyword;
  CommandTable[CommandTableCount].Proc = Proc;
  ++CommandTableCount;
}

void TFtpMTServer::Disconnect(TFtpCtrlSocket* Client) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  if (std::find(ClientList.begin(), ClientList.end(), Client) == ClientList.end())
    throw FtpServerException("Disconnect: Not one of our clients");
  plat::EventLoop* here = plat::EventLoop::Current();
  // When the calling thread's loop owns the client's window, the client is taken out now;
  // otherwise the close is posted to that client's loop.
  if (here && plat::Window::OwnerOf(Client->WindowHandle()) == here->id())
    CloseClientOut(Client);
  else
    PostClientMessage(Client, WM_FTPSRV_CLIENT_CLOSED);  // it is closed on its own thread
}

void TFtpMTServer::DisconnectAll() {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  // Each client is taken out later on its own thread, so the list is unchanged when this returns.
  for (TFtpCtrlSocket* c : ClientList) PostClientMessage(c, WM_FTPSRV_CLIENT_CLOSED);
}

// Takes a listed connection out (lock held, connection's thread): ends its
// transfer with the error reply, returns its pool port, closes its sockets and
// releases it.
void TFtpMTServer::CloseClientOut(TFtpCtrlSocket* Client) {
  // The data connection ends first, with kWSAENOTCONN as its error.
  CloseDataConnection(Client, kWSAENOTCONN);
  // Exchanging the entry for null means the ledger place is left at most once.
  if (Client->LedgerEntry) Ledger_.Leave(std::exchange(Client->LedgerEntry, nullptr));
  ClientList.erase(std::remove(ClientList.begin(), ClientList.end(), Client), ClientList.end());
  // Example: 10 clients in a capacity of 200 exceeds 4*10+64 = 104, so the vector is shrunk.
  if (ClientList.capacity() > 4 * ClientList.size() + 64) ClientList.shrink_to_fit();  // a burst ended
  // Its own close event (if this is not it already) finds it unlisted.
  if (Client->State() != wsClosed) Client->Close();
  Client->Release();
  // The disconnect handler runs last, after Close and Release, and always receives error 0.
  TriggerClientDisconnect(Client, 0);
}

void TFtpMTServer::ClientSessionClosed(TFtpCtrlSocket* Client, uint16_t) {
  // The message is built by hand and handled at once on this thread. Its id is not read, because
  // WMFtpSrvClientClosed is called directly. A client that CloseClientOut already removed is not
  // found and is ignored.
  plat::Message m;
  m.msg = plat::WM_NULL;
  m.wParam = static_cast<uintptr_t>(Client->ClientNumber);
  m.lParam = reinterpret_cast<intptr_t>(Client);
  WMFtpSrvClientClosed(m);
}

// ---- the component's messages --------------------------------------------------------------

void TFtpMTServer::PostClientMessage(TFtpCtrlSocket* Client, plat::MsgId Msg) {
  const int32_t number = Client->ClientNumber;
  // The call runs on the connection's loop only while its window (and so the
  // object) still exists; the number check catches a connection that has left
  // the list meanwhile.
  plat::PostCall(Client->WindowHandle(), [this, Client, number, Msg] {
    plat::Message m;
    m.msg = Msg;
    m.wParam = static_cast<uintptr_t>(number);
    m.lParam = reinterpret_cast<intptr_t>(Client);
    WndProc(m);
  });
}

void TFtpMTServer::WndProc(plat::Message& Msg) {
  // Messages with unknown ids are ignored.
  switch (Msg.msg) {
    case WM_FTPSRV_CLOSE_REQUEST: WMFtpSrvCloseRequest(Msg); break;
    case WM_FTPSRV_CLIENT_CLOSED: WMFtpSrvClientClosed(Msg); break;
    case WM_FTPSRV_ABORT_TRANSFER: WMFtpSrvAbortTransfer(Msg); break;
    case WM_FTPSRV_CLOSE_DATA: WMFtpSrvCloseData(Msg); break;
    case WM_FTPSRV_START_SEND: WMFtpSrvStartSend(Msg); break;
    case WM_FTPSRV_MAKE_ROOM: WMFtpSrvMakeRoom(Msg); break;
    default: break;
  }
}

// The caller must hold ClientListLock.
TFtpCtrlSocket* TFtpMTServer::ClientOfMessage(const plat::Message& Msg) {
  auto* c = reinterpret_cast<TFtpCtrlSocket*>(Msg.lParam);
  if (std::find(ClientList.begin(), ClientList.end(), c) == ClientList.end()) return nullptr;
  // Example: a message for client 5 can arrive after client 5 has left and client 9 has been
  // created at the same address. The numbers differ, so the message is dropped.
  if (c->ClientNumber != static_cast<int32_t>(Msg.wParam)) return nullptr;
  return c;
}

void TFtpMTServer::WMFtpSrvCloseRequest(plat::Message& Msg) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  TFtpCtrlSocket* c = ClientOfMessage(Msg);
  if (!c) return;
  // If replies are still queued, the close waits: ClientDataSent posts this request again once the
  // send completes.
  if (c->AllSent())
    c->CloseDelayed();
  else
    c->CloseAfterSend = true;
}

void TFtpMTServer::WMFtpSrvClientClosed(plat::Message& Msg) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  TFtpCtrlSocket* c = ClientOfMessage(Msg);
  if (c) CloseClientOut(c);
}

void TFtpMTServer::WMFtpSrvMakeRoom(plat::Message& Msg) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  TFtpCtrlSocket* c = ClientOfMessage(Msg);
  if (!c) return;
  // The ledger's decision stands, whatever the client sent since: its place is the
  // newcomer's. A transfer standing still ends first, with its own error reply.
  EndTransferForRoom(c);
  // A RoomReply of 0 falls back to kClosedForRoom.
  c->SendAnswer(c->RoomReply ? c->RoomReply : kClosedForRoom);
  c->Close();
}

void TFtpMTServer::ClientDataSent(TFtpCtrlSocket* Client, uint16_t) {
  if (!Client->CloseAfterSend) return;
  // The flag is cleared before posting, so each setting produces one close request. The posted
  // request then checks AllSent again.
  Client->CloseAfterSend = false;
  PostClientMessage(Client, WM_FTPSRV_CLOSE_REQUEST);
}

// ---- dispatch ------------------------------------------------------------------------------

void TFtpMTServer::ClientCommand(TFtpCtrlSocket* Client, const char* CmdBuf, int CmdLen) {
  std::string Answer;
  try {
    // Telnet sequences are stripped before the line is split into keyword and parameters.
    const std::string text = FtpStripTelnet(std::string_view(CmdBuf, static_cast<size_t>(CmdLen)));
    std::string Keyword, Params;
    FtpSplitCommand(text, Keyword, Params);
    TriggerClientCommand(Client, Keyword, Params, Answer);
    // A non-empty Answer from OnClientCommand is sent as is and bypasses the table.
    if (!Answer.empty()) {
      SendAnswer(Client, Answer);
      return;
    }
    if (Keyword.empty()) {
      SendAnswer(Client, "500 '" + Params + "': command not understood.");
      return;
    }
    // The whole table is scanned, and slots without a handler are skipped.
    for (int i = 0; i < kCommandTableSize; ++i) {
      const TFtpSrvCommandTableItem& item = CommandTable[i];
      if (item.Proc && item.KeyWord == Keyword) {
        (this->*item.Proc)(Client, Keyword, Params, Answer);
        SendAnswer(Client, Answer);
        return;
      }
    }
    // A keyword with no table entry gets a 500 reply.
    SendAnswer(Client, "500 '" + Keyword + "': command not understood.");
  } catch (const FtpShortOfResources& e) {
    // Not done for want of descriptors or memory: a 4xx the client may try again after.
    SendAnswer(Client, std::string("450 ") + e.what() + ".");
  } catch (const std::exception& e) {
    // Any other exception becomes a 501 carrying its message.
    SendAnswer(Client, std::string("501 ") + e.what());
  }
}

void TFtpMTServer::SendAnswer(TFtpCtrlSocket* Client, std::string Answer) {
  try {
    // OnAnswerToClient may rewrite the reply. Answer is taken by value, so the rewrite never
    // reaches the caller's string.
    TriggerSendAnswer(Client, Answer);
    Client->SendAnswer(Answer);
  } catch (...) {
    // a reply that cannot be sent is lost; the close event ends the session
  }
}

// ---- triggers ------------------------------------------------------------------------------

void TFtpMTServer::TriggerServerStart() {
  // Each trigger calls its handler only if one is set. Without a handler, flags passed by
  // reference such as Allowed or Authenticated keep the caller's value, and strings are left
  // unchanged.
  if (OnStart) OnStart(this);
}
void TFtpMTServer::TriggerServerStop() {
  if (OnStop) OnStop(this);
}
void TFtpMTServer::TriggerAuthenticate(TFtpCtrlSocket* Client, const std::string& UserName,
                                       const std::string& Password, bool& Authenticated) {
  if (OnAuthenticate) OnAuthenticate(this, Client, UserName, Password, Authenticated);
}
void TFtpMTServer::TriggerChangeDirectory(TFtpCtrlSocket* Client, const std::string& Directory,
                                          bool& Allowed) {
  if (OnChangeDirectory) OnChangeDirectory(this, Client, Directory, Allowed);
}
void TFtpMTServer::TriggerMakeDirectory(TFtpCtrlSocket* Client, const std::string& Directory,
                                        bool& Allowed) {
  if (OnMakeDirectory) OnMakeDirectory(this, Client, Directory, Allowed);
}
void TFtpMTServer::TriggerBuildDirectory(TFtpCtrlSocket* Client, std::string& Directory, bool Detailed) {
  if (OnBuildDirectory) OnBuildDirectory(this, Client, Directory, Detailed);
}
void TFtpMTServer::TriggerAlterDirectory(TFtpCtrlSocket* Client, std::string& Directory, bool Detailed) {
  if (OnAlterDirectory) OnAlterDirectory(this, Client, Directory, Detailed);
}
void TFtpMTServer::TriggerSendAnswer(TFtpCtrlSocket* Client, std::string& Answer) {
  if (OnAnswerToClient) OnAnswerToClient(this, Client, Answer);
}
void TFtpMTServer::TriggerCreateClient(TSocket NewHSocket) {
  if (!OnCreateClient) {  // nobody would serve it: do not leak the descriptor
    ::close(NewHSocket);
    return;
  }
  OnCreateClient(this, NewHSocket);
}
void TFtpMTServer::TriggerClientConnect(TFtpCtrlSocket* Client, uint16_t AError) {
  if (OnClientConnect) OnClientConnect(this, Client, AError);
}
void TFtpMTServer::TriggerClientDisconnect(TFtpCtrlSocket* Client, uint16_t AError) {
  if (OnClientDisconnect) OnClientDisconnect(this, Client, AError);
}
void TFtpMTServer::TriggerClientCommand(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                                        std::string& Answer) {
  if (OnClientCommand) OnClientCommand(this, Client, Keyword, Params, Answer);
}
void TFtpMTServer::TriggerStorSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data,
                                               uint16_t AError) {
  if (OnStorSessionConnected) OnStorSessionConnected(this, Client, Data, AError);
}
void TFtpMTServer::TriggerStorSessionClosed(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError) {
  if (OnStorSessionClosed) OnStorSessionClosed(this, Client, Data, AError);
}
void TFtpMTServer::TriggerValidatePut(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidatePut) OnValidatePut(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerValidateSize(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidateSize) OnValidateSize(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerValidateDele(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidateDele) OnValidateDele(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerValidateRmd(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidateRmd) OnValidateRmd(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerValidateRnFr(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidateRnFr) OnValidateRnFr(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerValidateRnTo(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidateRnTo) OnValidateRnTo(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerRetrSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data,
                                               uint16_t AError) {
  if (OnRetrSessionConnected) OnRetrSessionConnected(this, Client, Data, AError);
}
void TFtpMTServer::TriggerRetrSessionClosed(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError) {
  if (OnRetrSessionClosed) OnRetrSessionClosed(this, Client, Data, AError);
}
void TFtpMTServer::TriggerValidateGet(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidateGet) OnValidateGet(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerStorDataAvailable(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, const char* Buf,
                                            int32_t Len, uint16_t AError) {
  if (OnStorDataAvailable) OnStorDataAvailable(this, Client, Data, Buf, Len, AError);
}
void TFtpMTServer::TriggerRetrDataSent(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError) {
  if (OnRetrDataSent) OnRetrDataSent(this, Client, Data, AError);
}
void TFtpMTServer::TriggerGetUniqueFileName(TFtpCtrlSocket* Client, std::string& FileName) {
  if (OnGetUniqueFileName) OnGetUniqueFileName(this, Client, FileName);
}
void TFtpMTServer::TriggerBuildFilePath(TFtpCtrlSocket* Client, const std::string& Directory,
                                        const std::string& FileName, std::string& NewFileName) {
  if (OnBuildFilePath) OnBuildFilePath(this, Client, Directory, FileName, NewFileName);
}
void TFtpMTServer::TriggerValidateMfmt(TFtpCtrlSocket* Client, std::string& FilePath, bool& Allowed) {
  if (OnValidateMfmt) OnValidateMfmt(this, Client, FilePath, Allowed);
}
void TFtpMTServer::TriggerCalculateMd5(TFtpCtrlSocket* Client, std::string& FilePath, std::string& Md5Sum,
                                       bool& Allowed) {
  if (OnCalculateMd5) OnCalculateMd5(this, Client, FilePath, Md5Sum, Allowed);
}

}  // namespace bv::net
