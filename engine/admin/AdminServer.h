// AdminServer: the administration endpoint. One XML request per HTTP POST (any path), one
// XML answer in the same HTTP response; GET and HEAD get 403. A body may be up to
// 1,048,576 bytes; a longer announced body is refused with the component's default answer
// (404) and the connection closed, its body never read.
//
// The endpoint serves programs, never web pages: a POST that a browser sent for a page
// (it carries Origin, or Sec-Fetch-Site other than "none") gets 403 with a line of plain
// text and the connection closes; its body is never read, so no password is looked at or
// paced and nothing changes.
//
//   AdminServer admin(container);   // loads [AdminServer] and the administrators
//   if (!admin.Start()) ...          // logs "Unable to start Remote Admin Server on port N: <why>"
//   ...
//   admin.Restart();                 // after CHANGE_ADMIN_SETTINGS (posted by the endpoint)
//
// A new address or port set by a request is applied after that request's answer has been
// handed over: the endpoint posts WM_CONTAINER_RESTART_ADMIN to the container's window,
// whose handler calls Restart. Restart closes only the listener; open connections drain.
//
// Passwords are paced per client address as the FTP and web servers pace them
// (shell::HammerPacer, step shell::kHammerPause): a wrong one is answered a step later,
// and during that step no password of the address is looked at: such a request is refused
// when the step ends. So parallel connections guess no faster than one; the service
// thread keeps serving others meanwhile. A connection opened by the engine itself is
// refused.
//
// No flood locks an administrator out: a request must arrive whole within
// kRequestTimeoutMs, and the HTTP component's admission ledger (THttpServerBase::Protect)
// holds kMaxAdminClients: above it a connection nobody uses (idle, or half-sent for a
// while; a connection waiting for a delayed refusal counts as idle) is closed to make room
// for the new one by the ledger's rule, the administrator's own address's too, since a
// flood may come from there; and one address keeps no more than the ledger's cap of
// half-sent connections older than a second. Out of descriptors, the other servers'
// listeners leave the endpoint a few (plat::kEndpointReserve), and the endpoint's own
// connections whose request has not come (nothing of it waiting to be read) are the
// first room for a new one, oldest first: its listener accepts again at once.
//
// Thread: the service thread; everything here and every handler runs on it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/net/http/HttpMTServer.h"
#include "engine/shell/HammerPacer.h"

namespace bv::shell {
class serverContainer;
}

namespace bv::admin {

inline constexpr int64_t kMaxRequestBytes = 1048576;
inline constexpr int kMaxAdminClients = 128;
inline constexpr int kRequestTimeoutMs = 10000;
inline constexpr int kListenBacklog = 1024;

class AdminServer {
 public:
  explicit AdminServer(shell::serverContainer* container);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // False when the endpoint cannot listen, said in one line: "Unable to start Remote
  // Admin Server on port N: <why>" (the engine's log, as an error).
  bool Start();
  void Restart();
  void LoadSettings();
  void SaveSettings();

  const std::string& Addr() const { return http_.Addr(); }
  const std::string& Port() const { return http_.Port(); }
  int BoundPort() const { return http_.BoundPort(); }
  bool Listening() const { return http_.Listening(); }
  void SetPending(std::string addr, std::string port) {
    pendingAddr_ = std::move(addr);
    pendingPort_ = std::move(port);
  }
  std::string IPStatusString;

  AdminPermissions& Admins() { return *admins_; }
  net::THttpServer& Http() { return http_; }

  // Registers the handlers of the endpoint itself (CHECK_CONNECTION, CHANGE_ADMIN_SETTINGS).
  static void RegisterOwnHandlers();

 private:
  void PostDocument(net::THttpConnectionBase* client, net::THttpGetFlag& flags);
  void PostedData(net::THttpConnectionBase* client, uint16_t error);
  void ClientDisconnect(net::THttpConnectionBase* client);
  static void RefuseOwnConnection(net::THttpConnectionBase* client);
  // Out of descriptors, the first room for a new connection: connections whose request
  // has not come whole and of which nothing waits to be read, oldest first (a program
  // sends its request whole as it connects). True when any went.
  bool CloseUnfinishedRequests();
  void SendAnswer(net::THttpConnectionBase* client, std::string answer);
  // Listens on the component's address and port; false with the reason in why.
  bool TryListen(std::string& why);

  shell::serverContainer* container_;
  net::THttpServer http_;
  std::unique_ptr<AdminPermissions> admins_;
  std::unique_ptr<AdminDispatcher> dispatcher_;
  std::string pendingAddr_, pendingPort_;
  // Judges the passwords of each client address.
  shell::HammerPacer refusals_{shell::kHammerPause};
};

}  // namespace bv::admin
