// httpServerClientClass: one client connection of a running web server.
//
// A carrier loop (THTTPThread) accepts the socket and makes the object there; its socket
// events, its window messages and all its request handling run on that carrier, beside
// many other connections, so nothing it does there may block. Idle between requests for
// kParkAfterIdle, it is parked with the server thread (which keeps only its descriptor
// and httpKeptState; the object is freed), and its next request is served by a new
// object on the same carrier. A step that may block (a CGI script, an extension, a
// folder's listing page) first moves the connection to an own worker, a thread it holds
// alone (HoldWorker); once the answer has left it parks at once, so its next request is
// on its carrier again.
//
// The HTTP component below cuts the bytes into requests (with its bounds: 64 KiB of
// head, header lines read strictly, Content-Length checks, 411 for chunked bodies); this
// class reads the head the web server's way and runs the request road:
//
//   ProcessRequest (httpServerClientRequest.cpp)
//     head rules: absolute target, header count, cookies, credentials in the Host value,
//     domain by Host ("Default" when none matches), keep-alive only on "Connection:
//     Keep-Alive", gzip offer, Basic or Digest credentials against the domain's accounts
//     -> admission (the server thread's IP, country and host-name rules)
//     -> the document: the URL path decoded once and normalised under the domain's home
//        folder ('..' clamped at the URL root; '\' and control characters refused)
//     -> the request counted on the account and the address (given back once, by
//        FinishRequest)
//     -> GET / HEAD / POST handler of the server thread (httpServerThreadGet.cpp), which
//        answers with a flag; any other method 501
//   a 401 for credentials that failed waits for the anti-hammering pace of the peer's
//     address (PaceFailedLogin); the connection reads nothing more meanwhile
//   the answer (httpServerClientDocument.cpp, httpServerClientErrors.cpp): a document
//     (cache hit, file through sendfile, range, gzip member, throttled chunks), an error
//     page, a redirect; every answer goes out as a stream answer of the component
//   FinishRequest (here): cache entry released, access-log line, counts given back;
//     runs once per request, when the answer has left or the connection closed.
//
// Reads are bounded in time too: a head must arrive whole within kHeadTimeoutSeconds (of
// the accept for the first request, of its first byte for a later one), and an accepted
// body must keep coming at kMinBodyRate over every kBodyRateWindowSeconds (a slower one,
// not paced by the account's own upload rate, is an attack on the server's connections)
// and never stall longer than kBodyStallSeconds; the server thread's 3-second sweep
// (WM_HTTPCLIENT_CLOSE, lParam 1) closes such a connection, as it closes one idle
// longer than its account's idle time-out (an answer the client has stopped taking is
// idle too: WatchAnswer tells it from one taken slowly). The server's admission ledger
// knows what each connection does (THttpConnectionBase::SetLedgerPhase) and may close it
// to make room (WM_HTTPCLIENT_CLOSE, lParam kCloseToMakeRoom); a transfer that moves,
// however slowly, is never one it closes.
//
// Owner: the listener (the component frees the object after its session closed), or
// the park (httpServerThread::Park frees it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/SharedRecords.h"
#include "engine/shell/TSMThrottle.h"
#include "engine/shell/serverCache.h"
#include "engine/web/TWebConnection.h"
#include "engine/web/httpServer.h"

