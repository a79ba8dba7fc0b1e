// Helpers shared by the web server, web content and web account handlers.
//
//   WebKind                              the web server kind for the shared handler
//                                        templates (ServerKindMessages.h)
//   web::httpServer* s = RequireWebServer(ctx);
//   accounts::httpDomainPtr d = RequireWebDomain(ctx, *s);
//   RunOnServerThread(*s, fn);           fn on the server's thread while it runs, else here
//   DropListings(ctx, *s, *d, user);     cached listing pages of the domain
//
// A domain is always the one whose host pattern is exactly domainName (case ignored),
// never the first one whose pattern matches it: "www.example.com" is not
// "example.com" nor "*.example.com". Every message that acts on one domain also needs
// the domain's rights (super, or holder of exactly that server and domain pair), so
// the holder of one domain of a server cannot touch its other domains.
//
// Thread: the service thread.
#pragma once

#include <functional>
#include <string_view>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/admin/AdminDispatcher.h"
#include "engine/shell/ServerThreadStart.h"
#include "engine/shell/SharedNames.h"
#include "engine/web/httpServer.h"

namespace bv::admin {

struct WebKind {
  using Server = web::httpServer;
  static constexpr shell::ServerKind kKind = shell::ServerKind::Web;
  static Server* Require(RequestContext& ctx);
  static accounts::httpServerPermissions& Database(Server& s) { return s.Permissions(); }
  // The save step records what was asked (shell::NoteAskedRunState).
  static void NoteRunState(Server& s, bool run) {
    shell::NoteAskedRunState(s.Settings.RunWebServerNextTime, run, s.IsRunning(), "web", s.Name());
  }
  // Running with its listener open (a thread still starting, or whose listener failed,
  // does not serve).
  static bool Serving(const Server& s) { return s.ListenPort() != 0; }
  static constexpr std::string_view kAddressKey = shell::names::kUserSetHTTPServerIP;
};

// The web server named in serverName, as the rights-bound lookup gives it; null after
// answering "Authentication Error (you must be super admin)!".
web::httpServer* RequireWebServer(RequestContext& ctx);
// The domain of exactly domainName on that server, when the administrator may act on
// it; null after the same warning.
accounts::httpDomainPtr RequireWebDomain(RequestContext& ctx, web::httpServer& server);

// Runs fn(ctx, server, domain) once both have been obtained.
template <class Fn>
Handler WithWebDomain(Fn fn) {
  return [fn](RequestContext& ctx) {
    web::httpServer* s = RequireWebServer(ctx);
    if (!s) return;
    if (accounts::httpDomainPtr d = RequireWebDomain(ctx, *s)) fn(ctx, *s, *d);
  };
}

// fn runs on the server thread, in order with its other work, while the server runs;
// otherwise (or when the thread has just ended) here and now.
void RunOnServerThread(web::httpServer& server, std::function<void()> fn);
// Drops the cached listing pages of the domain for one account ("<All Users>": all).
void DropListings(RequestContext& ctx, web::httpServer& server, const accounts::httpDomainPermissions& domain,
                  std::string_view user);
// Drops the cached listing pages of one folder of the domain.
void DropFolderListings(RequestContext& ctx, web::httpServer& server, const accounts::httpDomainPermissions& domain,
                        std::string_view folder);

// Binds the dispatcher's domain lookups to the web servers (exact host patterns).
void BindWebDomainLookups();

}  // namespace bv::admin
