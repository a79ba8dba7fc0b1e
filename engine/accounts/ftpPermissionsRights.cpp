// ftpPermissions: rights, home folders, passwords, limits, quotas, connection counts
// and virtual folders by account name. A user falls back on its group (found among
// the groups only, one level deep), so no chain of fallbacks can loop.
#include <cmath>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpPermissions.h"

namespace bv::accounts {

// Returns the group object a user names, looked up among the groups only, so the fallback is
// always one level deep. It returns null for a null account, one without a group name, an empty
// name, or a group that is no longer listed.
ftpAccountPtr ftpPermissions::GroupOf(const ftpAccountPtr& user) const {
  if (!user || !user->HasGroupName()) return nullptr;
  const std::string group = user->GetGroupNameRemembered();
  return group.empty() ? nullptr : FindGroup(group);
}

bool ftpPermissions::IsUserAccount(const ftpAccountPtr& account) const {
  return account && !account->GetIsGroup();
}

// --- rights ------------------------------------------------------------------------------------

bool ftpPermissions::CheckRight(std::string_view account, std::string_view folder,
                                std::string_view operation) const {
  // FindAccount tries groups first, then users. A true answer from the account itself wins. A
  // user's false answer still asks its group, so a user's own entries cannot take away a right its
  // group grants. For example, if bob has no entry for /data and his group grants "get" there,
  // CanDownload is true. A group's own false answer is final.
  ftpAccountPtr found = FindAccount(account);
  if (!found) return false;
  if (found->CheckPermission(folder, operation, false)) return true;
  if (!IsUserAccount(found)) return false;
  ftpAccountPtr group = GroupOf(found);
  return group && group->CheckPermission(folder, operation, false);
}

bool ftpPermissions::Grant(std::string_view account, ftpRight right, std::string_view folder) {
  ftpAccountPtr found = FindAccount(account);
  return found && found->Grant(right, folder);
}

void ftpPermissions::Revoke(std::string_view account, ftpRight right, std::string_view folder) {
  if (ftpAccountPtr found = FindAccount(account)) found->Revoke(right, folder);
}

bool ftpPermissions::GetInherit(std::string_view account, std::string_view folder) const {
  ftpAccountPtr found = FindAccount(account);
  return found && found->GetInherit(folder);
}

// --- home folder and password ---------------------------------------------------------------------

std::string ftpPermissions::GetHomeDirectory(std::string_view account) const {
  // The home is resolved in this order: the account's own home, then (for a user) its group's
  // home, then the user's own first folder.
  ftpAccountPtr found = FindAccount(account);
  if (!found) return {};
  std::string home = found->GetHomeDirectory();
  if (!home.empty() || found->GetIsGroup()) return home;
  if (ftpAccountPtr group = GroupOf(found)) home = group->GetHomeDirectory();
  if (!home.empty()) return home;
  // Only reached when neither the user nor its group has a home. The account takes its home from
  // its first folder, and that value is returned. The next call then finds it at the first step.
  found->SetHomeFromFirstPath();
  return found->GetHomeDirectory();
}

bool ftpPermissions::SetHomeDirectory(std::string_view account, std::string_view folder) {
  ftpAccountPtr found = FindAccount(account);
  return found && found->SetHomeDirectory(folder);
}

// Compares against the resolved home, including the group and first-folder fallbacks. An empty
// home matches only an empty folder. A folder that NormalizeLookedUpFolder cannot normalise never
// matches.
bool ftpPermissions::IsHomeDirectory(std::string_view account, std::string_view folder) const {
  if (!FindAccount(account)) return false;
  const std::string home = GetHomeDirectory(account);
  if (home.empty()) return folder.empty();
  const std::optional<std::string> normal = NormalizeLookedUpFolder(folder);
  return normal && *normal == home;
}

// Only users are searched, so a group name never logs in.
bool ftpPermissions::CheckPassword(std::string_view user, std::string_view password) const {
  ftpAccountPtr found = FindUser(user);
  if (!found) {
    // An unknown name still runs one comparison, so the answer takes about the same work whether
    // or not the name exists. The volatile result keeps the call from being dropped.
    volatile bool same = SamePassword({}, password);  // the same work as for a known account
    (void)same;
    return false;
  }
  // Accounts that accept any password skip the comparison altogether.
  if (found->GetAnyPassword()) return true;
  return SamePassword(found->GetPassword(), password);
}

// --- limits ------------------------------------------------------------------------------------------

#define BV_LIMIT(Type, Name, isUnset)                                                             \
  Type ftpPermissions::Get##Name(std::string_view account) const {                                \
    ftpAccountPtr found = FindAccount(account);                                                   \
    return WithGroupFallback<Type>(                                                               \
        found, GroupOf(found), [](const ftpUserGroupPermissions& a) { return a.Get##Name(); },    \
        [](Type v) { return isUnset; });                                                          \
  }                                                                                               \
  void ftpPermissions::Set##Name(std::string_view account, Type value) {                          \
    if (ftpAccountPtr found = FindAccount(account)) found->Set##Name(value);                      \
  }

