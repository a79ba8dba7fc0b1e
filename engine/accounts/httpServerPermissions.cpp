// httpServerPermissions: life cycle, the domain list and the access filters.
#include "engine/accounts/httpServerPermissions.h"

#include <algorithm>
#include <cstdio>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/WebScriptGuard.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/PatternHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

// IP and country filters live in the web-server section; host-name filters use the server-data
// section.
constexpr std::string_view kWebSection = shell::names::kHTTPServerDataSection;
constexpr std::string_view kHostSection = shell::names::kServerData;

// A pattern that can name a domain: it becomes part of an ini section and of a file name.
bool IsUsablePattern(std::string_view pattern) {
  // The default name is accepted even when it is not a valid host pattern.
  return SameText(pattern, shell::names::kDefaultName) || IsValidHostPattern(pattern);
}

}  // namespace

// rules_ is built from the host-name list shared under this server's settings file name;
// ListWebServer registers this object, and the destructor's UnlistWebServer undoes it.
httpServerPermissions::httpServerPermissions(std::string serverName)
    : AccountDatabase(std::move(serverName), "web server"),
      rules_(SharedHostNameList(shell::ServerIniFileName(GetServerName(), true))) {
  ListWebServer(*this);
}

httpServerPermissions::~httpServerPermissions() { UnlistWebServer(*this); }

void httpServerPermissions::SetLogFolder(std::string folder) {
  std::lock_guard<std::mutex> guard(logFolderLock_);
  logFolder_ = std::move(folder);
}

std::string httpServerPermissions::GetLogFolder() const {
  {
    std::lock_guard<std::mutex> guard(logFolderLock_);
    // An empty log folder falls back to logs/ under the configuration folder.
    if (!logFolder_.empty()) return logFolder_;
  }
  return shell::JoinPath(shell::ConfigFolder(), "logs/");
}

std::string httpServerPermissions::DomainListSection() const {
  // The default server uses the bare section; any other server gets '-' and its server name
  // appended.
  if (shell::SameText(GetServerName(), shell::names::kDefaultName)) return std::string(kWebSection);
  return std::string(kWebSection) + "-" + GetServerName();
}

// --- life cycle -------------------------------------------------------------------------------------

bool httpServerPermissions::Load(shell::StoreJournal* journal, bool serverFirstRun) {
  {
    std::unique_lock<plat::ReadMostlyLock> guard(domainsLock_);
    // Every change to domains_ bumps domainsStamp_ while the exclusive lock is held, with release
    // ordering. The list is emptied before BeginLoad, so no earlier domain survives a reload.
    domainsStamp_.fetch_add(1, std::memory_order_release);
    domains_.clear();
  }
  BeginLoad();
  SetUpCountryLookup();
  shell::IniFile settings;
  {
    shell::ServerIni ini(GetServerName(), true);
    // A settings file that cannot be read ends the load through FailLoad, with domains_ already
    // empty.
    if (!ini) return FailLoad("cannot read the settings file of the web server");
    // The settings are copied out, so the ServerIni object goes out of scope before filters,
    // scripts and domains load.
    settings = *ini;
  }
  // Filters load before PrepareCountryLookup, which follows SetUpCountryLookup above; scripts and
  // domains come after.
  LoadFilters(settings);
  rules_.PrepareCountryLookup();
  LoadScripts(journal, settings);
  // LoadDomainPatterns always ends with the default name, so the default domain is created last.
  for (const std::string& pattern : LoadDomainPatterns(settings)) MakeDomain(pattern);
  // A domain whose files cannot be read refuses to save itself; the others go on.
  bool ok = true;
  for (const httpDomainPtr& domain : GetDomainsSnapshot()) {
    // Load runs before the &&, so every domain loads even after an earlier one failed; ok only
    // records the failure.
    ok = domain->Load(journal, serverFirstRun) && ok;
    // A missing account file is reported for each domain without failing the load.
    if (domain->AccountFileMissing()) NoteMissingAccountFile(domain->GetUsersGroupsFile());
  }
  return ok;
}

