// ftpPermissions: the connect-time access rules (IP, country, host name), the quota
// switch stored with them, and the MODE Z level table, with their keys in the FTP
// server's [ServerData].
#include <algorithm>
#include <cstdlib>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpAccessRules.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

constexpr std::string_view kSection = "ServerData";
constexpr std::string_view kDefaultIPPattern = "xxx.xxx.xxx.xxx";

int32_t ReadCount(const shell::IniFile& ini, std::string_view key) {
  const int64_t count = shell::StrToIntDef(ini.ReadString(kSection, key, "0"), 0);
  // Never more items than the section has keys, whatever the count says.
  const int64_t present = static_cast<int64_t>(ini.ReadSection(kSection).size());
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, present));
}

std::vector<std::string> ReadItems(const shell::IniFile& ini, std::string_view prefix, int32_t count,
                                   std::string_view def) {
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) items.push_back(ini.ReadString(kSection, std::string(prefix) + std::to_string(i), def));
  return items;
}

void WriteItems(shell::IniFile& ini, std::string_view countKey, std::string_view prefix,
                const std::vector<std::string>& items) {
  ini.WriteInteger(kSection, countKey, static_cast<int64_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) ini.WriteString(kSection, std::string(prefix) + std::to_string(i), items[i]);
}

void DeleteItems(shell::IniFile& ini, std::string_view prefix, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) ini.DeleteKey(kSection, std::string(prefix) + std::to_string(i));
}

bool ReadSwitch(const shell::IniFile& ini, std::string_view key) {
  return shell::StrToIntDef(ini.ReadString(kSection, key, "0"), 0) != 0;
}

int32_t ReadMode(const shell::IniFile& ini, std::string_view key) {
  return shell::StrToIntDef(ini.ReadString(kSection, key, "1"), 1);
}

}  // namespace

// --- storage ----------------------------------------------------------------------------------

bool ftpPermissions::LoadServerData(const shell::IniFile& ini) {
  {
    std::lock_guard<std::mutex> guard(ipLock_);
    quotaEnabled_ = ReadSwitch(ini, "quotaChoice");
    ipListMode_ = ReadMode(ini, "IPListMode");
    const int32_t count = ReadCount(ini, "IPListCount");
    ipList_ = ReadItems(ini, "IPListData", count, kDefaultIPPattern);
    storedIPListCount_ = count;
  }
  {
    std::lock_guard<std::mutex> guard(countryLock_);
    countryResolutionEnabled_ = ReadSwitch(ini, "CountryResolutionEnabled");
    countryListMode_ = ReadMode(ini, "CountryListMode");
    const int32_t count = ReadCount(ini, "CountryListCount");
    countryList_ = ReadItems(ini, "CountryListData", count, "");
    storedCountryListCount_ = count;
  }
  {
    std::lock_guard<std::mutex> guard(domainLock_);
    reverseDNSCheckEnabled_ = ReadSwitch(ini, "ReverseDNSCheckEnabled");
    domainListMode_ = ReadMode(ini, "DomainListMode");
    const int32_t count = ReadCount(ini, "DomainListCount");
    domainList_ = ReadItems(ini, "DomainListData", count, "");
    storedDomainListCount_ = count;
  }
  {
    std::lock_guard<std::mutex> guard(compressionLock_);
    if (shell::StrToIntDef(ini.ReadString(kSection, "Compression Type Standard", "1"), 1) != 0) {
      compressionTypes_ = BuiltInCompressionTypes();
    } else {
      compressionTypes_ = ReadItems(ini, "Compression Type ", ReadCount(ini, "Compression Type Count"), "");
    }
  }
  return true;
}

void ftpPermissions::SaveServerData(shell::IniFile& ini) {
  {
    std::lock_guard<std::mutex> guard(compressionLock_);
    const int32_t old = ReadCount(ini, "Compression Type Count");
    ini.WriteString(kSection, "Compression Type Standard", "0");
    DeleteItems(ini, "Compression Type ", static_cast<int32_t>(compressionTypes_.size()), old);
    WriteItems(ini, "Compression Type Count", "Compression Type ", compressionTypes_);
  }
  {
    std::lock_guard<std::mutex> guard(countryLock_);
    ini.WriteBool(kSection, "CountryResolutionEnabled", countryResolutionEnabled_);
    DeleteItems(ini, "CountryListData", 0, storedCountryListCount_);
    ini.WriteInteger(kSection, "CountryListMode", countryListMode_);
    WriteItems(ini, "CountryListCount", "CountryListData", countryList_);
    storedCountryListCount_ = static_cast<int32_t>(countryList_.size());
  }
  {
    std::lock_guard<std::mutex> guard(ipLock_);
    DeleteItems(ini, "IPListData", 0, storedIPListCount_ + 1);
    ini.WriteBool(kSection, "quotaChoice", quotaEnabled_);
    ini.WriteInteger(kSection, "IPListMode", ipListMode_);
    WriteItems(ini, "IPListCount", "IPListData", ipList_);
    storedIPListCount_ = static_cast<int32_t>(ipList_.size());
  }
  {
    std::lock_guard<std::mutex> guard(domainLock_);
    ini.WriteBool(kSection, "ReverseDNSCheckEnabled", reverseDNSCheckEnabled_);
    DeleteItems(ini, "DomainListData", 0, storedDomainListCount_);
    ini.WriteInteger(kSection, "DomainListMode", domainListMode_);
    WriteItems(ini, "DomainListCount", "DomainListData", domainList_);
    storedDomainListCount_ = static_cast<int32_t>(domainList_.size());
  }
}

