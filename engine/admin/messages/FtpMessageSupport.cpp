/*
 * Finds the FTP server a request addresses: the one already on the context, else the lookup by
 * serverName; otherwise warns and returns null.
 */
#include "engine/admin/messages/FtpMessageSupport.h"

#include "protocol/BVData.h"

namespace bv::admin {

ftp::ftpServer* RequireFtpServer(RequestContext& ctx) {
  shell::ServerController* c = ctx.ftpServer;
  if (!c) c = ctx.FindFTPServer(ctx.request.get(protocol::Field::serverName));
  auto* server = dynamic_cast<ftp::ftpServer*>(c);
  if (!server) ctx.Warn(kNotAllowedText);
  return server;
}

}  // namespace bv::admin
