// httpDomainPermissions: identity and files, the load, save and unload sequences, and
// the settings section (error pages, listing look, POST size, log settings, quota
// switch, MIME and compression tables, default pages).
#include "engine/accounts/httpDomainPermissions.h"

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/PatternHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "platform/ServiceLog.h"
#include "protocol/CommaText.h"

namespace bv::accounts {
namespace {

namespace names = shell::names;

// Pairs each supported status with its settings key, so loading and saving walk the same five
// error pages.
struct ErrorPageKey {
  int status;
  std::string_view key;
};
constexpr ErrorPageKey kErrorPageKeys[] = {{401, names::kWebServerError401Answer},
                                           {403, names::kWebServerError403Answer},
                                           {404, names::kWebServerError404Answer},
                                           {500, names::kWebServerError500Answer},
                                           {501, names::kWebServerError501Answer}};
// Bytes per megabyte: the compression cap is stored in whole megabytes and held in bytes.
constexpr int64_t kMegabyte = 1048576;
// Comma text of the same three pages the constructor sets, used when the section stores no list.
constexpr std::string_view kDefaultPagesText = "\"index.htm\",\"index.html\",\"default.htm\"";

// Used where the host pattern or a log name goes into a file name or stored value; for example
// "*.shop" becomes "_.shop".
std::string StarsAsUnderscores(std::string_view text) { return shell::ReplaceEveryChar(text, '*', '_'); }

// The default domain (a SameText match) uses the base section. Any other domain gets base + "-" +
// pattern with its stars kept; for example pattern "shop" gives "<base>-shop".
std::string SectionOf(const std::string& pattern) {
  if (shell::SameText(pattern, shell::names::kDefaultName)) return std::string(names::kHTTPServerDataSection);
  return std::string(names::kHTTPServerDataSection) + "-" + pattern;
}

std::vector<std::string> ReadTable(const shell::IniFile& ini, std::string_view section, std::string_view countKey,
                                   std::string_view itemKey) {
  return ReadNameList(ini, section, countKey, itemKey);
}

void WriteTable(shell::IniFile& ini, std::string_view section, std::string_view countKey, std::string_view itemKey,
                const std::vector<std::string>& items) {
  // Item keys from the new size up to the old stored count are deleted, so a shrunk table leaves
  // no stale items. With an old count of 5 and 3 items, item3 and item4 go, then count 3 and items
  // 0 to 2 are written.
  const int32_t old = ReadCappedCount(ini, section, countKey);
  for (int32_t i = static_cast<int32_t>(items.size()); i < old; ++i)
    ini.DeleteKey(section, std::string(itemKey) + std::to_string(i));
  ini.WriteInteger(section, countKey, static_cast<int64_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) ini.WriteString(section, std::string(itemKey) + std::to_string(i), items[i]);
}

}  // namespace

// Only a non-default pattern goes into the name, with stars as underscores: server "Main" and
// pattern "*.shop" give "HTTP - Main - _.shop - usersgroups.ini".
std::string httpDomainPermissions::UsersGroupsFileOf(const std::string& server, const std::string& pattern) {
  if (shell::SameText(pattern, shell::names::kDefaultName)) return "HTTP - " + server + " - usersgroups.ini";
  return "HTTP - " + server + " - " + StarsAsUnderscores(pattern) + " - usersgroups.ini";
}

httpDomainPermissions::httpDomainPermissions(std::string serverName, std::string hostPattern,
                                             httpServerPermissions* owner)
    : serverName_(std::move(serverName)),
      hostPattern_(std::move(hostPattern)),
      isDefault_(shell::SameText(hostPattern_, shell::names::kDefaultName)),
      usersGroupsFile_(UsersGroupsFileOf(serverName_, hostPattern_)),
      section_(SectionOf(hostPattern_)),
      owner_(owner) {
  // Kept until LoadSettingsFrom applies a stored list, and kept as well when the stored list is
  // refused.
  defaultPages_ = {"index.htm", "index.html", "default.htm"};
  file_.SetClock([this] { return Now(); });
  // Asked under the log lock: a W3C file that a reopen finds empty starts with its header.
  file_.SetHeaderFields([this]() -> std::optional<W3CFieldFlags> {
    // Only log mode 2 supplies header fields; in any other mode a reopened empty file gets no
    // header.
    if (fileMode_ != 2) return std::nullopt;
    return logFields_;
  });
}

httpDomainPermissions::~httpDomainPermissions() {
  // Staged lines are drained before the close so they reach the file, with logLock_ held so no log
  // write runs in between.
  std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
  DrainStagedLines();
  file_.Close();
}

void httpDomainPermissions::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> guard(stateLock_);
  logSink_ = std::move(sink);
}

