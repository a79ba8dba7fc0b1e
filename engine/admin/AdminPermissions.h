// AdminPermissions: the engine's administrators, kept in "AdminServerUsers.ini" of the
// configuration folder, section [Admin Server].
//
//   AdminPermissions admins;              // loads the file; "root" always exists, super
//   admins.Authenticate(name, pw, peerIsLoopback)
//   admins.IsSuper(name, pw, peerIsLoopback)
//   admins.AddAdmin(name, pw) / RemoveAdmin(name) / ChangePassword / ResetPassword ...
//   admins.Save(journal)                  // atomic rewrite of the file (mode 0600), kept by
//                                         // the journal (StoreWatch.h)
//
// Authentication: the name compares ignoring case, the password exactly and in constant
// time. An administrator whose password is empty (root until one is set) is accepted
// only from a loopback peer.
//
// Saving writes the whole [Admin Server] section anew, so the keys of removed
// administrators leave the file. The engine saves after every request that changed an
// administrator, and at shutdown.
//
// Thread: thread-safe (list lock plus each AdminUser's lock); the engine uses it on the
// service thread. Find hands out a pointer that stays valid until that administrator is
// removed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/admin/AdminUser.h"

namespace bv::shell {
class StoreJournal;
}

namespace bv::admin {

class AdminPermissions {
 public:
  // Loads the administrators file (a missing or unreadable file: root alone, empty
  // password).
  AdminPermissions();
  ~AdminPermissions();

  void Load();
  // False when the file could not be written (the file on disk is then unchanged).
  bool Save(shell::StoreJournal* journal) const;
  // The administrators as the file would hold them (compared before and after a request
  // to tell whether it changed any).
  std::string Snapshot() const;

  AdminUser* Find(std::string_view name) const;
  bool Authenticate(std::string_view name, std::string_view password, bool peerIsLoopback) const;
  bool IsSuper(std::string_view name, std::string_view password, bool peerIsLoopback) const;

  bool AddAdmin(std::string_view name, std::string_view password);
  bool RemoveAdmin(std::string_view name);
  bool ChangePassword(std::string_view name, std::string_view password);
  bool ResetPassword(std::string_view name);
  std::vector<std::string> GetAdminNames() const;

  std::vector<std::string> GetPaths(std::string_view name) const;
  void SetPaths(std::string_view name, const std::vector<std::string>& paths);
  bool IsPathAllowed(std::string_view name, std::string& path) const;
  bool HoldsFTPServer(std::string_view name, std::string_view server) const;
  bool HoldsWebServer(std::string_view name, std::string_view server) const;
  bool HoldsHTTPDomain(std::string_view name, std::string_view server, std::string_view domain) const;

  void SetSettings(std::string_view name, const std::vector<std::string>& ftpServers, bool super,
                   const std::vector<std::string>& webDomains, int32_t limit);
  bool AddOwnedFTPAccount(std::string_view account, std::string_view server, std::string_view name);
  void DecrementFTPUserCounts(std::string_view server);

  // True when the root administrator has no password (the engine warns at start).
  bool RootPasswordEmpty() const;

 private:
  mutable std::recursive_mutex lock_;
  std::vector<std::unique_ptr<AdminUser>> users_;
};

}  // namespace bv::admin
