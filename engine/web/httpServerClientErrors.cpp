// Error answers of a web connection: 401 (with the authentication challenge), 403,
// 404, 500, 501 and 503, each the domain's custom page when one is configured and exists,
// else the built-in page; and the simple answers the handlers send themselves. A request
// that met the process short of descriptors or memory (ShortOf) gets 503 where it would
// have got 403 or 404: what could not be looked at is neither missing nor forbidden.
//
// The custom page is served like a document: from the cache, or from its file. A
// custom page that is a script needs the script runner: until it answers, a script
// page falls back to the 500 answer (the 500 answer never runs a script page).
// The 401 challenge offers Digest (with a nonce the Digest check can verify) and Basic
// to HTTP/1.1 clients, Basic only to HTTP/1.0 clients; its realm is the Host name
// with quotes, backslashes and control characters removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpAuth.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/CachedFileStream.h"
#include "engine/shell/LogLineBuffer.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpRequestRules.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {
namespace {

// Names Accept-Encoding in the Vary field of block (a status line, then fields, CR LF
// each) when it names neither it nor "*".
void varyOnAcceptEncoding(std::string& block) {
  for (size_t at = block.find("\r\n"); at != std::string::npos; at = block.find("\r\n", at + 2)) {
    const size_t end = std::min(block.find("\r\n", at + 2), block.size());
    const std::string_view line = std::string_view(block).substr(at + 2, end - at - 2);
    if (!shell::StartsWithText(line, "Vary:")) continue;
    if (!shell::ContainsText(line, "Accept-Encoding") && line.find('*') == std::string_view::npos)
      block.insert(end, ", Accept-Encoding");
    return;
  }
}

}  // namespace

std::string httpServerClientClass::AnswerHead(std::string header) {
  net::Httpsrv::AddDateLine(header);
  if (ScriptKind != skCGIProgram && ScriptKind != skCGIInterpreter) return header;
  // A CGI answer: the server's status line first; each of the server's fields only
  // where the script did not set it. A Vary of the script's keeps its names, and gets
  // Accept-Encoding where the server may compress the body.
  std::string block = CGIHeaderBlock;
  shell::MergeHeaderLines(header, block);
  if (shell::HasHeaderField(header, "Vary")) varyOnAcceptEncoding(block);
  return block + "\r\n";
}

void httpServerClientClass::SendAnswerHeader(std::string header) { SendHeader(AnswerHead(std::move(header))); }

void httpServerClientClass::SendAnswer(std::string header, std::string body) {
  DocStream = std::make_unique<net::TNetMemoryStream>(std::move(body));
  DocumentSize = static_cast<uint64_t>(DocStream->Size());
  SendAnswerHeader(std::move(header));
  SendStream();
}

void httpServerClientClass::DropBody() {
  DocStream = std::make_unique<net::TNetMemoryStream>();
  DocumentSize = 0;
}

std::string httpServerClientClass::ContentTypeOf(const std::string& fileName, int* compressionLevel) {
  std::string ext = shell::LowerCase(shell::FileExtensionOf(shell::LastPathComponent(fileName)));
  if (ext.size() > 1) ext.erase(0, 1);
  if (compressionLevel) *compressionLevel = 0;
  if (!Domain) return "application/binary";
  SettingsMemo& memo = Memos().type;
  if (!memo.fresh(Domain.get(), ext)) {
    memo.text = Domain->Parameters().GetMIMEType(ext);
    memo.a = Domain->Parameters().GetCompressionLevelNumber(ext);
    memo.keep(Domain.get(), ext, {}, Domain);
  }
  if (compressionLevel) *compressionLevel = static_cast<int>(memo.a);
  return memo.text;
}

std::string httpServerClientClass::DigestRealm() {
  std::string realm = RealmText(HostValue);
  if (realm.empty()) realm = LocalAddr();
  return realm;
}

void httpServerClientClass::Answer401() {
  if (CredentialsGiven)
    PaceFailedLogin();
  else
    AnswerError(401);  // the challenge asked for: at once
}
void httpServerClientClass::Answer403() { AnswerError(403); }
void httpServerClientClass::Answer404() { AnswerError(404); }
void httpServerClientClass::Answer501() { AnswerError(501); }
void httpServerClientClass::Answer500() { AnswerError(500); }

void httpServerClientClass::AnswerHeadTooLarge() {
  KeepAlive = false;
  StatusText = "431";
  SendAnswer(std::string(VersionText()) + " 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                                         "Connection: close\r\nServer: " + std::string(shell::names::kProductTitle) + "\r\n\r\n",
             {});
}

