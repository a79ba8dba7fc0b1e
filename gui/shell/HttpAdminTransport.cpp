#include "gui/shell/HttpAdminTransport.h"

#include "engine/shell/SharedNames.h"
#include "upgrade/ZozHTTP.h"

namespace bv::gui {

HttpAdminTransport::HttpAdminTransport() : m_http(std::make_unique<zoz::ZozHTTP>()) {
  zoz::ZozHTTP& h = *m_http;
  h.Agent = std::string(shell::names::kMakerName);
  h.RequestMethod = zoz::ZozHTTPRequestMethod::rmPOST;
  h.SetWaitThread(false);  // the client waits in a Qt loop of its own
  using Kind = AdminReply::Kind;
  h.OnDone = [this](const std::string&, int64_t, const std::string* stream) {
    finish({Kind::Done, stream ? *stream : std::string()});
  };
  h.OnHostUnreachable = [this] { finish({Kind::HostUnreachable, {}}); };
  h.OnHTTPError = [this](int, const std::string*) { finish({Kind::HttpError, {}}); };
  // A body cut short, or an output problem, is no usable answer either.
  h.OnConnLost = [this](const std::string&, int64_t, int64_t, const std::string*) {
    finish({Kind::HttpError, {}});
  };
  h.OnDoneInterrupted = [this] { finish({Kind::HttpError, {}}); };
  h.OnOutputFileError = [this] { finish({Kind::HttpError, {}}); };
  h.OnAborted = [this] { finish({Kind::HostUnreachable, {}}); };
  h.OnWaitTimeoutExpired = [this](bool& terminate) {
    terminate = true;
    finish({Kind::TimedOut, {}});
  };
}

HttpAdminTransport::~HttpAdminTransport() {
  m_done = nullptr;
  m_http.reset();
}

bool HttpAdminTransport::post(const std::string& url, const std::string& body,
                              std::function<void(AdminReply)> done) {
  if (busy()) return false;
  m_http->URL = url;
  m_http->POSTData = body;
  m_done = std::move(done);
  if (!m_http->Read()) {
    m_done = nullptr;
    return false;
  }
  return true;
}

bool HttpAdminTransport::busy() const { return static_cast<bool>(m_done) || m_http->Busy(); }

void HttpAdminTransport::cancel() {
  m_done = nullptr;
  m_http->Abort(false, true);
}

void HttpAdminTransport::finish(AdminReply reply) {
  // Only the first result of an exchange counts (an error event may follow another).
  auto done = std::move(m_done);
  m_done = nullptr;
  if (done) done(std::move(reply));
}

}  // namespace bv::gui
