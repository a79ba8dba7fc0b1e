// THttpConnection / THttpMTConnection: one connection of an HTTP server component.
//
// The connection reads raw bytes from its socket and feeds them to an HttpRequestReader,
// which cuts them into request line, header lines and body. For each request the
// connection checks the credentials (HttpConnectionAuth.cpp), fires the server's GET,
// HEAD or POST event (through the server it is bound to, THttpServerLink) and answers: a
// fixed error page (403, 404, 501, 401), a document with its byte ranges, a directory
// list, or what the application sends with AnswerStream/AnswerString/AnswerPage
// (HttpConnectionAnswers.cpp, HttpConnectionDirList.cpp). An accepted POST body arrives
// through OnPostedData; the handler reads it with Receive (which then reads body bytes
// only, never the next request) and answers once it has it all.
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
//   - a protected server's ledger (SetLedgerPhase) knows whether the connection waits
//     for a request, works on one, moves a transfer (a body arriving, an answer the
//     client takes slowly) or idles between two, for the room it makes;
//   - a stream answer (SendStream: documents, lists, AnswerStream) goes out as the socket
//     drains: file bytes through sendfile where the socket allows it, other bytes in
//     blocks of kDocBlockSize, at most kDocEventBudget bytes per event before the
//     connection lets the others of its thread run; the body is never held whole;
//   - a stream that ends before the length its header announced (a file that shrank)
//     aborts the connection, so the client sees the answer cut short, never a hang;
//   - documents are opened below DocDir: a path or a symbolic link that leads out of it
//     is not served unless hoAllowOutsideRoot is set; only regular files are documents.
//
// THttpConnection runs on the thread of its THttpServer; THttpMTConnection on the thread
// that made it (a web server's carrier, or a worker the connection moved to). The listening server owns the connection object and frees it after its
// session closed. Use a connection only on its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/http/HtmlPageProducer.h"
#include "engine/net/http/HttpRange.h"
#include "engine/net/http/HttpRequestReader.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/net/sockets/ConnectionLedger.h"
#include "engine/net/sockets/TNetStream.h"
#include "engine/net/sockets/TWSocketMTServer.h"
#include "engine/net/sockets/TWSocketServer.h"
#include "platform/FdGuard.h"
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
enum THttpSendType { httpSendHead, httpSendDoc };
enum TAuthenticationType { atNone, atBasic, atDigest };
enum TAuthDigestMethod { daAuth, daAuthInt, daBoth };

// Bytes of a stream answer read per block (streams that cannot go through sendfile),
// and the bytes one event may move before the connection yields to the others on its
// thread (also the largest sendfile step: a curl client on loopback took a 1 GiB answer
// faster in 2 MiB steps than in 4 MiB ones).
inline constexpr std::size_t kDocBlockSize = 64 * 1024;
inline constexpr int64_t kDocEventBudget = 2 * 1024 * 1024;

// A body that was not accepted is read and dropped up to this size while the connection
// stays open; a longer one closes the connection after the answer.
inline constexpr std::int64_t kMaxDiscardBytes = 1024 * 1024;
inline constexpr int kDefaultIdleTimeoutMs = 120000;

class THttpConnectionBase;

// One entry of a generated directory list. Times are the entry's last write in the
// local time of that instant; the size is SizeHigh * 2^32 + SizeLow.
struct THttpDirEntry {
  bool Visible = true;
  std::string Name;
  uint32_t SizeLow = 0, SizeHigh = 0;
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  bool VolumeId = false, Directory = false, ReadOnly = false, SysFile = false, Hidden = false;
  uint64_t Size() const { return (static_cast<uint64_t>(SizeHigh) << 32) | SizeLow; }
};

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
  virtual void TriggerFilterDirEntry(THttpConnectionBase* /*client*/, THttpDirEntry& /*entry*/) {}
  // Authentication: the settings each request starts from (left unchanged: none), and
  // the three events.
  virtual void GetAuthSettings(TAuthenticationType& /*type*/, std::string& /*realm*/,
                               TAuthDigestMethod& /*method*/) const {}
  virtual void TriggerAuthGetPassword(THttpConnectionBase* /*client*/, std::string& /*password*/) {}
  virtual void TriggerAuthResult(THttpConnectionBase* /*client*/, bool /*success*/) {}
  virtual void TriggerAuthGetType(THttpConnectionBase* /*client*/) {}
};

