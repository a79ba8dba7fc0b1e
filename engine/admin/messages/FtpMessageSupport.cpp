#include "engine/admin/messages/FtpMessageSupport.h"

#include "engine/admin/messages/AdminPathCheck.h"
#include "protocol/BVData.h"

namespace bv::admin {

ftp::ftpServer* RequireFtpServer(RequestContext& ctx) {
  shell::ServerController* c = ctx.ftpServer;
  if (!c) c = ctx.FindFTPServer(ctx.request.get(protocol::Field::serverName));
  auto* server = dynamic_cast<ftp::ftpServer*>(c);
  if (!server) ctx.Warn(kNotAllowedText);
  return server;
}

bool RequireAllowedPath(RequestContext& ctx, std::string_view path) {
  if (AdminPathAllowed(ctx.admins, ctx.userName, ctx.IsSuper(), path)) return true;
  ctx.Warn(kNotAllowedText);
  return false;
}

}  // namespace bv::admin
