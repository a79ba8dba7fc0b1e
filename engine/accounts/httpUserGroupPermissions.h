// One account of a web domain: a user or a group, with its password, limits, byte
// counters and quota, and its running requests.
//
// The account is stored as a section of the domain's account file, named after the
// account, with twelve keys: "Group", "Password" (every byte inverted), "UD Ratio",
// "Max Account Connections", "Max IP Connections", "Idle Timeout" (600 when missing or
// not a number), "Upload Bytes", "Download Bytes", "Usage Quota", "Maximum Quota",
// "Max Download Rate", "Max Upload Rate". The 64-bit values are read as decimal reals
// truncated toward zero ("1E2" is 100); a value that is no number reads as 0 and is
// logged. Running requests are never stored.
//
// A user falls back on its group for limits it does not set; those fallbacks live in
// the domain and go one level, to a group only.
//
// Ownership and threads: the domain creates accounts and holds them in shared_ptr;
// worker threads may keep an account after the domain dropped it, as long as the
// domain itself exists. Any thread may call any operation: the scalar fields share
// one lock, the request counts have their own, and neither is held while another lock
// is taken (nor while IniFileLock is taken).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/accounts/ConnectionCounter.h"

namespace bv::shell {
class IniFile;
}

namespace bv::accounts {

class httpDomainPermissions;

inline constexpr int kDefaultHttpIdleTimeout = 600;

class httpUserGroupPermissions {
 public:
  explicit httpUserGroupPermissions(httpDomainPermissions* owner);
  httpUserGroupPermissions(const httpUserGroupPermissions&) = delete;
  httpUserGroupPermissions& operator=(const httpUserGroupPermissions&) = delete;

  // Kind (true: group), name, then the section's values (from the given ini object, or
  // read from the account file when none).
  void Init(const std::string& name, bool isGroup, const shell::IniFile* ini = nullptr);
  // Sets the name. Renaming an account (exact comparison) erases the old name's section
  // and deletes its legacy rights file ("HTTP - user|group - <server> - <name>.hcf").
  void Rename(const std::string& name);
  void LoadFrom(const shell::IniFile& ini);
  void SaveTo(shell::IniFile& ini) const;
  bool Load();   // opens the account file itself
  bool Save();   // writes the section to disk itself
  // A removed account: its section is written, or erased when it was removed for good.
  void Flush();

  std::string GetName() const;
  bool GetIsGroup() const;
  void SetIsGroup(bool isGroup);
  std::string GetPassword() const;
  // False and no change for a password whose stored form would corrupt the file.
  bool SetPassword(const std::string& password);
  std::string GetGroupName() const;  // empty for a group
  // False and no change for a group account or a group the domain does not have.
  bool SetGroupName(const std::string& group);
  bool GetDeleted() const;
  void SetDeleted(bool deleted);

  double GetUDRatio() const;
  // Also sets both byte counters to 0.
  void SetUDRatio(double value);
  int32_t GetMaxAccountConnections() const;
  void SetMaxAccountConnections(int32_t value);
  int32_t GetMaxIPConnections() const;
  void SetMaxIPConnections(int32_t value);
  int32_t GetIdleTimeout() const;
  void SetIdleTimeout(int32_t value);
  int64_t GetMaxDownloadRate() const;
  void SetMaxDownloadRate(int64_t value);
  int64_t GetMaxUploadRate() const;
  void SetMaxUploadRate(int64_t value);
  int64_t GetUploadBytes() const;
  void SetUploadBytes(int64_t value);
  int64_t GetDownloadBytes() const;
  void SetDownloadBytes(int64_t value);
  int64_t GetUsageQuota() const;
  void SetUsageQuota(int64_t value);
  int64_t GetMaximumQuota() const;
  void SetMaximumQuota(int64_t value);
  void AddUploadBytes(int64_t count);
  void AddDownloadBytes(int64_t count);
  // A negative sum becomes 0.
  void AddUsageQuota(int64_t count);

  // Running requests (never below 0; an address whose count reaches 0 is dropped).
  int32_t GetAccountConnections() const;
  void IncAccountConnections();
  void DecAccountConnections();
  int32_t GetIPConnections(std::string_view address) const;
  void IncIPConnections(std::string_view address);
  void DecIPConnections(std::string_view address);
  size_t GetIPConnectionLineCount() const;
  // Both limits (0 = none) checked and both counts raised in one step.
  bool TryAddConnection(std::string_view address, int32_t maxAccount, int32_t maxAddress);
  void ReleaseConnection(std::string_view address);

 private:
  std::string LegacyRightsFile(const std::string& name, bool isGroup) const;

  httpDomainPermissions* const owner_;

  mutable std::mutex fieldLock_;
  std::string name_;
  std::string password_;
  bool isGroup_ = false;
  std::string groupName_;
  bool deleted_ = false;
  double udRatio_ = 0;
  int32_t maxAccountConnections_ = 0;
  int32_t maxIPConnections_ = 0;
  int32_t idleTimeout_ = 0;
  int64_t maxUploadRate_ = 0;
  int64_t maxDownloadRate_ = 0;
  int64_t uploadBytes_ = 0;
  int64_t downloadBytes_ = 0;
  int64_t usageQuota_ = 0;
  int64_t maximumQuota_ = 0;

  ConnectionCounter counter_;
};

}  // namespace bv::accounts
