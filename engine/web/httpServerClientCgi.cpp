// The CGI branch of the script dispatch (RunScript): a CGI program or an
// interpreter-mapped script run for the request.
#include "engine/web/httpServerClientClass.h"

namespace bv::web {

int httpServerClientClass::RunCGIScript() { return kScriptFailed; }

}  // namespace bv::web
