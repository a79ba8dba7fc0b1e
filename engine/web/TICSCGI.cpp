// The CGI runner: the child's environment and argv, the run on the platform's child
// process layer, and the cut of the child's output into header lines and body.
#include "engine/web/TICSCGI.h"

#include <algorithm>
#include <unordered_set>

#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "platform/ChildProcess.h"

// The process environment on POSIX systems, copied as the base of each child's environment.
extern char** environ;

namespace bv::web {
namespace {

// The standard variables a run sets from the request, in order.
constexpr const char* kRequestVariables[] = {
    "PATH_INFO",       "SCRIPT_NAME",          "PATH_TRANSLATED",      "GATEWAY_INTERFACE", "REQUEST_METHOD",
    "REMOTE_HOST",     "REMOTE_IDENT",         "REMOTE_ADDR",          "HTTP_ACCEPT",       "HTTP_ACCEPT_ENCODING",
    "HTTP_ACCEPT_LANGUAGE", "HTTP_USER_AGENT", "HTTP_CONTENT_LENGTH",  "HTTP_CONNECTION",   "HTTP_CONTENT_TYPE",
    "HTTP_REFERER",    "QUERY_STRING",         "SERVER_PROTOCOL",      "CONTENT_TYPE",      "CONTENT_LENGTH"};

constexpr std::string_view kRedirectStatus = "REDIRECT_STATUS";

// An entry without '=' is all name.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// True for a visible ASCII character that is not one of the listed separators: 'X' or '-' pass, '
// ' or ':' do not.
bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// "Name: value" with a token name; the name and the value (leading blanks cut).
bool splitField(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  // An empty name, as in ": x", is not a field.
  if (colon == std::string_view::npos || colon == 0) return false;
  name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), isTokenChar)) return false;
  value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\t') || u == 127) return false;  // a CR or LF inside would split the answer
  }
  return true;
}

// A line such as "HTTP/1.1 200 OK" counts as a status line and is kept out of the header fields.
bool isStatusLine(std::string_view line) { return line.size() > 4 && shell::StartsWithText(line, "HTTP"); }

// Three digits, the first 1 to 5, then the end or a blank: "404 Not Found" and "200" pass, "600"
// and "2000" do not.
bool validStatus(std::string_view text) {
  if (text.size() < 3 || text[0] < '1' || text[0] > '5' || !std::isdigit(static_cast<unsigned char>(text[1])) ||
      !std::isdigit(static_cast<unsigned char>(text[2])))
    return false;
  return text.size() == 3 || text[3] == ' ';
}

}  // namespace

// Built once; BuildEnvironment asks UnknownServerVariable for each name in this order.
const std::vector<std::string>& CgiAskedVariables() {
  static const std::vector<std::string> names = {
      "USER_NAME",  "USER_PASSWORD",   "AUTH_TYPE",      "HTTP_AUTHORIZATION", "AUTH_PASSWORD",       "AUTH_NAME",
      "AUTH_USER",  "INSTANCE_META_DATA", "APPL_MD_PATH", "APPL_PHYSICAL_PATH", "SERVER_SOFTWARE",    "SERVER_NAME",
      "HTTP_HOST",  "SERVER_VERSION",  "SERVER_PORT",    "ACCEPT_CHARSET",     "HTTP_ACCEPT_CHARSET", "HTTP_COOKIE",
      "HTTP_FROM",  "COOKIE",          "SCRIPT_FILENAME"};
  return names;
}

void TICSCGI::SetMaxCGIWait(int32_t milliseconds) {
  // Any negative wait means no limit.
  maxCGIWait_.store(milliseconds < 0 ? kNoCGIWaitLimit : static_cast<uint32_t>(milliseconds));
}