using THttpGetRowDataEvent = std::function<void(THttpConnectionBase* Sender, const std::string& TableName, int Row,
                                                TStringIndex& TagData, bool& More, void* UserData)>;

// The socket-independent face of a connection: the request fields, the answer calls and
// the few socket operations an application uses. The socket forms below implement it.
class THttpConnectionBase {
 public:
  virtual ~THttpConnectionBase();

  // ---- the current request ----------------------------------------------------------
  THttpConnectionState State = hcRequest;
  std::string Method, Path, Params, Version;
  HeaderLines RequestHeader;
  int64_t RequestContentLength = 0;  // the announced body length (0 when none)
  std::string RequestContentType, RequestAccept, RequestReferer, RequestAcceptLanguage,
      RequestAcceptEncoding, RequestUserAgent, RequestAuth, RequestCookies, RequestHost,
      RequestHostName, RequestHostPort, RequestConnection;
  bool KeepAlive = false;
  bool AcceptPostedData = false;
  // The application holds off reading an accepted body for a while (its socket paused):
  // the bytes already received wait for ReceiveBody instead of being dropped as unread.
  bool BodyOnHold = false;
  std::string Document;  // DocDir + the decoded path, normalised
  bool OutsideRoot = false;
  THttpRangeList RangeList;  // the Range header's ranges

  // ---- authentication of the current request (HttpConnectionAuth.cpp) ------------------
  // Scheme, realm and qop offer of this request, copied from the server at its start;
  // OnAuthGetType may change the first two.
  TAuthenticationType AuthType = atNone;
  std::string AuthRealm = "realm";
  TAuthDigestMethod AuthDigestMethod = daAuth;
  std::string AuthUserName, AuthPassword;
  bool Authenticated = true;
  // The Digest side of the request: the fields of its credentials, what auth-int
  // digests for the body (Entity, empty), the nonce and opaque of the last challenge.
  // Made by the first request that uses Digest (most connections never do).
  struct TAuthDigestFields {
    std::string Realm, Uri, Nonce, Qop, Nc, Cnonce, Response, Opaque, Algorithm;
    std::string Entity;
    std::string ServerNonce, ServerOpaque;
  };
  TAuthDigestFields& AuthDigest() {
    if (!authDigest_) authDigest_ = std::make_unique<TAuthDigestFields>();
    return *authDigest_;
  }
  // The nonce of the credentials was issued here but is too old: the next challenge
  // says stale, so the client retries with the new nonce without asking its user.
  bool AuthDigestStale = false;

  // ---- settings copied from the server ------------------------------------------------
  THttpServerLink* HttpServer = nullptr;
  std::string DocDir, TemplateDir, DefaultDoc;
  // DocDir opened as a folder, shared by the connections of one server (one descriptor
  // for all of them); opened by the connection itself when the server gives none.
  std::shared_ptr<plat::FdGuard> DocDirHandle;
  THttpOptions Options = 0;
  int IdleTimeoutMs = kDefaultIdleTimeoutMs;
  int RequestTimeoutMs = 0;  // 0: no limit
  // The longest body a request may announce (a longer one gets 400); read when the
  // connection starts.
  int64_t MaxContentLength = std::numeric_limits<int32_t>::max();


  // The server's admission ledger and this connection's entry in it (none: not tracked).
  // The connection tells it what it does: Waiting while a request's head is arriving,
  // Transfer while an accepted body arrives or the client takes the answer more slowly
  // than it is sent (SendBlocked), Busy from a whole request to the end of its answer,
  // Idle between requests. The owner enters and removes the entry.
  ConnectionLedger* Ledger = nullptr;
  ConnectionLedger::Entry* LedgerEntry = nullptr;
  void SetLedgerPhase(ConnectionLedger::Phase p) {
    if (Ledger && LedgerEntry) Ledger->SetPhase(LedgerEntry, p);
  }
  // A move of the request's transfer for the ledger (NoteProgress): body bytes that came
  // (counted here). What the client takes of an answer held up by its socket is told by
  // whoever watches the socket (WatchSocket).
  void NoteTransferStep(int64_t bytes);
  // The accepted body of the current request: when it was accepted and how many of its
  // bytes have come since (a reader of a slow body judges its rate by them).
  std::chrono::steady_clock::time_point BodyAcceptedAt() const { return bodyAcceptedAt_; }
  int64_t BodyBytesReceived() const { return bodyBytes_; }