namespace bv::web {

class httpServerThread;
class THTTPThread;
class httpUpload;

using accounts::httpScriptKind;
using enum accounts::httpScriptKind;

// What running the request's script gave (RunScript).
enum httpScriptAnswer : int {
  kScriptFailed = 0,          // nothing to send: the caller answers 500
  kScriptAnsweredItself = 1,  // the extension has answered the client itself
  kScriptOwnStatus = 2,       // a CGI answer with its own status or a Location
  kScriptBody = 3             // a CGI answer: ScriptOutput under the server's 200 header
};

inline constexpr size_t kMaxHeaderLines = 100;
// How long a thread's connections reuse what was looked up in the settings for a request
// (a type by extension, a script kind, an account's rates) while no administrator changes
// anything, so that requests do not take the settings' locks each time.
inline constexpr auto kSettingsMemo = std::chrono::seconds(1);
inline constexpr int kHeadTimeoutSeconds = 10;
// The longest request body announced (2^50 bytes: whatever a disk takes).
inline constexpr int64_t kMaxWebContentLength = int64_t{1} << 50;
inline constexpr int kBodyStallSeconds = 30;
// The slowest body a client may send (bytes per second over each window): a modem's
// worth; a body paced by the account's own upload rate is judged against half of it.
inline constexpr int64_t kMinBodyRate = 512;
inline constexpr int kBodyRateWindowSeconds = 10;
// WM_HTTPCLIENT_CLOSE's lParam from the admission ledger: close at once, nothing kept.
inline constexpr intptr_t kCloseToMakeRoom = 2;
// How often the kernel's counts of an answer the client takes slowly are looked at:
// every kAnswerCheck while its queue moves, and while it stands still further apart, up
// to kAnswerCheckMost: thousands of clients that take nothing cost little, and one that
// takes bytes again is seen within that time (the ledger looks for itself before it
// closes one).
inline constexpr auto kAnswerCheck = std::chrono::milliseconds(250);
inline constexpr auto kAnswerCheckMost = std::chrono::milliseconds(2000);
// What a client must take of a blocked answer for the take to count as activity (the
// account's idle time-out): a trickle of fewer bytes lets the idle time run.
inline constexpr int64_t kAnswerStepBytes = 512;
// How long a keep-alive connection waits for its next request on its worker before it
// is parked with the server thread. Busy connections keep their worker and object (no
// hand-over per request); idle ones hold no thread and no connection object, and a burst
// of new connections that then wait frees its objects early.
inline constexpr auto kParkAfterIdle = std::chrono::milliseconds(50);
// Failed logins a keep-alive connection may have; it closes after the answer to the last.
inline constexpr int kMaxAuthFailures = 3;

// What a web connection keeps from one request to the next: all that a parked
// connection is (httpServerThread holds it with the descriptor, the connection object
// is freed), and what the connection list, the idle sweep, the log and the next
// request read of it. Everything else is made again by the next request.
struct httpKeptState {
  std::string name;  // the socket's name, given by the listener
  std::string peerAddr, peerPort, localAddr, localPort;
  bool localLearnt = false;
  std::string peerHostName;  // the reverse name, looked up once per connection
  bool hostLooked = false;
  std::string country;
  bool localNoted = false;  // LocalAddress was noted (it is localAddr then)
  accounts::httpDomainPtr domain;
  std::string accountName, siteName, requestSummary;
  int32_t methodCode = -1;
  uint64_t documentSize = 0, expectedBodySize = 0, bytesSent = 0, bytesReceived = 0;
  bool authDigestStale = false;
  int authFailures = 0;
  std::chrono::steady_clock::time_point requestStart, lastActivity;
  size_t carrier = 0;                           // the carrier loop it belongs to
  net::ConnectionLedger::Entry* ledgerEntry = nullptr;  // its place in the admission ledger

  // The account's idle time-out has passed.
  bool IdleTimedOut() const;
  // The connection's row in the administrator's connection list.
  httpConnectionRow Row() const;
};

class httpServerClientClass : public TWebConnection {
 public:
  httpServerClientClass(net::TCustomWSocketMTServer* owner, httpServerThread& thread);
  ~httpServerClientClass() override;

