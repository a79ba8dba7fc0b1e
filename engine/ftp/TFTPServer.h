// TFTPServer: the FTP server component of a running FTP server.
//
// Derives from the protocol component, maps client names through the account's name
// space (home folder and '>' virtual folders, FtpVirtualPath.h; on the disk a path is
// judged where its links lead, and one that leads out of the account's folders counts
// as missing, FolderJail), fires the five
// events the server thread handles, and replaces the login, state and file/folder
// commands with this server's own.
//
// Threads: created, started and destroyed by the server thread; every command
// handler and event runs on the worker thread of the connection concerned.
// PasvAddressLock guards PasvIpAddr (PASV changes it for the length of one reply).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "engine/net/ftp/FtpMTServer.h"
#include "engine/shell/FolderJail.h"

namespace bv::shell {
class serverCache;
}

namespace bv::ftp {

class ftpServerClientClass;

class TFTPServer : public net::TFtpMTServer {
 public:
  using Client = net::TFtpCtrlSocket;

  TFTPServer();
  ~TFTPServer() override;

  // ---- events (assigned by the server thread) ---------------------------------------------
  // A refusal with hammering set pauses the connection until its HammerPauseEnd, which
  // the handler sets.
  std::function<void(TFTPServer*, ftpServerClientClass*, const std::string& user, const std::string& password,
                     std::string& answer, bool& authenticated, bool& hammering)>
      OnUserAuthenticate;
  std::function<void(TFTPServer*, ftpServerClientClass*, const std::string& folder, bool& allowed,
                     std::string& realPath)>
      OnChangeFolder;
  std::function<void(TFTPServer*, ftpServerClientClass*, std::string& keyword, std::string& params,
                     std::string& answer)>
      OnFilterCommand;
  std::function<void(TFTPServer*, ftpServerClientClass*, std::string& realPath, bool& allowed,
                     net::TListType type, std::string& params)>
      OnBuildListing;
  std::function<void(TFTPServer*, ftpServerClientClass*, bool& allowed, const std::string& argument)> OnCheckPort;

  std::recursive_mutex PasvAddressLock;
  // QUIT answers "221 " + this (the server thread sets it at start).
  std::string GoodByeText = "Good Bye!";
  // MODE Z is accepted only once the transfer engine compresses (it sets this);
  // until then MODE Z is refused, so clients fall back to MODE S.
  bool ModeZEnabled = true;
  // The quota switch of the account database (owner tags); set by the server thread.
  std::function<bool()> QuotaEnabled;
  // The engine's shared cache of listings and file contents (set by the server
  // thread; none in tests).
  shell::serverCache* Cache = nullptr;

  // A client's name as a real path, with every link followed (FolderJail::Resolve).
  std::string BuildFilePath(Client* c, const std::string& Directory, const std::string& FileName) override;
  // The same with the connection's own folder.
  std::string RealPathOf(ftpServerClientClass* c, const std::string& name);
  // The same for an operation on the name itself (MKD, RMD, DELE, RNFR, RNTO): only the
  // folder holding the last name is resolved, so a link's own name is what is acted on.
  std::string NamePathOf(ftpServerClientClass* c, const std::string& name);
  // The folders the connection's account may reach: home and virtual folders' targets.
  static shell::FolderJail JailOf(ftpServerClientClass* c);
  // Opens a file of a transfer below the account's folders, exactly as its path was
  // judged (FolderJail::Open).
  int OpenLocalFile(Client* c, const std::string& path, int flags, mode_t mode) override;
  // STOR or APPE into a folder that does not exist: the missing-name reply of the other
  // commands (NoSuchFileReply).
  std::string NoSuchFolderAnswer(const std::string& name) override;
  // Runs a component message for a connection on the calling (its own) thread.
  void DispatchServerMessage(plat::MsgId msg, Client* c);

  // Reachable for the server thread's walks.
  using net::TFtpMTServer::ClientListLock;

