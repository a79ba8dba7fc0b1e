// TDXISAPI: the extension host of one web server. It runs requests through
// extension libraries (BvIsapi.h) and answers their callbacks.
//
// API summary
//   TDXISAPI host;                                   // one per running web server
//   host.SetGetVariable(handler);                    // server variables (not INSTANCE_ID)
//   host.SetReadSocketTimeout(ms);                   // bound of each send and receive
//   host.RegisterDLL(path) / host.UnRegisterDLL(path);   // preload / release
//   std::string message;
//   bool ok = host.Execute(connection, dllPath, method, query, pathInfo,
//                          pathTranslated, contentType, std::move(body), totalBytes, message);
//
// Rules of a request (Execute)
//   - The library comes from the process-wide cache (TDXDLLManager); a library
//     that is not registered is loaded by its first request and stays loaded.
//     GetExtensionVersion ran once after the load; its description starts the
//     message.
//   - Failures answer false with the message: "<dll> was not registered! (<why>)",
//     "<dll> does not export "GetExtensionVersion"" (or "HTTPExtensionProc"),
//     "<dll> Version Hook Refused", "<description> err: <log data>[ #<errno>
//     <text>]" for HSE_STATUS_ERROR, "<description> returned unknown status <log
//     data>", "<dll> err: <what>" when HttpExtensionProc throws. Success answers
//     true with "<description> ok: <log data>".
//   - HSE_STATUS_PENDING: Execute waits on a steady clock until the extension
//     sends DONE_WITH_SESSION, the pending time-out (30 s) passes or the host is
//     stopped (AbortRequests), and answers true in every case. After a time-out the request is closed: later callbacks
//     for it answer FALSE and never reach the connection.
//   - When Execute returns, no callback is inside the connection and none will
//     come: the caller may free the connection.
//   - No exception crosses into an extension, and none leaves Execute.
//
// Several web servers share the library cache, the request table and the filter
// list: they live from the first host to the last (see TDXDLLManager for when
// libraries unload). Stop order: AbortRequests (the workers come out of their
// pending waits), stop and join the workers that call Execute, then destroy the
// host.
//
// Threads: Execute runs on many worker threads at once; the setters may be called
// from any thread (Execute copies the events when it starts). Owner: the web
// server thread that creates it; it frees it after joining its workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/web/isapi/IsapiConnection.h"
#include "engine/web/isapi/TDXComponent.h"
#include "engine/web/isapi/TDXFilterList.h"

namespace bv::isapi {

class TDXDLLManager;
struct TDXISAPIShared;
struct TDXThreadRecord;

class TDXISAPI : public TDXComponent {
 public:
  static constexpr std::chrono::milliseconds kPendingTimeout{30000};

  TDXISAPI();
  ~TDXISAPI() override;

  // ---- Published properties --------------------------------------------------
  void SetGetVariable(TDX_GetServerVariable handler);
  void SetNeedHeaderForRedirect(TDX_RedirectHeader handler);
  // A header builder for every connection of this host. A connection's own
  // IsapiConnection::BuildISAPIHeader wins over it (set per request, so workers
  // of one server never use each other's builder).
  void SetNeedHeader(TDX_BuildHeader handler);
  void SetReadSocketTimeout(int32_t milliseconds);
  int32_t GetReadSocketTimeout() const;
  // How long a pending request is waited for; the default kPendingTimeout.
  void SetPendingTimeout(std::chrono::milliseconds timeout);

  // ---- Libraries ---------------------------------------------------------------
  bool RegisterDLL(const std::string& path);
  bool UnRegisterDLL(const std::string& path);
  TDXDLLManager& DLLManager() const;

  // logData (when given) receives the log data the extension left in the control
  // block, whatever the outcome ("" when it did not run).
  bool Execute(IsapiConnection& connection, const std::string& dllPath, const std::string& method,
               const std::string& queryString, const std::string& pathInfo, const std::string& pathTranslated,
               const std::string& contentType, std::string body, uint32_t totalBytes, std::string& message,
               std::string* logData = nullptr);

  // Stop of the web server: every pending wait of this host ends now (the requests
  // are given up on as after a time-out) and so does every later one; Stopping()
  // turns true, for connections that bound their own sends and receives by it.
  void AbortRequests();
  const std::atomic<bool>& Stopping() const { return stopping_; }

  // ---- Filter host ---------------------------------------------------------------
  void AddFilter(const std::string& path);
  bool RemoveFilter(const std::string& path);
  void RegisterFilters(std::string& errors);
  void UnRegisterFilters(std::string& errors);
  void ServerStartEvent(std::string& errors) { RegisterFilters(errors); }
  void ServerStopEvent(std::string& errors) { UnRegisterFilters(errors); }
  int FilterCount() const;
  void SetServerVariableProc(TDX_FilterGetServerVariable proc);  // process-wide
  TDX_FilterGetServerVariable GetServerVariableProc() const;

  // Notification points for the web connection; each answers the filters' status
  // (SF_STATUS_REQ_NEXT_NOTIFICATION when no filter took part).
  DWORD ServerRawRead(IsapiConnection& connection, void* data, DWORD& size, DWORD bufferSize);
  DWORD ServerPreprocHeaderEvent(IsapiConnection& connection, THeaderInfo& headers);
  DWORD ConvertedURL2Physical(IsapiConnection& connection, const std::string& url, std::string& physicalPath);
  DWORD ServerEndOfRequest(IsapiConnection& connection);
  DWORD ServerEndSession(IsapiConnection& connection);

 private:
  TDXFilterRequest filterRequest(IsapiConnection& connection) const;

  std::shared_ptr<TDXISAPIShared> shared_;
  TDX_GetServerVariable getVariable_;
  TDX_RedirectHeader needHeaderForRedirect_;
  TDX_BuildHeader needHeader_;
  int32_t readSocketTimeout_ = 30000;
  std::chrono::milliseconds pendingTimeout_ = kPendingTimeout;
  std::atomic<bool> stopping_{false};
  std::vector<std::shared_ptr<TDXThreadRecord>> running_;  // inside Execute; under Lock()
};

}  // namespace bv::isapi
