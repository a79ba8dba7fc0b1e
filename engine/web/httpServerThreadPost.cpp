// POST: a body for a script, or one file uploaded into a folder through a
// "multipart/form-data" form (the upload form of the folder-listing page).
//
// Rules of the room:
//   - every POST passes the checks a GET of its document passes: the folder's rights
//     (403), the folder reached by the account (403), its authorization (401), the
//     request limits (503); a script needs the download right, as its GET does;
//   - a script body is held in memory up to the domain's "Max POST Size" (MiB); a
//     longer one closes the connection without an answer, before its body is read;
//   - an upload needs the list right (401 without it: the answer is a listing), the
//     upload right and a body that fits the account's remaining quota: its
//     Content-Length is taken from the quota before any byte is read (so uploads side
//     by side never overrun it together), settled to the stored size when the file is
//     complete and given back when the upload fails or is cut; a file it replaces no
//     longer counts for the account charged for it (ChargedAccount, as a delete);
//   - the file name is the last component of the form's file name (after '/' or
//     '\'), never empty, ".", ".." or with a control character, owner-tagged in a
//     quota domain; the file goes into the requested folder, opened below the domain's
//     folder, and replaces a file of that name only with the delete right;
//   - a name a web server of the engine would run there (an extension mapped to an
//     interpreter or a library, a program's extension in a script folder, judged where
//     the folder's links lead: accounts::WebServersRunFile) is refused as an invalid
//     one: an upload never becomes a program;
//   - the content is written block by block as it arrives (httpUpload: into a hidden
//     file that takes the name once the body is complete), under the account's upload
//     rate (a paused socket and a timer, never a wait of the worker); fields after the
//     file never reach it;
//   - every refusal or failure is answered with the folder's listing page and its
//     message under the status that says what failed (403 no right, 413 over quota,
//     400 a bad form or name, 500 the disk: "File Upload Error: 28" when full), and the
//     connection closes after it (the rest of the body is not read); a complete upload
//     is answered 200 with "File Uploaded: " and the stored name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "engine/accounts/WebScriptGuard.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/FolderJail.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "engine/shell/serverCache.h"
#include "engine/web/httpRequestSteps.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/httpUpload.h"
#include "platform/ProcessLimits.h"

