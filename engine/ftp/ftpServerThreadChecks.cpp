// The operation checks asked by the file and folder commands: rights of the
// connection's account on the folder concerned (the paths arrive resolved: a link is
// judged by the folder it leads to, TFTPServer::BuildFilePath), quota room, the FXP
// rule, no upload a web server of the engine would run (accounts::WebScriptGuard.h),
// and the cache entries an allowed operation makes stale; the log line of what the
// engine may not read.
#include <cstring>

#include "engine/accounts/WebScriptGuard.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/ftp/FtpLogFormat.h"
#include "engine/ftp/TFTPServer.h"
#include "engine/ftp/ftpServer.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/ftp/ftpTransferMath.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/serverContainer.h"

namespace bv::ftp {
namespace {

std::string stripped(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

void dropCache(ftpServer& controller, const std::string& path) {
  if (shell::serverContainer* container = controller.Container()) container->Cache().RemoveEntriesUnder(path);
}

}  // namespace

void ftpServerThread::MakeDirectory(ftpServerClientClass* c, const std::string& path, bool& allowed) {
  // A parent that does not exist is the command's to report (the folder cannot be made).
  const std::string parent = shell::FolderOfPath(stripped(path));
  allowed = accounts_.CanCreateFolder(c->UserName, parent);
  if (!allowed) return;
  dropCache(controller_, parent);
  c->ClientAction = 6;
}

void ftpServerThread::ValidateDele(ftpServerClientClass* c, std::string& path, bool& allowed) {
  const std::string folder = shell::FolderOfPath(path);
  allowed = accounts_.CanDelete(c->UserName, folder);
  if (!allowed) return;
  dropCache(controller_, path);
  dropCache(controller_, folder);
  c->ClientAction = 3;
}

void ftpServerThread::ValidateGet(ftpServerClientClass* c, std::string& path, bool& allowed) {
  // The right is judged on the folder the client named; with quotas on, a plain name
  // finds its owner-tagged file.
  const std::string folder = shell::FolderOfPath(path);
  if (accounts_.GetQuotaEnabled()) {
    const std::string found = shell::FindOwnerTaggedFile(path, true, true);
    if (found != "0") path = found;
  }
  const int64_t size = shell::IsExistingFile(path) ? shell::FileSizeOf(path) : 0;
  allowed = accounts_.CanDownload(c->UserName, folder) &&
            HasDownloadCredit(c->Credit, accounts_.GetUDRatio(c->UserName), static_cast<uint64_t>(size < 0 ? 0 : size));
  if (allowed) c->ClientAction = 5;
}

void ftpServerThread::ValidatePut(ftpServerClientClass* c, std::string& path, bool& allowed) {
  const std::string folder = shell::FolderOfPath(path);
  const std::string plain = path;
  // With quotas on, an upload is stored under its owner's tag so the owner is charged;
  // APPE and a restarted upload continue the version that exists (tagged or not).
  if (accounts_.GetQuotaEnabled()) {
    const bool extend = c->CurrentCommand == net::ftpcAPPE || c->RestartOffset > 0;
    const std::string found = extend ? shell::FindOwnerTaggedFile(path, true, false) : "0";
    path = found != "0" ? found : folder + shell::AddOwnerTag(shell::LastPathComponent(path), c->UserName);
  }
  const bool room = !accounts_.HasMaximumQuota(c->UserName) || accounts_.GetRemainingQuota(c->UserName) != 0;
  allowed = room && accounts_.CanUpload(c->UserName, folder);
  // Replacing a file needs the delete right too; the file itself is only replaced
  // once the upload writes (never here).
  if (allowed && (shell::IsExistingFile(plain) || shell::IsExistingFile(path)))
    allowed = accounts_.CanDelete(c->UserName, folder);
  if (!allowed) return;
  // A name that a web server of the engine would run where it lands is none the folder
  // takes: refused as an unusable name, nothing written.
  if (accounts::WebServersRunFile(path)) throw net::FtpBadParam(replies::kInvalidParameterText);
  dropCache(controller_, path);
  dropCache(controller_, folder);
  c->ClientAction = 9;
}

void ftpServerThread::ValidateRmd(ftpServerClientClass* c, std::string& path, bool& allowed) {
  const std::string folder = shell::FolderOfPath(stripped(path));
  allowed = accounts_.CanRemoveFolder(c->UserName, folder);
  if (!allowed) return;
  dropCache(controller_, path);
  dropCache(controller_, folder);
  c->ClientAction = 10;
}

void ftpServerThread::ValidateRnFr(ftpServerClientClass* c, std::string& path, bool& allowed) {
  const std::string p = stripped(path);
  if (shell::IsExistingFile(p)) {
    allowed = accounts_.CanDelete(c->UserName, shell::FolderOfPath(p));
    if (allowed) {
      dropCache(controller_, p);
      dropCache(controller_, shell::FolderOfPath(p));
    }
  } else if (shell::IsExistingFolder(p)) {
    allowed = accounts_.CanDelete(c->UserName, p + "/");
  } else {
    // Nothing of that name: judged as a file there, so a refusal tells nothing.
    allowed = accounts_.CanDelete(c->UserName, shell::FolderOfPath(p));
  }
  if (allowed) c->ClientAction = 8;
}

void ftpServerThread::ValidateRnTo(ftpServerClientClass* c, std::string& path, bool& allowed) {
  const std::string folder = (!path.empty() && path.back() == '/') ? path : shell::FolderOfPath(path);
  allowed = accounts_.CanUpload(c->UserName, folder);
  if (!allowed) return;
  dropCache(controller_, folder);
  c->ClientAction = 8;
}

void ftpServerThread::ValidateSize(ftpServerClientClass* c, std::string& path, bool& allowed) {
  const std::string folder = shell::FolderOfPath(path);
  allowed = accounts_.CanDownload(c->UserName, folder) || accounts_.CanUpload(c->UserName, folder);
}

void ftpServerThread::LogUnreadable(ftpServerClientClass* c, const std::string& shown, int error) {
  const int mode = controller_.GetLogMode();
  if (mode == 1)
    WriteLogLine("! " + ClientTagOf(c) + " User \"" + EscapeLogText(c->UserName) + "\" cannot read \"" +
                 EscapeLogText(shown) + "\": " + std::strerror(error) + " (" + LogDateTime(1, LocalTimeOf(Clock()())) +
                 ")");
  else if (mode == 2)
    BuildW3CLogLine(c, "550", 0, 0, c->LastParameters, c->LastKeyword);
}

void ftpServerThread::ValidatePort(ftpServerClientClass* c, bool& allowed, const std::string& argument) {
  if (!settings_.FXPDisabled) {
    allowed = true;
    return;
  }
  allowed = false;
  if (argument.size() <= 6) return;
  size_t commas = 0;
  for (char ch : argument) commas += ch == ',' ? 1 : 0;
  if (commas != 5) return;
  std::string addr;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = argument.find(',', pos);
    if (i) addr += '.';
    addr += argument.substr(pos, comma - pos);
    pos = comma + 1;
  }
  allowed = addr == c->PeerAddrText;
}

}  // namespace bv::ftp
