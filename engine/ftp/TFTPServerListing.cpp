// Listings of the FTP server: LIST, NLST and MLSD through the account's rights, with
// the account's virtual folders and hidden owner tags, served from the shared cache
// for any folder but the home folder (whose listing holds the virtual folders); and
// MLST on the control connection (never cut, so "250 END" always arrives).
//
// A folder that exists lists what it holds, nothing at all when it is empty; a folder
// that does not exist, or that the engine may not read (then with a log line), is
// answered 550 before any data connection is used.
#include <cstring>

#include "engine/ftp/TFTPServer.h"
#include "engine/ftp/ftpFileTimes.h"
#include "engine/ftp/ftpListing.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/serverCache.h"
#include "platform/ProcessLimits.h"

namespace bv::ftp {
namespace {

ftpServerClientClass* conn(net::TFtpCtrlSocket* c) { return static_cast<ftpServerClientClass*>(c); }

// What a connection's action code shows while it lists (the administrator's connection list).
constexpr int32_t kActionListing = 4;

std::string withSlash(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

ftpRightsLookup rightsOf(ftpServerClientClass* c) {
  return c->Accounts ? RightsOfAccount(*c->Accounts, c->UserName) : ftpRightsLookup{};
}

std::string_view commandOf(net::TListType type) {
  switch (type) {
    case net::TListType::ListTypeName: return shell::names::kNLST;
    case net::TListType::ListTypeUnix: return shell::names::kLIST;
    default: return shell::names::kMLSD;
  }
}

// The real path a listing names. A last component that starts with the marker and holds
// a '*' is a pattern over the virtual folders' marker names (SelectVirtualFolders), never
// a name on the disk: only what comes before it is mapped.
std::string listingPathOf(TFTPServer& server, ftpServerClientClass* c, const std::string& params) {
  const size_t marker = shell::FindLastVirtualFolderMarker(params);
  if (marker == std::string::npos || params.find_first_of("/\\", marker) != std::string::npos ||
      params.find('*', marker) == std::string::npos)
    return server.RealPathOf(c, params);
  return withSlash(server.RealPathOf(c, params.substr(0, marker))) + params.substr(marker);
}

// The listing request of a real path for this connection.
ftpListingRequest requestFor(ftpServerClientClass* c, const std::string& params, const std::string& real,
                             net::TListType type, bool quotaOn) {
  ftpListingRequest rq;
  rq.type = type;
  SplitListingTarget(real, rq.folder, rq.pattern);
  rq.homeFolder = withSlash(c->HomeDirectory);
  std::vector<shell::aliasData> folders;
  if (c->Accounts) c->Accounts->GetVirtualFolders(c->UserName, folders);
  const bool isHome = withSlash(rq.folder) == rq.homeFolder && rq.pattern.empty();
  const bool parentIsHome = withSlash(rq.folder) == rq.homeFolder;
  bool isTarget = false;
  for (const auto& f : folders) isTarget = isTarget || withSlash(f.TargetPath) == withSlash(rq.folder);
  rq.folderIsVirtualTarget = isTarget;
  rq.virtualFolders = SelectVirtualFolders(params, isHome, parentIsHome, isTarget, folders);
  const size_t marker = shell::FindVirtualFolderMarker(params);
  rq.skipRealFolder = marker != std::string::npos && params.find('/', 1) == std::string::npos &&
                      params.find('\\', 1) == std::string::npos;
  rq.hideOwnerTags = quotaOn;
  if (quotaOn && c->Accounts) rq.userNames = c->Accounts->GetUserNames();
  if (c->Accounts) rq.rights = RightsOfAccount(*c->Accounts, c->UserName);
  return rq;
}

}  // namespace

void TFTPServer::CommandDirectory2(Client* c, std::string&, std::string& Params, std::string& Answer,
                                   net::TListType ListType) {
  ftpServerClientClass* fc = conn(c);
  try {
    c->TransferStream.reset();
    c->OwnsTransferStream = false;
    // "ls" options ("-la") are dropped; a name after them is still listed.
    std::string params = Params;
    if (!params.empty() && params[0] == '-') {
      const size_t blank = params.find(' ');
      params = blank == std::string::npos ? "" : net::FtpTrim(params.substr(blank));
    }
    std::string real = listingPathOf(*this, fc, params);
    fc->ClientAction = kActionListing;
    // A folder named without a trailing '/' lists what it holds.
    if (!real.empty() && real.back() != '/' && shell::IsExistingFolder(real)) real += '/';
    const bool namesFolder = !real.empty() && real.back() == '/';
    // The list right: on the folder listed, or for any other name (a file, a pattern, a
    // name not there) on the folder holding it.
    const bool allowed =
        !fc->Accounts || fc->Accounts->CanList(c->UserName, namesFolder ? real : shell::FolderOfPath(real));
    if (!allowed) {
      Answer = "451 No permission.";
      ApplyPassiveRefusal(c, Answer, false);
      return;
    }
    ftpListingRequest rq = requestFor(fc, params, real, ListType, quotaOn());
    const shell::FolderJail jail = JailOf(fc);
    rq.jail = &jail;
    auto stream = std::make_unique<net::TFtpMemoryStream>();
    std::string& out = stream->Data();
    // Whole folders other than the home folder go through the shared cache.
    shell::CacheAccess access;
    int mode = shell::kCacheDisk;
    std::string key;
    if (Cache && rq.pattern.empty() && rq.folder != rq.homeFolder && !rq.folderIsVirtualTarget) {
      key = shell::FtpListingCacheKey(rq.folder, commandOf(ListType));
      bool isFolder = false, exists = false;
      int64_t size = 0;
      std::string infoKey = key;
      const int verdict = Cache->GetPathInfo(infoKey, isFolder, exists, size);
      mode = Cache->Open(key, verdict, false, true, false, nullptr, false, access);
    }
    ftpListingResult result = ftpListingResult::Ok;
    int readError = 0;
    if (mode == shell::kCacheHit && access.stream) {
      out.resize(static_cast<size_t>(access.stream->Size()));
      out.resize(access.stream->ReadAt(0, out.data(), out.size()));
      Cache->EndRead(access);
    } else {
      result = CollectListing(rq, out, &readError);
      if (mode == shell::kCacheFill && access.stream) {
        const bool ok = result == ftpListingResult::Ok;
        if (ok) {
          // Written first, then cut to its length: the pre-sized entry is never zero-filled.
          access.stream->WriteAt(0, out.data(), out.size());
          access.stream->SetSize(static_cast<int64_t>(out.size()));
          Cache->UpdateEntrySize(access);
        }
        Cache->EndFill(access, !ok, static_cast<int64_t>(out.size()), 0);
      }
    }
    if (result == ftpListingResult::FolderMissing) {
      Answer = NoSuchFileReply(Params);
    } else if (result == ftpListingResult::Unreadable && plat::ShortOfResources(readError)) {
      Answer = std::string("451 ") + std::strerror(readError) + ".";  // the folder is not at fault
    } else if (result == ftpListingResult::Unreadable) {
      Answer = "550 \"" + Params + "\": " + std::strerror(readError) + ".";
      if (fc->ServerThread) fc->ServerThread->LogUnreadable(fc, params.empty() ? c->Directory : params, readError);
    } else if (result == ftpListingResult::NoMatch) {
      Answer = "550 No matching files or folders.";
    } else {
      if (ListType == net::TListType::ListTypeName && !rq.skipRealFolder)
        out = PrefixNameLines(out, NameListPrefix(params, namesFolder));
      c->TransferStream = std::move(stream);
      c->OwnsTransferStream = true;
      c->TransferPath.clear();
      c->TransferKind = net::TFtpTransferKind::Download;
      Answer = "150 Opening data connection for folder list.";
      DoStartSendData(c);
    }
  } catch (const net::FtpBadParam& e) {
    Answer = std::string("501 ") + e.what();
  } catch (const std::exception& e) {
    Answer = std::string("451 ") + e.what() + ".";
  }
  ApplyPassiveRefusal(c, Answer, false);
}

void TFTPServer::CommandMLST(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (c->FtpState != net::ftpcReady) {
    Answer = replies::kNeedLogin;
    return;
  }
  c->CurrentCommand = net::ftpcMLST;
  ftpServerClientClass* fc = conn(c);
  try {
    std::string real = RealPathOf(fc, Params);
    fc->ClientAction = kActionListing;
    const bool asFolder = Params.empty() || Params.back() == '/' || Params.back() == '\\';
    // A folder shows with the list right on it or on the folder holding it; any other
    // name (a file, a name not there) only with the right on the folder holding it.
    const bool allowed = !fc->Accounts || fc->Accounts->CanList(c->UserName, shell::FolderOfPath(real)) ||
                         (shell::IsExistingFolder(real) && fc->Accounts->CanList(c->UserName, real));
    if (!allowed) {
      Answer = "501 Permission denied.";
      return;
    }
    // A virtual folder is shown under its marker name (">music"), with its target's facts.
    if (!asFolder && shell::FindVirtualFolderMarker(Params) != std::string::npos) {
      std::vector<shell::aliasData> folders;
      if (fc->Accounts) fc->Accounts->GetVirtualFolders(c->UserName, folders);
      bool isTarget = false;
      for (const auto& f : folders) isTarget = isTarget || withSlash(f.TargetPath) == withSlash(real);
      if (isTarget) {
        const std::vector<ftpVirtualEntry> found = SelectVirtualFolders(Params, false, false, true, folders);
        std::string line;
        if (!found.empty() && MlstFactLine(found.front().target, false, found.front().name, rightsOf(fc), line))
          Answer = MlstReply(Params, line);
        else
          Answer = NoSuchFileReply(Params);
        return;
      }
    }
    std::string shown;
    if (quotaOn() && !asFolder) {
      const std::string found = shell::FindOwnerTaggedFile(real, true, true);
      if (found != "0" && found != real) {
        shown = shell::LastPathComponent(real);
        real = found;
      }
    }
    std::string line;
    if (!MlstFactLine(real, asFolder, shown, rightsOf(fc), line))
      Answer = NoSuchFileReply(Params);
    else
      Answer = MlstReply(Params, line);
  } catch (const net::FtpBadParam& e) {
    Answer = std::string("501 ") + e.what();
  }
}

}  // namespace bv::ftp