namespace bv::web {
namespace {

using namespace steps;

constexpr const char* kNoUploadRight = "You do not have permission to upload a file to this folder.";
constexpr const char* kNoQuota = "You do not have enough quota remaining to upload a file to this folder.";
constexpr const char* kInvalidName = "File Upload Error: Invalid file name.";
constexpr const char* kNoOverwrite = "File Upload Error: No overwrite permission.";
constexpr size_t kBodyBlock = 64 * 1024;
// Under an upload rate the throttle decides a pause per block: smaller blocks let it
// settle on the rate within a short upload, whatever the pace the bytes arrived at.
constexpr size_t kThrottledBodyBlock = 16 * 1024;

// The block a body is read into, one per thread: each block read is handed on at once
// (written to its file, or added to the script's input), so a connection whose body is
// slow to come holds no block of its own, and thousands of them cost no more memory than
// what they have sent.
char* bodyBlock() {
  thread_local const std::unique_ptr<char[]> block(new char[kBodyBlock]);
  return block.get();
}

std::string uploadError(int number) { return "File Upload Error: " + std::to_string(number); }
// A malformed body is the client's fault; a process short of descriptors or memory can
// take it later; anything else is the disk's.
int uploadErrorStatus(int number) { return number == EBADMSG ? 400 : plat::ShortOfResources(number) ? 503 : 500; }

// The form's file name as one name of the folder: its last component, one that requests
// reach (so never one starting with '>', which a path takes for a virtual folder).
bool uploadName(const std::string& formName, std::string& name) {
  const size_t cut = formName.find_last_of("/\\");
  name = cut == std::string::npos ? formName : formName.substr(cut + 1);
  return name != "." && name != ".." && name.size() <= 255 && shell::IsReachableName(name);
}

}  // namespace

void httpServerThread::AnswerUpload(httpServerClientClass* c, const std::string& message, int status) {
  c->PostedDataReceived();
  if (status != 200) {
    c->KeepAlive = false;
    c->ConnectionValue = "Close";
  }
  if (cache_) cache_->RemoveWebFolderListings(serverName_, c->SiteName, c->Document);
  net::THttpGetFlag flag = net::hgSendStream;
  SendFolderListing(c, c->FolderRights, message, flag, true, status);
  c->SendStream();
}

void httpServerThread::PostDocument(httpServerClientClass* c, net::THttpGetFlag& flag) {
  c->Upload.reset();
  c->ScriptPost = false;
  c->ScriptInput.clear();
  c->GetExpectedPostSize();
  c->UploadThrottle.reset();
  logRequestLine(*this, c, "POST");
  flag = net::hg404;
  if (!c->ResolveAliases(c->Document)) return;
  ResolveOnDisk(c, c->Document);
  PathFacts facts = factsOf(cache_, c->Document);
  if (facts.isFolder && !InsideDomain(*c->Domain, c->Document)) {
    if (plat::ShortOfResources(errno)) c->ShortOf = errno;
    facts = PathFacts{};
  }
  if (c->ShortOf != 0) return;  // nothing is known of the path now: answered 503
  if (facts.isFolder) {
    int verdict = 0;
    if (!TakeDefaultPage(c, verdict)) shell::AddTrailingSlash(c->Document);
  } else if (!facts.exists) {
    return;
  }
  c->DataPath = c->Document;
  if (!FolderAllowed(c, folderOfDocument(c->Document), flag)) return;
  if (limitReached(c, false)) {
    flag = net::hgWillSendMySelf;
    return;
  }
  const shell::perDirectoryPermissions rights = *c->FolderRights;

  if (c->DetectScriptKind()) {
    if (!rights.Download) {
      flag = net::hg403;
      return;
    }
    if (!InsideDomain(*c->Domain, c->DataPath)) {
      if (plat::ShortOfResources(errno)) c->ShortOf = errno;  // answered 503
      flag = net::hg404;  // a link that leads out of the domain's folders
      return;
    }
    if (c->ScriptKind == skISAPIDLL || c->ScriptKind == skISAPIExtension) {
      // An extension reads its body itself: the first part comes with the control
      // block, the rest through ReadClient (ExtensionPostData).
      c->Authorized = true;
      flag = net::hgAcceptData;
      return;
    }
    const uint64_t limit = static_cast<uint64_t>(std::max(c->Domain->Parameters().GetMaxPOSTSize(), 0)) << 20;
    if (c->ExpectedBodySize > limit) {
      // Too long for a script: the connection ends without an answer.
      c->KeepAlive = false;
      c->FinishRequest();
      c->CloseConnection();
      flag = net::hgWillSendMySelf;
      return;
    }
    c->Authorized = true;
    c->ScriptPost = true;
    flag = net::hgAcceptData;
    return;
  }
  if (c->Document.back() != '/') {
    flag = net::hg403;  // a plain document takes no body
    return;
  }
  // An upload into the folder: as the file commands, never on another site's behalf.
  if (FromAnotherSite(c)) {
    flag = net::hg403;
    return;
  }
  std::string boundary;
  const bool multipart = MultipartFormReader::BoundaryOf(c->RequestContentType, boundary);
  if (!rights.List) {
    flag = net::hg401;
    return;
  }
  flag = net::hgWillSendMySelf;
  accounts::QuotaReservation quota;
  const bool refused = !rights.Upload || !multipart;
  if (refused ||
      !c->Domain->ReserveQuota(c->AccountName, static_cast<int64_t>(std::min<uint64_t>(c->ExpectedBodySize, INT64_MAX)),
                               quota)) {
    c->Authorized = false;
    if (!rights.Upload)
      AnswerUpload(c, kNoUploadRight, 403);
    else if (!multipart)
      AnswerUpload(c, kInvalidName, 400);
    else
      AnswerUpload(c, kNoQuota, 413);
    return;
  }
  c->Authorized = true;
  c->Upload = std::make_unique<httpUpload>(boundary);
  httpUpload& u = *c->Upload;
  u.Quota = std::move(quota);
  u.Reader.OnFileStart = [this, c, &u](const std::string&, const std::string& formName) {
    return StartUploadFile(c, u, formName);
  };
  u.Reader.OnFileData = [&u](const char* p, size_t n) {
    if (const int e = u.Write(p, n); e != 0) {
      u.Fail(uploadError(e), uploadErrorStatus(e));
      return false;
    }
    return true;
  };
  flag = net::hgAcceptData;
}

bool httpServerThread::StartUploadFile(httpServerClientClass* c, httpUpload& u, const std::string& formName) {
  std::string name;
  if (!uploadName(formName, name)) {
    u.Fail(kInvalidName, 400);
    return false;
  }
  accounts::httpDomainPermissions& domain = *c->Domain;
  if (domain.GetQuotaEnabled()) name = shell::AddOwnerTag(name, c->AccountName);
  const std::string& folder = c->Document;
  const std::string target = shell::JoinPath(folder, name);
  const auto rights = RightsOn(c, target);
  if (!rights || !domain.HasPath(folder, c->AccountName, rights->Inherit != 0)) {
    if (!rights || !domain.HasPath(folder, shell::names::kGuestAccount, rights->Inherit != 0)) {
      u.Fail(kInvalidName, 400);
      return false;
    }
  }
  if (!rights->Upload) {
    u.Fail(kNoUploadRight, 403);
    return false;
  }
  // A name that would run where it lands (on this web server or another of the engine's)
  // is not one the folder takes. Judged, and its hidden file made, with no folder move
  // meanwhile (a move then sees the upload under way).
  const accounts::NameMaking making(false);
  if (accounts::WebServersRunFile(target)) {
    u.Fail(kInvalidName, 400);
    return false;
  }
  // The folder, opened below the domain folder that holds it where its links led when
  // it was judged (no link followed); the file is named only relative to it from now on.
  std::string root;
  int fd = -1;
  if (const int rootFd = RootFolderOf(domain, folder, root); rootFd >= 0)
    fd = shell::FolderJail::OpenBeneath(rootFd, std::string_view(folder).substr(root.size()), O_PATH | O_DIRECTORY);
  if (fd < 0 && plat::ShortOfResources(errno)) {
    u.Fail(uploadError(errno), 503);  // the folder could not be looked at
    return false;
  }
  if (fd < 0) {
    u.Fail(kInvalidName, 400);
    return false;
  }
  struct stat st {};
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      u.Fail(kInvalidName, 400);
      return false;
    }
    if (!rights->Delete) {
      ::close(fd);
      u.Fail(kNoOverwrite, 403);
      return false;
    }
  }
  if (const int e = u.Create(fd, name); e != 0) {
    u.Fail(uploadError(e), uploadErrorStatus(e));
    return false;
  }
  return true;
}