bool httpServerPermissions::ReloadStored(shell::StoreJournal* journal) {
  // The files the load reads: those of the domains the settings file lists (a domain
  // that runs but was never stored is not read back).
  const std::string folder = shell::ConfigFolder();
  const std::string settingsFile = shell::JoinPath(folder, shell::ServerIniFileName(GetServerName(), true));
  std::vector<std::string> files = {settingsFile};
  std::string text;
  // Gathers the settings file and each usable stored domain's account file; if the settings cannot
  // be read, only the settings file is checked.
  if (ReadWholeFile(settingsFile, text, shell::IniFile::kMaxFileBytes) == ReadResult::Ok) {
    std::vector<std::string> patterns = StoredDomainPatterns(shell::IniFile::Parse(text));
    // The default domain is always added, as LoadDomainPatterns does.
    patterns.emplace_back(shell::names::kDefaultName);
    for (const std::string& pattern : patterns)
      if (IsUsablePattern(pattern))
        files.push_back(shell::JoinPath(folder, httpDomainPermissions::UsersGroupsFileOf(GetServerName(), pattern)));
  }
  // Checked before Load because Load empties domains_ at once; an unreadable file here leaves the
  // running domains untouched.
  if (!AllReadable(files)) {
    Log("the settings or account files cannot be read back: the domains stay as they run");
    return false;
  }
  // Load's own result is not returned: once the files are readable, the reload counts as done.
  Load(journal, false);
  return true;
}

bool httpServerPermissions::WriteSettingsFile(shell::StoreJournal* journal, bool withDomains) {
  shell::ServerIni ini(GetServerName(), true);
  if (!ini) return false;
  if (withDomains) {
    for (const httpDomainPtr& domain : GetDomainsSnapshot()) {
      // Domains that failed or have not loaded contribute no settings or paths.
      if (domain->LoadFailed() || !domain->IsLoaded()) continue;
      domain->SaveSettingsTo(*ini);
      domain->SavePathsTo(*ini);
    }
  }
  // The domain list, filters and scripts are always written, even when withDomains is false;
  // UpdateFile is then called once for the whole ini.
  SaveDomainList(*ini);
  SaveFilters(*ini);
  SaveScripts(*ini);
  return ini->UpdateFile(journal);
}

bool httpServerPermissions::Save(shell::StoreJournal* journal) {
  // When CanSave is false, nothing is written at all.
  if (!CanSave()) return false;
  bool ok = WriteSettingsFile(journal, true);
  if (!ok) Log("cannot write the settings file of the web server");
  for (const httpDomainPtr& domain : GetDomainsSnapshot()) {
    // Each loaded domain saves its accounts even if the settings file or an earlier domain failed.
    if (domain->IsLoaded()) ok = domain->SaveAccounts(journal) && ok;
  }
  return ok;
}

void httpServerPermissions::Unload(shell::StoreJournal* journal) {
  // The settings file is written once, every domain's settings in it.
  const bool canSave = CanSave();
  if (canSave && !WriteSettingsFile(journal, true)) Log("cannot write the settings file of the web server");
  std::vector<httpDomainPtr> domains;
  {
    std::unique_lock<plat::ReadMostlyLock> guard(domainsLock_);
    domainsStamp_.fetch_add(1, std::memory_order_release);
    // Swapping under the exclusive lock empties domains_ for other threads at once; the domains
    // then unload outside the lock.
    domains.swap(domains_);
  }
  // Each domain saves its accounts (unless its own load failed) and drops them and its folders.
  for (const httpDomainPtr& domain : domains) domain->Unload(journal, !canSave);
  // EndLoad runs only after every domain has unloaded.
  EndLoad();
}

// --- domains -----------------------------------------------------------------------------------------

std::vector<std::string> httpServerPermissions::StoredDomainPatterns(const shell::IniFile& ini) const {
  return ReadNameList(ini, DomainListSection(), "Domain Count", "Domain");
}

std::vector<std::string> httpServerPermissions::LoadDomainPatterns(const shell::IniFile& ini) const {
  const std::vector<std::string> stored = StoredDomainPatterns(ini);
  std::vector<std::string> patterns;
  for (const std::string& pattern : stored) {
    // The default name is skipped wherever it is stored and appended once at the end.
    if (SameText(pattern, shell::names::kDefaultName)) continue;
    if (!pattern.empty() && !IsUsablePattern(pattern)) {
      Log("domain \"" + pattern + "\" cannot be used; it is not loaded");
      continue;
    }
    // Duplicates compare with SameText and the first spelling wins: stored {"a.com", "A.COM"}
    // loads "a.com" and then the default.
    if (std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return SameText(p, pattern); })) {
      Log("domain \"" + pattern + "\" is listed twice; loaded once");
      continue;
    }
    patterns.push_back(pattern);
  }
  patterns.emplace_back(shell::names::kDefaultName);
  return patterns;
}

