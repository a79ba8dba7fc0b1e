// Configuration files: where they are, what they are called, and the one
// process-wide lock that every reader and writer of an ini file holds.
//
// API summary
//   IniFileLock()                      the process-wide recursive lock (always exists)
//   CreateIniFileLock()                what the message catalogue's constructor calls;
//                                      idempotent, returns IniFileLock()
//   ConfigFolder()                     the configuration folder, ending with '/':
//                                      SetConfigFolder(dir) (the engine's --config-dir),
//                                      else $BRISVEL_CONFIG_DIR, else ProgramFolder() for
//                                      a program in its build tree (tests, scripts/run),
//                                      else kInstalledConfigFolder (the service's folder)
//   IsBuildTreeProgram(path)           a program in bin/ (or tests/) of a CMake build tree
//   PermissionFilePath(fileName)       a per-account permission file (".fcf", ".hcf"): in
//                                      names::kPermissionFileFolder of ConfigFolder()
//   ProgramFolder()                    folder of the running program, ending with '/'
//   DataFolder()                       folder of the files shipped with it (listing icons):
//                                      <program>/../share/brisvel/ when installed, else
//                                      the program's folder (the build tree's bin/)
//   ServerIniFileName(name, web, host) "BrisvelServer.ini", "FTP - N - BVS.ini", ...
//   OpenServerIni(name, web, host)     takes the lock, returns IniFile* or nullptr
//   OpenIniFile(fileName)              the same for any file of the config folder
//                                      (account files, "AdminServerUsers.ini")
//   CloseServerIni(ini)                frees it and releases the lock once (nullptr: no-op)
//   ServerIni                          RAII form of Open/Close (move-only)
//   EraseIniSection(journal, section, fileName)  erase one section of a config-folder file
//   ListenOnThisMachineFirst(journal, name, web, key)  127.0.0.1 as a new server's address
//                                      (both written as the journal keeps them, StoreWatch.h)
//   MaySaveServerSettings(ini, read)   whether a server writes its settings into ini (not
//                                      when it never read them; the save is then noted failed)
//   InvertPasswordText(text)           every byte complemented (stored password form)
//   IsStorablePassword(text)           false when an inverted byte would be CR, LF or NUL,
//                                      or a blank at either end (trimmed on reading)
//   MainIniFileName                    "BrisvelServer.ini"
//   RemoveLeftoverTempFiles(folder)    temporary files of saves a crash interrupted; count
//   ConfigFolderTakesChanges(why)      whether a save could write the configuration now
//
// Lock order: an FTP database's user-change lock, then an account's storage lock, then
// IniFileLock, then field locks.
// Threads: any thread; the IniFile returned is used only by the thread holding the lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "engine/shell/IniFile.h"
#include "engine/shell/SharedNames.h"

namespace bv::shell {

inline constexpr std::string_view MainIniFileName = "BrisvelServer.ini";
// The installed service's configuration folder (its StateDirectory): the default of an
// installed program, which never writes beside itself.
inline constexpr std::string_view kInstalledConfigFolder = "/var/lib/brisvel";

std::recursive_mutex& IniFileLock();
std::recursive_mutex& CreateIniFileLock();

void SetConfigFolder(const std::string& folder);
std::string ConfigFolder();
bool IsBuildTreeProgram(const std::string& programPath);
std::string PermissionFilePath(std::string_view fileName);
std::string ProgramFolder();
std::string DataFolder();

// Removes the temporary files that saves leave behind when the process dies between
// writing and renaming: "<file>.tmp.XXXXXX" (ini files), "<file>.tmp<pid>.<n>" (account
// and folder-rights files) and "<file>.tmp" (the file index), for files ending in ".ini"
// or ".fcf" or named "Index.diz-<server>", and the folder check's ".store-check.XXXXXX"
// (FolderTakesNewFiles). Nothing else in the folder is touched. Run at start, before any
// save. Returns how many were removed.
int RemoveLeftoverTempFiles(const std::string& folder);

// Whether the configuration folder takes the files a save rewrites, now: a new file there
// with room for the ini files it holds (FolderTakesNewFiles, StoreWatch.h). False, with
// the reason, for a read-only folder or file system, a full disk, another user's folder.
bool ConfigFolderTakesChanges(std::string* why);

// The file name (without folder) that a server's settings live in. "Default" in any
// case -> "BrisvelServer.ini"; FTP kind -> "FTP - " + name + " - BVS.ini"; web kind with
// host "Default" (any case) -> "HTTP - " + name + " - BVS.ini"; web kind, another host ->
// "HTTP - " + name + " - " + host with '*' as '_' + " - BVS.ini". An empty text when the
// name (or host) is not a storable name (IsValidStorageName), so "../x" never opens.
std::string ServerIniFileName(std::string_view serverName, bool webKind, std::string_view host = names::kDefaultName);

// Takes IniFileLock and returns the loaded object with the lock held. On failure (an
// invalid name, a file that exists but cannot be read) releases the lock and returns
// nullptr; the caller then skips its load or save.
IniFile* OpenServerIni(std::string_view serverName, bool webKind, std::string_view host = names::kDefaultName);
// fileName is a plain file name inside ConfigFolder() (no '/').
IniFile* OpenIniFile(std::string_view fileName);
void CloseServerIni(IniFile* ini);

class ServerIni {
 public:
  ServerIni(std::string_view serverName, bool webKind, std::string_view host = names::kDefaultName)
      : ini_(OpenServerIni(serverName, webKind, host)) {}
  static ServerIni File(std::string_view fileName) { return ServerIni(OpenIniFile(fileName)); }
  ServerIni(ServerIni&& other) noexcept : ini_(other.ini_) { other.ini_ = nullptr; }
  ServerIni& operator=(ServerIni&&) = delete;
  ServerIni(const ServerIni&) = delete;
  ~ServerIni() { CloseServerIni(ini_); }
  explicit operator bool() const { return ini_ != nullptr; }
  IniFile* operator->() const { return ini_; }
  IniFile& operator*() const { return *ini_; }
  IniFile* get() const { return ini_; }

 private:
  explicit ServerIni(IniFile* ini) : ini_(ini) {}
  IniFile* ini_;
};

// Stores 127.0.0.1 as a server's listening address (addressKey of its [ServerData]) unless
// its settings name one: a server the engine makes on its own (its first run, the
// administration endpoint) is reachable from this machine only until an administrator
// sets its address.
void ListenOnThisMachineFirst(StoreJournal* journal, std::string_view serverName, bool webKind,
                              std::string_view addressKey);

// Whether a server writes its own settings into ini, its settings file opened to save them:
// only once it has read them from the file. A server whose file could not be read when it
// loaded runs on defaults, and writing them would replace what the file holds; the save
// is noted as failed instead (StoreWatch), so the change or the stop that asked for it
// says so.
bool MaySaveServerSettings(const IniFile& ini, bool settingsRead);

// Errors end the erasing quietly; a file that does not exist is left alone.
void EraseIniSection(StoreJournal* journal, std::string_view section, std::string_view fileName);

std::string InvertPasswordText(std::string_view text);
bool IsStorablePassword(std::string_view plain);

}  // namespace bv::shell