void httpServerThread::PostedData(httpServerClientClass* c, uint16_t error) {
  if (!c->ScriptPost && (c->ScriptKind == skISAPIDLL || c->ScriptKind == skISAPIExtension)) {
    c->ExtensionPostData(error);
    return;
  }
  c->MarkActivity();
  if (error != 0) {
    if (c->ScriptPost) {
      c->CloseConnection();
    } else if (c->Upload) {
      c->Upload.reset();  // the partial file goes, and the quota it held
      if (c->SocketState() == net::wsConnected) AnswerUpload(c, uploadError(error), 500);
    }
    return;
  }
  if (c->ScriptPost) {
    ReadScriptBody(c);
    return;
  }
  if (!c->Upload) {
    // Nothing takes this body (it was refused): drop what came.
    char sink[4096];
    while (c->ReceiveBody(sink, sizeof sink) > 0) {
    }
    return;
  }
  ReadUploadBody(c);
}

void httpServerThread::ReadScriptBody(httpServerClientClass* c) {
  char* const block = bodyBlock();
  for (;;) {
    const uint64_t left = c->ExpectedBodySize - std::min<uint64_t>(c->BytesReceived, c->ExpectedBodySize);
    if (left == 0) break;
    const int n = c->ReceiveBody(block, static_cast<int>(std::min<uint64_t>(left, kBodyBlock)));
    if (n <= 0) break;
    c->ScriptInput.append(block, static_cast<size_t>(n));
    c->BytesReceived += static_cast<uint64_t>(n);
  }
  if (c->BytesReceived < c->ExpectedBodySize) return;
  c->PostedDataReceived();
  c->AnswerPostedScript();
}

