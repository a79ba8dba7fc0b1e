// The extension branch of the script dispatch (RunScript): runs an extension library
// for the request. Until the extension host is wired into the server, an extension
// request fails, and its caller answers 500.
#include "engine/web/httpServerClientClass.h"

namespace bv::web {

int httpServerClientClass::RunISAPIScript() { return kScriptFailed; }

}  // namespace bv::web
