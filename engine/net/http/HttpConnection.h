// THttpConnection / THttpMTConnection: one connection of an HTTP server component.
//
// The connection reads raw bytes from its socket and feeds them to an HttpRequestReader,
// which cuts them into request line, header lines and body. For each request the
// connection fires the server's GET, HEAD or POST event (through the server it is bound
// to, THttpServerLink) and answers: a fixed error page (403, 404, 501, 401), or what the
// application sends with AnswerStream/AnswerString. An accepted POST body arrives through
// OnPostedData; the handler reads it with Receive (which then reads body bytes only, never
// the next request) and answers once it has it all.
//
// Rules the reader and the connection keep together:
//   - one request at a time: nothing of the next request is read while an answer is in
//     flight; reading resumes once the answer has left;
//   - a body that is not accepted is counted and discarded (up to kMaxDiscardBytes while
//     the connection stays open) or the connection is closed after the answer; body bytes
//     are never taken for requests;
//   - Content-Length 0 ends a POST body at once (OnPostedData fires with nothing to read);
//   - a bad Content-Length gets 400, any Transfer-Encoding 411, an over-long head 431,
//     each followed by a close;
//   - a connection idle for IdleTimeoutMs (no byte in either direction) is closed, and so
//     is one whose request has not arrived whole RequestTimeoutMs after its first byte
//     (when set: bytes trickling in keep a connection from being idle, not forever);
//   - Evictable() tells a server that needs room which connections hold no request the
//     application is working on: idle ones, those with a request still arriving, and
//     those the application marked Expendable.
//
// THttpConnection runs on the thread of its THttpServer; THttpMTConnection on the worker
// that created it. The listening server owns the connection object and frees it after its
// session closed. Use a connection only on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/http/HttpRequestReader.h"
#include "engine/net/sockets/TWSocketMTServer.h"
#include "engine/net/sockets/TWSocketServer.h"
#include "platform/Timer.h"

namespace bv::net {

enum THttpGetFlag {
  hgSendDoc,
  hgSendStream,
  hgWillSendMySelf,
  hg404,
  hg403,
  hg401,
  hgAcceptData,
  hgSendDirList
};
enum THttpConnectionState { hcRequest, hcHeader, hcPostedData };
enum THttpOption : unsigned { hoAllowDirList = 1, hoAllowOutsideRoot = 2 };
using THttpOptions = unsigned;

// A body that was not accepted is read and dropped up to this size while the connection
// stays open; a longer one closes the connection after the answer.
inline constexpr std::int64_t kMaxDiscardBytes = 1024 * 1024;
inline constexpr int kDefaultIdleTimeoutMs = 120000;

class THttpConnectionBase;

// What a connection needs of its server: the server-level events and settings. Both
// server forms implement it.
class THttpServerLink {
 public:
  virtual ~THttpServerLink() = default;
  virtual void TriggerGetDocument(THttpConnectionBase* client, THttpGetFlag& flags) = 0;
  virtual void TriggerHeadDocument(THttpConnectionBase* client, THttpGetFlag& flags) = 0;
  virtual void TriggerPostDocument(THttpConnectionBase* client, THttpGetFlag& flags) = 0;
  virtual void TriggerPostedData(THttpConnectionBase* client, uint16_t error) = 0;
  virtual void TriggerHttpRequestDone(THttpConnectionBase* client) = 0;
  virtual void TriggerBeforeProcessRequest(THttpConnectionBase* client) = 0;
};

// The socket-independent face of a connection: the request fields, the answer calls and
// the few socket operations an application uses. The socket forms below implement it.
class THttpConnectionBase {
 public:
  virtual ~THttpConnectionBase() = default;

  // ---- the current request ----------------------------------------------------------
  THttpConnectionState State = hcRequest;
  std::string Method, Path, Params, Version;
  std::vector<std::string> RequestHeader;
  int32_t RequestContentLength = 0;  // the announced body length (0 when none)
  std::string RequestContentType, RequestAccept, RequestReferer, RequestAcceptLanguage,
      RequestAcceptEncoding, RequestUserAgent, RequestAuth, RequestCookies, RequestHost,
      RequestHostName, RequestHostPort, RequestConnection;
  bool KeepAlive = false;
  bool AcceptPostedData = false;
  std::string Document;  // DocDir + the decoded path, normalised
  bool OutsideRoot = false;

  // ---- settings copied from the server ------------------------------------------------
  THttpServerLink* HttpServer = nullptr;
  std::string DocDir, TemplateDir, DefaultDoc;
  THttpOptions Options = 0;
  int IdleTimeoutMs = kDefaultIdleTimeoutMs;
  int RequestTimeoutMs = 0;  // 0: no limit

  // Set by the application: the connection may be dropped to make room (a refused request
  // whose answer is held back, say).
  bool Expendable = false;
  // No answer is being sent and the application holds no complete request (or the
  // connection is Expendable).
  bool Evictable() const;

  // The owner's data for this connection; freed with the connection at the latest.
  std::shared_ptr<void> Tag;
  // The body of the next stream answer (AnswerStream sends and clears it).
  std::string DocStream;

