#include "engine/accounts/httpUserGroupPermissions.h"

#include <cmath>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

constexpr std::string_view kKeyGroup = "Group";
constexpr std::string_view kKeyPassword = "Password";
constexpr std::string_view kKeyRatio = "UD Ratio";
constexpr std::string_view kKeyMaxAccount = "Max Account Connections";
constexpr std::string_view kKeyMaxIP = "Max IP Connections";
constexpr std::string_view kKeyIdle = "Idle Timeout";
constexpr std::string_view kKeyUploadBytes = "Upload Bytes";
constexpr std::string_view kKeyDownloadBytes = "Download Bytes";
constexpr std::string_view kKeyUsage = "Usage Quota";
constexpr std::string_view kKeyMaximum = "Maximum Quota";
constexpr std::string_view kKeyDownRate = "Max Download Rate";
constexpr std::string_view kKeyUpRate = "Max Upload Rate";

int64_t SaturatedSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) sum = b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

}  // namespace

httpUserGroupPermissions::httpUserGroupPermissions(httpDomainPermissions* owner) : owner_(owner) {}

void httpUserGroupPermissions::Init(const std::string& name, bool isGroup, const shell::IniFile* ini) {
  SetIsGroup(isGroup);
  Rename(name);
  if (ini != nullptr) {
    LoadFrom(*ini);
  } else {
    Load();
  }
}

std::string httpUserGroupPermissions::LegacyRightsFile(const std::string& name, bool isGroup) const {
  if (owner_ == nullptr || !IsValidAccountName(name) || !IsValidAccountName(owner_->GetServerName())) return {};
  return shell::JoinPath(shell::ConfigFolder(), std::string("HTTP - ") + (isGroup ? "group - " : "user - ") +
                                                   owner_->GetServerName() + " - " + name + ".hcf");
}

void httpUserGroupPermissions::Rename(const std::string& name) {
  std::string old;
  bool isGroup;
  {
    std::lock_guard<std::mutex> guard(fieldLock_);
    old = name_;
    isGroup = isGroup_;
  }
  if (!old.empty() && old != name && owner_ != nullptr) {
    const std::string legacy = LegacyRightsFile(old, isGroup);
    if (!legacy.empty()) RemoveFile(legacy);
    if (IsValidAccountName(old)) shell::EraseIniSection(old, owner_->GetUsersGroupsFile());
  }
  std::lock_guard<std::mutex> guard(fieldLock_);
  name_ = name;
}

void httpUserGroupPermissions::LoadFrom(const shell::IniFile& ini) {
  const std::string section = GetName();
  auto warn = [&](std::string_view key, std::string_view value) {
    if (owner_ != nullptr) {
      owner_->Log("account " + section + ": \"" + std::string(key) + "\" value \"" + std::string(value) +
                  "\" is not a number; using 0");
    }
  };
  if (!GetIsGroup()) {
    const std::string group = ini.ReadString(section, kKeyGroup, "");
    if (!group.empty()) SetGroupName(group);
  }
  const std::string password = shell::InvertPasswordText(ini.ReadString(section, kKeyPassword, ""));
  const std::string ratioText = ini.ReadString(section, kKeyRatio, "0");
  double ratio = 0;
  if (!shell::ParseDouble(ratioText, ratio) || !std::isfinite(ratio)) {
    warn(kKeyRatio, ratioText);
    ratio = 0;
  }
  auto read64 = [&](std::string_view key) {
    const std::string text = ini.ReadString(section, key, "0");
    int64_t value = 0;
    if (!ParseTruncated(text, value)) {
      warn(key, text);
      value = 0;
    }
    return value;
  };
  const int32_t maxAccount = shell::StrToIntDef(ini.ReadString(section, kKeyMaxAccount, "0"), 0);
  const int32_t maxIP = shell::StrToIntDef(ini.ReadString(section, kKeyMaxIP, "0"), 0);
  const int32_t idle = shell::StrToIntDef(ini.ReadString(section, kKeyIdle, "600"), kDefaultHttpIdleTimeout);
  const int64_t uploadBytes = read64(kKeyUploadBytes);
  const int64_t downloadBytes = read64(kKeyDownloadBytes);
  const int64_t usage = read64(kKeyUsage);
  const int64_t maximum = read64(kKeyMaximum);
  const int64_t down = read64(kKeyDownRate);
  const int64_t up = read64(kKeyUpRate);
  std::lock_guard<std::mutex> guard(fieldLock_);
  password_ = password;
  udRatio_ = ratio;
  maxAccountConnections_ = maxAccount;
  maxIPConnections_ = maxIP;
  idleTimeout_ = idle;
  uploadBytes_ = uploadBytes;
  downloadBytes_ = downloadBytes;
  usageQuota_ = usage;
  maximumQuota_ = maximum;
  maxDownloadRate_ = down;
  maxUploadRate_ = up;
}