  // The owner's data for this connection; freed with the connection at the latest.
  std::shared_ptr<void> Tag;

  // ---- the answer being sent (HttpConnectionAnswers.cpp) -------------------------------
  // The body of the next (or current) stream answer; freed when the answer is complete.
  std::unique_ptr<TNetStream> DocStream;
  std::vector<char> DocBuf;  // block buffer, allocated by the first block answer
  int64_t DataToSend = 0;    // body bytes of the answer
  int64_t DataSent = 0;      // body bytes taken from DocStream so far
  Httpsrv::TDateTime LastModified = 0;  // of the document (UTC), 0 when none
  std::string AnswerContentType;
  // Rows of the page producer's TABLE_ROWS blocks; bound by the application.
  THttpGetRowDataEvent OnGetRowData;

  // ---- answers -----------------------------------------------------------------------------
  // Sends DocStream with the status line Version + " " + status (" 200 OK" when empty),
  // "Content-Type", "Connection: Keep-Alive"/"Close", "Content-Length", header (lines
  // ending CR LF) and an empty line. Flags becomes hgWillSendMySelf.
  void AnswerStream(THttpGetFlag& flags, std::string_view status, std::string_view contentType,
                    std::string_view header);
  // The same with body as DocStream.
  void AnswerString(THttpGetFlag& flags, std::string_view status, std::string_view contentType,
                    std::string_view header, std::string_view body);
  // The same with the page produced from HtmlFile (under TemplateDir) as a text/html body.
  void AnswerPage(THttpGetFlag& flags, std::string_view status, std::string_view header,
                  const std::string& HtmlFile, void* UserData, const THttpTags& Tags);
  void HtmlPageProducerToStream(const std::string& HtmlFile, void* UserData, const THttpTags& Tags,
                                TNetStream& DestStream);
  void HtmlPageProducerToString(const std::string& HtmlFile, void* UserData, const THttpTags& Tags,
                                std::string& Result);
  virtual void TriggerGetRowData(const std::string& TableName, int Row, TStringIndex& TagData, bool& More,
                                 void* UserData);

  // Queues header text, sent before the next stream body (or with the next answer).
  void SendHeader(std::string_view text);
  // Sends DocStream (an empty one when there is none) as the body after what SendHeader
  // queued; the request is done once it has left.
  virtual void SendStream();
  // Moves the stream answer on; runs from SendStream and whenever the socket drained
  // while the answer is on its way. An override sends the body its own way and calls
  // FinishStream once all of it is handed to the socket (or AbortStream when it cannot
  // be sent whole); the request is then done once the socket has emptied.
  virtual void ConnectionDataSent();
  // The file Document with its type, date, length and byte ranges (200, 206 or 416).
  virtual void SendDocument(THttpSendType SendType);
  // A generated list of the folder Document (HttpConnectionDirList.cpp).
  virtual void SendDirList(THttpSendType SendType);
  virtual void BuildDirList(std::string& Body);
  virtual std::string FormatDirEntry(const THttpDirEntry& DirEntry);
  virtual void TriggerFilterDirEntry(THttpDirEntry& DirEntry);
  static std::string DocumentToContentType(std::string_view FileName) {
    return Httpsrv::DocumentToContentType(FileName);
  }

  virtual void Answer403();
  virtual void Answer404();
  virtual void Answer501();
  virtual void Answer401();

  // ---- authentication (HttpConnectionAuth.cpp) -------------------------------------------
  // Sets Authenticated from the request's Authorization value.
  virtual void AuthCheckAuthenticated();
  virtual void TriggerAuthGetPassword(std::string& Password);
  void TriggerAuthResult(bool Success);
  void TriggerAuthGetType();
  bool AuthBasicGetParams();
  bool AuthBasicCheckPassword(const std::string& Password) const;
  // False also for a response made for another realm than DigestRealm's.
  bool AuthDigestGetParams();
  bool AuthDigestCheckPassword(const std::string& Password);
  // The realm this request's challenge names: the server's setting (AuthRealm) here.
  virtual std::string DigestRealm();

