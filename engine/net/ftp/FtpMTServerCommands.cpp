// Login, session, folder and file commands of the FTP component, the path
// mapping they share, and the building of listings. Each handler clears its
// state, checks, acts and sets Answer on every path; the dispatcher sends it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "engine/net/ftp/FtpMTServer.h"
#include "engine/net/ftp/FtpMTServerSteps.h"
#include "engine/net/ftp/FtpSrvHelpers.h"
#include "engine/net/codecs/Icsmd5.h"

namespace bv::net {
using namespace ftpsteps;
namespace {

// Follows symbolic links through stat, so a link to a folder counts as a folder here; any stat
// failure, such as a missing path, gives false.
bool isFolder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, so a symbolic link counts as a file (even one that points to a folder) and is not
// followed; anything but a folder passes.
bool isFile(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Uses lstat, so a dangling symbolic link still counts as existing, which keeps RNTO from writing
// over it.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Always ends in '/', so prefix checks and comparisons against it match whole folder names; an
// empty HomeDirectory becomes "/".
std::string homeOf(TFtpCtrlSocket* c) {
  std::string h = c->HomeDirectory;
  if (h.empty() || h.back() != '/') h += '/';
  return h;
}

// The home folder itself may never be removed, renamed or replaced.
bool isHome(TFtpCtrlSocket* c, std::string p) {
  // Adding the slash makes "/srv/ftp" and "/srv/ftp/" both match a home of "/srv/ftp/".
  if (p.empty() || p.back() != '/') p += '/';
  return p == homeOf(c);
}

}  // namespace

// ---- paths ------------------------------------------------------------------------

std::string TFtpMTServer::BuildFilePath(TFtpCtrlSocket* Client, const std::string& Directory,
                                        const std::string& FileName) {
  // The trigger gets the first say; a non-empty name from it is used as is, with no further check
  // here.
  std::string result;
  TriggerBuildFilePath(Client, Directory, FileName, result);
  if (!result.empty()) return result;
  // Otherwise the name is resolved against the home folder and the current Directory; an unusable
  // name raises FtpBadParam from here, which the handlers pass on.
  return FtpResolvePath(homeOf(Client), Directory, FileName);
}

std::string TFtpMTServer::ClientView(TFtpCtrlSocket* Client, const std::string& RealPath) {
  std::string home = homeOf(Client);
  // The home folder itself has no trailing slash in some paths: with home "/srv/ftp/", RealPath
  // "/srv/ftp" gives "/".
  if (RealPath + "/" == home) return "/";
  return FtpClientPath(home, RealPath);
}

// ---- login and session --------------------------------------------------------------

void TFtpMTServer::CommandUSER(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  // No login check: USER is always accepted, and a logged-in session that sends it drops back to
  // waiting for a password.
  Client->CurrentCommand = ftpcUSER;
  Client->UserName = FtpTrim(Params);
  Client->FtpState = ftpcWaitingPassword;
  Answer = "331 Password required for " + Client->UserName + ".";
}

void TFtpMTServer::CommandPASS(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  // PASS is only taken right after USER, so a second PASS after a failure or a login is refused.
  if (Client->FtpState != ftpcWaitingPassword) {
    Answer = "503 Login with USER first.";
    return;
  }
  Client->CurrentCommand = ftpcPASS;
  Client->PassWord = FtpTrim(Params);
  // Starts as true, so the login succeeds unless TriggerAuthenticate clears it.
  bool authenticated = true;
  TriggerAuthenticate(Client, Client->UserName, Client->PassWord, authenticated);
  if (!authenticated) {
    // A failed password needs a new USER; the name given stays in UserName until then.
    Client->FtpState = ftpcWaitingUserCode;
    Answer = "530 Login incorrect.";
    return;
  }
  Client->FtpState = ftpcReady;
  // Held only once the login succeeds, never for a session that has not logged in.
  Client->TransferDescriptors.Hold(kTransferDescriptors);
  Client->SetDirectory("/");  // the home folder
  Answer = "230 User " + Client->UserName + " logged in.";
}

void TFtpMTServer::CommandQUIT(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  Client->CurrentCommand = ftpcQUIT;
  Answer = "221 Goodbye.";
  // Posted rather than closed here, so the close runs on this worker's loop after this handler
  // returns and the dispatcher has the 221 to send.
  PostClientMessage(Client, WM_FTPSRV_CLOSE_REQUEST);
}

// Answered before login as well, and the parameter is echoed back untrimmed.
void TFtpMTServer::CommandNOOP(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  Client->CurrentCommand = ftpcNOOP;
  Answer = "200 Ok. Parameter was '" + Params + "'.";
}

void TFtpMTServer::CommandSYST(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcSYST;
  Answer = "215 UNIX Type: L8 Internet Component Suite";
}

void TFtpMTServer::CommandTYPE(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcTYPE;
  const std::string t = FtpUpper(FtpTrim(Params));
  // The parameter is trimmed and uppercased before the check, so "i" and " a n " pass; anything
  // else leaves BinaryType as it was.
  if (t != "A" && t != "A N" && t != "I") {
    Answer = "500 'TYPE " + Params + "': command not understood.";
    return;
  }
  // Only image type sets binary; both ASCII forms clear it. The reply echoes the parameter as
  // sent.
  Client->BinaryType = t == "I";
  Answer = "200 Type set to " + Params + ".";
}

// No login check and no check of the parameter: every STRU gets 200.
void TFtpMTServer::CommandSTRU(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  Client->CurrentCommand = ftpcSTRU;
  Answer = "200 Ok. STRU parameter '" + Params + "' ignored.";
}

void TFtpMTServer::CommandMODE(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  // Compared as sent, with no trimming: "S " falls to the 502 reply.
  if (Params.empty())
    Answer = "501 Missing argument for MODE";
  else if (Params == "S" || Params == "s")
    Answer = "200 MODE Ok";
  else
    Answer = "502 MODE other than S not supported";
}

void TFtpMTServer::CommandFEAT(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcFEAT;
  // A multi-line reply: the "211-" first line, indented feature lines joined by CRLF, and "211
  // END" to close it.
  Answer =
      "211-Extensions supported:\r\n"
      "  SIZE\r\n"
      "  REST STREAM\r\n"
      "  MDTM\r\n"
      "  MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
      "  MLST size*;type*;perm*;create*;modify*;\r\n"
      "  MFMT\r\n"
      "  MD5\r\n"
      "211 END";
}

// Reached for a line too long to keep; CommandsEnded is set first so nothing that still arrives on
// this session is acted on.
void TFtpMTServer::CommandOverflow(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  // No further line of this session is acted on.
  Client->CommandsEnded = true;
  // A failing Shutdown is ignored: the session is closed in any case.
  try {
    Client->Shutdown(0);
  } catch (const std::exception&) {
  }
  // Whatever the socket still holds is read and dropped until Receive returns 0 or less.
  char scrap[1024];
  while (Client->Receive(scrap, sizeof scrap) > 0) {
  }
  Answer = "500 Command too long";
  // The 500 reply is sent by the dispatcher before the posted close request runs on this worker.
  PostClientMessage(Client, WM_FTPSRV_CLOSE_REQUEST);
}

// ---- folders ----------------------------------------------------------------------------

void TFtpMTServer::CommandCWD(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                              std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcCWD;
  CommandChangeDir(Client, Keyword, Params, Answer);
}

void TFtpMTServer::CommandCDUP(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                               std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcCDUP;
  // CDUP is CWD with "..", written into the caller's Params so the shared path sees it like any
  // other argument.
  Params = "..";
  CommandChangeDir(Client, Keyword, Params, Answer);
}

void TFtpMTServer::CommandChangeDir(TFtpCtrlSocket* Client, std::string&, std::string& Params,
                                    std::string& Answer) {
  // Every refusal below puts this back, so a failed change never leaves the session in the new
  // folder.
  const std::string old = Client->Directory;
  try {
    Client->SetDirectory(FtpTrim(Params));
    const std::string home = homeOf(Client);
    // With ftpCdupHome in the connection's Options, a folder whose path does not start with the
    // home prefix is refused, e.g. ".." from the home folder itself.
    if ((Client->Options & ftpCdupHome) && Client->Directory.compare(0, home.size(), home) != 0) {
      Client->Directory = old;
      Answer = "501 CWD failed. No permission";
      return;
    }
    bool allowed = true;
    // The application's check sees the new folder already set on the connection and may refuse it.
    TriggerChangeDirectory(Client, Client->Directory, allowed);
    if (!allowed) {
      Client->Directory = old;
      Answer = "501 CWD failed. No permission";
      return;
    }
    // ftpCwdCheck asks for the folder to exist on disk; the home folder is exempt from the stat.
    if ((Client->Options & ftpCwdCheck) && Client->Directory != home && !isFolder(Client->Directory)) {
      Answer = "550 CWD Failed to change directory to " + ClientView(Client, Client->Directory);
      Client->Directory = old;
      return;
    }
    Answer = "250 CWD command successful. \"" + ClientView(Client, Client->Directory) +
             "\" is current directory.";
  } catch (const std::exception& e) {
    // An exception from SetDirectory or the trigger restores the folder and puts its message into
    // the 501 reply.
    Client->Directory = old;
    Answer = std::string("501 CWD failed. ") + e.what();
  }
}

void TFtpMTServer::CommandXPWD(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcXPWD;
  // XPWD and PWD give the same reply: the client's view of the current folder, quoted.
  Answer = "257 " + FtpQuotedPath(ClientView(Client, Client->Directory)) + " is current directory.";
}

void TFtpMTServer::CommandPWD(TFtpCtrlSocket* Client, std::string&, std::string&, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcPWD;
  Answer = "257 " + FtpQuotedPath(ClientView(Client, Client->Directory)) + " is current directory.";
}

void TFtpMTServer::CommandMKD(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcMKD;
  std::string path;
  try {
    // An unusable name raises FtpBadParam here, rethrown below for the dispatcher; other
    // exceptions become a 550 reply.
    path = BuildFilePath(Client, Client->Directory, Params);
    const std::string shown = ClientView(Client, path);
    bool allowed = true;
    TriggerMakeDirectory(Client, path, allowed);
    // The checks run in order: the trigger's refusal, an empty name, an existing non-folder entry,
    // then mkdir itself, whose failure covers an existing folder.
    if (!allowed)
      Answer = "550 '" + shown + "': can't create directory.";
    else if (Params.empty())
      Answer = "501 Syntax error in parameter.";
    else if (isFile(path))
      Answer = "550 '" + shown + "': file or directory already exists.";
    else if (::mkdir(path.c_str(), 0755) != 0)
      Answer = "550 '" + shown + "': can't create directory.";
    else
      Answer = "257 '" + shown + "': directory created.";
  } catch (const FtpBadParam&) {
    throw;
  } catch (const std::exception& e) {
    Answer = std::string("550 '") + e.what() + "': can't create directory.";
  }
}

void TFtpMTServer::CommandRMD(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcRMD;
  // With an empty Params the path is the current folder, so the trigger sees it before the 501
  // reply is chosen.
  std::string path = BuildFilePath(Client, Client->Directory, Params);
  bool allowed = true;
  TriggerValidateRmd(Client, path, allowed);
  const std::string shown = ClientView(Client, path);
  if (!allowed)
    Answer = "500 Cannot remove directory.";
  else if (Params.empty())
    Answer = "501 Syntax error in parameter.";
  else if (!isFolder(path))
    Answer = "550 '" + shown + "': no such directory.";
  else if (isHome(Client, path) || ::rmdir(path.c_str()) != 0)
    Answer = "550 '" + shown + "': can't remove directory.";
  else
    Answer = "250 '" + shown + "': directory removed.";
}

// ---- files ---------------------------------------------------------------------------------

void TFtpMTServer::CommandDELE(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcDELE;
  std::string path = BuildFilePath(Client, Client->Directory, Params);
  bool allowed = true;
  TriggerValidateDele(Client, path, allowed);
  const std::string shown = ClientView(Client, path);
  if (!allowed)
    Answer = "550 Cannot delete.";
  else if (Params.empty())
    Answer = "501 Syntax error in parameter.";
  else if (!isFile(path))
    Answer = "550 '" + shown + "': no such file or directory.";
  else if (::unlink(path.c_str()) != 0)
    Answer = "450 File '" + shown + "' can't be deleted.";
  else
    Answer = "250 File '" + shown + "' deleted.";
}

void TFtpMTServer::CommandSIZE(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcSIZE;
  std::string path = BuildFilePath(Client, Client->Directory, Params);
  bool allowed = true;
  TriggerValidateSize(Client, path, allowed);
  if (!allowed) {
    Answer = "501 Permission Denied";
    return;
  }
  if (Params.empty()) {
    Answer = "501 Syntax error in parameter.";
    return;
  }
  try {
    // A negative size means the file was not found; an exception's message goes into the 550
    // reply.
    const int64_t size = Ftpsrvt::GetFileSize64(path);
    if (size < 0)
      Answer = "550 Command failed: File not found.";
    else
      Answer = "213 " + std::to_string(size);
  } catch (const std::exception& e) {
    Answer = std::string("550 Command failed: ") + e.what() + ".";
  }
}

void TFtpMTServer::CommandRNFR(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcRNFR;
  // A refused RNFR leaves no source behind: a later RNTO must not move the
  // file of an earlier RNFR.
  Client->RenameSource.clear();
  std::string path = BuildFilePath(Client, Client->Directory, Params);
  bool allowed = true;
  TriggerValidateRnFr(Client, path, allowed);
  if (!allowed)
    Answer = "500 Cannot RNFR.";
  else if (Params.empty())
    Answer = "501 Syntax error is parameter.";
  else if (!exists(path) || isHome(Client, path))
    Answer = "550 '" + ClientView(Client, path) + "': no such file or directory.";
  else {
    Client->RenameSource = path;
    Answer = "350 File exists, ready for destination name.";
  }
}

void TFtpMTServer::CommandRNTO(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcRNTO;
  std::string path = BuildFilePath(Client, Client->Directory, Params);
  bool allowed = true;
  TriggerValidateRnTo(Client, path, allowed);
  const std::string source = Client->RenameSource;
  // Computed up front, so the 550 below shows an empty name when no RNFR succeeded.
  const std::string shownSource = source.empty() ? "" : ClientView(Client, source);
  if (!allowed) {
    Answer = "500 Cannot RNTO.";
  } else if (Params.empty()) {
    Answer = "501 Syntax error in parameter.";
  } else if (exists(path) || isHome(Client, path)) {
    Answer = "553 '" + ClientView(Client, path) + "': file already exists.";
  } else if (source.empty() || !exists(source)) {
    Answer = "550 '" + shownSource + "': no such file or directory.";
  } else {
    Client->RenameTarget = path;
    // never replaces an entry that appeared meanwhile
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      // A failed rename keeps the source, so the client may try RNTO again with another name.
      Client->RenameSource.clear();  // the source is gone: a second RNTO has nothing to move
      Answer = "250 File '" + shownSource + "' renamed to '" + ClientView(Client, path) + "'.";
    } else
      Answer = "450 File '" + shownSource + "' can't be renamed.";
  }
}

void TFtpMTServer::CommandMDTM(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                               std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  // MFMT is routed here too; the keyword decides between setting a time only and the MDTM
  // query-or-set forms.
  const bool mfmt = Keyword == "MFMT";
  Client->CurrentCommand = mfmt ? ftpcMFMT : ftpcMDTM;
  try {
    double time = 0;
    bool asUtc = false;
    size_t digits = 0;
    while (digits < Params.size() && Params[digits] >= '0' && Params[digits] <= '9') ++digits;
    std::string fileName;
    // Exactly 14 leading digits mean a time comes first; anything else is a file name only, and
    // time stays 0.
    if (digits == 14) {
      time = Ftpsrvt::MDTM2Date(Params.substr(0, 14));
      // A result below 10 is taken as a failed parse of the digits.
      if (time < 10.0) {
        Answer = "501 Syntax error in MDTM/MFMT parameter.";
        return;
      }
      size_t i = 14;
      while (i < Params.size() && (Params[i] == '+' || Params[i] == '-' ||
                                   (Params[i] >= '0' && Params[i] <= '9')))
        ++i;
      // Signs and digits straight after the 14 digits form a zone suffix: "YYYYMMDDHHMMSS+60
      // a.txt" gives suffix "+60" and name "a.txt".
      const std::string suffix = Params.substr(14, i - 14);
      // RFC 3659 fractions (".250") belong to the time, not to the name
      if (suffix.empty() && i < Params.size() && Params[i] == '.') {
        size_t j = i + 1;
        while (j < Params.size() && Params[j] >= '0' && Params[j] <= '9') ++j;
        // A fraction is kept to three digits: "YYYYMMDDHHMMSS.2500 a.txt" parses its first 18
        // characters, "YYYYMMDDHHMMSS.250", and the name starts after the fraction.
        time = Ftpsrvt::MDTM2Date(Params.substr(0, std::min<size_t>(j, 18)));
        if (time < 10.0) {
          Answer = "501 Syntax error in MDTM/MFMT parameter.";
          return;
        }
        i = j;
      }
      while (i < Params.size() && Params[i] == ' ') ++i;
      fileName = Params.substr(i);
      if (mfmt) {
        // MFMT times are always taken as UTC; for MDTM only a zone suffix makes them UTC.
        asUtc = true;
      } else if (!suffix.empty()) {
        asUtc = true;
        // Times are in days, so the suffix's minutes are divided by 1440: a suffix worth 60
        // minutes adds 60/1440, one twenty-fourth of a day.
        time += FtpParseZoneMinutes(suffix) / 1440.0;
      }
    } else {
      size_t i = 0;
      while (i < Params.size() && Params[i] == ' ') ++i;
      fileName = Params.substr(i);
    }
    // Built before the syntax check, so an unusable name raises FtpBadParam ahead of the 501
    // reply.
    const std::string path = BuildFilePath(Client, Client->Directory, fileName);
    if (Params.empty() || fileName.empty()) {
      Answer = "501 Syntax error in MDTM/MFMT parameter.";
      return;
    }
    if (!exists(path)) {
      Answer = "550 '" + ClientView(Client, path) + "': no such file or directory.";
      return;
    }
    // No time given: MDTM reports the file's UTC time, while MFMT without a time is a syntax
    // error.
    if (time == 0) {
      if (mfmt) {
        Answer = "501 Syntax error in MDTM/MFMT parameter.";
        return;
      }
      const std::string utc = Ftpsrvt::FileUtcStr(path);
      Answer = utc.empty() ? "550 UTC File time retrieval failed" : "213 " + utc;
      return;
    }
    std::string target = path;
    bool allowed = true;
    TriggerValidateMfmt(Client, target, allowed);
    if (!allowed) {
      Answer = "501 Permission Denied";
      return;
    }
    // UpdateUFileAge takes the time as UTC, UpdateFileAge as local time; a false result gives the
    // 550 reply.
    const bool ok = asUtc ? Ftpsrvt::UpdateUFileAge(target, time) : Ftpsrvt::UpdateFileAge(target, time);
    if (!ok)
      Answer = "550 MDTM/MFMT cannot change date/time on this server";
    else
      Answer = mfmt ? "213 Date/time changed OK" : "253 Date/time changed OK";
  } catch (const FtpBadParam&) {
    throw;
  } catch (const std::exception&) {
    Answer = "550 MDTM/MFMT cannot change date/time on this server";
  }
}

void TFtpMTServer::CommandMD5(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcMD5;
  try {
    std::string path = BuildFilePath(Client, Client->Directory, Params);
    std::string sum;
    bool allowed = true;
    // The application may refuse, or supply the sum itself; a sum it fills in skips reading the
    // file.
    TriggerCalculateMd5(Client, path, sum, allowed);
    if (!allowed) {
      Answer = "500 Cannot RETR.";
      return;
    }
    if (sum.empty()) {
      // Only a non-folder entry is hashed; an empty result from FileMD5 is reported as a failure.
      if (!isFile(path)) {
        Answer = "550 '" + Params + "': no such file.";
        return;
      }
      sum = Icsmd5::FileMD5(path);
      if (sum.empty()) {
        Answer = "550 MD5 SUM failed : '" + Params + "'.";
        return;
      }
    }
    // The sum is uppercased and the name echoed as the client gave it, not as a real path.
    Answer = "251 \"" + Params + "\" " + FtpUpper(sum);
  } catch (const FtpBadParam&) {
    throw;
  } catch (const std::exception& e) {
    Answer = std::string("550 MD5 SUM failed : '") + e.what() + "'.";
  }
}

// ---- listings ----------------------------------------------------------------------------

void TFtpMTServer::CommandLIST(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                               std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcLIST;
  // LIST sends Unix-style lines and NLST names only; both go through CommandDirectory2 with the
  // matching list type.
  CommandDirectory(Client, Keyword, Params, Answer, true);
}

void TFtpMTServer::CommandNLST(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                               std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcNLST;
  CommandDirectory(Client, Keyword, Params, Answer, false);
}

void TFtpMTServer::CommandMLSD(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                               std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcMLSD;
  CommandDirectory2(Client, Keyword, Params, Answer, TListType::ListTypeFacts);
}

void TFtpMTServer::CommandDirectory(TFtpCtrlSocket* Client, std::string& Keyword, std::string& Params,
                                    std::string& Answer, bool Detailed) {
  CommandDirectory2(Client, Keyword, Params, Answer,
                    Detailed ? TListType::ListTypeUnix : TListType::ListTypeName);
}

void TFtpMTServer::CommandDirectory2(TFtpCtrlSocket* Client, std::string&, std::string& Params,
                                     std::string& Answer, TListType ListType) {
  try {
    // A stream left from a previous transfer is dropped first, so the trigger below starts from
    // none.
    Client->TransferStream.reset();
    Client->OwnsTransferStream = false;
    const bool detailed = ListType != TListType::ListTypeName;
    std::string dir = Params;
    TriggerBuildDirectory(Client, dir, detailed);
    // A stream set by TriggerBuildDirectory is used as it is and not owned; BuildDirectory and
    // TriggerAlterDirectory run only when none was given.
    if (!Client->TransferStream) {
      auto stream = std::make_unique<TFtpMemoryStream>();
      BuildDirectory(Client, dir, *stream, ListType);
      TriggerAlterDirectory(Client, dir, detailed);
      // Rewound so the send starts from the first byte of the listing.
      stream->Seek(0, SEEK_SET);
      Client->TransferStream = std::move(stream);
      Client->OwnsTransferStream = true;
    }
    // An empty TransferPath and the Download kind mark a listing, which has no file behind it.
    Client->TransferPath.clear();
    Client->TransferKind = TFtpTransferKind::Download;
    Answer = "150 Opening data connection for directory list.";
    DoStartSendData(Client);
  } catch (const FtpBadParam& e) {
    Answer = std::string("501 ") + e.what();
  } catch (const std::exception& e) {
    Answer = std::string("451 Failed: ") + e.what() + ".";
  }
  // Given the final Answer on every path, errors included, with upload false.
  ApplyPassiveRefusal(Client, Answer, false);
}

void TFtpMTServer::BuildDirectory(TFtpCtrlSocket* Client, std::string& Params, TFtpMemoryStream& Stream,
                                  TListType ListType) {
  const time_t now = ::time(nullptr);
  struct tm nowTm {};
  ::localtime_r(&now, &nowTm);
  // The current local year, passed with each entry to FormatUnixListLine.
  const int currentYear = nowTm.tm_year + 1900;
  bool showAll = false;
  std::string target = Params;
  // Options of "ls" that clients send: "-a" shows hidden names, the rest is ignored.
  if (!target.empty() && target[0] == '-') {
    const size_t blank = target.find(' ');
    const std::string opts = target.substr(0, blank);
    showAll = opts.find('a') != std::string::npos || opts.find('A') != std::string::npos;
    target = blank == std::string::npos ? "" : FtpTrim(target.substr(blank));
  }
  std::string folder, pattern = "*";
  std::vector<FtpListEntry> entries;
  const std::string path = BuildFilePath(Client, Client->Directory, target);
  struct stat st {};
  // Three cases: no target or a folder lists the whole folder; a wildcard splits the path at its
  // last '/' into folder and pattern; anything else lists that one entry if it exists.
  if (target.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    entries = FtpReadFolder(path, "*", showAll);
  } else if (target.find_first_of("*?[") != std::string::npos) {
    const size_t slash = path.rfind('/');
    entries = FtpReadFolder(path.substr(0, slash + 1), path.substr(slash + 1), showAll);
  } else {
    FtpListEntry e;
    const std::string name = path.substr(path.rfind('/') + 1);
    if (FtpStatEntry(path, name, e)) entries.push_back(std::move(e));
  }
  std::string& out = Stream.Data();
  for (const FtpListEntry& e : entries) {
    switch (ListType) {
      case TListType::ListTypeUnix: out += FormatUnixListLine(e, currentYear); break;
      case TListType::ListTypeFacts: {
        const std::string line = FormatFactsLine(e);
        // An entry whose facts line comes out empty is left out of an MLSD listing.
        if (!line.empty()) out += line + "\r\n";
        break;
      }
      case TListType::ListTypeName: out += e.name + "\r\n"; break;
    }
  }
  // An empty listing still sends one line, the client's view of the current folder or the target
  // as given, followed by " not found".
  if (out.empty() && entries.empty())
    out = (target.empty() ? ClientView(Client, Client->Directory) : target) + " not found\r\n";
}

void TFtpMTServer::CommandMLST(TFtpCtrlSocket* Client, std::string&, std::string& Params, std::string& Answer) {
  if (NeedLogin(Client, Answer)) return;
  Client->CurrentCommand = ftpcMLST;
  const std::string shown = Params.empty() ? "." : Params;
  const std::string path = BuildFilePath(Client, Client->Directory, Params);
  FtpListEntry e;
  // The last path element names the entry; a path ending in '/' gives an empty name, which becomes
  // ".".
  std::string name = Params.empty() ? "." : path.substr(path.rfind('/') + 1);
  if (name.empty()) name = ".";
  if (!FtpStatEntry(path, name, e)) {
    Answer = "550 '" + Params + "': no such file or directory.";
    return;
  }
  const std::string facts = FormatFactsLine(e);
  if (facts.empty()) {
    Answer = "550 '" + Params + "': no such file or directory.";
    return;
  }
  Answer = "250-Listing " + shown + "\r\n " + facts + "\r\n250 END";
}

}  // namespace bv::net
