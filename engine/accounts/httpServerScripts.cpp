// httpServerPermissions: the CGI and ISAPI settings and lookups. Script folders cover
// the folders below them by whole path components (a folder /srv/cgi-bin/ never covers
// /srv/cgi-bin2/), and extension libraries are loaded by their absolute path: the
// process's current folder never changes.
#include <algorithm>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpAccessRules.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"
#include "platform/SharedLibrary.h"
#include "protocol/CommaText.h"

namespace bv::accounts {
namespace {

// Every key of the script settings is read from and written to this one section.
constexpr std::string_view kSection = shell::names::kHTTPServerDataSection;

// A table's count key and the prefix its numbered keys are built from: item i is stored under item
// followed by decimal i, as "CGI Path 0", "CGI Path 1", with the number of items under count.
struct TableKeys {
  std::string_view count;
  std::string_view item;
};
constexpr TableKeys kCGIPathKeys{"CGI Path Count", "CGI Path "};
constexpr TableKeys kCGIFolderKeys{"CGIExecutable Path Count", "CGIExecutable Path "};
constexpr TableKeys kISAPIPathKeys{"ISAPI Path Count", "ISAPI Path "};
constexpr TableKeys kISAPIFolderKeys{"ISAPIExecutable Path Count", "ISAPIExecutable Path "};

std::vector<std::string> ReadTable(const shell::IniFile& ini, const TableKeys& keys) {
  return ReadNameList(ini, kSection, keys.count, keys.item);
}

void WriteTable(shell::IniFile& ini, const TableKeys& keys, const std::vector<std::string>& items) {
  ini.WriteInteger(kSection, keys.count, static_cast<int64_t>(items.size()));
  // Items are written in table order, and IsExecutableIn depends on that order because the last
  // covering folder entry decides.
  for (size_t i = 0; i < items.size(); ++i) ini.WriteString(kSection, std::string(keys.item) + std::to_string(i), items[i]);
  // Entries of a longer table before: gone, not left behind the count.
  for (size_t i = items.size(); ini.ValueExists(kSection, std::string(keys.item) + std::to_string(i)); ++i)
    ini.DeleteKey(kSection, std::string(keys.item) + std::to_string(i));
}

// The text after an entry's first '*'; none without one.
std::optional<std::string> ValueOf(const std::string& entry) {
  const size_t star = entry.find('*');
  if (star == std::string::npos) return std::nullopt;
  return entry.substr(star + 1);
}

// Returns the runner of the first entry, in table order, whose extension list (the text before the
// first '*') includes extension. An empty result means the extension is not mapped, so an entry
// with an empty runner counts as no mapping.
std::string FindByExtension(const std::vector<std::string>& table, std::string_view extension) {
  for (const std::string& entry : table) {
    const size_t star = entry.find('*');
    // Skips an entry without '*', and an entry no longer than the extension, since it cannot hold
    // both the extension and its separator.
    if (star == std::string::npos || entry.size() <= extension.size()) continue;
    if (ExtensionListHas(std::string_view(entry).substr(0, star), extension)) return entry.substr(star + 1);
  }
  return {};
}

// The last entry whose folder covers the given one decides, by its own extension list.
bool IsExecutableIn(const std::vector<std::string>& folders, std::string_view folder, std::string_view extension) {
  // A file without an extension never runs from a script folder.
  if (extension.empty()) return false;
  const std::optional<std::string> wanted = NormalizeLookedUpFolder(folder);
  if (!wanted) return false;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const size_t star = it->find('*');
    if (star == std::string::npos) continue;
    // Stored folders are normalized again at each lookup, and an entry whose folder does not
    // normalize is passed over.
    const std::optional<std::string> configured = NormalizeStoredFolder(std::string_view(*it).substr(star + 1));
    if (!configured || !FolderCovers(*configured, *wanted)) continue;
    // The covering entry decides even when its list lacks the extension; earlier entries are not
    // consulted.
    return ExtensionListHas(std::string_view(*it).substr(0, star), extension);
  }
  return false;
}

// Whether a folder of the table and folder meet: the table's covers it, or (below) lies
// in it.
bool AnyFolderMeets(const std::vector<std::string>& folders, std::string_view folder, bool below) {
  const std::optional<std::string> wanted = NormalizeLookedUpFolder(folder);
  if (!wanted) return false;
  for (const std::string& entry : folders) {
    const std::optional<std::string> value = ValueOf(entry);
    if (!value) continue;
    const std::optional<std::string> configured = NormalizeStoredFolder(*value);
    // below swaps the arguments. A configured /srv/www/cgi-bin/ meets the folder /srv/www/ only
    // with below, because it lies inside it; /srv/www/cgi-bin/sub/ is covered either way.
    if (configured && (FolderCovers(*configured, *wanted) || (below && FolderCovers(*wanted, *configured))))
      return true;
  }
  return false;
}

// Only the extension list before '*' is looked at; the folder or runner after it plays no part.
bool AnyEntryLists(const std::vector<std::string>& table, std::string_view extension) {
  for (const std::string& entry : table) {
    const size_t star = entry.find('*');
    if (star != std::string::npos && ExtensionListHas(std::string_view(entry).substr(0, star), extension)) return true;
  }
  return false;
}

// extension list i + "*" + folder i, each folder in its stored form; false for a folder
// that is not absolute or an entry that cannot be stored.
bool JoinFolderEntries(const std::vector<std::string>& extensions, const std::vector<std::string>& folders,
                       std::vector<std::string>& out) {
  // Pairs beyond the shorter list are not normalized here. The first folder that fails returns
  // false before out is touched.
  std::vector<std::string> normal;
  for (size_t i = 0; i < std::min(extensions.size(), folders.size()); ++i) {
    const std::optional<std::string> folder = NormalizeStoredFolder(folders[i]);
    if (!folder) return false;
    normal.push_back(*folder);
  }
  return JoinTableEntries(extensions, normal, out);
}

// Seconds as milliseconds, within 0 and the largest 32-bit count.
int32_t Milliseconds(int32_t seconds) {
  // The product is widened to 64 bits before multiplying. For example, 15 s gives 15000, 3000000 s
  // gives 3000000000, which is clamped to 2147483647, and a negative count gives 0.
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(seconds) * 1000, 0, INT32_MAX));
}

}  // namespace

