// TSslFtpServer: the FTP server component with explicit and implicit TLS.
//
// Adds AUTH, PROT, PBSZ and CCC to the command table. With FtpSslTypes empty
// (the default) all four answer "500 ... command not understood." and the
// component behaves as TFtpMTServer. Otherwise:
//   - AUTH TLS / SSL / TLS-C / TLS-P (each as allowed) answers 234 in plain
//     text and starts the server side of the handshake on the control
//     connection; the user logs in again. Anything the client sent behind the
//     AUTH line before the handshake is dropped, never read as commands.
//   - PBSZ 0 and PROT C/P (after login, on a TLS control connection) choose
//     protected data: every data connection then runs TLS too.
//   - CCC ends TLS on the control connection (in both directions) once its
//     200 reply has left; commands continue in plain text.
//   - ftpImplizitSsl: every control connection starts TLS before the banner
//     (a component on a port of its own).
// The TLS context is the listening socket's (SslContext); the five TLS events
// fire with the socket concerned as Sender.
//
// Two forms share this one implementation (TSslFtpServerOf, over either component):
//   TSslFtpServer    over TFtpServer: everything on the component's own thread;
//   TSslFtpMTServer  over TFtpMTServer: connections and their events on the workers
//                    the owner hands them to (OnCreateClient).
#pragma once

#include <cstdint>

#include "engine/net/ftp/FtpMTServer.h"
#include "engine/net/ftp/FtpServer.h"
#include "engine/net/tls/TSslServerEvents.h"

namespace bv::net {

enum TFtpSslType { ftpAuthSsl, ftpAuthTls, ftpAuthTlsP, ftpAuthTlsC, ftpImplizitSsl };
using TFtpSslTypes = uint32_t;  // bit (1 << TFtpSslType) per member
constexpr TFtpSslTypes FtpSslSet(TFtpSslType t) { return 1u << t; }

// Base: TFtpServer or TFtpMTServer (instantiated for those two only).
template <class Base>
class TSslFtpServerOf : public Base, public TSslServerEvents {
 public:
  TSslFtpServerOf();

  TFtpSslTypes FtpSslTypes = 0;
  TSslContext* SslContext() { return this->ServerWSocket().SslContext(); }
  void SetSslContext(TSslContext* context) { this->ServerWSocket().SetSslContext(context); }

 protected:
#define BV_FTP_CMD(name) \
  virtual void Command##name(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params, std::string& Answer)
  BV_FTP_CMD(CCC); BV_FTP_CMD(PBSZ); BV_FTP_CMD(AUTH); BV_FTP_CMD(PROT);
#undef BV_FTP_CMD

  // A failed handshake of a data connection also ends its transfer.
  void TransferSslHandshakeDone(TCustomWSocket* Sender, uint16_t ErrCode, TX509Base* PeerCert,
                                bool& Disconnect) override;

  void ClientDataSent(TFtpCtrlSocket* Client, uint16_t Error) override;
  void ClientPassiveSessionAvailable(TFtpCtrlSocket* Client, uint16_t Error) override;
  void SendAnswer(TFtpCtrlSocket* Client, std::string Answer) override;
  void TriggerClientConnect(TFtpCtrlSocket* Client, uint16_t AError) override;
  void TriggerStorSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError) override;
  void TriggerRetrSessionConnected(TFtpCtrlSocket* Client, TFtpBaseSocket* Data, uint16_t AError) override;

 private:
  // TLS on, server side, this component's context and events; the handshake
  // starts when asked.
  void EnableSsl(TCustomSslWSocket& socket, bool startHandshake);
  void DisableSsl(TCustomSslWSocket& socket);
  void EnableData(TCustomSslWSocket& data);
  // TLS on a data connection that starts a protected transfer; false when it
  // could not be started (the socket is then plain again).
  bool ProtectData(TFtpCtrlSocket* Client, TFtpBaseSocket* Data);
  bool Allowed(TFtpSslType t) const { return (FtpSslTypes & FtpSslSet(t)) != 0; }
};

extern template class TSslFtpServerOf<TFtpServer>;
extern template class TSslFtpServerOf<TFtpMTServer>;

class TSslFtpServer : public TSslFtpServerOf<TFtpServer> {};
class TSslFtpMTServer : public TSslFtpServerOf<TFtpMTServer> {};

}  // namespace bv::net