  // The application has read the whole accepted body.
  void PostedDataReceived();
  // True while an answer is being sent.
  bool Answering() const { return answering_; }
  // The answer waits on the client: what was sent has not all been taken (the socket is
  // full). The ledger then counts the connection as a Transfer, in use while the client
  // takes bytes, unused once it takes none.
  bool SendBlocked() const { return answering_ && sendBlocked_; }
  // Between two requests: no answer going out, no byte of a next request received (nor
  // a body waiting), the reader at the start of a request (or not made yet).
  bool BetweenRequests() const;
  // The connection closes once the answer being sent has left.
  bool ClosesAfterAnswer() const;

  // ---- socket operations --------------------------------------------------------------------
  // During an accepted body: reads body bytes only (0 when none are waiting).
  virtual int ReceiveBody(void* buffer, int length);
  // During an accepted body, for a handler that reads the body itself without giving
  // its thread back to the events (it waits for the socket between calls): moves what
  // has arrived into the body, without waiting. The body bytes waiting for
  // ReceiveBody; 0 when none has come yet; kBodyComplete once the whole body has been
  // read (also when no body is being received); kBodyBroken when the connection
  // failed or closed before the end of the body.
  static constexpr int kBodyComplete = -1, kBodyBroken = -2;
  int PullBody();
  virtual std::string PeerAddress() = 0;
  virtual void AbortConnection() = 0;
  virtual void CloseConnection() = 0;  // graceful, after what is queued has left

 protected:
  // Socket side, implemented by the socket forms.
  virtual void SendBytes(std::string_view bytes) = 0;
  // The answer's last bytes, when the connection closes after it.
  virtual void SendBytesBeforeClose(std::string_view bytes) { SendBytes(bytes); }
  virtual bool SendBufferEmpty() const = 0;
  virtual bool SocketOpen() const = 0;
  virtual int ReadSocket(char* buffer, int length) = 0;  // >0 bytes, 0 EOF, <0 nothing
  virtual bool SocketInputMayWait() const { return true; }  // false: a read would find nothing
  virtual void PostRequestDone() = 0;
  virtual std::string ServerPort() const = 0;

  // Sends count bytes of file fd from offset straight to the socket (sendfile): the
  // bytes taken (> 0); kSendFileWait when the socket holds queued bytes or is full (a
  // drain event follows); kSendFileUnsupported when this socket cannot send so (the caller copies
  // blocks); kSendFileEnd when the file holds no byte at offset; kSendFileError.
  static constexpr int64_t kSendFileWait = 0, kSendFileUnsupported = -1, kSendFileEnd = -2, kSendFileError = -3;
  virtual int64_t SendFileBytes(int /*fd*/, int64_t /*offset*/, int64_t /*count*/) { return kSendFileUnsupported; }
  // The same for count bytes in memory that stay where they are (TNetStream::MemorySlice).
  virtual int64_t SendMemoryBytes(const char* /*data*/, int64_t /*count*/) { return kSendFileUnsupported; }
  // From BeginFileBytes until EndFileBytes the socket holds part-filled segments back, so
  // the header and the file bytes after it leave in full segments; EndFileBytes lets
  // the last one go.
  virtual void BeginFileBytes() {}
  virtual void EndFileBytes() {}
  // The clock the Digest nonces are issued and checked by.
  virtual std::time_t AuthNow() const { return std::time(nullptr); }

  // Called by the socket forms.
  void InitReader();
  void OnSocketData();     // bytes may be readable
  void OnSocketDrained();  // the send buffer is empty
  void NoteSendBlocked(bool blocked);
  void OnSocketActivity() { lastActivity_ = std::chrono::steady_clock::now(); }
  bool IdleExpired() const;
  bool RequestExpired() const;
  int TickPeriodMs() const;