// --- IP rule ------------------------------------------------------------------------------------

void ftpPermissions::ClearIPList() {
  std::lock_guard<std::mutex> guard(ipLock_);
  ipList_.clear();
}

bool ftpPermissions::AddIPListEntry(std::string_view pattern) {
  if (!IsAcceptableIPPattern(pattern)) return false;
  std::lock_guard<std::mutex> guard(ipLock_);
  const bool present = std::any_of(ipList_.begin(), ipList_.end(),
                                   [&](const std::string& p) { return shell::SameText(p, pattern); });
  if (!present) ipList_.emplace_back(pattern);
  return true;
}

void ftpPermissions::GetIPList(std::vector<std::string>& list) const {
  std::lock_guard<std::mutex> guard(ipLock_);
  list.insert(list.end(), ipList_.begin(), ipList_.end());
}

void ftpPermissions::SetIPListMode(int32_t mode) {
  std::lock_guard<std::mutex> guard(ipLock_);
  ipListMode_ = mode;
}

int32_t ftpPermissions::GetIPListMode() const {
  std::lock_guard<std::mutex> guard(ipLock_);
  return ipListMode_;
}

bool ftpPermissions::IsIPAllowed(std::string_view address) const {
  std::lock_guard<std::mutex> guard(ipLock_);
  return IsIPAllowedBy(ipList_, ipListMode_, address);
}

// --- country rule -----------------------------------------------------------------------------------

void ftpPermissions::ClearCountryList() {
  std::lock_guard<std::mutex> guard(countryLock_);
  countryList_.clear();
}

bool ftpPermissions::AddCountryListEntry(std::string_view name) {
  if (!IsStorableListText(name)) return false;
  std::lock_guard<std::mutex> guard(countryLock_);
  countryList_.emplace_back(name);
  return true;
}

void ftpPermissions::GetCountryList(std::vector<std::string>& list) const {
  std::lock_guard<std::mutex> guard(countryLock_);
  list.insert(list.end(), countryList_.begin(), countryList_.end());
}

void ftpPermissions::SetCountryListMode(int32_t mode) {
  std::lock_guard<std::mutex> guard(countryLock_);
  countryListMode_ = mode;
}

int32_t ftpPermissions::GetCountryListMode() const {
  std::lock_guard<std::mutex> guard(countryLock_);
  return countryListMode_;
}

void ftpPermissions::SetCountryResolutionEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(countryLock_);
  countryResolutionEnabled_ = enabled;
}

bool ftpPermissions::GetCountryResolutionEnabled() const {
  std::lock_guard<std::mutex> guard(countryLock_);
  return countryResolutionEnabled_;
}

namespace {

// Test hook: with BRISVEL_TEST_COUNTRY_ADDRESS set to a public address, a client on
// loopback gets that address's country, since the lookup cannot place 127.0.0.0/8 and
// tests on one machine could not see a country rule at work otherwise. Read once; the
// engine is never started with it outside the tests.
std::string_view CountryAddressOf(std::string_view address) {
  static const std::string stand = [] {
    const char* v = std::getenv("BRISVEL_TEST_COUNTRY_ADDRESS");
    return v && shell::IsPublicAddress(v) ? std::string(v) : std::string();
  }();
  if (stand.empty() || address.substr(0, 4) != "127.") return address;
  return stand;
}

}  // namespace

bool ftpPermissions::CreateCountryLookup() {
  CountryLookupFactory factory;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    factory = countryFactory_;
  }
  std::string error;
  std::shared_ptr<const CountryLookup> lookup;
  if (factory) lookup = factory(&error);
  if (!lookup) {
    Log("the country lookup cannot be created (" + (error.empty() ? std::string("no factory") : error) +
        "); clients are refused while the country rule is on");
  }
  std::lock_guard<std::mutex> guard(countryLock_);
  countryLookup_ = lookup;
  return lookup != nullptr;
}

