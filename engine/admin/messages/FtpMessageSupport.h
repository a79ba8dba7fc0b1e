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

}  // namespace bv::admin
