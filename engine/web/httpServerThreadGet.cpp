// GET and HEAD: how a request for a document or a folder is answered, and the web file
// manager (GET on a folder with "command=" in the query).
//
// Order of the checks, as administrators configure them:
//   the listing page's pictures (kListingIconUrl: answered at once) -> aliases -> request
//   limits (503) -> folder without slash (302) -> rights (403) -> the folder reached by
//   the account (403) -> authorization (401) -> folder: file manager, default page,
//   listing | file: download right (403), ratio credit (302 to the folder when spent) |
//   neither: 404.
// A HEAD takes the same road and gets the head a GET would get, with the same status and
// length, and changes nothing: it runs no file command (it gets the head of the
// folder's page without a message), runs no script, fills no cache entry.
// A path that the disk resolves out of the domain's folders (a symbolic link that leads
// out) counts as missing; one that cannot be looked at for want of descriptors or memory
// is answered 503. Every handler leaves the answer flag set, or answers itself and sets
// hgWillSendMySelf.
#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverCache.h"
#include "engine/web/ListingIcons.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpRequestRules.h"
#include "engine/web/httpRequestSteps.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "platform/ProcessLimits.h"

namespace bv::web {

// ---- shared steps (httpRequestSteps.h) ---------------------------------------------------------

namespace steps {

PathFacts factsOf(shell::serverCache* cache, const std::string& path) {
  PathFacts f;
  if (cache) {
    std::string key = path;
    f.verdict = cache->GetPathInfo(key, f.isFolder, f.exists, f.size);
    return f;
  }
  f.isFolder = shell::IsExistingFolder(path);
  f.exists = !f.isFolder && shell::IsExistingFile(path);
  f.size = f.exists ? shell::FileSizeOf(path) : 0;
  return f;
}

void logRequestLine(httpServerThread& t, httpServerClientClass* c, const char* method) {
  if (!c->Domain || c->LogMode != 1) return;
  thread_local std::string line;  // this carrier's, for all of its connections
  line.assign("< HTTP ").append(method).append(" ").append(c->Path).append(" [").append(c->LocalAddress);
  line.append(" <- ").append(c->PeerAddr()).append(" (");
  line.append(accounts::LogClockAt(::time(nullptr)).DateTime()).append(")]");
  t.WriteDomainLog(c->Domain.get(), line, c->SiteName);
}

// The request limits of the account and the address: the 503 answer when reached.
bool limitReached(httpServerClientClass* c, bool withBody, bool headOnly) {
  if (!c->LimitReached) return false;
  const std::string& body = withBody ? LimitPage() : std::string();
  c->StatusText = "503";
  c->ScriptKind = skNone;
  c->KeepAlive = false;
  c->SendAnswer(std::string(c->VersionText()) + " 503 Server cannot accept\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nContent-Type: " + std::string(net::Httpsrv::kHtmlPageType) +
                    "\r\nConnection: close\r\nServer: " +
                    std::string(shell::names::kProductTitle) + "\r\n\r\n",
                withBody && !headOnly ? body : std::string());
  return true;
}

std::string folderOfDocument(const std::string& document) {
  return !document.empty() && document.back() == '/' ? document : shell::FolderOfPath(document);
}

}  // namespace steps

using namespace steps;

bool httpServerThread::FolderAllowed(httpServerClientClass* c, const std::string& folder, net::THttpGetFlag& flag) {
  bool reached = false, requiresAuth = false;
  c->FolderAccess(folder, c->FolderRights, reached, requiresAuth);
  if (!c->FolderRights || !reached) {
    flag = net::hg403;
    return false;
  }
  // Also where the folder asks for no password: an account the request names counts
  // only with its password (Authorize).
  c->Authorized = c->Domain->Authorize(c->AccountName, c->Password, folder);
  if (!c->Authorized) flag = net::hg401;
  return c->Authorized;
}

bool httpServerThread::TakeDefaultPage(httpServerClientClass* c, int& verdict) {
  for (const std::string& page : c->Domain->GetDefaultPages()) {
    std::string candidate = shell::JoinPath(c->Document, page);
    ResolveOnDisk(c, candidate);
    const PathFacts pf = factsOf(cache_, candidate);
    if (!pf.exists || pf.isFolder) continue;
    // A page that leads to another folder is served as that folder allows.
    if (shell::FolderOfPath(candidate) != folderOfDocument(c->Document) && !MayDownload(c, candidate)) continue;
    c->Document = c->DataPath = candidate;
    c->Path = shell::JoinUrlPath(c->Path, page);
    verdict = pf.verdict;
    return true;
  }
  return false;
}

void httpServerThread::Redirect(const std::string& urlPath, httpServerClientClass* c, net::THttpGetFlag& flag) {
  std::string host = RealmText(c->RequestedHost);
  if (host.empty()) host = c->LocalAddress;
  std::string path = urlPath;
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  c->StatusText = "302";
  c->ScriptKind = skNone;
  c->KeepAlive = false;
  flag = net::hgWillSendMySelf;
  c->SendAnswer(std::string(c->VersionText()) + " 302 Redirecting..\r\nLocation: " +
                    RedirectLocation(host, c->LocalPort(), path) + "\r\nContent-Length: 0\r\nConnection: close\r\n" +
                    "Server: " + std::string(shell::names::kProductTitle) + "\r\n\r\n",
                {});
}

bool httpServerThread::SendListingIcon(httpServerClientClass* c, net::THttpGetFlag& flag, bool head) {
  const std::string* picture = ListingIcon(c->Path);
  if (!picture) return false;
  c->StatusText = "200";
  c->ScriptKind = skNone;
  flag = net::hgWillSendMySelf;
  c->SendAnswer(std::string(c->VersionText()) + " 200 OK\r\nContent-Length: " + std::to_string(picture->size()) +
                    "\r\nContent-Type: image/gif\r\nCache-Control: max-age=86400\r\nConnection: " +
                    c->ConnectionValue + "\r\nServer: " + std::string(shell::names::kProductTitle) + "\r\n\r\n",
                head ? std::string() : *picture);
  return true;
}

// ---- GET and HEAD -------------------------------------------------------------------------

void httpServerThread::GetDocument(httpServerClientClass* c, net::THttpGetFlag& flag) { AnswerGetOrHead(c, flag, false); }

void httpServerThread::HeadDocument(httpServerClientClass* c, net::THttpGetFlag& flag) { AnswerGetOrHead(c, flag, true); }

void httpServerThread::AnswerGetOrHead(httpServerClientClass* c, net::THttpGetFlag& flag, bool head) {
  logRequestLine(*this, c, head ? "HEAD" : "GET");
  if (SendListingIcon(c, flag, head)) return;
  if (!c->ResolveAliases(c->Document)) {
    flag = net::hg404;
    return;
  }
  ResolveOnDisk(c, c->Document);
  if (limitReached(c, true, head)) {
    flag = net::hgWillSendMySelf;
    return;
  }
  PathFacts facts = factsOf(cache_, c->Document);
  if (facts.isFolder && !InsideDomain(*c->Domain, c->Document)) {
    if (plat::ShortOfResources(errno)) c->ShortOf = errno;  // a 403 or 404 below becomes 503
    facts = PathFacts{};
  }
  if (!head && !facts.isFolder && !facts.exists && cache_)
    cache_->RemoveWebFolderListings(serverName_, c->SiteName, c->Document);
  if (facts.isFolder && (c->Path.empty() || c->Path.back() != '/')) {
    Redirect(c->Path + "/", c, flag);
    return;
  }
  c->DataPath = c->Document;
  const std::string folder = folderOfDocument(c->Document);
  if (!FolderAllowed(c, folder, flag)) return;
  const shell::perDirectoryPermissions rights = *c->FolderRights;
  // The document is read now for a GET; a HEAD only needs its kind (a script is never run).
  auto prepare = [&](int verdict) {
    if (head)
      c->DetectScriptKind();
    else
      OpenCachedDocument(c, nullptr, verdict, true, false);
  };
  if (facts.isFolder) {
    if (c->Params.size() > 7 && shell::StartsWithText(c->Params, "command=")) {
      if (!head) {
        FileManager(c, flag);
        return;
      }
      // A HEAD runs no file command: the head of the folder's page without a message.
      SendFolderListing(c, c->FolderRights, {}, flag, true);
      c->DropBody();
      return;
    }
    int verdict = 0;
    if (rights.Download && TakeDefaultPage(c, verdict)) {
      prepare(verdict);
      return;
    }
    if (!rights.List) {
      flag = net::hg403;
      return;
    }
    // Reading and laying out a whole folder is no carrier's work: the page is made on a
    // worker of the connection's own. A page the cache holds goes from here.
    if (!FolderUnreadable(c, c->Document)) {
      net::THttpGetFlag f = net::hgWillSendMySelf;
      if (SendFolderListing(c, c->FolderRights, {}, f, false, 200, true)) {
        if (head) c->DropBody();
        c->AnswerByFlag(f, head);
        flag = net::hgWillSendMySelf;
        return;
      }
    }
    const auto listing = [this, c, head] {
      if (FolderUnreadable(c, c->Document)) {
        c->AnswerByFlag(net::hg403, head);
        return;
      }
      net::THttpGetFlag f = net::hgWillSendMySelf;
      SendFolderListing(c, c->FolderRights, {}, f);
      if (head) c->DropBody();
      c->AnswerByFlag(f, head);
    };
    if (c->HoldWorker(listing)) listing();
    flag = net::hgWillSendMySelf;
    return;
  }
  if (facts.exists) {
    if (!rights.Download) {
      flag = net::hg403;
      return;
    }
    const double ratio = c->AccountRatio();
    if (ratio != 0) {
      const int64_t up = c->Domain->GetUploadBytes(c->AccountName);
      const int64_t down = c->Domain->GetDownloadBytes(c->AccountName);
      int64_t credit = 0;
      if (up > 0) credit = static_cast<int64_t>(static_cast<double>(up) / ratio - static_cast<double>(down + facts.size));
      if (credit <= 0) {
        Redirect(shell::UrlParentPath(c->Path), c, flag);
        return;
      }
    }
    prepare(facts.verdict);
    return;
  }
  if (!head && cache_) cache_->RemoveEntriesUnder(c->Document);
  flag = net::hg404;
}

// ---- the document through the cache -----------------------------------------------------

void httpServerThread::OpenCachedDocument(httpServerClientClass* c, const std::vector<shell::aliasData>* folders,
                                          int checkMode, bool isFile, bool isFolder) {
  c->CacheMode = 0;
  c->Cache.Reset();
  if (c->DetectScriptKind() || !cache_) return;  // script output is never cached
  std::string key = c->DataPath;
  if (key.empty() || key.back() == '/') {
    key = shell::WebListingCacheKey(key.empty() ? "/" : key, serverName_, c->SiteName, c->AccountName, c->Params);
    c->DataPath = key;
  }
  const bool notHome = c->Domain->GetHomeFolder() != c->Document;
  switch (cache_->Open(key, checkMode, isFile, isFolder, notHome, folders, false, c->Cache)) {
    case shell::kCacheHit: c->CacheMode = -1; break;
    case shell::kCacheFill: c->CacheMode = 1; break;
    default: c->CacheMode = 0; c->Cache.Reset(); break;
  }
  if (c->Cache.stream) c->CachedFileTime = c->Cache.fileTime;
}

}  // namespace bv::web
