// The server thread's extension host: made with the worker pool, attached to the
// settings (which register the configured libraries with it and pass it the ISAPI
// time-out), freed after the workers are joined; and the table of server variables
// that the script hosts ask for a request.
//
// The host's registrations are those of this server only: the settings' link keeps
// what it registered and gives back exactly that (when the table is replaced and when
// the server stops), so one server never releases a library another one registered.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/THTTPServer.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpIsapiRequest.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/isapi/TDXISAPI.h"

namespace bv::web {
namespace {

class IsapiHostLink final : public accounts::ISAPIHostLink {
 public:
  explicit IsapiHostLink(isapi::TDXISAPI& host) : host_(host) {}
  ~IsapiHostLink() override {
    for (const std::string& file : registered_) host_.UnRegisterDLL(file);
  }

  bool RegisterDLL(const std::string& file) override {
    if (!host_.RegisterDLL(file)) return false;
    std::lock_guard<std::mutex> g(lock_);
    registered_.push_back(file);
    return true;
  }
  bool UnRegisterDLL(const std::string& file) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = std::find(registered_.begin(), registered_.end(), file);
      if (it == registered_.end()) return false;
      registered_.erase(it);
    }
    return host_.UnRegisterDLL(file);
  }
  void SetReadSocketTimeout(int32_t milliseconds) override { host_.SetReadSocketTimeout(milliseconds); }

 private:
  isapi::TDXISAPI& host_;
  std::mutex lock_;
  std::vector<std::string> registered_;
};

// Test hook: BRISVEL_TEST_ISAPI_PENDING_MS shortens the wait for a pending extension
// (the protocol tests cannot wait the real half minute). Read once; 0 when unset.
std::chrono::milliseconds testPendingTimeout() {
  static const long ms = [] {
    const char* v = std::getenv("BRISVEL_TEST_ISAPI_PENDING_MS");
    return v != nullptr ? std::max(0L, std::strtol(v, nullptr, 10)) : 0L;
  }();
  return std::chrono::milliseconds(ms);
}

std::string withoutLineEnds(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

void httpServerThread::CreateISAPIHost() {
  isapi_ = std::make_unique<isapi::TDXISAPI>();
  if (const auto pending = testPendingTimeout(); pending.count() > 0) isapi_->SetPendingTimeout(pending);
  isapi_->SetGetVariable([this](isapi::IsapiConnection& request, const std::string& name, std::string& value) {
    GetServerVariable(static_cast<httpIsapiRequest&>(request).Client(), name, value);
  });
  isapiLink_ = std::make_unique<IsapiHostLink>(*isapi_);
}

void httpServerThread::FreeISAPIHost() {
  isapiLink_.reset();  // this server's registrations go back first
  isapi_.reset();
}

void httpServerThread::GetServerVariable(httpServerClientClass& c, const std::string& name, std::string& value) {
  if (Terminated()) return;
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
    value = c.Document;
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
    value = withoutLineEnds(c.RawHeaderBlock);
  else if (is({"GATEWAY_INTERFACE"}))
    value = "ISAPI/6.0";
  else if (is({"UNDEFINED"}))
    value = "UNDEFINED";
  else if (is({"SERVER_PROTOCOL"}))
    value = c.Version;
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
