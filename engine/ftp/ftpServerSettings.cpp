/*
 * Maps one FTP server's settings between the ini section named by kServerData and the
 * ftpServerParameters and ftpLogSettings structs. LoadServerSettings reads each key as trimmed
 * text through the number and flag helpers, then clamps values or substitutes defaults to fill
 * both structs. SaveServerSettings writes the stored fields back as text, with numbers in decimal
 * and flags as "1" or "0". Load reads the listen address and the connection limit before the
 * fields derived from them, so its order matters. ListenSettingsProblem checks a loaded set before
 * a listener opens.
 */
#include "engine/ftp/ftpServerSettings.h"

#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "protocol/CommaText.h"

namespace bv::ftp {
namespace {

namespace names = shell::names;
// Every key read or written in this file lives in this one section.
constexpr std::string_view S = names::kServerData;

// Trims the stored text and parses it as a 64-bit integer; text StrToInt64Def does not accept
// gives fallback. def is only the default text handed to ReadString.
int64_t number(const shell::IniFile& ini, std::string_view key, std::string_view def, int64_t fallback) {
  return shell::StrToInt64Def(shell::Trim(ini.ReadString(S, key, def)), fallback);
}

// Any nonzero number reads as true. Because the fallback is 0, a stored text that is no number
// reads as false whatever def says.
bool flag(const shell::IniFile& ini, std::string_view key, std::string_view def) {
  return number(ini, key, def, 0) != 0;
}

}  // namespace

std::array<bool, kLogFieldCount> ftpLogSettings::DefaultLogFields() {
  return accounts::DefaultW3CFields();
}

// No separator is added, so logFolder must already end with one: "/logs/", "Main" and elff true
// give "/logs/FTP-MainELFF.log".
std::string DefaultLogFilePath(const std::string& logFolder, const std::string& serverName, bool elff) {
  return logFolder + "FTP-" + serverName + (elff ? "ELFF" : "") + ".log";
}

void LoadServerSettings(const shell::IniFile& ini, const std::string& serverName, const std::string& logFolder,
                        ftpServerParameters& p, ftpLogSettings& log) {
  // ParseListenPort decides, and a failure leaves Port 0 with the text kept in BadPortText instead
  // of a guessed port. BadPortText is cleared first, so a port fixed since the last load no longer
  // counts as bad.
  const std::string portText(shell::Trim(ini.ReadString(S, names::kPort, "21")));
  p.BadPortText.clear();
  if (!shell::ParseListenPort(portText, p.Port)) {
    p.Port = 0;
    p.BadPortText = portText;
  }
  // Read early because the passive range end below derives from it; it is clamped only further
  // down.
  int64_t limit = number(ini, names::kMaximumNumberOfConnections, "512", 512);
  p.Banner = ini.ReadString(S, names::kBanner, "Quillmark Brisvel FTP Server");
  const std::string after = ini.ReadString(S, names::kAfterLoginMessage, "");
  // Without a stored message, the lines already in p stay as they are.
  if (!after.empty()) p.AfterLoginMessage = protocol::CommaText::split(after);
  p.GoodByeMessage = ini.ReadString(S, names::kGoodByeMessage, "Good Bye!");
  p.UserSetServerIP = ini.ReadString(S, names::kUserSetServerIP, "0.0.0.0");
  // A key stored with an empty value still ends up as the any-address text.
  if (p.UserSetServerIP.empty()) p.UserSetServerIP = "0.0.0.0";
  // Limits outside 4..4000 become 512: 3 or 5000 give 512, while 4 and 4000 stay.
  if (limit < 4 || limit > 4000) limit = 512;
  p.MaximumNumberOfConnections65 = static_cast<uint32_t>(limit);
  p.ManualPASVPortsEnabled = flag(ini, names::kManualPASVPortsEnabled, "0");
  // Defaults to the listen address just read, so UserSetServerIP must be loaded before this line.
  p.PASVIP = ini.ReadString(S, names::kPASVIP, p.UserSetServerIP);
  p.PASVWANIP = flag(ini, names::kPASVWANIP, "1");
  p.PASVPortsRangeBegin = static_cast<int32_t>(number(ini, names::kPASVPortsRangeBegin, "10000", 10000));
  // The empty default text makes a missing or non-numeric end take the fallback built from the
  // clamped limit: begin 10000 and limit 512 give (10000 + 512) * 2 = 21024.
  p.PASVPortsRangeEnd = static_cast<int32_t>(
      number(ini, names::kPASVPortsRangeEnd, "", (static_cast<int64_t>(p.PASVPortsRangeBegin) + limit) * 2));
  p.IndexWithMD5 = flag(ini, names::kIndexWithMD5, "0");
  p.FXPDisabled = flag(ini, names::kFXPDisabled, "1");
  p.AntiHammeringEnabled = flag(ini, names::kAntiHammeringEnabled, "1");
  p.StartServerOnNextRun = flag(ini, names::kStartServerOnNextRun, "0");
  // An empty name means the default file: file logging always writes somewhere.
  log.LogFilePath = ini.ReadString(S, names::kLogFilePath, "");
  log.LogFilePathELFF = ini.ReadString(S, names::kLogFilePathELFF, "");
  if (log.LogFilePath.empty()) log.LogFilePath = DefaultLogFilePath(logFolder, serverName, false);
  if (log.LogFilePathELFF.empty()) log.LogFilePathELFF = DefaultLogFilePath(logFolder, serverName, true);
  log.LogMode = static_cast<int32_t>(number(ini, names::kLogMode, "0", 0));
  log.ScreenLoggingEnabled = flag(ini, names::kScreenLoggingEnabled, "0");
  log.FileLoggingEnabled = flag(ini, names::kFileLoggingEnabled, "0");
  log.LogFileRotationDay = static_cast<int32_t>(number(ini, names::kLogFileRotationDay, "0", 0));
  log.LogFileRotationHour = static_cast<int32_t>(number(ini, names::kLogFileRotationHour, "0", 0));
  log.LogCounter = ini.ReadString(S, names::kLogCounter, "");
  // Each field's built-in default is handed over as "1" or "0", so an absent key keeps the W3C
  // default.
  const auto defaults = ftpLogSettings::DefaultLogFields();
  for (size_t i = 0; i < log.LogFields.size(); ++i)
    log.LogFields[i] = flag(ini, accounts::W3CFieldKey(i), defaults[i] ? "1" : "0");
}

void SaveServerSettings(shell::IniFile& ini, const ftpServerParameters& p, const ftpLogSettings& log) {
  auto num = [&](std::string_view key, int64_t v) { ini.WriteString(S, key, std::to_string(v)); };
  auto boo = [&](std::string_view key, bool v) { ini.WriteString(S, key, v ? "1" : "0"); };
  // A bad port is written back exactly as read, so a load followed by a save does not turn it into
  // 0.
  if (p.BadPortText.empty())
    num(names::kPort, p.Port);
  else
    ini.WriteString(S, names::kPort, p.BadPortText);
  num(names::kMaximumNumberOfConnections, p.MaximumNumberOfConnections65);
  ini.WriteString(S, names::kBanner, p.Banner);
  ini.WriteString(S, names::kAfterLoginMessage, protocol::CommaText::join(p.AfterLoginMessage));
  ini.WriteString(S, names::kGoodByeMessage, p.GoodByeMessage);
  boo(names::kManualPASVPortsEnabled, p.ManualPASVPortsEnabled);
  ini.WriteString(S, names::kPASVIP, p.PASVIP);
  boo(names::kPASVWANIP, p.PASVWANIP);
  num(names::kPASVPortsRangeBegin, p.PASVPortsRangeBegin);
  num(names::kPASVPortsRangeEnd, p.PASVPortsRangeEnd);
  boo(names::kIndexWithMD5, p.IndexWithMD5);
  boo(names::kFXPDisabled, p.FXPDisabled);
  boo(names::kAntiHammeringEnabled, p.AntiHammeringEnabled);
  ini.WriteString(S, names::kUserSetServerIP, p.UserSetServerIP);
  boo(names::kStartServerOnNextRun, p.StartServerOnNextRun);
  ini.WriteString(S, names::kLogFilePath, log.LogFilePath);
  ini.WriteString(S, names::kLogFilePathELFF, log.LogFilePathELFF);
  num(names::kLogMode, log.LogMode);
  boo(names::kScreenLoggingEnabled, log.ScreenLoggingEnabled);
  boo(names::kFileLoggingEnabled, log.FileLoggingEnabled);
  num(names::kLogFileRotationDay, log.LogFileRotationDay);
  num(names::kLogFileRotationHour, log.LogFileRotationHour);
  ini.WriteString(S, names::kLogCounter, log.LogCounter);
  for (size_t i = 0; i < log.LogFields.size(); ++i) boo(accounts::W3CFieldKey(i), log.LogFields[i]);
}

std::string LogFieldsToText(const std::array<bool, kLogFieldCount>& fields) {
  return accounts::W3CFieldsToText(fields);
}

void LogFieldsFromText(const std::string& text, std::array<bool, kLogFieldCount>& fields) {
  accounts::W3CFieldsFromText(text, fields);
}

// The port is checked before the address, so only the first problem is reported. The text quotes
// the offending value and names its key in parentheses.
std::string ListenSettingsProblem(const ftpServerParameters& p) {
  if (!p.BadPortText.empty()) return "\"" + p.BadPortText + "\" is no port (Port)";
  if (!shell::IsListenAddress(p.UserSetServerIP))
    return "\"" + p.UserSetServerIP + "\" is no IPv4 address (UserSetServerIP)";
  return {};
}

}  // namespace bv::ftp
