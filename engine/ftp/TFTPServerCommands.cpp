// The file and folder commands: CWD/CDUP, MKD, RMD, DELE, RNFR, RNTO. Each clears
// its per-command state, maps the name, asks the check, acts and answers on every
// path. Replies name what the client sees, never a real path.
//
// The operations on a name (all but CWD) map it with NamePathOf: its folder where the
// links lead (judged there), the name itself kept, so removing or renaming a link acts
// on the link. They act on the name in that folder opened as judged (JailedName:
// mkdirat, unlinkat, renameat), so a link put on the way after the check fails them.
// RNTO never moves a file or folder where a web server of the engine would run it, nor
// MKD makes a folder that gives a web server's folder a way to a script; no command
// makes, replaces, removes or moves away a name on the way of a program a web server's
// settings name by path (accounts::WebScriptGuard.h): "501 Invalid Parameter", as for a
// name that cannot be reached.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/accounts/WebScriptGuard.h"
#include "engine/ftp/FtpVirtualPath.h"
#include "engine/ftp/TFTPServer.h"
#include "engine/ftp/ftpFileTimes.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"

namespace bv::ftp {
namespace {

ftpServerClientClass* conn(net::TFtpCtrlSocket* c) { return static_cast<ftpServerClientClass*>(c); }

bool needLogin(net::TFtpCtrlSocket* c, std::string& answer) {
  if (c->FtpState == net::ftpcReady) return false;
  answer = replies::kNeedLogin;
  return true;
}

std::string stripped(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool sameFolder(const std::string& a, const std::string& b) { return stripped(a) == stripped(b); }

// The home folder and the folders of virtual folders are the roots of the name space:
// never removed, renamed or replaced through FTP.
bool isNameSpaceRoot(ftpServerClientClass* c, const std::string& real) {
  if (sameFolder(real, c->HomeDirectory)) return true;
  if (!c->Accounts) return false;
  std::vector<shell::aliasData> folders;
  c->Accounts->GetVirtualFolders(c->UserName, folders);
  for (const auto& f : folders) {
    if (sameFolder(real, f.TargetPath)) return true;
  }
  return false;
}

bool existsAny(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A folder whose making would give a web server's folder a way to a script (one that
// cannot be resolved now, as a release link) is a name the folder does not take.
std::string makeFolder(ftpServerClientClass* c, const std::string& path, const std::string& shown) {
  const accounts::NameMaking making(false);
  if (accounts::WebServersRunNewFolder(path)) return replies::kInvalidParameter;
  if (shell::JailedName at(TFTPServer::JailOf(c), path); at && ::mkdirat(at.dir(), at.name(), 0755) == 0)
    return "257 " + net::FtpQuotedPath(shown) + ": folder created.";
  return "550 \"" + shown + "\": can''t create folder.";
}

}  // namespace

void TFTPServer::CommandChangeDir(Client* c, std::string&, std::string& Params, std::string& Answer) {
  ftpServerClientClass* fc = conn(c);
  const std::string old = c->Directory;
  try {
    std::string real = RealPathOf(fc, Params);
    shell::AddTrailingSlash(real);
    c->SetDirectory(Params);
    bool allowed = true;
    if (OnChangeFolder) OnChangeFolder(this, fc, c->Directory, allowed, real);
    // The right comes first, so a refusal tells nothing of what is there. A folder that
    // does not exist is never entered, whatever right an enclosing folder passes down
    // (clients create missing folders when CWD fails).
    if (allowed && shell::IsExistingFolder(real)) {
      Answer = "250 CWD command successful. \"" + ShownDirectory(c->Directory) + "\" is current folder.";
      return;
    }
    c->Directory = old;
    Answer = allowed ? "599 No such directory." : "594 No permission to change folder.";
  } catch (const FtpNoVirtualFolder&) {
    c->Directory = old;
    Answer = "599 No such directory.";  // nothing is there by that name, whatever the rights
  } catch (const net::FtpBadParam&) {
    c->Directory = old;
    throw;  // a name that is refused: "501 " + why, as every command answers it
  } catch (const std::exception& e) {
    c->Directory = old;
    Answer = std::string("501 CWD failed. \"") + e.what() + "\"";
  }
}

void TFTPServer::CommandMKD(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcMKD;
  ftpServerClientClass* fc = conn(c);
  const std::string path = stripped(NamePathOf(fc, Params));  // FtpBadParam: 501, nothing done
  try {
    bool allowed = true;
    TriggerMakeDirectory(c, path, allowed);
    const std::string shown = shell::LastPathComponent(path);
    if (!allowed)
      Answer = "595 No permission to create folder.";
    else if (Params.empty())
      Answer = "501 Syntax error in parameter.";
    else if (existsAny(path))
      Answer = "550 \"" + shown + "\": File/folder already exists.";
    else
      Answer = makeFolder(fc, path, shown);
  } catch (const std::exception& e) {
    Answer = std::string("550 \"") + e.what() + "\": can''t create folder.";
  }
}

void TFTPServer::CommandRMD(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcRMD;
  ftpServerClientClass* fc = conn(c);
  std::string path = stripped(NamePathOf(fc, Params));
  bool allowed = true;
  TriggerValidateRmd(c, path, allowed);
  path = stripped(path);
  const std::string shown = shell::LastPathComponent(path);
  if (!allowed)
    Answer = "593 No permission to delete folders.";
  else if (Params.empty())
    Answer = "501 Syntax error in parameter.";
  else if (!shell::IsExistingFolder(path))
    Answer = "550 \"" + shown + "\": no such folder.";
  else if (accounts::WebProgramsPass(path))
    Answer = replies::kInvalidParameter;
  else if (shell::JailedName at(JailOf(fc), path);
           isNameSpaceRoot(fc, path) || !at || ::unlinkat(at.dir(), at.name(), AT_REMOVEDIR) != 0)
    Answer = "550 \"" + shown + "\": can't remove folder.";
  else
    Answer = "250 \"" + shown + "\": folder removed.";
}

std::string TFTPServer::ChargedAccount(ftpServerClientClass* c, const std::string& path) const {
  accounts::ftpPermissions* acc = c->Accounts;
  if (!acc) return {};
  return shell::ChargedAccountOf(path, quotaOn(), c->UserName,
                                 [acc](std::string_view name) { return acc->FindUser(name) != nullptr; });
}

void TFTPServer::CommandDELE(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcDELE;
  ftpServerClientClass* fc = conn(c);
  std::string path = NamePathOf(fc, Params);
  if (quotaOn()) {
    const std::string found = shell::FindOwnerTaggedFile(path, true, true);
    if (found != "0") path = found;
  }
  bool allowed = true;
  TriggerValidateDele(c, path, allowed);
  auto* acc = fc->Accounts;
  if (!allowed) {
    // A refusal is a 5xx reply; the quota figure is kept for accounts that have one.
    if (acc && acc->HasMaximumQuota(c->UserName))
      Answer = "550 You have " + std::to_string(acc->GetRemainingQuota(c->UserName) / 1048576) +
               " MB of quota left.";
    else
      Answer = "550 No permission to delete files.";
    return;
  }
  if (Params.empty()) {
    Answer = "501 Syntax error in parameter.";
    return;
  }
  if (!shell::IsExistingFile(path)) {
    Answer = "591 No such file exists.";
    return;
  }
  if (accounts::WebProgramsPass(path)) {
    Answer = replies::kInvalidParameter;
    return;
  }
  const int64_t size = shell::FileSizeOf(path);
  if (shell::JailedName at(JailOf(fc), path); !at || ::unlinkat(at.dir(), at.name(), 0) != 0) {
    Answer = "591 No such file exists.";
    return;
  }
  if (const std::string owner = ChargedAccount(fc, path); acc && !owner.empty()) acc->AddUsageQuota(owner, -size);
  Answer = "250 File \"" + shell::LastPathComponent(path) + "\" deleted.";
}

void TFTPServer::CommandRNFR(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcRNFR;
  c->RenameSource.clear();  // a failed RNFR leaves nothing for a later RNTO
  ftpServerClientClass* fc = conn(c);
  std::string path = stripped(NamePathOf(fc, Params));
  if (quotaOn()) {
    const std::string found = shell::FindOwnerTaggedFile(path, true, true);
    if (found != "0") path = found;
  }
  bool allowed = true;
  TriggerValidateRnFr(c, path, allowed);
  if (!allowed)
    Answer = "592 No permission to rename.";
  else if (Params.empty())
    Answer = "501 Syntax error is parameter.";
  else if (existsAny(path) && !isNameSpaceRoot(fc, path)) {
    c->RenameSource = path;
    Answer = "350 File/folder exists, ready for destination name.";
  } else {
    Answer = NoSuchFileReply(Params);
  }
}

void TFTPServer::CommandRNTO(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcRNTO;
  ftpServerClientClass* fc = conn(c);
  const std::string source = c->RenameSource;
  c->RenameSource.clear();  // one RNTO per RNFR, whatever happens below
  if (source.empty()) {
    Answer = "503 Bad sequence of commands.";
    return;
  }
  std::string target = NamePathOf(fc, Params);
  std::string shownSource = source;
  const std::string shownTarget = Params;  // the client's own name, never the real path
  auto* acc = fc->Accounts;
  if (quotaOn() && acc) {
    const std::string owner = shell::OwnerTagOf(source);
    if (!owner.empty() && acc->FindUser(owner)) {
      target = shell::AddOwnerTag(target, owner);
      shownSource = shell::StripOwnerTagFromPath(source);
    }
  }
  bool allowed = true;
  TriggerValidateRnTo(c, target, allowed);
  if (!allowed) {
    Answer = "501 Cannot RNTO.";
    return;
  }
  target = stripped(target);
  if (Params.empty()) {
    Answer = "501 Syntax error in parameter.";
    return;
  }
  if (shell::IsExistingFolder(target)) {
    Answer = "553 \"" + shownTarget + "\": folder already exists.";
    return;
  }
  if (!existsAny(source)) {
    Answer = NoSuchFileReply(shell::LastPathComponent(shownSource));
    return;
  }
  if (!shell::IsExistingFolder(shell::FolderOfPath(target))) {
    Answer = NoSuchFileReply(shownTarget);
    return;
  }
  if (existsAny(target) && !(acc && acc->CanDelete(c->UserName, shell::FolderOfPath(target)))) {
    Answer = "553 \"" + shownTarget + "\": no permission to overwrite.";
    return;
  }
  // Nothing moved becomes a script a web server of the engine runs, nor leaves or takes a
  // place on the way of a program it runs: a name the folder does not take. The tree is
  // judged and moved with no name made in it meanwhile.
  const bool folder = shell::IsExistingFolder(source);
  const accounts::NameMaking making(folder);
  if (accounts::WebProgramsPass(source) ||
      (folder ? accounts::WebServersRunTree(source, target) : accounts::WebServersRunFile(target))) {
    Answer = replies::kInvalidParameter;
    return;
  }
  c->RenameTarget = target;
  // rename(2) replaces an existing file atomically: the old file is never lost first.
  const shell::FolderJail jail = JailOf(fc);
  const shell::JailedName from(jail, source), to(jail, target);
  if (!isNameSpaceRoot(fc, source) && from && to && ::renameat(from.dir(), from.name(), to.dir(), to.name()) == 0)
    Answer = "250 File/folder \"" + shell::LastPathComponent(shownSource) + "\" renamed to \"" +
             shell::LastPathComponent(stripped(shell::BackslashesToSlashes(shownTarget))) + "\".";
  else
    Answer = "450 File/folder \"" + shell::LastPathComponent(shownSource) + "\" can't be renamed.";
}

}  // namespace bv::ftp