void httpServerPermissions::SaveDomainList(shell::IniFile& ini) const {
  const std::vector<std::string> names = GetDomainNames();
  const std::string section = DomainListSection();
  // Writes the count, then Domain0 to Domain(n-1) in the current order of domains_, default
  // included.
  ini.WriteInteger(section, "Domain Count", static_cast<int64_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) ini.WriteString(section, "Domain" + std::to_string(i), names[i]);
}

httpDomainPtr httpServerPermissions::MakeDomain(std::string_view pattern) {
  // The domain is constructed outside the lock with a pointer back to this server; only the append
  // is guarded.
  auto domain = std::make_shared<httpDomainPermissions>(GetServerName(), std::string(pattern), this);
  std::unique_lock<plat::ReadMostlyLock> guard(domainsLock_);
  domainsStamp_.fetch_add(1, std::memory_order_release);
  domains_.push_back(domain);
  return domain;
}

httpDomainPtr httpServerPermissions::FindDomain(std::string_view host) const {
  std::shared_lock<plat::ReadMostlyLock> guard(domainsLock_);
  // A domain named exactly as the host is that host's, wherever it is listed: an
  // earlier "example.com" or "*.example.com" never takes "www.example.com" from it.
  for (const httpDomainPtr& domain : domains_) {
    // First pass: an exact name under SameText, in any position.
    if (SameText(domain->GetHostPattern(), host)) return domain;
  }
  for (const httpDomainPtr& domain : domains_) {
    // Second pass: the first domain in list order whose pattern the host matches.
    if (shell::MatchesHostPattern(host, domain->GetHostPattern())) return domain;
  }
  return nullptr;
}

httpDomainPtr httpServerPermissions::FindDomainPattern(std::string_view pattern) const {
  std::shared_lock<plat::ReadMostlyLock> guard(domainsLock_);
  // Exact name only, with no pattern matching, unlike FindDomain.
  for (const httpDomainPtr& domain : domains_) {
    if (SameText(domain->GetHostPattern(), pattern)) return domain;
  }
  return nullptr;
}

httpDomainPtr httpServerPermissions::AddDomain(shell::StoreJournal* journal, std::string_view pattern, bool loadNow) {
  // An unusable or already present pattern yields nullptr and no domain.
  if (!IsUsablePattern(pattern) || FindDomainPattern(pattern)) return nullptr;
  httpDomainPtr domain = MakeDomain(pattern);
  if (loadNow) {
    domain->Load(journal, false);
    // A domain that loaded no folders gets a default home folder.
    if (domain->GetPathCount() == 0) domain->AddDefaultHomeFolder(journal);
  }
  return domain;
}

bool httpServerPermissions::DeleteDomain(shell::StoreJournal* journal, std::string_view pattern) {
  // The default domain can never be deleted.
  if (SameText(pattern, shell::names::kDefaultName)) return false;
  httpDomainPtr domain;
  {
    std::unique_lock<plat::ReadMostlyLock> guard(domainsLock_);
    domainsStamp_.fetch_add(1, std::memory_order_release);
    const auto it = std::find_if(domains_.begin(), domains_.end(),
                                 [&](const httpDomainPtr& d) { return SameText(d->GetHostPattern(), pattern); });
    if (it == domains_.end()) return false;
    domain = *it;
    domains_.erase(it);
  }
  // Unloaded after leaving the lock; threads that still hold the shared pointer keep the object
  // alive.
  domain->Unload(journal);
  return true;
}

std::vector<std::string> httpServerPermissions::GetDomainNames() const {
  std::shared_lock<plat::ReadMostlyLock> guard(domainsLock_);
  std::vector<std::string> names;
  names.reserve(domains_.size());
  for (const httpDomainPtr& domain : domains_) names.push_back(domain->GetHostPattern());
  return names;
}

std::vector<httpDomainPtr> httpServerPermissions::GetDomainsSnapshot() const {
  std::shared_lock<plat::ReadMostlyLock> guard(domainsLock_);
  return domains_;
}