  // ---- answers -----------------------------------------------------------------------------
  // Sends DocStream with the status line Version + " " + status (" 200 OK" when empty),
  // "Content-Type", "Connection: Keep-Alive"/"Close", "Content-Length", header (lines
  // ending CR LF) and an empty line. Flags becomes hgWillSendMySelf.
  void AnswerStream(THttpGetFlag& flags, std::string_view status, std::string_view contentType,
                    std::string_view header);
  void AnswerString(THttpGetFlag& flags, std::string_view status, std::string_view contentType,
                    std::string_view header, std::string_view body);
  virtual void Answer403();
  virtual void Answer404();
  virtual void Answer501();
  virtual void Answer401();

  // The application has read the whole accepted body.
  void PostedDataReceived();
  // True while an answer is being sent.
  bool Answering() const { return answering_; }

  // ---- socket operations --------------------------------------------------------------------
  // During an accepted body: reads body bytes only (0 when none are waiting).
  virtual int ReceiveBody(void* buffer, int length);
  virtual std::string PeerAddress() = 0;
  virtual void AbortConnection() = 0;
  virtual void CloseConnection() = 0;  // graceful, after what is queued has left

 protected:
  // Socket side, implemented by the socket forms.
  virtual void SendBytes(std::string_view bytes) = 0;
  virtual bool SendBufferEmpty() const = 0;
  virtual bool SocketOpen() const = 0;
  virtual int ReadSocket(char* buffer, int length) = 0;  // >0 bytes, 0 EOF, <0 nothing
  virtual void PostRequestDone() = 0;
  virtual std::string ServerPort() const = 0;

  // Called by the socket forms.
  void InitReader();
  void OnSocketData();     // bytes may be readable
  void OnSocketDrained();  // the send buffer is empty
  void OnSocketActivity() { lastActivity_ = std::chrono::steady_clock::now(); }
  bool IdleExpired() const;
  bool RequestExpired() const;
  int TickPeriodMs() const;

  virtual void ProcessRequest();
  virtual void ProcessGet();
  virtual void ProcessHead();
  virtual void ProcessPost();
  virtual void AnswerReaderError(int status);

 private:
  void ProcessInput();
  void TakeRequest(const HttpRequest& r);
  void FinishAnswer();
  void AfterDecision(THttpGetFlag flags, bool isPost, bool isHead);
  // What a GET or HEAD does before the application decides: 403 outside the root unless
  // allowed, the listing of a folder when listings are allowed, else the document.
  THttpGetFlag DefaultGetFlags() const;
  void SendFixed(std::string_view status, std::string_view contentType, std::string_view body);
  void DeliverBody();
  void StartAnswer(bool closeAfter);

  std::unique_ptr<HttpRequestReader> reader_;
  std::string pending_;      // received bytes not yet fed to the reader
  std::size_t pendingHead_ = 0;
  std::string body_;         // body bytes waiting for ReceiveBody
  std::size_t bodyHead_ = 0;
  bool bodyEnded_ = false;
  bool answering_ = false;
  bool closeAfterAnswer_ = false;
  bool streamAnswer_ = false;
  bool inInput_ = false;
  bool requestOpen_ = false;  // bytes of a request that is not whole yet have arrived
  std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point requestSince_;
  void NoteRequestProgress();
};

// Socket form: Base is TWSocketClient (THttpConnection) or TWSocketMTClient
// (THttpMTConnection); Owner its listening server.
template <class Base, class Owner>
class THttpConnectionT : public Base, public THttpConnectionBase {
 public:
  explicit THttpConnectionT(Owner* owner);
  ~THttpConnectionT() override;

  std::string PeerAddress() override { return this->GetPeerAddr(); }
  void AbortConnection() override { this->Abort(); }
  void CloseConnection() override;
  void StartConnection() override;

 protected:
  void SendBytes(std::string_view bytes) override;
  bool SendBufferEmpty() const override { return this->AllSent(); }
  bool SocketOpen() const override;
  int ReadSocket(char* buffer, int length) override;
  void PostRequestDone() override;
  std::string ServerPort() const override;

  bool TriggerDataAvailable(uint16_t error) override;
  void TriggerDataSent(uint16_t error) override;
  void TriggerSendData(int bytes) override;
  void TriggerSessionClosed(uint16_t error) override;
  void WndProc(plat::Message& msg) override;

 private:
  void OnIdleTick();
  std::unique_ptr<plat::Timer> idleTimer_;
};

class THttpConnection : public THttpConnectionT<TWSocketClient, TCustomWSocketServer> {
 public:
  using THttpConnectionT::THttpConnectionT;
};
class THttpMTConnection : public THttpConnectionT<TWSocketMTClient, TCustomWSocketMTServer> {
 public:
  using THttpConnectionT::THttpConnectionT;
};

extern template class THttpConnectionT<TWSocketClient, TCustomWSocketServer>;
extern template class THttpConnectionT<TWSocketMTClient, TCustomWSocketMTServer>;

}  // namespace bv::net
