// What the server thread decides for every request before its method runs: the
// admission rules (address, country, host name), the account's rights on a path with
// the fallback to "Guest", and the domain's folders that a path may reach on the disk;
// also the preparation of a domain (its listing icons).
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/httpServerPermissions.h"
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include "engine/shell/FolderJail.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {
namespace {

std::string nowText() { return accounts::LogDateTime(2, accounts::LocalTimeOf(::time(nullptr))); }

constexpr const char* kListingIcons[] = {"folder.gif", "binary.gif", "image.gif",
                                         "movie.gif",  "sound.gif",  "text.gif"};

// The folders of a domain a client may reach: its home folder and its aliases' folders.
std::vector<std::string> domainRoots(const accounts::httpDomainPermissions& domain) {
  std::vector<std::string> roots;
  if (std::string home = domain.GetHomeFolder(); !home.empty()) roots.push_back(std::move(home));
  for (const shell::aliasData& a : domain.GetVirtualFolderList()) roots.push_back(a.TargetPath);
  return roots;
}

std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

bool httpServerThread::CheckClientAccess(httpServerClientClass* c) {
  c->Country = permissions_.GetCountryResolutionEnabled() ? permissions_.GetCountryName(c->PeerAddr()) : "-";
  if (c->Country.empty()) c->Country = "-";
  const std::string host = c->PeerHostName.empty() ? std::string("-") : c->PeerHostName;
  const std::string name = host != "-" && !host.empty() ? host : c->PeerAddr();
  if (permissions_.IsClientAllowed(c->PeerAddr(), c->Country, host)) {
    if (c->LogMode == 1)
      WriteDomainLog(permissions_.FindDomain("Default").get(), "! HTTP " + name + " (" + c->Country + ") connected " + nowText() + ")",
                     "Default");
    return true;
  }
  const int mode = c->LogMode;
  if (mode == 1) {
    WriteDomainLog(permissions_.FindDomain("Default").get(),
                   "! HTTP " + name + " (" + c->Country +
                       ") is refused due to IP/domain/country access rules (contact server admin for access)" +
                       nowText() + ")",
                   "Default");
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
  if (!rights && !shell::SameText(c->AccountName, "Guest")) rights = c->Domain->GetPermissions(path, "Guest");
  return rights;
}

int httpServerThread::OpenInsideDomain(const accounts::httpDomainPermissions& domain, const std::string& path,
                                       int flags) const {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return -1;
  // Where the descriptor really leads, not where the name led a moment ago.
  char real[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), real, sizeof real - 1);
  if (n > 0) {
    const std::string target(real, static_cast<size_t>(n));
    for (const std::string& r : domainRoots(domain)) {
      char base[PATH_MAX];
      if (::realpath(withoutTrailingSlash(r).c_str(), base) && shell::IsPathInside(base, target)) return fd;
    }
  }
  ::close(fd);
  errno = EXDEV;
  return -1;
}

bool httpServerThread::InsideDomain(const accounts::httpDomainPermissions& domain, const std::string& path) const {
  return shell::FolderJail(domainRoots(domain)).Reaches(path);
}

int httpServerThread::RootFolderOf(const accounts::httpDomainPermissions& domain, const std::string& path,
                                   std::string& root) {
  root.clear();
  // Aliases name folders outside the home folder: a path in the home folder needs no
  // look at them.
  if (const std::string home = withoutTrailingSlash(domain.GetHomeFolder());
      !home.empty() && shell::IsPathInside(home, path)) {
    root = home;
  } else {
    for (const std::string& r : domainRoots(domain)) {
      const std::string candidate = withoutTrailingSlash(r);
      if (shell::IsPathInside(candidate, path) && candidate.size() > root.size()) root = candidate;
    }
  }
  if (root.empty()) return -1;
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

void httpServerThread::PrepareDomain(const std::string& pattern) {
  auto domain = permissions_.FindDomainPattern(pattern);
  if (domain) InstallListingIcons(domain->GetHomeFolder());
}

void httpServerThread::InstallListingIcons(const std::string& home) {
  if (home.empty()) return;
  namespace fs = std::filesystem;
  const fs::path source = fs::path(shell::ProgramFolder()) / "icons";
  const fs::path target = fs::path(home) / "icons";
  std::error_code ec;
  // The folder is made only when there is an icon to put into it.
  for (const char* icon : kListingIcons) {
    if (!fs::is_regular_file(source / icon, ec)) continue;
    fs::create_directories(target, ec);
    fs::copy_file(source / icon, target / icon, fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace bv::web
