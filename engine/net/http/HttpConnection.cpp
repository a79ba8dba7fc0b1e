#include "engine/net/http/HttpConnection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/net/http/HttpSrvHelpers.h"

namespace bv::net {
namespace {

constexpr int kReadChunk = 65536;

// Received bytes all taken outside a body are emptied, and the room a large head made
// them take is given back: a connection that then waits on its client holds little,
// however much it was sent before. (While a body is read its bytes keep their room: an
// extension's thread may be reading them.)
constexpr std::size_t kRoomKept = 16 * 1024;
void emptyTaken(std::string& buffer, std::size_t& head) {
  if (buffer.capacity() > kRoomKept)
    std::string().swap(buffer);
  else
    buffer.clear();
  head = 0;
}

bool headerHasToken(const HeaderLines& header, std::string_view name,
                    std::string_view value) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  const std::string n = lower(name) + ":";
  for (const auto& line : header) {
    const std::string l = lower(line);
    if (l.compare(0, n.size(), n) != 0) continue;
    if (l.find(lower(value), n.size()) != std::string::npos) return true;
  }
  return false;
}

std::string_view reasonOf(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

}  // namespace

// The version the status line echoes: the request's own when it is a well-formed
// "HTTP/d.d", else "HTTP/1.1" (request bytes never reach the answer's head unchecked).
std::string_view THttpConnectionBase::AnswerVersion() const {
  const std::string& v = Version;
  if (v.size() == 8 && v.compare(0, 5, "HTTP/") == 0 && v[5] >= '0' && v[5] <= '9' && v[6] == '.' &&
      v[7] >= '0' && v[7] <= '9')
    return v;
  return "HTTP/1.1";
}

THttpConnectionBase::~THttpConnectionBase() = default;

// ---- request flow ------------------------------------------------------------------------

void THttpConnectionBase::InitReader() {
  HttpRequestReader::Limits limits;
  limits.maxContentLength = MaxContentLength;
  reader_ = std::make_unique<HttpRequestReader>(ServerPort(), limits);
}

bool THttpConnectionBase::IdleExpired() const {
  return std::chrono::steady_clock::now() - lastActivity_ >= std::chrono::milliseconds(IdleTimeoutMs);
}

bool THttpConnectionBase::RequestExpired() const {
  return RequestTimeoutMs > 0 && requestOpen_ &&
         std::chrono::steady_clock::now() - requestSince_ >= std::chrono::milliseconds(RequestTimeoutMs);
}

int THttpConnectionBase::TickPeriodMs() const {
  int limit = IdleTimeoutMs;
  if (RequestTimeoutMs > 0 && (limit <= 0 || RequestTimeoutMs < limit)) limit = RequestTimeoutMs;
  return std::max(1000, limit / 4);
}

void THttpConnectionBase::NoteRequestProgress() {
  const bool open = !answering_ && ((reader_ && reader_->partial()) || pending_.size() > pendingHead_);
  if (open && !requestOpen_) requestSince_ = std::chrono::steady_clock::now();
  requestOpen_ = open;
}

void THttpConnectionBase::OnSocketData() {
  if (!reader_) InitReader();
  ProcessInput();
  if (answering_ || !SocketOpen()) return;
  if (pending_.size() - pendingHead_ >= static_cast<std::size_t>(kReadChunk)) return;
  // One read per notification; the socket layer notifies again while bytes remain. After
  // an answer, no read is tried when the last one emptied the queue: new bytes bring an event.
  if (!SocketInputMayWait() || ReadPending() <= 0) return;  // nothing now, or end of stream (the close event follows)
  OnSocketActivity();
  // Bytes of an accepted body keep the Transfer; any others start a request.
  if (State != hcPostedData || !AcceptPostedData) SetLedgerPhase(ConnectionLedger::Phase::Waiting);
  ProcessInput();
  NoteRequestProgress();
}

// The read block lives only in this frame: the request's handlers run after it has gone,
// high on the stack, so a thread that serves small requests touches few stack pages.
[[gnu::noinline]] int THttpConnectionBase::ReadPending() {
  char buf[kReadChunk];
  const int n = ReadSocket(buf, sizeof buf);
  if (n <= 0) return n;
  if (pendingHead_ > 0 && pendingHead_ == pending_.size()) {
    pending_.clear();  // the room is used again at once
    pendingHead_ = 0;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  return n;
}

void THttpConnectionBase::ProcessInput() {
  if (inInput_) return;  // an event handler re-entered through a nested pump
  inInput_ = true;
  struct Guard {
    bool& f;
    ~Guard() { f = false; }
  } guard{inInput_};
  while (!answering_ && SocketOpen()) {
    std::string_view data(pending_);
    data.remove_prefix(pendingHead_);
    const HttpRequestReader::Step s = reader_->feed(data);
    // s.body points into pending_: compact only after the event has been handled.
    pendingHead_ += s.consumed;
    struct Compact {
      std::string& p;
      std::size_t& head;
      bool betweenBodies;
      ~Compact() {
        if (head != p.size()) return;
        if (betweenBodies) {
          emptyTaken(p, head);
        } else {
          p.clear();
          head = 0;
        }
      }
    } compact{pending_, pendingHead_, State != hcPostedData};
    switch (s.event) {
      case HttpRequestReader::Event::NeedMore:
        return;
      case HttpRequestReader::Event::Head:
        TakeRequest(reader_->request());
        ProcessRequest();
        break;
      case HttpRequestReader::Event::Body:
        if (State == hcPostedData && AcceptPostedData) {
          if (bodyHead_ == body_.size()) {
            body_.clear();  // the room is used again at once
            bodyHead_ = 0;
          }
          CountBodyBytes(s.body.size());
          body_.append(s.body);
          DeliverBody();
        }
        break;
      case HttpRequestReader::Event::BodyEnd:
        bodyEnded_ = true;
        if (State == hcPostedData && AcceptPostedData) DeliverBody();
        break;
      case HttpRequestReader::Event::Error:
        AnswerReaderError(reader_->errorStatus());
        return;
    }
  }
}

void THttpConnectionBase::TakeRequest(HttpRequest& r) {
  // The texts change hands (the reader starts the next request afresh): no copy, and the
  // buffers of the last request go back to the reader.
  Method.swap(r.Method);
  Path.swap(r.Path);
  Params.swap(r.Params);
  Version.swap(r.Version);
  RequestHeader.swap(r.RequestHeader);
  RequestContentLength = std::max<std::int64_t>(r.RequestContentLength, 0);
  RequestContentType.swap(r.RequestContentType);
  RequestAccept.swap(r.RequestAccept);
  RequestReferer.swap(r.RequestReferer);
  RequestAcceptLanguage.swap(r.RequestAcceptLanguage);
  RequestAcceptEncoding.swap(r.RequestAcceptEncoding);
  RequestUserAgent.swap(r.RequestUserAgent);
  RequestAuth.swap(r.RequestAuth);
  RequestCookies.swap(r.RequestCookies);
  RequestHost.swap(r.RequestHost);
  RequestHostName.swap(r.RequestHostName);
  RequestHostPort.swap(r.RequestHostPort);
  RequestConnection.swap(r.RequestConnection);
  KeepAlive = r.KeepAlive;
  AcceptPostedData = false;
  BodyOnHold = false;
  RangeList.Clear();
  if (!r.RequestRange.empty()) RangeList.InitFromString(r.RequestRange);
  AuthUserName.clear();
  AuthPassword.clear();
  if (authDigest_) authDigest_->ServerNonce.clear();
  AuthType = atNone;
  AuthRealm = "realm";
  AuthDigestMethod = daAuth;
  if (HttpServer) HttpServer->GetAuthSettings(AuthType, AuthRealm, AuthDigestMethod);
  Authenticated = true;
  DataSent = 0;
  DataToSend = 0;
  DocStream.reset();
  trialDoc_.reset();
  headQueue_.clear();
  closeAfterAnswer_ = false;
  streamAnswer_ = false;
  streaming_ = false;
  body_.clear();
  bodyHead_ = 0;
  bodyEnded_ = false;
  State = RequestContentLength > 0 || Method == "POST" ? hcPostedData : hcRequest;
  SetLedgerPhase(ConnectionLedger::Phase::Busy);
}

void THttpConnectionBase::ProcessRequest() {
  if (HttpServer) HttpServer->TriggerBeforeProcessRequest(this);
  if (!SocketOpen()) return;
  // The document: the decoded path under DocDir, normalised; only whole ".." segments
  // climb, and never above the root of the path.
  if (Path == "/") {
    Document = DocDir;
  } else {
    std::string p = Httpsrv::UrlDecode(Path);
    std::string joined = DocDir;
    if (p.empty() || p.front() != '/') joined += '/';
    joined += p;
    Document = Httpsrv::AbsolutisePath(joined);
  }
  const std::string root = Httpsrv::AbsolutisePath(DocDir);
  std::string rootSlash = root;
  if (rootSlash.empty() || rootSlash.back() != '/') rootSlash += '/';
  std::string doc = Document;
  if (!doc.empty() && doc.back() == '/' && doc.size() > 1) doc.pop_back();
  OutsideRoot = !(doc == root || doc.compare(0, rootSlash.size(), rootSlash) == 0) ||
                Document.find('\0') != std::string::npos;
  if (!OutsideRoot && !DefaultDoc.empty() && Httpsrv::IsDirectory(Document)) {
    std::string candidate = Document;
    if (candidate.back() != '/') candidate += '/';
    candidate += DefaultDoc;
    if (::access(candidate.c_str(), R_OK) == 0 && !Httpsrv::IsDirectory(candidate))
      Document = candidate;
  }
  AuthCheckAuthenticated();
  if (!SocketOpen()) return;
  if (Method == "GET") {
    ProcessGet();
  } else if (Method == "POST") {
    ProcessPost();
  } else if (Method == "HEAD") {
    ProcessHead();
  } else {
    const bool bigBody = reader_->remainingBody() > kMaxDiscardBytes;
    reader_->discardBody();
    State = hcRequest;
    Answer501();
    StartAnswer(bigBody);
  }
}

THttpGetFlag THttpConnectionBase::DefaultGetFlags() const {
  if (!Authenticated) return hg401;
  if (OutsideRoot && !(Options & hoAllowOutsideRoot)) return hg403;
  if ((Options & hoAllowDirList) && Httpsrv::IsDirectory(Document)) return hgSendDirList;
  return hgSendDoc;
}

void THttpConnectionBase::ProcessGet() {
  THttpGetFlag flags = DefaultGetFlags();
  if (HttpServer) HttpServer->TriggerGetDocument(this, flags);
  AfterDecision(flags, false, false);
}

void THttpConnectionBase::ProcessHead() {
  THttpGetFlag flags = DefaultGetFlags();
  if (HttpServer) HttpServer->TriggerHeadDocument(this, flags);
  AfterDecision(flags, false, true);
}

void THttpConnectionBase::ProcessPost() {
  THttpGetFlag flags = hg404;
  if (!Authenticated)
    flags = hg401;
  else if (OutsideRoot && !(Options & hoAllowOutsideRoot))
    flags = hg403;
  AcceptPostedData = false;
  if (HttpServer) HttpServer->TriggerPostDocument(this, flags);
  AfterDecision(flags, true, false);
}

void THttpConnectionBase::AfterDecision(THttpGetFlag flags, bool isPost, bool isHead) {
  if (!SocketOpen()) return;
  if (isPost && flags == hgAcceptData) {
    AcceptPostedData = true;
    State = hcPostedData;
    if (Version == "HTTP/1.1" && RequestContentLength > 0 &&
        headerHasToken(RequestHeader, "Expect", "100-continue"))
      SendBytes("HTTP/1.1 100 Continue\r\n\r\n");
    reader_->acceptBody();
    bodyAcceptedAt_ = std::chrono::steady_clock::now();
    bodyBytes_ = 0;
    SetLedgerPhase(ConnectionLedger::Phase::Transfer);  // the request is whole once its body is
    return;
  }
  // The body, if any, is not for the application: drop it while the connection stays
  // open, or close after the answer when it is too long to be worth reading.
  const bool bigBody = reader_->remainingBody() > kMaxDiscardBytes;
  reader_->discardBody();
  State = hcRequest;
  if (answering_) return;  // the application answered inside its event
  if (!isPost) {
    switch (flags) {
      case hgSendDoc:
        // A GET opens the document now (the answer is 404 when it cannot); a HEAD only
        // needs it to exist.
        if (isHead ? Httpsrv::FileDate(Document) != 0 && !Httpsrv::IsDirectory(Document) : OpenTrialDocument()) {
          closeAfterAnswer_ = closeAfterAnswer_ || bigBody;
          SendDocument(isHead ? httpSendHead : httpSendDoc);
          return;
        }
        flags = hg404;
        break;
      case hgSendDirList:
        closeAfterAnswer_ = closeAfterAnswer_ || bigBody;
        SendDirList(isHead ? httpSendHead : httpSendDoc);
        return;
      case hgSendStream:
        closeAfterAnswer_ = closeAfterAnswer_ || bigBody;
        if (!headQueue_.empty()) {  // the application queued its own header
          SendStream();
          return;
        }
        {
          THttpGetFlag f = flags;
          if (isHead) DocStream.reset();
          AnswerStream(f, "", "", "");
        }
        return;
      default:
        break;
    }
  }
  switch (flags) {
    case hg403: Answer403(); break;
    case hg401: Answer401(); break;
    case hgWillSendMySelf:
      return;  // the application answers later
    case hgSendStream:
    case hgAcceptData:
    case hgSendDoc:
    case hgSendDirList:
    case hg404:
      Answer404();
      break;
  }
  // An error answer the application holds back (a paced 401, a page from a script that
  // first moves) is not under way yet: it starts when it is sent, not before.
  if (answering_)
    StartAnswer(bigBody);
  else
    closeAfterAnswer_ = closeAfterAnswer_ || bigBody;
}

void THttpConnectionBase::DeliverBody() {
  for (;;) {
    const std::size_t before = body_.size() - bodyHead_;
    if (before == 0 && !bodyEnded_) return;
    if (HttpServer) HttpServer->TriggerPostedData(this, 0);
    if (answering_ || !SocketOpen() || State != hcPostedData) return;
    const std::size_t after = body_.size() - bodyHead_;
    if (after == before) {
      if (BodyOnHold) return;
      // Nobody reads the body: drop what came (the reader never gives it back).
      body_.clear();
      bodyHead_ = 0;
      return;
    }
    if (after == 0) return;
  }
}

int THttpConnectionBase::ReceiveBody(void* buffer, int length) {
  const std::size_t avail = body_.size() - bodyHead_;
  const std::size_t n = std::min<std::size_t>(avail, static_cast<std::size_t>(std::max(length, 0)));
  if (n == 0) return 0;
  std::memcpy(buffer, body_.data() + bodyHead_, n);
  bodyHead_ += n;
  if (bodyHead_ == body_.size()) {
    body_.clear();
    bodyHead_ = 0;
  }
  return static_cast<int>(n);
}

int THttpConnectionBase::PullBody() {
  if (!reader_ || State != hcPostedData || !AcceptPostedData) return kBodyComplete;
  for (;;) {
    if (const std::size_t waiting = body_.size() - bodyHead_; waiting > 0)
      return static_cast<int>(std::min<std::size_t>(waiting, INT32_MAX));
    if (bodyEnded_) return kBodyComplete;
    std::string_view data(pending_);
    data.remove_prefix(pendingHead_);
    const HttpRequestReader::Step s = reader_->feed(data);
    pendingHead_ += s.consumed;
    switch (s.event) {
      case HttpRequestReader::Event::Body:
        CountBodyBytes(s.body.size());
        body_.append(s.body);
        break;
      case HttpRequestReader::Event::BodyEnd:
        bodyEnded_ = true;
        break;
      case HttpRequestReader::Event::NeedMore: {
        if (!SocketOpen()) return kBodyBroken;
        const int n = ReadPending();
        if (n == 0) return kBodyBroken;  // the peer ended before the body did
        if (n < 0) return 0;
        OnSocketActivity();
        break;
      }
      default:
        return kBodyBroken;
    }
    if (pendingHead_ == pending_.size()) {
      pending_.clear();
      pendingHead_ = 0;
    }
  }
}

void THttpConnectionBase::CountBodyBytes(std::size_t n) {
  bodyBytes_ += static_cast<int64_t>(n);
  NoteTransferStep(static_cast<int64_t>(n));
}

void THttpConnectionBase::NoteTransferStep(int64_t bytes) {
  if (Ledger && LedgerEntry) Ledger->NoteProgress(LedgerEntry, bytes);
}

void THttpConnectionBase::PostedDataReceived() {
  SetLedgerPhase(ConnectionLedger::Phase::Busy);
  State = hcRequest;
  body_.clear();
  bodyHead_ = 0;
}

// ---- end of an answer -------------------------------------------------------------------

void THttpConnectionBase::AnswerReaderError(int status) {
  const std::string reason(reasonOf(status));
  const std::string body = std::to_string(status) + " " + reason;
  std::string head = "HTTP/1.1 " + body + "\r\n" + std::string(Httpsrv::DateLine()) +
                     "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: Close\r\n\r\n" + body;
  KeepAlive = false;
  StartAnswer(true);
  SendBytes(head);
}

void THttpConnectionBase::NoteSendBlocked(bool blocked) {
  if (blocked == sendBlocked_) return;
  // What the client took before the answer goes on counts, however short its wait (a
  // fast reader's may end before anyone looks at the socket's queue).
  if (!blocked && answering_) AnswerGoesOn();
  sendBlocked_ = blocked;
  if (!answering_) return;
  SetLedgerPhase(blocked ? ConnectionLedger::Phase::Transfer : ConnectionLedger::Phase::Busy);
  if (blocked) AnswerWaits();
}

void THttpConnectionBase::OnSocketDrained() {
  NoteSendBlocked(false);
  if (!answering_ || !SendBufferEmpty()) return;
  if (streaming_) {
    ConnectionDataSent();
    return;
  }
  FinishAnswer();
}

void THttpConnectionBase::FinishAnswer() {
  answering_ = false;
  sendBlocked_ = false;
  DocStream.reset();
  trialDoc_.reset();
  if (streamAnswer_) {
    streamAnswer_ = false;
    PostRequestDone();
  }
  if (ClosesAfterAnswer()) {
    CloseConnection();
    return;
  }
  reader_->nextRequest();
  SetLedgerPhase(ConnectionLedger::Phase::Idle);
  State = hcRequest;
  AcceptPostedData = false;
  body_.clear();
  bodyHead_ = 0;
  bodyEnded_ = false;
  NoteRequestProgress();
  OnSocketData();
  AnswerFinished();
}

bool THttpConnectionBase::ClosesAfterAnswer() const {
  return closeAfterAnswer_ || !KeepAlive || reader_->state() == HttpRequestReader::State::Failed;
}

bool THttpConnectionBase::BetweenRequests() const {
  return !answering_ && pending_.size() == pendingHead_ && body_.size() == bodyHead_ && State == hcRequest &&
         (!reader_ || (reader_->state() == HttpRequestReader::State::RequestLine && !reader_->partial()));
}

// ---- socket forms -----------------------------------------------------------------------------

template <class Base, class Owner>
THttpConnectionT<Base, Owner>::THttpConnectionT(Owner* owner) : Base(owner) {
  this->LineEnd = "\n";
  this->LineEdit = false;
  this->ComponentOptions = wsoNoReceiveLoop;
}

template <class Base, class Owner>
THttpConnectionT<Base, Owner>::~THttpConnectionT() = default;

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::StartConnection() {
  Base::StartConnection();
  InitReader();
  OnSocketActivity();
  idleTimer_ = std::make_unique<plat::Timer>(std::chrono::milliseconds(TickPeriodMs()), [this] { OnIdleTick(); });
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::OnIdleTick() {
  if (((IdleTimeoutMs > 0 && IdleExpired()) || RequestExpired()) && this->Base::State() == wsConnected) {
    idleTimer_->setEnabled(false);
    this->Abort();
  }
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::CloseConnection() {
  if (idleTimer_) idleTimer_->setEnabled(false);
  if (this->Base::State() == wsConnected) this->Close();
}

template <class Base, class Owner>
bool THttpConnectionT<Base, Owner>::SocketOpen() const {
  return this->Base::State() == wsConnected && this->SocketHandle() != INVALID_SOCKET;
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::SendBytes(std::string_view bytes) {
  SendOut(bytes, false);
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::SendBytesBeforeClose(std::string_view bytes) {
  SendOut(bytes, true);
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::SendOut(std::string_view bytes, bool beforeClose) {
  OnSocketActivity();
  if (SocketOpen()) {
    const int n = static_cast<int>(bytes.size());
    beforeClose ? this->SendBeforeClose(bytes.data(), n) : this->Send(bytes.data(), n);
  }
  if (!this->AllSent()) NoteSendBlocked(true);  // what the kernel did not take waits for the client
}

template <class Base, class Owner>
int THttpConnectionT<Base, Owner>::ReadSocket(char* buffer, int length) {
  const int n = Base::Receive(buffer, length);
  return n;
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::PostRequestDone() {
  plat::PostMessage(this->WindowHandle(), plat::WM_HTTP_DONE);
}

template <class Base, class Owner>
std::string THttpConnectionT<Base, Owner>::ServerPort() const {
  return this->Server ? this->Server->Port() : std::string("80");
}

template <class Base, class Owner>
int64_t THttpConnectionT<Base, Owner>::SendFileBytes(int fd, int64_t offset, int64_t count) {
  return SendDirect([&] {
    off_t off = static_cast<off_t>(offset);
    return this->SendFileStep(fd, &off, static_cast<size_t>(count));
  });
}

template <class Base, class Owner>
int64_t THttpConnectionT<Base, Owner>::SendMemoryBytes(const char* data, int64_t count) {
  return SendDirect([&] { return this->SendMemoryStep(data, static_cast<size_t>(count)); });
}

template <class Base, class Owner>
template <class Step>
int64_t THttpConnectionT<Base, Owner>::SendDirect(const Step& step) {
  // Bytes reach the kernel straight only on a plain socket with nothing queued (an
  // encrypting layer must see every byte).
  if (!this->CanSendDirect() || !SocketOpen()) return kSendFileUnsupported;
  if (!this->AllSent()) {
    NoteSendBlocked(true);
    return kSendFileWait;
  }
  const ssize_t n = step();
  if (n > 0) {
    OnSocketActivity();
    return n;
  }
  if (n == 0) return kSendFileEnd;
  if (errno == EINVAL || errno == ENOSYS || errno == EOVERFLOW) return kSendFileUnsupported;
  // EAGAIN: the socket is full; its write event reports the drain that continues the answer.
  if (errno != EAGAIN) return kSendFileError;
  NoteSendBlocked(true);
  return kSendFileWait;
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::BeginFileBytes() {
  if (this->CanSendDirect() && SocketOpen()) this->BeginFileSend();
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::EndFileBytes() {
  this->EndFileSend();
}

template <class Base, class Owner>
bool THttpConnectionT<Base, Owner>::TriggerDataAvailable(uint16_t /*error*/) {
  OnSocketData();
  return true;
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::TriggerDataSent(uint16_t error) {
  Base::TriggerDataSent(error);
  OnSocketDrained();
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::TriggerSendData(int bytes) {
  OnSocketActivity();
  Base::TriggerSendData(bytes);
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::TriggerSessionClosed(uint16_t error) {
  if (idleTimer_) idleTimer_->setEnabled(false);
  Base::TriggerSessionClosed(error);
}

template <class Base, class Owner>
void THttpConnectionT<Base, Owner>::WndProc(plat::Message& msg) {
  if (msg.msg == plat::WM_HTTP_DONE) {
    if (HttpServer) HttpServer->TriggerHttpRequestDone(this);
    return;
  }
  Base::WndProc(msg);
}

template class THttpConnectionT<TWSocketClient, TCustomWSocketServer>;
template class THttpConnectionT<TWSocketMTClient, TCustomWSocketMTServer>;

}  // namespace bv::net
