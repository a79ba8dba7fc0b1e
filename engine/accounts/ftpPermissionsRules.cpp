// ftpPermissions: the connect-time access rules (IP, country, host name), the quota
// switch stored with them, and the MODE Z level table, with their keys in the FTP
// server's [ServerData].
#include <algorithm>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpAccessRules.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

namespace names = shell::names;
// Every key this code reads or writes is in the server's [ServerData] section of the ini object it
// is given.
constexpr std::string_view kSection = names::kServerData;

// Gets the length of a numbered key list through ReadCappedCount. ReadItems uses that value as its
// loop bound.
int32_t ReadCount(const shell::IniFile& ini, std::string_view key) { return ReadCappedCount(ini, kSection, key); }

// Reads the keys prefix0 to prefix(count-1) in that order. A missing key gives an empty string
// rather than being skipped, so the result holds exactly count items. For example, a count of 2
// reads prefix0 and prefix1, and a count of 0 gives an empty list.
std::vector<std::string> ReadItems(const shell::IniFile& ini, std::string_view prefix, int32_t count) {
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) items.push_back(ini.ReadString(kSection, std::string(prefix) + std::to_string(i), ""));
  return items;
}

}  // namespace

// --- storage ----------------------------------------------------------------------------------

bool ftpPermissions::LoadServerData(const shell::IniFile& ini) {
  {
    std::lock_guard<std::mutex> guard(quotaLock_);
    // Any text that does not parse as an integer counts as 0, so the quota is off. Any nonzero
    // number turns it on.
    quotaEnabled_ = shell::StrToIntDef(ini.ReadString(kSection, names::kQuotaChoice, "0"), 0) != 0;
  }
  rules_.IP().Load(ini, kSection);
  rules_.Country().Load(ini, kSection);
  rules_.HostName().Load(ini, kSection);
  {
    std::lock_guard<std::mutex> guard(compressionLock_);
    // The standard flag defaults to 1, so a section without this key gets the built-in table. Only
    // an explicit 0 makes the stored numbered table load instead.
    if (shell::StrToIntDef(ini.ReadString(kSection, names::kCompressionTypeStandard, "1"), 1) != 0) {
      compressionTypes_ = BuiltInCompressionTypes();
    } else {
      compressionTypes_ = ReadItems(ini, names::kCompressionTypePrefix, ReadCount(ini, names::kCompressionTypeCount));
    }
  }
  return true;
}

// Writes the compression table, the country list, the quota switch, the IP list and the host-name
// list, in that order, into the same section.
void ftpPermissions::SaveServerData(shell::IniFile& ini) {
  {
    std::lock_guard<std::mutex> guard(compressionLock_);
    // Reads the count stored before this save, so that item keys beyond the new size can be
    // removed. For example, an old count of 5 and 3 items now deletes prefix3 and prefix4.
    const int32_t old = ReadCount(ini, names::kCompressionTypeCount);
    // The standard flag is always saved as 0. The next LoadServerData therefore reads back exactly
    // the table held now, even if that table equals the built-in one.
    ini.WriteString(kSection, names::kCompressionTypeStandard, "0");
    for (int32_t i = static_cast<int32_t>(compressionTypes_.size()); i < old; ++i)
      ini.DeleteKey(kSection, std::string(names::kCompressionTypePrefix) + std::to_string(i));
    ini.WriteInteger(kSection, names::kCompressionTypeCount, static_cast<int64_t>(compressionTypes_.size()));
    for (size_t i = 0; i < compressionTypes_.size(); ++i)
      ini.WriteString(kSection, std::string(names::kCompressionTypePrefix) + std::to_string(i), compressionTypes_[i]);
  }
  rules_.Country().Save(ini, kSection);
  // Stored as a bool, while the load side accepts any nonzero integer text as on.
  ini.WriteBool(kSection, names::kQuotaChoice, GetQuotaEnabled());
  rules_.IP().Save(ini, kSection);
  rules_.HostName().Save(ini, kSection);
}

// The callback captures this pointer and forwards each line to Log. It must not be called once the
// ftpPermissions object is gone.
AccessRules::LogSink ftpPermissions::LogFunction() const {
  return [this](std::string_view line) { Log(line); };
}

// --- the access lists --------------------------------------------------------------------------

