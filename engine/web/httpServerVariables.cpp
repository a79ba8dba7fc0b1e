// The server's script hosts and the server variables they ask for.
//
// The CGI runner is created when the server starts (before its settings are loaded,
// so the CGI time-out reaches it) and freed after every worker has been joined: no
// request can be inside it then. GetServerVariable answers the CGI runner (the extra
// variables of a child's environment) and the extension host (every variable an
// extension asks for); it runs on the requesting connection's worker, reads only that
// connection, the listener's count and constants, and takes no lock of its own.
#include <sys/syscall.h>
#include <unistd.h>

#include <unordered_map>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/THTTPServer.h"
#include "engine/web/TICSCGI.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {
namespace {

// The kinds of answer; several names share one kind. A new kind also needs its own case in
// GetServerVariable's switch, which has no default and would otherwise leave the answer untouched.
enum class Var {
  UserName, Password, AuthType, AcceptCharset, AcceptEncoding, Accept, From, UserAgent, ContentLength, Connection,
  ContentType, Referer, AcceptLanguage, ActiveSessions, ApplMdPath, ApplPhysicalPath, ServerSoftware, ServerName,
  HttpHost, ServerPort, ServerVersion, InstanceMeta, PathInfo, Url, PathTranslated, HttpRaw, AllHttp, Gateway,
  Undefined, Protocol, Method, RemoteAddr, Cookie, Query
};

// Built once on first use as a function-local static, whose initialization C++ makes thread-safe,
// and only read afterwards, so workers look names up concurrently without a lock. Every key must
// be upper case, because GetServerVariable upper-cases the asked name before the lookup: a
// lower-case key would never match. Aliases such as AUTH_NAME and AUTH_USER map to the same kind.
const std::unordered_map<std::string, Var>& variableTable() {
  static const std::unordered_map<std::string, Var> table = {
      {"USER_NAME", Var::UserName},
      {"AUTH_NAME", Var::UserName},
      {"AUTH_USER", Var::UserName},
      {"USER_PASSWORD", Var::Password},
      {"AUTH_PASSWORD", Var::Password},
      {"AUTH_TYPE", Var::AuthType},
      {"HTTP_AUTHORIZATION", Var::AuthType},
      {"ACCEPT_CHARSET", Var::AcceptCharset},
      {"HTTP_ACCEPT_CHARSET", Var::AcceptCharset},
      {"HTTP_ACCEPT_ENCODING", Var::AcceptEncoding},
      {"HTTP_ACCEPT", Var::Accept},
      {"HTTP_FROM", Var::From},
      {"HTTP_USER_AGENT", Var::UserAgent},
      {"HTTP_CONTENT_LENGTH", Var::ContentLength},
      {"CONTENT_LENGTH", Var::ContentLength},
      {"HTTP_CONNECTION", Var::Connection},
      {"HTTP_CONTENT_TYPE", Var::ContentType},
      {"CONTENT_TYPE", Var::ContentType},
      {"HTTP_REFERER", Var::Referer},
      {"HTTP_ACCEPT_LANGUAGE", Var::AcceptLanguage},
      {"ACTIVE_SESSIONS", Var::ActiveSessions},
      {"APPL_MD_PATH", Var::ApplMdPath},
      {"APPL_PHYSICAL_PATH", Var::ApplPhysicalPath},
      {"SERVER_SOFTWARE", Var::ServerSoftware},
      {"SERVER_NAME", Var::ServerName},
      {"HTTP_HOST", Var::HttpHost},
      {"SERVER_PORT", Var::ServerPort},
      {"SERVER_VERSION", Var::ServerVersion},
      {"INSTANCE_META_DATA", Var::InstanceMeta},
      {"INSTANCE_META_PATH", Var::InstanceMeta},
      {"PATH_INFO", Var::PathInfo},
      {"SCRIPT_NAME", Var::PathInfo},
      {"URL", Var::Url},
      {"PATH_TRANSLATED", Var::PathTranslated},
      {"SCRIPT_FILENAME", Var::PathTranslated},
      {"HTTP_RAW", Var::HttpRaw},
      {"ALL_HTTP", Var::AllHttp},
      {"HTTP_ALL", Var::AllHttp},
      {"GATEWAY_INTERFACE", Var::Gateway},
      {"UNDEFINED", Var::Undefined},
      {"SERVER_PROTOCOL", Var::Protocol},
      {"REQUEST_METHOD", Var::Method},
      {"REMOTE_ADDR", Var::RemoteAddr},
      {"REMOTE_HOST", Var::RemoteAddr},
      {"COOKIE", Var::Cookie},
      {"HTTP_COOKIE", Var::Cookie},
      {"QUERY_STRING", Var::Query},  // what the control block holds, also by name
  };
  return table;
}

// The calling thread's kernel id (gettid) as decimal text; since GetServerVariable runs on the
// requesting connection's worker, requests on different workers get different paths.
std::string threadIdText() { return std::to_string(static_cast<long>(::syscall(SYS_gettid))); }

}  // namespace

