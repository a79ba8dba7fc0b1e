#include "engine/shell/ServerIni.h"

#include <cstdlib>
#include <limits.h>
#include <unistd.h>

#include "engine/shell/PathHelpers.h"
#include "engine/shell/PatternHelpers.h"
#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

std::mutex g_folderMutex;
std::string g_configFolder;  // set by SetConfigFolder; empty: not set

std::string withSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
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
  return ProgramFolder();
}

std::string ProgramFolder() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return withSlash(FullPathOf("."));
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

std::string ServerIniFileName(std::string_view serverName, bool webKind, std::string_view host) {
  if (SameText(serverName, "Default")) return std::string(MainIniFileName);
  if (!IsValidStorageName(serverName)) return {};
  if (!webKind) return "FTP - " + std::string(serverName) + " - BVS.ini";
  if (SameText(host, "Default")) return "HTTP - " + std::string(serverName) + " - BVS.ini";
  std::string h = ReplaceEveryChar(host, '*', '_');
  if (!IsValidStorageName(h)) return {};
  return "HTTP - " + std::string(serverName) + " - " + h + " - BVS.ini";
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

void EraseIniSection(std::string_view section, std::string_view fileName) {
  std::lock_guard<std::recursive_mutex> g(IniFileLock());
  IniFile* ini = OpenIniFile(fileName);
  if (!ini) return;
  if (ini->SectionExists(section)) {
    ini->EraseSection(section);
    ini->UpdateFile();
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
  return true;
}

}  // namespace bv::shell