// --- lookups ----------------------------------------------------------------------------------------

bool ScriptKeyOf(std::string_view path, std::string& folder, std::string& extension) {
  // The extension is taken from the last component only, so a dot in a folder name does not count:
  // "/a.b/run" has no extension.
  extension = shell::FileExtensionOf(shell::LastPathComponent(path));
  // The leading dot is dropped, so "cgi" rather than ".cgi" is compared with the tables' extension
  // lists.
  if (!extension.empty()) extension.erase(0, 1);
  folder = shell::FolderOfPath(path);
  // folder and extension are filled even when false is returned; callers must check the result
  // before using them.
  return !extension.empty() && !path.empty() && path.back() != '/';
}

// A file in an extension folder wins over every mapping. An extension mapped to a library wins
// over a CGI folder that would otherwise run the file as a program.
httpScriptKind httpScriptRules::KindOf(std::string_view folder, std::string_view extension,
                                       std::string* runner) const {
  std::string found;
  httpScriptKind kind = skNone;
  if (IsExecutableIn(isapiFolders, folder, extension))
    kind = skISAPIDLL;
  else if (found = FindByExtension(isapiPaths, extension); !found.empty())
    kind = skISAPIExtension;
  else if (IsExecutableIn(cgiFolders, folder, extension))
    kind = skCGIProgram;
  else if (found = FindByExtension(cgiPaths, extension); !found.empty())
    kind = skCGIInterpreter;
  // runner is set for every outcome. It receives the library or interpreter for the two mapped
  // kinds, and stays empty for the folder kinds and for skNone, because found is only non-empty
  // after a successful FindByExtension.
  if (runner) *runner = std::move(found);
  return kind;
}

