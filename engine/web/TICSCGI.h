// TICSCGI: runs one CGI program, or one script through the interpreter mapped to its
// extension, for one web request, and returns what the child wrote.
//
//   TICSCGI cgi;                                   // one per running web server
//   cgi.SetMaxCGIWait(15000);                      // milliseconds; kNoCGIWaitLimit: none
//   cgi.UnknownServerVariable = [](const CgiRequestFields& r, const std::string& name,
//                                  std::string& answer) { ... };
//   CgiRun run = cgi.ExecuteScript("/usr/bin/perl", "/srv/cgi", "/srv/cgi/env.pl",
//                                  fields, body);
//   if (run.outcome == CgiOutcome::Output) SplitCgiOutput(run.output, ...);
//
// Rules of a run:
//   - the child is started without a shell: argv is {program} for a CGI program and
//     {interpreter, script} for a mapped script; it gets exactly three descriptors
//     (the body on stdin, stdout and stderr read by us), the script's folder as its
//     working folder and a process group of its own (plat::RunChildProcess); a
//     relative program is taken from the process's folder (shell::FromProcessFolder),
//     as the settings guard takes it, never from that working folder;
//   - its environment is ours, less every name the run sets itself, then the CGI/1.1
//     variables of the request (each only when not empty), then the server variables
//     asked of UnknownServerVariable, then REDIRECT_STATUS=200 (interpreters that
//     refuse to run outside a web server look for it);
//   - a child still running at MaxCGIWait is killed with its whole group, and so is one
//     whose output passes kMaxCGIOutput: neither gives an answer (TimedOut, Overflow);
//   - the output is standard output, or standard error when that is all the child
//     wrote; a child that wrote nothing, could not start, or was sent a POST without a
//     body (other than an error page's) gives no answer either.
//
// Threads: created and freed by its server thread; ExecuteScript runs on any number of
// workers at once and keeps its state in locals; MaxCGIWait may change meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/accounts/httpServerPermissions.h"

namespace bv::web {

inline constexpr uint32_t kNoCGIWaitLimit = 4294967295u;
// The bounds of what a child may write: standard output (the answer) and error.
inline constexpr size_t kMaxCGIOutput = 16u << 20;
inline constexpr size_t kMaxCGIErrorOutput = 64u << 10;

// The request as a CGI child sees it.
struct CgiRequestFields {
  std::string method;          // as received
  std::string path;            // the URL path of the request
  std::string query;
  std::string hostName;        // of the Host header, without credentials and port
  std::string peerAddress, peerPort;
  std::string accept, acceptEncoding, acceptLanguage, userAgent, connection, contentType, referer;
  std::string version;         // "HTTP/1.1"
  uint64_t contentLength = 0;
  bool errorPage = false;  // the script answers for an error: a POST's body is not its own
  const void* connectionTag = nullptr;  // handed back to UnknownServerVariable
};

enum class CgiOutcome {
  Output,       // the child answered: output holds it
  StartFailed,  // the program could not be started
  PostRefused,  // a POST without a body
  TimedOut,     // killed at MaxCGIWait
  Overflow,     // killed when its output passed its bound
  Nothing,      // it wrote nothing at all
};

struct CgiRun {
  CgiOutcome outcome = CgiOutcome::Nothing;
  std::string output;
  std::string reason;  // for the logs, when there is no answer
  int pid = 0;
};

class TICSCGI : public accounts::CGIRunnerLink {
 public:
  using UnknownServerVariableProc =
      std::function<void(const CgiRequestFields& request, const std::string& variable, std::string& answer)>;

  TICSCGI() = default;
  TICSCGI(const TICSCGI&) = delete;
  TICSCGI& operator=(const TICSCGI&) = delete;

  void SetMaxCGIWait(int32_t milliseconds) override;
  uint32_t MaxCGIWait() const { return maxCGIWait_.load(); }
  void SetMaxCGIWaitUnlimited() { maxCGIWait_.store(kNoCGIWaitLimit); }
  bool KillIfTimeout = true;
  UnknownServerVariableProc UnknownServerVariable;

  CgiRun ExecuteScript(const std::string& program, const std::string& workingFolder, const std::string& scriptFile,
                       const CgiRequestFields& request, const std::string& posted) const;

  // The child's environment: base ("NAME=value" entries, ours in a run) less the names
  // set here, then the request's variables and the asked server variables.
  std::vector<std::string> BuildEnvironment(const std::vector<std::string>& base, const std::string& program,
                                            const std::string& scriptFile, const CgiRequestFields& request) const;

 private:
  std::atomic<uint32_t> maxCGIWait_{kNoCGIWaitLimit};
};

// The names asked of UnknownServerVariable, in order.
const std::vector<std::string>& CgiAskedVariables();

// A CGI output cut into its header lines and body. The header ends at the first empty
// line: CR LF CR LF, or LF LF when every line before it is a header field (a script
// that ends its lines with LF alone). Without an end, or when the lines before it are
// not header fields, everything is body.
struct CgiAnswer {
  std::string headerBlock;  // the script's fields, each ending CR LF (framing fields dropped)
  std::string statusText;   // of a "Status:" field: "404 Missing"
  bool redirect = false;    // a "Location:" field
  bool ownStatus = false;   // Status or Location: the script sets the status line
  bool badStatus = false;   // a Status field that is no three-digit code
  bool hasContentEncoding = false;
  std::string body;
};
CgiAnswer SplitCgiOutput(std::string output);

}  // namespace bv::web
