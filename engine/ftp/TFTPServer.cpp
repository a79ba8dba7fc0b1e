// The component object, its name mapping, the command filter hook and the state
// commands (SYST, PORT, PASV, TYPE, MODE, QUIT, REST, PASS, PWD).
#include "engine/ftp/TFTPServer.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>

#include "engine/accounts/WebScriptGuard.h"
#include "engine/ftp/FtpVirtualPath.h"
#include "engine/ftp/ftpFileTimes.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/FolderJail.h"
#include "engine/shell/TextHelpers.h"
#include "platform/ProcessLimits.h"

namespace bv::ftp {
namespace {

// The cast assumes every control socket handled here is an ftpServerClientClass.
ftpServerClientClass* conn(net::TFtpCtrlSocket* c) { return static_cast<ftpServerClientClass*>(c); }

bool needLogin(net::TFtpCtrlSocket* c, std::string& answer) {
  // Only the logged-in state passes; a connection still waiting for USER or PASS gets the 530
  // reply.
  if (c->FtpState == net::ftpcReady) return false;
  answer = replies::kNeedLogin;
  return true;
}

}  // namespace

// ---- pure replies -------------------------------------------------------------------------

std::string TypeReply(const std::string& params) {
  // The check trims and upper-cases the text, but the reply echoes params as sent, so "a n" is
  // accepted.
  const std::string t = net::FtpUpper(net::FtpTrim(params));
  if (t == "A" || t == "A N" || t == "I" || t == "Z") return "200 Type set to " + params + ".";
  return "500 \"TYPE " + params + "\": command not understood.";
}

std::string ModeReply(const std::string& params, bool& modeZ) {
  // Anything but S or Z returns before modeZ is touched.
  if (params.empty()) return replies::kModeMissing;
  const std::string m = net::FtpUpper(params);
  if (m != "S" && m != "Z") return replies::kModeOther;
  modeZ = m == "Z";
  return replies::kModeOk;
}

std::string RestReply(const std::string& params, int64_t& offset) {
  int64_t n = 0;
  // A non-number and a negative offset both reset offset to 0, so a bad REST cancels any earlier
  // offset.
  if (!shell::ParseInt64(params, n)) {
    offset = 0;
    return "501 Syntax error in parameter: '" + params + "' is not a valid integer value.";
  }
  if (n < 0) {
    offset = 0;
    return replies::kRestBad;
  }
  offset = n;
  return "350 REST supported. Ready to resume at byte offset " + std::to_string(n) + ".";
}

// ---- the component ------------------------------------------------------------------------------

TFTPServer::TFTPServer() = default;
TFTPServer::~TFTPServer() = default;

std::string TFTPServer::BuildFilePath(Client* c, const std::string& Directory, const std::string& FileName) {
  // keepLastName false: links are followed through the last name too.
  return MapName(conn(c), Directory, FileName, false);
}

std::string TFTPServer::MapName(ftpServerClientClass* fc, const std::string& Directory, const std::string& FileName,
                                bool keepLastName) {
  // Before login there is no name space: nothing may be mapped (below "/" or anywhere).
  if (fc->FtpState != net::ftpcReady || fc->HomeDirectory.empty())
    throw net::FtpBadParam("Please login with USER and PASS.");
  // Aliases are looked up in the account database on each call, with the number passed as text.
  // Without a database no alias resolves, so every marker name is refused.
  AliasLookup lookup = [fc](std::string_view alias, int number) -> std::string {
    if (!fc->Accounts) return {};
    return fc->Accounts->GetVirtualFolderPath(fc->UserName, alias, std::to_string(number));
  };
  const std::string mapped = ftp::BuildFilePath(fc->HomeDirectory, Directory, FileName, lookup);
  // On the disk: the path where its links lead (judged there, with that folder's
  // rights); one that leads out of the account's folders counts as missing. Without the
  // descriptors to look, nothing is known of it: the command says so.
  std::string path;
  // errno is read right after Resolve fails. A shortage of resources is raised as such; any other
  // failure gives what FolderJail::MissingStandIn returns for the mapped path.
  if (!JailOf(fc).Resolve(mapped, path, keepLastName)) {
    if (plat::ShortOfResources(errno)) throw net::FtpShortOfResources(errno);
    path = shell::FolderJail::MissingStandIn(mapped);
  }
  return path;
}

shell::FolderJail TFTPServer::JailOf(ftpServerClientClass* c) {
  // The home folder comes first, then each virtual folder target; without an account database the
  // home folder is the only root.
  std::vector<std::string> roots{c->HomeDirectory};
  std::vector<shell::aliasData> folders;
  if (c->Accounts) c->Accounts->GetVirtualFolders(c->UserName, folders);
  for (const auto& f : folders) roots.push_back(f.TargetPath);
  return shell::FolderJail(roots);
}

int TFTPServer::OpenLocalFile(Client* c, const std::string& path, int flags, mode_t mode) {
  // A name made by its path never slips into a folder move between its judgement and
  // its rename.
  std::optional<accounts::NameMaking> making;
  // Only a creating open holds a NameMaking guard, and it lives until Open has returned.
  if (flags & O_CREAT) making.emplace(false);
  return JailOf(conn(c)).Open(path, flags, mode);
}

std::string TFTPServer::NoSuchFolderAnswer(const std::string& name) { return NoSuchFileReply(name); }

std::string TFTPServer::RealPathOf(ftpServerClientClass* c, const std::string& name) {
  return BuildFilePath(c, c->Directory, name);
}

std::string TFTPServer::NamePathOf(ftpServerClientClass* c, const std::string& name) {
  return MapName(c, c->Directory, name, true);
}

void TFTPServer::DispatchServerMessage(plat::MsgId msg, Client* c) {
  // The closed notice is dropped here instead of reaching WndProc.
  if (msg == net::WM_FTPSRV_CLIENT_CLOSED) return;
  plat::Message m;
  m.msg = msg;
  // The client number goes in wParam and the connection pointer in lParam, and WndProc runs at
  // once on the calling thread.
  m.wParam = static_cast<uintptr_t>(c->ClientNumber);
  m.lParam = reinterpret_cast<intptr_t>(c);
  WndProc(m);
}

void TFTPServer::TriggerClientCommand(Client* c, std::string& Keyword, std::string& Params, std::string& Answer) {
  // The filter may rewrite the keyword, params and answer; with no handler the command goes
  // through unchanged.
  if (OnFilterCommand) OnFilterCommand(this, conn(c), Keyword, Params, Answer);
}

// ---- login ----------------------------------------------------------------------------------------

void TFTPServer::CommandPASS(Client* c, std::string&, std::string& Params, std::string& Answer) {
  ftpServerClientClass* fc = conn(c);
  // PASS is taken only right after USER; otherwise the state is left as it was.
  if (c->FtpState != net::ftpcWaitingPassword) {
    Answer = "503 Login with USER first.";
    return;
  }
  c->CurrentCommand = net::ftpcPASS;
  c->PassWord = net::FtpTrim(Params);
  // The pause flag is cleared before authentication, so a new refusal can start a fresh pause.
  fc->HammerPaused = false;
  bool authenticated = false, hammering = false;
  if (OnUserAuthenticate) OnUserAuthenticate(this, fc, c->UserName, c->PassWord, Answer, authenticated, hammering);
  if (authenticated) {
    c->FtpState = net::ftpcReady;
    // On success the transfer descriptors are held and the client folder starts at the home root.
    c->TransferDescriptors.Hold(net::kTransferDescriptors);
    c->Directory = "/";
    return;
  }
  // Any refusal returns to waiting for USER, so the client must send USER again.
  c->FtpState = net::ftpcWaitingUserCode;
  if (hammering) {
    fc->StartHammerPause();
    Answer = "530-Anti-hammering pause...";
  } else {
    Answer = "530 Login incorrect.";
  }
}

void TFTPServer::CommandPWD(Client* c, std::string&, std::string&, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcPWD;
  Answer = "257 " + net::FtpQuotedPath(ShownDirectory(c->Directory)) + " is current directory.";
}

void TFTPServer::CommandXPWD(Client* c, std::string& K, std::string& P, std::string& Answer) {
  CommandPWD(c, K, P, Answer);
  // Runs PWD, then overwrites the command code so XPWD is the one recorded.
  c->CurrentCommand = net::ftpcXPWD;
}

// ---- state commands -----------------------------------------------------------------------------------

void TFTPServer::CommandSYST(Client* c, std::string&, std::string&, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcSYST;
  Answer = replies::kSyst;
}

void TFTPServer::CommandPORT(Client* c, std::string& Keyword, std::string& Params, std::string& Answer) {
  // Without an OnCheckPort handler every PORT is refused.
  bool allowed = false;
  if (OnCheckPort) OnCheckPort(this, conn(c), allowed, Params);
  if (!allowed) {
    Answer = replies::kPortRefused;
    return;
  }
  net::TFtpMTServer::CommandPORT(c, Keyword, Params, Answer);
}

void TFTPServer::CommandPASV(Client* c, std::string& Keyword, std::string& Params, std::string& Answer) {
  // The lock is held across the base PASV, so no other connection's PASV sees the changed address.
  std::lock_guard<std::recursive_mutex> g(PasvAddressLock);
  const std::string remembered = PasvIpAddr;
  const std::string peer = c->PeerAddrText;
  // Loopback peers get the loopback address. A private peer, when the remembered address is
  // public, gets the address LocalAddressLike derives from the peer.
  if (peer == "127.0.0.1") {
    PasvIpAddr = "127.0.0.1";
  } else if (!shell::IsPublicAddress(peer) && shell::IsPublicAddress(remembered)) {
    PasvIpAddr = shell::LocalAddressLike(peer);
  }
  try {
    net::TFtpMTServer::CommandPASV(c, Keyword, Params, Answer);
  } catch (...) {
    // Restored on the throwing path as well as the normal one, so the change lasts for this one
    // reply only.
    PasvIpAddr = remembered;
    throw;
  }
  PasvIpAddr = remembered;
}

void TFTPServer::CommandTYPE(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcTYPE;
  Answer = TypeReply(Params);
  // Only an accepted TYPE changes the mode: "I" sets binary, while A, A N and Z set text.
  if (Answer.compare(0, 3, "200") == 0) c->BinaryType = net::FtpUpper(net::FtpTrim(Params)) == "I";
}

void TFTPServer::CommandMODE(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  // While ModeZEnabled is off, MODE Z is refused here before ModeReply can set ModeZ.
  if (!ModeZEnabled && net::FtpUpper(Params) == "Z") {
    Answer = replies::kModeOther;
    return;
  }
  Answer = ModeReply(Params, conn(c)->ModeZ);
}

void TFTPServer::CommandREST(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcREST;
  // RestReply writes RestartOffset directly, so a refusal also clears any pending offset.
  Answer = RestReply(Params, c->RestartOffset);
}

void TFTPServer::CommandQUIT(Client* c, std::string&, std::string&, std::string& Answer) {
  // QUIT needs no login; the close request runs on this thread after the answer is set.
  c->CurrentCommand = net::ftpcQUIT;
  Answer = "221 " + GoodByeText;
  DispatchServerMessage(net::WM_FTPSRV_CLOSE_REQUEST, c);
}

}  // namespace bv::ftp
