/*
 * Keeps the administrators in memory as a list guarded by one recursive lock. Load rebuilds the
 * list from the file and Save or Snapshot write it back through writeSection, while every lookup
 * goes through Find and hands the work to the matching AdminUser. The lock is recursive because
 * public methods such as IsSuper and Authenticate call Find, and each other, while already holding
 * it.
 */
#include "engine/admin/AdminPermissions.h"

#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "protocol/CommaText.h"

namespace bv::admin {

using Guard = std::lock_guard<std::recursive_mutex>;

AdminPermissions::AdminPermissions() { Load(); }

AdminPermissions::~AdminPermissions() = default;

void AdminPermissions::Load() {
  Guard g(lock_);
  // Clearing first makes a reload drop administrators that are no longer in the file; only the
  // Users key decides who exists.
  users_.clear();
  shell::ServerIni ini = shell::ServerIni::File(kAdminUsersFile);
  std::vector<std::string> names;
  if (ini) names = protocol::CommaText::split(ini->ReadString(kAdminSection, shell::names::kAdminUsers, ""));
  for (const auto& n : names) {
    // Root is skipped here so it is always added last below, whatever its place in the Users list.
    if (n.empty() || SameAdminName(n, kRootAdmin)) continue;
    // AddAdmin refuses a name already present, so for a repeated name only the first one's keys
    // are loaded.
    if (AddAdmin(n, "") && ini) Find(n)->Load(*ini);
  }
  AddAdmin(kRootAdmin, "");
  AdminUser* root = Find(kRootAdmin);
  if (ini) root->Load(*ini);
  // Set after root's own keys are loaded, so the file can never take super rights away from root.
  root->SetSuper(true);
}

namespace {

// Writes the whole [Admin Server] section anew: "Users" in reverse list order, then each
// administrator's keys.
void writeSection(shell::IniFile& ini, const std::vector<std::unique_ptr<AdminUser>>& users) {
  // Erasing the whole section is what removes the keys of deleted administrators from the file.
  ini.EraseSection(kAdminSection);
  std::vector<std::string> names;
  // Root, which Load always puts last, is therefore written first in Users.
  for (auto it = users.rbegin(); it != users.rend(); ++it) names.push_back((*it)->Name());
  ini.WriteString(kAdminSection, shell::names::kAdminUsers, protocol::CommaText::join(names));
  for (auto it = users.rbegin(); it != users.rend(); ++it) (*it)->Save(ini);
}

}  // namespace

bool AdminPermissions::Save(shell::StoreJournal* journal) const {
  Guard g(lock_);
  shell::ServerIni ini = shell::ServerIni::File(kAdminUsersFile);
  if (!ini) return false;
  writeSection(*ini, users_);
  // Set before UpdateFile writes, so the new file gets this mode.
  ini->SetFileMode(0600);
  return ini->UpdateFile(journal);
}

std::string AdminPermissions::Snapshot() const {
  Guard g(lock_);
  shell::IniFile ini;
  // Builds the same text Save would write, in a file object held only in memory, so comparing two
  // snapshots touches no disk.
  writeSection(ini, users_);
  return ini.ToText();
}

AdminUser* AdminPermissions::Find(std::string_view name) const {
  Guard g(lock_);
  for (const auto& u : users_)
    if (SameAdminName(u->Name(), name)) return u.get();
  return nullptr;
}

bool AdminPermissions::Authenticate(std::string_view name, std::string_view password,
                                    bool peerIsLoopback) const {
  Guard g(lock_);
  const AdminUser* u = Find(name);
  if (!u) {
    // Same work as for a known name, so the answer time does not tell names apart.
    (void)ConstantTimeEquals(password, password);
    return false;
  }
  if (!u->PasswordMatches(password)) return false;
  // The password must match first; an empty one then passes only when the peer is loopback.
  return peerIsLoopback || !u->PasswordEmpty();
}

bool AdminPermissions::IsSuper(std::string_view name, std::string_view password,
                               bool peerIsLoopback) const {
  Guard g(lock_);
  // Find cannot return null here: Authenticate just found the name, and the lock held since then
  // keeps the list unchanged.
  return Authenticate(name, password, peerIsLoopback) && Find(name)->IsSuper();
}

bool AdminPermissions::AddAdmin(std::string_view name, std::string_view password) {
  Guard g(lock_);
  if (Find(name)) return false;
  auto u = std::make_unique<AdminUser>(std::string(name), std::string(password));
  // A new administrator starts without super rights and with an FTP user limit of 0.
  u->SetSuper(false);
  u->SetFTPUserLimit(0);
  users_.push_back(std::move(u));
  return true;
}

bool AdminPermissions::RemoveAdmin(std::string_view name) {
  Guard g(lock_);
  // Root can never be removed. Erasing destroys the AdminUser, so pointers earlier handed out by
  // Find for it become invalid.
  if (SameAdminName(name, kRootAdmin)) return false;
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if (SameAdminName((*it)->Name(), name)) {
      users_.erase(it);
      return true;
    }
  }
  return false;
}