  // ---- the request, as the handlers read and write it ---------------------------------
  httpServerThread& ServerThread;
  accounts::httpDomainPtr Domain;   // the virtual host of the request
  THTTPThread* Worker = nullptr;    // the thread it runs on (its carrier or an own worker); set through SetWorker
  // Moves the connection to w's count of connections (the carriers' balance).
  void SetWorker(THTTPThread* w);
  size_t Carrier = 0;               // its carrier, among the server's carriers
  std::string AccountName{shell::names::kGuestAccount};
  std::string Password;
  std::string SiteName{shell::names::kDefaultName};
  std::string RequestedHost;        // the Host name before the fallback to "Default"
  std::string HostValue;            // the Host value without credentials and port
  std::string ConnectionValue;      // the Connection header, "Close" unless kept alive
  std::string StatusText;           // of the current answer, for the access log
  std::string DataPath;             // the file the answer is produced from
  int32_t MethodCode = -1;          // 0 GET, 1 HEAD, 2 POST, -1 any other
  httpScriptKind ScriptKind = skNone;
  std::string RequestSummary;       // method + " " + URL path
  std::string Country = "-";
  std::string PeerHostName;         // reverse name, "-" when not looked up
  std::string LocalAddress;         // noted per request
  int32_t LogMode = -1;             // the domain's log mode, read once per request (-1: not yet)
  accounts::httpRequestTicket Ticket;  // the request counted on its account and address
  bool LimitReached = false;        // the account's or the address's request limit refused it
  // This request met the process short of descriptors or memory (errno; 0: not): what
  // it would have called missing or forbidden is answered 503 (AnswerError).
  int ShortOf = 0;
  bool CredentialsGiven = false;    // the request named an account with a password to check
  std::string ContentEncoding;      // the request's Content-Encoding
  std::string AcceptCharset;
  std::string RawHeaderBlock;       // every header line followed by CR LF
  std::string Cookie;               // every Cookie line, joined by "; "
  int32_t GzipLevel = -1;           // -1 not offered, 0 off, above 0 compress
  uint64_t DownloadRate = 0, UploadRate = 0;
  uint64_t DocumentSize = 0;        // body bytes of the current answer
  uint64_t ExpectedBodySize = 0;
  bool Authorized = false;
  std::optional<shell::perDirectoryPermissions> FolderRights;
  std::string ScriptInput;          // the body handed to a script
  bool ScriptPost = false;          // the current POST feeds a script
  std::unique_ptr<httpUpload> Upload;  // the current POST uploads a file
  // The pace of the current upload and of the current throttled answer: made (cleared)
  // by their first use in a request (Paced), dropped when the next request starts.
  std::unique_ptr<shell::TSMThrottle> UploadThrottle;
  static shell::TSMThrottle& Paced(std::unique_ptr<shell::TSMThrottle>& throttle) {
    if (!throttle) {
      throttle = std::make_unique<shell::TSMThrottle>();
      throttle->Clear();
    }
    return *throttle;
  }
  std::string ScriptOutput;         // the body a CGI script answered with
  std::string InterpreterPath, ISAPIDLLPath;
  std::string CGIHeaderBlock, CGIStatusText;
  std::string IsapiLogData;         // the log data an extension left, for the access log
  bool CGIRedirect = false;         // the script's header holds a Location
  bool RunningErrorPage = false;    // the script runs as a custom error page

  // The cache state of the answer: 0 disk, 1 this answer fills an entry, -1 a hit.
  int32_t CacheMode = 0;
  shell::CacheAccess Cache;
  shell::FileStamp CachedFileTime;

  std::chrono::steady_clock::time_point RequestStart;
  std::chrono::steady_clock::time_point LastActivity;
  void MarkActivity() { LastActivity = std::chrono::steady_clock::now(); }

  // ---- request road -----------------------------------------------------------------
  // Ends the current request once: cache entry, access-log line, counts.
  void FinishRequest();
  bool RequestFinished() const { return requestFinished_; }
  // The alias segments of path; false when a named alias has no folder or the chain
  // is too long (the caller answers 404).
  bool ResolveAliases(std::string& path);
  // ---- scripts (httpServerClientScripts.cpp: the one place that runs a request's
  // script, whatever its kind) ---------------------------------------------------------
  // Sets ScriptKind (and the interpreter or extension) for DataPath; true for a script.
  bool DetectScriptKind();
  // Runs the script of DataPath by its kind with ScriptInput as its body; the answer
  // kind (httpScriptAnswer). ScriptInput is emptied.
  int RunScript();
  // The body of a script POST has arrived: runs the script and answers. False for a
  // request that is no script (an upload answers itself).
  bool AnswerPostedScript();
  // The body length the POST handler expects (Content-Length).
  uint64_t GetExpectedPostSize();
  // The account's "UD Ratio" (remembered for kSettingsMemo).
  double AccountRatio();
  // What GET and HEAD ask of a folder for the account (remembered for kSettingsMemo):
  // the rights on the document (with the fallback to "Guest"), whether the account (or
  // "Guest") reaches the folder, and whether the folder requires authorization.
  void FolderAccess(const std::string& folder, std::optional<shell::perDirectoryPermissions>& rights,
                    bool& reached, bool& requiresAuth);
  // " (" + name + ") : " + port, for the log lines of the server thread.
  std::string DescribePeer();
  void AddSessionRow();