void httpDomainPermissions::Log(std::string_view line) const {
  // The sink is copied under stateLock_ and called after the lock is released, so a sink that
  // calls back into this domain does not block on that mutex. Lines fall back to the owner, then
  // to the service log as a warning prefixed with the server name.
  LogSink sink;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    sink = logSink_;
  }
  const std::string text = "domain " + hostPattern_ + ": " + std::string(line);
  if (sink) {
    sink(text);
  } else if (owner_ != nullptr) {
    owner_->Log(text);
  } else {
    plat::ServiceLog("web server \"" + serverName_ + "\": " + text, plat::LogLevel::Warning);
  }
}

void httpDomainPermissions::SetClock(std::function<time_t()> clock) {
  std::lock_guard<std::mutex> guard(stateLock_);
  clock_ = std::move(clock);
  // The flag is set after the clock is stored, with release ordering that pairs with the acquire
  // load in Now, so Now never sees the flag before the clock.
  clockSet_.store(true, std::memory_order_release);
}

time_t httpDomainPermissions::Now() const {
  // Without a clock of its own (only tests set one) the domain reads the system's, with
  // no lock: a log line asks for the time.
  if (!clockSet_.load(std::memory_order_acquire)) return ::time(nullptr);
  // Copied under the lock and called outside it; an empty function falls back to the system time.
  std::function<time_t()> clock;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    clock = clock_;
  }
  return clock ? clock() : ::time(nullptr);
}

std::string httpDomainPermissions::DefaultRootFolder() const {
  // Without an owner, the root is "BVRoot/" under the config folder.
  std::string root = owner_ != nullptr ? owner_->GetDefaultRootFolder() : shell::JoinPath(shell::ConfigFolder(), "BVRoot/");
  if (isDefault_) return root;
  // Folder sections are shared by the server's domains, so every other domain gets a
  // root of its own beside the default one.
  shell::StripTrailingSlash(root);
  // The trailing slash is dropped so the suffix joins the folder name: ".../BVRoot/" with pattern
  // "*.shop" gives ".../BVRoot-_.shop/".
  return root + "-" + StarsAsUnderscores(hostPattern_) + "/";
}

std::string httpDomainPermissions::DefaultLogFile(bool elff) const {
  const std::string folder = owner_ != nullptr ? owner_->GetLogFolder() : shell::JoinPath(shell::ConfigFolder(), "logs/");
  // Unlike the account file name, the default domain's pattern also goes into this name. Server
  // "Main", pattern "*.shop" and elff true give "HTTP-Main-_.shop-ELFF.log" in the log folder.
  return shell::JoinPath(folder, "HTTP-" + serverName_ + "-" + StarsAsUnderscores(hostPattern_) +
                                     (elff ? "-ELFF.log" : ".log"));
}

// --- life cycle ------------------------------------------------------------------------------

bool httpDomainPermissions::IsLoaded() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return loaded_;
}

bool httpDomainPermissions::LoadFailed() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return loadFailed_;
}

bool httpDomainPermissions::AccountFileMissing() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return accountFileMissing_;
}

