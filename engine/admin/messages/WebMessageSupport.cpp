/*
 * Resolves the web server and domain a request names, runs work on a web server's thread, and
 * drops cached listing pages after a change. RequireWebServer takes the context's own web server
 * when one is set, and otherwise looks one up by serverName. RequireWebDomain then looks up the
 * exact pattern only for a super administrator or for a holder of that server and domain pair.
 * Both give the not-allowed warning when they fail, and the handler wrappers stop at the first
 * null.
 */
#include "engine/admin/messages/WebMessageSupport.h"

#include "engine/admin/AdminPermissions.h"
#include "engine/shell/serverContainer.h"
#include "engine/web/httpServerThread.h"
#include "platform/EventLoop.h"
#include "protocol/BVData.h"

namespace bv::admin {

using protocol::Field;

WebKind::Server* WebKind::Require(RequestContext& ctx) { return RequireWebServer(ctx); }

web::httpServer* RequireWebServer(RequestContext& ctx) {
  shell::ServerController* c = ctx.webServer;
  if (!c) c = ctx.FindHTTPServer(ctx.request.get(Field::serverName));
  // A controller of another kind casts to null and is refused in the same way as a missing one.
  auto* server = dynamic_cast<web::httpServer*>(c);
  if (!server) ctx.Warn(kNotAllowedText);
  return server;
}

accounts::httpDomainPtr RequireWebDomain(RequestContext& ctx, web::httpServer& server) {
  const std::string_view domain = ctx.request.get(Field::domainName);
  accounts::httpDomainPtr d;
  if (ctx.IsSuper() || ctx.admins.HoldsHTTPDomain(ctx.userName, server.Name(), domain))
    d = server.Permissions().FindDomainPattern(domain);
  if (!d) ctx.Warn(kNotAllowedText);
  return d;
}

void RunOnServerThread(web::httpServer& server, std::function<void()> fn) {
  web::httpServerThread* thread = server.Thread();
  // One try: a loop that has ended refuses the post at once (and frees its copy).
  if (thread && server.IsRunning() && plat::PostCall(thread->loopId(), fn)) return;
  // Reached when there is no thread, the server is stopped or the post is refused: fn then runs on
  // the calling thread before this returns.
  fn();
}

void DropListings(RequestContext& ctx, web::httpServer& server, const accounts::httpDomainPermissions& domain,
                  std::string_view user) {
  // Without a container nothing is dropped.
  if (ctx.container)
    ctx.container->Cache().RemoveWebListings(server.Name(), {domain.GetHostPattern()}, user);
}

void DropFolderListings(RequestContext& ctx, web::httpServer& server, const accounts::httpDomainPermissions& domain,
                        std::string_view folder) {
  if (ctx.container) ctx.container->Cache().RemoveWebFolderListings(server.Name(), domain.GetHostPattern(), folder);
}

void BindWebDomainLookups() {
  SetDomainLookup([](shell::ServerController& c, std::string_view domain) {
    auto* server = dynamic_cast<web::httpServer*>(&c);
    return server && server->Permissions().FindDomainPattern(domain) != nullptr;
  });
  SetDomainNamesLookup([](shell::ServerController& c) {
    auto* server = dynamic_cast<web::httpServer*>(&c);
    return server ? server->Permissions().GetDomainNames() : std::vector<std::string>{};
  });
}

}  // namespace bv::admin
