// The answer for a folder without a default page: its listing page (BuildHTMLFolder),
// with the message of a file operation or an upload and the account's ratio line.
//
// Rules of the room:
//   - the sort order comes from the whole query, case ignored: "sortType=size",
//     "sortType=dateTime", "sortType=type"; anything else sorts by name;
//   - a plain page (no message) is kept in the shared cache under the folder, the
//     server, the site, the account and the query, so each account and each order has
//     its own; a page with a message is always built afresh and never kept; file
//     operations and uploads drop a folder's pages for every account;
//   - the page is compressed when the client takes gzip, the domain's compression
//     entry for "FOLDER" asks for it and the page is not larger than Compression Max
//     Size;
//   - the message and every text of the ratio line that comes from a request or an
//     account is HTML-escaped.
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedRecords.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverCache.h"
#include "engine/web/BuildHTMLFolder.h"
#include "engine/web/CA2GZIPT.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpRequestRules.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {
namespace {

THTMLSortSets sortOf(const std::string& query) {
  if (shell::SameText(query, "sortType=size")) return shtml_FileSize;
  if (shell::SameText(query, "sortType=dateTime")) return shtml_FileTime;
  if (shell::SameText(query, "sortType=type")) return shtml_FileType;
  return shtml_FileName;
}

}  // namespace

void httpServerThread::SendFolderListing(httpServerClientClass* c,
                                         const std::optional<shell::perDirectoryPermissions>& rights,
                                         const std::string& message, net::THttpGetFlag& flag, bool messagePage,
                                         int status) {
  accounts::httpDomainPermissions& domain = *c->Domain;
  c->ScriptKind = skFolderListing;
  if (c->GzipLevel >= 0) c->GzipLevel = domain.Parameters().GetCompressionLevelNumber("FOLDER");
  std::string folder = c->Document;
  shell::AddTrailingSlash(folder);
  std::string home = domain.GetHomeFolder();
  shell::AddTrailingSlash(home);
  std::vector<shell::aliasData> virtualFolders;
  if (folder == home) virtualFolders = domain.GetVirtualFolderList();

  std::string page;
  shell::CacheAccess access;
  int mode = shell::kCacheDisk;
  const std::string key = shell::WebListingCacheKey(folder, serverName_, c->SiteName, c->AccountName, c->Params);
  if (cache_ && !messagePage) {
    mode = cache_->Open(key, 3, false, true, folder != home, &virtualFolders, false, access);
  }
  const bool stored = mode == shell::kCacheHit && access.stream;
  if (stored) {
    page.resize(static_cast<size_t>(access.stream->Size()));
    page.resize(access.stream->ReadAt(0, page.data(), page.size()));
    cache_->EndRead(access);
  } else {
    HTMLFolderRequest r;
    r.requestPath = c->Path;
    r.folder = folder;
    r.sort = sortOf(c->Params);
    r.preferences = domain.Parameters().GetHTMLPreferences();
    r.virtualFolders = std::move(virtualFolders);
    if (rights) r.rights = *rights;
    r.message = HtmlFolderEscape(message);
    if (const double ratio = c->AccountRatio(); ratio != 0) {
      if (!r.message.empty()) r.message += "<BR>";
      const int64_t up = domain.GetUploadBytes(c->AccountName), down = domain.GetDownloadBytes(c->AccountName);
      int64_t credit = up > 0 ? static_cast<int64_t>(static_cast<double>(up) / ratio - static_cast<double>(down)) : 0;
      if (credit < 0) credit = 0;
      std::string host = RealmText(c->RequestedHost);
      if (host.empty()) host = c->LocalAddress;
      r.message += "User " + HtmlFolderEscape(c->AccountName) + " is set an U/D ratio of " +
                   shell::RatioChoices()[static_cast<size_t>(shell::RatioChoiceIndex(ratio))] + " and has uploaded " +
                   shell::ByteSizeText(static_cast<uint64_t>(std::max<int64_t>(up, 0)), false) +
                   " and downloaded " + shell::ByteSizeText(static_cast<uint64_t>(std::max<int64_t>(down, 0)), false) +
                   ".<BR>Your download credit: " + shell::ByteSizeText(static_cast<uint64_t>(credit), false) +
                   ". <A HREF=\"http://" + HtmlFolderEscape(host) + ":" + c->LocalPort() + HtmlFolderEscape(c->Path) +
                   "\">Recalculate</A>";
    }
    r.userNames = domain.GetUserNames();
    r.quota = domain.GetQuotaEnabled();
    r.hiddenFolder = home + "icons";
    BuildHTMLFolder(page, r);
    if (mode == shell::kCacheFill && access.stream) {
      // Written first, then cut to its length: the pre-sized entry is never zero-filled.
      access.stream->WriteAt(0, page.data(), page.size());
      access.stream->SetSize(static_cast<int64_t>(page.size()));
      cache_->UpdateEntrySize(access);
      cache_->EndFill(access, false, static_cast<int64_t>(page.size()), 0);
    }
  }

  if (static_cast<int64_t>(page.size()) > domain.Parameters().GetCompressionMaxSize()) c->GzipLevel = 0;
  bool compressed = false;
  if (c->GzipLevel > 0 && !page.empty()) {
    CA2GZIPT z(c->GzipLevel, CA2GZIPT::GrowthStepFor(page.size()));
    if (z.Compress(page.data(), page.size())) {
      page = z.TakeOutput();
      compressed = true;
    }
  }
  const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n";
  const std::string encoding = compressed ? "Content-Encoding: gzip\r\n" : "";
  const std::string tail = "Connection: " + c->ConnectionValue + "\r\nServer: " + std::string(kServerName) + "\r\n";
  std::string h = std::string(c->VersionText()) +
                  (status == 200 ? std::string(" 200 OK\r\n") : std::string(ErrorStatusLineEnd(status))) +
                  "Content-Type: text/html\r\n";
  h += stored ? tail + length + encoding : length + encoding + tail;
  h += "\r\n";
  c->StatusText = std::to_string(status);
  c->DocumentSize = page.size();
  c->DocStream = std::make_unique<net::TNetMemoryStream>(std::move(page));
  c->SendAnswerHeader(h);
  flag = net::hgSendStream;
}

}  // namespace bv::web
