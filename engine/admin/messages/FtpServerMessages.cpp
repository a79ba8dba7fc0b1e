// FTP server messages: lifecycle, state and connections, options and greeting texts,
// logs, access lists and the MODE Z table.
#include <string>
#include <vector>

#include "engine/accounts/ftpPermissions.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/admin/messages/FtpMessageSupport.h"
#include "engine/admin/messages/LogMessages.h"
#include "engine/admin/messages/ScreenLogReader.h"
#include "engine/admin/messages/ServerKindMessages.h"
#include "engine/shell/ServerThreadStart.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/serverContainer.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::admin {

using protocol::Field;
using protocol::MessageType;

namespace {

// A PASV range bound that is missing or not a number becomes 1024. That value passes the 0 to
// 65535 check below.
constexpr int64_t kDefaultPasvPort = 1024;

void setResult(RequestContext& ctx, bool value) { SetResult(ctx, value); }

// After a start, stop or restart: the save step records what was asked, so an engine that
// ends without its orderly shutdown brings it back as asked (shell::NoteAskedRunState).
void noteRunState(ftp::ftpServer& s, bool run) {
  shell::NoteAskedRunState(s.Parameters.StartServerOnNextRun, run, s.IsRunning(), "FTP", s.Name());
}

// Kind descriptor for the shared templates in ServerKindMessages. It binds ftpServer, the
// rights-bound lookup, the account store as the access-list database and the FTP listening address
// key.
struct FtpKind {
  using Server = ftp::ftpServer;
  static constexpr shell::ServerKind kKind = shell::ServerKind::Ftp;
  static Server* Require(RequestContext& ctx) { return RequireFtpServer(ctx); }
  // The access lists live in the same ftpPermissions object that holds the quota switch and the
  // MODE Z table.
  static accounts::ftpPermissions& Database(Server& s) { return s.Accounts(); }
  static void NoteRunState(Server& s, bool run) { noteRunState(s, run); }
  // Answers with IsServing, while noteRunState passes IsRunning. The two are separate calls on the
  // server.
  static bool Serving(const Server& s) { return s.IsServing(); }
  static constexpr std::string_view kAddressKey = shell::names::kUserSetServerIP;
};

// The settings are stored whatever comes of the restart; the answer says whether the
// server listens on them (an address that is not this machine's, a port another program
// holds: false, as RESTART_FTP_SERVER answers).
void restartAndAnswer(RequestContext& ctx, ftp::ftpServer& s) {
  // The order matters. The run state is noted after the restart, so the save step sees the
  // server's state as it was left, and only then is the answer read.
  s.Restart(ctx.journal);
  noteRunState(s, true);
  setResult(ctx, s.IsServing());
}

// Wraps an FTP handler so that it runs only when RequireFtpServer found a server. Otherwise the
// rights warning is the whole answer.
template <typename Fn>
Handler withServer(Fn fn) {
  return WithServer<FtpKind>(fn);
}

// The server's log, as the shared log handlers see it.
struct FtpLog {
  ftp::ftpServer& s;
  static constexpr bool kOtherModesSwitchOff = false;
  static bool CanStoreFile(std::string_view) { return true; }
  int32_t Mode() const { return s.GetLogMode(); }
  void SetMode(int32_t m) { s.SetLogMode(m); }
  int32_t RotationDay() const { return s.GetLogFileRotationDay(); }
  int32_t RotationHour() const { return s.GetLogFileRotationHour(); }
  void SetRotation(int32_t day, int32_t hour) {
    s.SetLogFileRotationDay(day);
    s.SetLogFileRotationHour(hour);
  }
  // Mode 1 gives the own-format path, and any other mode gives the W3C path. The shared handlers
  // only ask for 1 or 2.
  std::string File(int32_t mode) const { return mode == 1 ? s.GetLogFilePath() : s.GetLogFilePathELFF(); }
  // Modes other than 1 and 2 store no path.
  void SetFile(int32_t mode, std::string_view file) {
    if (mode == 1) s.SetLogFilePath(std::string(file));
    if (mode == 2) s.SetLogFilePathELFF(std::string(file));
  }
  bool FileLogging() const { return s.GetFileLoggingEnabled(); }
  bool ScreenLogging() const { return s.GetScreenLoggingEnabled(); }
  void SetFileLogging(bool on) { s.SetFileLoggingEnabled(on); }
  void SetScreenLogging(bool on) { s.SetScreenLoggingEnabled(on); }
  std::string Fields() const { return s.GetLogFields(); }
  void SetFields(std::string_view text) { s.SetLogFields(std::string(text)); }
  void WriteHeader() { s.WriteLogHeaderELFF(); }
  // A W3C log starts with its header.
  void AfterSettings(int32_t oldMode) {
    // A header is written only on entering mode 2. Going from 1 to 2 writes one; staying at 2
    // writes none.
    if (Mode() == 2 && oldMode != 2) s.WriteLogHeaderELFF();
  }
  // Returns nothing, with the stamp unchanged, while screen logging is off.
  ScreenLogRead ReadSince(uint64_t stamp) { return ReadScreenLogSince(s, stamp); }
};

// Fn is an instance of a shared log template such as ApplyLogSettings<FtpLog>. It runs over a
// fresh adapter for the server that was found.
template <auto Fn>
Handler withLog() {
  return withServer([](RequestContext& ctx, ftp::ftpServer& s) {
    FtpLog log{s};
    Fn(ctx, log);
  });
}

// ---- options and texts ----------------------------------------------------------------------------

void getOptions(RequestContext& ctx, ftp::ftpServer& s) {
  // Every option comes from Parameters except the quota switch, which the account store holds.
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
  // The connection limit is parsed over the full int64 range, and text that is no number gives 0.
  // A negative value cast to uint64 becomes very large, so "-1" is clamped to kMaxConnectionLimit,
  // as is any value above it.
  const auto limitText = protocol::parseDecimal(q.get(Field::connectionLimit), INT64_MIN, INT64_MAX);
  const uint64_t limitRaw = static_cast<uint64_t>(limitText ? *limitText : 0);
  const uint32_t limit = limitRaw > kMaxConnectionLimit ? kMaxConnectionLimit : static_cast<uint32_t>(limitRaw);
  const bool manual = q.getBool(Field::manualPASVEnabled);
  // Each bound is parsed within the int32 range, so the cast to int32_t when storing cannot
  // overflow.
  auto rangeValue = [&](Field f) {
    const auto v = protocol::parseDecimal(q.get(f), INT32_MIN, INT32_MAX);
    return v ? *v : kDefaultPasvPort;
  };
  const int64_t low = rangeValue(Field::portRangeMin), high = rangeValue(Field::portRangeMax);
  // The range is checked only when manual PASV is on. With it off, bounds such as 70000 are stored
  // as given.
  const bool rangeBad = low < 0 || high < 0 || low > 65535 || high > 65535;
  // The listening address as the loader takes it (an IPv4 address): any other text
  // (a host name, an IPv6 address) would leave the server listening elsewhere.
  const std::string_view ip = q.get(Field::ip);
  // Only one field is named in the refusal, in this order: port, then address, then the PASV
  // range.
  if (!port || (manual && rangeBad) || !IsListenAddressText(ip)) {
    if (!port) return ctx.InvalidInput(Field::listeningPort);
    if (!IsListenAddressText(ip)) return ctx.InvalidInput(Field::ip);
    ctx.InvalidInput({Field::portRangeMin, Field::portRangeMax});
    return;
  }
  auto& p = s.Parameters;
  // Quota is written only after every check has passed, so a refused request leaves it as it was.
  s.Accounts().SetQuotaEnabled(q.getBool(Field::quotaEnabled));
  p.MaximumNumberOfConnections65 = limit;
  p.Port = *port;
  p.BadPortText.clear();
  p.ManualPASVPortsEnabled = manual;
  // A PASV address that is not an address pattern keeps the old value without refusing the
  // request.
  if (IsAddressPatternText(q.get(Field::manualPASVIP))) p.PASVIP = std::string(q.get(Field::manualPASVIP));
  p.PASVPortsRangeBegin = static_cast<int32_t>(low);
  p.PASVPortsRangeEnd = static_cast<int32_t>(high);
  p.PASVWANIP = q.getBool(Field::pasvWanIPEnabled);
  p.UserSetServerIP = ListenAddressOf(ip);
  p.IndexWithMD5 = q.getBool(Field::md5Enabled);
  p.AntiHammeringEnabled = q.getBool(Field::antiHammeringEnabled);
  p.FXPDisabled = q.getBool(Field::fxpDisabled);
  // Everything is stored before the restart. The result reports whether the server listens on the
  // new settings.
  restartAndAnswer(ctx, s);
}

void getMessages(RequestContext& ctx, ftp::ftpServer& s) {
  ctx.response.set(Field::customBanner, s.Parameters.Banner);
  // The login message goes out as a list of lines; the banner and goodbye are single texts.
  ctx.response.setList(Field::loginMessage, s.Parameters.AfterLoginMessage);
  ctx.response.set(Field::goodbyeMessage, s.Parameters.GoodByeMessage);
}

void setMessages(RequestContext& ctx, ftp::ftpServer& s) {
  const auto& q = ctx.request;
  // The list is read once, and that same vector is both checked and stored.
  const auto lines = q.getList(Field::loginMessage);
  // A control character would start a reply line of its own on the control connection.
  if (!IsSingleLineText(q.get(Field::customBanner)) || !IsSingleLineText(q.get(Field::goodbyeMessage)) ||
      !AllSingleLineTexts(lines)) {
    // Names the first bad field, checked in this order: banner, goodbye, then login lines.
    ctx.InvalidInput(!IsSingleLineText(q.get(Field::customBanner))     ? Field::customBanner
                     : !IsSingleLineText(q.get(Field::goodbyeMessage)) ? Field::goodbyeMessage
                                                                       : Field::loginMessage);
    return;
  }
  s.Parameters.Banner = std::string(q.get(Field::customBanner));
  s.Parameters.AfterLoginMessage = lines;
  s.Parameters.GoodByeMessage = std::string(q.get(Field::goodbyeMessage));
  // As with setOptions, the answer is whether the server listens after the restart.
  restartAndAnswer(ctx, s);
}

// ---- MODE Z table ------------------------------------------------------------------------------------------

void getCompression(RequestContext& ctx, ftp::ftpServer& s) {
  std::vector<std::string> extensions, levels;
  // Fills two lists, extensions and levels, which are answered side by side.
  s.Accounts().GetCompressionTypes(extensions, levels);
  ctx.response.setList(Field::compressionExtensions, extensions);
  ctx.response.setList(Field::compressionLevels, levels);
}

void setCompression(RequestContext& ctx, ftp::ftpServer& s) {
  // The result is SetCompressionTypes' own verdict. No restart follows.
  const bool ok = s.Accounts().SetCompressionTypes(ctx.request.getList(Field::compressionExtensions),
                                                  ctx.request.getList(Field::compressionLevels));
  setResult(ctx, ok);
}

}  // namespace

