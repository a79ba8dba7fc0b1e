// AdminClient: the program's one way to talk to the engine. Every window builds a request
// (BVData of a request type), calls Execute and, on true, reads the response's fields.
// Each call is one request document (AdminEnvelope) carried by the transport (one HTTP
// POST); every request carries the administrator's name and password.
//
//   BVData req(MessageType::GET_FTP_STATUS, true);
//   req.set(Field::serverName, "Default");
//   BVData resp(MessageType::GET_FTP_STATUS, false);
//   if (!TheAdminClient().Execute(req, resp)) return;   // the client showed the reason
//   int n = resp.getNumberOr(Field::clientCount, 0);
//
// Rules of Execute:
// - Synchronous for the caller: it waits in a local Qt loop that leaves user input
//   queued, so timers, paints and posted calls still run meanwhile. Code that runs then
//   must look at IsBusy(); a nested Execute is refused at once (false, an empty response
//   of the request's type, no box), never queued.
// - It reports failures itself: ERROR answers, transport failures and answers of the
//   wrong type give an error box and false; WARNING_TYPE gives an information box and
//   true. The box puts a rights refusal as one ("This operation may not be supported for
//   the user: ..."); any other warning is what happened to the request and is shown as
//   the engine worded it (a configuration that cannot be written: with where to look).
//   After an error box further errors stay silent (ErrorsMuted) until a call succeeds or
//   is answered with a warning.
// - Every way out leaves the client idle: busy low, wait cursor gone, the transport
//   done or cancelled. A caller's window may have been closed meanwhile: hold QPointers
//   across the call.
//
// Owner: main() makes the one instance (TheAdminClient) before any window and frees it
// after the last; tests install their own. Main thread only.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "gui/shell/AdminTransport.h"
#include "protocol/BVData.h"

namespace bv::gui {

// The four texts of the one connection, as typed (password in clear).
struct LoginData {
  std::string IP, Port, Username, Password;
};

class AdminClient {
 public:
  explicit AdminClient(std::unique_ptr<AdminTransport> transport);
  ~AdminClient();
  AdminClient(const AdminClient&) = delete;
  AdminClient& operator=(const AdminClient&) = delete;

  // Keeps the record (not owned; it outlives the connection) and builds the URL.
  void SetLoginData(LoginData* loginData);
  // The endpoint moved: "0.0.0.0" keeps the current IP. Writes into the LoginData record.
  void ChangeServer(const std::string& ip, const std::string& port, const std::string& username,
                    const std::string& password);
  bool IsBusy() const;
  bool ErrorsMuted() const { return m_errorsMuted; }
  const std::string& Url() const { return m_url; }
  const LoginData* loginData() const { return m_loginData; }

  // See the rules above. response is replaced on every path.
  bool Execute(const protocol::BVData& request, protocol::BVData& response);

  // Texts of the failures (also used by tests).
  std::string unreachableText() const;
  std::string timedOutText() const;
  std::string invalidAnswerText() const;

 private:
  protocol::BVData SendRequest(const protocol::BVData& request, std::string& receivedType);
  bool Post(const std::string& body);
  protocol::BVData ParseResponse(std::string& receivedType) const;

  bool m_succeeded = false;
  std::string m_lastError;
  std::string m_url;
  std::string m_responseText;
  bool m_busy = false;
  std::unique_ptr<AdminTransport> m_transport;
  LoginData* m_loginData = nullptr;
  bool m_errorsMuted = false;
};

// What the information box of a WARNING_TYPE answer says (see the rules above), for the
// administrator of that name.
QString WarningBoxText(const std::string& user, const std::string& warning);

// The program's client; SetTheAdminClient installs it (not owned).
AdminClient& TheAdminClient();
bool HaveAdminClient();
void SetTheAdminClient(AdminClient* client);

}  // namespace bv::gui
