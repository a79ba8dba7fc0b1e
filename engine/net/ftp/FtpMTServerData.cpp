// Data connections of the FTP component: STOR, APPE, STOU, RETR, ABOR, the data
// socket's events and the messages that end or start a transfer (PORT, PASV and
// REST, which prepare them, are in FtpMTServerPorts.cpp).
//
// Every prepared transfer gets exactly one closing reply, chosen by the
// connection's TransferKind (set by the transfer command, not by whatever
// command came last); the reply clears the kind, so a second close event of
// the same transfer sends nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/net/ftp/FtpMTServer.h"
#include "engine/net/ftp/FtpMTServerSteps.h"
#include "engine/net/ftp/FtpSrvHelpers.h"
#include "engine/net/sockets/OwnEndpoints.h"
#include "engine/net/sockets/WSocketHelpers.h"
#include "platform/ProcessLimits.h"

namespace bv::net {
using namespace ftpsteps;
namespace {

// Why a transfer ended on ABOR. The reply that quotes it must not hold the
// word "ABOR" in capitals: some clients take such a 426 for the answer to
// ABOR itself, count one reply too few and lose step with the server.
const char* const kAbortByClient = "Abort requested by client";
// Why a transfer ended when its session was closed to make room.
const char* const kNoDataMoved = "No data moved for too long";

// Bytes sent on a TCP socket that the peer has not yet acknowledged (a FIN
// counts as one); 0 when it cannot be read.
int unackedBytes(TSocket h) {
  int n = 0;
  if (h == INVALID_SOCKET || ::ioctl(h, SIOCOUTQ, &n) != 0) return 0;
  return n;
}

// STOU reserves its name by creating the file. When the transfer ends before
// the file was ever opened for the upload (no data connection), that empty
// file goes again.
void dropUnwrittenUniqueFile(TFtpCtrlSocket* c, TFtpTransferKind kind) {
  if (kind != TFtpTransferKind::UploadUnique || c->TransferStream || c->TransferPath.empty()) return;
  struct stat st {};
  if (::lstat(c->TransferPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(c->TransferPath.c_str());
}

// Connects an active data connection; a failure for want of descriptors or memory is
// told as such (FtpShortOfResources).
void connectData(TFtpBaseSocket* d) {
  d->LastError = 0;
  try {
    d->Connect();
  } catch (const std::exception&) {
    if (const int error = FtpShortSocketError(d->LastError)) throw FtpShortOfResources(error, true);
    throw;
  }
}

// An upload never makes folders: the folder that would hold it must be there.
bool holdingFolderExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  struct stat st {};
  return slash != std::string::npos && ::stat(path.substr(0, slash + 1).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string TFtpMTServer::NoSuchFolderAnswer(const std::string& Name) {
  return "550 '" + Name + "': no such file or directory.";
}

// ---- handler sets ---------------------------------------------------------------------

void TFtpMTServer::BindUploadHandlers(TFtpCtrlSocket* c) {
  // OnSessionAvailable stays: a passive listener may still wait for the client.
  TFtpBaseSocket* d = &c->DataSocket();
  d->OnSessionConnected = [this, c](TCustomWSocket*, uint16_t e) { ClientStorSessionConnected(c, e); };
  d->OnSessionClosed = [this, c](TCustomWSocket*, uint16_t e) { ClientStorSessionClosed(c, e); };
  d->OnDataAvailable = [this, c](TCustomWSocket*, uint16_t e) { ClientStorDataAvailable(c, e); };
  d->OnDataSent = nullptr;
}

void TFtpMTServer::BindDownloadHandlers(TFtpCtrlSocket* c) {
  TFtpBaseSocket* d = &c->DataSocket();
  d->OnSessionConnected = [this, c](TCustomWSocket*, uint16_t e) { ClientRetrSessionConnected(c, e); };
  d->OnSessionClosed = [this, c](TCustomWSocket*, uint16_t e) { ClientRetrSessionClosed(c, e); };
  // Input on a download connection is left unread (not discarded).
  d->OnDataAvailable = [](TCustomWSocket*, uint16_t) {};
  d->OnDataSent = [this, c](TCustomWSocket*, uint16_t e) { ClientRetrDataSent(c, e); };
}

void TFtpMTServer::ClearDataHandlers(TFtpCtrlSocket* c) {
  StopDataCloseWait(c);  // whatever the data socket waited for is over
  TFtpBaseSocket* d = c->DataWSocket.get();
  if (!d) return;
  d->OnSessionAvailable = nullptr;
  d->OnSessionConnected = nullptr;
  d->OnSessionClosed = nullptr;
  d->OnDataAvailable = nullptr;
  d->OnDataSent = nullptr;
}

void TFtpMTServer::AbortTransfer(TFtpCtrlSocket* c, const std::string& Message) {
  c->TransferMessage = Message;
  c->AbortingTransfer = true;
  PostClientMessage(c, WM_FTPSRV_ABORT_TRANSFER);
}

void TFtpMTServer::ResetAfterDataClose(TFtpCtrlSocket* c) {
  StopDataCloseWait(c);
  c->ForgetDataSocket();
  if (c->PassiveActive) FreeCurrentPasvPort(c);
  c->DataConnected = false;
  c->PassiveTransferPending = false;
  c->PassiveAccepted = false;
  c->RestartOffset = 0;
  c->ActivePort = "ftp-data";
  c->TransferStream.reset();
  c->OwnsTransferStream = false;
  c->DataBuffer.clear();  // idle sessions keep no block buffer
}

// ---- uploads ---------------------------------------------------------------------------------

// The data socket of an active-mode transfer, set to connect to the client's PORT
// address from the control connection's own address, its handlers bound.
TFtpBaseSocket* TFtpMTServer::PrepareActiveDataSocket(TFtpCtrlSocket* Client, bool download) {
  TFtpBaseSocket* d = &Client->DataSocket();
  ClearDataHandlers(Client);
  if (d->State() != wsClosed) d->Close();
  sockaddr_in local{};
  Client->GetSockName(local);
  d->SetProto("tcp");
  d->SetAddr(Client->ActiveAddr);
  d->SetPort(Client->ActivePort);
  if (download)
    BindDownloadHandlers(Client);
  else
    BindUploadHandlers(Client);
  d->LingerOnOff = wsLingerOff;
  d->LingerTimeout = 0;
  d->SetLocalAddr(AddrText(local));
  d->SetLocalPort("0");  // port 20 needs privileges; any local port will do
  d->ComponentOptions = wsoNoReceiveLoop;
  // Checked again at connect time: a listener may have opened on it since PORT.
  if (!IsActiveDataPortAllowed(static_cast<uint16_t>(std::atoi(Client->ActivePort.c_str()))))
    throw FtpServerException("data connection to a refused port");
  return d;
}

void TFtpMTServer::PrepareStorDataSocket(TFtpCtrlSocket* Client) {
  Client->AbortingTransfer = false;
  Client->TransferMessage = "Transfer Ok";
  Client->ShortReply.clear();
  if (Client->PassiveActive) {
    PreparePassiveStorDataSocket(Client);
    return;
  }
  TFtpBaseSocket* d = PrepareActiveDataSocket(Client, false);
  connectData(d);
  Client->TransferClosePending = true;
}

void TFtpMTServer::PreparePassiveStorDataSocket(TFtpCtrlSocket* Client) {
  BindUploadHandlers(Client);
  Client->TransferClosePending = true;
  TFtpBaseSocket* d = &Client->DataSocket();
  if (Client->PassiveShort != 0 && !Client->PassiveAccepted) {
    EndTransferShort(Client, FtpShortOfResources(std::exchange(Client->PassiveShort, 0), true), true);
    return;
  }
  if (Client->PassiveAccepted) {
    d->OnSessionConnected(d, 0);
    // bytes that came before the command are waiting unread
    if (d->State() == wsConnected && d->OnDataAvailable) d->OnDataAvailable(d, 0);
  } else {
    Client->PassiveTransferPending = true;
  }
}

int TFtpMTServer::OpenLocalFile(TFtpCtrlSocket*, const std::string& Path, int Flags, mode_t Mode) {
  return ::open(Path.c_str(), Flags | O_CLOEXEC, Mode);
}

bool TFtpMTServer::OpenUploadFile(TFtpCtrlSocket* Client) {
  if (Client->TransferStream || Client->TransferPath.empty()) return true;
  // A restart writes into the file as it is; any other upload cuts it to nothing, here
  // rather than by O_TRUNC, so the size it had is known when its bytes go.
  const bool restart = Client->RestartOffset > 0;
  const int fd = restart ? OpenLocalFile(Client, Client->TransferPath, O_WRONLY | O_NOCTTY, 0)
                         : OpenLocalFile(Client, Client->TransferPath, O_WRONLY | O_CREAT | O_NOCTTY, 0644);
  struct stat st {};
  const bool known = fd >= 0 && ::fstat(fd, &st) == 0;
  const int64_t former = known && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  if (!known || (!restart && former > 0 && ::ftruncate(fd, 0) != 0)) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    AbortTransfer(Client, std::string("Unable to open local file: ") + std::strerror(error));
    return false;
  }
  auto stream = std::make_unique<TFtpFileStream>(fd);
  TriggerUploadFileOpened(Client, former);
  if (stream->Seek(Client->RestartOffset, SEEK_SET) != Client->RestartOffset) {
    AbortTransfer(Client, "Unable to set resume position in local file");
    return false;
  }
  Client->TransferStream = std::move(stream);
  Client->OwnsTransferStream = true;
  return true;
}

void TFtpMTServer::ClientStorSessionConnected(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  Client->DataConnected = true;
  Client->TransferredBytes = 0;
  if (Client->AbortingTransfer) return;
  TriggerStorSessionConnected(Client, d, Error);
  if (Error != 0) {
    Client->TransferMessage = "Client data socket connection error: " + std::to_string(Error);
    Client->AbortingTransfer = true;
    return;  // the failed socket closes and the close handler answers
  }
  // The file exists from now on, even when no byte follows (empty upload).
  OpenUploadFile(Client);
}

void TFtpMTServer::ClientStorDataAvailable(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  if (Client->DataBuffer.size() < kDataBlockSize) Client->DataBuffer.resize(kDataBlockSize);
  const int n = d->Receive(Client->DataBuffer.data(), static_cast<int>(Client->DataBuffer.size()));
  if (n <= 0 || Client->AbortingTransfer) return;
  try {
    TriggerStorDataAvailable(Client, d, Client->DataBuffer.data(), n, Error);
    if (!OpenUploadFile(Client)) return;
    Client->NoteDataMoved(n);
    if (Client->TransferStream) {
      Client->TransferredBytes += n;
      if (Client->TransferStream->Write(Client->DataBuffer.data(), static_cast<size_t>(n)) != n)
        throw FtpServerException(std::string("Write error: ") + std::strerror(errno));
    }
  } catch (const std::exception& e) {
    AbortTransfer(Client, e.what());
  }
}

void TFtpMTServer::ClientStorSessionClosed(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  const TFtpTransferKind kind = Client->TransferKind;
  if (Client->TransferClosePending) dropUnwrittenUniqueFile(Client, kind);
  ResetAfterDataClose(Client);
  if (!Client->TransferClosePending) return;
  Client->TransferClosePending = false;
  Client->TransferKind = TFtpTransferKind::None;
  if (Client->AbortingTransfer && Client->TransferMessage.empty()) return;
  TriggerStorSessionClosed(Client, d, Error);
  std::string reply;
  if (Client->AbortingTransfer && !Client->ShortReply.empty())
    reply = std::exchange(Client->ShortReply, {});
  else if (Client->AbortingTransfer)
    reply = "426 Connection closed; " + Client->TransferMessage + ".";
  else if (Error != 0)
    reply = "426 Connection closed; transfer aborted. Error #" + std::to_string(Error);
  else if (kind == TFtpTransferKind::UploadUnique)
    reply = "250 '" + Client->TransferName + "': file created.";
  else if (kind == TFtpTransferKind::Upload)
    reply = "226 File received ok";
  else
    return;
  SendAnswer(Client, reply);
}

void TFtpMTServer::PrepareUpload(TFtpCtrlSocket* Client, TFtpTransferKind Kind, const std::string& Name,
                                 std::string& Answer, const std::string& Refusal,
                                 const std::string& ErrorPrefix, uint8_t Code) {
  Client->CurrentCommand = Code;
  try {
    Client->TransferName = Name;
    Client->OwnsTransferStream = false;
    Client->TransferStream.reset();
    std::string path = BuildFilePath(Client, Client->Directory, Name);
    bool allowed = true;
    TriggerValidatePut(Client, path, allowed);
    if (!allowed) {
      Answer = Refusal;
    } else if (Name.empty() || path.back() == '/') {
      Answer = "501 Syntax error in parameter.";
    } else if (!holdingFolderExists(path)) {
      Answer = NoSuchFolderAnswer(Name);
    } else {
      Client->TransferPath = path;
      Client->TransferKind = Kind;
      PrepareStorDataSocket(Client);
      Answer = "150 Opening data connection for " + Name + ".";
    }
  } catch (const FtpBadParam& e) {
    Answer = std::string("501 ") + e.what();
  } catch (const FtpShortOfResources& e) {
    Client->TransferKind = TFtpTransferKind::None;
    Answer = FtpShortReply(e, "STOR");
  } catch (const std::exception& e) {
    Client->TransferKind = TFtpTransferKind::None;
    Answer = ErrorPrefix + e.what();
  }
  ApplyPassiveRefusal(Client, Answer, true);
}

void TFtpMTServer::CommandSTOR(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  PrepareUpload(Client, TFtpTransferKind::Upload, Params, Answer, "501 Permission Denied", "501 Cannot STOR. ",
                ftpcSTOR);
}

void TFtpMTServer::CommandAPPE(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcAPPE;
  try {
    Client->TransferName = Params;
    Client->OwnsTransferStream = false;
    Client->TransferStream.reset();
    std::string path = BuildFilePath(Client, Client->Directory, Params);
    bool allowed = true;
    TriggerValidatePut(Client, path, allowed);
    if (!allowed) {
      Answer = "500 Cannot APPE.";
    } else if (Params.empty() || path.back() == '/') {
      Answer = "501 Syntax error in parameter.";
    } else if (!holdingFolderExists(path)) {
      Answer = NoSuchFolderAnswer(Params);
    } else {
      Client->TransferPath = path;
      Client->TransferKind = TFtpTransferKind::Upload;
      const int64_t size = Ftpsrvt::GetFileSize64(path);
      Client->RestartOffset = size < 0 ? 0 : size;
      PrepareStorDataSocket(Client);
      Answer = "150 APPE supported.  Ready to append file \"" + Params + "\" at offset " +
               std::to_string(Client->RestartOffset) + ".";
    }
  } catch (const FtpBadParam& e) {
    Answer = std::string("501 ") + e.what();
  } catch (const FtpShortOfResources& e) {
    Client->TransferKind = TFtpTransferKind::None;
    Answer = FtpShortReply(e, "APPE");
  } catch (const std::exception&) {
    Client->TransferKind = TFtpTransferKind::None;
    Answer = "550 APPE failed.";
  }
  ApplyPassiveRefusal(Client, Answer, true);
}

void TFtpMTServer::CommandSTOU(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcSTOU;
  std::string reserved;  // real path of the file created for the name
  try {
    std::string name;
    TriggerGetUniqueFileName(Client, name);
    // The name is reserved by creating the file exclusively in the current
    // folder; a name that exists (or a clash) takes a generated one.
    auto reserve = [&](const std::string& n) {
      const std::string p = BuildFilePath(Client, Client->Directory, n);
      const int fd = OpenLocalFile(Client, p, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0644);
      if (fd < 0 && plat::ShortOfResources(errno)) throw FtpShortOfResources(errno);  // no name would do
      if (fd < 0) return false;
      ::close(fd);
      reserved = p;
      return true;
    };
    bool ok = !name.empty() && reserve(name);
    for (int attempt = 0; !ok && attempt < 100; ++attempt) {
      static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
      unsigned char rnd[8];
      if (::getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd))
        throw FtpServerException("No unique name");
      name = "FTP";
      for (unsigned char b : rnd) name += kChars[b % (sizeof kChars - 1)];
      ok = reserve(name);
    }
    if (!ok) throw FtpServerException("No unique name");
    Client->TransferName = name;
    Client->OwnsTransferStream = false;
    Client->TransferStream.reset();
    std::string path = BuildFilePath(Client, Client->Directory, name);
    bool allowed = true;
    TriggerValidatePut(Client, path, allowed);
    if (!allowed) {
      ::unlink(reserved.c_str());
      Answer = "501 Permission Denied";
    } else {
      Client->TransferPath = path;
      Client->TransferKind = TFtpTransferKind::UploadUnique;
      Client->RestartOffset = 0;
      PrepareStorDataSocket(Client);
      Answer = "150 Opening data connection for " + name + ".";
    }
  } catch (const FtpBadParam& e) {
    if (!reserved.empty()) ::unlink(reserved.c_str());  // a name the check refused stays unmade
    Answer = std::string("501 ") + e.what();
  } catch (const FtpShortOfResources& e) {
    Client->TransferKind = TFtpTransferKind::None;
    if (!reserved.empty()) ::unlink(reserved.c_str());
    Answer = FtpShortReply(e, "STOU");
  } catch (const std::exception& e) {
    Client->TransferKind = TFtpTransferKind::None;
    if (!reserved.empty()) ::unlink(reserved.c_str());
    Answer = std::string("501 Cannot STOU. ") + e.what();
  }
  ApplyPassiveRefusal(Client, Answer, true);
}

// ---- downloads ------------------------------------------------------------------------------

void TFtpMTServer::CommandRETR(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcRETR;
  try {
    Client->OwnsTransferStream = false;
    Client->TransferStream.reset();
    Client->TransferName = Params;
    std::string path = BuildFilePath(Client, Client->Directory, Params);
    bool allowed = true;
    TriggerValidateGet(Client, path, allowed);
    if (!allowed) {
      Answer = "500 Cannot RETR.";
    } else if (Params.empty() || path.back() == '/') {
      Answer = "501 Syntax error in parameter.";  // a folder is never sent as a file
    } else {
      Client->TransferPath = path;
      Client->TransferKind = TFtpTransferKind::Download;
      Answer = "150 Opening data connection for " + Params + ".";
      bool delayed = false;
      if (OnGetProcessing) OnGetProcessing(this, Client, delayed);
      if (!delayed) DoStartSendData(Client);
    }
  } catch (const FtpBadParam& e) {
    Answer = std::string("501 ") + e.what();
  } catch (const FtpShortOfResources& e) {
    Client->TransferKind = TFtpTransferKind::None;
    Answer = FtpShortReply(e, "RETR");
  } catch (const std::exception& e) {
    Answer = std::string("501 Cannot RETR. ") + e.what();
  }
  ApplyPassiveRefusal(Client, Answer, false);
}

void TFtpMTServer::DoStartSendData(TFtpCtrlSocket* Client) {
  Client->TransferClosePending = true;
  PostClientMessage(Client, WM_FTPSRV_START_SEND);
}

void TFtpMTServer::StartSendData(TFtpCtrlSocket* Client) {
  Client->AbortingTransfer = false;
  Client->EndOfDataSignalled = false;
  Client->TransferMessage = "Transfer Ok";
  Client->TransferClosePending = true;
  Client->ShortReply.clear();
  if (Client->PassiveActive) {
    PreparePassiveRetrDataSocket(Client);
    return;
  }
  try {
    TFtpBaseSocket* d = PrepareActiveDataSocket(Client, true);
    d->SendBlockSize = static_cast<int>(kDataBlockSize);
    connectData(d);
  } catch (const FtpShortOfResources& e) {
    EndTransferShort(Client, e, false);
  } catch (const std::exception& e) {
    Client->TransferMessage = std::string("Client data socket connection error: ") + e.what();
    Client->AbortingTransfer = true;
    ClientRetrSessionClosed(Client, 0);
  }
}

void TFtpMTServer::PreparePassiveRetrDataSocket(TFtpCtrlSocket* Client) {
  BindDownloadHandlers(Client);
  Client->TransferClosePending = true;
  TFtpBaseSocket* d = &Client->DataSocket();
  if (Client->PassiveShort != 0 && !Client->PassiveAccepted) {
    EndTransferShort(Client, FtpShortOfResources(std::exchange(Client->PassiveShort, 0), true), false);
    return;
  }
  if (Client->PassiveAccepted)
    d->OnSessionConnected(d, 0);
  else
    Client->PassiveTransferPending = true;
}

void TFtpMTServer::EndTransferShort(TFtpCtrlSocket* Client, const FtpShortOfResources& e, bool upload) {
  Client->ShortReply = FtpShortReply(e, upload ? "STOR" : "RETR");
  Client->TransferMessage = e.what();
  Client->AbortingTransfer = true;
  ClearDataHandlers(Client);
  TFtpBaseSocket* d = Client->DataWSocket.get();
  if (d && d->State() != wsClosed) d->Close();
  // No data connection was made: the transfer ends here, with its closing reply.
  if (upload)
    ClientStorSessionClosed(Client, 0);
  else
    ClientRetrSessionClosed(Client, 0);
}

void TFtpMTServer::ClientRetrSessionConnected(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  Client->DataConnected = Error == 0;
  if (Client->AbortingTransfer) return;
  try {
    TriggerRetrSessionConnected(Client, d, Error);
    if (Error != 0) throw FtpServerException("Client data socket connection error: " + std::to_string(Error));
    if (!Client->TransferStream && !Client->TransferPath.empty()) {
      struct stat st {};
      const int fd = OpenLocalFile(Client, Client->TransferPath, O_RDONLY | O_NOCTTY, 0);
      if (fd < 0 && plat::ShortOfResources(errno)) {
        // The file is there for all anyone knows: the transfer is cut for want of resources.
        const std::string why = std::strerror(errno);
        Client->ShortReply = "426 Connection closed; " + why + ".";
        AbortTransfer(Client, why);
        return;
      }
      if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        AbortTransfer(Client, "File not found: \"" + ClientView(Client, Client->TransferPath) + "\"");
        return;
      }
      auto stream = std::make_unique<TFtpFileStream>(fd);
      if (stream->Seek(Client->RestartOffset, SEEK_SET) != Client->RestartOffset) {
        AbortTransfer(Client, "Unable to set resume position in local file");
        return;
      }
      Client->TransferStream = std::move(stream);
      Client->OwnsTransferStream = true;
    }
    Client->TransferredBytes = 0;
    SendNextDataChunk(Client, d);
    Client->WatchDataSocket();  // what its client moves counts from here
  } catch (const std::exception& e) {
    if (Error != 0) {
      // the failed socket is closed right after this event: answer from its close
      Client->TransferMessage = e.what();
      Client->AbortingTransfer = true;
      return;
    }
    AbortTransfer(Client, e.what());
  }
}

void TFtpMTServer::SendNextDataChunk(TFtpCtrlSocket* Client, TFtpBaseSocket* Data) {
  try {
    int64_t n = 0;
    const char* block = nullptr;
    if (auto* memory = dynamic_cast<TFtpMemoryStream*>(Client->TransferStream.get())) {
      // A listing goes out from its own bytes (the socket copies only what it refuses).
      const std::string_view next = memory->Peek(kDataBlockSize);
      block = next.data();
      n = static_cast<int64_t>(next.size());
      memory->Seek(n, SEEK_CUR);
    } else if (Client->TransferStream) {
      if (Client->DataBuffer.size() < kDataBlockSize) Client->DataBuffer.resize(kDataBlockSize);
      block = Client->DataBuffer.data();
      n = Client->TransferStream->Read(Client->DataBuffer.data(), Client->DataBuffer.size());
      if (n < 0) throw FtpServerException(std::string("Read error: ") + std::strerror(errno));
    }
    if (n > 0) {
      Client->TransferredBytes += n;
      Data->Send(block, static_cast<int>(n));
    } else if (!Client->EndOfDataSignalled) {
      Client->EndOfDataSignalled = true;
      PostClientMessage(Client, WM_FTPSRV_CLOSE_DATA);
    }
  } catch (const std::exception& e) {
    AbortTransfer(Client, e.what());
  }
}

void TFtpMTServer::ClientRetrDataSent(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  if (Client->AbortingTransfer || Client->EndOfDataSignalled) return;
  try {
    TriggerRetrDataSent(Client, d, Error);
    if (Error != 0) throw FtpServerException("Send: error #" + std::to_string(Error));
    SendNextDataChunk(Client, d);
  } catch (const std::exception& e) {
    Client->TransferMessage = e.what();
    Client->AbortingTransfer = true;
    SendAnswer(Client, "426 Connection closed; " + Client->TransferMessage + ".");
    PostClientMessage(Client, WM_FTPSRV_ABORT_TRANSFER);
  }
}

void TFtpMTServer::ClientRetrSessionClosed(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  ResetAfterDataClose(Client);
  if (!Client->TransferClosePending) return;
  Client->TransferClosePending = false;
  Client->TransferKind = TFtpTransferKind::None;
  if (Client->AbortingTransfer && Client->TransferMessage.empty()) return;
  std::string reply;
  if (Client->AbortingTransfer && (Client->TransferMessage == kAbortByClient || Client->TransferMessage == kNoDataMoved))
    reply = "426 Connection closed; " + Client->TransferMessage + ".";
  else if (Client->AbortingTransfer && !Client->ShortReply.empty())
    reply = std::exchange(Client->ShortReply, {});
  else if (Client->AbortingTransfer)
    reply = "501 Cannot RETR. " + Client->TransferMessage;
  else if (Error != 0)
    reply = "501 Cannot RETR. Error #" + std::to_string(Error);
  else
    reply = "226 File sent ok";
  SendAnswer(Client, reply);
  TriggerRetrSessionClosed(Client, d, Error);
}

// ---- ABOR and the transfer messages ----------------------------------------------------------

void TFtpMTServer::EndTransferByClient(TFtpCtrlSocket* Client) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  auto running = [Client] {
    return Client->TransferClosePending && Client->TransferKind != TFtpTransferKind::None;
  };
  if (d && d->State() == wsConnected) {
    if (running()) {
      Client->TransferMessage = kAbortByClient;
      Client->AbortingTransfer = true;
    }
    d->Close();  // runs the close handler now: its reply goes before the command's
  }
  if (!running()) return;
  // Announced with 150 but its data connection is not up, or not yet bound to
  // the transfer (a command that came right behind it): end it here.
  Client->TransferMessage = kAbortByClient;
  Client->AbortingTransfer = true;
  EndUnopenedTransfer(Client, false);
}

void TFtpMTServer::EndUnopenedTransfer(TFtpCtrlSocket* Client, bool abort) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  ClearDataHandlers(Client);
  if (d && d->State() != wsClosed) abort ? d->Abort() : d->Close();
  dropUnwrittenUniqueFile(Client, Client->TransferKind);
  ResetAfterDataClose(Client);
  Client->TransferClosePending = false;
  Client->TransferKind = TFtpTransferKind::None;
  SendAnswer(Client, "426 Connection closed; " + Client->TransferMessage + ".");
}

