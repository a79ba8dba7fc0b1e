/*
 * Holds the client admission lists (IP patterns, countries, host-name patterns), loads and saves
 * them under ini keys chosen by the list kind, and answers whether a client may connect.
 * AccessRuleList keeps one list behind a mutex, with the enabled and empty flags also readable
 * without it so that a list with nothing to do answers at once. AccessRules joins the three lists.
 * Its host list can be shared by every rule set of the same settings file through
 * SharedHostNameList. It creates the country lookup from a factory on first need and keeps the
 * result.
 */
#include "engine/accounts/AccessRuleList.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpAccessRules.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

// The ini key names of one list kind, so that Load and Save need no switch of their own.
struct ListKeys {
  std::string_view enabled;  // empty: the list has no switch
  std::string_view mode;
  std::string_view count;
  std::string_view data;
  // Written into the list for a numbered data key missing from the file.
  std::string_view itemDefault;
  int32_t eraseExtra;  // the IP list erases one key more than it counted
};

// Test hook: with BRISVEL_TEST_COUNTRY_ADDRESS set to a public address, a client on
// loopback gets that address's country, since the lookup cannot place 127.0.0.0/8 and
// tests on one machine could not see a country rule at work otherwise. Read once; the
// engine is never started with it outside the tests.
std::string_view CountryAddressOf(std::string_view address) {
  static const std::string stand = [] {
    const char* v = std::getenv("BRISVEL_TEST_COUNTRY_ADDRESS");
    return v && shell::IsPublicAddress(v) ? std::string(v) : std::string();
  }();
  // Only addresses starting "127." are replaced; the returned view of the static string lives as
  // long as the program.
  if (stand.empty() || address.substr(0, 4) != "127.") return address;
  return stand;
}

const ListKeys& KeysOf(AccessListKind kind) {
  // The IP list has no switch: enabled_ is never set true by Load, and IsIPAllowed looks only at
  // whether the list is empty.
  static const ListKeys kIP{"", "IPListMode", "IPListCount", "IPListData", "xxx.xxx.xxx.xxx", 1};
  static const ListKeys kCountry{
      shell::names::kCountryResolutionEnabled, "CountryListMode", "CountryListCount", "CountryListData", "", 0};
  static const ListKeys kHost{
      shell::names::kReverseDNSCheckEnabled, "DomainListMode", "DomainListCount", "DomainListData", "", 0};
  switch (kind) {
    case AccessListKind::IP: return kIP;
    case AccessListKind::Country: return kCountry;
    case AccessListKind::HostName: break;
  }
  return kHost;
}

// Example: DataKey("IPListData", 3) gives "IPListData3".
std::string DataKey(std::string_view prefix, int64_t i) { return std::string(prefix) + std::to_string(i); }

}  // namespace

AccessRuleList::AccessRuleList(AccessListKind kind) : kind_(kind) {}

void AccessRuleList::Load(const shell::IniFile& ini, std::string_view section) {
  const ListKeys& keys = KeysOf(kind_);
  // The switch is stored as a number; a missing or non-numeric value reads as 0, off.
  const bool enabled = !keys.enabled.empty() && shell::StrToIntDef(ini.ReadString(section, keys.enabled, "0"), 0) != 0;
  const int32_t mode = shell::StrToIntDef(ini.ReadString(section, keys.mode, "1"), 1);
  const int32_t count = ReadCappedCount(ini, section, keys.count);
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(count));
  // Items are read before the lock is taken and moved in under it, so readers see either the old
  // list or the whole new one.
  for (int32_t i = 0; i < count; ++i) items.push_back(ini.ReadString(section, DataKey(keys.data, i), keys.itemDefault));
  std::lock_guard<std::mutex> guard(lock_);
  enabled_ = enabled;
  mode_ = mode;
  items_ = std::move(items);
  empty_ = items_.empty();
  // Remembers how many data keys the file holds, so a later Save can erase them all even if the
  // list shrank.
  storedCount_ = count;
}

void AccessRuleList::Save(shell::IniFile& ini, std::string_view section) {
  const ListKeys& keys = KeysOf(kind_);
  std::lock_guard<std::mutex> guard(lock_);
  if (!keys.enabled.empty()) ini.WriteBool(section, keys.enabled, enabled_);
  // Old keys go first: a file with 5 items and a list of 2 has keys 0 to 4 deleted (0 to 5 for the
  // IP list), then 0 and 1 written, leaving no stale items past the new count.
  for (int32_t i = 0; i < storedCount_ + keys.eraseExtra; ++i) ini.DeleteKey(section, DataKey(keys.data, i));
  ini.WriteInteger(section, keys.mode, mode_);
  ini.WriteInteger(section, keys.count, static_cast<int64_t>(items_.size()));
  for (size_t i = 0; i < items_.size(); ++i) ini.WriteString(section, DataKey(keys.data, static_cast<int64_t>(i)), items_[i]);
  storedCount_ = static_cast<int32_t>(items_.size());
}

// storedCount_ is left alone so the next Save still erases the keys written before.
void AccessRuleList::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  items_.clear();
  empty_ = true;
}

bool AccessRuleList::Add(std::string_view item) {
  switch (kind_) {
    case AccessListKind::IP:
      // Each item is checked before the lock is taken; a refused item leaves the list unchanged.
      if (!IsAcceptableIPPattern(item)) return false;
      break;
    case AccessListKind::Country:
      if (!IsStorableListText(item)) return false;
      break;
    case AccessListKind::HostName:
      if (item.empty() || !IsValidHostPattern(item)) return false;
      break;
  }
  std::lock_guard<std::mutex> guard(lock_);
  // Countries may repeat. An IP or host pattern already present in any case is not added a second
  // time, and it reports success for the IP list and failure for the host list.
  if (kind_ != AccessListKind::Country) {
    const bool present =
        std::any_of(items_.begin(), items_.end(), [&](const std::string& p) { return shell::SameText(p, item); });
    if (present) return kind_ == AccessListKind::IP;
  }
  items_.emplace_back(item);
  empty_ = false;
  return true;
}

