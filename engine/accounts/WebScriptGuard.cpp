#include "engine/accounts/WebScriptGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/FolderJail.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/UploadMarks.h"
#include "platform/ReadMostlyLock.h"

namespace bv::accounts {
namespace {

plat::ReadMostlyLock& nameLock() {
  static plat::ReadMostlyLock lock;
  return lock;
}

std::mutex& listLock() {
  static std::mutex lock;
  return lock;
}

std::vector<const httpServerPermissions*>& listed() {
  static std::vector<const httpServerPermissions*> servers;
  return servers;
}

// What one web server answers a question with: its script tables, and the folders each
// of its domains serves.
struct ServerView {
  httpScriptRules rules;
  std::vector<std::vector<std::string>> domains;
};

// Every listed server, or (with an extension) those whose tables list it: no other may
// run a file of it.
std::vector<ServerView> viewsOf(std::optional<std::string_view> extension) {
  std::vector<ServerView> views;
  std::lock_guard<std::mutex> guard(listLock());
  for (const httpServerPermissions* server : listed()) {
    if (extension && !server->MayRunExtension(*extension)) continue;
    ServerView view{server->GetScriptRules(), {}};
    for (const httpDomainPtr& domain : server->GetDomainsSnapshot()) view.domains.push_back(domain->GetServedFolders());
    views.push_back(std::move(view));
  }
  return views;
}

std::string withoutTrailingSlash(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Where a request reaches the name in folder through a domain serving these folders:
// the folder as the request resolves it, the name kept (it is judged as what it will
// be, not as what may be there now). None when the domain does not serve the folder.
std::optional<std::string> servedAt(const shell::FolderJail& jail, std::string_view folder, std::string_view name) {
  std::string asked(folder), resolved;
  shell::AddTrailingSlash(asked);
  if (!jail.Resolve(asked, resolved)) return std::nullopt;
  return shell::JoinPath(resolved, name);
}

// The path where its links lead, the part that does not exist yet as named.
std::optional<std::string> realOf(std::string_view path) {
  static const shell::FolderJail everything({"/"});
  std::string real;
  if (!everything.Resolve(withoutTrailingSlash(path), real)) return std::nullopt;
  return real;
}

// Whether a file below folder has a name that one of the rules maps, or is a web upload
// under way; true when the tree cannot be read whole (what is not seen is not shown
// harmless). Links are not followed.
bool treeHoldsMapped(const std::string& folder, const std::vector<const httpScriptRules*>& rules) {
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    const int fd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0) ::close(fd);
      return true;
    }
    bool mapped = false;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
      }
      if (type == DT_DIR) {
        pending.push_back(shell::JoinPath(current, name));
        continue;
      }
      if (name.starts_with(shell::kUploadHiddenPrefix)) {
        mapped = true;
        break;
      }
      std::string extension = shell::FileExtensionOf(name);
      if (!extension.empty()) extension.erase(0, 1);
      mapped = std::any_of(rules.begin(), rules.end(),
                           [&extension](const httpScriptRules* r) { return r->MapsExtension(extension); });
      if (mapped) break;
    }
    ::closedir(dir);
    if (mapped) return true;
  }
  return false;
}

}  // namespace

NameMaking::NameMaking(bool treeMove) : treeMove_(treeMove) {
  if (treeMove_)
    nameLock().lock();
  else
    nameLock().lock_shared();
}

NameMaking::~NameMaking() {
  if (treeMove_)
    nameLock().unlock();
  else
    nameLock().unlock_shared();
}

void ListWebServer(const httpServerPermissions& server) {
  std::lock_guard<std::mutex> guard(listLock());
  listed().push_back(&server);
}

void UnlistWebServer(const httpServerPermissions& server) {
  std::lock_guard<std::mutex> guard(listLock());
  std::erase(listed(), &server);
}

bool WebServersRunFile(std::string_view path) {
  std::string folder, extension;
  if (!ScriptKeyOf(path, folder, extension)) return false;
  const std::string name = shell::LastPathComponent(path);
  for (const ServerView& view : viewsOf(extension)) {
    for (const std::vector<std::string>& folders : view.domains) {
      const std::optional<std::string> landing = servedAt(shell::FolderJail(folders), folder, name);
      if (landing && view.rules.KindOfFile(*landing) != skNone) return true;
    }
  }
  return false;
}

bool WebServersRunTree(std::string_view from, std::string_view to) {
  const std::string target = withoutTrailingSlash(to);
  const std::string name = shell::LastPathComponent(target);
  const std::string parent = shell::FolderOfPath(target);
  const std::optional<std::string> real = realOf(parent);
  std::vector<const httpScriptRules*> mapping;  // of the servers that serve it and map extensions
  const std::vector<ServerView> views = viewsOf(std::nullopt);
  for (const ServerView& view : views) {
    bool serves = false;
    for (const std::vector<std::string>& folders : view.domains) {
      const shell::FolderJail jail(folders);
      if (const std::optional<std::string> landing = servedAt(jail, parent, name)) {
        serves = true;
        if (view.rules.ScriptFolderMeets(*landing + "/")) return true;
      }
      // A folder of the domain that is absent now and would lie in the moved tree: the
      // move makes it, and the domain serves it by its configured name.
      for (const std::string& configured : folders) {
        if (!real || jail.Reaches(configured)) continue;
        const std::optional<std::string> made = realOf(configured);
        if (!made || !shell::IsPathInside(shell::JoinPath(*real, name), *made)) continue;
        serves = true;
        if (view.rules.ScriptFolderMeets(withoutTrailingSlash(configured) + "/")) return true;
      }
    }
    if (serves && view.rules.MapsAnyExtension()) mapping.push_back(&view.rules);
  }
  return !mapping.empty() && treeHoldsMapped(withoutTrailingSlash(from), mapping);
}

}  // namespace bv::accounts