  // ---- parking (httpServerClientClass.cpp) ---------------------------------------------
  // A keep-alive connection that has waited kParkAfterIdle for its next request gives
  // its worker back and is parked with the server thread (httpServerThread::Park): the
  // thread keeps its descriptor and KeptState(), and the object is freed. Bytes or the
  // peer's close make a new object on a worker (Unparked), which serves it as before.
  // True when nothing ties the connection to this object now: between requests,
  // nothing queued to send, no look-up in flight, no encrypting layer (which may hold
  // bytes of its own).
  bool CanPark();
  httpKeptState KeptState() const;
  // A new object for a parked connection, listed with the listener and configured by the
  // server (THTTPServer::ConfigureUnparked), on the thread that serves or closes it:
  // takes back what the connection kept and adopts its descriptor here. Raises when the
  // descriptor cannot be watched (it is then this object's).
  void Unparked(const httpKeptState& kept, int fd);

  // ---- steps that may block the worker (httpServerClientClass.cpp) ----------------------
  // Before a step that may hold its worker's loop up (a CGI script, an extension): true
  // when the connection has its worker to itself (the pool hands that worker no other
  // connection meanwhile), so the step may run now; false when the connection first
  // moves to a worker of its own: the caller returns at once without answering, and
  // resume runs there once the connection has arrived. Its socket events wait
  // meanwhile (bytes already received are kept).
  bool HoldWorker(std::function<void()> resume);
  bool Moving() const { return moving_; }
  // Server thread's move, on the worker the connection leaves: frees what belongs to that
  // worker's loop (its timers).
  void DropLoopTimers();
  // While the answer waits on its client (SendBlocked), watches the kernel's counts every
  // kAnswerCheck: what the client takes is activity, and the ledger's. Called
  // when the answer blocks and where the connection arrives after a move.
  void WatchAnswer();
  // The move has ended: on the connection's own worker (arrived), or where it was when
  // no worker could take it (the step then blocks this one); resume runs, then the
  // socket's events go on. Nothing runs when the connection closed meanwhile.
  void MoveEnded();
  // On its own worker, after the step: the answer waits on its client and nothing of it
  // needs this worker's loop (no pacing, upload or look-up), so it may go on from its
  // carrier (httpServerThread::MoveToCarrier).
  bool MayLeaveOwnWorker();
  // The account's upload rate asks for a pause before the next body block: reading
  // stops for ms (a timer on the worker, so the other connections go on) and then goes
  // on with the bytes already received.
  void PauseUpload(int64_t ms);
  bool UploadPaused() const { return uploadPaused_; }

  // ---- extensions (httpServerClientIsapi.cpp) --------------------------------------------
  // A POST body up to this size comes with the control block; the extension reads
  // the rest itself.
  static constexpr size_t kExtensionPreload = 48 * 1024;
  // Runs the request's extension (ScriptKind skISAPIDLL or skISAPIExtension) with
  // ScriptInput as the body it gets first: 1 when the extension answered (the request
  // then ends and the connection closes), 0 when it failed before it sent anything
  // (the caller answers 500).
  int RunISAPIScript();
  // The body of a POST accepted for an extension has data (error 0) or failed.
  void ExtensionPostData(uint16_t error);
  // Status line and fixed headers of an extension's answer; ends keep-alive.
  void BuildISAPIHeader(uint32_t status, std::string& header);