// The time-out is read from the permissions once, here, in seconds, and handed to the runner in
// milliseconds.
void httpServerThread::CreateCGIRunner() {
  cgi_ = std::make_unique<TICSCGI>();
  // A negative time-out means none.
  const int64_t seconds = permissions_.GetCGITimeout();
  // Clamped so the 32-bit wait cannot overflow: 30 s gives 30000, 3000000 s (3e9 ms) gives
  // 2147483647, and any negative value gives -1.
  cgi_->SetMaxCGIWait(seconds < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(seconds * 1000, INT32_MAX)));
  cgi_->KillIfTimeout = true;
  // The callback captures this, so the runner must not call it after this object is gone.
  cgi_->UnknownServerVariable = [this](const CgiRequestFields& r, const std::string& name, std::string& answer) {
    // The tag is the connection running the script, on this very worker.
    auto* c = static_cast<httpServerClientClass*>(const_cast<void*>(r.connectionTag));
    // With a null tag the answer is left as the runner passed it, not cleared.
    if (c != nullptr) GetServerVariable(c, name, answer);
  };
}

// Three outcomes: a terminated server or null connection leaves answer untouched, a name not in
// the table clears it, and a known name overwrites it. For example, "http_user_agent" is
// upper-cased, found as UserAgent, and answers RequestUserAgent.
void httpServerThread::GetServerVariable(httpServerClientClass* c, const std::string& variable, std::string& answer) {
  if (Terminated() || c == nullptr) return;
  const auto& table = variableTable();
  const auto it = table.find(shell::UpperCase(variable));
  if (it == table.end()) {
    answer.clear();
    return;
  }
  // The Host value the client sent, else the local address the connection arrived on.
  auto host = [&]() { return c->HostValue.empty() ? c->LocalAddress : c->HostValue; };
  // Adds a leading slash when missing: "a/b.cgi" gives "/a/b.cgi", "/a" stays as it is, and empty
  // gives "/".
  auto withSlash = [](const std::string& p) { return !p.empty() && p.front() == '/' ? p : "/" + p; };
  switch (it->second) {
    case Var::UserName: answer = c->AccountName; break;
    case Var::Password: answer = c->Password; break;
    case Var::AuthType:
      // The guest account gets an empty type, any other account "Basic"; HTTP_AUTHORIZATION also
      // lands here, so it yields this scheme name, not the header's value.
      answer = c->AccountName == shell::names::kGuestAccount ? std::string() : std::string("Basic");
      break;
    case Var::AcceptCharset: answer = c->AcceptCharset; break;
    case Var::AcceptEncoding: answer = c->RequestAcceptEncoding; break;
    case Var::Accept: answer = c->RequestAccept; break;
    case Var::From: answer = c->PeerAddr(); break;
    case Var::UserAgent: answer = c->RequestUserAgent; break;
    // A negative stored length is reported as "0"; 512 gives "512".
    case Var::ContentLength: answer = std::to_string(std::max<int64_t>(c->RequestContentLength, 0)); break;
    case Var::Connection: answer = c->ConnectionValue; break;
    case Var::ContentType: answer = c->RequestContentType; break;
    case Var::Referer: answer = c->RequestReferer; break;
    case Var::AcceptLanguage: answer = c->RequestAcceptLanguage; break;
    // The listener's count at the moment of the call, read without a lock of this function, so it
    // may change right after.
    case Var::ActiveSessions: answer = std::to_string(ConnectionCount()); break;
    // Thread id 4321 and Path "cgi/x" give "/BVRoot/4321/cgi/x"; Path is appended as it stands.
    case Var::ApplMdPath: answer = "/BVRoot/" + threadIdText() + "/" + c->Path; break;
    case Var::ApplPhysicalPath:
    // The physical path, PATH_TRANSLATED and SCRIPT_FILENAME all answer DataPath.
    case Var::PathTranslated: answer = c->DataPath; break;
    case Var::ServerSoftware: answer = std::string(shell::names::kProductTitle); break;
    case Var::ServerName: answer = host(); break;
    // Host "example.org" and local port 8080 give "example.org:8080"; this uses the connection's
    // local port, while SERVER_PORT uses the listener's.
    case Var::HttpHost: answer = host() + ":" + c->LocalPort(); break;
    case Var::ServerPort: answer = std::to_string(ListenPort()); break;
    case Var::ServerVersion: answer = std::string(shell::names::kFullVersion); break;
    // The same prefix as APPL_MD_PATH, without the request path.
    case Var::InstanceMeta: answer = "/BVRoot/" + threadIdText(); break;
    // PATH_INFO and SCRIPT_NAME get the leading slash, while URL below gives Path unchanged.
    case Var::PathInfo: answer = withSlash(c->Path); break;
    case Var::Url: answer = c->Path; break;
    case Var::HttpRaw: answer = c->RawHeaderBlock; break;
    case Var::AllHttp: {
      // Starts empty because the loop only appends.
      answer.clear();
      const std::string& raw = c->RawHeaderBlock;
      // A CR that is not followed by LF, including one at the very end, is copied.
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
          ++i;
          continue;
        }
        answer += raw[i];
      }
      break;
    }
    case Var::Gateway: answer = "ISAPI/6.0"; break;
    case Var::Undefined: answer = "UNDEFINED"; break;
    // An empty Version is reported as "HTTP/1.0".
    case Var::Protocol: answer = c->Version.empty() ? std::string("HTTP/1.0") : c->Version; break;
    case Var::Method: answer = c->Method; break;
    case Var::RemoteAddr: answer = c->PeerAddr(); break;
    case Var::Cookie: answer = c->Cookie; break;
    // QUERY_STRING gives Params exactly as held.
    case Var::Query: answer = c->Params; break;
  }
}

}  // namespace bv::web