bool httpDomainPermissions::Load(shell::StoreJournal* journal, bool serverFirstRun) {
  // Accounts, paths and tables are cleared and the flags reset before anything is read. A later
  // failure therefore leaves loaded_ true with loadFailed_ set, and that pair makes Save refuse to
  // write.
  accounts_.Clear();
  DropAllPaths();
  parameters_.ClearTables();
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    loaded_ = true;
    loadFailed_ = false;
    accountFileMissing_ = false;
  }
  auto fail = [this](const std::string& why) {
    Log(why + "; the domain will not be saved until it loads");
    std::lock_guard<std::mutex> guard(stateLock_);
    loadFailed_ = true;
    return false;
  };
  shell::IniFile settings;
  {
    shell::ServerIni ini(serverName_, true);
    if (!ini) return fail("cannot read the settings file of the web server");
    // The settings are copied out so the ServerIni object goes out of scope before paths, accounts
    // and settings are read from the copy.
    settings = *ini;
  }
  // Paths load before accounts. Settings are applied only when the account file was read, so after
  // that failure the tables stay cleared.
  LoadPathsFrom(journal, settings, serverFirstRun);
  if (!LoadAccounts()) return fail("cannot read the account file " + usersGroupsFile_);
  LoadSettingsFrom(settings);
  return true;
}

bool httpDomainPermissions::Save(shell::StoreJournal* journal) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Refuses when the domain was never loaded or its load failed, so a half-read domain never
    // overwrites stored files.
    if (!loaded_ || loadFailed_) return false;
  }
  bool ok = true;
  {
    shell::ServerIni ini(serverName_, true);
    if (!ini) {
      ok = false;
    } else {
      SaveSettingsTo(*ini);
      SavePathsTo(*ini);
      // Settings and paths go into the same ini and are written by one UpdateFile call.
      ok = ini->UpdateFile(journal);
    }
  }
  if (!ok) Log("cannot write the settings file of the web server");
  // SaveAccounts is evaluated first, so the account file is written even when the settings file
  // failed. The result is true only when both succeed.
  return SaveAccounts(journal) && ok;
}

void httpDomainPermissions::Unload(shell::StoreJournal* journal, bool withSettings) {
  CloseLogFile();
  // Nothing is saved after a failed load; withSettings picks a full Save or the account file
  // alone.
  if (!LoadFailed()) withSettings ? Save(journal) : SaveAccounts(journal);
  // Only accounts and paths are dropped; the tables and settings in parameters_ stay as they are.
  accounts_.Clear();
  DropAllPaths();
  std::lock_guard<std::mutex> guard(stateLock_);
  loaded_ = false;
}

// --- settings ----------------------------------------------------------------------------------

