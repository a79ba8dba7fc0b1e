// Helpers shared by the FTP server and FTP account handlers.
#pragma once

#include <string_view>

#include "engine/admin/AdminDispatcher.h"
#include "engine/ftp/ftpServer.h"

namespace bv::admin {

// The FTP server named in serverName, as the rights-bound lookup gives it; null after
// answering "Authentication Error (you must be super admin)!" when it is absent or not
// held by the administrator.
ftp::ftpServer* RequireFtpServer(RequestContext& ctx);

// May the requesting administrator use this path? Super: always. Delegated: only inside
// its folders; otherwise answers the rights warning and returns false.
bool RequireAllowedPath(RequestContext& ctx, std::string_view path);

}  // namespace bv::admin