bool AdminPermissions::ChangePassword(std::string_view name, std::string_view password) {
  Guard g(lock_);
  AdminUser* u = Find(name);
  if (!u) return false;
  // Both the name and the password are set from the arguments, so the stored name becomes the one
  // passed here.
  u->SetNameAndPassword(name, password);
  return true;
}

bool AdminPermissions::ResetPassword(std::string_view name) {
  Guard g(lock_);
  AdminUser* u = Find(name);
  if (!u) return false;
  // The default password is derived from the name as stored, not as passed.
  u->SetPassword(DefaultAdminPassword(u->Name()));
  return true;
}

std::vector<std::string> AdminPermissions::GetAdminNames() const {
  Guard g(lock_);
  std::vector<std::string> out;
  for (const auto& u : users_) out.push_back(u->Name());
  return out;
}

std::vector<std::string> AdminPermissions::GetPaths(std::string_view name) const {
  Guard g(lock_);
  const AdminUser* u = Find(name);
  return u ? u->GetPaths() : std::vector<std::string>{};
}

void AdminPermissions::SetPaths(std::string_view name, const std::vector<std::string>& paths) {
  Guard g(lock_);
  if (AdminUser* u = Find(name)) u->SetPaths(paths);
}

bool AdminPermissions::IsPathAllowed(std::string_view name, std::string& path) const {
  Guard g(lock_);
  const AdminUser* u = Find(name);
  return u && u->IsPathAllowed(path);
}

bool AdminPermissions::HoldsFTPServer(std::string_view name, std::string_view server) const {
  Guard g(lock_);
  const AdminUser* u = Find(name);
  return u && u->HoldsFTPServer(server);
}

bool AdminPermissions::HoldsWebServer(std::string_view name, std::string_view server) const {
  Guard g(lock_);
  const AdminUser* u = Find(name);
  return u && u->HoldsWebServer(server);
}

bool AdminPermissions::HoldsHTTPDomain(std::string_view name, std::string_view server,
                                       std::string_view domain) const {
  Guard g(lock_);
  const AdminUser* u = Find(name);
  return u && u->HoldsHTTPDomain(server, domain);
}

void AdminPermissions::SetSettings(std::string_view name, const std::vector<std::string>& ftpServers,
                                   bool super, const std::vector<std::string>& webDomains,
                                   int32_t limit) {
  Guard g(lock_);
  AdminUser* u = Find(name);
  // An unknown name is ignored without any report to the caller.
  if (!u) return;
  u->SetFTPServers(ftpServers);
  u->SetHTTPDomains(webDomains);
  u->SetSuper(super);
  u->SetFTPUserLimit(limit);
}

bool AdminPermissions::AddOwnedFTPAccount(std::string_view account, std::string_view server,
                                          std::string_view name) {
  Guard g(lock_);
  AdminUser* u = Find(name);
  return u && u->AddOwnedFTPAccount(server, account);
}

void AdminPermissions::DecrementFTPUserCounts(std::string_view server) {
  Guard g(lock_);
  // Applied to every administrator, whether or not it holds that server.
  for (auto& u : users_) u->DecrementFTPUserCount(server);
}

bool AdminPermissions::RootPasswordEmpty() const {
  Guard g(lock_);
  const AdminUser* root = Find(kRootAdmin);
  return root && root->PasswordEmpty();
}

}  // namespace bv::admin