void httpUserGroupPermissions::SaveTo(shell::IniFile& ini) const {
  std::string section, group, password;
  double ratio;
  int32_t maxAccount, maxIP, idle;
  int64_t uploadBytes, downloadBytes, usage, maximum, down, up;
  {
    std::lock_guard<std::mutex> guard(fieldLock_);
    section = name_;
    group = isGroup_ ? std::string() : groupName_;
    password = password_;
    ratio = udRatio_;
    maxAccount = maxAccountConnections_;
    maxIP = maxIPConnections_;
    idle = idleTimeout_;
    uploadBytes = uploadBytes_;
    downloadBytes = downloadBytes_;
    usage = usageQuota_;
    maximum = maximumQuota_;
    down = maxDownloadRate_;
    up = maxUploadRate_;
  }
  ini.WriteString(section, kKeyGroup, group);
  ini.WriteString(section, kKeyPassword, shell::InvertPasswordText(password));
  ini.WriteString(section, kKeyRatio, RatioText(ratio));
  ini.WriteInteger(section, kKeyMaxAccount, maxAccount);
  ini.WriteInteger(section, kKeyMaxIP, maxIP);
  ini.WriteInteger(section, kKeyIdle, idle);
  ini.WriteInteger(section, kKeyUploadBytes, uploadBytes);
  ini.WriteInteger(section, kKeyDownloadBytes, downloadBytes);
  ini.WriteInteger(section, kKeyUsage, usage);
  ini.WriteInteger(section, kKeyMaximum, maximum);
  ini.WriteInteger(section, kKeyDownRate, down);
  ini.WriteInteger(section, kKeyUpRate, up);
}

bool httpUserGroupPermissions::Load() {
  if (owner_ == nullptr) return false;
  shell::IniFile copy;
  {
    shell::ServerIni ini = shell::ServerIni::File(owner_->GetUsersGroupsFile());
    if (!ini) return false;
    copy = *ini;
  }
  LoadFrom(copy);
  return true;
}

bool httpUserGroupPermissions::Save() {
  if (owner_ == nullptr) return false;
  shell::ServerIni ini = shell::ServerIni::File(owner_->GetUsersGroupsFile());
  if (!ini) return false;
  SaveTo(*ini);
  return ini->UpdateFile();
}

void httpUserGroupPermissions::Flush() {
  if (owner_ == nullptr) return;
  if (GetDeleted()) {
    const std::string name = GetName();
    if (IsValidAccountName(name)) shell::EraseIniSection(name, owner_->GetUsersGroupsFile());
  } else {
    Save();
  }
}

// --- identity ----------------------------------------------------------------------------

std::string httpUserGroupPermissions::GetName() const {
  std::lock_guard<std::mutex> guard(fieldLock_);
  return name_;
}

bool httpUserGroupPermissions::GetIsGroup() const {
  std::lock_guard<std::mutex> guard(fieldLock_);
  return isGroup_;
}

void httpUserGroupPermissions::SetIsGroup(bool isGroup) {
  std::lock_guard<std::mutex> guard(fieldLock_);
  isGroup_ = isGroup;
}

std::string httpUserGroupPermissions::GetPassword() const {
  std::lock_guard<std::mutex> guard(fieldLock_);
  return password_;
}

bool httpUserGroupPermissions::SetPassword(const std::string& password) {
  if (!IsStorablePassword(password) || !shell::IsStorablePassword(password)) return false;
  std::lock_guard<std::mutex> guard(fieldLock_);
  password_ = password;
  return true;
}

std::string httpUserGroupPermissions::GetGroupName() const {
  std::lock_guard<std::mutex> guard(fieldLock_);
  return isGroup_ ? std::string() : groupName_;
}