httpScriptKind httpScriptRules::KindOfFile(std::string_view path) const {
  std::string folder, extension;
  // No runner is requested here, only the kind.
  return ScriptKeyOf(path, folder, extension) ? KindOf(folder, extension) : skNone;
}

bool httpScriptRules::ScriptFolderCovers(std::string_view folder) const {
  // Without below, only a folder at or under a configured one counts.
  return AnyFolderMeets(cgiFolders, folder, false) || AnyFolderMeets(isapiFolders, folder, false);
}

bool httpScriptRules::ScriptFolderMeets(std::string_view folder) const {
  return AnyFolderMeets(cgiFolders, folder, true) || AnyFolderMeets(isapiFolders, folder, true);
}

bool httpScriptRules::MapsExtension(std::string_view extension) const {
  // An empty extension is never mapped, whatever an entry lists.
  return !extension.empty() && (!FindByExtension(isapiPaths, extension).empty() ||
                                !FindByExtension(cgiPaths, extension).empty());
}

bool httpScriptRules::MapsAnyExtension() const {
  // Only entries with a non-empty runner after '*' count, which matches FindByExtension, so "pl*"
  // maps nothing.
  for (const auto* table : {&isapiPaths, &cgiPaths})
    for (const std::string& entry : *table)
      if (const std::optional<std::string> value = ValueOf(entry); value && !value->empty()) return true;
  return false;
}

bool httpScriptRules::MayRun(std::string_view extension) const {
  if (extension.empty()) return false;
  // All four tables are checked, folder tables included, so an extension listed for one folder
  // counts here even for files elsewhere.
  for (const auto* table : {&isapiFolders, &isapiPaths, &cgiFolders, &cgiPaths})
    if (AnyEntryLists(*table, extension)) return true;
  return false;
}

httpScriptKind httpServerPermissions::ScriptKindOf(std::string_view folder, std::string_view extension,
                                                   std::string* runner) const {
  // Each wrapper holds scriptLock_ for exactly one question, so a concurrent SetCGIData or
  // SetISAPIData is seen either entirely or not at all.
  std::lock_guard<std::mutex> guard(scriptLock_);
  return scripts_.KindOf(folder, extension, runner);
}

httpScriptRules httpServerPermissions::GetScriptRules() const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  // Returning scripts_ as httpScriptRules copies only the base part; the filters and time-outs are
  // not in the copy.
  return scripts_;
}

bool httpServerPermissions::MayRunExtension(std::string_view extension) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return scripts_.MayRun(extension);
}

bool httpServerPermissions::IsISAPIExecutable(std::string_view folder, std::string_view extension) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return IsExecutableIn(scripts_.isapiFolders, folder, extension);
}

std::string httpServerPermissions::FindISAPIFile(std::string_view extension) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return FindByExtension(scripts_.isapiPaths, extension);
}

bool httpServerPermissions::IsCGIExecutable(std::string_view folder, std::string_view extension) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return IsExecutableIn(scripts_.cgiFolders, folder, extension);
}

std::string httpServerPermissions::FindCGIFile(std::string_view extension) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return FindByExtension(scripts_.cgiPaths, extension);
}

bool httpServerPermissions::IsInScriptFolder(std::string_view folder) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return scripts_.ScriptFolderCovers(folder);
}

std::vector<std::string> httpServerPermissions::GetProgramPaths() const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return programPaths_;
}