void httpServerClientClass::AnswerError(int status) {
  // Nothing is known of what could not be looked at: no "missing" nor "forbidden".
  if (ShortOf != 0 && (status == 403 || status == 404)) status = 503;
  if (status == 500 && SocketState() != net::wsConnected) {
    FinishRequest();
    return;
  }
  setParseState(net::hcRequest);
  if (MethodCode == 2 || status >= 500) {
    KeepAlive = false;
    ConnectionValue = "close";
  }
  DocStream.reset();
  ScriptKind = skNone;  // a custom page sets its own kind; no script header lines here
  StatusText = std::to_string(status);
  std::string challenge;
  if (status == 401) {
    const std::string realm = DigestRealm();
    // stale="true" whatever the method when this request's nonce had expired, so a
    // browser retries with a fresh one instead of asking for the password again.
    challenge = ChallengeLines(VersionText(), realm, net::HttpAuth::MakeNonce(::time(nullptr)), net::HttpAuth::MakeOpaque(),
                               AuthDigestStale);
  }
  const auto domain = Domain ? ServerThread.Permissions().FindDomain(SiteName) : nullptr;
  const std::string page = domain ? domain->Parameters().GetErrorAnswer(status) : std::string();
  if (!page.empty() && shell::IsExistingFile(page) && SendCustomErrorPage(status, page, challenge)) return;

  const bool head = MethodCode == 1;
  std::string body = BuiltInErrorPage(status, Path);
  const std::string connection = status >= 500 ? std::string("close") : ConnectionValue;
  // A HEAD's header gives the length the GET's body has.
  const std::string header = std::string(VersionText()) + std::string(ErrorStatusLineEnd(status)) + challenge +
                             "Content-Length: " + std::to_string(body.size()) +
                             "\r\nContent-Type: " + std::string(net::Httpsrv::kHtmlPageType) +
                             "\r\nConnection: " + connection + "\r\nServer: " +
                             std::string(shell::names::kProductTitle) + "\r\n\r\n";
  if (head) body.clear();
  SendAnswer(header, std::move(body));
}

bool httpServerClientClass::SendCustomErrorPage(int status, const std::string& file, const std::string& challenge) {
  DataPath = file;
  ServerThread.OpenCachedDocument(this, nullptr, 3, false, false);
  shell::serverCache* cache = ServerThread.Cache();
  std::unique_ptr<net::TNetStream> body;
  if (ScriptKind != skNone) {
    // The 500 answer never runs a script of its own: its built-in page stands in.
    if (status == 500) return false;
    if (MethodCode != 1) {
      // The answer goes out from the worker the script may block (AnswerError again).
      if (!HoldWorker([this, status] { AnswerError(status); })) return true;
      RunningErrorPage = true;
      const int result = RunScript();
      RunningErrorPage = false;
      switch (result) {
        case kScriptFailed: AnswerError(500); return true;
        case kScriptAnsweredItself: return true;
        default: break;
      }
      body = std::make_unique<net::TNetMemoryStream>(std::move(ScriptOutput));
      ScriptOutput.clear();
    }
  } else if (CacheMode == -1 && cache && Cache.stream) {
    body = shell::CachedHitStream(*cache, Cache, 0);
  } else {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    std::unique_ptr<net::TNetStream> f = std::make_unique<net::TNetFileStream>(fd);
    if (CacheMode == 1 && cache && Cache.stream) body = shell::CachedFillStream(*cache, Cache, f, 0);
    if (!body) body = std::move(f);
  }
  const int64_t size = body ? std::max<int64_t>(body->Size(), 0) : 0;
  if (MethodCode == 1) body.reset();
  DocStream = body ? std::move(body) : std::make_unique<net::TNetMemoryStream>();
  DocumentSize = MethodCode == 1 ? 0 : static_cast<uint64_t>(size);
  const std::string connection = status >= 500 ? std::string("close") : ConnectionValue;
  SendAnswerHeader(std::string(VersionText()) + std::string(ErrorStatusLineEnd(status)) + challenge +
                   "Content-Length: " + std::to_string(size) + "\r\nContent-Type: " + ContentTypeOf(file) +
                   "\r\nConnection: " + connection + "\r\nServer: " + std::string(shell::names::kProductTitle) + "\r\n\r\n");
  SendStream();
  return true;
}

}  // namespace bv::web

namespace bv::web {

void httpServerClientClass::AnswerReaderError(int status) {
  // A head the component refused (400, 411, 431, 505): its answer closes the connection, and
  // the close writes the request's log line.
  FinishRequest();
  requestFinished_ = false;
  headPending_ = false;
  ResetRequest();
  StatusText = std::to_string(status);
  TWebConnection::AnswerReaderError(status);
}

}  // namespace bv::web
