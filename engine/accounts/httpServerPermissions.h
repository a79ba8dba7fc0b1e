// The access database of one web server: its domains (virtual hosts), the server-wide
// access filters (IP, country, host name) and the CGI and ISAPI settings.
//
// Stored in the web server's settings file ("HTTP - <server> - BVS.ini", or
// "BrisvelServer.ini" for the server "Default"):
//   domain list  "Domain Count", "Domain"+i in section "HTTPServerData" (server
//                "Default") or "HTTPServerData-<server>"; "Default" is always last after
//                a load, domains added later follow it.
//   filters      IP and country lists in "HTTPServerData", the host-name list in
//                "ServerData" (for the server "Default" shared with the FTP server
//                "Default": one list object for both).
//   scripts      "HTTPServerData": "CGI/ISAPI Standard", "CGI Timeout", "ISAPI Timeout",
//                "CGI Path ", "CGIExecutable Path ", "ISAPI Path ", "ISAPIExecutable
//                Path " (Count and numbered keys), "ISAPI Filters" (comma text).
//
// Standard script settings (until the first save): no extension mapped to an interpreter
// or a library (an interpreter present on every system would otherwise run whatever file
// of its extension the server serves, uploads included); "cgi" programs in
// <root>/cgi-bin/, "so" extensions in <root>/isapi/ (<root> = the default root folder,
// <config>/BVRoot/). Script folders cover the folders below them by whole path
// components, exact case.
//
// What a web server asks: FindDomain(host) (then "Default"); IsClientAllowed(address,
// country, host) with GetCountryName when GetCountryResolutionEnabled; ScriptKindOf (the
// script tables in the order a request asks them); GetCGITimeout. Its thread attaches its
// CGI runner and ISAPI host (AttachScriptHosts) and detaches them when it ends. Before a
// client's file takes a name, any server asks every web server of the process
// (WebScriptGuard.h, which lists each database while it lives).
//
// Lifetime and threads: created by the web server's controller, loaded, saved and
// unloaded on the service thread; worker threads ask at the same time. Domains are
// handed out as shared_ptr: a domain deleted while a request uses it stays valid for
// that request. The domain list, the filters and the script tables each have a lock
// held for one call; none of them is held while IniFileLock is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/accounts/AccessRuleList.h"
#include "engine/accounts/AccountDatabase.h"
#include "engine/accounts/CountryLookup.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "platform/ReadMostlyLock.h"

namespace bv::shell {
class IniFile;
}

namespace bv::accounts {

using httpDomainPtr = std::shared_ptr<httpDomainPermissions>;

// The kind of script a request runs (skNone: the file is sent as it is).
enum httpScriptKind : uint8_t {
  skNone = 0,
  skFolderListing = 1,
  skCGIProgram = 2,
  skCGIInterpreter = 3,
  skISAPIDLL = 4,
  skISAPIExtension = 5
};

// A web server's script tables as one value (entries "extension list*folder or file"),
// asked in a request's order, the first that matches deciding:
//   an extension library in an extension folder   skISAPIDLL
//   an extension mapped to a library              skISAPIExtension
//   a program in a CGI folder                      skCGIProgram
//   an extension mapped to an interpreter          skCGIInterpreter
// Folders are judged in their looked-up form (NormalizeLookedUpFolder: '*', '?' and '|'
// are bytes of names on disk), configured folders in their stored form; a configured
// folder covers the folders below it by whole components, exact case.
struct httpScriptRules {
  std::vector<std::string> cgiPaths, cgiFolders, isapiPaths, isapiFolders;

  // folder: the file's folder; extension without its dot. runner: the library or
  // interpreter of a mapped extension.
  httpScriptKind KindOf(std::string_view folder, std::string_view extension, std::string* runner = nullptr) const;
  // The kind of the file at path; skNone for a folder (a trailing '/') or a name without
  // an extension.
  httpScriptKind KindOfFile(std::string_view path) const;
  // Whether a CGI or extension folder covers folder, whatever extensions it runs.
  bool ScriptFolderCovers(std::string_view folder) const;
  // Whether a CGI or extension folder lies at, in or below folder: a tree moved there
  // could hold one of its programs.
  bool ScriptFolderMeets(std::string_view folder) const;
  // Whether the extension is mapped to a library or an interpreter (it runs wherever it
  // is served); MapsAnyExtension: whether any is.
  bool MapsExtension(std::string_view extension) const;
  bool MapsAnyExtension() const;
  // Whether any table lists the extension: nothing else may run a file of it.
  bool MayRun(std::string_view extension) const;
};

// The folder and the extension (without its dot) a file's path is judged by; false for a
// folder (a trailing '/') or a name without an extension, which never run.
bool ScriptKeyOf(std::string_view path, std::string& folder, std::string& extension);

// What the database needs of the web server's ISAPI host and CGI runner (the same
// calls as TDXISAPI's; the web server passes its host through a small adapter).
class ISAPIHostLink {
 public:
  virtual ~ISAPIHostLink() = default;
  // Loads an extension library by its absolute path (the process's folder never
  // changes); false when it cannot be loaded. Never throws.
  virtual bool RegisterDLL(const std::string& file) = 0;
  virtual bool UnRegisterDLL(const std::string& file) = 0;
  virtual void SetReadSocketTimeout(int32_t milliseconds) = 0;
};

class CGIRunnerLink {
 public:
  virtual ~CGIRunnerLink() = default;
  virtual void SetMaxCGIWait(int32_t milliseconds) = 0;
};

inline constexpr int32_t kDefaultScriptTimeout = 15;

class httpServerPermissions : public AccountDatabase {
 public:
  explicit httpServerPermissions(std::string serverName);
  ~httpServerPermissions();
  httpServerPermissions(const httpServerPermissions&) = delete;
  httpServerPermissions& operator=(const httpServerPermissions&) = delete;