void httpServerPermissions::NoteProgramPaths() {
  // The list is rebuilt from both mapping tables. Folder tables add nothing, because their
  // programs are the served files themselves.
  programPaths_.clear();
  // A library is opened by its path from the process's folder when that is a file
  // (plat::CanonicalLibraryPath), else a bare name is the linker's to seek.
  for (const std::string& entry : scripts_.isapiPaths) {
    const std::optional<std::string> file = ValueOf(entry);
    if (!file || file->empty()) continue;
    programPaths_.push_back(shell::FromProcessFolder(*file));
    // For example, "libx.so" with search folders /lib and /usr/lib gives its path from the
    // process's folder, then /lib/libx.so and /usr/lib/libx.so.
    if (file->find('/') == std::string::npos)
      for (const std::string& folder : plat::LibrarySearchFolders()) programPaths_.push_back(shell::JoinPath(folder, *file));
  }
  // An interpreter is started by its path from the process's folder (TICSCGI).
  for (const std::string& entry : scripts_.cgiPaths) {
    // Interpreters get only their path from the process's folder, with no search-folder variants.
    if (const std::optional<std::string> file = ValueOf(entry); file && !file->empty())
      programPaths_.push_back(shell::FromProcessFolder(*file));
  }
}

// --- time-outs and tables -------------------------------------------------------------------------------

int32_t httpServerPermissions::GetCGITimeout() const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return scripts_.cgiTimeout;
}

void httpServerPermissions::SetCGITimeout(int32_t seconds) {
  std::lock_guard<std::mutex> guard(scriptLock_);
  scripts_.cgiTimeout = seconds;
  // The value is stored in seconds and passed on in milliseconds under the same lock as
  // AttachScriptHosts, so a runner detached there is not called afterwards.
  if (cgiRunner_ != nullptr) cgiRunner_->SetMaxCGIWait(Milliseconds(seconds));
}

int32_t httpServerPermissions::GetISAPITimeout() const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return scripts_.isapiTimeout;
}

void httpServerPermissions::SetISAPITimeout(int32_t seconds) {
  std::lock_guard<std::mutex> guard(scriptLock_);
  scripts_.isapiTimeout = seconds;
  if (isapiHost_ != nullptr) isapiHost_->SetReadSocketTimeout(Milliseconds(seconds));
}

void httpServerPermissions::GetCGIData(std::vector<std::string>& extensions, std::vector<std::string>& files,
                                       std::vector<std::string>& folders,
                                       std::vector<std::string>& folderExtensions) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  // Each entry is split at '*' into the parallel lists, and folders come back in their stored,
  // normalized form.
  SplitTableEntries(scripts_.cgiPaths, extensions, files);
  SplitTableEntries(scripts_.cgiFolders, folderExtensions, folders);
}

bool httpServerPermissions::SetCGIData(const std::vector<std::string>& extensions, const std::vector<std::string>& files,
                                       const std::vector<std::string>& folders,
                                       const std::vector<std::string>& folderExtensions) {
  std::vector<std::string> paths, folderTable;
  // Both tables are built before the lock is taken, so a failure in either leaves both stored
  // tables unchanged.
  if (!JoinTableEntries(extensions, files, paths) || !JoinFolderEntries(folderExtensions, folders, folderTable))
    return false;
  std::lock_guard<std::mutex> guard(scriptLock_);
  scripts_.cgiPaths = std::move(paths);
  scripts_.cgiFolders = std::move(folderTable);
  // The program paths change in the same locked step as the tables, so GetProgramPaths always
  // matches what ScriptKindOf answers.
  NoteProgramPaths();
  return true;
}

void httpServerPermissions::GetISAPIData(std::vector<std::string>& extensions, std::vector<std::string>& files,
                                         std::vector<std::string>& folders,
                                         std::vector<std::string>& folderExtensions) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  SplitTableEntries(scripts_.isapiPaths, extensions, files);
  SplitTableEntries(scripts_.isapiFolders, folderExtensions, folders);
}