std::vector<std::string> TICSCGI::BuildEnvironment(const std::vector<std::string>& base, const std::string& program,
                                                   const std::string& scriptFile,
                                                   const CgiRequestFields& r) const {
  // Names the run sets: an engine started with one of them must not shadow (or stand
  // in for) the request's own value.
  std::unordered_set<std::string_view> own(std::begin(kRequestVariables), std::end(kRequestVariables));
  for (const std::string& n : CgiAskedVariables()) own.insert(n);
  own.insert(kRedirectStatus);

  std::vector<std::string> env;
  // Room for the 42 names a run can set itself (20 request variables, 21 asked ones and
  // REDIRECT_STATUS) beyond the inherited entries.
  env.reserve(base.size() + 48);
  for (const std::string& entry : base) {
    // Entries with no name, and any of the run's own names, are left out of the inherited set.
    if (entry.empty() || entry.front() == '=' || own.count(nameOf(entry)) != 0) continue;
    env.push_back(entry);
  }
  auto add = [&env](std::string_view name, const std::string& value) {
    // Empty values set nothing; a value holding NUL is dropped whole, since it would end the entry
    // early.
    if (value.empty() || value.find('\0') != std::string::npos) return;
    std::string e(name);
    e += '=';
    e += value;
    env.push_back(std::move(e));
  };
  const std::string length = std::to_string(r.contentLength);
  add("PATH_INFO", r.path);
  add("SCRIPT_NAME", r.path);
  add("PATH_TRANSLATED", scriptFile.empty() ? program : scriptFile);
  add("GATEWAY_INTERFACE", "CGI/1.1");
  add("REQUEST_METHOD", r.method);
  add("REMOTE_HOST", r.hostName);
  add("REMOTE_IDENT", r.peerAddress + ":" + r.peerPort);
  add("REMOTE_ADDR", r.peerAddress);
  add("HTTP_ACCEPT", r.accept);
  add("HTTP_ACCEPT_ENCODING", r.acceptEncoding);
  add("HTTP_ACCEPT_LANGUAGE", r.acceptLanguage);
  add("HTTP_USER_AGENT", r.userAgent);
  add("HTTP_CONTENT_LENGTH", length);
  add("HTTP_CONNECTION", r.connection);
  add("HTTP_CONTENT_TYPE", r.contentType);
  add("HTTP_REFERER", r.referer);
  // Only a GET, with blanks around the method and its case ignored, gets QUERY_STRING.
  if (shell::SameText(shell::Trim(r.method), "GET")) add("QUERY_STRING", r.query);
  add("SERVER_PROTOCOL", r.version);
  add("CONTENT_TYPE", r.contentType);
  add("CONTENT_LENGTH", length);
  if (UnknownServerVariable) {
    std::string answer;
    for (const std::string& name : CgiAskedVariables()) {
      answer.clear();
      // answer is cleared for each name, so an unanswered name sets nothing instead of repeating
      // the previous value.
      UnknownServerVariable(r, name, answer);
      add(name, answer);
    }
  }
  // Added last, always "200".
  add(kRedirectStatus, "200");
  return env;
}

