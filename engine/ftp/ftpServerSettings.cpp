#include "engine/ftp/ftpServerSettings.h"

#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/TextHelpers.h"
#include "protocol/CommaText.h"

namespace bv::ftp {
namespace {

constexpr std::string_view S = kServerDataSection;

int64_t number(const shell::IniFile& ini, std::string_view key, std::string_view def, int64_t fallback) {
  return shell::StrToInt64Def(shell::Trim(ini.ReadString(S, key, def)), fallback);
}

bool flag(const shell::IniFile& ini, std::string_view key, std::string_view def) {
  return number(ini, key, def, 0) != 0;
}

std::string fieldKey(int i) { return "LogField " + std::to_string(i); }

}  // namespace

std::array<bool, kLogFieldCount> ftpLogSettings::DefaultLogFields() {
  return accounts::DefaultW3CFields();
}

std::string DefaultLogFilePath(const std::string& logFolder, const std::string& serverName, bool elff) {
  return logFolder + "FTP-" + serverName + (elff ? "ELFF" : "") + ".log";
}

void LoadServerSettings(const shell::IniFile& ini, const std::string& serverName, const std::string& logFolder,
                        ftpServerParameters& p, ftpLogSettings& log) {
  const std::string portText(shell::Trim(ini.ReadString(S, "Port", "21")));
  p.BadPortText.clear();
  if (!shell::ParseListenPort(portText, p.Port)) {
    p.Port = 0;
    p.BadPortText = portText;
  }
  int64_t limit = number(ini, "MaximumNumberOfConnections65", "512", 512);
  p.Banner = ini.ReadString(S, "Banner", "Quillmark Brisvel FTP Server");
  const std::string after = ini.ReadString(S, "AfterLoginMessage", "");
  if (!after.empty()) p.AfterLoginMessage = protocol::CommaText::split(after);
  p.GoodByeMessage = ini.ReadString(S, "GoodByeMessage", "Good Bye!");
  p.UserSetServerIP = ini.ReadString(S, "UserSetServerIP", "0.0.0.0");
  if (p.UserSetServerIP.empty()) p.UserSetServerIP = "0.0.0.0";
  if (limit < 4 || limit > 4000) limit = 512;
  p.MaximumNumberOfConnections65 = static_cast<uint32_t>(limit);
  p.ManualPASVPortsEnabled = flag(ini, "ManualPASVPortsEnabled", "0");
  p.PASVIP = ini.ReadString(S, "PASVIP", p.UserSetServerIP);
  p.PASVWANIP = flag(ini, "PASVWANIP", "1");
  p.PASVPortsRangeBegin = static_cast<int32_t>(number(ini, "PASVPortsRangeBegin", "10000", 10000));
  p.PASVPortsRangeEnd = static_cast<int32_t>(
      number(ini, "PASVPortsRangeEnd", "", (static_cast<int64_t>(p.PASVPortsRangeBegin) + limit) * 2));
  p.IndexWithMD5 = flag(ini, "IndexWithMD5", "0");
  p.FXPDisabled = flag(ini, "FXPDisabled", "1");
  p.AntiHammeringEnabled = flag(ini, "AntiHammeringEnabled", "1");
  p.StartServerOnNextRun = flag(ini, "StartServerOnNextRun", "0");
  // An empty name means the default file: file logging always writes somewhere.
  log.LogFilePath = ini.ReadString(S, "LogFilePath", "");
  log.LogFilePathELFF = ini.ReadString(S, "LogFilePathELFF", "");
  if (log.LogFilePath.empty()) log.LogFilePath = DefaultLogFilePath(logFolder, serverName, false);
  if (log.LogFilePathELFF.empty()) log.LogFilePathELFF = DefaultLogFilePath(logFolder, serverName, true);
  log.LogMode = static_cast<int32_t>(number(ini, "LogMode", "0", 0));
  log.ScreenLoggingEnabled = flag(ini, "ScreenLoggingEnabled", "0");
  log.FileLoggingEnabled = flag(ini, "FileLoggingEnabled", "0");
  log.LogFileRotationDay = static_cast<int32_t>(number(ini, "LogFileRotationDay", "0", 0));
  log.LogFileRotationHour = static_cast<int32_t>(number(ini, "LogFileRotationHour", "0", 0));
  log.LogCounter = ini.ReadString(S, "LogCounter", "");
  const auto defaults = ftpLogSettings::DefaultLogFields();
  for (int i = 0; i < kLogFieldCount; ++i)
    log.LogFields[static_cast<size_t>(i)] = flag(ini, fieldKey(i), defaults[static_cast<size_t>(i)] ? "1" : "0");
}

void SaveServerSettings(shell::IniFile& ini, const ftpServerParameters& p, const ftpLogSettings& log) {
  auto num = [&](std::string_view key, int64_t v) { ini.WriteString(S, key, std::to_string(v)); };
  auto boo = [&](std::string_view key, bool v) { ini.WriteString(S, key, v ? "1" : "0"); };
  if (p.BadPortText.empty())
    num("Port", p.Port);
  else
    ini.WriteString(S, "Port", p.BadPortText);
  num("MaximumNumberOfConnections65", p.MaximumNumberOfConnections65);
  ini.WriteString(S, "Banner", p.Banner);
  ini.WriteString(S, "AfterLoginMessage", protocol::CommaText::join(p.AfterLoginMessage));
  ini.WriteString(S, "GoodByeMessage", p.GoodByeMessage);
  boo("ManualPASVPortsEnabled", p.ManualPASVPortsEnabled);
  ini.WriteString(S, "PASVIP", p.PASVIP);
  boo("PASVWANIP", p.PASVWANIP);
  num("PASVPortsRangeBegin", p.PASVPortsRangeBegin);
  num("PASVPortsRangeEnd", p.PASVPortsRangeEnd);
  boo("IndexWithMD5", p.IndexWithMD5);
  boo("FXPDisabled", p.FXPDisabled);
  boo("AntiHammeringEnabled", p.AntiHammeringEnabled);
  ini.WriteString(S, "UserSetServerIP", p.UserSetServerIP);
  boo("StartServerOnNextRun", p.StartServerOnNextRun);
  ini.WriteString(S, "LogFilePath", log.LogFilePath);
  ini.WriteString(S, "LogFilePathELFF", log.LogFilePathELFF);
  num("LogMode", log.LogMode);
  boo("ScreenLoggingEnabled", log.ScreenLoggingEnabled);
  boo("FileLoggingEnabled", log.FileLoggingEnabled);
  num("LogFileRotationDay", log.LogFileRotationDay);
  num("LogFileRotationHour", log.LogFileRotationHour);
  ini.WriteString(S, "LogCounter", log.LogCounter);
  for (int i = 0; i < kLogFieldCount; ++i) boo(fieldKey(i), log.LogFields[static_cast<size_t>(i)]);
}

std::string LogFieldsToText(const std::array<bool, kLogFieldCount>& fields) {
  return accounts::W3CFieldsToText(fields);
}

void LogFieldsFromText(const std::string& text, std::array<bool, kLogFieldCount>& fields) {
  accounts::W3CFieldsFromText(text, fields);
}

std::string ListenSettingsProblem(const ftpServerParameters& p) {
  if (!p.BadPortText.empty()) return "\"" + p.BadPortText + "\" is no port (Port)";
  if (!shell::IsListenAddress(p.UserSetServerIP))
    return "\"" + p.UserSetServerIP + "\" is no IPv4 address (UserSetServerIP)";
  return {};
}

}  // namespace bv::ftp