void ftpPermissions::ClearIPList() { rules_.IP().Clear(); }
bool ftpPermissions::AddIPListEntry(std::string_view pattern) { return rules_.IP().Add(pattern); }
void ftpPermissions::GetIPList(std::vector<std::string>& list) const { rules_.IP().GetItems(list); }
void ftpPermissions::SetIPListMode(int32_t mode) { rules_.IP().SetMode(mode); }
int32_t ftpPermissions::GetIPListMode() const { return rules_.IP().GetMode(); }
bool ftpPermissions::IsIPAllowed(std::string_view address) const { return rules_.IP().IsIPAllowed(address); }

void ftpPermissions::ClearCountryList() { rules_.Country().Clear(); }
bool ftpPermissions::AddCountryListEntry(std::string_view name) { return rules_.Country().Add(name); }
void ftpPermissions::GetCountryList(std::vector<std::string>& list) const { rules_.Country().GetItems(list); }
void ftpPermissions::SetCountryListMode(int32_t mode) { rules_.Country().SetMode(mode); }
int32_t ftpPermissions::GetCountryListMode() const { return rules_.Country().GetMode(); }
void ftpPermissions::SetCountryResolutionEnabled(bool enabled) { rules_.Country().SetEnabled(enabled); }
bool ftpPermissions::GetCountryResolutionEnabled() const { return rules_.Country().GetEnabled(); }

// Gives rules_ the factory from GetCountryLookupFactory together with this object's log callback.
void ftpPermissions::SetUpCountryLookup() { rules_.SetCountryLookupFactory(GetCountryLookupFactory(), LogFunction()); }

bool ftpPermissions::HasCountryLookup() const { return rules_.HasCountryLookup(); }

std::string ftpPermissions::GetCountryName(std::string_view address) const {
  // The log callback is passed so that messages from the lookup for this address go to this
  // object's Log.
  return rules_.GetCountryName(address, LogFunction());
}

bool ftpPermissions::IsCountryAllowed(std::string_view country, std::string_view address) const {
  return rules_.IsCountryAllowed(country, address);
}

void ftpPermissions::ClearDomainList() { rules_.HostName().Clear(); }
bool ftpPermissions::AddDomainListEntry(std::string_view pattern) { return rules_.HostName().Add(pattern); }
void ftpPermissions::GetDomainList(std::vector<std::string>& list) const { rules_.HostName().GetItems(list); }
void ftpPermissions::SetDomainListMode(int32_t mode) { rules_.HostName().SetMode(mode); }
int32_t ftpPermissions::GetDomainListMode() const { return rules_.HostName().GetMode(); }
void ftpPermissions::SetReverseDNSCheckEnabled(bool enabled) { rules_.HostName().SetEnabled(enabled); }
bool ftpPermissions::GetReverseDNSCheckEnabled() const { return rules_.HostName().GetEnabled(); }
bool ftpPermissions::IsDomainAllowed(std::string_view host) const { return rules_.HostName().IsHostAllowed(host); }

bool ftpPermissions::IsClientAllowed(std::string_view address, std::string_view country,
                                     std::string_view host) const {
  // The combined decision for a connecting client is made by rules_ from the address, country and
  // host name together.
  return rules_.IsClientAllowed(address, country, host);
}

// --- MODE Z levels ---------------------------------------------------------------------------------------
std::string ftpPermissions::GetCompressionLevel(std::string_view extension) const {
  // The search runs under compressionLock_, so a concurrent SetCompressionTypes cannot replace the
  // table while it is being read.
  std::lock_guard<std::mutex> guard(compressionLock_);
  return CompressionLevelOf(compressionTypes_, extension);
}

int ftpPermissions::GetCompressionLevelNumber(std::string_view extension) const {
  // Takes no lock itself, because GetCompressionLevel locks. The text-to-number conversion then
  // runs outside the lock.
  return CompressionLevelNumber(GetCompressionLevel(extension));
}

void ftpPermissions::GetCompressionTypes(std::vector<std::string>& extensions, std::vector<std::string>& levels) const {
  std::lock_guard<std::mutex> guard(compressionLock_);
  // Splits every table entry into the two parallel lists, under the same lock that writers use.
  SplitTableEntries(compressionTypes_, extensions, levels);
}

bool ftpPermissions::SetCompressionTypes(const std::vector<std::string>& extensions,
                                         const std::vector<std::string>& levels) {
  std::vector<std::string> table;
  // The entries are joined before the lock is taken. When joining fails, the method returns false
  // and the held table stays unchanged.
  if (!JoinTableEntries(extensions, levels, table)) return false;
  std::lock_guard<std::mutex> guard(compressionLock_);
  // The whole table is swapped under the lock, so readers see either the old table or the new one,
  // never a mix.
  compressionTypes_ = std::move(table);
  return true;
}

}  // namespace bv::accounts