CgiRun TICSCGI::ExecuteScript(const std::string& program, const std::string& workingFolder,
                              const std::string& scriptFile, const CgiRequestFields& request,
                              const std::string& posted) const {
  CgiRun run;
  // A POST whose body is empty or all blanks is refused before any child starts, unless the
  // request is an error page.
  if (!request.errorPage && shell::SameText(shell::Trim(request.method), "POST") && shell::Trim(posted).empty()) {
    run.outcome = CgiOutcome::PostRefused;
    run.reason = "The requested method (POST) is not allowed for the URL " + shell::UpperCase(program);
    return run;
  }
  std::vector<std::string> base;
  // The engine's own environment, which BuildEnvironment filters.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) base.emplace_back(*e);

  plat::ChildProcessPlan child;
  // A relative program is the process's (its folder never changes), never one in the
  // working folder the child starts in: that is the request's, where clients write.
  child.program = shell::FromProcessFolder(program);
  // argv[0] is the program as given, and argv[1] is the script file when there is one.
  child.arguments = {program};
  if (!scriptFile.empty()) child.arguments.push_back(scriptFile);
  child.environment = BuildEnvironment(base, program, scriptFile, request);
  child.workingDirectory = workingFolder;
  child.input = posted;
  const uint32_t wait = maxCGIWait_.load();
  // No timeout is set when the limit is kNoCGIWaitLimit or KillIfTimeout is off; the output bounds
  // always apply.
  if (wait != kNoCGIWaitLimit && KillIfTimeout) child.timeout = std::chrono::milliseconds(wait);
  child.maxOutput = kMaxCGIOutput;
  child.maxErrorOutput = kMaxCGIErrorOutput;

  plat::ChildProcessResult r = plat::RunChildProcess(child);
  run.pid = r.pid;
  // A failed start, a timeout or an overflow returns a reason and no output; an exit or a signal
  // goes on to the output.
  switch (r.outcome) {
    case plat::ChildOutcome::StartFailed:
      run.outcome = CgiOutcome::StartFailed;
      run.reason = r.errorText;
      return run;
    case plat::ChildOutcome::TimedOut:
      run.outcome = CgiOutcome::TimedOut;
      run.reason = program + " did not end within " + std::to_string(wait) + " ms and was killed";
      return run;
    case plat::ChildOutcome::OutputOverflow:
      run.outcome = CgiOutcome::Overflow;
      run.reason = program + " wrote more than the output bound and was killed";
      return run;
    case plat::ChildOutcome::Exited:
    case plat::ChildOutcome::Signalled:
      break;
  }
  // Standard output comes first; error output is used only when standard output is empty, so a
  // script that only writes errors still answers.
  if (!r.output.empty()) {
    run.output = std::move(r.output);
  } else if (!r.errorOutput.empty()) {
    run.output = std::move(r.errorOutput);
  } else {
    run.outcome = CgiOutcome::Nothing;
    run.reason = "Script/interpreter returned nothing.";
    return run;
  }
  run.outcome = CgiOutcome::Output;
  return run;
}

CgiAnswer SplitCgiOutput(std::string output) {
  CgiAnswer a;
  // The first empty line, with every line before it a header field.
  size_t pos = 0, headerEnd = std::string::npos, bodyStart = 0;
  bool allFields = true;
  // First pass: the header ends at the first empty line (LF or CR LF), and every line before it
  // must be a status line or a valid field.
  for (;;) {
    const size_t nl = output.find('\n', pos);
    if (nl == std::string::npos) break;
    std::string_view line(output.data() + pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      headerEnd = pos;
      bodyStart = nl + 1;
      break;
    }
    std::string_view n, v;
    if (!isStatusLine(line) && !splitField(line, n, v)) allFields = false;
    pos = nl + 1;
  }
  // Example: "Hello\n\nWorld" fails the first pass because "Hello" is no field, and it has no CR
  // LF CR LF, so all of it is body.
  if (headerEnd == std::string::npos || !allFields) {
    // Lines that are not all fields: only CR LF CR LF ends a header then.
    const size_t crlf = output.find("\r\n\r\n");
    if (crlf == std::string::npos) {
      a.body = std::move(output);
      return a;
    }
    // headerEnd keeps the last field's CR LF inside head, and the body starts after the blank
    // line.
    headerEnd = crlf + 2;
    bodyStart = crlf + 4;
  }
  std::string_view head(output.data(), headerEnd);
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view name, value;
    // Status lines and malformed lines are dropped from the answer's headers.
    if (isStatusLine(line) || !splitField(line, name, value)) continue;
    if (shell::SameText(name, "Status")) {
      a.ownStatus = true;
      a.statusText = std::string(value);
      a.badStatus = !validStatus(a.statusText);
      // A bare "404" becomes "404 ", so a code is always followed by a blank.
      if (a.statusText.size() == 3) a.statusText += ' ';
      continue;
    }
    // A Location line marks a redirect and counts as the script's own status; it is still copied
    // below.
    if (shell::SameText(name, "Location")) a.redirect = a.ownStatus = true;
    if (shell::SameText(name, "Content-Encoding")) a.hasContentEncoding = true;
    // The framing of the answer is the server's: it knows the body's real length.
    if (shell::SameText(name, "Content-Length") || shell::SameText(name, "Transfer-Encoding") ||
        shell::SameText(name, "Connection"))
      continue;
    a.headerBlock.append(name);
    a.headerBlock += ": ";
    a.headerBlock.append(value);
    a.headerBlock += "\r\n";
  }
  // The body runs from bodyStart, whichever pass found it.
  a.body = output.substr(bodyStart);
  return a;
}

}  // namespace bv::web