  // Version as the status line echoes it.
  std::string_view AnswerVersion() const;
  // Starts a stream answer of toSend body bytes from DocStream after the queued header.
  void StartStream(int64_t toSend);
  // The body of the stream answer has been handed to the socket; frees DocStream.
  void FinishStream();
  // The body cannot be sent whole (the document ended early): the connection is cut,
  // the only way to tell the client that the answer is incomplete.
  void AbortStream();

  // An answer has left and the connection stays open; runs after the next request (if
  // already received) has been started.
  virtual void AnswerFinished() {}
  // The answer under way waits for the client to take what the kernel holds.
  virtual void AnswerWaits() {}
  // The wait ends: the socket takes bytes again (still SendBlocked here).
  virtual void AnswerGoesOn() {}

  virtual void ProcessRequest();
  virtual void ProcessGet();
  virtual void ProcessHead();
  virtual void ProcessPost();
  virtual void AnswerReaderError(int status);

 private:
  void ProcessInput();
  void TakeRequest(HttpRequest& r);
  void FinishAnswer();
  void AfterDecision(THttpGetFlag flags, bool isPost, bool isHead);
  // What a GET or HEAD does before the application decides: 403 outside the root unless
  // allowed, the listing of a folder when listings are allowed, else the document.
  THttpGetFlag DefaultGetFlags() const;
  void SendFixed(std::string_view status, std::string_view contentType, std::string_view body,
                 std::string_view extraHeader = {});
  void DeliverBody();
  void StartAnswer(bool closeAfter);
  // Sends bytes after what SendHeader queued.
  void SendQueued(std::string_view bytes);
  // One step of the stream answer; false when it must wait for the socket to drain.
  bool StreamStep(int64_t& budget);
  // Opens Document for the coming SendDocument; false when it is no readable file.
  bool OpenTrialDocument();
  // Opens a path for this request: below DocDir unless outside documents are allowed.
  // -1 with errno when it cannot.
  int OpenForRequest(const std::string& path, int flags);
  // The Digest challenge lines of Answer401.
  std::string DigestChallenge();

  std::unique_ptr<TAuthDigestFields> authDigest_;
  std::unique_ptr<HttpRequestReader> reader_;
  std::string pending_;      // received bytes not yet fed to the reader
  std::size_t pendingHead_ = 0;
  std::string body_;         // body bytes waiting for ReceiveBody
  std::size_t bodyHead_ = 0;
  bool bodyEnded_ = false;
  bool answering_ = false;
  bool sendBlocked_ = false;  // see SendBlocked
  bool closeAfterAnswer_ = false;
  bool streamAnswer_ = false;
  bool streaming_ = false;      // a SendStream body is going out
  bool sendFileOk_ = true;      // the socket takes sendfile
  bool inInput_ = false;
  bool requestOpen_ = false;  // bytes of a request that is not whole yet have arrived
  std::string headQueue_;       // SendHeader text not sent yet
  std::unique_ptr<TNetFileStream> trialDoc_;  // the document ProcessGet opened
  int64_t trialSize_ = 0;                      // its size and last write when opened
  Httpsrv::TDateTime trialTime_ = 0;

  std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point bodyAcceptedAt_{};
  int64_t bodyBytes_ = 0;
  // Body bytes taken from the socket, however they were read: counted for the rate
  // rule, and steps of the transfer for the ledger.
  void CountBodyBytes(std::size_t n);
  std::chrono::steady_clock::time_point requestSince_;
  void NoteRequestProgress();
  // One read from the socket appended to pending_: the count, 0 at the end, below 0 none.
  int ReadPending();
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
  void SendBytesBeforeClose(std::string_view bytes) override;
  void SendOut(std::string_view bytes, bool beforeClose);
  bool SendBufferEmpty() const override { return this->AllSent(); }
  bool SocketOpen() const override;
  int ReadSocket(char* buffer, int length) override;
  bool SocketInputMayWait() const override { return this->InputMayWait(); }
  void PostRequestDone() override;
  std::string ServerPort() const override;
  int64_t SendFileBytes(int fd, int64_t offset, int64_t count) override;
  int64_t SendMemoryBytes(const char* data, int64_t count) override;
  // Both: step() hands bytes to the kernel when the socket may take them straight.
  template <class Step>
  int64_t SendDirect(const Step& step);
  void BeginFileBytes() override;
  void EndFileBytes() override;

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