bool ftpPermissions::HasCountryLookup() const {
  std::lock_guard<std::mutex> guard(countryLock_);
  return countryLookup_ != nullptr;
}

std::string ftpPermissions::GetCountryName(std::string_view address) const {
  std::shared_ptr<const CountryLookup> lookup;
  {
    std::lock_guard<std::mutex> guard(countryLock_);
    lookup = countryLookup_;
  }
  std::string name;
  if (!lookup) return "-";
  if (!lookup->LookUpFullName(CountryAddressOf(address), name)) {
    Log("the country lookup failed for " + std::string(address));
    return "-";
  }
  return name;
}

bool ftpPermissions::IsCountryAllowed(std::string_view country, std::string_view address) const {
  std::lock_guard<std::mutex> guard(countryLock_);
  if (!countryResolutionEnabled_) return true;
  if (!countryLookup_) return false;  // fail closed without the lookup library
  return IsCountryAllowedBy(countryList_, countryListMode_, country, CountryAddressOf(address));
}

// --- host-name rule ------------------------------------------------------------------------------------

void ftpPermissions::ClearDomainList() {
  std::lock_guard<std::mutex> guard(domainLock_);
  domainList_.clear();
}

bool ftpPermissions::AddDomainListEntry(std::string_view pattern) {
  if (pattern.empty() || !IsValidHostPattern(pattern)) return false;
  std::lock_guard<std::mutex> guard(domainLock_);
  const bool present = std::any_of(domainList_.begin(), domainList_.end(),
                                   [&](const std::string& p) { return shell::SameText(p, pattern); });
  if (present) return false;
  domainList_.emplace_back(pattern);
  return true;
}

void ftpPermissions::GetDomainList(std::vector<std::string>& list) const {
  std::lock_guard<std::mutex> guard(domainLock_);
  list.insert(list.end(), domainList_.begin(), domainList_.end());
}

void ftpPermissions::SetDomainListMode(int32_t mode) {
  std::lock_guard<std::mutex> guard(domainLock_);
  domainListMode_ = mode;
}

int32_t ftpPermissions::GetDomainListMode() const {
  std::lock_guard<std::mutex> guard(domainLock_);
  return domainListMode_;
}

void ftpPermissions::SetReverseDNSCheckEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(domainLock_);
  reverseDNSCheckEnabled_ = enabled;
}

bool ftpPermissions::GetReverseDNSCheckEnabled() const {
  std::lock_guard<std::mutex> guard(domainLock_);
  return reverseDNSCheckEnabled_;
}

bool ftpPermissions::IsDomainAllowed(std::string_view host) const {
  std::lock_guard<std::mutex> guard(domainLock_);
  if (!reverseDNSCheckEnabled_) return true;
  return IsDomainAllowedBy(domainList_, domainListMode_, host);
}

bool ftpPermissions::IsClientAllowed(std::string_view address, std::string_view country,
                                     std::string_view host) const {
  return IsIPAllowed(address) && IsCountryAllowed(country, address) && IsDomainAllowed(host);
}

// --- MODE Z levels ---------------------------------------------------------------------------------------

std::string ftpPermissions::GetCompressionLevel(std::string_view extension) const {
  std::lock_guard<std::mutex> guard(compressionLock_);
  return CompressionLevelOf(compressionTypes_, extension);
}

int ftpPermissions::GetCompressionLevelNumber(std::string_view extension) const {
  return CompressionLevelNumber(GetCompressionLevel(extension));
}

void ftpPermissions::GetCompressionTypes(std::vector<std::string>& extensions, std::vector<std::string>& levels) const {
  std::lock_guard<std::mutex> guard(compressionLock_);
  for (const std::string& entry : compressionTypes_) {
    const size_t star = entry.find('*');
    if (star == std::string::npos) continue;
    extensions.push_back(entry.substr(0, star));
    levels.push_back(entry.substr(star + 1));
  }
}

bool ftpPermissions::SetCompressionTypes(const std::vector<std::string>& extensions,
                                         const std::vector<std::string>& levels) {
  const size_t count = std::min(extensions.size(), levels.size());
  std::vector<std::string> table;
  table.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string entry = extensions[i] + "*" + levels[i];
    if (!IsStorableListText(entry)) return false;
    table.push_back(std::move(entry));
  }
  std::lock_guard<std::mutex> guard(compressionLock_);
  compressionTypes_ = std::move(table);
  return true;
}

}  // namespace bv::accounts