// The braced lists initialise ServerStateTypes and AccessListTypes by position. Each message type
// must sit at its member's place, for example RESTART_FTP_SERVER third for restart and
// ENABLE_FTP_DOMAIN_RESOLUTION last for enableHost.
void RegisterFtpServerMessageHandlers() {
  using M = MessageType;
  RegisterServerStateHandlers<FtpKind>({M::ADD_NEW_FTP_SERVER, M::DELETE_FTP_SERVER, M::RESTART_FTP_SERVER,
                                        M::STOP_FTP_SERVER, M::FTP_SERVER_ACTIVE, M::GET_FTP_STATUS,
                                        M::GET_FTP_USER_COUNT, M::GET_FTP_ACTIONS, M::DISCONNECT_FTP_USER,
                                        M::ADD_IP_AND_DISCONNECT_FTP, M::DISCONNECT_ALL_FTP});
  RegisterAccessListHandlers<FtpKind>(
      {M::SET_FTP_IP_FILTER_MODE_DATA, M::GET_FTP_IP_FILTER_MODE_DATA, M::SET_FTP_COUNTRY_FILTER_MODE_DATA,
       M::GET_FTP_COUNTRY_FILTER_MODE_DATA, M::SET_FTP_DOMAIN_FILTER_MODE_DATA, M::GET_FTP_DOMAIN_FILTER_MODE_DATA,
       M::FTP_COUNTRY_FILTER_ENABLED, M::FTP_DOMAIN_FILTER_ENABLED, M::ADD_FTP_FILTER_IP, M::ADD_FTP_FILTER_COUNTRY,
       M::ADD_FTP_FILTER_DOMAIN, M::CLEAR_FTP_FILTER_COUNTRY_LIST, M::CLEAR_FTP_FILTER_DOMAIN_LIST,
       M::ENABLE_FTP_COUNTRY_RESOLUTION, M::ENABLE_FTP_DOMAIN_RESOLUTION});
  RegisterHandler(M::GET_FTP_OPTIONS, withServer(getOptions));
  RegisterHandler(M::SET_FTP_OPTIONS, withServer(setOptions));
  RegisterHandler(M::GET_FTP_MESSAGES, withServer(getMessages));
  RegisterHandler(M::SET_FTP_MESSAGES, withServer(setMessages));
  // Each log message builds its own FtpLog over the named server, so no adapter is kept between
  // requests.
  RegisterHandler(M::GET_FTP_LOG_SETTINGS, withLog<AnswerLogSettings<FtpLog>>());
  RegisterHandler(M::SET_FTP_LOG_SETTINGS, withLog<ApplyLogSettings<FtpLog>>());
  RegisterHandler(M::GET_FTP_LOG_FIELDS, withLog<AnswerLogFields<FtpLog>>());
  RegisterHandler(M::SET_FTP_LOG_FIELDS, withLog<ApplyLogFields<FtpLog>>());
  RegisterHandler(M::GET_FTP_LOG_TEXT, withLog<AnswerLogText<FtpLog>>());
  RegisterHandler(M::GET_FTP_LOG_FILE_LOC, withLog<AnswerLogFileLocation<FtpLog>>());
  // CLEAR_FTP_SCREEN_LOGS leaves its result empty.
  RegisterHandler(M::CLEAR_FTP_SCREEN_LOGS, withServer([](RequestContext&, ftp::ftpServer& s) { s.ClearScreenLog(); }));
  // Both table messages go through withServer, so a missing or unheld server gets only the
  // warning.
  RegisterHandler(M::GET_FTP_COMPRESSION_TYPES, withServer(getCompression));
  RegisterHandler(M::SET_FTP_COMPRESSION_TYPES, withServer(setCompression));
}

}  // namespace bv::admin