bool httpServerPermissions::IsFolderTaken(std::string_view folder, const httpDomainPermissions* except) const {
  for (const httpDomainPtr& domain : GetDomainsSnapshot()) {
    // except lets a domain check a folder against every other domain but itself.
    if (domain.get() == except) continue;
    for (const httpPathPtr& path : domain->GetPathsSnapshot()) {
      // Paths compare with SameText; the first hit in any other domain answers true.
      if (shell::SameText(path->GetPath(), folder)) return true;
    }
  }
  return false;
}

// --- filters ---------------------------------------------------------------------------------------

void httpServerPermissions::LoadFilters(const shell::IniFile& ini) {
  rules_.IP().Load(ini, kWebSection);
  rules_.Country().Load(ini, kWebSection);
  rules_.HostName().Load(ini, kHostSection);
}

void httpServerPermissions::SaveFilters(shell::IniFile& ini) {
  rules_.IP().Save(ini, kWebSection);
  rules_.HostName().Save(ini, kHostSection);
  rules_.Country().Save(ini, kWebSection);
}

void httpServerPermissions::SetUpCountryLookup() {
  // Log lines from the lookup are routed to this server's Log; the lambda captures this.
  rules_.SetCountryLookupFactory(GetCountryLookupFactory(), [this](std::string_view line) { Log(line); });
}

bool httpServerPermissions::HasCountryLookup() const { return rules_.HasCountryLookup(); }

std::string httpServerPermissions::GetCountryName(std::string_view address) const {
  return rules_.GetCountryName(address, [this](std::string_view line) { Log(line); });
}

bool httpServerPermissions::IsClientAllowed(std::string_view address, std::string_view country,
                                            std::string_view host) const {
  return rules_.IsClientAllowed(address, country, host);
}

bool httpServerPermissions::IsIPAllowed(std::string_view address) const { return rules_.IP().IsIPAllowed(address); }
bool httpServerPermissions::IsCountryAllowed(std::string_view country, std::string_view address) const {
  return rules_.IsCountryAllowed(country, address);
}
bool httpServerPermissions::IsDomainAllowed(std::string_view host) const {
  return rules_.HostName().IsHostAllowed(host);
}

// From here on, each method forwards to one list of rules_: IP, Country or HostName. The Enabled
// flags of Country and HostName are the country-resolution and reverse-DNS switches.
void httpServerPermissions::ClearIPList() { rules_.IP().Clear(); }
bool httpServerPermissions::AddIPListEntry(std::string_view pattern) { return rules_.IP().Add(pattern); }
void httpServerPermissions::GetIPList(std::vector<std::string>& list) const { rules_.IP().GetItems(list); }
int32_t httpServerPermissions::GetIPListMode() const { return rules_.IP().GetMode(); }
void httpServerPermissions::SetIPListMode(int32_t mode) { rules_.IP().SetMode(mode); }
void httpServerPermissions::ClearCountryList() { rules_.Country().Clear(); }
bool httpServerPermissions::AddCountryListEntry(std::string_view name) { return rules_.Country().Add(name); }
void httpServerPermissions::GetCountryList(std::vector<std::string>& list) const { rules_.Country().GetItems(list); }
int32_t httpServerPermissions::GetCountryListMode() const { return rules_.Country().GetMode(); }
void httpServerPermissions::SetCountryListMode(int32_t mode) { rules_.Country().SetMode(mode); }
bool httpServerPermissions::GetCountryResolutionEnabled() const { return rules_.Country().GetEnabled(); }
void httpServerPermissions::SetCountryResolutionEnabled(bool enabled) { rules_.Country().SetEnabled(enabled); }
void httpServerPermissions::ClearDomainList() { rules_.HostName().Clear(); }
bool httpServerPermissions::AddDomainListEntry(std::string_view pattern) { return rules_.HostName().Add(pattern); }
void httpServerPermissions::GetDomainList(std::vector<std::string>& list) const { rules_.HostName().GetItems(list); }
int32_t httpServerPermissions::GetDomainListMode() const { return rules_.HostName().GetMode(); }
void httpServerPermissions::SetDomainListMode(int32_t mode) { rules_.HostName().SetMode(mode); }
bool httpServerPermissions::GetReverseDNSCheckEnabled() const { return rules_.HostName().GetEnabled(); }
void httpServerPermissions::SetReverseDNSCheckEnabled(bool enabled) { rules_.HostName().SetEnabled(enabled); }

}  // namespace bv::accounts