  // --- set-up (before Load; the others are AccountDatabase's) ----------------------------------
  // Folder of the default log files (default <config>/logs/).
  void SetLogFolder(std::string folder);
  std::string GetLogFolder() const;

  // --- life cycle --------------------------------------------------------------------------
  // Every call that may write a file takes the journal that keeps the write (StoreWatch.h;
  // shell::kNoTakeBack: written for good).
  //
  // Country lookup, filters, script settings, domain list, every domain. False when a
  // stored file exists but cannot be read (the database then refuses to save and the
  // server should not start). A missing country library is logged only.
  bool Load(shell::StoreJournal* journal, bool serverFirstRun = false);
  // Load again, unless a file cannot be read back (false, nothing changed): what an
  // administration request changed and could not store goes (a domain that cannot be
  // loaded all the same is logged, as at the start).
  bool ReloadStored(shell::StoreJournal* journal);
  // Every domain, the domain list, the filters and the script settings. False (nothing
  // written) while not loaded or after a failed load.
  bool Save(shell::StoreJournal* journal);
  void Unload(shell::StoreJournal* journal);
  bool GetLoaded() const { return IsLoaded(); }

  // --- domains ------------------------------------------------------------------------------
  // The domain whose pattern is the host itself (case ignored); else the first domain in
  // list order whose host pattern matches the host.
  httpDomainPtr FindDomain(std::string_view host) const;
  // Changes with every change of the list of domains: a caller that keeps what FindDomain
  // answered may keep it while this stays the same. Any thread.
  uint64_t DomainsStamp() const { return domainsStamp_.load(std::memory_order_acquire); }
  // The domain whose pattern is exactly this one (case ignored).
  httpDomainPtr FindDomainPattern(std::string_view pattern) const;
  // Appends a domain; none for a pattern that cannot be stored or one already listed
  // (case ignored). With loadNow the domain is loaded and gets the default home folder.
  httpDomainPtr AddDomain(shell::StoreJournal* journal, std::string_view pattern, bool loadNow);
  // Removes the domain of exactly this pattern (case ignored): unloaded (saved) and
  // dropped. "Default" cannot be deleted: false, as for a pattern that is not listed.
  bool DeleteDomain(shell::StoreJournal* journal, std::string_view pattern);
  std::vector<std::string> GetDomainNames() const;
  std::vector<httpDomainPtr> GetDomainsSnapshot() const;
  // True when a domain other than `except` configures this folder (or one equal to it
  // but for case): folder sections are shared by the server's domains.
  bool IsFolderTaken(std::string_view folder, const httpDomainPermissions* except) const;

  // --- filters --------------------------------------------------------------------------------
  bool IsClientAllowed(std::string_view address, std::string_view country, std::string_view host) const;
  bool IsIPAllowed(std::string_view address) const;
  bool IsCountryAllowed(std::string_view country, std::string_view address) const;
  bool IsDomainAllowed(std::string_view host) const;
  std::string GetCountryName(std::string_view address) const;
  // The lookup object is made when first needed; a missing library is logged then.
  void SetUpCountryLookup();
  bool HasCountryLookup() const;
  void ClearIPList();
  bool AddIPListEntry(std::string_view pattern);
  void GetIPList(std::vector<std::string>& list) const;
  int32_t GetIPListMode() const;
  void SetIPListMode(int32_t mode);
  void ClearCountryList();
  bool AddCountryListEntry(std::string_view name);
  void GetCountryList(std::vector<std::string>& list) const;
  int32_t GetCountryListMode() const;
  void SetCountryListMode(int32_t mode);
  bool GetCountryResolutionEnabled() const;
  void SetCountryResolutionEnabled(bool enabled);
  void ClearDomainList();
  bool AddDomainListEntry(std::string_view pattern);
  void GetDomainList(std::vector<std::string>& list) const;
  int32_t GetDomainListMode() const;
  void SetDomainListMode(int32_t mode);
  bool GetReverseDNSCheckEnabled() const;
  void SetReverseDNSCheckEnabled(bool enabled);

