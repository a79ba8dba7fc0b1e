// The request road of a web connection, from the end of the head to the method
// handler: head rules, credentials, admission, the document, the counts and the
// dispatch (see httpServerClientClass.h for the whole road).
#include <algorithm>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/codecs/Mimeutil.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/httpRequestRules.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/httpUpload.h"

namespace bv::web {
namespace {

// A password no stored password equals: what a failed Digest check leaves.
const std::string kNoPassword(1, '\0');

}  // namespace

void httpServerClientClass::ResetRequest() {
  ConnectionValue.clear();
  ContentEncoding.clear();
  AcceptCharset.clear();
  Cookie.clear();
  Document.clear();
  BytesSent = BytesReceived = 0;
  DocumentSize = 0;
  AccountName = shell::names::kGuestAccount;
  Password.clear();
  SiteName = shell::names::kDefaultName;
  RequestedHost.clear();
  HostValue.clear();
  Authorized = false;
  MethodCode = -1;
  DataPath.clear();
  StatusText.clear();
  ExpectedBodySize = 0;
  ScriptKind = skNone;
  ScriptPost = false;
  Upload.reset();
  ScriptInput.clear();
  InterpreterPath.clear();
  ISAPIDLLPath.clear();
  CGIHeaderBlock.clear();
  CGIStatusText.clear();
  ScriptInput.clear();
  IsapiLogData.clear();
  FolderRights.reset();
  CacheMode = 0;
  Cache.Reset();
  GzipLevel = -1;
  documentValid_ = false;
  LimitReached = false;
  ShortOf = 0;
  CredentialsGiven = false;
  LogMode = -1;
}

void httpServerClientClass::ProcessRequest() {
  FinishRequest();  // the previous request, if its end was not seen yet
  requestFinished_ = false;
  headPending_ = false;
  ResetRequest();
  if (RequestHeader.size() > kMaxHeaderLines) {
    AnswerHeadTooLarge();
    return;
  }
  ReadHead();
  // The reverse name is looked up once per connection while domain resolution is on;
  // the request goes on when the answer comes.
  if (!hostLooked_ && ServerThread.ReverseLookupNeeded()) {
    if (StartReverseLookup()) return;
  }
  ContinueRequest();
}

void httpServerClientClass::ReadHead() {
  Path = PathOfRequestTarget(Path);
  RawHeaderBlock.clear();
  RequestHeader.AppendTo(RawHeaderBlock);
  Cookie = JoinCookieLines(RequestHeader);
  ContentEncoding = HeaderValue(RequestHeader, "Content-Encoding");
  AcceptCharset = HeaderValue(RequestHeader, "Accept-Charset");

  HostCredentials host = ParseHostCredentials(RequestHost);
  AccountName = std::move(host.account);
  Password = std::move(host.password);
  HostValue = std::move(host.host);
  CredentialsGiven = !shell::SameText(AccountName, shell::names::kGuestAccount) || !Password.empty();
  SiteName = RequestedHost = HostValue;
  if (SiteName.empty()) SiteName = shell::names::kDefaultName;
  auto& permissions = ServerThread.Permissions();
  // The domain found for the connection's last request serves while the same host is
  // asked for and the server's domains have not changed.
  const uint64_t domains = permissions.DomainsStamp();
  if (Domain && domains == domainStamp_ && SiteName == domainAsked_) {
    SiteName = domainSite_;
  } else {
    domainAsked_ = SiteName;
    Domain = permissions.FindDomain(SiteName);
    if (!Domain) {
      SiteName = shell::names::kDefaultName;
      Domain = permissions.FindDomain(shell::names::kDefaultName);
    }
    domainSite_ = SiteName;
    domainStamp_ = Domain ? domains : ~uint64_t{0};
  }
  // Kept alive only when asked for by name (also for HTTP/1.1), as peers expect.
  KeepAlive = shell::SameText(RequestConnection, "Keep-Alive");
  ConnectionValue = KeepAlive ? RequestConnection : std::string("Close");
  if (Domain) {
    SettingsMemos& memos = Memos();
    SettingsMemo& logMemo = memos.log;
    if (!logMemo.fresh(Domain.get(), {})) {
      logMemo.a = Domain->GetHTTPLogMode();
      memos.logFields = Domain->GetLogFieldFlags();
      logMemo.keep(Domain.get(), {}, {}, Domain);
    }
    LogMode = static_cast<int32_t>(logMemo.a);
    logFields_ = memos.logFields;
    DocDir = Domain->GetHomeFolder();
    if (DocDir.size() > 1 && DocDir.back() == '/') DocDir.pop_back();
  }
  GzipLevel = shell::ContainsText(RequestAcceptEncoding, "GZIP") || shell::ContainsText(ContentEncoding, "GZIP") ? 0 : -1;
  JudgeCredentials();
  if (AccountName.empty()) AccountName = shell::names::kGuestAccount;
  // The rates of the account the request names, by its Host value or its credentials.
  if (Domain) {
    SettingsMemo& ratesMemo = Memos().rates;
    if (!ratesMemo.fresh(Domain.get(), AccountName)) {
      ratesMemo.a = std::max<int64_t>(Domain->GetMaxDownloadRate(AccountName), 0);
      ratesMemo.b = std::max<int64_t>(Domain->GetMaxUploadRate(AccountName), 0);
      ratesMemo.keep(Domain.get(), AccountName, {}, Domain);
    }
    DownloadRate = static_cast<uint64_t>(ratesMemo.a);
    UploadRate = static_cast<uint64_t>(ratesMemo.b);
  }
}

void httpServerClientClass::JudgeCredentials() {
  refusalDue_.reset();
  AuthDigestStale = false;  // said by this request's own credentials alone
  if (!CredentialsGiven && RequestAuth.empty()) return;
  const shell::HammerPacer::Verdict verdict = ServerThread.Hammer().Judge(peerAddr_, [this] {
    ReadAuthorization();
    // Guest's password is never asked; a Digest response that failed left kNoPassword. A
    // name that is no user has no password to guess: it gets Guest's rights where none is
    // asked, and where one is its 401 takes the address's next pause.
    return !Domain || AccountName.empty() || !Domain->FindUser(AccountName) ||
           Domain->CheckPassword(AccountName, Password);
  });
  if (!verdict.passed) refusalDue_ = verdict.due;
  if (!verdict.checked) {
    AccountName = shell::names::kGuestAccount;
    Password.clear();
    CredentialsGiven = true;
  }
}

void httpServerClientClass::ReadAuthorization() {
  const std::string& value = RequestAuth;
  if (value.empty()) return;
  if (shell::StartsWithText(value, "Basic")) {
    if (value.size() < 7) return;
    if (SplitBasicCredentials(net::Mimeutil::Base64Decode(value.substr(6)), AccountName, Password))
      CredentialsGiven = true;
    return;
  }
  if (!shell::StartsWithText(value, "Digest")) return;
  AuthDigest().Entity.clear();
  const bool parsed = AuthDigestGetParams();
  if (!parsed) return;
  AccountName = AuthUserName;
  Password = kNoPassword;
  CredentialsGiven = true;
  if (!Domain) return;
  if (auto user = Domain->FindUser(AuthUserName)) {
    const std::string stored = user->GetPassword();
    if (AuthDigestCheckPassword(stored)) Password = stored;
  }
}

void httpServerClientClass::PaceFailedLogin() {
  if (++authFailures_ >= kMaxAuthFailures) {
    KeepAlive = false;
    ConnectionValue = "close";
  }
  const auto now = std::chrono::steady_clock::now();
  // Credentials that held and still got a 401 take the address's next pause as wrong ones do.
  const auto due = refusalDue_ ? *refusalDue_ : ServerThread.Hammer().NoteFailure(peerAddr_, now);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  if (wait.count() <= 0) {
    AnswerError(401);
    return;
  }
  // Nothing more is read meanwhile: the reader waits for this answer to leave.
  auto answer = [this] {
    hammerTimer_->setEnabled(false);
    if (SocketState() == net::wsConnected) AnswerError(401);
  };
  if (!hammerTimer_) {
    hammerTimer_ = std::make_unique<plat::Timer>(wait, std::move(answer));
    return;
  }
  hammerTimer_->setOnTick(std::move(answer));
  hammerTimer_->setEnabled(true);
  hammerTimer_->setInterval(wait);
}

void httpServerClientClass::ContinueRequest() {
  if (!ServerThread.CheckClientAccess(this)) {
    requestFinished_ = true;  // refused: its log line is written, nothing was counted
    return;
  }
  RequestStart = std::chrono::steady_clock::now();
  LocalAddress = LocalAddr();
  documentValid_ = Domain && MapUrlToDocument(DocDir, Path, Document);
  if (!documentValid_) Document.clear();
  RequestSummary = Method + " " + Path;
  // Counted on the account and the address until FinishRequest; a request over the
  // limits is not counted and gets the 503 answer from its method handler.
  if (Domain) {
    Ticket = Domain->AcquireRequest(AccountName, peerAddr_);
    LimitReached = !Ticket;
  }
  // A body nobody reads is dropped while the connection stays; a long one ends it.
  if (Method != "POST" && RequestContentLength > net::kMaxDiscardBytes) KeepAlive = false;
  if (Method == "GET") {
    MethodCode = 0;
    ProcessGet();
  } else if (Method == "HEAD") {
    MethodCode = 1;
    ProcessHead();
  } else if (Method == "POST") {
    MethodCode = 2;
    ProcessPost();
  } else {
    MethodCode = -1;
    setParseState(net::hcRequest);
    Answer501();
  }
}

void httpServerClientClass::ProcessGet() {
  net::THttpGetFlag flag = net::hgSendDoc;
  if (!documentValid_)
    flag = net::hg404;
  else if (HttpServer)
    HttpServer->TriggerGetDocument(this, flag);
  ActOnFlag(flag, false);
}

void httpServerClientClass::ProcessHead() {
  net::THttpGetFlag flag = net::hgSendDoc;
  if (!documentValid_)
    flag = net::hg404;
  else if (HttpServer)
    HttpServer->TriggerHeadDocument(this, flag);
  ActOnFlag(flag, true);
}

void httpServerClientClass::ProcessPost() {
  if (!documentValid_) {
    setParseState(net::hcRequest);
    KeepAlive = false;
    ConnectionValue = "close";
    Answer404();
    return;
  }
  // The component asks the server thread and takes the body when it is accepted.
  TWebConnection::ProcessPost();
}

void httpServerClientClass::ActOnFlag(net::THttpGetFlag flag, bool isHead) {
  setParseState(net::hcRequest);
  if (SocketState() != net::wsConnected) return;
  switch (flag) {
    case net::hgSendDoc: SendDocument(isHead ? net::httpSendHead : net::httpSendDoc); break;
    case net::hgSendStream: SendStream(); break;
    case net::hgWillSendMySelf: break;
    case net::hg404: Answer404(); break;
    case net::hg403: Answer403(); break;
    case net::hg401: Answer401(); break;
    default:
      if (!(isHead && KeepAlive)) CloseDelayed();
      break;
  }
}

bool httpServerClientClass::ResolveAliases(std::string& path) {
  if (!Domain) return shell::FindVirtualFolderMarker(path) == std::string::npos;
  const AliasResult r = web::ResolveAliases(path, [this](std::string_view alias, std::string_view number) {
    return Domain->GetVirtualFolderPath(alias, number);
  });
  return r == AliasResult::None || r == AliasResult::Resolved;
}

void httpServerClientClass::FolderAccess(const std::string& folder,
                                         std::optional<shell::perDirectoryPermissions>& rights, bool& reached,
                                         bool& requiresAuth) {
  SettingsMemos& m = Memos();
  if (!m.access.fresh(Domain.get(), AccountName, folder)) {
    m.rights = ServerThread.RightsOn(this, Document);
    m.reached = false;
    if (m.rights) {
      const bool inherit = m.rights->Inherit != 0;
      m.reached = Domain->HasPath(folder, AccountName, inherit) ||
                  (!shell::SameText(AccountName, shell::names::kGuestAccount) &&
                   Domain->HasPath(folder, shell::names::kGuestAccount, inherit));
    }
    m.requiresAuth = Domain->GetRequireAuthorization(folder);
    m.access.keep(Domain.get(), AccountName, folder, Domain);
  }
  rights = m.rights;
  reached = m.reached;
  requiresAuth = m.requiresAuth;
}

double httpServerClientClass::AccountRatio() {
  if (!Domain) return 0;
  SettingsMemo& ratioMemo = Memos().ratio;
  if (!ratioMemo.fresh(Domain.get(), AccountName)) {
    ratioMemo.ratio = Domain->GetUDRatio(AccountName);
    ratioMemo.keep(Domain.get(), AccountName, {}, Domain);
  }
  return ratioMemo.ratio;
}

}  // namespace bv::web
