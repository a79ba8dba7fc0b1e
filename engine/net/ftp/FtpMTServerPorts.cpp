// The data ports of the FTP component: PORT (an active data connection to the
// client), PASV and its pool of passive ports, and REST (where the next transfer
// starts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/net/ftp/FtpMTServer.h"
#include "engine/net/ftp/FtpMTServerSteps.h"
#include "engine/net/ftp/FtpSrvHelpers.h"
#include "engine/net/sockets/WSocketHelpers.h"

namespace bv::net {
using namespace ftpsteps;

// ---- PORT and PASV -----------------------------------------------------------------------

void TFtpMTServer::CommandPORT(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcPORT;
  try {
    const FtpPortArg arg = FtpParsePort(Params);
    // No bounce: never a privileged port nor one this process listens on (the
    // administration endpoint, any server), and only the client's own address.
    if (!IsActiveDataPortAllowed(arg.port)) throw FtpServerException("PORT to a refused port");
    if (CheckDataPeer && arg.addr != Client->PeerAddrText) throw FtpServerException("PORT to another host");
    EndTransferByClient(Client);  // a transfer under way is not silently dropped
    if (Client->PassiveActive) {  // back to active mode
      FreeCurrentPasvPort(Client);
      ClearDataHandlers(Client);
      TFtpBaseSocket* d = Client->DataWSocket.get();
      if (d && d->State() != wsClosed && !Client->DataConnected) d->Close();
    }
    Client->ActiveAddr = arg.addr;
    Client->ActivePort = std::to_string(arg.port);
    Answer = "200 Port command successful.";
  } catch (const std::exception&) {
    Answer = "501 Invalid PORT command.";
  }
}

void TFtpMTServer::FreeCurrentPasvPort(TFtpCtrlSocket* Client) {
  if (Client->PassivePort > 0) PasvPool.release(Client->PassivePort);
  Client->PassivePort = 0;
  Client->PassiveActive = false;
}

void TFtpMTServer::CommandPASV(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  TFtpBaseSocket* d = &Client->DataSocket();
  EndTransferByClient(Client);  // a transfer under way is not silently dropped
  Client->PassiveShort = 0;
  int taken = 0;
  try {
    sockaddr_in local{};
    if (Client->GetSockName(local) != 0) throw FtpServerException("Unable to read the local address");
    if (Client->PassiveActive) FreeCurrentPasvPort(Client);
    ClearDataHandlers(Client);
    if (d->State() != wsClosed) d->Close();
    int from = 0;
    for (;;) {
      const int port = PasvPool.acquire(from);
      if (port == FtpPasvPortPool::kExhausted) throw FtpServerException("No available PASV Ports");
      taken = port > 0 ? port : 0;
      d->SetAddr("0.0.0.0");
      d->SetPort(std::to_string(port > 0 ? port : 0));
      d->SetProto("tcp");
      d->OnSessionAvailable = [this, Client](TCustomWSocket*, uint16_t e) {
        ClientPassiveSessionAvailable(Client, e);
      };
      d->ComponentOptions = wsoNoReceiveLoop;
      d->LastError = 0;
      try {
        d->Listen();
        break;
      } catch (const std::exception&) {
        if (const int error = FtpShortSocketError(d->LastError)) throw FtpShortOfResources(error, true);
        if (taken == 0) throw;
        // That port is busy outside the pool's knowledge: give it back, try the next.
        PasvPool.release(taken);
        from = PasvPool.indexOf(taken) + 1;
        taken = 0;
        d->OnSessionClosed = nullptr;
        if (d->State() != wsClosed) d->Close();
      }
    }
    sockaddr_in bound{};
    if (d->GetSockName(bound) != 0) throw FtpServerException("Unable to read the passive port");
    const int port = ntohs(bound.sin_port);
    uint32_t shown;  // network order
    if (Client->PeerAddrText.rfind("127.", 0) == 0) {
      shown = htonl(INADDR_LOOPBACK);
    } else if (!PasvIpAddr.empty()) {
      if (!WSocketIsDottedIP(PasvIpAddr)) throw FtpServerException("Invalid PASV IP Address");
      shown = WSocketInetAddr(FtpTrim(PasvIpAddr));
    } else {
      shown = local.sin_addr.s_addr;
    }
    const uint32_t h = ntohl(shown);
    Answer = "227 Entering Passive Mode (" + std::to_string(h >> 24) + "," + std::to_string((h >> 16) & 255) +
             "," + std::to_string((h >> 8) & 255) + "," + std::to_string(h & 255) + "," +
             std::to_string(port / 256) + "," + std::to_string(port % 256) + ").";
    Client->PassiveActive = true;
    Client->PassivePort = taken;
    Client->PassiveTransferPending = false;
    Client->PassiveAccepted = false;
  } catch (const std::exception& e) {
    // Out of descriptors or memory: a 425 that says so (the client may try again).
    const auto* shortOf = dynamic_cast<const FtpShortOfResources*>(&e);
    Answer = shortOf ? FtpShortReply(*shortOf, "PASV") : std::string("500 PASV exception: '") + e.what() + "'.";
    if (taken > 0) PasvPool.release(taken);  // a failed PASV keeps no port
    Client->PassivePort = 0;
    Client->PassiveActive = false;
    try {
      d->OnSessionClosed = nullptr;
      d->OnSessionAvailable = nullptr;
      if (d->State() != wsClosed) d->Close();
    } catch (...) {
    }
  }
}

void TFtpMTServer::ClientPassiveSessionAvailable(TFtpCtrlSocket* Client, uint16_t) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  int code = 0;
  const TSocket h = d->AcceptHandle(code);
  if (h == INVALID_SOCKET) {
    const int error = FtpShortSocketError(code);
    if (error == 0) return;  // the listener keeps waiting for the client
    // No descriptor for the data connection: the listener goes (the client's connection
    // is refused) and the transfer it was for ends with a 425 that says why.
    d->OnSessionClosed = nullptr;
    d->OnSessionAvailable = nullptr;
    d->Close();
    Client->PassiveShort = error;
    if (Client->PassiveTransferPending && Client->TransferKind != TFtpTransferKind::None) {
      Client->PassiveTransferPending = false;
      EndTransferShort(Client, FtpShortOfResources(std::exchange(Client->PassiveShort, 0), true),
                       Client->TransferKind != TFtpTransferKind::Download);
    }
    return;
  }
  if (CheckDataPeer && AddrText(d->RemoteSockAddr()) != Client->PeerAddrText) {
    ::close(h);  // not our client: keep the port for the real one
    return;
  }
  // What the accept learnt of the connection's ends, before the listener goes.
  const plat::ConnectionEnds ends = d->AcceptedEnds();
  // Stop listening without a close event. (OnSessionAvailable, running now,
  // is left as it is; a connected socket has no accept events.)
  d->OnSessionClosed = nullptr;
  d->Close();
  if (Client->PassiveTransferPending && Client->TransferKind == TFtpTransferKind::Download)
    BindDownloadHandlers(Client);
  else if (Client->PassiveTransferPending && Client->TransferKind != TFtpTransferKind::None)
    BindUploadHandlers(Client);
  else {
    // Connected before the transfer command: hold the connection unread
    // until the command binds its handlers.
    d->OnSessionConnected = nullptr;
    d->OnDataSent = nullptr;
    d->OnDataAvailable = [](TCustomWSocket*, uint16_t) {};
    d->OnSessionClosed = [this, Client](TCustomWSocket*, uint16_t) {
      if (!Client->PassiveTransferPending) ResetAfterDataClose(Client);
    };
  }
  d->LingerOnOff = wsLingerOff;
  d->SendBlockSize = static_cast<int>(kDataBlockSize);
  d->MarkAcceptedHandle();  // accept made it non-blocking and close-on-exec
  d->NoteAcceptedEnds(ends);
  d->Dup(h);
  Client->PassiveAccepted = true;
  if (Client->PassiveTransferPending && d->OnSessionConnected) d->OnSessionConnected(d, 0);
}

void TFtpMTServer::ApplyPassiveRefusal(TFtpCtrlSocket* Client, const std::string& Answer, bool Upload) {
  if (!Client->PassiveActive || Answer.compare(0, 2, "15") == 0) return;
  Client->TransferMessage.clear();
  Client->AbortingTransfer = true;
  if (Upload)
    PreparePassiveStorDataSocket(Client);
  else
    PreparePassiveRetrDataSocket(Client);
}

// ---- REST ------------------------------------------------------------------------------------

void TFtpMTServer::CommandREST(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcREST;
  const int64_t offset = Ftpsrvt::atoi64(Params);
  if (offset < 0) {
    Client->RestartOffset = 0;
    Answer = "501 Required byte offset parameter bad or missing.";
    return;
  }
  Client->RestartOffset = offset;
  Answer = "350 REST supported. Ready to resume at byte offset " + std::to_string(offset) + ".";
}

}  // namespace bv::net