  // ---- answers ------------------------------------------------------------------------------
  // Answers the request of a GET or HEAD handler's flag (a step that answers later, after
  // a move).
  void AnswerByFlag(net::THttpGetFlag flag, bool isHead) { ActOnFlag(flag, isHead); }
  void SendDocument(net::THttpSendType SendType) override;
  void Answer401() override;
  // The host asked for (made safe for a quoted text), or the local address without one.
  std::string DigestRealm() override;
  void Answer403() override;
  void Answer404() override;
  void Answer501() override;
  void Answer500();
  // Status line, headers and an in-memory body, sent as the answer of this request.
  void SendAnswer(std::string header, std::string body);
  // The answer's body is not sent (a HEAD): its header, already queued, says its length.
  void DropBody();
  // Queues header (status line and fields, ending with the empty line) as AnswerHead
  // makes it.
  void SendAnswerHeader(std::string header);
  // The header of an answer as it leaves: the Date line after the status line; for a
  // CGI answer the script's own lines with the server's fields it did not set (its own
  // Date wins).
  std::string AnswerHead(std::string header);
  // The type of a file by its extension, and the domain's compression level for that
  // extension (0: never compressed); both remembered for kSettingsMemo.
  std::string ContentTypeOf(const std::string& fileName, int* compressionLevel = nullptr);
  void WriteAccessLog();

  // Peer and local texts, read once per connection.
  const std::string& PeerAddr() { return peerAddr_; }
  const std::string& PeerPort() { return peerPort_; }
  const std::string& LocalAddr() {
    LearnLocal();
    return localAddr_;
  }
  const std::string& LocalPort() {
    LearnLocal();
    return localPort_;
  }

  void ConnectionDataSent() override;
  void StartConnection() override;
  void AnswerFinished() override;
  void AnswerWaits() override;
  void AnswerGoesOn() override;

  // The version the status line echoes (a well-formed "HTTP/d.d", else "HTTP/1.1").
  std::string_view VersionText() const { return AnswerVersion(); }
  net::TSocketState SocketState() const { return net::TCustomWSocket::State(); }

 protected:
  void ProcessRequest() override;
  void ProcessGet() override;
  void ProcessHead() override;
  void ProcessPost() override;
  void PostRequestDone() override;
  void WndProc(plat::Message& msg) override;
  // On its carrier, not moving: an answer's drain is reported as its request's handler
  // returns (every keep-alive request would otherwise cost a message).
  bool MayReportDrainInline() const override;
  bool TriggerDataAvailable(uint16_t error) override;
  void TriggerSessionClosed(uint16_t error) override;
  void AnswerReaderError(int status) override;
  void Do_FD_CLOSE(uint16_t error) override;

 private:
  void LearnLocal();
  void ResetRequest();
  void ReadHead();
  void ReadAuthorization();
  // Credentials are judged through the pacer of the server (httpServerThread::Hammer,
  // see HammerPacer.h) when the head is read: one wrong password per peer address per
  // pause across the server's connections; credentials that came during a pause of the
  // address are not looked at (the request is Guest's). A 401 for credentials waits for
  // the time the pacer gave (PaceFailedLogin), and the connection closes after the
  // answer to its kMaxAuthFailures-th failure.
  void JudgeCredentials();
  void PaceFailedLogin();
  void ContinueRequest();
  bool StartReverseLookup();
  void ActOnFlag(net::THttpGetFlag flag, bool isHead);
  void AnswerError(int status);
  void AnswerHeadTooLarge();
  void setParseState(net::THttpConnectionState s) { net::THttpConnectionBase::State = s; }
  bool SendCustomErrorPage(int status, const std::string& file, const std::string& challenge);
  void IdleCheck();
  // The document as a stream, or none when it cannot be opened (not a regular file,
  // outside the domain's folders); size and time of what was opened.
  std::unique_ptr<net::TNetStream> OpenDocumentStream(int64_t& size, shell::FileStamp& time);
  void StartThrottledStream();
  // The CGI kinds of RunScript: a CGI program or interpreter-mapped script
  // (httpServerClientCgi.cpp; the extension kinds: RunISAPIScript above).
  int RunCGIScript();
  // The answer of a CGI script that set its own status or a Location (kScriptOwnStatus).
  void SendScriptStatusAnswer();

