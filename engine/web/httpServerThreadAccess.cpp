// What the server thread decides for every request before its method runs: the
// admission rules (address, country, host name), the account's rights on a path with
// the fallback to "Guest", and the domain's folders that a path may reach on the disk
// (a path is judged where its links lead: FolderJail).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/FolderJail.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "platform/ProcessLimits.h"

namespace bv::web {
namespace {

std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The documents this worker resolved lately (kSettingsMemo each): a keep-alive client
// asking for the same few paths costs no look-up of their links per request.
struct ResolvedPath {
  const void* domain = nullptr;
  std::string path, resolved;
  bool inside = false;
  std::chrono::steady_clock::time_point until{};
};
constexpr size_t kResolvedPaths = 16;
thread_local ResolvedPath resolvedPaths[kResolvedPaths];
thread_local size_t nextResolvedPath = 0;
// And the folders of the domain it resolved them in, found on the disk once a memo.
struct DomainFolders {
  const void* domain = nullptr;
  std::chrono::steady_clock::time_point until{};
  shell::FolderJail jail{{}};
};
thread_local DomainFolders domainFolders;

}  // namespace

bool httpServerThread::FolderUnreadable(httpServerClientClass* c, const std::string& folder) {
  if (!c->Domain) return false;
  std::string root;
  const int rootFd = RootFolderOf(*c->Domain, folder, root);
  const int fd = rootFd < 0 ? -1
                            : shell::FolderJail::OpenBeneath(rootFd, std::string_view(folder).substr(root.size()),
                                                             O_RDONLY | O_DIRECTORY);
  if (fd < 0 && plat::ShortOfResources(errno)) {
    c->ShortOf = errno;  // not to be read now: answered 503
    return true;
  }
  if (rootFd < 0) return false;
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return RefusedRead(c, folder, errno);
}

shell::FolderJail httpServerThread::JailOf(const accounts::httpDomainPermissions& domain) const {
  return shell::FolderJail(domain.GetServedFolders());
}

void httpServerThread::ResolveOnDisk(httpServerClientClass* c, std::string& path, bool keepLastName) {
  if (!c->Domain || path.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!keepLastName) {
    for (const ResolvedPath& r : resolvedPaths) {
      if (r.domain == c->Domain.get() && now < r.until && r.path == path) {
        if (r.inside) path = r.resolved;
        return;
      }
    }
  }
  if (domainFolders.domain != c->Domain.get() || now >= domainFolders.until) {
    domainFolders.jail = JailOf(*c->Domain);
    domainFolders.domain = c->Domain.get();
    // A jail that could not find its folders for want of descriptors is made again.
    domainFolders.until = domainFolders.jail.ShortOf() != 0 ? now : now + kSettingsMemo;
  }
  std::string resolved;
  const bool inside = domainFolders.jail.Resolve(path, resolved, keepLastName);
  if (!inside && plat::ShortOfResources(errno)) {
    c->ShortOf = errno;  // nothing is known of the path: not kept either
    return;
  }
  if (!keepLastName) {
    ResolvedPath& r = resolvedPaths[nextResolvedPath++ % kResolvedPaths];
    r.domain = c->Domain.get();
    r.path = path;
    r.resolved = resolved;
    r.inside = inside;
    r.until = now + kSettingsMemo;
  }
  // A path that leads out stays as named: it counts as missing where it is used.
  if (inside) path = std::move(resolved);
}

bool httpServerThread::MayDownload(httpServerClientClass* c, const std::string& path) {
  const std::string folder = shell::FolderOfPath(path);
  const auto rights = RightsOn(c, path);
  if (!rights || !rights->Download) return false;
  const bool inherit = rights->Inherit != 0;
  if (!c->Domain->HasPath(folder, c->AccountName, inherit) &&
      (shell::SameText(c->AccountName, shell::names::kGuestAccount) ||
       !c->Domain->HasPath(folder, shell::names::kGuestAccount, inherit)))
    return false;
  return c->Domain->Authorize(c->AccountName, c->Password, folder);
}

bool httpServerThread::RefusedRead(httpServerClientClass* c, const std::string& path, int error) {
  if (error != EACCES && error != EPERM) return false;
  // The engine may not read what the domain serves: the administrator learns it here,
  // the client gets 403 (mode 2 logs the request with that status).
  if (c->Domain && c->LogMode == 1)
    WriteDomainLog(c->Domain.get(),
                   "! HTTP cannot read " + path + " for " + c->PeerAddr() + " (" + std::strerror(error) + ") " +
                       accounts::LogNowText(),
                   c->SiteName);
  return true;
}

bool httpServerThread::CheckClientAccess(httpServerClientClass* c) {
  c->Country = permissions_.GetCountryResolutionEnabled() ? permissions_.GetCountryName(c->PeerAddr()) : "-";
  if (c->Country.empty()) c->Country = "-";
  const std::string host = c->PeerHostName.empty() ? std::string("-") : c->PeerHostName;
  const std::string name = host != "-" && !host.empty() ? host : c->PeerAddr();
  if (permissions_.IsClientAllowed(c->PeerAddr(), c->Country, host)) {
    if (c->LogMode == 1)
      WriteDomainLog(permissions_.FindDomain(shell::names::kDefaultName).get(),
                     "! HTTP " + name + " (" + c->Country + ") connected " + accounts::LogNowText() + ")",
                     std::string(shell::names::kDefaultName));
    return true;
  }
  const int mode = c->LogMode;
  if (mode == 1) {
    WriteDomainLog(permissions_.FindDomain(shell::names::kDefaultName).get(),
                   "! HTTP " + name + " (" + c->Country +
                       ") is refused due to IP/domain/country access rules (contact server admin for access)" +
                       accounts::LogNowText() + ")",
                   std::string(shell::names::kDefaultName));
  } else if (mode == 2) {
    c->StatusText = "403";
    c->WriteAccessLog();
  }
  c->CloseDelayed();
  return false;
}

std::optional<shell::perDirectoryPermissions> httpServerThread::RightsOn(httpServerClientClass* c,
                                                                        const std::string& path) {
  if (!c->Domain) return std::nullopt;
  auto rights = c->Domain->GetPermissions(path, c->AccountName);
  if (!rights && !shell::SameText(c->AccountName, shell::names::kGuestAccount))
    rights = c->Domain->GetPermissions(path, shell::names::kGuestAccount);
  return rights;
}

bool httpServerThread::InsideDomain(const accounts::httpDomainPermissions& domain, const std::string& path) const {
  return JailOf(domain).Reaches(path);
}

bool httpServerThread::IsDomainFolder(const accounts::httpDomainPermissions& domain, const std::string& path) const {
  const std::string named = withoutTrailingSlash(path);
  for (const std::string& root : domain.GetServedFolders())
    if (withoutTrailingSlash(root) == named) return true;
  return false;
}

int httpServerThread::RootFolderOf(const accounts::httpDomainPermissions& domain, const std::string& path,
                                   std::string& root) {
  root.clear();
  // The innermost folder that holds the path, as FolderJail names resolved paths (an
  // alias's folder may lie in the home folder).
  for (const std::string& r : domain.GetServedFolders()) {
    const std::string candidate = withoutTrailingSlash(r);
    if (shell::IsPathInside(candidate, path) && candidate.size() > root.size()) root = candidate;
  }
  if (root.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::lock_guard<std::mutex> g(rootsLock_);
  if (auto it = rootFds_.find(root); it != rootFds_.end()) return it->second;
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) rootFds_.emplace(root, fd);
  return fd;
}

void httpServerThread::ForgetRootFolder(const std::string& root) {
  std::lock_guard<std::mutex> g(rootsLock_);
  if (auto it = rootFds_.find(root); it != rootFds_.end()) {
    ::close(it->second);
    rootFds_.erase(it);
  }
}

bool httpServerThread::ReverseLookupNeeded() const {
  // The name is wanted by the host-name rules and by every log line that names the
  // client, so it is looked up whenever domain resolution is on, rules or not.
  return permissions_.GetReverseDNSCheckEnabled();
}

}  // namespace bv::web
