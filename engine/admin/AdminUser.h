// AdminUser: one administrator of the engine (not an FTP or web account).
//
// An administrator is super (may do everything) or delegated: it manages only the FTP
// servers and web domains assigned to it, browses only its folders, and creates FTP
// accounts up to a quota per held FTP server. Names compare ignoring ASCII case,
// passwords exactly (in constant time).
//
// List entries keep the stored text forms:
//   FTP servers  "server*counter"   (counter starts at 1 when assigned)
//   web domains  "server*domain"
//   owned FTP    "server*account"   (lower case)
//   paths        absolute folders
//
// Thread: every operation takes the object's own lock; the object is owned by
// AdminPermissions.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/AdminPasswords.h"

namespace bv::shell {
class IniFile;
}

namespace bv::admin {

inline constexpr std::string_view kRootAdmin = "root";
inline constexpr std::string_view kAdminSection = "Admin Server";
inline constexpr std::string_view kAdminUsersFile = "AdminServerUsers.ini";

// The password a new or reset administrator gets (protocol/AdminPasswords.h).
using protocol::DefaultAdminPassword;

bool SameAdminName(std::string_view a, std::string_view b);
// Compares in time that depends only on the lengths, not on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

class AdminUser {
 public:
  AdminUser(std::string name, std::string password);

  // The administrator's keys in [Admin Server] of the administrators file.
  void Load(const shell::IniFile& ini);
  void Save(shell::IniFile& ini) const;

  std::string Name() const;
  void GetNameAndPassword(std::string& name, std::string& password) const;
  void SetNameAndPassword(std::string_view name, std::string_view password);
  void SetPassword(std::string_view password);
  bool PasswordMatches(std::string_view password) const;
  bool PasswordEmpty() const;

  bool IsSuper() const;
  void SetSuper(bool value);
  int32_t GetFTPUserLimit() const;
  void SetFTPUserLimit(int32_t value);

  std::vector<std::string> GetPaths() const;
  void SetPaths(const std::vector<std::string>& paths);
  // Super: true, path unchanged. Otherwise path becomes its absolute, normalised form
  // with a trailing '/', and the result is true when it lies in one of the folders
  // (whole path components; symbolic links resolved where the path exists).
  bool IsPathAllowed(std::string& path) const;

  bool HoldsFTPServer(std::string_view server) const;
  bool HoldsWebServer(std::string_view server) const;
  bool HoldsHTTPDomain(std::string_view server, std::string_view domain) const;
  std::vector<std::string> GetFTPServerNames() const;
  std::vector<std::string> GetFTPServers() const;  // the stored entries
  void SetFTPServers(const std::vector<std::string>& items);
  std::vector<std::string> GetHTTPDomains() const;
  void SetHTTPDomains(const std::vector<std::string>& items);
  std::vector<std::string> GetOwnedFTPAccounts() const;

  int32_t GetRemainingFTPUsers(std::string_view server) const;
  int32_t IncrementFTPUserCount(std::string_view server);
  int32_t DecrementFTPUserCount(std::string_view server);
  bool OwnsFTPAccount(std::string_view account, std::string_view server) const;
  bool AddOwnedFTPAccount(std::string_view server, std::string_view account);

 private:
  int32_t changeCount(std::string_view server, int32_t delta);

  mutable std::mutex lock_;
  std::string name_;
  std::string password_;
  bool super_ = false;
  int32_t ftpUserLimit_ = 0;
  std::vector<std::string> paths_;
  std::vector<std::string> ftpServers_;
  std::vector<std::string> webDomains_;
  std::vector<std::string> ownedFtp_;
};

}  // namespace bv::admin
