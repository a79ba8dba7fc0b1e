// The server variables the script hosts ask for a request: the extension host for
// every name an extension asks (but INSTANCE_ID, which it answers itself). The table
// is looked up by the upper-cased name; a name in no row answers "". Runs on the
// thread the script asks on while the connection's worker waits for the script: reads
// only that connection, the listener's count and constants, and takes no lock.
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/THTTPServer.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/isapi/DXText.h"

namespace bv::web {
void httpServerThread::GetServerVariable(httpServerClientClass* cp, const std::string& name, std::string& value) {
  if (Terminated() || cp == nullptr) return;
  httpServerClientClass& c = *cp;
  const std::string n = shell::UpperCase(name);
  auto is = [&n](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  const std::string path = c.Path.empty() || c.Path.front() != '/' ? "/" + c.Path : c.Path;
  const std::string serverName = c.HostValue.empty() ? c.LocalAddress : c.HostValue;
  const std::string instancePath = "/BVRoot/" + std::to_string(::gettid());
  if (is({"USER_NAME", "AUTH_NAME", "AUTH_USER"}))
    value = c.AccountName;
  else if (is({"USER_PASSWORD", "AUTH_PASSWORD"}))
    value = c.Password;
  else if (is({"AUTH_TYPE", "HTTP_AUTHORIZATION"}))
    value = c.AccountName == "Guest" ? "" : "Basic";
  else if (is({"ACCEPT_CHARSET", "HTTP_ACCEPT_CHARSET"}))
    value = c.AcceptCharset;
  else if (is({"HTTP_ACCEPT_ENCODING"}))
    value = c.RequestAcceptEncoding;
  else if (is({"HTTP_ACCEPT"}))
    value = c.RequestAccept;
  else if (is({"HTTP_FROM"}))
    value = c.PeerAddr();
  else if (is({"HTTP_USER_AGENT"}))
    value = c.RequestUserAgent;
  else if (is({"HTTP_CONTENT_LENGTH", "CONTENT_LENGTH"}))
    value = std::to_string(c.RequestContentLength);
  else if (is({"HTTP_CONNECTION"}))
    value = c.ConnectionValue;
  else if (is({"HTTP_CONTENT_TYPE", "CONTENT_TYPE"}))
    value = c.RequestContentType;
  else if (is({"HTTP_REFERER"}))
    value = c.RequestReferer;
  else if (is({"HTTP_ACCEPT_LANGUAGE"}))
    value = c.RequestAcceptLanguage;
  else if (is({"ACTIVE_SESSIONS"}))
    value = std::to_string(server_ ? server_->GetClientCount() : 0);
  else if (is({"APPL_MD_PATH"}))
    value = instancePath + "/" + c.Path;
  else if (is({"APPL_PHYSICAL_PATH", "PATH_TRANSLATED", "SCRIPT_FILENAME"}))
    value = c.DataPath;
  else if (is({"SERVER_SOFTWARE"}))
    value = kServerName;
  else if (is({"SERVER_NAME"}))
    value = serverName;
  else if (is({"HTTP_HOST"}))
    value = serverName + ":" + c.LocalPort();
  else if (is({"SERVER_PORT"}))
    value = std::to_string(ListenPort());
  else if (is({"SERVER_VERSION"}))
    value = shell::names::kFullVersion;
  else if (is({"INSTANCE_META_DATA", "INSTANCE_META_PATH"}))
    value = instancePath;
  else if (is({"PATH_INFO", "SCRIPT_NAME"}))
    value = path;
  else if (is({"URL"}))
    value = c.Path;
  else if (is({"QUERY_STRING"}))  // what the control block holds, also by name
    value = c.Params;
  else if (is({"HTTP_RAW"}))
    value = c.RawHeaderBlock;
  else if (is({"ALL_HTTP", "HTTP_ALL"}))
    value = isapi::NoCRLF(c.RawHeaderBlock);
  else if (is({"GATEWAY_INTERFACE"}))
    value = "ISAPI/6.0";
  else if (is({"UNDEFINED"}))
    value = "UNDEFINED";
  else if (is({"SERVER_PROTOCOL"}))
    value = c.Version.empty() ? std::string("HTTP/1.0") : c.Version;
  else if (is({"REQUEST_METHOD"}))
    value = c.Method;
  else if (is({"REMOTE_ADDR", "REMOTE_HOST"}))
    value = c.PeerAddr();
  else if (is({"COOKIE", "HTTP_COOKIE"}))
    value = c.Cookie;
  else
    value.clear();
}

}  // namespace bv::web