void httpDomainPermissions::LoadSettingsFrom(const shell::IniFile& ini) {
  const std::string& s = section_;
  // Each error page is read with an empty default; a value SetErrorAnswer refuses leaves its slot
  // unchanged.
  for (const auto& [status, key] : kErrorPageKeys) parameters_.SetErrorAnswer(status, ini.ReadString(s, key, ""));
  parameters_.SetHTMLPreferences(shell::LoadHTMLPreferences(ini, s));
  // A missing or non-numeric value gives 2.
  parameters_.SetMaxPOSTSize(shell::StrToIntDef(ini.ReadString(s, names::kMaxPOSTSize, "2"), 2));
  SetHTTPLogMode(shell::StrToIntDef(ini.ReadString(s, names::kHTTPLogMode, "0"), 0));
  SetScreenLoggingEnabled(shell::StrToIntDef(ini.ReadString(s, names::kScreenLoggingEnabled, "0"), 0) != 0);
  const std::string logFile = ini.ReadString(s, names::kHTTPLogFile, DefaultLogFile(false));
  const std::string logFileELFF = ini.ReadString(s, names::kHTTPLogFileELFF, DefaultLogFile(true));
  // A stored name the setter refuses is replaced by the default name for that format.
  if (!SetHTTPLogFile(logFile)) SetHTTPLogFile(DefaultLogFile(false));
  if (!SetHTTPLogFileELFF(logFileELFF)) SetHTTPLogFileELFF(DefaultLogFile(true));
  const bool fileLogging = shell::StrToIntDef(ini.ReadString(s, names::kFileLoggingEnabled, "0"), 0) != 0;
  const int32_t mode = GetHTTPLogMode();
  // Warns when file logging is on and the name the active mode uses was stored empty: mode 1
  // checks the HTTPLogFile name, mode 2 the ELFF name. The message names the file in use after the
  // fallbacks above.
  if (fileLogging && ((mode == 1 && logFile.empty()) || (mode == 2 && logFileELFF.empty())))
    Log("file logging is on and names no log file: logging to " + (mode == 1 ? GetHTTPLogFile() : GetHTTPLogFileELFF()));
  SetLogFileRotationDay(shell::StrToIntDef(ini.ReadString(s, names::kLogFileRotationDay, "0"), 0));
  SetLogFileRotationHour(shell::StrToIntDef(ini.ReadString(s, names::kLogFileRotationHour, "0"), 0));
  SetLogCounter(ini.ReadString(s, names::kLogCounter, ""));
  {
    // logFields_ is written under logLock_ because the header callback set in the constructor
    // reads it under that lock. A missing or non-numeric field takes its DefaultW3CFields value.
    std::lock_guard<plat::ShortRecursiveLock> guard(logLock_);
    const W3CFieldFlags defaults = DefaultW3CFields();
    for (size_t i = 0; i < logFields_.size(); ++i) {
      const int32_t def = defaults[i] ? 1 : 0;
      logFields_[i] = shell::StrToIntDef(ini.ReadString(s, W3CFieldKey(i), defaults[i] ? "1" : "0"), def) != 0;
    }
  }
  // The empty default reads as 0, so quota stays off unless it is stored on.
  SetQuotaEnabled(shell::StrToIntDef(ini.ReadString(s, names::kQuotaChoice, ""), 0) != 0);

  // The tables are rebuilt from empty so the appends below never add to older entries.
  parameters_.ClearTables();
  // The flag defaults to 1, so a section without it gets the built-in MIME entries; otherwise the
  // stored list is used.
  if (shell::StrToIntDef(ini.ReadString(s, names::kMIMETypeStandard, "1"), 1) != 0) {
    for (const std::string& entry : BuiltInMIMETypes()) parameters_.AddMIMEType(entry);
  } else {
    for (const std::string& entry : ReadTable(ini, s, names::kMIMETypeCount, names::kMIMETypePrefix))
      parameters_.AddMIMEType(entry);
  }
  const bool standard = shell::StrToIntDef(ini.ReadString(s, names::kCompressionTypeStandard, "1"), 1) != 0;
  const bool extended = shell::StrToIntDef(ini.ReadString(s, names::kCompressionTypeStandardExtended, "1"), 1) != 0;
  // The FOLDER entry is appended before the others, so first-match lookups see it ahead of
  // built-in and stored entries.
  if (extended) parameters_.AddCompressionType(kFolderCompressionEntry);
  if (standard) {
    for (const std::string& entry : BuiltInGzipTypes()) parameters_.AddCompressionType(entry);
  } else {
    for (const std::string& entry : ReadTable(ini, s, names::kCompressionTypeCount, names::kCompressionTypePrefix))
      parameters_.AddCompressionType(entry);
  }
  int64_t megabytes = shell::StrToInt64Def(ini.ReadString(s, names::kCompressionMaxSize, "2"), 2);
  // Clamped to the range whose product with kMegabyte fits in int64_t; the default of 2 gives
  // 2097152 bytes.
  if (megabytes > INT64_MAX / kMegabyte) megabytes = INT64_MAX / kMegabyte;
  if (megabytes < INT64_MIN / kMegabyte) megabytes = INT64_MIN / kMegabyte;
  parameters_.SetCompressionMaxSize(megabytes * kMegabyte);

  const std::string pages = ini.ReadString(s, names::kDefaultPages, kDefaultPagesText);
  if (!SetDefaultPages(pages)) Log("the stored default pages \"" + pages + "\" are not usable; kept the list");
  // File logging is applied last, after mode, file names, rotation and fields are in place.
  SetFileLoggingEnabled(fileLogging);
}

