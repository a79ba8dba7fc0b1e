// Compiled into the engine program: registers the FTP server kind with the server
// container before main runs.
#include "engine/ftp/ftpServer.h"

namespace {
const bool kFtpKindRegistered = (bv::ftp::RegisterFtpServerKind(), true);
}  // namespace
