// The stored settings of one FTP server: section "ServerData" of the server's ini
// file. Pure: reads and writes an IniFile the caller opened (OpenServerIni holds
// IniFileLock meanwhile).
//
// Values are plain copies; the controller keeps one set and hands a snapshot to the
// server thread at each start, so the thread never reads the controller's fields
// while administrators change them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/accounts/AccessLogFormat.h"

namespace bv::shell {
class IniFile;
}

namespace bv::ftp {

inline constexpr int kLogFieldCount = accounts::kW3CFieldCount;

struct ftpServerParameters {
  std::string UserSetServerIP = "0.0.0.0";
  uint16_t Port = 21;
  // The stored "Port" text when it is no port ("31a879", "70000"): kept and written back
  // as it stands, and the server does not start until an administrator sets a port.
  std::string BadPortText;
  int32_t ClientCount = 0;  // not stored
  uint32_t MaximumNumberOfConnections65 = 512;
  std::string Banner = "Quillmark Brisvel FTP Server";
  std::vector<std::string> AfterLoginMessage;
  std::string GoodByeMessage = "Good Bye!";
  bool ManualPASVPortsEnabled = false;
  std::string PASVIP = "0.0.0.0";
  bool PASVWANIP = true;
  int32_t PASVPortsRangeBegin = 10000;
  int32_t PASVPortsRangeEnd = 21024;
  bool StartServerOnNextRun = false;
  bool IndexWithMD5 = false;
  bool FXPDisabled = true;
  bool AntiHammeringEnabled = true;
};

struct ftpLogSettings {
  int32_t LogMode = 0;  // 0 none, 1 own text lines, 2 W3C extended
  std::string LogFilePath;
  std::string LogFilePathELFF;
  bool ScreenLoggingEnabled = false;
  bool FileLoggingEnabled = false;
  int32_t LogFileRotationDay = 0;
  int32_t LogFileRotationHour = 0;
  std::string LogCounter;
  std::array<bool, kLogFieldCount> LogFields = DefaultLogFields();

  static std::array<bool, kLogFieldCount> DefaultLogFields();
};

// Default log files (also for an empty name): <logFolder>FTP-<name>.log and
// <logFolder>FTP-<name>ELFF.log.
std::string DefaultLogFilePath(const std::string& logFolder, const std::string& serverName, bool elff);

// Reads every key with its default; a text that is not a number takes its fallback -
// except "Port", which is never guessed (BadPortText).
// An empty AfterLoginMessage keeps the lines already in `params`.
void LoadServerSettings(const shell::IniFile& ini, const std::string& serverName, const std::string& logFolder,
                        ftpServerParameters& params, ftpLogSettings& log);
void SaveServerSettings(shell::IniFile& ini, const ftpServerParameters& params, const ftpLogSettings& log);

// Why the server may not listen with these settings ("" when it may): a listening address
// or port that is no address or port.
std::string ListenSettingsProblem(const ftpServerParameters& params);

// "true"/"false" comma text of the 22 flags, and its reverse (the first 22 items
// count; flags beyond the last item keep their value).
std::string LogFieldsToText(const std::array<bool, kLogFieldCount>& fields);
void LogFieldsFromText(const std::string& text, std::array<bool, kLogFieldCount>& fields);

}  // namespace bv::ftp
