// The CGI branch of the script dispatch (RunScript): a CGI program, or a script run by
// the interpreter mapped to its extension, run for the request by the server's CGI
// runner; its output cut into header lines and body.
//
// A run that gives no answer (the program could not start, it was killed at the
// time-out or for writing too much, it wrote nothing, a POST came without a body) or
// whose Status field is no status code fails: the caller answers 500, and in log mode 1
// the reason goes to the domain's log.
#include "engine/shell/PathHelpers.h"
#include "engine/web/TICSCGI.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {

int httpServerClientClass::RunCGIScript() {
  TICSCGI* runner = ServerThread.CGIRunner();
  if (runner == nullptr) return kScriptFailed;
  CgiRequestFields f;
  f.method = Method;
  f.path = Path;
  f.query = Params;
  f.hostName = HostValue;
  f.peerAddress = PeerAddr();
  f.peerPort = PeerPort();
  f.accept = RequestAccept;
  f.acceptEncoding = RequestAcceptEncoding;
  f.acceptLanguage = RequestAcceptLanguage;
  f.userAgent = RequestUserAgent;
  f.connection = ConnectionValue;
  f.contentType = RequestContentType;
  f.referer = RequestReferer;
  f.version = Version.empty() ? std::string("HTTP/1.0") : Version;
  f.contentLength = static_cast<uint64_t>(std::max<int64_t>(RequestContentLength, 0));
  f.connectionTag = this;

  const bool interpreted = ScriptKind == skCGIInterpreter;
  const std::string program = interpreted ? InterpreterPath : DataPath;
  const std::string script = interpreted ? DataPath : std::string();
  CgiRun run = runner->ExecuteScript(program, shell::FolderOfPath(DataPath), script, f, ScriptInput);
  auto fail = [this](const std::string& reason) {
    if (LogMode == 1 && Domain) ServerThread.WriteDomainLog(Domain.get(), "! CGI " + Path + ": " + reason, SiteName);
    return kScriptFailed;
  };
  if (run.outcome != CgiOutcome::Output) return fail(run.reason);

  CgiAnswer a = SplitCgiOutput(std::move(run.output));
  if (a.ownStatus && !a.redirect && a.badStatus) return fail("the script's Status \"" + a.statusText + "\" is no status");
  CGIHeaderBlock = std::move(a.headerBlock);
  CGIStatusText = std::move(a.statusText);
  CGIRedirect = a.redirect;
  ScriptOutput = std::move(a.body);
  // A script that encoded its own body is sent as it is.
  if (a.hasContentEncoding && GzipLevel > 0) GzipLevel = 0;
  return a.ownStatus ? kScriptOwnStatus : kScriptBody;
}

}  // namespace bv::web