bool httpServerPermissions::SetISAPIData(const std::vector<std::string>& extensions,
                                         const std::vector<std::string>& files, const std::vector<std::string>& folders,
                                         const std::vector<std::string>& folderExtensions) {
  std::vector<std::string> paths, folderTable;
  if (!JoinTableEntries(extensions, files, paths) || !JoinFolderEntries(folderExtensions, folders, folderTable))
    return false;
  // The old libraries are unregistered while their table is still current, because
  // UnregisterISAPIDLLs reads scripts_.isapiPaths. Then the table is swapped and the new files are
  // registered; each step takes scriptLock_ on its own.
  UnregisterISAPIDLLs();
  {
    std::lock_guard<std::mutex> guard(scriptLock_);
    scripts_.isapiPaths = std::move(paths);
    scripts_.isapiFolders = std::move(folderTable);
    NoteProgramPaths();
  }
  // The files passed in are registered as given; each one that fails is logged and skipped.
  RegisterISAPIDLLs(files);
  return true;
}

std::vector<std::string> httpServerPermissions::GetISAPIFilters() const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  return scripts_.isapiFilters;
}

bool httpServerPermissions::SetISAPIFilters(const std::vector<std::string>& filters) {
  for (const std::string& name : filters) {
    // Every name is checked before anything changes, so one unstorable name rejects the whole
    // list.
    if (!IsStorableListText(name)) return false;
  }
  std::lock_guard<std::mutex> guard(scriptLock_);
  scripts_.isapiFilters = filters;
  return true;
}

// --- attachment and libraries ----------------------------------------------------------------------------

void httpServerPermissions::AttachScriptHosts(ISAPIHostLink* isapi, CGIRunnerLink* cgi) {
  // Pointers are not owned: the caller keeps them alive until it detaches by passing null.
  std::lock_guard<std::mutex> guard(scriptLock_);
  isapiHost_ = isapi;
  cgiRunner_ = cgi;
}

void httpServerPermissions::RegisterISAPIDLLs(const std::vector<std::string>& files) {
  std::lock_guard<std::mutex> guard(scriptLock_);
  // Without an attached host nothing is registered, and the files are not kept for a later attach.
  if (isapiHost_ == nullptr) return;
  for (const std::string& file : files) {
    if (!isapiHost_->RegisterDLL(file)) Log("cannot load the extension library " + file);
  }
}

void httpServerPermissions::UnregisterISAPIDLLs() {
  std::lock_guard<std::mutex> guard(scriptLock_);
  if (isapiHost_ == nullptr) return;
  for (const std::string& entry : scripts_.isapiPaths) {
    // An entry without '*' is not unregistered.
    if (const std::optional<std::string> file = ValueOf(entry)) isapiHost_->UnRegisterDLL(*file);
  }
}

// --- storage -------------------------------------------------------------------------------------------

