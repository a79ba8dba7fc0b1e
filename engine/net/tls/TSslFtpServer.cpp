/*
 * Adds explicit and implicit TLS to an FTP server template. The constructor registers AUTH, PROT,
 * PBSZ and CCC, and overrides hook into the base server's connect, passive, transfer and send
 * events. EnableSsl puts a socket on the shared SslContext as a TLS server and starts the
 * handshake, EnableData does the same for data connections, and DisableSsl returns a socket to
 * plain. Per-client fields carry decisions from commands to later events: PROT or AUTH TLS-P sets
 * ProtectedData, which the data-connection hooks read, and CCC sets CccPending, which is acted on
 * once the 200 reply has been sent.
 */
#include "engine/net/tls/TSslFtpServer.h"

#include <algorithm>

#include "engine/net/tls/Icsssleay.h"

namespace bv::net {

namespace {

const char* const kFatalSsl = "Fatal error on initializing SSL";

// Returns true and fills answer with a 530 while the client is not in ftpcReady, so the command
// stops before changing any state.
bool needLogin(TFtpCtrlSocket* c, std::string& answer) {
  if (c->FtpState == ftpcReady) return false;
  answer = "530 Please login with USER and PASS.";
  return true;
}

bool tlsEstablished(const TCustomSslWSocket& s) { return s.SslState() == sslEstablished; }

std::string notUnderstood(const std::string& keyword) { return "500 '" + keyword + "': command not understood."; }

std::string needsSecure(const char* command) {
  return std::string("533 ") + command + " requires a secure connection";
}

}  // namespace

template <class Base>
TSslFtpServerOf<Base>::TSslFtpServerOf() {
  // The casts give the derived members the base's command-procedure type so the base's command
  // table can hold them.
  this->AddCommand("AUTH", static_cast<TFtpSrvCommandProc>(&TSslFtpServerOf::CommandAUTH));
  this->AddCommand("PROT", static_cast<TFtpSrvCommandProc>(&TSslFtpServerOf::CommandPROT));
  this->AddCommand("PBSZ", static_cast<TFtpSrvCommandProc>(&TSslFtpServerOf::CommandPBSZ));
  this->AddCommand("CCC", static_cast<TFtpSrvCommandProc>(&TSslFtpServerOf::CommandCCC));
}

// ---- enabling TLS on a socket -----------------------------------------------------------------

template <class Base>
void TSslFtpServerOf<Base>::EnableSsl(TCustomSslWSocket& s, bool startHandshake) {
  s.SslEnable = true;
  s.SslMode = sslModeServer;
  s.SetSslContext(SslContext());
  // The handshake timeout is taken from the listening socket.
  s.SslHandshakeTimeoutMs = this->ServerWSocket().SslHandshakeTimeoutMs;
  BindTo(s);
  // Every caller in this file passes true, so the handshake always starts at once.
  if (startHandshake) s.AcceptSslHandshake();
}

template <class Base>
void TSslFtpServerOf<Base>::EnableData(TCustomSslWSocket& data) {
  EnableSsl(data, true);
  // No session tickets on a data connection: a client that only uploads never
  // reads them, and closing with them unread resets the connection, which can
  // destroy the end of the upload before it is read here. (Clients resume the
  // control connection's session, not the data connection's.)
  if (data.SslHandle()) Icsssleay::f_SSL_set_num_tickets(data.SslHandle(), 0);
}

template <class Base>
void TSslFtpServerOf<Base>::DisableSsl(TCustomSslWSocket& s) {
  // Used on every path where enabling TLS threw, so a half-configured socket goes back to plain.
  s.SslEnable = false;
  Unbind(s);
  s.ResetSSL();
}

// ---- commands -------------------------------------------------------------------------------------

template <class Base>
void TSslFtpServerOf<Base>::CommandAUTH(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                                std::string& Answer) {
  // With implicit TLS the connection is already encrypted from connect, so AUTH is answered as an
  // unknown command.
  if (FtpSslTypes == 0 || Allowed(ftpImplizitSsl)) {
    Answer = notUnderstood(Keyword);
    return;
  }
  Client->CurrentCommand = ftpcAUTH;
  TCurFtpSslType type;
  // A variant is chosen only if it is allowed. For example, "AUTH TLS-P" with ftpAuthTlsP allowed
  // gives curftpAuthTlsP, which also turns ProtectedData on below.
  if (Params == "TLS" && Allowed(ftpAuthTls))
    type = curftpAuthTls;
  else if (Params == "SSL" && Allowed(ftpAuthSsl))
    type = curftpAuthSsl;
  else if (Params == "TLS-C" && Allowed(ftpAuthTlsC))
    type = curftpAuthTlsC;
  else if (Params == "TLS-P" && Allowed(ftpAuthTlsP))
    type = curftpAuthTlsP;
  else {
    Answer = "504 Auth type '" + Params + "' not supported";
    return;
  }
  try {
    if (Client->SslState() == sslNone) {
      EnableSsl(*Client, true);
      // The 234 is sent in plain text after TLS is enabled, so the client reads it before the
      // handshake. Answer stays empty, so SendAnswer does not send a second reply.
      std::string reply = "234 Using authentication type " + Params;
      this->TriggerSendAnswer(Client, reply);
      reply += "\r\n";
      Client->SslSendPlain(reply.data(), static_cast<int>(reply.size()));
      // Whatever came behind the AUTH line was sent before the handshake: it
      // is never taken for commands of the protected session.
      Client->RcvBuffer.clear();
      Client->CurrentSslType = type;
    } else if (tlsEstablished(*Client)) {
      // A peer version below 0x300 gets the short reply. Later versions are also told that
      // re-negotiation is allowed.
      Answer = Client->SslVersionNumber() < 0x300 ? "234 Auth type already set."
                                                  : "234 Auth type already set. SSL re-negotiation allowed";
      Client->CurrentSslType = type;
    } else {
      Answer = "502 SSL/TLS authentication not allowed";
    }
    // Each branch that does not throw sends the client back to USER, including the 502 refusal.
    Client->FtpState = ftpcWaitingUserCode;
    // Only TLS-P protects data by default. Other types need PROT P.
    Client->ProtectedData = Client->CurrentSslType == curftpAuthTlsP;
  } catch (const std::exception&) {
    // A throw skips the login reset above, so FtpState stays as it was.
    DisableSsl(*Client);
    Client->CurrentSslType = curftpSslNone;
    Answer = "431 Could not initialize " + Params + " connection";
  }
}

template <class Base>
void TSslFtpServerOf<Base>::CommandPROT(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                                std::string& Answer) {
  if (FtpSslTypes == 0) {
    Answer = notUnderstood(Keyword);
    return;
  }
  if (needLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcPROT;
  if (!tlsEstablished(*Client)) {
    Answer = needsSecure("PROT");
  } else if (Params == "C" || Params == "P") {
    // ProtectedData is only read when a data connection opens, so PROT affects later transfers,
    // not one already running.
    Client->ProtectedData = Params == "P";
    Answer = "200 Protection level set to " + Params;
  } else if (Params == "S" || Params == "E") {
    // S and E are recognised levels but are refused with a different 504 text.
    Answer = "504 Protection level '" + Params + "' not supported";
  } else {
    Answer = "504 Protection level '" + Params + "' not recognized";
  }
}

template <class Base>
void TSslFtpServerOf<Base>::CommandPBSZ(TFtpCtrlSocket* Client, std::string& Keyword, std::string&, std::string& Answer) {
  if (FtpSslTypes == 0) {
    Answer = notUnderstood(Keyword);
    return;
  }
  if (needLogin(Client, Answer)) return;
  // The requested size is ignored and always answered as 0.
  if (tlsEstablished(*Client)) {
    Client->CurrentCommand = ftpcPBSZ;
    Answer = "200 PBSZ set to 0";
  } else {
    Answer = needsSecure("PBSZ");
  }
}

template <class Base>
void TSslFtpServerOf<Base>::CommandCCC(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                               std::string& Answer) {
  if (FtpSslTypes == 0 || Allowed(ftpImplizitSsl)) {
    Answer = notUnderstood(Keyword);
    return;
  }
  if (needLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcCCC;
  if (!tlsEstablished(*Client)) {
    Answer = needsSecure("CCC");
  } else if (Client->CurrentSslType != curftpSslNone) {
    Answer = "200 CCC OK Continue using plaintext commands";
    Client->CccPending = true;
    // The client may unwrap (send its close-notify) before the 200 is reported sent.
    Client->SslExpectBiShutdown();
  } else {
    Answer = "504 Auth type '" + Params + "' not supported";
  }
}

template <class Base>
void TSslFtpServerOf<Base>::ClientDataSent(TFtpCtrlSocket* Client, uint16_t Error) {
  // CccPending is cleared on every send event. If sending failed, the shutdown is dropped and TLS
  // stays on.
  if (Client->CccPending && Error == 0) {
    Client->SslBiShutDownAsync();  // after the 200 has left
    Client->CurrentSslType = curftpSslNone;
  }
  Client->CccPending = false;
  Base::ClientDataSent(Client, Error);
}

template <class Base>
void TSslFtpServerOf<Base>::SendAnswer(TFtpCtrlSocket* Client, std::string Answer) {
  // An empty answer after AUTH means the 234 already went out in plain text. Empty answers to
  // other commands still reach the base.
  if (Answer.empty() && Client->CurrentCommand == ftpcAUTH) return;  // AUTH sent its own
  Base::SendAnswer(Client, std::move(Answer));
}

// ---- implicit TLS and protected data --------------------------------------------------------------

template <class Base>
void TSslFtpServerOf<Base>::TriggerClientConnect(TFtpCtrlSocket* Client, uint16_t AError) {
  Base::TriggerClientConnect(Client, AError);
  // The base connect handler runs first. TLS then starts only for connected control clients when
  // implicit TLS is allowed.
  if (!this->IsClient(Client) || Client->State() != wsConnected || !Allowed(ftpImplizitSsl)) return;
  Client->CurrentSslType = curftpImplizitSsl;
  try {
    EnableSsl(*Client, true);  // the banner waits for the handshake
  } catch (const std::exception&) {
    DisableSsl(*Client);
    Client->CurrentSslType = curftpSslNone;
    // On failure the banner is replaced with the fatal text and the connection closes after
    // sending it.
    Client->Banner = kFatalSsl;
    Client->CloseAfterSend = true;
  }
}

template <class Base>
void TSslFtpServerOf<Base>::ClientPassiveSessionAvailable(TFtpCtrlSocket* Client, uint16_t Error) {
  TFtpBaseSocket* d = Client->DataWSocket.get();
  d->SslEnable = false;  // the listening socket itself stays plain
  // Read before the base call, so the test below uses the value it had on entry.
  const bool transferPending = Client->PassiveTransferPending;
  Base::ClientPassiveSessionAvailable(Client, Error);
  // Only a protected, connected, still-plain data socket with no transfer command pending is
  // wrapped here. With a transfer pending, the STOR/RETR hooks wrap it through ProtectData
  // instead.
  if (!Client->ProtectedData || transferPending || d->State() != wsConnected || d->SslState() != sslNone) return;
  // Connected ahead of its transfer command: the handshake can start now.
  try {
    EnableData(*d);
  } catch (const std::exception&) {
    DisableSsl(*d);
    // A failure is answered on the control connection, and the data connection is closed through a
    // posted message.
    this->SendAnswer(Client, "431 Could not initialize SSL connection");
    this->PostClientMessage(Client, WM_FTPSRV_CLOSE_DATA);
  }
}

template <class Base>
bool TSslFtpServerOf<Base>::ProtectData(TFtpCtrlSocket* Client, TFtpBaseSocket* Data) {
  // Returns true when nothing needs to be done or wrapping succeeded. It returns false only when
  // wrapping threw, and then the transfer is marked as aborting.
  if (!Client->ProtectedData || Data->State() != wsConnected || Data->SslState() != sslNone) return true;
  try {
    EnableData(*Data);
    return true;
  } catch (const std::exception&) {
    DisableSsl(*Data);
    Client->AbortingTransfer = true;
    return false;
  }
}

template <class Base>
void TSslFtpServerOf<Base>::TriggerStorSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError) {
  Base::TriggerStorSessionConnected(Client, Data, AError);
  // A base error is left to the base. Only a TLS failure on an upload posts an abort with the
  // fatal text.
  if (AError != 0 || ProtectData(Client, Data)) return;
  Client->TransferMessage = kFatalSsl;
  this->PostClientMessage(Client, WM_FTPSRV_ABORT_TRANSFER);
}

template <class Base>
void TSslFtpServerOf<Base>::TriggerRetrSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError) {
  Base::TriggerRetrSessionConnected(Client, Data, AError);
  if (AError != 0 || ProtectData(Client, Data)) return;
  // A download reports the TLS failure by throwing instead of posting an abort.
  throw FtpServerException(kFatalSsl);  // the download's error path answers
}

// ---- the TLS events --------------------------------------------------------------------------------

template <class Base>
void TSslFtpServerOf<Base>::TransferSslHandshakeDone(TCustomWSocket* Sender, uint16_t ErrCode, TX509Base* PeerCert,
                                             bool& Disconnect) {
  TSslServerEvents::TransferSslHandshakeDone(Sender, ErrCode, PeerCert, Disconnect);
  // Successful handshakes that are not disconnecting stop here. The list is searched for a client
  // whose data socket is Sender, and control-socket failures pass through unchanged.
  if (ErrCode == 0 && !Disconnect) return;
  std::lock_guard<std::recursive_mutex> lock(this->ClientListLock);
  for (TFtpCtrlSocket* c : this->ClientList) {
    if (c->DataWSocket.get() != Sender) continue;
    // A data connection whose handshake failed ends its transfer.
    c->AbortingTransfer = true;
    c->TransferMessage = "SSL handshake failed";
    this->PostClientMessage(c, WM_FTPSRV_CLOSE_DATA);
    // The close is left to the posted message rather than an immediate disconnect.
    Disconnect = false;
    return;
  }
}

// Explicit instantiations for the two server bases this file supports.
template class TSslFtpServerOf<TFtpServer>;
template class TSslFtpServerOf<TFtpMTServer>;

}  // namespace bv::net
