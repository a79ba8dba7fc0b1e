// The answer for a folder without a default page: its listing page (BuildHTMLFolder),
// with the message of a file operation or an upload and the account's ratio line.
//
// Rules of the room:
//   - the sort order comes from the whole query, case ignored: "sortType=size",
//     "sortType=dateTime", "sortType=type"; anything else sorts by name;
//   - the page shows the folder's URL path decoded (DecodedUrlPath) and builds its links
//     from it: every form of one path ("/a&b/", "/a%26b/") gets the same page;
//   - a plain page (no message) is kept in the shared cache under the folder, the
//     server, the site, the account, the sort order and the decoded path, so each
//     account and each order has its own, and every form of a path shares the one page;
//     a page with a message is always built afresh and never kept; file operations and
//     uploads drop a folder's pages for every account;
//   - a page that another worker is making is waited for (kPageMadeElsewhereWait) and
//     sent once it is kept: a crowd asking for a large folder at once costs one page,
//     not a page and a thread's time each;
//   - a kept page is sent out of its cache entry, by sendfile from the entry's memory
//     file when it is large: a new page is written into the entry block by block as it
//     is built and then read back from it, a stored one is never copied; only a page
//     that is compressed, or not kept, is held whole in a string;
//   - the page is compressed when the client takes gzip, the domain's compression
//     entry for "FOLDER" asks for it and the page is not larger than Compression Max
//     Size; the member of a kept page is made once for its cache entry and shared by
//     the answers that send it (GzipMemberOf, under the entry's serial), so that many
//     clients asking for a large folder cost one compression; a page that would be
//     compressed for a client taking gzip says "Vary: Accept-Encoding", plain or not;
//   - the message and every text of the ratio line that comes from a request or an
//     account is HTML-escaped.
#include <chrono>
#include <string_view>
#include <utility>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/CachedFileStream.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedRecords.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverCache.h"
#include "engine/web/BuildHTMLFolder.h"
#include "engine/web/GzipRoom.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpRequestRules.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {
namespace {

// How long a worker waits for the page that another one is making before it makes one
// of its own: past that the folder is read side by side, as for a page not kept.
constexpr std::chrono::seconds kPageMadeElsewhereWait{10};

// The sort orders by their query, the first one the order of any other query.
constexpr std::pair<THTMLSortSets, std::string_view> kSortQueries[] = {{shtml_FileName, "sortType=name"},
                                                                       {shtml_FileSize, "sortType=size"},
                                                                       {shtml_FileTime, "sortType=dateTime"},
                                                                       {shtml_FileType, "sortType=type"}};

const std::pair<THTMLSortSets, std::string_view>& sortOf(const std::string& query) {
  for (const auto& sort : kSortQueries)
    if (shell::SameText(query, sort.second)) return sort;
  return kSortQueries[0];
}

// The folder's URL path as the page shows it.
std::string shownPath(const httpServerClientClass* c) {
  std::string path = DecodedUrlPath(c->Path);
  if (path.empty()) path = "/";
  if (path.back() != '/') path += '/';
  return path;
}

// What the page of c's folder shows: its entries and rights, the message and the
// account's ratio line.
HTMLFolderRequest listingRequest(httpServerClientClass* c, const std::optional<shell::perDirectoryPermissions>& rights,
                                 const std::string& message, const std::string& folder,
                                 std::vector<shell::aliasData> virtualFolders) {
  accounts::httpDomainPermissions& domain = *c->Domain;
  HTMLFolderRequest r;
  r.requestPath = shownPath(c);
  r.folder = folder;
  r.sort = sortOf(c->Params).first;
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
                 shell::ByteSizeText(static_cast<uint64_t>(std::max<int64_t>(up, 0)), false) + " and downloaded " +
                 shell::ByteSizeText(static_cast<uint64_t>(std::max<int64_t>(down, 0)), false) +
                 ".<BR>Your download credit: " + shell::ByteSizeText(static_cast<uint64_t>(credit), false) +
                 ". <A HREF=\"http://" + HtmlFolderEscape(host) + ":" + c->LocalPort() +
                 HtmlFolderEscape(shell::ConvertLineURL(r.requestPath)) + "\">Recalculate</A>";
  }
  r.userNames = domain.GetUserNames();
  r.quota = domain.GetQuotaEnabled();
  return r;
}

// Writes the page of r into the cache entry that access fills, block by block, and ends
// the fill as a read of it. Null (the fill dropped) when the entry took no more bytes.
std::unique_ptr<net::TNetStream> fillEntry(shell::serverCache& cache, shell::CacheAccess& access,
                                           const HTMLFolderRequest& r) {
  int64_t at = 0;
  bool written = true;
  BuildHTMLFolder(
      [&](std::string_view block, bool) {
        if (written && !block.empty()) written = access.stream->WriteAt(at, block.data(), block.size());
        at += static_cast<int64_t>(block.size());
      },
      r);
  if (!written) {
    cache.EndFill(access, true, 0, 0);
    return nullptr;
  }
  access.stream->SetSize(at);  // the entry was made for a small page: cut (or grown) to this one
  cache.UpdateEntrySize(access);
  cache.EndFillAndRead(access, at, 0);
  return shell::CachedHitStream(cache, access, 0);
}

