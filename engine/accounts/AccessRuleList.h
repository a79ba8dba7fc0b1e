// The connect-time access lists that FTP servers and web servers share: the IP list,
// the country list with the country lookup, and the host-name list, each with its mode,
// its switch and its stored keys.
//
// Every list has a mode: 0 admits only what the list matches; any other value (1 by
// default) refuses what it matches. The rules themselves are the pure functions of
// ftpAccessRules.h.
//
// Stored form, in a section the owner names (count key, data keys from 0):
//   IP       "IPListMode" "IPListCount" "IPListData"+n (a missing item reads as
//            "xxx.xxx.xxx.xxx")
//   country  "CountryResolutionEnabled" "CountryListMode" "CountryListCount" "CountryListData"+n
//   host     "ReverseDNSCheckEnabled" "DomainListMode" "DomainListCount" "DomainListData"+n
// A load replaces the list (counts are capped by the keys the section holds); a save
// first erases the data keys of the count last loaded or saved, so no stale item stays.
//
// The host-name lists of the FTP server and the web server named "Default" are stored
// under the same keys of the same section of the main file; both servers hold one
// shared list object for it (SharedHostNameList), so neither overwrites the other's
// edits.
//
// Threads: any thread; each list has its own lock, held for one call. Items are checked
// where they enter, so no item can corrupt the settings file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/accounts/CountryLookup.h"

namespace bv::shell {
class IniFile;
}

namespace bv::accounts {

enum class AccessListKind { IP, Country, HostName };

class AccessRuleList {
 public:
  explicit AccessRuleList(AccessListKind kind);
  AccessRuleList(const AccessRuleList&) = delete;
  AccessRuleList& operator=(const AccessRuleList&) = delete;

  void Load(const shell::IniFile& ini, std::string_view section);
  void Save(shell::IniFile& ini, std::string_view section);

  void Clear();
  // IP: false for a malformed pattern, true (and not added twice) otherwise. Country:
  // false only for a text that cannot be stored; repeats are kept. Host: false for an
  // empty, malformed or repeated pattern.
  bool Add(std::string_view item);
  void GetItems(std::vector<std::string>& out) const;
  int32_t GetMode() const;
  void SetMode(int32_t mode);
  bool GetEnabled() const;
  void SetEnabled(bool enabled);
  // The count read at the last load (or written at the last save).
  int32_t GetStoredCount() const;

  // The list's rule. The IP list applies whenever it is not empty; the other two only
  // while switched on. A country rule that is on refuses everyone when lookupReady is
  // false (no country library).
  bool IsIPAllowed(std::string_view address) const;
  bool IsCountryAllowed(std::string_view country, std::string_view address, bool lookupReady) const;
  bool IsHostAllowed(std::string_view host) const;

 private:
  const AccessListKind kind_;
  mutable std::mutex lock_;
  std::vector<std::string> items_;
  int32_t mode_ = 1;
  // Stored under lock_; read without it by the checks of every request, which need
  // nothing else while the list is off.
  std::atomic<bool> enabled_{false};
  std::atomic<bool> empty_{true};  // the same for items_
  int32_t storedCount_ = 0;
};

// The host-name list stored in the given settings file: one object per file for as long
// as anyone holds it.
std::shared_ptr<AccessRuleList> SharedHostNameList(const std::string& settingsFile);

// The three lists and the country lookup of one server.
class AccessRules {
 public:
  using LogSink = std::function<void(std::string_view line)>;

  explicit AccessRules(std::shared_ptr<AccessRuleList> hostNames);

  AccessRuleList& IP() { return ip_; }
  const AccessRuleList& IP() const { return ip_; }
  AccessRuleList& Country() { return country_; }
  const AccessRuleList& Country() const { return country_; }
  AccessRuleList& HostName() { return *host_; }
  const AccessRuleList& HostName() const { return *host_; }

  // Where the lookup object comes from. It is made when first needed (a country rule
  // that is on, or a country name asked for), so a server without country rules never
  // loads the library; a failure is logged once and loading goes on without it.
  void SetCountryLookupFactory(CountryLookupFactory factory, LogSink log);
  // Makes the lookup object if it is not made yet; false when there is none.
  bool HasCountryLookup() const;
  // After the lists load: with the country rule on, the lookup is made now, so a
  // missing library is logged at the start.
  void PrepareCountryLookup() const;
  // The lookup's answer; "-" (logged) when there is no lookup or the call fails.
  std::string GetCountryName(std::string_view address, const LogSink& log) const;
  bool IsCountryAllowed(std::string_view country, std::string_view address) const;
  // IP rule, then country rule, then host rule; false at the first refusal.
  bool IsClientAllowed(std::string_view address, std::string_view country, std::string_view host) const;

 private:
  AccessRuleList ip_{AccessListKind::IP};
  AccessRuleList country_{AccessListKind::Country};
  std::shared_ptr<AccessRuleList> host_;
  std::shared_ptr<const CountryLookup> lookup() const;

  mutable std::mutex lookupLock_;
  CountryLookupFactory factory_;
  LogSink factoryLog_;
  mutable bool lookupTried_ = false;
  mutable std::shared_ptr<const CountryLookup> lookup_;
};

}  // namespace bv::accounts
