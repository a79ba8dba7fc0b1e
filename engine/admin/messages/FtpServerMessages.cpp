// FTP server messages: lifecycle, state and connections, options and greeting texts,
// logs, access lists and the MODE Z table.
#include <string>
#include <vector>

#include "engine/accounts/ftpPermissions.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/admin/messages/FtpMessageSupport.h"
#include "engine/admin/messages/ScreenLogReader.h"
#include "engine/shell/serverContainer.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::admin {

using protocol::Field;
using protocol::MessageType;

namespace {

constexpr int64_t kDefaultPasvPort = 1024;

void setResult(RequestContext& ctx, bool value) { ctx.response.setBool(Field::result, value); }

// After a start, stop or restart: the save step records whether the server runs, so an
// engine that ends without its orderly shutdown brings it back as it was answered.
void noteRunState(ftp::ftpServer& s) { s.Parameters.StartServerOnNextRun = s.IsRunning(); }

// Runs fn(ctx, server) once the named server has been obtained.
template <typename Fn>
Handler withServer(Fn fn) {
  return [fn](RequestContext& ctx) {
    if (ftp::ftpServer* s = RequireFtpServer(ctx)) fn(ctx, *s);
  };
}

// ---- lifecycle, state, connections -------------------------------------------------------------

void addServer(RequestContext& ctx) {
  const std::string name(ctx.request.get(Field::serverName));
  if (!IsStorableName(name) || !ctx.container) {
    setResult(ctx, false);
    return;
  }
  ctx.container->AddFTPServer(name, true);  // an existing name leaves the container as it is
  setResult(ctx, true);
}

void deleteServer(RequestContext& ctx) {
  if (ctx.container) ctx.container->RemoveFTPServer(ctx.request.get(Field::serverName));
  setResult(ctx, true);
}

void getStatus(RequestContext& ctx, ftp::ftpServer& s) {
  auto& r = ctx.response;
  r.setBool(Field::serverRunning, s.IsServing());
  r.setNumber(Field::clientCount, s.GetClientCount());
  r.set(Field::downloadBytes, std::to_string(s.BytesSent));
  r.set(Field::uploadBytes, std::to_string(s.BytesReceived));
}

void getActions(RequestContext& ctx, ftp::ftpServer& s) {
  ctx.response.set(Field::actionData, s.GetConnectionList());
  setResult(ctx, true);
}

void disconnectUser(RequestContext& ctx, ftp::ftpServer& s) {
  s.KickClient(std::string(ctx.request.get(Field::ip)), std::string(ctx.request.get(Field::clientPort)));
  setResult(ctx, true);
}

void addIPAndDisconnect(RequestContext& ctx, ftp::ftpServer& s) {
  const std::string ip(ctx.request.get(Field::ip));
  const bool added = s.Accounts().AddIPListEntry(ip);
  s.KickClient(ip, std::string(ctx.request.get(Field::clientPort)));
  setResult(ctx, added);
}

// ---- options and texts ----------------------------------------------------------------------------

void getOptions(RequestContext& ctx, ftp::ftpServer& s) {
  const auto& p = s.Parameters;
  auto& r = ctx.response;
  r.set(Field::ip, p.UserSetServerIP);
  r.setNumber(Field::connectionLimit, p.MaximumNumberOfConnections65);
  r.setNumber(Field::listeningPort, p.Port);
  r.setBool(Field::manualPASVEnabled, p.ManualPASVPortsEnabled);
  r.set(Field::manualPASVIP, p.PASVIP);
  r.setNumber(Field::portRangeMin, p.PASVPortsRangeBegin);
  r.setNumber(Field::portRangeMax, p.PASVPortsRangeEnd);
  r.setBool(Field::pasvWanIPEnabled, p.PASVWANIP);
  r.setBool(Field::md5Enabled, p.IndexWithMD5);
  r.setBool(Field::quotaEnabled, s.Accounts().GetQuotaEnabled());
  r.setBool(Field::fxpDisabled, p.FXPDisabled);
  r.setBool(Field::antiHammeringEnabled, p.AntiHammeringEnabled);
}

void setOptions(RequestContext& ctx, ftp::ftpServer& s) {
  const auto& q = ctx.request;
  // Everything is checked first; an invalid request changes nothing.
  const auto port = ParsePort(q.get(Field::listeningPort));
  const auto limitText = protocol::parseDecimal(q.get(Field::connectionLimit), INT64_MIN, INT64_MAX);
  const uint64_t limitRaw = static_cast<uint64_t>(limitText ? *limitText : 0);
  const uint32_t limit = limitRaw > kMaxConnectionLimit ? kMaxConnectionLimit : static_cast<uint32_t>(limitRaw);
  const bool manual = q.getBool(Field::manualPASVEnabled);
  auto rangeValue = [&](Field f) {
    const auto v = protocol::parseDecimal(q.get(f), INT32_MIN, INT32_MAX);
    return v ? *v : kDefaultPasvPort;
  };
  const int64_t low = rangeValue(Field::portRangeMin), high = rangeValue(Field::portRangeMax);
  const bool rangeBad = low < 0 || high < 0 || low > 65535 || high > 65535;
  if (!port || (manual && rangeBad)) {
    ctx.Warn(kInvalidInputText);
    return;
  }
  auto& p = s.Parameters;
  s.Accounts().SetQuotaEnabled(q.getBool(Field::quotaEnabled));
  p.MaximumNumberOfConnections65 = limit;
  p.Port = *port;
  p.BadPortText.clear();
  p.ManualPASVPortsEnabled = manual;
  if (IsAddressPatternText(q.get(Field::manualPASVIP))) p.PASVIP = std::string(q.get(Field::manualPASVIP));
  p.PASVPortsRangeBegin = static_cast<int32_t>(low);
  p.PASVPortsRangeEnd = static_cast<int32_t>(high);
  p.PASVWANIP = q.getBool(Field::pasvWanIPEnabled);
  if (IsAddressPatternText(q.get(Field::ip))) p.UserSetServerIP = std::string(q.get(Field::ip));
  p.IndexWithMD5 = q.getBool(Field::md5Enabled);
  p.AntiHammeringEnabled = q.getBool(Field::antiHammeringEnabled);
  p.FXPDisabled = q.getBool(Field::fxpDisabled);
  s.Restart();
  noteRunState(s);
  setResult(ctx, true);
}

void getMessages(RequestContext& ctx, ftp::ftpServer& s) {
  ctx.response.set(Field::customBanner, s.Parameters.Banner);
  ctx.response.setList(Field::loginMessage, s.Parameters.AfterLoginMessage);
  ctx.response.set(Field::goodbyeMessage, s.Parameters.GoodByeMessage);
}

void setMessages(RequestContext& ctx, ftp::ftpServer& s) {
  const auto& q = ctx.request;
  const auto lines = q.getList(Field::loginMessage);
  // A control character would start a reply line of its own on the control connection.
  if (!IsSingleLineText(q.get(Field::customBanner)) || !IsSingleLineText(q.get(Field::goodbyeMessage)) ||
      !AllSingleLineTexts(lines)) {
    ctx.Warn(kInvalidInputText);
    return;
  }
  s.Parameters.Banner = std::string(q.get(Field::customBanner));
  s.Parameters.AfterLoginMessage = lines;
  s.Parameters.GoodByeMessage = std::string(q.get(Field::goodbyeMessage));
  s.Restart();
  noteRunState(s);
  setResult(ctx, true);
}

// ---- logs -------------------------------------------------------------------------------------------------

void getLogSettings(RequestContext& ctx, ftp::ftpServer& s) {
  auto& r = ctx.response;
  const int32_t mode = s.GetLogMode();
  r.setNumber(Field::logRotationHour, s.GetLogFileRotationHour());
  r.setNumber(Field::logRotationDay, s.GetLogFileRotationDay());
  r.setNumber(Field::logFormat, mode);
  r.set(Field::logFile, mode == 1 ? s.GetLogFilePath() : mode == 2 ? s.GetLogFilePathELFF() : std::string());
  r.setBool(Field::fileLogsEnabled, s.GetFileLoggingEnabled());
  r.setBool(Field::screenLogsEnabled, s.GetScreenLoggingEnabled());
}

void setLogSettings(RequestContext& ctx, ftp::ftpServer& s) {
  const auto& q = ctx.request;
  const auto format = protocol::parseDecimal(q.get(Field::logFormat), INT32_MIN, INT32_MAX);
  const int64_t mode = format ? *format : 0;
  const auto day = protocol::parseDecimal(q.get(Field::logRotationDay), INT32_MIN, INT32_MAX);
  const auto hour = protocol::parseDecimal(q.get(Field::logRotationHour), INT32_MIN, INT32_MAX);
  const std::string_view file = q.get(Field::logFile);
  if (mode < 0 || mode > 2 || (day && *day < 0) || (hour && *hour < 0) || !IsSingleLineText(file)) {
    ctx.Warn(kInvalidInputText);
    return;
  }
  if (mode != 0 && !file.empty() && !RequireAllowedPath(ctx, file)) return;
  const bool fileOn = q.getBool(Field::fileLogsEnabled);
  const bool screenOn = q.getBool(Field::screenLogsEnabled);
  const int32_t oldMode = s.GetLogMode();
  s.SetLogMode(static_cast<int32_t>(mode));
  // A rotation value that is no number sets both to 0.
  s.SetLogFileRotationDay(day && hour ? static_cast<int32_t>(*day) : 0);
  s.SetLogFileRotationHour(day && hour ? static_cast<int32_t>(*hour) : 0);
  if (mode == 1) s.SetLogFilePath(std::string(file));
  if (mode == 2) s.SetLogFilePathELFF(std::string(file));
  s.SetScreenLoggingEnabled(mode != 0 && screenOn);
  s.SetFileLoggingEnabled(mode != 0 && fileOn);
  if (mode == 2 && oldMode != 2) s.WriteLogHeaderELFF();  // a W3C log starts with its header
  setResult(ctx, true);
}

void getLogFields(RequestContext& ctx, ftp::ftpServer& s) { ctx.response.set(Field::logFieldsString, s.GetLogFields()); }

void setLogFields(RequestContext& ctx, ftp::ftpServer& s) {
  const auto items = ctx.request.getList(Field::logFieldsString);
  if (!AllSingleLineTexts(items)) {
    ctx.Warn(kInvalidInputText);
    return;
  }
  s.SetLogFields(protocol::CommaText::join(items));
  s.WriteLogHeaderELFF();  // the lines that follow have the new fields
  setResult(ctx, true);
}

void getLogText(RequestContext& ctx, ftp::ftpServer& s) {
  const auto since = protocol::parseDecimal(ctx.request.get(Field::lastReadTime), INT64_MIN, INT64_MAX);
  if (!since) {
    ctx.Warn(kInvalidInputText);
    return;
  }
  const ScreenLogRead read = ReadScreenLogSince(s, static_cast<uint64_t>(*since < 0 ? 0 : *since));
  ctx.response.setList(Field::logLines, read.lines);
  ctx.response.set(Field::lastReadTime, std::to_string(read.stamp));
}

void getLogFileLoc(RequestContext& ctx, ftp::ftpServer& s) {
  const bool own = ctx.request.getBool(Field::logFormat);
  ctx.response.set(Field::logFile, own ? s.GetLogFilePath() : s.GetLogFilePathELFF());
}

void clearScreenLogs(RequestContext&, ftp::ftpServer& s) { s.ClearScreenLog(); }  // result stays empty

// ---- access lists ------------------------------------------------------------------------------------------

int32_t modeOf(const protocol::BVData& q) {
  const auto v = protocol::parseDecimal(q.get(Field::filterMode), INT32_MIN, INT32_MAX);
  return v ? static_cast<int32_t>(*v) : 0;
}

void setIPFilter(RequestContext& ctx, ftp::ftpServer& s) {
  auto& a = s.Accounts();
  const auto items = ctx.request.getList(Field::filterData);
  a.SetIPListMode(modeOf(ctx.request));
  a.ClearIPList();
  for (const auto& item : items)
    if (!item.empty() && IsAddressPatternText(item)) a.AddIPListEntry(item);
  setResult(ctx, true);
}

void setCountryFilter(RequestContext& ctx, ftp::ftpServer& s) {
  auto& a = s.Accounts();
  const auto items = ctx.request.getList(Field::filterData);
  if (!AllSingleLineTexts(items)) {
    ctx.Warn(kInvalidInputText);
    return;
  }
  a.SetCountryListMode(modeOf(ctx.request));
  a.ClearCountryList();
  for (const auto& item : items) a.AddCountryListEntry(item);
  setResult(ctx, true);
}

void setDomainFilter(RequestContext& ctx, ftp::ftpServer& s) {
  auto& a = s.Accounts();
  const auto items = ctx.request.getList(Field::filterData);
  a.SetDomainListMode(modeOf(ctx.request));
  a.ClearDomainList();
  for (const auto& item : items)
    if (!item.empty()) a.AddDomainListEntry(item);
  setResult(ctx, true);
}

template <void (accounts::ftpPermissions::*Get)(std::vector<std::string>&) const,
          int32_t (accounts::ftpPermissions::*Mode)() const>
void getFilter(RequestContext& ctx, ftp::ftpServer& s) {
  std::vector<std::string> items;
  (s.Accounts().*Get)(items);
  ctx.response.setNumber(Field::filterMode, (s.Accounts().*Mode)());
  ctx.response.setList(Field::filterData, items);
}

void addFilterIP(RequestContext& ctx, ftp::ftpServer& s) {
  setResult(ctx, s.Accounts().AddIPListEntry(ctx.request.get(Field::ip)));
}

void addFilterCountry(RequestContext& ctx, ftp::ftpServer& s) {
  const std::string_view name = ctx.request.get(Field::countryName);
  if (!IsSingleLineText(name)) {
    ctx.Warn(kInvalidInputText);
    return;
  }
  s.Accounts().AddCountryListEntry(name);
  setResult(ctx, true);
}

void addFilterDomain(RequestContext& ctx, ftp::ftpServer& s) {
  s.Accounts().AddDomainListEntry(ctx.request.get(Field::filterData));
  setResult(ctx, true);
}

// ---- MODE Z table ------------------------------------------------------------------------------------------

void getCompression(RequestContext& ctx, ftp::ftpServer& s) {
  std::vector<std::string> extensions, levels;
  s.Accounts().GetCompressionTypes(extensions, levels);
  ctx.response.setList(Field::compressionExtensions, extensions);
  ctx.response.setList(Field::compressionLevels, levels);
}

void setCompression(RequestContext& ctx, ftp::ftpServer& s) {
  const bool ok = s.Accounts().SetCompressionTypes(ctx.request.getList(Field::compressionExtensions),
                                                  ctx.request.getList(Field::compressionLevels));
  setResult(ctx, ok);
}

}  // namespace