// Queues the header of a page of size bytes ("200", or the status of a page that
// reports a refused action) and hands its body to the connection. A page that came
// from the cache lists its header lines in another order. varies: the page would have
// been compressed for a client that takes gzip.
void sendPage(httpServerClientClass* c, std::unique_ptr<net::TNetStream> body, int64_t size, bool compressed,
              bool varies, bool stored, int status = 200) {
  const std::string length = "Content-Length: " + std::to_string(size) + "\r\n";
  std::string encoding = varies ? "Vary: Accept-Encoding\r\n" : "";
  if (compressed) encoding += "Content-Encoding: gzip\r\n";
  const std::string tail = "Connection: " + c->ConnectionValue + "\r\nServer: " + std::string(shell::names::kProductTitle) + "\r\n";
  std::string h = std::string(c->VersionText()) +
                  (status == 200 ? std::string(" 200 OK\r\n") : std::string(ErrorStatusLineEnd(status))) +
                  "Content-Type: " + std::string(net::Httpsrv::kHtmlPageType) + "\r\n";
  h += stored ? tail + length + encoding : length + encoding + tail;
  h += "\r\n";
  c->StatusText = std::to_string(status);
  c->DocumentSize = size;
  c->DocStream = std::move(body);
  c->SendAnswerHeader(std::move(h));
}

}  // namespace

bool httpServerThread::SendFolderListing(httpServerClientClass* c,
                                         const std::optional<shell::perDirectoryPermissions>& rights,
                                         const std::string& message, net::THttpGetFlag& flag, bool messagePage,
                                         int status, bool storedOnly) {
  accounts::httpDomainPermissions& domain = *c->Domain;
  c->ScriptKind = skFolderListing;
  const int compressionLevel = domain.Parameters().GetCompressionLevelNumber("FOLDER");
  if (c->GzipLevel >= 0) c->GzipLevel = compressionLevel;
  const int64_t compressAtMost = domain.Parameters().GetCompressionMaxSize();
  // Whether a page of that size is compressed for a client that takes gzip.
  const auto varies = [&](int64_t plainSize) {
    return compressionLevel > 0 && plainSize > 0 && plainSize <= compressAtMost;
  };
  std::string folder = c->Document;
  shell::AddTrailingSlash(folder);
  std::string home = domain.GetHomeFolder();
  shell::AddTrailingSlash(home);
  std::vector<shell::aliasData> virtualFolders;
  if (folder == home) virtualFolders = domain.GetVirtualFolderList();

  shell::CacheAccess access;
  int mode = shell::kCacheDisk;
  const std::string key = shell::WebListingCacheKey(folder, serverName_, c->SiteName, c->AccountName,
                                                    std::string(sortOf(c->Params).second) + "|" + shownPath(c));
  if (storedOnly) {
    if (!cache_ || messagePage ||
        !cache_->OpenIfStored(key, 3, false, true, folder != home, &virtualFolders, access))
      return false;
    mode = shell::kCacheHit;
  } else if (cache_ && !messagePage) {
    cache_->WaitWhileFilled(key, kPageMadeElsewhereWait);
    mode = cache_->Open(key, 3, false, true, folder != home, &virtualFolders, false, access);
  }
  const bool stored = mode == shell::kCacheHit && access.stream && access.entry;
  if (stored) {
    const int64_t size = access.stream->Size();
    // Without room for the member (GzipRoom) the page goes as it is.
    std::shared_ptr<const std::string> member;
    if (c->GzipLevel > 0 && size > 0 && size <= compressAtMost) {
      std::string memberKey("\x01listing", 8);
      memberKey.append(1, '\0').append(key).append(1, '\0').append(std::to_string(access.entry->Serial()));
      bool unreadable = false;
      member = storedOnly ? KeptGzipMember(memberKey)
                          : GzipMemberOf(memberKey, static_cast<size_t>(size), c->GzipLevel,
                                         [&](std::string& plain) {
                                           plain.resize(static_cast<size_t>(size));
                                           plain.resize(access.stream->ReadAt(0, plain.data(), plain.size()));
                                           return plain.size() == static_cast<size_t>(size);
                                         },
                                         unreadable);
      if (!member && storedOnly) {
        cache_->EndRead(access);  // the member is to be made
        return false;
      }
    }
    flag = net::hgSendStream;
    if (member) {
      cache_->EndRead(access);
      const auto length = static_cast<int64_t>(member->size());
      sendPage(c, std::make_unique<net::TNetSharedStream>(std::move(member)), length, true, true, true);
    } else {
      sendPage(c, shell::CachedHitStream(*cache_, access, 0), size, false, varies(size), true);
    }
    return true;
  }
  flag = net::hgSendStream;
  std::string page;
  {
    const HTMLFolderRequest r = listingRequest(c, rights, message, folder, std::move(virtualFolders));
    if (mode == shell::kCacheFill && access.stream && c->GzipLevel <= 0) {
      if (auto body = fillEntry(*cache_, access, r)) {
        const int64_t size = body->Size();
        sendPage(c, std::move(body), size, false, varies(size), false);
        return true;
      }
    }
    BuildHTMLFolder(page, r);
    if (mode == shell::kCacheFill && access.stream) {
      // Written first, then cut to its length: the pre-sized entry is never zero-filled.
      access.stream->WriteAt(0, page.data(), page.size());
      access.stream->SetSize(static_cast<int64_t>(page.size()));
      cache_->UpdateEntrySize(access);
      cache_->EndFill(access, false, static_cast<int64_t>(page.size()), 0);
    }
  }

  const bool pageVaries = varies(static_cast<int64_t>(page.size()));
  if (static_cast<int64_t>(page.size()) > compressAtMost) c->GzipLevel = 0;
  std::unique_ptr<net::TNetStream> body;
  if (c->GzipLevel > 0 && !page.empty()) {
    if (auto member = GzipMember(page, c->GzipLevel)) body = std::make_unique<net::TNetSharedStream>(std::move(member));
  }
  const bool compressed = body != nullptr;
  if (!compressed) body = std::make_unique<net::TNetMemoryStream>(std::move(page));
  const int64_t size = body->Size();
  sendPage(c, std::move(body), size, compressed, pageVaries, false, status);
  return true;
}

}  // namespace bv::web