void TFtpMTServer::EndTransferForRoom(TFtpCtrlSocket* Client) {
  if (!Client->TransferClosePending || Client->TransferKind == TFtpTransferKind::None) return;
  Client->TransferMessage = kNoDataMoved;
  Client->AbortingTransfer = true;
  TFtpBaseSocket* d = Client->DataWSocket.get();
  // An open data connection is cut (nothing it still holds reaches the client as if it
  // were whole) and its close handler answers.
  if (d && Client->DataConnected && d->State() == wsConnected)
    CloseDataConnection(Client, static_cast<uint16_t>(kWSAECONNABORTED));
  if (!Client->TransferClosePending) return;
  EndUnopenedTransfer(Client, true);  // its client never opened it
}

void TFtpMTServer::CommandABOR(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  EndTransferByClient(Client);
  Answer = "225 ABOR command successful.";
}

void TFtpMTServer::CloseDataConnection(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  if (d && Client->DataConnected && d->OnSessionClosed) d->OnSessionClosed(d, Error);
  if (Client->PassiveActive) FreeCurrentPasvPort(Client);
  if (!d) return;  // the session never made one
  ClearDataHandlers(Client);
  if (d->State() != wsClosed) d->Abort();
}

void TFtpMTServer::WMFtpSrvAbortTransfer(plat::Message& Msg) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  TFtpCtrlSocket* c = ClientOfMessage(Msg);
  if (!c) return;
  if (c->PassiveActive) FreeCurrentPasvPort(c);
  TFtpBaseSocket* d = c->DataWSocket.get();
  if (!d || d->State() == wsClosed) return;
  d->Shutdown(SHUT_RDWR);
  d->Close();
}