// Each line defines a Get/Set pair. The getter hands WithGroupFallback the account, its group and
// the test for "unset". A ratio within ±0.01 counts as unset, so 0.005 yields the group's ratio.
// ChangePasswordEnabled false also counts as unset, so a group's true overrides it. The setters do
// nothing for an unknown account.
BV_LIMIT(double, UDRatio, (v > -0.01 && v < 0.01))
BV_LIMIT(int32_t, MaxAccountConnections, (v == 0))
BV_LIMIT(int32_t, AccountConnections, (v == 0))
BV_LIMIT(int32_t, MaxIPConnections, (v == 0))
BV_LIMIT(int32_t, IdleTimeout, (v == 0))
BV_LIMIT(bool, ChangePasswordEnabled, (!v))
BV_LIMIT(int64_t, MaximumQuota, (v == 0))

#undef BV_LIMIT

int32_t ftpPermissions::GetIPConnections(std::string_view account, std::string_view address) const {
  // The count is kept per address. A nonzero own count wins; otherwise a user reads its group's
  // count for the same address. A group reads only its own count.
  ftpAccountPtr found = FindAccount(account);
  if (!found) return 0;
  const int32_t own = found->GetIPConnections(address);
  if (own != 0 || found->GetIsGroup()) return own;
  ftpAccountPtr group = GroupOf(found);
  return group ? group->GetIPConnections(address) : 0;
}

void ftpPermissions::SetIPConnections(std::string_view account, std::string_view address, int32_t count) {
  if (ftpAccountPtr found = FindAccount(account)) found->SetIPConnections(address, count);
}

// Zero means unset. With useGroup false, only the account's own value is returned. For example,
// own 0 and group 50000 give 50000 with useGroup true, and 0 with false.
int64_t ftpPermissions::GetMaxDownloadRate(std::string_view account, bool useGroup) const {
  ftpAccountPtr found = FindAccount(account);
  if (!found) return 0;
  const int64_t own = found->GetMaxDownloadRate();
  if (own != 0 || !useGroup || found->GetIsGroup()) return own;
  ftpAccountPtr group = GroupOf(found);
  return group ? group->GetMaxDownloadRate() : 0;
}

void ftpPermissions::SetMaxDownloadRate(std::string_view account, int64_t value) {
  if (ftpAccountPtr found = FindAccount(account)) found->SetMaxDownloadRate(value);
}

int64_t ftpPermissions::GetMaxUploadRate(std::string_view account, bool useGroup) const {
  ftpAccountPtr found = FindAccount(account);
  if (!found) return 0;
  const int64_t own = found->GetMaxUploadRate();
  if (own != 0 || !useGroup || found->GetIsGroup()) return own;
  ftpAccountPtr group = GroupOf(found);
  return group ? group->GetMaxUploadRate() : 0;
}

void ftpPermissions::SetMaxUploadRate(std::string_view account, int64_t value) {
  if (ftpAccountPtr found = FindAccount(account)) found->SetMaxUploadRate(value);
}

int64_t ftpPermissions::GetUsageQuota(std::string_view account) const {
  ftpAccountPtr found = FindAccount(account);
  return found ? found->GetUsageQuota() : 0;
}

void ftpPermissions::SetUsageQuota(std::string_view account, int64_t value) {
  // Negative values are stored as 0, so usage never goes below zero through this setter.
  if (ftpAccountPtr found = FindAccount(account)) found->SetUsageQuota(value < 0 ? 0 : value);
}

// --- quotas --------------------------------------------------------------------------------------------

bool ftpPermissions::GetQuotaEnabled() const {
  // quotaEnabled_ is the server-wide switch and is read under quotaLock_. The per-account figures
  // are not guarded by this lock.
  std::lock_guard<std::mutex> guard(quotaLock_);
  return quotaEnabled_;
}

void ftpPermissions::SetQuotaEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(quotaLock_);
  quotaEnabled_ = enabled;
}

void ftpPermissions::AddUsageQuota(std::string_view account, int64_t delta) {
  if (ftpAccountPtr found = FindAccount(account)) found->AddUsageQuota(delta);
}

