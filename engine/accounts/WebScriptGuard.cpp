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

// The domain's folders as a request would reach them, those that cannot be resolved now
// standing where they would lead.
shell::FolderJail jailOf(const std::vector<std::string>& folders) {
  return shell::FolderJail(folders, shell::FolderJail::Unmade::WhereItWouldLead);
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

// Whether something put at place changes where a folder with this way leads: the place
// is a link met on it or a name still to be made, or lies above one.
bool onTheWay(const shell::FolderJail::Way& way, std::string_view place) {
  return std::any_of(way.trail.begin(), way.trail.end(),
                     [place](const std::string& p) { return shell::IsPathInside(place, p); });
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

// The names the path of each program a listed server runs by its settings passes, as
// the kernel takes it.
std::vector<std::string> programWays() {
  std::vector<std::string> programs;
  {
    std::lock_guard<std::mutex> guard(listLock());
    for (const httpServerPermissions* server : listed()) {
      const std::vector<std::string> paths = server->GetProgramPaths();
      programs.insert(programs.end(), paths.begin(), paths.end());
    }
  }
  std::vector<std::string> names;
  for (const std::string& program : programs) {
    const shell::FolderJail::Way way = shell::FolderJail::WouldLead(program);
    names.insert(names.end(), way.passed.begin(), way.passed.end());
  }
  return names;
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

bool WebProgramsPass(std::string_view path) {
  const std::string named = withoutTrailingSlash(path);
  const std::string name = shell::LastPathComponent(named);
  if (named.empty() || named.front() != '/' || name.empty() || name == "/") return false;
  const std::vector<std::string> ways = programWays();
  if (ways.empty()) return false;  // no program named by path: nothing to walk
  // Where the name lies: its folder where the links lead, as the kernel takes it. A walk
  // that stops (a loop of links, a folder that may not be searched) makes nothing there.
  const std::string folder = shell::FolderJail::WouldLead(shell::FolderOfPath(named)).leadsTo;
  if (folder.empty()) return false;
  const std::string place = shell::JoinPath(folder, name);
  return std::any_of(ways.begin(), ways.end(), [&place](const std::string& passed) {
    return shell::IsPathInside(place, passed);
  });
}

bool WebServersRunFile(std::string_view path) {
  if (WebProgramsPass(path)) return true;
  std::string folder, extension;
  const std::string name = shell::LastPathComponent(path);
  if (ScriptKeyOf(path, folder, extension)) {
    for (const ServerView& view : viewsOf(extension)) {
      for (const std::vector<std::string>& folders : view.domains) {
        const std::optional<std::string> landing = servedAt(jailOf(folders), folder, name);
        if (landing && view.rules.KindOfFile(*landing) != skNone) return true;
      }
    }
  }
  // A folder of a domain that cannot be resolved now and would lead to this very file: a
  // request would reach the file by the folder's configured path, and judge that name.
  const std::optional<std::string> real = realOf(shell::FolderOfPath(withoutTrailingSlash(path)));
  if (!real) return false;
  const std::string place = shell::JoinPath(*real, name);
  for (const ServerView& view : viewsOf(std::nullopt)) {
    for (const std::vector<std::string>& folders : view.domains) {
      for (const std::string& configured : folders) {
        const std::string named = withoutTrailingSlash(configured);
        const shell::FolderJail::Way way = shell::FolderJail::WouldLead(named);
        if (!way.resolvesNow && way.leadsTo == place && view.rules.KindOfFile(named) != skNone) return true;
      }
    }
  }
  return false;
}

bool WebServersRunTree(std::string_view from, std::string_view to) {
  if (WebProgramsPass(to)) return true;
  const std::string target = withoutTrailingSlash(to);
  const std::string name = shell::LastPathComponent(target);
  const std::string parent = shell::FolderOfPath(target);
  const std::optional<std::string> real = realOf(parent);
  const std::string place = real ? shell::JoinPath(*real, name) : std::string();
  std::vector<const httpScriptRules*> mapping;  // of the servers that serve it and map extensions
  std::vector<std::string> trees{withoutTrailingSlash(from)};
  const std::vector<ServerView> views = viewsOf(std::nullopt);  // mapping points into it
  for (const ServerView& view : views) {
    bool serves = false;
    for (const std::vector<std::string>& folders : view.domains) {
      if (const std::optional<std::string> landing = servedAt(jailOf(folders), parent, name)) {
        serves = true;
        if (view.rules.ScriptFolderMeets(*landing + "/")) return true;
      }
      // A folder of the domain that cannot be resolved now, on whose way the tree lands:
      // a move into it, which the domain serves by its configured name.
      for (const std::string& configured : folders) {
        const shell::FolderJail::Way way = shell::FolderJail::WouldLead(withoutTrailingSlash(configured));
        if (place.empty() || way.resolvesNow || !onTheWay(way, place)) continue;
        serves = true;
        if (view.rules.ScriptFolderMeets(withoutTrailingSlash(configured) + "/")) return true;
        if (isFolder(way.leadsTo)) trees.push_back(way.leadsTo);  // there already, served with it
      }
    }
    if (serves && view.rules.MapsAnyExtension()) mapping.push_back(&view.rules);
  }
  return !mapping.empty() && std::any_of(trees.begin(), trees.end(), [&mapping](const std::string& tree) {
           return treeHoldsMapped(tree, mapping);
         });
}

bool WebServersRunNewFolder(std::string_view path) {
  if (WebProgramsPass(path)) return true;
  const std::string target = withoutTrailingSlash(path);
  const std::optional<std::string> real = realOf(shell::FolderOfPath(target));
  if (!real) return false;
  const std::string made = shell::JoinPath(*real, shell::LastPathComponent(target));
  std::vector<const httpScriptRules*> mapping;
  std::vector<std::string> trees;
  const std::vector<ServerView> views = viewsOf(std::nullopt);  // mapping points into it
  for (const ServerView& view : views) {
    bool serves = false;
    for (const std::vector<std::string>& folders : view.domains) {
      for (const std::string& configured : folders) {
        const std::string named = withoutTrailingSlash(configured);
        if (shell::FolderJail::WouldLead(named).resolvesNow) continue;
        const shell::FolderJail::Way after = shell::FolderJail::WouldLead(named, made);
        if (!after.resolvesNow) continue;  // still missing something: what makes it is judged then
        serves = true;
        if (view.rules.ScriptFolderMeets(named + "/")) return true;
        if (!shell::IsPathInside(made, after.leadsTo) && isFolder(after.leadsTo)) trees.push_back(after.leadsTo);
      }
    }
    if (serves && view.rules.MapsAnyExtension()) mapping.push_back(&view.rules);
  }
  return !mapping.empty() && std::any_of(trees.begin(), trees.end(), [&mapping](const std::string& tree) {
           return treeHoldsMapped(tree, mapping);
         });
}

}  // namespace bv::accounts
