#include "engine/shell/ServerIni.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/shell/PathHelpers.h"
#include "engine/shell/PatternHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/StoreWatch.h"
#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

std::mutex g_folderMutex;
std::string g_configFolder;  // set by SetConfigFolder; empty: not set

std::string withSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The running program's file; empty when unknown.
std::string programPath() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::recursive_mutex& IniFileLock() {
  // Never destroyed: objects freed during static destruction may still save settings.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::recursive_mutex& CreateIniFileLock() { return IniFileLock(); }

void SetConfigFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_folderMutex);
  g_configFolder = folder.empty() ? std::string() : withSlash(FullPathOf(folder));
}

std::string ConfigFolder() {
  {
    std::lock_guard<std::mutex> g(g_folderMutex);
    if (!g_configFolder.empty()) return g_configFolder;
  }
  if (const char* env = std::getenv("BRISVEL_CONFIG_DIR"); env && *env)
    return withSlash(FullPathOf(env));
  static const std::string byDefault =
      IsBuildTreeProgram(programPath()) ? ProgramFolder() : withSlash(std::string(kInstalledConfigFolder));
  return byDefault;
}

bool IsBuildTreeProgram(const std::string& programPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The build tree's top folder holds CMakeCache.txt, one above bin/ (or tests/).
  const fs::path folder = fs::path(programPath).parent_path();
  return fs::exists(folder.parent_path() / "CMakeCache.txt", ec);
}

std::string PermissionFilePath(std::string_view fileName) {
  return JoinPath(JoinPath(ConfigFolder(), names::kPermissionFileFolder), fileName);
}

std::string ProgramFolder() {
  const std::string path = programPath();
  if (path.empty()) return withSlash(FullPathOf("."));
  return path.substr(0, path.rfind('/') + 1);
}

std::string DataFolder() {
  const std::string program = ProgramFolder();
  const std::string installed = program + "../share/brisvel/";
  struct stat st {};
  return ::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? installed : program;
}

std::string ServerIniFileName(std::string_view serverName, bool webKind, std::string_view host) {
  if (SameText(serverName, names::kDefaultName)) return std::string(MainIniFileName);
  if (!IsValidStorageName(serverName)) return {};
  if (!webKind) return "FTP - " + std::string(serverName) + " - BVS.ini";
  if (SameText(host, names::kDefaultName)) return "HTTP - " + std::string(serverName) + " - BVS.ini";
  std::string h = ReplaceEveryChar(host, '*', '_');
  if (!IsValidStorageName(h)) return {};
  return "HTTP - " + std::string(serverName) + " - " + h + " - BVS.ini";
}

bool ConfigFolderTakesChanges(std::string* why) {
  // A save rewrites a few of the ini files (a temporary copy beside each until it is
  // renamed): room for all of them, however many there are, is room enough.
  constexpr uint64_t kSlack = 64 * 1024, kMostReserved = 16u << 20;
  const std::string folder = ConfigFolder();
  uint64_t bytes = kSlack;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end && bytes < kMostReserved;
       it.increment(ec)) {
    if (it->path().extension() != ".ini") continue;
    std::error_code sizeError;
    const uintmax_t size = it->file_size(sizeError);
    if (!sizeError) bytes += size;
  }
  return FolderTakesNewFiles(folder, std::min(bytes, kMostReserved), why);
}

IniFile* OpenIniFile(std::string_view fileName) {
  IniFileLock().lock();
  if (fileName.empty() || fileName.find('/') != std::string_view::npos || fileName == "." ||
      fileName == ".." || fileName.find('\0') != std::string_view::npos) {
    IniFileLock().unlock();
    return nullptr;
  }
  auto* ini = new IniFile;
  if (!ini->Load(JoinPath(ConfigFolder(), fileName))) {
    // Opened to be changed as often as to be read: a save that cannot open its file
    // stores nothing, and the thread's watch hears of it.
    NoteStoreFailure(ini->FileName(), "it cannot be read");
    delete ini;
    IniFileLock().unlock();
    return nullptr;
  }
  return ini;
}

IniFile* OpenServerIni(std::string_view serverName, bool webKind, std::string_view host) {
  std::string name = ServerIniFileName(serverName, webKind, host);
  if (name.empty()) return nullptr;  // lock not taken: same as a failed open
  return OpenIniFile(name);
}

void CloseServerIni(IniFile* ini) {
  if (!ini) return;
  delete ini;
  IniFileLock().unlock();
}

void ListenOnThisMachineFirst(StoreJournal* journal, std::string_view serverName, bool webKind,
                              std::string_view addressKey) {
  ServerIni ini(serverName, webKind);
  if (!ini || ini->ValueExists(names::kServerData, addressKey)) return;
  ini->WriteString(names::kServerData, addressKey, "127.0.0.1");
  ini->UpdateFile(journal);
}

bool MaySaveServerSettings(const IniFile& ini, bool settingsRead) {
  if (!settingsRead) NoteStoreFailure(ini.FileName(), "it could not be read when the server loaded");
  return settingsRead;
}

void EraseIniSection(StoreJournal* journal, std::string_view section, std::string_view fileName) {
  std::lock_guard<std::recursive_mutex> g(IniFileLock());
  IniFile* ini = OpenIniFile(fileName);
  if (!ini) return;
  if (ini->SectionExists(section)) {
    ini->EraseSection(section);
    ini->UpdateFile(journal);
  }
  CloseServerIni(ini);
}

std::string InvertPasswordText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

bool IsStorablePassword(std::string_view plain) {
  for (unsigned char c : plain)
    if (c == 0xFF || c == 0xF2 || c == 0xF5) return false;  // inverted: NUL, CR, LF
  // Inverted blanks at either end would be trimmed when the file is read back.
  auto edgeBlank = [](unsigned char c) { return c == 0xDF || c == 0xF6; };  // ' ', '\t'
  return plain.empty() || (!edgeBlank(static_cast<unsigned char>(plain.front())) &&
                           !edgeBlank(static_cast<unsigned char>(plain.back())));
}

namespace {

bool allDigits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The suffix a save appends to its temporary file, after ".tmp".
bool isTempSuffix(std::string_view s) {
  if (s.empty()) return true;  // the file index
  if (s.size() == 7 && s[0] == '.')  // mkstemp's six characters
    return std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  const size_t dot = s.find('.');
  return dot != std::string_view::npos && allDigits(s.substr(0, dot)) && allDigits(s.substr(dot + 1));
}

// The folder check's own file, where the file system gives it a name (StoreWatch.cpp).
bool isFolderCheckName(std::string_view n) {
  constexpr std::string_view kPrefix = ".store-check.";
  const auto alphanumeric = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  return n.size() == kPrefix.size() + 6 && n.substr(0, kPrefix.size()) == kPrefix &&
         std::all_of(n.begin() + kPrefix.size(), n.end(), alphanumeric);
}

bool isSavedFileName(std::string_view n) {
  auto endsWith = [&](std::string_view e) { return n.size() > e.size() && n.substr(n.size() - e.size()) == e; };
  return endsWith(".ini") || endsWith(".fcf") || n.rfind("Index.diz-", 0) == 0;
}

}  // namespace

int RemoveLeftoverTempFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().string();
    if (isFolderCheckName(name)) {
      if (fs::remove(it->path(), ec)) ++removed;
      continue;
    }
    const size_t tmp = name.rfind(".tmp");
    if (tmp == std::string::npos || tmp == 0) continue;
    if (!isTempSuffix(std::string_view(name).substr(tmp + 4)) || !isSavedFileName(name.substr(0, tmp))) continue;
    if (fs::remove(it->path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace bv::shell
