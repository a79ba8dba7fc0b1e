// Compiled into the engine program: registers the web server kind with the server
// container before main runs.
#include "engine/web/httpServer.h"

namespace {
const bool kWebKindRegistered = (bv::web::RegisterWebServerKind(), true);
}  // namespace
