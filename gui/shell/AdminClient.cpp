/*
 * Carries each administration request to the engine and reports the outcome. Execute marks the
 * client busy and calls SendRequest, which wraps the request with the stored name and password.
 * Post hands that body to the transport and waits in a local event loop, and ParseResponse turns
 * the kept answer text into a BVData. Transport failures become an error response carrying
 * m_lastError, so Execute judges every outcome by the response's type alone.
 */
#include "gui/shell/AdminClient.h"

#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <optional>

#include "engine/admin/messages/AdminInput.h"
#include "engine/shell/TextHelpers.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/AdminEnvelope.h"

namespace bv::gui {

using protocol::AdminEnvelope;
using protocol::BVData;

namespace {

// Not owned; SetTheAdminClient sets it, and a client's destructor clears it only when it still
// points at that client.
AdminClient* g_client = nullptr;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Whether a warning is about what this administrator may do: the engine's rights
// refusals all begin "Authentication Error"; a delegated administrator's user quota.
bool isRightsWarning(const std::string& text) {
  return text.starts_with("Authentication Error") || text == admin::kNoMoreUsersText;
}

}  // namespace

// Rights refusals get a preface naming the administrator; other warnings keep the engine's
// wording, plus a hint when they mention an unwritable configuration in any letter case.
QString WarningBoxText(const std::string& user, const std::string& text) {
  if (isRightsWarning(text))
    return QStringLiteral("This operation may not be supported for the user: ") + q(user) +
           QStringLiteral("\r\nThe exact error is: ") + q(text);
  QString box = q(text);
  if (box.contains(QStringLiteral("the configuration cannot be written"), Qt::CaseInsensitive))
    box += QStringLiteral("\n\nThe engine cannot write to its configuration folder: check the free space and the "
                          "folder's rights on the engine's machine.");
  return box;
}

// Dereferences without a check: code that may run before installation or after the client is gone
// must ask HaveAdminClient first.
AdminClient& TheAdminClient() { return *g_client; }
bool HaveAdminClient() { return g_client != nullptr; }
void SetTheAdminClient(AdminClient* client) { g_client = client; }

AdminClient::AdminClient(std::unique_ptr<AdminTransport> transport)
    : m_transport(std::move(transport)) {
  shell::CreateIniFileLock();
}

AdminClient::~AdminClient() {
  // Cancelling a running exchange keeps its done callback from running after this client and its
  // waiting loop are gone.
  if (m_transport && m_transport->busy()) m_transport->cancel();
  if (g_client == this) g_client = nullptr;
}

void AdminClient::SetLoginData(LoginData* loginData) {
  m_loginData = loginData;
  m_url = "http://" + loginData->IP + ":" + loginData->Port;
}

void AdminClient::ChangeServer(const std::string& ip, const std::string& port,
                               const std::string& username, const std::string& password) {
  if (!m_loginData) return;
  if (ip != "0.0.0.0") m_loginData->IP = ip;
  m_loginData->Port = port;
  m_loginData->Username = username;
  m_loginData->Password = password;
  SetLoginData(m_loginData);
}

bool AdminClient::IsBusy() const { return m_busy || (m_transport && m_transport->busy()); }

std::string AdminClient::unreachableText() const {
  return "The remote admin server at " + m_url +
         " is unreachable! Make sure you have TCP/IP network access and there is no firewall "
         "blocking the connection to the server listening IP/port.";
}

std::string AdminClient::timedOutText() const {
  return "The connection to the remote admin server at " + m_url + " timed out!";
}

std::string AdminClient::invalidAnswerText() const {
  return "The remote admin server at " + m_url + " returned invalid response!";
}

bool AdminClient::Execute(const BVData& request, BVData& response) {
  if (IsBusy()) {
    response = BVData(request.typeName(), false);
    return false;
  }
  OverrideCursor cursor(Qt::WaitCursor);
  m_busy = true;
  m_responseText.clear();
  std::string receivedType;
  response = SendRequest(request, receivedType);
  m_busy = false;

  const std::string_view type = response.typeName();
  // An ERROR or a wrong type shows a box only when the previous call had not already failed, then
  // mutes; a warning or a success unmutes, so two failed calls in a row give one box.
  if (shell::SameText(type, "ERROR")) {
    if (!m_errorsMuted)
      ShowGuiErrorBox(QStringLiteral("Error in response from server: ") +
                      q(response.getValue("errorMessage")));
    m_errorsMuted = true;
    return false;
  }
  if (shell::SameText(type, "WARNING_TYPE")) {
    if (!m_errorsMuted)
      ShowInfoBox(WarningBoxText(m_loginData ? m_loginData->Username : std::string(),
                                 response.getValue("warningMessage")));
    m_errorsMuted = false;
    return true;
  }
  // The box names the type the parser reported, and falls back to the response's own type when
  // none was reported.
  if (type != request.typeName()) {
    if (!m_errorsMuted)
      ShowGuiErrorBox(QStringLiteral("Error in response type from server. Expected : ") +
                      q(std::string(request.typeName())) + QStringLiteral(",Received: ") +
                      q(receivedType.empty() ? std::string(type) : receivedType));
    m_errorsMuted = true;
    return false;
  }
  m_errorsMuted = false;
  return true;
}

BVData AdminClient::SendRequest(const BVData& request, std::string& receivedType) {
  const std::string user = m_loginData ? m_loginData->Username : std::string();
  const std::string password = m_loginData ? m_loginData->Password : std::string();
  const auto body = AdminEnvelope::buildRequest(user, password, request);
  if (!body) return AdminEnvelope::makeError(protocol::kInvalidRequestBytesText);
  if (!Post(*body)) return AdminEnvelope::makeError(m_lastError);
  return ParseResponse(receivedType);
}

bool AdminClient::Post(const std::string& body) {
  m_succeeded = false;
  std::optional<AdminReply> reply;
  QEventLoop loop;
  // The callback holds locals by reference, so it must never run after Post returns: the paths
  // that leave without a reply either never started the exchange or cancel it.
  const bool started = m_transport->post(m_url, body, [&reply, &loop](AdminReply r) {
    reply = std::move(r);
    loop.quit();
  });
  if (!started) {
    m_lastError = unreachableText();
    return false;
  }
  // Skipping exec when the reply is already there matters: a quit made before exec does not end a
  // later exec. Meanwhile user input stays queued, but timers and posted calls run.
  if (!reply) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!reply) {
    // The wait was ended from outside (the program is quitting): give the request up.
    m_transport->cancel();
    m_lastError = timedOutText();
    return false;
  }
  // Only Done stores the answer and sets success; every other kind leaves its failure text for
  // SendRequest to turn into an error response.
  switch (reply->kind) {
    case AdminReply::Kind::Done:
      m_responseText = std::move(reply->body);
      m_succeeded = true;
      break;
    case AdminReply::Kind::HostUnreachable:
      m_lastError = unreachableText();
      break;
    case AdminReply::Kind::TimedOut:
      m_lastError = timedOutText();
      break;
    case AdminReply::Kind::HttpError:
      m_lastError = invalidAnswerText();
      break;
  }
  return m_succeeded;
}

BVData AdminClient::ParseResponse(std::string& receivedType) const {
  return AdminEnvelope::parseResponse(m_responseText, &receivedType);
}

}  // namespace bv::gui