void httpServerPermissions::LoadScripts(shell::StoreJournal* journal, const shell::IniFile& ini) {
  std::vector<std::string> dlls;
  // A missing flag reads "1", and text that does not parse also counts as 1, so only a stored 0
  // reads the tables. SaveScripts always writes "0", so the standard settings last only until the
  // first save.
  if (shell::StrToIntDef(ini.ReadString(kSection, "CGI/ISAPI Standard", "1"), 1) != 0) {
    // The time-out setters lock scriptLock_ themselves, so they must run before the guard below is
    // taken; locking the mutex twice on one thread would deadlock.
    SetCGITimeout(kDefaultScriptTimeout);
    SetISAPITimeout(kDefaultScriptTimeout);
    // For example, a default root of <config>/BVRoot becomes <config>/BVRoot/cgi-bin/ and
    // <config>/BVRoot/isapi/.
    std::string root = GetDefaultRootFolder();
    shell::AddTrailingSlash(root);
    const std::string cgiFolder = root + "cgi-bin/";
    const std::string isapiFolder = root + "isapi/";
    for (const std::string& folder : {cgiFolder, isapiFolder}) {
      std::error_code error;
      shell::CreateFolders(journal, folder, error);  // tried again at the next load
    }
    std::lock_guard<std::mutex> guard(scriptLock_);
    // No extension runs through an interpreter until the administrator maps one: perl
    // and the like are present on every system, and would run any file of their
    // extension that the server serves, uploads included.
    scripts_.cgiPaths.clear();
    // The standard settings leave dlls empty, so no extension library is registered by this
    // branch.
    scripts_.cgiFolders = {"cgi*" + cgiFolder};
    scripts_.isapiFolders = {"so*" + isapiFolder};
    NoteProgramPaths();
  } else {
    // A missing key reads "15", and an unparsable value falls back to kDefaultScriptTimeout. The
    // number is not limited here; Milliseconds clamps it when it is handed on.
    SetCGITimeout(shell::StrToIntDef(ini.ReadString(kSection, "CGI Timeout", "15"), kDefaultScriptTimeout));
    SetISAPITimeout(shell::StrToIntDef(ini.ReadString(kSection, "ISAPI Timeout", "15"), kDefaultScriptTimeout));
    std::lock_guard<std::mutex> guard(scriptLock_);
    scripts_.cgiPaths = ReadTable(ini, kCGIPathKeys);
    scripts_.cgiFolders = ReadTable(ini, kCGIFolderKeys);
    scripts_.isapiPaths = ReadTable(ini, kISAPIPathKeys);
    scripts_.isapiFolders = ReadTable(ini, kISAPIFolderKeys);
    for (const std::string& entry : scripts_.isapiPaths) {
      // Every entry with a '*' adds its file, even an empty one.
      if (const std::optional<std::string> file = ValueOf(entry)) dlls.push_back(*file);
    }
    // The comma text written by SaveScripts through CommaText::join is split back into names.
    scripts_.isapiFilters = protocol::CommaText::split(ini.ReadString(kSection, "ISAPI Filters", ""));
    NoteProgramPaths();
  }
  // Registration runs after the guard is released, since RegisterISAPIDLLs takes scriptLock_
  // itself.
  RegisterISAPIDLLs(dlls);
}

void httpServerPermissions::SaveScripts(shell::IniFile& ini) const {
  std::lock_guard<std::mutex> guard(scriptLock_);
  // "0" marks the tables as configured, so the next load reads them instead of the standard
  // settings.
  ini.WriteString(kSection, "CGI/ISAPI Standard", "0");
  ini.WriteInteger(kSection, "CGI Timeout", scripts_.cgiTimeout);
  ini.WriteInteger(kSection, "ISAPI Timeout", scripts_.isapiTimeout);
  WriteTable(ini, kCGIPathKeys, scripts_.cgiPaths);
  WriteTable(ini, kCGIFolderKeys, scripts_.cgiFolders);
  WriteTable(ini, kISAPIPathKeys, scripts_.isapiPaths);
  WriteTable(ini, kISAPIFolderKeys, scripts_.isapiFolders);
  ini.WriteString(kSection, "ISAPI Filters", protocol::CommaText::join(scripts_.isapiFilters));
}

void httpServerPermissions::LoadCGIISAPISettings() {
  // The settings are copied and the ServerIni is released at the end of the block, so LoadScripts,
  // which takes scriptLock_ and may create folders, runs without it.
  shell::IniFile settings;
  {
    shell::ServerIni ini(GetServerName(), true);
    // A settings file that cannot be opened leaves the current tables and registrations as they
    // are.
    if (!ini) return;
    settings = *ini;
  }
  LoadScripts(shell::kNoTakeBack, settings);  // the web server thread's
}

void httpServerPermissions::SaveCGIISAPISettings() {
  // After a failed load nothing is written, so stored settings that could not be read are not
  // replaced.
  if (LoadFailed()) return;
  shell::ServerIni ini(GetServerName(), true);
  if (!ini) return;
  SaveScripts(*ini);
  // A failure is only logged; the tables in memory keep their values.
  if (!ini->UpdateFile(shell::kNoTakeBack)) Log("cannot write the settings file of the web server");
}

}  // namespace bv::accounts
