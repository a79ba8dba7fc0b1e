/*
 * Routes one authenticated administration request to the handler registered for its message type
 * and turns the outcome into the answer envelope. Handlers and the two domain lookups live in
 * function-local statics filled by RegisterHandler and the Set calls. RequestContext's lookups
 * hide servers and domains a non-super administrator does not hold, so they look absent.
 * HandleRequest authenticates (through the pacer when one is given), parses, finds the handler,
 * checks rights, asks AdminChange whether the change may begin, runs the handler, saves
 * administrators and server settings through the request's journal, and answers the take-back
 * warning when a write failed.
 */
#include "engine/admin/AdminDispatcher.h"

#include <array>

#include "engine/admin/AdminChange.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/shell/SettingsEpoch.h"
#include "engine/shell/serverContainer.h"
#include "platform/ServiceLog.h"
#include "protocol/AdminEnvelope.h"

namespace bv::admin {

using protocol::AdminEnvelope;
using protocol::BVData;
using protocol::Field;
using protocol::MessageType;
using protocol::Rights;

namespace {

// Built on first use, so registration works even from other files' static initialisation; a slot
// with no handler is empty.
std::array<Handler, protocol::kMessageTypeCount>& handlerTable() {
  static std::array<Handler, protocol::kMessageTypeCount> table;
  return table;
}

// Empty until SetDomainLookup is called, and FindHTTPDomain then finds no domain.
std::function<bool(shell::ServerController&, std::string_view)>& domainLookup() {
  static std::function<bool(shell::ServerController&, std::string_view)> fn;
  return fn;
}

std::function<std::vector<std::string>(shell::ServerController&)>& domainNamesLookup() {
  static std::function<std::vector<std::string>(shell::ServerController&)> fn;
  return fn;
}

bool isWebType(std::string_view typeName) { return typeName.find("HTTP") != std::string_view::npos; }

}  // namespace

bool RegisterHandler(MessageType type, Handler handler) {
  // Only types whose fields declare a handler accept one; registering again replaces the earlier
  // handler.
  if (!protocol::messageFields(type).hasHandler()) return false;
  handlerTable()[static_cast<std::size_t>(type)] = std::move(handler);
  return true;
}

bool RegisterHandler(std::string_view typeName, Handler handler) {
  const auto t = protocol::BVTypeList::instance().findType(typeName);
  return t && RegisterHandler(*t, std::move(handler));
}

bool HasHandler(MessageType type) { return static_cast<bool>(handlerTable()[static_cast<std::size_t>(type)]); }

void SetDomainLookup(std::function<bool(shell::ServerController&, std::string_view)> fn) {
  domainLookup() = std::move(fn);
}

void SetDomainNamesLookup(std::function<std::vector<std::string>(shell::ServerController&)> fn) {
  domainNamesLookup() = std::move(fn);
}

bool IsLoopbackAddress(std::string_view a) {
  return a.substr(0, 4) == "127." || a == "::1" || a.substr(0, 11) == "::ffff:127.";
}

// ---- request context ------------------------------------------------------------------------

bool RequestContext::IsSuper() const { return admins.IsSuper(userName, password, peerIsLoopback); }

shell::ServerController* RequestContext::FindFTPServer(std::string_view name) const {
  if (!container) return nullptr;
  // A server a non-super administrator does not hold gives null, just as a missing one.
  if (!IsSuper() && !admins.HoldsFTPServer(userName, name)) return nullptr;
  return container->FindFTPServer(name);
}

shell::ServerController* RequestContext::FindHTTPServer(std::string_view name) const {
  if (!container) return nullptr;
  if (!IsSuper() && !admins.HoldsWebServer(userName, name)) return nullptr;
  return container->FindHTTPServer(name);
}

bool RequestContext::FindHTTPDomain(std::string_view server, std::string_view domain) const {
  if (!container) return false;
  if (!IsSuper() && !admins.HoldsHTTPDomain(userName, server, domain)) return false;
  shell::ServerController* web = container->FindHTTPServer(server);
  // Also needs the server to exist and a domain lookup installed, and returns that lookup's
  // answer.
  return web && domainLookup() && domainLookup()(*web, domain);
}

std::vector<std::string> RequestContext::GetFTPServerNames() const {
  std::vector<std::string> out;
  if (!container) return out;
  const bool super = IsSuper();
  for (auto& n : container->GetFTPServerNames())
    if (super || admins.HoldsFTPServer(userName, n)) out.push_back(n);
  return out;
}

std::vector<std::string> RequestContext::GetHTTPServerNames() const {
  std::vector<std::string> out;
  if (!container) return out;
  const bool super = IsSuper();
  for (auto& n : container->GetHTTPServerNames())
    if (super || admins.HoldsWebServer(userName, n)) out.push_back(n);
  return out;
}

// Warn and Fail both overwrite early, so the last call made decides the answer.
void RequestContext::Warn(std::string_view text) { early = AdminEnvelope::makeWarning(text); }

namespace {

// A client's text in one log line: printable ASCII only (others as '?'), at most 64 bytes.
std::string LoggableText(std::string_view text) {
  std::string out;
  // "GET\tX" logs as "GET?X"; a 70-byte text logs as its first 64 bytes plus "...".
  for (const char c : text.substr(0, 64)) out += c >= 0x20 && c < 0x7F ? c : '?';
  return text.size() > 64 ? out + "..." : out;
}

}  // namespace

void RequestContext::InvalidInput(std::initializer_list<protocol::Field> fields) {
  std::string names;
  size_t i = 0;
  // i is incremented before the comparison, so three fields read "a, b or c" and two read "a or
  // b".
  for (const protocol::Field f : fields) {
    if (i++) names += i == fields.size() ? " or " : ", ";
    names += protocol::fieldName(f);
  }
  plat::ServiceLog(std::string(request.typeName()) + " of " + userName + " from " + peerAddress + ": \"" +
                       std::string(kInvalidInputText) + "\": the value of " + names + " is refused",
                   plat::LogLevel::Warning);
  Warn(kInvalidInputText);
}
void RequestContext::Fail(std::string_view text) { early = AdminEnvelope::makeError(text); }

// ---- dispatch -----------------------------------------------------------------------------------

AdminDispatcher::AdminDispatcher(AdminPermissions& admins, shell::serverContainer* container, AdminServer* server)
    : admins_(admins), container_(container), server_(server) {
  // Set only when the container has none yet, so a names lookup installed after this dispatcher is
  // built is not passed on.
  if (container_ && !container_->DomainNamesOf && domainNamesLookup()) container_->DomainNamesOf = domainNamesLookup();
}

bool AdminDispatcher::ApplyRights(RequestContext& ctx, const protocol::MessageFields& message) {
  const std::string_view server = ctx.request.get(Field::serverName);
  const std::string_view domain = ctx.request.get(Field::domainName);
  const bool web = isWebType(message.name);
  auto needSuper = [&](std::string_view text) {
    if (ctx.IsSuper()) return true;
    ctx.Warn(text);
    return false;
  };
  auto needServer = [&] {
    if (web)
      ctx.webServer = ctx.FindHTTPServer(server);
    else
      ctx.ftpServer = ctx.FindFTPServer(server);
    // A web type fills only webServer and an FTP type only ftpServer; a null result (missing or
    // not held) refuses.
    if (ctx.webServer || ctx.ftpServer) return true;
    ctx.Warn(kNotAllowedText);
    return false;
  };
  auto needDomain = [&] {
    if (ctx.FindHTTPDomain(server, domain)) {
      // The container is asked directly because FindHTTPDomain has already checked this
      // administrator's rights to the server's domain.
      if (!ctx.webServer && ctx.container) ctx.webServer = ctx.container->FindHTTPServer(server);
      return true;
    }
    ctx.Warn(kNotAllowedText);
    return false;
  };
  switch (message.rights) {
    case Rights::Any:
    case Rights::NoHandler:
      return true;
    case Rights::Super:
      return needSuper(kMustBeSuperText);
    case Rights::SuperDot:
      return needSuper(kMustBeSuperDotText);
    case Rights::Server:
    case Rights::ServerFiltered:
    case Rights::ServerAccounts:
      return needServer();
    case Rights::Domain:
      return needDomain();
    case Rights::ServerAndDomain:
      return needServer() && needDomain();
    case Rights::SuperAndDomain:
      return needSuper(kMustBeSuperText) && needDomain();
    case Rights::SuperAndServer:
      return needSuper(kMustBeSuperText) && needServer();
  }
  // A rights value outside the cases above is let through.
  return true;
}

DispatchResult AdminDispatcher::AuthRefusal() {
  DispatchResult result;
  result.authFailed = true;
  result.answer = AdminEnvelope::buildResponse(AdminEnvelope::makeError(kAuthErrorText));
  return result;
}

DispatchResult AdminDispatcher::HandleRequest(std::string_view body, const std::string& peerAddress,
                                              shell::HammerPacer* pacer) {
  DispatchResult result;
  protocol::ParsedRequest p = AdminEnvelope::parseRequest(body);
  const bool loopback = IsLoopbackAddress(peerAddress);
  // Credentials must have been read from the body, and loopback peers are passed on to
  // Authenticate.
  const auto check = [&] { return p.credentialsRead && admins_.Authenticate(p.userName, p.password, loopback); };
  if (pacer) {
    // The pacer runs the check itself; a refusal carries the time given by the pacer.
    const shell::HammerPacer::Verdict verdict = pacer->Judge(peerAddress, check);
    if (!verdict.passed) {
      result = AuthRefusal();
      result.refusalDue = verdict.due;
      return result;
    }
  } else if (!check()) {
    return AuthRefusal();
  }
  if (!p.ok()) {
    // Parse failures come after authentication and are logged only when the failing element is
    // known; the request type is client text and is shortened and masked first.
    if (!p.failedElement.empty())
      plat::ServiceLog((p.requestType.empty() ? std::string("request") : LoggableText(p.requestType)) + " of " + p.userName +
                           " from " + peerAddress + ": \"" + p.failure + "\": " + p.failedElement +
                           " is missing or is not plain text",
                       plat::LogLevel::Warning);
    result.answer = AdminEnvelope::buildResponse(AdminEnvelope::makeError(p.failure));
    return result;
  }
  const BVData& request = *p.request;
  const std::optional<MessageType> type = request.type();
  const Handler* handler = nullptr;
  // A handler needs a known type, a type that declares one, and a registration; otherwise the
  // answer names the raw type text when the parsed name is empty.
  if (type && protocol::messageFields(*type).hasHandler() && HasHandler(*type))
    handler = &handlerTable()[static_cast<std::size_t>(*type)];
  if (!handler) {
    const std::string name = request.typeName().empty() ? p.requestType : std::string(request.typeName());
    result.answer = AdminEnvelope::buildResponse(
        AdminEnvelope::makeError(std::string(kCommandNotDefinedText) + name));
    return result;
  }
  const protocol::MessageFields& message = protocol::messageFields(*type);
  BVData response(*type, false);
  RequestContext ctx(server_, admins_, container_, request, response);
  ctx.userName = p.userName;
  ctx.password = p.password;
  ctx.peerIsLoopback = loopback;
  ctx.peerAddress = peerAddress;
  try {
    // Taken before the handler so any change to the administrators, even one not flagged by the
    // handler, is saved.
    const std::string adminsBefore = admins_.Snapshot();
    AdminChange change(ctx, *type);
    // Rights are checked before CanBegin, so a refused administrator gets the rights warning
    // without the folder being tested.
    if (!ApplyRights(ctx, message)) {
      result.answer = AdminEnvelope::buildResponse(*ctx.early);
      return result;
    }
    if (!change.CanBegin()) {
      result.answer = AdminEnvelope::buildResponse(AdminEnvelope::makeWarning(kNotStoredText));
      return result;
    }
    (*handler)(ctx);
    change.HandlerDone();
    shell::NoteSettingsChanged();  // what servers keep of the settings is looked up again
    // Administrators are saved at once after any request that changed one (also when the
    // handler ended early: what it changed stays).
    if (ctx.adminsChanged || admins_.Snapshot() != adminsBefore) admins_.Save(ctx.journal);
    // The dynamic-DNS hosts' settings answer no result, yet are stored as every change is.
    const bool saves = response.has(Field::result) || *type == MessageType::SET_DYNAMIC_DNS_PARAMETERS;
    // Server settings are saved only when the handler did not end early, the answer stores
    // something and there is a container.
    if (!ctx.early && saves && container_)
      container_->SaveServerSettings(ctx.journal, request.getValue("serverName"), message.name);
    // Checked after both saves, so a failure in either leads to the take-back; settings are noted
    // changed again because restored files were reloaded.
    if (!change.Stored()) {
      const std::string warning = change.TakeBack();
      shell::NoteSettingsChanged();
      result.answer = AdminEnvelope::buildResponse(AdminEnvelope::makeWarning(warning));
      return result;
    }
    // A failed write outranks the handler's own warning or error.
    if (ctx.early) {
      result.answer = AdminEnvelope::buildResponse(*ctx.early);
      return result;
    }
  } catch (...) {
    return result;  // no answer: the endpoint aborts the connection
  }
  // The handler's filled response is answered only when it neither ended early nor lost a write.
  result.answer = AdminEnvelope::buildResponse(response);
  return result;
}

}  // namespace bv::admin