void httpDomainPermissions::SaveSettingsTo(shell::IniFile& ini) {
  const std::string& s = section_;
  for (const auto& [status, key] : kErrorPageKeys) ini.WriteString(s, key, parameters_.GetErrorAnswer(status));
  ini.WriteInteger(s, names::kMaxPOSTSize, parameters_.GetMaxPOSTSize());
  ini.WriteBool(s, names::kFileLoggingEnabled, GetFileLoggingEnabled());
  ini.WriteBool(s, names::kScreenLoggingEnabled, GetScreenLoggingEnabled());
  ini.WriteInteger(s, names::kHTTPLogMode, GetHTTPLogMode());
  ini.WriteString(s, names::kHTTPLogFile, StarsAsUnderscores(GetHTTPLogFile()));
  ini.WriteString(s, names::kHTTPLogFileELFF, StarsAsUnderscores(GetHTTPLogFileELFF()));
  ini.WriteInteger(s, names::kLogFileRotationDay, GetLogFileRotationDay());
  ini.WriteInteger(s, names::kLogFileRotationHour, GetLogFileRotationHour());
  ini.WriteString(s, names::kLogCounter, GetLogCounter());
  const W3CFieldFlags fields = GetLogFieldFlags();
  for (size_t i = 0; i < fields.size(); ++i) ini.WriteBool(s, W3CFieldKey(i), fields[i]);
  ini.WriteBool(s, names::kQuotaChoice, GetQuotaEnabled());
  // Both standard flags are always saved as "0" together with the full current tables, so the next
  // load reads the stored lists. The saved compression table already holds the FOLDER entry, and
  // the extended flag "0" keeps it from being added a second time.
  ini.WriteString(s, names::kMIMETypeStandard, "0");
  WriteTable(ini, s, names::kMIMETypeCount, names::kMIMETypePrefix, parameters_.GetMIMETable());
  ini.WriteString(s, names::kCompressionTypeStandard, "0");
  ini.WriteString(s, names::kCompressionTypeStandardExtended, "0");
  WriteTable(ini, s, names::kCompressionTypeCount, names::kCompressionTypePrefix, parameters_.GetCompressionTable());
  // Whole megabytes, truncated: 3000000 bytes are saved as 2.
  ini.WriteInteger(s, names::kCompressionMaxSize, parameters_.GetCompressionMaxSize() / kMegabyte);
  ini.WriteString(s, names::kDefaultPages, protocol::CommaText::join(GetDefaultPages()));
  shell::SaveHTMLPreferences(ini, s, parameters_.GetHTMLPreferences());
}

std::vector<std::string> httpDomainPermissions::GetDefaultPages() const {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return defaultPages_;
}

bool httpDomainPermissions::SetDefaultPages(std::string_view commaText) {
  std::vector<std::string> pages = protocol::CommaText::split(commaText);
  for (const std::string& page : pages) {
    // Rejects ".", "..", names IsValidFileName refuses, and text that cannot be stored. One bad
    // page refuses the whole list; if the split yields no items, the list becomes empty.
    if (!shell::IsValidFileName(page, false) || page == "." || page == ".." || !IsStorableListText(page)) return false;
  }
  std::lock_guard<std::mutex> guard(settingsLock_);
  defaultPages_ = std::move(pages);
  return true;
}

bool httpDomainPermissions::GetQuotaEnabled() const {
  // Default pages and the quota switch share settingsLock_, separate from stateLock_, which guards
  // the load flags.
  std::lock_guard<std::mutex> guard(settingsLock_);
  return quotaEnabled_;
}

void httpDomainPermissions::SetQuotaEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  quotaEnabled_ = enabled;
}

}  // namespace bv::accounts