void AccessRuleList::GetItems(std::vector<std::string>& out) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Appends to out without clearing it.
  out.insert(out.end(), items_.begin(), items_.end());
}

int32_t AccessRuleList::GetMode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return mode_;
}

void AccessRuleList::SetMode(int32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  mode_ = mode;
}

bool AccessRuleList::GetEnabled() const { return enabled_.load(); }

void AccessRuleList::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(lock_);
  enabled_ = enabled;
}

int32_t AccessRuleList::GetStoredCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return storedCount_;
}

bool AccessRuleList::IsIPAllowed(std::string_view address) const {
  // The unlocked atomic read lets an empty list answer without waiting for the mutex.
  if (empty_.load()) return true;  // an empty list allows everyone, in either mode
  std::lock_guard<std::mutex> guard(lock_);
  return IsIPAllowedBy(items_, mode_, address);
}

bool AccessRuleList::IsCountryAllowed(std::string_view country, std::string_view address, bool lookupReady) const {
  // A quick unlocked test, then again under the lock, since SetEnabled may change the switch
  // between the two.
  if (!enabled_.load()) return true;
  std::lock_guard<std::mutex> guard(lock_);
  if (!enabled_) return true;
  if (!lookupReady) return false;  // fail closed without the lookup library
  return IsCountryAllowedBy(items_, mode_, country, address);
}

bool AccessRuleList::IsHostAllowed(std::string_view host) const {
  if (!enabled_.load()) return true;
  std::lock_guard<std::mutex> guard(lock_);
  if (!enabled_) return true;
  return IsDomainAllowedBy(items_, mode_, host);
}

// One host list per configuration folder plus settings file, held weakly: it lives while some
// AccessRules holds it, and expired entries are pruned on every call. While one is alive, every
// caller with the same file gets the same object and sees the same items.
std::shared_ptr<AccessRuleList> SharedHostNameList(const std::string& settingsFile) {
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<AccessRuleList>> lists;
  const std::string key = shell::ConfigFolder() + settingsFile;
  std::lock_guard<std::mutex> guard(lock);
  for (auto it = lists.begin(); it != lists.end();) {
    it = it->second.expired() ? lists.erase(it) : std::next(it);
  }
  // operator[] inserts an empty weak pointer for a new key, whose lock() gives null, so a new list
  // is then made.
  if (std::shared_ptr<AccessRuleList> list = lists[key].lock()) return list;
  auto list = std::make_shared<AccessRuleList>(AccessListKind::HostName);
  lists[key] = list;
  return list;
}

// --- the three lists ---------------------------------------------------------------------

AccessRules::AccessRules(std::shared_ptr<AccessRuleList> hostNames)
    : host_(hostNames ? std::move(hostNames) : std::make_shared<AccessRuleList>(AccessListKind::HostName)) {}

// Clearing lookupTried_ and lookup_ makes the next lookup() try the new factory.
void AccessRules::SetCountryLookupFactory(CountryLookupFactory factory, LogSink log) {
  std::lock_guard<std::mutex> guard(lookupLock_);
  factory_ = std::move(factory);
  factoryLog_ = std::move(log);
  lookupTried_ = false;
  lookup_.reset();
}

// One attempt per factory: a failure is remembered and logged once, and lookup_ stays null until
// SetCountryLookupFactory is called again.
std::shared_ptr<const CountryLookup> AccessRules::lookup() const {
  std::lock_guard<std::mutex> guard(lookupLock_);
  if (!lookupTried_) {
    // Made under the lock: threads that ask at once wait for the one library load.
    lookupTried_ = true;
    std::string error;
    if (factory_) lookup_ = factory_(&error);
    if (!lookup_ && factoryLog_) {
      factoryLog_("the country lookup cannot be created (" +
                  (error.empty() ? std::string("no factory") : error) +
                  "); clients are refused while the country rule is on");
    }
  }
  return lookup_;
}

bool AccessRules::HasCountryLookup() const { return lookup() != nullptr; }

void AccessRules::PrepareCountryLookup() const {
  // Loads the lookup ahead of the first client, and only while the country rule is on.
  if (country_.GetEnabled()) lookup();
}

std::string AccessRules::GetCountryName(std::string_view address, const LogSink& log) const {
  const std::shared_ptr<const CountryLookup> lookup = this->lookup();
  // "-" stands for an unknown country, both without a lookup and after a failed one.
  if (!lookup) return "-";
  std::string name;
  if (!lookup->LookUpFullName(CountryAddressOf(address), name)) {
    if (log) log("the country lookup failed for " + std::string(address));
    return "-";
  }
  return name;
}

bool AccessRules::IsCountryAllowed(std::string_view country, std::string_view address) const {
  // The lookup is asked for only while the rule is on.
  return country_.IsCountryAllowed(country, CountryAddressOf(address), country_.GetEnabled() && HasCountryLookup());
}

bool AccessRules::IsClientAllowed(std::string_view address, std::string_view country, std::string_view host) const {
  // Checked in order and stopping at the first refusal: IP, then country, then host name.
  return ip_.IsIPAllowed(address) && IsCountryAllowed(country, address) && host_->IsHostAllowed(host);
}

}  // namespace bv::accounts