void httpServerThread::ReadUploadBody(httpServerClientClass* c) {
  if (c->UploadPaused()) return;  // the bytes wait for the end of the pause
  httpUpload& u = *c->Upload;
  char* const block = bodyBlock();
  const size_t want = c->UploadRate != 0 ? kThrottledBodyBlock : kBodyBlock;
  for (;;) {
    const int n = c->ReceiveBody(block, static_cast<int>(want));
    if (n <= 0) break;
    const uint64_t before = c->BytesReceived;
    c->BytesReceived += static_cast<uint64_t>(n);
    const auto status = u.Reader.Feed(std::string_view(block, static_cast<size_t>(n)));
    if (status == MultipartFormReader::Status::Stopped || status == MultipartFormReader::Status::Failed) {
      std::string message = u.Message.empty() ? std::string(kInvalidName) : u.Message;
      int answer = u.Message.empty() ? 400 : u.Status;
      if (status == MultipartFormReader::Status::Failed && u.Reader.FileSeen()) {
        message = uploadError(EBADMSG);
        answer = uploadErrorStatus(EBADMSG);
      }
      c->Upload.reset();
      AnswerUpload(c, message, answer);
      return;
    }
    // The account's upload rate: a pause before the next block, on a timer of the
    // worker (its other connections go on meanwhile).
    if (c->UploadRate != 0 && c->BytesReceived < c->ExpectedBodySize) {
      const int64_t pause = httpServerClientClass::Paced(c->UploadThrottle)
                                .Delay(static_cast<int64_t>(before), static_cast<int64_t>(c->UploadRate), true);
      if (pause > 0) {
        c->PauseUpload(pause);
        return;
      }
    }
  }
  if (c->BytesReceived < c->ExpectedBodySize) return;

  // The body is complete.
  u.Reader.Finish();
  if (!u.Reader.FileComplete()) {
    const std::string message = u.Reader.FileSeen() ? uploadError(EBADMSG) : std::string(kInvalidName);
    c->Upload.reset();
    AnswerUpload(c, message, 400);
    return;
  }
  int64_t stored = 0, replaced = -1;
  const std::string name = u.Name();
  if (const int e = u.Commit(stored, replaced); e != 0) {
    c->Upload.reset();
    AnswerUpload(c, uploadError(e), uploadErrorStatus(e));
    return;
  }
  u.Quota.Settle(stored);
  c->Upload.reset();
  accounts::httpDomainPermissions& domain = *c->Domain;
  const std::string target = shell::JoinPath(c->Document, name);
  if (cache_) cache_->RemoveEntriesUnder(target);
  // The replaced file no longer counts for the account charged for it, as when it is deleted.
  if (const std::string owner = ChargedAccount(domain, target, c->AccountName); replaced > 0 && !owner.empty())
    domain.AddUsageQuota(owner, -replaced);
  AnswerUpload(c, "File Uploaded: " + name, 200);
}

}  // namespace bv::web