  std::string peerAddr_, peerPort_, localAddr_, localPort_;
  bool localLearnt_ = false;  // localAddr_ / localPort_ asked for (LearnLocal)
  // Settings looked up for an earlier request on this thread (kSettingsMemo): the
  // connections of one carrier ask the same few questions (the same domain, account,
  // folder and type). An answer is kept at most a second and never past an
  // administrator's request (shell::SettingsEpoch). A memo holds what it is keyed by (the
  // domain), so no other object takes its address meanwhile.
  struct SettingsMemo {
    uint64_t until = 0;  // plat::CoarseTickCount64
    uint64_t epoch = 0;  // shell::SettingsEpoch when kept
    const void* domain = nullptr;
    std::shared_ptr<const void> hold;
    std::string key, key2, text, text2;
    int64_t a = 0, b = 0;
    double ratio = 0;
    bool fresh(const void* d, std::string_view k, std::string_view k2 = {}) const;
    void keep(const void* d, std::string_view k, std::string_view k2 = {}, std::shared_ptr<const void> owner = {});
  };
  struct SettingsMemos {
    SettingsMemo type, script, rates, ratio, log, access;
    std::optional<shell::perDirectoryPermissions> rights;
    bool reached = false, requiresAuth = false;
    accounts::W3CFieldFlags logFields{};
  };
  // This thread's memos.
  static SettingsMemos& Memos();
  accounts::W3CFieldFlags logFields_{};
  bool requestFinished_ = true;
  std::unique_ptr<shell::TSMThrottle> throttle_;
  bool throttled_ = false;          // the current answer goes out in paced chunks
  bool throttlePaused_ = false;
  std::unique_ptr<plat::Timer> throttleTimer_;
  std::chrono::steady_clock::time_point headStarted_{};  // first byte of a head not yet complete
  // The body rate's window: when it began and the body bytes by then.
  std::chrono::steady_clock::time_point rateMarkAt_{};
  int64_t rateMarkBytes_ = 0;
  bool BodyTooSlow(std::chrono::steady_clock::time_point now);
  void CheckBlockedAnswer();
  int64_t lastUnsent_ = -1;  // the blocked answer's unsent bytes when its client last took some (-1: none yet)
  std::unique_ptr<plat::Timer> answerTimer_;  // WatchAnswer's; on the connection's loop
  bool headPending_ = false;
  bool documentValid_ = false;      // the URL path mapped to a document
  uint32_t lookup_ = 0;             // the reverse look-up in flight
  bool hostLooked_ = false;         // PeerHostName holds the look-up's answer
  // Fires once kParkAfterIdle after the last answer (or the accept); created and freed
  // on the worker that holds the connection.
  std::unique_ptr<plat::Timer> parkTimer_;
  uint64_t parkDue_ = 0;  // plat::CoarseTickCount64 of the park, when nothing comes before
  void ArmPark();
  // A move to a worker of its own (HoldWorker): the step to go on with, and whether the next
  // HoldWorker may block where it is (no worker could take it).
  // What the last request's host found (ReadHead): the host asked for, the site it
  // became and the server's domains stamp then (~0: look again).
  std::string domainAsked_;
  std::string domainSite_;
  uint64_t domainStamp_ = ~uint64_t{0};
  bool moving_ = false;
  bool blockHere_ = false;
  bool leavePosted_ = false;  // a way back to the carrier is posted (AnswerWaits)
  bool closeWhileMoving_ = false;  // the peer's close came during a move (see Do_FD_CLOSE)
  uint16_t closeError_ = 0;
  std::function<void()> resume_;
  // A paced upload waiting for its next block.
  bool uploadPaused_ = false;
  std::unique_ptr<plat::Timer> uploadTimer_;
  // Failed logins: how many this connection had, and the 401 held back by the pacing.
  int authFailures_ = 0;
  std::unique_ptr<plat::Timer> hammerTimer_;
  // Set when the pacer refused the request's credentials (unchecked, or checked and
  // wrong): a 401 for them is answered then.
  std::optional<std::chrono::steady_clock::time_point> refusalDue_;
};

}  // namespace bv::web