  // --- scripts ---------------------------------------------------------------------------------
  // httpScriptRules::KindOf under the tables' lock.
  httpScriptKind ScriptKindOf(std::string_view folder, std::string_view extension, std::string* runner) const;
  // A copy of the tables, for a question asked without the lock.
  httpScriptRules GetScriptRules() const;
  bool MayRunExtension(std::string_view extension) const;
  // folder: the requested file's folder; extension without its dot.
  bool IsISAPIExecutable(std::string_view folder, std::string_view extension) const;
  std::string FindISAPIFile(std::string_view extension) const;
  bool IsCGIExecutable(std::string_view folder, std::string_view extension) const;
  std::string FindCGIFile(std::string_view extension) const;
  // Whether a CGI or extension folder covers folder, whatever extensions it runs.
  bool IsInScriptFolder(std::string_view folder) const;
  // The paths the libraries and interpreters the tables name are opened by: a relative
  // one from the process's folder (shell::FromProcessFolder); a library named without a
  // '/' also in every folder the linker seeks it in (plat::LibrarySearchFolders). Made
  // whenever the tables change; WebScriptGuard.h keeps clients off their ways.
  std::vector<std::string> GetProgramPaths() const;
  int32_t GetCGITimeout() const;
  void SetCGITimeout(int32_t seconds);
  int32_t GetISAPITimeout() const;
  void SetISAPITimeout(int32_t seconds);
  // Appends (extension lists, interpreter files, folders, folder extension lists).
  void GetCGIData(std::vector<std::string>& extensions, std::vector<std::string>& files,
                  std::vector<std::string>& folders, std::vector<std::string>& folderExtensions) const;
  // False (nothing changed) for a folder that is not absolute or an item that cannot be stored.
  bool SetCGIData(const std::vector<std::string>& extensions, const std::vector<std::string>& files,
                  const std::vector<std::string>& folders, const std::vector<std::string>& folderExtensions);
  void GetISAPIData(std::vector<std::string>& extensions, std::vector<std::string>& files,
                    std::vector<std::string>& folders, std::vector<std::string>& folderExtensions) const;
  bool SetISAPIData(const std::vector<std::string>& extensions, const std::vector<std::string>& files,
                    const std::vector<std::string>& folders, const std::vector<std::string>& folderExtensions);
  std::vector<std::string> GetISAPIFilters() const;
  bool SetISAPIFilters(const std::vector<std::string>& filters);
  // The web server thread: attach at start (then LoadCGIISAPISettings), detach at end
  // (after SaveCGIISAPISettings). Either may be null. What the thread writes is written
  // for good: a journal of the service thread never takes it back.
  void AttachScriptHosts(ISAPIHostLink* isapi, CGIRunnerLink* cgi);
  void LoadCGIISAPISettings();
  void SaveCGIISAPISettings();
  // Registers each file with the attached ISAPI host; a file that fails is skipped.
  void RegisterISAPIDLLs(const std::vector<std::string>& files);
  void UnregisterISAPIDLLs();

 private:
  struct ScriptTables : httpScriptRules {
    std::vector<std::string> isapiFilters;
    int32_t cgiTimeout = kDefaultScriptTimeout;
    int32_t isapiTimeout = kDefaultScriptTimeout;
  };

  std::string DomainListSection() const;
  void LoadFilters(const shell::IniFile& ini);
  void SaveFilters(shell::IniFile& ini);
  void LoadScripts(shell::StoreJournal* journal, const shell::IniFile& ini);
  void SaveScripts(shell::IniFile& ini) const;
  // The domain list as stored; as loaded (unusable and repeated patterns left out and
  // logged, "Default" last).
  std::vector<std::string> StoredDomainPatterns(const shell::IniFile& ini) const;
  std::vector<std::string> LoadDomainPatterns(const shell::IniFile& ini) const;
  void SaveDomainList(shell::IniFile& ini) const;
  httpDomainPtr MakeDomain(std::string_view pattern);
  bool WriteSettingsFile(shell::StoreJournal* journal, bool withDomains);

  mutable std::mutex logFolderLock_;
  std::string logFolder_;

  mutable plat::ReadMostlyLock domainsLock_;
  std::atomic<uint64_t> domainsStamp_{0};
  std::vector<httpDomainPtr> domains_;

  AccessRules rules_;

  // With scriptLock_ held, after a change of the interpreter or library table.
  void NoteProgramPaths();

  mutable std::mutex scriptLock_;
  ScriptTables scripts_;
  std::vector<std::string> programPaths_;
  ISAPIHostLink* isapiHost_ = nullptr;
  CGIRunnerLink* cgiRunner_ = nullptr;
};

}  // namespace bv::accounts