// Uses the group fallback, so a user with no own maximum is limited by its group's maximum.
bool ftpPermissions::HasMaximumQuota(std::string_view account) const { return GetMaximumQuota(account) != 0; }

// The maximum and usage are read separately, not in one step; TakeQuota is the combined form.
// Examples: maximum 1000 and usage 400 give 600; usage 1200 gives 0. No maximum (0) also gives 0,
// so callers ask HasMaximumQuota first.
int64_t ftpPermissions::GetRemainingQuota(std::string_view account) const {
  const int64_t maximum = GetMaximumQuota(account);
  const int64_t usage = GetUsageQuota(account);
  return maximum != 0 && maximum > usage ? maximum - usage : 0;
}

// The maximum is resolved with the group fallback and passed in. The account's TakeUsageQuota then
// checks and charges in one step. An unknown account gets 0.
int64_t ftpPermissions::TakeQuota(std::string_view account, int64_t want) {
  ftpAccountPtr found = FindAccount(account);
  return found ? found->TakeUsageQuota(want, GetMaximumQuota(account), false) : 0;
}

// --- connections ------------------------------------------------------------------------------------------

ftpAccountPtr ftpPermissions::CountConnection(std::string_view account, std::string_view address) {
  // Each limit is the account's own nonzero value, else (for a user with a group) the group's. For
  // example, own maximum 0 and group maximum 3 give 3. TryAddConnection checks both limits and
  // raises the counts in one step. The counted object itself is returned, so a ticket releases on
  // that same object even if the name is later removed.
  ftpAccountPtr found = FindAccount(account);
  if (!found) return nullptr;
  ftpAccountPtr group = GroupOf(found);
  auto limit = [&](int32_t own, int32_t (ftpUserGroupPermissions::*get)() const) {
    if (own != 0 || found->GetIsGroup() || !group) return own;
    return ((*group).*get)();
  };
  const int32_t maxAccount =
      limit(found->GetMaxAccountConnections(), &ftpUserGroupPermissions::GetMaxAccountConnections);
  const int32_t maxAddress = limit(found->GetMaxIPConnections(), &ftpUserGroupPermissions::GetMaxIPConnections);
  if (!found->TryAddConnection(address, maxAccount, maxAddress)) return nullptr;
  return found;
}

// The address is copied into the ticket so its release lowers the same per-address count.
ftpConnectionTicket ftpPermissions::AcquireConnection(std::string_view account, std::string_view address) {
  ftpAccountPtr counted = CountConnection(account, address);
  if (!counted) return {};
  return ftpConnectionTicket(std::move(counted), std::string(address));
}

bool ftpPermissions::AddConnection(std::string_view account, std::string_view address) {
  return CountConnection(account, address) != nullptr;
}

// Unlike a ticket, this looks the name up again and releases on whatever object holds that name
// now.
void ftpPermissions::ReleaseConnection(std::string_view account, std::string_view address) {
  if (ftpAccountPtr found = FindAccount(account)) found->ReleaseConnection(address);
}

// --- virtual folders --------------------------------------------------------------------------------------

std::optional<std::vector<ftpVirtualFolder>> ftpPermissions::GetVirtualFolderList(std::string_view account) const {
  // Returns the account's own list only; a user's group folders are not merged in.
  ftpAccountPtr found = FindAccount(account);
  if (!found) return std::nullopt;
  return found->GetVirtualFolderList();
}

// For an unknown account, folders is left as the caller passed it.
bool ftpPermissions::GetVirtualFolders(std::string_view account, std::vector<ftpVirtualFolder>& folders) const {
  ftpAccountPtr found = FindAccount(account);
  if (!found) return false;
  folders = found->GetVirtualFolderList();
  return true;
}

std::string ftpPermissions::GetVirtualFolderPath(std::string_view account, std::string_view alias,
                                                 std::string_view number) const {
  // Empty means not found. A user's own aliases win over its group's.
  ftpAccountPtr found = FindAccount(account);
  if (!found) return {};
  std::string folder = found->FindVirtualFolderPath(alias, number);
  if (folder.empty()) {
    if (ftpAccountPtr group = GroupOf(found)) folder = group->FindVirtualFolderPath(alias, number);
  }
  return folder;
}

// This is the reverse lookup, from folder to alias, with the same own-then-group order.
std::string ftpPermissions::GetVirtualFolderName(std::string_view account, std::string_view folder) const {
  ftpAccountPtr found = FindAccount(account);
  if (!found) return {};
  std::string alias = found->FindVirtualFolderName(folder);
  if (alias.empty()) {
    if (ftpAccountPtr group = GroupOf(found)) alias = group->FindVirtualFolderName(folder);
  }
  return alias;
}

}  // namespace bv::accounts