void TFtpMTServer::WMFtpSrvCloseData(plat::Message& Msg) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  TFtpCtrlSocket* c = ClientOfMessage(Msg);
  if (!c) return;
  if (c->PassiveActive) FreeCurrentPasvPort(c);
  TFtpBaseSocket* d = c->DataWSocket.get();
  if (!d || d->State() != wsConnected) return;
  // The client sees the end of the data, closes, and the close answers 226.
  // One that keeps its side open is dealt with by DataCloseTick.
  d->Shutdown(SHUT_WR);
  c->DataCloseUnacked = unackedBytes(d->SocketHandle());
  c->DataCloseMoved = std::chrono::steady_clock::now();
  if (!c->DataCloseTimer) {
    c->DataCloseTimer = std::make_unique<plat::Timer>(kDataCloseWait, [this, c] { DataCloseTick(c); });
  } else {
    c->DataCloseTimer->setEnabled(false);  // a full period from now
    c->DataCloseTimer->setEnabled(true);
  }
}

void TFtpMTServer::DataCloseTick(TFtpCtrlSocket* Client) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  TFtpBaseSocket* d = Client->DataWSocket.get();
  if (!IsClient(Client) || !d || d->State() != wsConnected || !Client->EndOfDataSignalled ||
      !Client->TransferClosePending) {
    StopDataCloseWait(Client);
    return;
  }
  // The count only shrinks once the write side is shut. A client that paused
  // (its receive buffer full) has not stopped: only one that took nothing for
  // the whole stall limit has.
  const int unacked = unackedBytes(d->SocketHandle());
  const auto now = std::chrono::steady_clock::now();
  if (unacked < Client->DataCloseUnacked) {
    Client->DataCloseUnacked = unacked;
    Client->DataCloseMoved = now;
    TriggerRetrDataSent(Client, d, 0);
  }
  if (unacked > 0 && now - Client->DataCloseMoved < DataStallLimit(Client)) return;
  StopDataCloseWait(Client);
  // Everything acknowledged: answered as if the client had closed (226). A
  // client that took nothing for the stall limit: the connection is lost.
  CloseDataConnection(Client, unacked == 0 ? 0 : static_cast<uint16_t>(kWSAETIMEDOUT));
}

std::chrono::milliseconds TFtpMTServer::DataStallLimit(TFtpCtrlSocket*) { return DataStallTimeout; }

void TFtpMTServer::StopDataCloseWait(TFtpCtrlSocket* Client) {
  if (Client->DataCloseTimer) Client->DataCloseTimer->setEnabled(false);
}

void TFtpMTServer::WMFtpSrvStartSend(plat::Message& Msg) {
  std::lock_guard<std::recursive_mutex> lock(ClientListLock);
  TFtpCtrlSocket* c = ClientOfMessage(Msg);
  // an ABOR that came first has cancelled the transfer
  if (c && c->TransferKind != TFtpTransferKind::None) StartSendData(c);
}

}  // namespace bv::net
