// The web file manager: rename, delete, create folder and remove folder, asked by a GET
// on a folder whose query starts with "command=". The answer is always the folder's
// listing page with a message; failures never become HTTP errors.
//
// Rules of the room:
//   - a command whose request carries an Origin or Referer naming another site (host
//     or port), or a Sec-Fetch-Site saying it crosses sites (a page that hides its
//     address), is refused with 403 and runs nothing: a page elsewhere must not make a
//     signed-in browser change files; requests with none of them (scripts, curl) run
//     (an upload into a folder obeys the same rule, FromAnotherSite);
//   - a name is one component of the requested folder: not empty, not "." or "..", no
//     '/', '\' or control character, and not starting with '>' (a path takes that for a
//     virtual folder, whose folder is the administrator's); anything else is a bad
//     parameter;
//   - the domain's folders (its home folder, its virtual folders' folders) are never
//     removed or renamed, whatever name reaches them;
//   - the path an operation acts on is computed once (TargetOf: where the folder's
//     links lead, the name itself kept) and the rights are judged on that same path;
//     the operation acts on the name in that folder opened as judged (a link put on
//     the way since makes it fail);
//   - only a rename's new name may name another folder ("/x" from the domain root,
//     "a/b" from the requested folder); it is normalised ('..' never above the root),
//     must stay in the domain's folders, and needs the rights of its own folder;
//   - a rename never makes a name a web server of the engine would run where it lands,
//     nor moves a folder where a script folder would lie at, in or below it, or where
//     a file of it has an extension mapped to run, and a new folder never gives a
//     served folder that cannot be resolved now a way to a script; no command makes,
//     removes or moves away a name on the way of a program a web server's settings
//     name by path (accounts::WebScriptGuard.h): the name is one the folder does not
//     take;
//   - a path that the disk resolves out of the domain's folders counts as missing;
//   - every change drops the cache entries of what it touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "engine/accounts/WebScriptGuard.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverCache.h"
#include "engine/web/httpRequestRules.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {
namespace {

constexpr const char* kBadRename = "Rename folder operation failed due to bad parameter definition";
constexpr const char* kBadRemove = "Remove folder operation failed due to bad parameter definition";
constexpr const char* kBadCreate = "Create folder operation failed due to bad parameter definition";

bool isSingleName(std::string_view name) {
  return shell::IsReachableName(name) && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// A new name: relative components or a path from the root; no '\' or control character.
bool isPathName(std::string_view name) { return !name.empty() && !shell::HoldsUnreachableNameByte(name); }

std::string quoted(const std::string& pattern, const std::string& a, const std::string& b = {}) {
  std::string out;
  size_t from = 0;
  int n = 0;
  for (size_t p = pattern.find("%s"); p != std::string::npos; p = pattern.find("%s", from)) {
    out.append(pattern, from, p - from);
    out += n++ == 0 ? a : b;
    from = p + 2;
  }
  out.append(pattern, from);
  return out;
}

std::string refusedName(const std::string& name) { return quoted("\"%s\": this folder does not take that name.", name); }

bool existsAsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

bool httpServerThread::TargetOf(httpServerClientClass* c, const std::string& name, std::string& path) {
  path.clear();
  if (!isSingleName(name)) return false;
  path = shell::JoinPath(c->Document, name);
  if (!c->ResolveAliases(path)) {
    path.clear();
    return false;
  }
  ResolveOnDisk(c, path, true);
  return true;
}

bool httpServerThread::FromAnotherSite(const httpServerClientClass* c) {
  return FetchedForAnotherSite(HeaderValue(c->RequestHeader, "Sec-Fetch-Site")) ||
         NamesAnotherSite(HeaderValue(c->RequestHeader, "Origin"), c->RequestHost) ||
         NamesAnotherSite(c->RequestReferer, c->RequestHost);
}

void httpServerThread::FileManager(httpServerClientClass* c, net::THttpGetFlag& flag) {
  // The commands are plain links a browser follows with the account's credentials: one
  // that another site's page made it follow is refused.
  if (FromAnotherSite(c)) {
    flag = net::hg403;
    return;
  }
  const std::string& query = c->Params;
  std::string command = query, second, third;
  if (const size_t amp = query.find('&'); amp != std::string::npos) {
    command = query.substr(0, amp);
    if (query.back() != '&') {
      second = query.substr(amp + 1);
      if (const size_t amp2 = second.find('&'); amp2 != std::string::npos && second.back() != '&') {
        third = second.substr(amp2 + 1);
        second.resize(amp2);
      }
    }
  }
  const bool nameValid = shell::StartsWithText(second, "fileName=");
  const bool newNameValid = nameValid && shell::StartsWithText(third, "newFileName=");
  const std::string name = nameValid ? net::Httpsrv::UrlDecode(second.substr(second.find('=') + 1)) : std::string();
  const std::string newName =
      newNameValid ? net::Httpsrv::UrlDecode(third.substr(third.find('=') + 1)) : std::string();

  std::string target;
  std::optional<shell::perDirectoryPermissions> rights;
  if (TargetOf(c, name, target)) rights = RightsOn(c, target);
  const bool ok = nameValid && rights.has_value() && !target.empty();

  std::string message;
  if (shell::SameText(command, "command=rename")) {
    message = ok && newNameValid ? RenameWebObject(name, newName, rights, c) : kBadRename;
  } else if (shell::SameText(command, "command=rmdir") || !rights) {
    message = ok ? RemoveWebFolder(name, c, rights) : kBadRemove;
  } else if (shell::SameText(command, "command=mkdir")) {
    message = ok ? CreateWebFolder(name, c, rights) : kBadCreate;
  } else if (shell::SameText(command, "command=delete")) {
    message = ok ? DeleteWebFile(name, c, rights) : kBadRemove;
  }
  if (cache_) cache_->RemoveWebFolderListings(serverName_, c->SiteName, c->Document);
  SendFolderListing(c, c->FolderRights, message, flag, true);
}

std::string httpServerThread::ChargedAccount(const accounts::httpDomainPermissions& domain, const std::string& path,
                                             const std::string& actor) {
  return shell::ChargedAccountOf(path, domain.GetQuotaEnabled(), actor,
                                 [&domain](std::string_view name) { return domain.FindUser(name) != nullptr; });
}

std::string httpServerThread::DeleteWebFile(const std::string& name, httpServerClientClass* c,
                                            const std::optional<shell::perDirectoryPermissions>& rights) {
  if (!rights || !rights->Delete) return "No permission to delete files.";
  std::string path;
  if (!TargetOf(c, name, path) || !InsideDomain(*c->Domain, path) || !existsAsFile(path))
    return "No such file exists.";
  if (accounts::WebProgramsPass(path)) return refusedName(name);
  const std::string owner = ChargedAccount(*c->Domain, path, c->AccountName);
  const int64_t size = shell::FileSizeOf(path);
  const shell::JailedName at(JailOf(*c->Domain), path);
  if (!at || ::unlinkat(at.dir(), at.name(), 0) != 0) return "File cannot be removed from this folder.";
  if (cache_) cache_->RemoveEntriesUnder(path);
  if (!owner.empty()) c->Domain->AddUsageQuota(owner, -size);
  return quoted("File \"%s\" deleted.", name);
}

std::string httpServerThread::CreateWebFolder(const std::string& name, httpServerClientClass* c,
                                              const std::optional<shell::perDirectoryPermissions>& rights) {
  if (!rights || !rights->CreateFolder)
    return "You do not have the permission to create a directory within this folder.";
  std::string path;
  if (!TargetOf(c, name, path) || !InsideDomain(*c->Domain, path)) return quoted("\"%s\": can''t create folder.", name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return quoted("\"%s\": file or folder already exists.", name);
  const accounts::NameMaking making(false);
  if (accounts::WebServersRunNewFolder(path)) return refusedName(name);
  const shell::JailedName at(JailOf(*c->Domain), path);
  if (!at || ::mkdirat(at.dir(), at.name(), 0777) != 0) return quoted("\"%s\": can''t create folder.", name);
  if (cache_) cache_->RemoveEntriesUnder(path);
  return quoted("\"%s\": folder created.", name);
}

std::string httpServerThread::RemoveWebFolder(const std::string& name, httpServerClientClass* c,
                                              const std::optional<shell::perDirectoryPermissions>& rights) {
  if (!rights || !rights->RemoveFolder)
    return "You do not have the permission to delete a directory within this folder.";
  std::string path;
  if (!TargetOf(c, name, path) || !InsideDomain(*c->Domain, path) || !shell::IsExistingFolder(path))
    return quoted("\"%s\": no such folder.", name);
  if (accounts::WebProgramsPass(path)) return refusedName(name);
  const shell::JailedName at(JailOf(*c->Domain), path);
  if (IsDomainFolder(*c->Domain, path) || !at || ::unlinkat(at.dir(), at.name(), AT_REMOVEDIR) != 0)
    return quoted("\"%s\": can't remove folder.", name);
  if (cache_) cache_->RemoveEntriesUnder(path);
  return quoted("\"%s\": folder removed.", name);
}

std::string httpServerThread::RenameWebObject(const std::string& name, const std::string& newName,
                                              const std::optional<shell::perDirectoryPermissions>& rights,
                                              httpServerClientClass* c) {
  std::string source;
  if (!TargetOf(c, name, source)) return quoted("\"%s\": no such file or folder.", name);
  const bool sourceIsFolder = shell::IsExistingFolder(source);
  if (!rights || !(sourceIsFolder ? rights->RemoveFolder : rights->Delete))
    return "You do not have the permission to rename this object.";
  const bool quotas = c->Domain->GetQuotaEnabled();
  std::string wanted = newName;
  if (quotas) {
    const std::string tag = shell::OwnerTagOf(source);
    if (!tag.empty()) wanted = shell::AddOwnerTag(wanted, tag);
  }
  // The destination: from the domain root ("/x"), or from the requested folder.
  std::string destination;
  const std::string home = c->Domain->GetHomeFolder();
  bool valid = isPathName(wanted);
  if (valid && wanted.front() == '/') {
    valid = shell::MapVirtualPath(home, wanted, destination);
  } else if (valid) {
    valid = shell::NormalisePath(shell::JoinPath(c->Document, wanted), destination, false);
  }
  if (valid && !c->ResolveAliases(destination)) valid = false;
  if (valid) ResolveOnDisk(c, destination, true);
  if (valid) {
    std::string root;
    valid = RootFolderOf(*c->Domain, destination, root) >= 0 && destination != root &&
            InsideDomain(*c->Domain, destination);
  }
  const auto destRights = valid ? RightsOn(c, shell::FolderOfPath(destination)) : std::nullopt;
  if (!destRights || !(sourceIsFolder ? destRights->CreateFolder : destRights->Upload))
    return "You do not have the permission to write to the destination folder.";
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0 || shell::OwnerTaggedFileExists(destination, quotas))
    return quoted("\"%s\": file already exists.", newName);
  if (!InsideDomain(*c->Domain, source) || ::lstat(source.c_str(), &st) != 0)
    return quoted("\"%s\": no such file or folder.", name);
  // Nothing a client renames becomes a program a server runs, nor leaves or takes a place
  // on the way of one; a tree is judged and moved with no name made in it meanwhile.
  const accounts::NameMaking making(sourceIsFolder);
  std::string landing = destination;
  shell::StripTrailingSlash(landing);
  if (accounts::WebProgramsPass(source)) return refusedName(name);
  if (sourceIsFolder ? accounts::WebServersRunTree(source, landing) : accounts::WebServersRunFile(landing))
    return refusedName(newName);
  const shell::FolderJail jail = JailOf(*c->Domain);
  const shell::JailedName from(jail, source), to(jail, destination);
  if (IsDomainFolder(*c->Domain, source) || !from || !to ||
      ::renameat(from.dir(), from.name(), to.dir(), to.name()) != 0)
    return quoted("File \"%s\" can't be renamed.", name);
  if (cache_) {
    cache_->RemoveEntriesUnder(source);
    cache_->RemoveEntriesUnder(destination);
  }
  return quoted("Object \"%s\" renamed to \"%s\".", name, newName);
}

}  // namespace bv::web
