// httpDomainPermissions: the questions a request asks (governing folder, authorization,
// effective rights, admission) and the account limits and counters with their
// fallbacks. A name without account stands for "Guest" where the limits say so; a user
// whose own value is 0 takes its group's, found among the groups only and one level
// deep, so no chain of fallbacks can loop.
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "engine/shell/PathHelpers.h"

namespace bv::accounts {
namespace {

// The unset test for whole-number values: 0 means the account sets none of its own, so the group's
// value is read instead.
bool IsZero(int64_t v) { return v == 0; }
bool IsZeroRatio(double v) { return v > -0.01 && v < 0.01; }

}  // namespace

// FindAccount tries groups before users. With guestFallback, a name that is no account stands for
// the Guest account. The result is null when the name is no account and there is no fallback, or
// when Guest is missing too.
httpAccountPtr httpDomainPermissions::Resolve(std::string_view name, bool guestFallback) const {
  if (httpAccountPtr found = FindAccount(name)) return found;
  return guestFallback ? FindAccount(shell::names::kGuestAccount) : nullptr;
}

// The group is looked up among groups only. The result is null for a group without a remembered
// group name, for an empty name, or for an unknown group. Callers therefore get at most one level
// of fallback.
httpAccountPtr httpDomainPermissions::GroupOf(const httpAccountPtr& account) const {
  if (!account || !account->HasGroupName()) return nullptr;
  const std::string group = account->GetGroupNameRemembered();
  return group.empty() ? nullptr : FindGroup(group);
}

// --- access checks -----------------------------------------------------------------------------------

// Every request asks these: the governing folder is read in place under the folders'
// shared hold, so no request takes a reference to a folder that all of them share.
bool httpDomainPermissions::GetRequireAuthorization(std::string_view folder) const {
  // With no configured folder at or above this one, no password is asked.
  bool require = false;
  VisitGoverningPath(folder, true, [&](const httpPathPtr& p) { require = p->GetRequireAuthorization(); });
  return require;
}

bool httpDomainPermissions::Authorize(std::string_view user, std::string_view password,
                                      std::string_view folder) const {
  // Only users are looked up, so a group's name leaves account null and takes the unknown-name
  // path below.
  httpAccountPtr account = FindUser(user);
  // The name counts as Guest only when Guest exists as a user.
  const bool guest = account && SameText(user, shell::names::kGuestAccount);
  bool require = false, listed = false;
  const bool governed = VisitGoverningPath(folder, true, [&](const httpPathPtr& p) {
    require = p->GetRequireAuthorization();
    // Listing is checked only where a password is asked of a real account. The user's group name
    // is passed as well, so a listed group admits its members.
    if (require && account && !guest) listed = p->IsListed(account->GetName(), account->GetGroupName());
  });
  // Trace: an unknown name on an unprotected configured folder gives true, unless that name
  // belongs to a group; on a protected or unconfigured folder it gives false.
  if (!account) {
    // volatile keeps the result stored, so the comparison is not dropped and unknown names cost
    // the same time as known ones.
    volatile bool same = SamePassword({}, password);  // the same work as for a known account
    (void)same;
    // Where no password is asked, a name that is no account gets what Guest gets (its
    // rights fall back to Guest's); a group's name is no user's.
    return governed && !require && !FindGroup(user);
  }
  // A known user outside every configured folder is refused.
  if (!governed) return false;
  // Protected folder: Guest and unlisted accounts fail at once. Unprotected folder: Guest passes
  // with no password.
  if (require) {
    if (guest || !listed) return false;
  } else if (guest) {
    return true;
  }
  // A folder that asks for no password still gives an account's rights only with its
  // password: a request that names the account is not taken on its word.
  return SamePassword(account->GetPassword(), password);
}

bool httpDomainPermissions::CheckPassword(std::string_view user, std::string_view password) const {
  // Guest is accepted with any password before any lookup.
  if (SameText(user, shell::names::kGuestAccount)) return true;
  httpAccountPtr account = FindUser(user);
  if (!account) {
    volatile bool same = SamePassword({}, password);  // the same work as for a known account
    (void)same;
    return false;
  }
  return SamePassword(account->GetPassword(), password);
}

bool httpDomainPermissions::HasPath(std::string_view folder, std::string_view account, bool walkUp) const {
  return FindAccountPath(folder, walkUp, account) != nullptr;
}

std::optional<shell::perDirectoryPermissions> httpDomainPermissions::GetPermissions(std::string_view document,
                                                                                   std::string_view user) const {
  // FindAccount also accepts a group's name; a group then gets only its own entry, because
  // groupName stays empty.
  httpAccountPtr account = FindAccount(user);
  if (!account) return std::nullopt;
  const std::string groupName = account->GetIsGroup() ? std::string() : account->GetGroupName();
  std::optional<shell::perDirectoryPermissions> own;
  std::optional<shell::perDirectoryPermissions> group;
  // The document's folder is used, walking up to the nearest configured ancestor. Both entries are
  // read while the folders' shared hold is kept.
  const bool governed = VisitGoverningPath(shell::FolderOfPath(document), true, [&](const httpPathPtr& p) {
    own = p->GetPermissions(user);
    if (groupName.empty()) return;
    if (httpPerUserPtr entry = p->FindPerUser(groupName, true)) group = entry->GetRights();
  });
  if (!governed) return std::nullopt;
  // Both entries present: they are merged with CombinePermissions. Otherwise the one that exists,
  // or none.
  if (own && group) return shell::CombinePermissions(*own, *group);
  return own ? own : group;
}

// Each limit goes through the fallback getters, so a user's 0 takes its group's. The counts are
// compared with >: with a limit of 3, a count of 3 passes and a count of 4 is refused.
bool httpDomainPermissions::IsConnectionAllowed(std::string_view account, std::string_view address) const {
  const int32_t maxAccount = GetMaxAccountConnections(account);
  if (maxAccount > 0 && GetAccountConnections(account) > maxAccount) return false;
  const int32_t maxAddress = GetMaxIPConnections(account);
  // A limit of 0 or below means no limit for the address.
  return maxAddress <= 0 || GetIPConnections(account, address) <= maxAddress;
}

httpRequestTicket httpDomainPermissions::AcquireRequest(std::string_view account, std::string_view address) {
  // An unknown name is counted on Guest.
  httpAccountPtr found = Resolve(account, true);
  if (!found) return {};
  // The group is found once and serves both limits.
  httpAccountPtr group = GroupOf(found);
  // The getter is passed as a member pointer, so both limits use the same fallback rule.
  auto limit = [&](int32_t (httpUserGroupPermissions::*get)() const) {
    return WithGroupFallback<int32_t>(found, group, [&](const httpUserGroupPermissions& a) { return (a.*get)(); },
                                      IsZero);
  };
  const int32_t maxAccount = limit(&httpUserGroupPermissions::GetMaxAccountConnections);
  const int32_t maxAddress = limit(&httpUserGroupPermissions::GetMaxIPConnections);
  // TryAddConnection receives the resolved limits and does the check and the count together. This
  // differs from IsConnectionAllowed followed by separate Inc calls, where another request can
  // count in between.
  if (!found->TryAddConnection(address, maxAccount, maxAddress)) return {};
  return httpRequestTicket(std::move(found), std::string(address));
}

// --- limits --------------------------------------------------------------------------------------------

#define BV_FALLBACK_GET(Type, Name, guest, unset)                                                     \
  Type httpDomainPermissions::Get##Name(std::string_view name) const {                               \
    httpAccountPtr found = Resolve(name, guest);                                                      \
    return WithGroupFallback<Type>(                                                                   \
        found, GroupOf(found), [](const httpUserGroupPermissions& a) { return a.Get##Name(); }, unset); \
  }

// Each expansion resolves the name, then returns the account's own value, or its group's when the
// own value is unset. The third argument decides whether a name without account reads Guest's
// values; only the three connection values do.
BV_FALLBACK_GET(int32_t, MaxAccountConnections, true, IsZero)
BV_FALLBACK_GET(int32_t, AccountConnections, true, IsZero)
BV_FALLBACK_GET(int32_t, MaxIPConnections, true, IsZero)
BV_FALLBACK_GET(int32_t, IdleTimeout, false, IsZero)
BV_FALLBACK_GET(double, UDRatio, false, IsZeroRatio)
BV_FALLBACK_GET(int64_t, MaxDownloadRate, false, IsZero)
BV_FALLBACK_GET(int64_t, MaxUploadRate, false, IsZero)

#undef BV_FALLBACK_GET

#define BV_SET(Type, Name, guest)                                                  \
  void httpDomainPermissions::Set##Name(std::string_view name, Type value) {       \
    if (httpAccountPtr found = Resolve(name, guest)) found->Set##Name(value);      \
  }

BV_SET(int32_t, MaxAccountConnections, true)
BV_SET(int32_t, MaxIPConnections, true)
BV_SET(int32_t, IdleTimeout, false)
BV_SET(double, UDRatio, false)
BV_SET(int64_t, MaxDownloadRate, false)
BV_SET(int64_t, MaxUploadRate, false)
BV_SET(int64_t, MaximumQuota, false)

#undef BV_SET

void httpDomainPermissions::SetUsageQuota(std::string_view name, int64_t value) {
  // Only real accounts, with no Guest fallback. A negative value is stored as 0.
  if (httpAccountPtr found = Resolve(name, false)) found->SetUsageQuota(value < 0 ? 0 : value);
}

// Written out by hand because the count is per address. A group's own count is always returned. A
// user with 0 on this address reports its group's count for that address.
int32_t httpDomainPermissions::GetIPConnections(std::string_view name, std::string_view address) const {
  httpAccountPtr found = Resolve(name, true);
  if (!found) return 0;
  const int32_t own = found->GetIPConnections(address);
  if (own != 0 || found->GetIsGroup()) return own;
  httpAccountPtr group = GroupOf(found);
  return group ? group->GetIPConnections(address) : 0;
}

// Counters change on the resolved account only, never on its group.
void httpDomainPermissions::IncAccountConnections(std::string_view name) {
  if (httpAccountPtr found = Resolve(name, true)) found->IncAccountConnections();
}

void httpDomainPermissions::DecAccountConnections(std::string_view name) {
  if (httpAccountPtr found = Resolve(name, true)) found->DecAccountConnections();
}

void httpDomainPermissions::IncIPConnections(std::string_view name, std::string_view address) {
  if (httpAccountPtr found = Resolve(name, true)) found->IncIPConnections(address);
}

void httpDomainPermissions::DecIPConnections(std::string_view name, std::string_view address) {
  if (httpAccountPtr found = Resolve(name, true)) found->DecIPConnections(address);
}

// Byte counts go to real accounts only: for a name without account nothing is counted, and the
// getters below return 0.
void httpDomainPermissions::AddUploadBytes(std::string_view name, int64_t count) {
  if (httpAccountPtr found = Resolve(name, false)) found->AddUploadBytes(count);
}

void httpDomainPermissions::AddDownloadBytes(std::string_view name, int64_t count) {
  if (httpAccountPtr found = Resolve(name, false)) found->AddDownloadBytes(count);
}

int64_t httpDomainPermissions::GetUploadBytes(std::string_view name) const {
  httpAccountPtr found = Resolve(name, false);
  return found ? found->GetUploadBytes() : 0;
}

int64_t httpDomainPermissions::GetDownloadBytes(std::string_view name) const {
  httpAccountPtr found = Resolve(name, false);
  return found ? found->GetDownloadBytes() : 0;
}

// Usage is always the account's own, with no group fallback.
int64_t httpDomainPermissions::GetUsageQuota(std::string_view name) const {
  httpAccountPtr found = Resolve(name, false);
  return found ? found->GetUsageQuota() : 0;
}

void httpDomainPermissions::AddUsageQuota(std::string_view name, int64_t count) {
  if (httpAccountPtr found = Resolve(name, false)) found->AddUsageQuota(count);
}

// The maximum falls back to the group but never to Guest.
int64_t httpDomainPermissions::GetMaximumQuota(std::string_view name) const {
  httpAccountPtr found = Resolve(name, false);
  return WithGroupFallback<int64_t>(
      found, GroupOf(found), [](const httpUserGroupPermissions& a) { return a.GetMaximumQuota(); }, IsZero);
}

// Any nonzero maximum, negative included, counts as a quota.
bool httpDomainPermissions::HasMaximumQuota(std::string_view name) const { return GetMaximumQuota(name) != 0; }

// Trace: maximum 100 and usage 30 give 70; usage 120 gives 0; maximum 0 gives 0.
int64_t httpDomainPermissions::GetRemainingQuota(std::string_view name) const {
  const int64_t maximum = GetMaximumQuota(name);
  const int64_t usage = GetUsageQuota(name);
  return maximum != 0 && maximum > usage ? maximum - usage : 0;
}

bool httpDomainPermissions::ReserveQuota(std::string_view name, int64_t bytes, QuotaReservation& reservation) {
  // Cleared first, so every early true and every false leave the reservation empty.
  reservation = QuotaReservation();
  const int64_t maximum = GetMaximumQuota(name);
  // The maximum may be the group's, but the bytes are taken from the account's own usage.
  if (maximum == 0) return true;
  httpAccountPtr found = Resolve(name, false);
  // An unknown name, or a size of zero or below, passes with nothing reserved.
  if (!found) return true;
  if (bytes <= 0) return true;
  // Only a take of exactly the asked size counts; any other result is a refusal.
  if (found->TakeUsageQuota(bytes, maximum, true) != bytes) return false;
  // The reservation holds the account object and the number of bytes taken.
  reservation = QuotaReservation(found, bytes);
  return true;
}

}  // namespace bv::accounts
