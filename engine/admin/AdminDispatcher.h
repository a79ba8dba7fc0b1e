// AdminDispatcher: turns one request body into one answer document.
//
//   parse -> authenticate -> parse failure? -> handler lookup -> rights test from the
//   catalogue row -> can a change be stored now? -> handler -> save step (when the
//   response declares `result`) -> stored? (else taken back: AdminChange.h)
//
// Handlers are registered per message type, once, in a process-wide table bound to the
// catalogue (a type without a handler in the catalogue cannot get one):
//
//   bv::admin::RegisterHandler(MessageType::GET_FTP_STATUS, [](RequestContext& ctx) {
//     ctx.response.setBool(Field::serverRunning, ctx.ftpServer->IsRunning());
//   });
//   bv::admin::RegisterHandler("GET_FTP_STATUS", fn);   // by name, ignoring case
//
// Before the handler runs, the dispatcher applies the type's rights test: Super/SuperDot
// check the super flag; Server-kind rights look the server up (ctx.ftpServer or
// ctx.webServer, the kind taken from "HTTP"/"FTP" in the type name) and Domain-kind rights
// check the domain through DomainExists. A failed test answers the catalogue's warning
// and the handler never runs. A handler ends early with ctx.Warn(text) or ctx.Fail(text):
// the response is replaced and no save step runs. A change whose files cannot be written
// is refused with WARNING_TYPE kNotStoredText and leaves the engine as stored. A handler that throws gets no answer
// (the connection is aborted) and no save step runs.
//
// Thread: the service thread (the table may be filled before the endpoint starts).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shell/HammerPacer.h"
#include "protocol/BVData.h"

namespace bv::shell {
class serverContainer;
class ServerController;
class StoreJournal;
}  // namespace bv::shell

namespace bv::admin {

class AdminPermissions;
class AdminServer;

inline constexpr std::string_view kAuthErrorText = "Authentication Error; username and/or password wrong.";
inline constexpr std::string_view kMustBeSuperText = "Authentication Error (must be super admin)";
inline constexpr std::string_view kMustBeSuperDotText = "Authentication Error (must be super admin).";
inline constexpr std::string_view kNotAllowedText = "Authentication Error (you must be super admin)!";
inline constexpr std::string_view kCommandNotDefinedText = "Command Not Defined: ";

struct RequestContext {
  RequestContext(AdminServer* s, AdminPermissions& a, shell::serverContainer* c,
                 const protocol::BVData& req, protocol::BVData& resp)
      : server(s), admins(a), container(c), request(req), response(resp) {}

  AdminServer* server = nullptr;             // the endpoint (pending address, status text)
  AdminPermissions& admins;
  shell::serverContainer* container = nullptr;
  const protocol::BVData& request;
  protocol::BVData& response;
  std::string userName;
  std::string password;
  bool peerIsLoopback = false;
  std::string peerAddress;
  // What the request writes is kept here to be taken back when it cannot all be stored
  // (AdminChange); kNoTakeBack for requests that store nothing of their own.
  shell::StoreJournal* journal = nullptr;
  // Filled by the rights test for server- and domain-bound types.
  shell::ServerController* ftpServer = nullptr;
  shell::ServerController* webServer = nullptr;

  bool IsSuper() const;
  // Rights-bound lookups: the object when the administrator is super or holds it.
  shell::ServerController* FindFTPServer(std::string_view name) const;
  shell::ServerController* FindHTTPServer(std::string_view name) const;
  bool FindHTTPDomain(std::string_view server, std::string_view domain) const;
  std::vector<std::string> GetFTPServerNames() const;
  std::vector<std::string> GetHTTPServerNames() const;

  // Early answers: replace the response; the save step does not run.
  void Warn(std::string_view text);
  void Fail(std::string_view text);
  // Warn(kInvalidInputText), with the refused field named in the engine's log.
  void InvalidInput(protocol::Field field) { InvalidInput({field}); }
  // The same when the value of one of several fields is refused ("a, b or c").
  void InvalidInput(std::initializer_list<protocol::Field> fields);
  std::optional<protocol::BVData> early;
  // The administrators file is saved after any request that changed an administrator
  // (the dispatcher compares them before and after); a handler may also force it.
  bool adminsChanged = false;
};

using Handler = std::function<void(RequestContext&)>;

// False when the type has no handler in the catalogue (NoHandler) or is unknown.
bool RegisterHandler(protocol::MessageType type, Handler handler);
bool RegisterHandler(std::string_view typeName, Handler handler);
bool HasHandler(protocol::MessageType type);
// Does a web server hold a domain (its exact host pattern, ignoring case)? Set by the web kind.
void SetDomainLookup(std::function<bool(shell::ServerController& web, std::string_view domain)> fn);
// The host patterns of a web server's domains, in list order. Set by the web kind; a
// dispatcher hands it to its server container (serverContainer::DomainNamesOf).
void SetDomainNamesLookup(std::function<std::vector<std::string>(shell::ServerController& web)> fn);

struct DispatchResult {
  std::optional<std::string> answer;  // nullopt: no answer, abort the connection
  bool authFailed = false;            // the answer is the authentication error
  shell::HammerPacer::Clock::time_point refusalDue;  // authFailed: when it may be answered
};

class AdminDispatcher {
 public:
  AdminDispatcher(AdminPermissions& admins, shell::serverContainer* container, AdminServer* server);

  // With a pacer, the password is judged through it (one wrong password per peer address
  // per step; see HammerPacer.h), which also says when a refusal is answered.
  DispatchResult HandleRequest(std::string_view body, const std::string& peerAddress,
                               shell::HammerPacer* pacer = nullptr);

 private:
  static DispatchResult AuthRefusal();
  bool ApplyRights(RequestContext& ctx, const protocol::MessageFields& message);

  AdminPermissions& admins_;
  shell::serverContainer* container_;
  AdminServer* server_;
};

bool IsLoopbackAddress(std::string_view address);

}  // namespace bv::admin