void RegisterFtpServerMessageHandlers() {
  using P = accounts::ftpPermissions;
  RegisterHandler(MessageType::ADD_NEW_FTP_SERVER, addServer);
  RegisterHandler(MessageType::DELETE_FTP_SERVER, deleteServer);
  RegisterHandler(MessageType::RESTART_FTP_SERVER, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    s.Restart();
                    noteRunState(s);
                    setResult(ctx, true);
                  }));
  RegisterHandler(MessageType::STOP_FTP_SERVER, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    s.Stop();
                    noteRunState(s);
                    setResult(ctx, true);
                  }));
  RegisterHandler(MessageType::FTP_SERVER_ACTIVE, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    setResult(ctx, s.IsServing());
                  }));
  RegisterHandler(MessageType::GET_FTP_STATUS, withServer(getStatus));
  RegisterHandler(MessageType::GET_FTP_USER_COUNT, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    ctx.response.setNumber(Field::userCount, s.GetClientCount());
                  }));
  RegisterHandler(MessageType::GET_FTP_ACTIONS, withServer(getActions));
  RegisterHandler(MessageType::DISCONNECT_FTP_USER, withServer(disconnectUser));
  RegisterHandler(MessageType::ADD_IP_AND_DISCONNECT_FTP, withServer(addIPAndDisconnect));
  RegisterHandler(MessageType::DISCONNECT_ALL_FTP, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    s.KickAllClients();
                    setResult(ctx, true);
                  }));
  RegisterHandler(MessageType::GET_FTP_OPTIONS, withServer(getOptions));
  RegisterHandler(MessageType::SET_FTP_OPTIONS, withServer(setOptions));
  RegisterHandler(MessageType::GET_FTP_MESSAGES, withServer(getMessages));
  RegisterHandler(MessageType::SET_FTP_MESSAGES, withServer(setMessages));
  RegisterHandler(MessageType::GET_FTP_LOG_SETTINGS, withServer(getLogSettings));
  RegisterHandler(MessageType::SET_FTP_LOG_SETTINGS, withServer(setLogSettings));
  RegisterHandler(MessageType::GET_FTP_LOG_FIELDS, withServer(getLogFields));
  RegisterHandler(MessageType::SET_FTP_LOG_FIELDS, withServer(setLogFields));
  RegisterHandler(MessageType::GET_FTP_LOG_TEXT, withServer(getLogText));
  RegisterHandler(MessageType::GET_FTP_LOG_FILE_LOC, withServer(getLogFileLoc));
  RegisterHandler(MessageType::CLEAR_FTP_SCREEN_LOGS, withServer(clearScreenLogs));
  RegisterHandler(MessageType::SET_FTP_IP_FILTER_MODE_DATA, withServer(setIPFilter));
  RegisterHandler(MessageType::GET_FTP_IP_FILTER_MODE_DATA, withServer(getFilter<&P::GetIPList, &P::GetIPListMode>));
  RegisterHandler(MessageType::SET_FTP_COUNTRY_FILTER_MODE_DATA, withServer(setCountryFilter));
  RegisterHandler(MessageType::GET_FTP_COUNTRY_FILTER_MODE_DATA,
                  withServer(getFilter<&P::GetCountryList, &P::GetCountryListMode>));
  RegisterHandler(MessageType::SET_FTP_DOMAIN_FILTER_MODE_DATA, withServer(setDomainFilter));
  RegisterHandler(MessageType::GET_FTP_DOMAIN_FILTER_MODE_DATA,
                  withServer(getFilter<&P::GetDomainList, &P::GetDomainListMode>));
  RegisterHandler(MessageType::FTP_COUNTRY_FILTER_ENABLED, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    setResult(ctx, s.Accounts().GetCountryResolutionEnabled());
                  }));
  RegisterHandler(MessageType::FTP_DOMAIN_FILTER_ENABLED, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    setResult(ctx, s.Accounts().GetReverseDNSCheckEnabled());
                  }));
  RegisterHandler(MessageType::ADD_FTP_FILTER_IP, withServer(addFilterIP));
  RegisterHandler(MessageType::ADD_FTP_FILTER_COUNTRY, withServer(addFilterCountry));
  RegisterHandler(MessageType::ADD_FTP_FILTER_DOMAIN, withServer(addFilterDomain));
  RegisterHandler(MessageType::CLEAR_FTP_FILTER_COUNTRY_LIST, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    s.Accounts().ClearCountryList();
                    setResult(ctx, true);
                  }));
  RegisterHandler(MessageType::CLEAR_FTP_FILTER_DOMAIN_LIST, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    s.Accounts().ClearDomainList();
                    setResult(ctx, true);
                  }));
  RegisterHandler(MessageType::ENABLE_FTP_COUNTRY_RESOLUTION, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    s.Accounts().SetCountryResolutionEnabled(ctx.request.getBool(Field::countryResolutionEnabled));
                    setResult(ctx, true);
                  }));
  RegisterHandler(MessageType::ENABLE_FTP_DOMAIN_RESOLUTION, withServer([](RequestContext& ctx, ftp::ftpServer& s) {
                    s.Accounts().SetReverseDNSCheckEnabled(ctx.request.getBool(Field::domainResolutionEnabled));
                    setResult(ctx, true);
                  }));
  RegisterHandler(MessageType::GET_FTP_COMPRESSION_TYPES, withServer(getCompression));
  RegisterHandler(MessageType::SET_FTP_COMPRESSION_TYPES, withServer(setCompression));
}

}  // namespace bv::admin