 protected:
  void TriggerClientCommand(Client* c, std::string& Keyword, std::string& Params, std::string& Answer) override;

#define BV_FTP_OVERRIDE(name) \
  void Command##name(Client* c, std::string& Keyword, std::string& Params, std::string& Answer) override
  BV_FTP_OVERRIDE(PASS);
  BV_FTP_OVERRIDE(QUIT);
  BV_FTP_OVERRIDE(SYST);
  BV_FTP_OVERRIDE(PORT);
  BV_FTP_OVERRIDE(PASV);
  BV_FTP_OVERRIDE(TYPE);
  BV_FTP_OVERRIDE(MODE);
  BV_FTP_OVERRIDE(REST);
  BV_FTP_OVERRIDE(PWD);
  BV_FTP_OVERRIDE(XPWD);
  BV_FTP_OVERRIDE(ChangeDir);
  BV_FTP_OVERRIDE(MKD);
  BV_FTP_OVERRIDE(RMD);
  BV_FTP_OVERRIDE(DELE);
  BV_FTP_OVERRIDE(RNFR);
  BV_FTP_OVERRIDE(RNTO);
  // Transfers and file facts (TFTPServerTransfers.cpp).
  BV_FTP_OVERRIDE(RETR);
  BV_FTP_OVERRIDE(STOR);
  BV_FTP_OVERRIDE(APPE);
  BV_FTP_OVERRIDE(SIZE);
  BV_FTP_OVERRIDE(MDTM);
  BV_FTP_OVERRIDE(MLST);
#undef BV_FTP_OVERRIDE
  // The transfer engine: speed limit, MODE Z, quota and ratio accounting.
  void SendNextDataChunk(Client* c, net::TFtpBaseSocket* Data) override;
  void ClientStorDataAvailable(Client* c, uint16_t Error) override;
  void TriggerRetrSessionConnected(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) override;
  void TriggerRetrSessionClosed(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) override;
  void TriggerRetrDataSent(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) override;
  // The account's idle time, when it has one.
  std::chrono::milliseconds DataStallLimit(Client* c) override;
  void TriggerStorSessionConnected(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) override;
  void TriggerStorSessionClosed(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) override;
  void TriggerUploadFileOpened(Client* c, int64_t FormerSize) override;
  // Listings (TFTPServerListing.cpp).
  void CommandDirectory2(Client* c, std::string& Keyword, std::string& Params, std::string& Answer,
                         net::TListType ListType) override;
  bool SendFileChunk(Client* c, net::TFtpBaseSocket* Data);
  bool SendCachedChunk(Client* c, net::TFtpBaseSocket* Data);
  bool SpliceUpload(Client* c, net::TFtpBaseSocket* d);
  void SignalEndOfData(Client* c);
  // Replies leave at once (no coalescing wait behind the previous reply).
  bool PauseForLimit(ftpServerClientClass* c, int64_t limit, net::TFtpBaseSocket* data);

 public:
  // Continues a transfer that a speed-limit pause held (on the connection's thread).
  void ResumeTransfer(ftpServerClientClass* c);
  // A reply that gives a transfer up ("451") books it as a failed download: its closed
  // lines in both log forms with kTransferGivenUp, and none of its bytes counted
  // (nothing of it went out). On the connection's thread.
  static constexpr uint16_t kTransferGivenUp = 10000;
  void BookGivenUpTransfer(ftpServerClientClass* c);

 private:
  bool quotaOn() const { return QuotaEnabled && QuotaEnabled(); }
  // The account a stored file counts in (shell::ChargedAccountOf with this server's
  // quota switch and users; "" for none).
  std::string ChargedAccount(ftpServerClientClass* c, const std::string& path) const;
  // Of the next length bytes the running upload writes, those that overwrite bytes the
  // file holds (TriggerUploadFileOpened); and the credit of such bytes to the account
  // charged for the file (a negative count charges them back).
  int64_t OverwrittenBy(ftpServerClientClass* c, int64_t length);
  void CreditReplaced(ftpServerClientClass* c, int64_t bytes);
  std::string MapName(ftpServerClientClass* c, const std::string& Directory, const std::string& FileName,
                      bool keepLastName);
};

// The reply texts of the state commands, built once (also used by unit tests).
namespace replies {
inline constexpr char kNeedLogin[] = "530 Please login with USER and PASS.";
inline constexpr char kSyntaxError[] = "501 Syntax error in parameter.";
inline constexpr char kInvalidParameter[] = "501 Invalid Parameter";
// Its text, for a refusal raised as net::FtpBadParam (answered "501 " + text).
inline constexpr char kInvalidParameterText[] = "Invalid Parameter";
// Clients switch to binary transfers by default only for a UNIX system type.
inline constexpr char kSyst[] = "215 UNIX Type: L8";
inline constexpr char kPortRefused[] = "501 Bad PORT syntax and FXP not allowed.";
inline constexpr char kModeOk[] = "200 MODE Ok";
inline constexpr char kModeMissing[] = "501 Missing argument for MODE";
inline constexpr char kModeOther[] = "502 MODE other than S and Z not supported";
inline constexpr char kRestBad[] = "501 Required byte offset parameter bad or missing.";
}  // namespace replies

// Pure reply builders of TYPE, MODE and REST (the handlers add the login test).
std::string TypeReply(const std::string& params);
// modeZ is changed only by S or Z.
std::string ModeReply(const std::string& params, bool& modeZ);
// offset is set to the new restart offset (0 on every refusal).
std::string RestReply(const std::string& params, int64_t& offset);

}  // namespace bv::ftp
