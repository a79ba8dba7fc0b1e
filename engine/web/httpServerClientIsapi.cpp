// A request run by an extension library: the connection's side of the extension host.
//
//   GET:  the handler finds the document is an extension (or a file of an extension
//         mapped to a library) -> SendDocument -> RunISAPIScript.
//   POST: the server thread's POST handler admits it (the checks of a GET on the file)
//         and accepts the body; the first kExtensionPreload bytes (or the whole body
//         when shorter) are collected as they arrive (ExtensionPostData), then
//         RunISAPIScript hands them over in the control block and the extension reads
//         the rest itself (ReadClient), straight from the connection.
//
// The extension answers the client itself. The connection never stays open after it:
// the host tells every extension that the connection is not kept (HSE_REQ_IS_KEEP_CONN),
// so an answer without a length ends where the connection does. An extension that
// fails before it sent anything gets the 500 answer; one that fails after it started
// its answer has that answer cut where it stopped (a 500 page after it would corrupt
// what the client reads). Failures are written to the service log with the host's
// message ("... does not export ...", "... was not registered! (...)", ...).
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpIsapiRequest.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/isapi/TDXISAPI.h"
#include "platform/ServiceLog.h"

namespace bv::web {
namespace {

// "HTTP/x.y NNN ..." -> "NNN"; "" for anything else.
std::string statusOfHead(const char* data, size_t size) {
  std::string_view head(data, std::min<size_t>(size, 64));
  if (head.substr(0, 5) != "HTTP/") return {};
  const size_t blank = head.find(' ');
  if (blank == std::string_view::npos || blank + 4 > head.size()) return {};
  std::string_view code = head.substr(blank + 1, 3);
  for (char ch : code)
    if (ch < '0' || ch > '9') return {};
  return std::string(code);
}

}  // namespace

// ---- the request as the host sees it ----------------------------------------------------

size_t httpIsapiRequest::SendSync(const void* data, size_t size, std::chrono::milliseconds timeout) {
  if (sent_.load() == 0 && size > 0) {
    const std::string_view text(static_cast<const char*>(data), size);
    if (std::string code = statusOfHead(text.data(), size); !code.empty()) {
      client_.StatusText = std::move(code);
      // A whole header in the first send gets the server's Date unless it has one (a
      // header written in pieces is the extension's own business).
      const size_t crlf = text.find("\r\n\r\n"), lf = text.find("\n\n");
      const size_t headEnd = std::min(crlf == std::string_view::npos ? crlf : crlf + 4,
                                      lf == std::string_view::npos ? lf : lf + 2);
      std::string head(text.substr(0, headEnd == std::string_view::npos ? 0 : headEnd));
      if (!head.empty()) net::Httpsrv::AddDateLine(head, true);
      if (head.size() > headEnd) {
        const size_t added = head.size() - headEnd;
        size_t n = client_.SendSync(head.data(), head.size(), timeout, &stopping_);
        if (n == head.size() && headEnd < size)
          n += client_.SendSync(text.data() + headEnd, size - headEnd, timeout, &stopping_);
        sent_ += n;
        return n > added ? n - added : 0;  // in the extension's bytes
      }
    }
  }
  const size_t n = client_.SendSync(data, size, timeout, &stopping_);
  sent_ += n;
  return n;
}

std::ptrdiff_t httpIsapiRequest::ReceiveSync(void* buffer, size_t size, std::chrono::milliseconds timeout) {
  return client_.ReceiveSync(buffer, size, timeout, &stopping_);
}

void httpIsapiRequest::Close() {
  closeAsked_ = true;
  // The socket object belongs to the worker; shutting the descriptor down is safe from
  // any thread and ends every send and receive of the extension at once.
  if (const int fd = client_.SocketHandle(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool httpIsapiRequest::BuildISAPIHeader(uint32_t status, std::string& header) {
  client_.BuildISAPIHeader(status, header);
  return true;
}

// ---- the connection ---------------------------------------------------------------------

void httpServerClientClass::BuildISAPIHeader(uint32_t status, std::string& header) {
  ConnectionValue = "Close";
  KeepAlive = false;
  header = std::string(VersionText()) + " " + std::to_string(status) + "\r\nConnection: " + ConnectionValue +
           "\r\nServer: " + std::string(shell::names::kProductTitle) + "\r\n";
  StatusText = std::to_string(status);
}

int httpServerClientClass::RunISAPIScript() {
  DocStream.reset();
  throttle_.reset();
  IsapiLogData.clear();
  KeepAlive = false;
  const std::string dll = ScriptKind == skISAPIDLL ? DataPath : ISAPIDLLPath;
  std::string input = std::move(ScriptInput);
  ScriptInput.clear();
  isapi::TDXISAPI* host = ServerThread.ISAPIHost();
  std::string message;
  bool ok = false;
  uint64_t sent = 0;
  bool closeAsked = false;
  if (host == nullptr) {
    message = dll + " was not registered! (the server is stopping)";
  } else if (Domain && !ServerThread.InsideDomain(*Domain, DataPath)) {
    // A link that leads out of the domain's folders is no script of this site.
    message = dll + " was not registered! (" + DataPath + " lies outside the domain's folders)";
  } else {
    // The body the extension may read: all of it for a POST, of which the collected
    // part comes with the control block.
    const uint64_t total = MethodCode == 2 ? std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(RequestContentLength, 0)),
                                                                input.size())
                                           : input.size();
    httpIsapiRequest request(*this, host->Stopping());
    ok = host->Execute(request, dll, Method, Params, Path, DataPath, RequestContentType, std::move(input),
                       static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)), message, &IsapiLogData);
    sent = request.Sent();
    closeAsked = request.CloseAsked();
  }
  if (!ok)
    plat::ServiceLog("web server \"" + ServerThread.ServerName() + "\": " + Method + " " + Path + ": " + message,
                     plat::LogLevel::Warning);
  if (!ok && sent == 0 && !closeAsked) return 0;
  if (StatusText.empty()) StatusText = ok ? "200" : "500";
  if (closeAsked || SocketState() != net::wsConnected) {
    FinishRequest();
    CloseConnection();  // after what the extension sent
    return 1;
  }
  // Nothing more to send: the component ends the request (log line) and closes.
  SendAnswer(std::string(), std::string());
  return 1;
}

void httpServerClientClass::ExtensionPostData(uint16_t error) {
  if (Moving()) return;  // the body waits for the extension on the connection's own worker
  MarkActivity();
  if (error != 0) {
    CloseConnection();
    return;
  }
  const size_t want = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(RequestContentLength, 0)), kExtensionPreload);
  char block[8192];
  while (ScriptInput.size() < want) {
    const int n = ReceiveBody(block, static_cast<int>(std::min(sizeof block, want - ScriptInput.size())));
    if (n <= 0) break;
    ScriptInput.append(block, static_cast<size_t>(n));
    BytesReceived += static_cast<uint64_t>(n);
  }
  if (ScriptInput.size() < want) return;  // more of the first part is on its way
  // The extension reads the rest of the body itself, on a worker it may block.
  const auto run = [this] {
    if (RunISAPIScript() == 0) Answer500();
  };
  if (HoldWorker(run)) run();
}

}  // namespace bv::web