bool httpUserGroupPermissions::SetGroupName(const std::string& group) {
  if (GetIsGroup() || owner_ == nullptr) return false;
  const auto found = owner_->FindGroup(group);
  if (!found) return false;
  const std::string name = found->GetName();
  std::lock_guard<std::mutex> guard(fieldLock_);
  groupName_ = name;
  return true;
}

bool httpUserGroupPermissions::GetDeleted() const {
  std::lock_guard<std::mutex> guard(fieldLock_);
  return deleted_;
}

void httpUserGroupPermissions::SetDeleted(bool deleted) {
  std::lock_guard<std::mutex> guard(fieldLock_);
  deleted_ = deleted;
}

// --- values ----------------------------------------------------------------------------

#define BV_FIELD_ACCESSORS(Type, Name, field)                  \
  Type httpUserGroupPermissions::Get##Name() const {           \
    std::lock_guard<std::mutex> guard(fieldLock_);             \
    return field;                                              \
  }                                                            \
  void httpUserGroupPermissions::Set##Name(Type value) {       \
    std::lock_guard<std::mutex> guard(fieldLock_);             \
    field = value;                                             \
  }

BV_FIELD_ACCESSORS(int32_t, MaxAccountConnections, maxAccountConnections_)
BV_FIELD_ACCESSORS(int32_t, MaxIPConnections, maxIPConnections_)
BV_FIELD_ACCESSORS(int32_t, IdleTimeout, idleTimeout_)
BV_FIELD_ACCESSORS(int64_t, MaxDownloadRate, maxDownloadRate_)
BV_FIELD_ACCESSORS(int64_t, MaxUploadRate, maxUploadRate_)
BV_FIELD_ACCESSORS(int64_t, UploadBytes, uploadBytes_)
BV_FIELD_ACCESSORS(int64_t, DownloadBytes, downloadBytes_)
BV_FIELD_ACCESSORS(int64_t, UsageQuota, usageQuota_)
BV_FIELD_ACCESSORS(int64_t, MaximumQuota, maximumQuota_)

#undef BV_FIELD_ACCESSORS

double httpUserGroupPermissions::GetUDRatio() const {
  std::lock_guard<std::mutex> guard(fieldLock_);
  return udRatio_;
}

void httpUserGroupPermissions::SetUDRatio(double value) {
  std::lock_guard<std::mutex> guard(fieldLock_);
  udRatio_ = value;
  uploadBytes_ = downloadBytes_ = 0;
}

void httpUserGroupPermissions::AddUploadBytes(int64_t count) {
  std::lock_guard<std::mutex> guard(fieldLock_);
  uploadBytes_ = SaturatedSum(uploadBytes_, count);
}

void httpUserGroupPermissions::AddDownloadBytes(int64_t count) {
  std::lock_guard<std::mutex> guard(fieldLock_);
  downloadBytes_ = SaturatedSum(downloadBytes_, count);
}

void httpUserGroupPermissions::AddUsageQuota(int64_t count) {
  std::lock_guard<std::mutex> guard(fieldLock_);
  const int64_t sum = SaturatedSum(usageQuota_, count);
  usageQuota_ = sum < 0 ? 0 : sum;
}

// --- running requests ------------------------------------------------------------------------

int32_t httpUserGroupPermissions::GetAccountConnections() const { return counter_.GetTotal(); }
void httpUserGroupPermissions::IncAccountConnections() { counter_.IncTotal(); }
void httpUserGroupPermissions::DecAccountConnections() { counter_.DecTotal(); }
int32_t httpUserGroupPermissions::GetIPConnections(std::string_view address) const {
  return counter_.GetAddress(address);
}
void httpUserGroupPermissions::IncIPConnections(std::string_view address) { counter_.IncAddress(address); }
void httpUserGroupPermissions::DecIPConnections(std::string_view address) { counter_.DecAddress(address); }
size_t httpUserGroupPermissions::GetIPConnectionLineCount() const { return counter_.AddressCount(); }
bool httpUserGroupPermissions::TryAddConnection(std::string_view address, int32_t maxAccount, int32_t maxAddress) {
  return counter_.TryAdd(address, maxAccount, maxAddress);
}
void httpUserGroupPermissions::ReleaseConnection(std::string_view address) { counter_.Release(address); }

}  // namespace bv::accounts
