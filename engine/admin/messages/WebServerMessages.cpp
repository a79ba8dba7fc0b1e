// Web server and domain messages: lifecycle, state and connections, listening options,
// the domain list and each domain's options and logs, and the server's access lists.
#include <string>
#include <vector>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/admin/messages/LogMessages.h"
#include "engine/admin/messages/ScreenLogReader.h"
#include "engine/admin/messages/ServerKindMessages.h"
#include "engine/admin/messages/WebMessageSupport.h"
#include "protocol/BVData.h"

namespace bv::admin {

using accounts::httpDomainPermissions;
using protocol::Field;
using protocol::MessageType;

namespace {

// The POST size limit stored when maxPOSTSize is not a number; unlike the compression size, it is
// stored without being multiplied.
constexpr int32_t kDefaultMaxPOSTSizeMb = 2;

// ---- domains and options ------------------------------------------------------------------------

void addDomain(RequestContext& ctx, web::httpServer& s) {
  // A pattern already listed (case ignored) or one that cannot be stored adds nothing.
  const accounts::httpDomainPtr d = s.Permissions().AddDomain(ctx.journal, ctx.request.get(Field::domainName), true);
  // True only when AddDomain returns a domain.
  SetResult(ctx, d != nullptr);
}

void deleteDomain(RequestContext& ctx, web::httpServer& s) {
  auto& db = s.Permissions();
  const std::string_view pattern = ctx.request.get(Field::domainName);
  // Exactly the named domain goes; "Default" stays (result false).
  const bool deleted = db.DeleteDomain(ctx.journal, pattern);
  // A pattern that was never listed also answers true, since it is absent afterwards; "Default"
  // survives and is still found, so it answers false.
  SetResult(ctx, deleted || !db.FindDomainPattern(pattern));
}

void getDomainList(RequestContext& ctx, web::httpServer& s) {
  std::vector<std::string> names = s.Permissions().GetDomainNames();
  // A super administrator sees every domain; anyone else sees only the domains it holds on this
  // exact server.
  if (!ctx.IsSuper()) {
    std::vector<std::string> held;
    for (const auto& n : names)
      if (ctx.admins.HoldsHTTPDomain(ctx.userName, s.Name(), n)) held.push_back(n);
    names.swap(held);
  }
  ctx.response.setList(Field::domainList, names);
}

// Answers server-wide settings along with the domain's own, yet it is registered with
// WithWebDomain, so reading them needs the domain's rights.
void getOptions(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d) {
  auto& r = ctx.response;
  r.set(Field::ip, s.Settings.UserSetHTTPServerIP);
  // connectionLimit answers the stored WebServerConnections65 value, which setServerOptions has
  // already capped.
  r.setNumber(Field::connectionLimit, s.Settings.WebServerConnections65);
  r.setNumber(Field::listeningPort, s.Settings.WebServerPort);
  r.setBool(Field::quotaEnabled, d.GetQuotaEnabled());
  r.setNumber(Field::maxPOSTSize, d.Parameters().GetMaxPOSTSize());
}

// Address, port and connection limit take effect when the server starts next.
void setServerOptions(RequestContext& ctx, web::httpServer& s) {
  const auto& q = ctx.request;
  const auto port = ParsePort(q.get(Field::listeningPort));
  // The listening address as the loader takes it (an IPv4 address): any other text
  // (a host name, an IPv6 address) would leave the server listening elsewhere.
  const std::string_view ip = q.get(Field::ip);
  // The port is judged first: when both are bad, only listeningPort is marked invalid.
  if (!port || !IsListenAddressText(ip)) {
    ctx.InvalidInput(!port ? Field::listeningPort : Field::ip);
    return;
  }
  const auto limitText = protocol::parseDecimal(q.get(Field::connectionLimit), INT64_MIN, INT64_MAX);
  // Text that is not a number gives 0; a negative value turns into a huge unsigned value, for
  // example -1 becomes 2^64-1, which the cap below brings down.
  const uint64_t limit = static_cast<uint64_t>(limitText ? *limitText : 0);  // negative: above the cap
  // Nothing is stored until both the port and the address have passed.
  s.Settings.UserSetHTTPServerIP = ListenAddressOf(ip);
  s.Settings.WebServerPort = *port;
  s.Settings.BadPortText.clear();
  // A limit above kMaxWebConnections is stored as kMaxWebConnections.
  s.Settings.WebServerConnections65 = limit > web::kMaxWebConnections ? web::kMaxWebConnections
                                                                      : static_cast<uint32_t>(limit);
  SetResult(ctx, true);
}

void setDomainOptions(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d) {
  const std::string_view sizeText = ctx.request.get(Field::maxPOSTSize);
  const auto size = protocol::parseDecimal(sizeText, INT64_MIN, INT64_MAX);
  // The range is checked before the quota flag is touched, so a refused size changes neither
  // setting.
  if (size && (*size < 0 || *size > INT32_MAX)) {
    ctx.InvalidInput(Field::maxPOSTSize);
    return;
  }
  d.SetQuotaEnabled(ctx.request.getBool(Field::quotaEnabled));
  d.Parameters().SetMaxPOSTSize(size ? static_cast<int32_t>(*size) : kDefaultMaxPOSTSizeMb);
  // Every account's cached listings for the domain are dropped after the change.
  DropListings(ctx, s, d, "<All Users>");
  SetResult(ctx, true);
}

// ---- logs --------------------------------------------------------------------------------------------------

// One domain's log, as the shared log handlers see it. Header lines are written on the
// server's thread while it runs.
struct WebLog {
  web::httpServer& s;
  // The domain pointer is held by copy, so WriteHeader can pass it to work that runs after this
  // WebLog is gone.
  accounts::httpDomainPtr d;
  static constexpr bool kOtherModesSwitchOff = true;
  static bool CanStoreFile(std::string_view file) { return accounts::IsStorableListText(file); }
  int32_t Mode() const { return d->GetHTTPLogMode(); }
  void SetMode(int32_t m) { d->SetHTTPLogMode(m); }
  int32_t RotationDay() const { return d->GetLogFileRotationDay(); }
  int32_t RotationHour() const { return d->GetLogFileRotationHour(); }
  void SetRotation(int32_t day, int32_t hour) {
    d->SetLogFileRotationDay(day);
    d->SetLogFileRotationHour(hour);
  }
  // Mode 1 reads the plain log file; every other mode, 0 included, reads the ELFF one.
  std::string File(int32_t mode) const { return mode == 1 ? d->GetHTTPLogFile() : d->GetHTTPLogFileELFF(); }
  void SetFile(int32_t mode, std::string_view file) {
    // Only modes 1 and 2 store a file; any other mode stores nothing.
    if (mode == 1) d->SetHTTPLogFile(file);
    if (mode == 2) d->SetHTTPLogFileELFF(file);
  }
  bool FileLogging() const { return d->GetFileLoggingEnabled(); }
  bool ScreenLogging() const { return d->GetScreenLoggingEnabled(); }
  void SetFileLogging(bool on) { d->SetFileLoggingEnabled(on); }
  void SetScreenLogging(bool on) { d->SetScreenLoggingEnabled(on); }
  std::string Fields() const { return d->GetLogFields(); }
  void SetFields(std::string_view text) { d->SetLogFields(text); }
  void WriteHeader() {
    // The lambda captures the domain pointer rather than this, because on a running server it may
    // run later on the server thread, after the handler's WebLog has ended.
    RunOnServerThread(s, [domain = d] {
      domain->WriteW3CLogHeader();
      domain->FlushLog();  // a stopped server has no tick that would write it out
    });
  }
  // A running server starts the W3C log it now writes with a header.
  void AfterSettings(int32_t) {
    // The argument is not used; the check reads the mode as it is now stored.
    if (Mode() == 2 && s.IsRunning()) WriteHeader();
  }
  // Lines stamped after stamp are read from the domain's screen log, and stamp is also passed on
  // to the reader.
  ScreenLogRead ReadSince(uint64_t stamp) { return ReadStampedLinesSince(d->GetStampedScreenLogSince(stamp), stamp); }
};

template <auto Fn>
Handler withLog() {
  // Makes the same checks as WithWebDomain, but the handler gets a WebLog built from the server
  // and the domain pointer instead of a domain reference.
  return [](RequestContext& ctx) {
    web::httpServer* s = RequireWebServer(ctx);
    if (!s) return;
    accounts::httpDomainPtr d = RequireWebDomain(ctx, *s);
    if (!d) return;
    WebLog log{*s, d};
    Fn(ctx, log);
  };
}

}  // namespace

void RegisterWebServerMessageHandlers() {
  using M = MessageType;
  BindWebDomainLookups();
  RegisterServerStateHandlers<WebKind>({M::ADD_NEW_HTTP_SERVER, M::DELETE_HTTP_SERVER, M::RESTART_HTTP_SERVER,
                                        M::STOP_HTTP_SERVER, M::HTTP_SERVER_ACTIVE, M::GET_HTTP_STATUS,
                                        M::GET_HTTP_USER_COUNT, M::GET_HTTP_ACTIONS, M::DISCONNECT_HTTP_USER,
                                        M::ADD_IP_AND_DISCONNECT_HTTP, M::DISCONNECT_ALL_HTTP});
  RegisterAccessListHandlers<WebKind>(
      {M::SET_HTTP_IP_FILTER_MODE_DATA, M::GET_HTTP_IP_FILTER_MODE_DATA, M::SET_HTTP_COUNTRY_FILTER_MODE_DATA,
       M::GET_HTTP_COUNTRY_FILTER_MODE_DATA, M::SET_HTTP_DOMAIN_FILTER_MODE_DATA,
       M::GET_HTTP_DOMAIN_FILTER_MODE_DATA, M::HTTP_COUNTRY_FILTER_ENABLED, M::HTTP_DOMAIN_FILTER_ENABLED,
       M::ADD_HTTP_FILTER_IP, M::ADD_HTTP_FILTER_COUNTRY, M::ADD_HTTP_FILTER_DOMAIN,
       M::CLEAR_HTTP_FILTER_COUNTRY_LIST, M::CLEAR_HTTP_FILTER_DOMAIN_LIST, M::ENABLE_HTTP_COUNTRY_RESOLUTION,
       M::ENABLE_HTTP_DOMAIN_RESOLUTION});
  // Adding, deleting and listing domains resolve only the server; getDomainList filters by held
  // domains itself.
  RegisterHandler(M::ADD_HTTP_DOMAIN, WithServer<WebKind>(addDomain));
  RegisterHandler(M::DELETE_HTTP_DOMAIN, WithServer<WebKind>(deleteDomain));
  RegisterHandler(M::GET_HTTP_DOMAIN_LIST, WithServer<WebKind>(getDomainList));
  RegisterHandler(M::GET_HTTP_OPTIONS, WithWebDomain(getOptions));
  // Server options need only the server, while domain options go through WithWebDomain.
  RegisterHandler(M::SET_HTTP_SERVER_OPTIONS, WithServer<WebKind>(setServerOptions));
  RegisterHandler(M::SET_HTTP_DOMAIN_OPTIONS, WithWebDomain(setDomainOptions));
  // Each log message runs a shared log template on a WebLog for the named domain.
  RegisterHandler(M::GET_HTTP_LOG_SETTINGS, withLog<AnswerLogSettings<WebLog>>());
  RegisterHandler(M::SET_HTTP_LOG_SETTINGS, withLog<ApplyLogSettings<WebLog>>());
  RegisterHandler(M::GET_HTTP_LOG_FIELDS, withLog<AnswerLogFields<WebLog>>());
  RegisterHandler(M::SET_HTTP_LOG_FIELDS, withLog<ApplyLogFields<WebLog>>());
  RegisterHandler(M::GET_HTTP_LOG_TEXT, withLog<AnswerLogText<WebLog>>());
  RegisterHandler(M::GET_HTTP_LOG_FILE_LOC, withLog<AnswerLogFileLocation<WebLog>>());
  RegisterHandler(M::CLEAR_HTTP_SCREEN_LOGS,
                  WithWebDomain([](RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
                    // Clears the domain's screen log and answers true without reading any outcome.
                    d.ClearScreenLog();
                    SetResult(ctx, true);
                  }));
}

}  // namespace bv::admin
