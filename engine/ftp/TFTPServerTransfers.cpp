// Transfers of the FTP server: RETR, STOR and APPE, SIZE and MDTM/MFMT, and the
// transfer engine around the component's data connections (speed limit with pause
// and resume, MODE Z in both directions, quota charged by the bytes written, ratio
// credit and the server's byte totals).
//
// Every transfer command answers "150" before any data can flow (the component
// starts downloads from a posted message) and exactly one final reply follows from
// the data connection's close.
//
// Files are opened as their paths were judged (OpenLocalFile: below the account's
// folders, no link followed after the check). An upload of an account with a quota takes
// each block from the quota before writing it (in one step with the check, so uploads
// side by side never pass it together). The bytes of a file an upload replaces are
// credited to the account charged for them as they go (TriggerUploadFileOpened).
//
// A download reads its file through the engine's shared cache as the cache's
// switches, limit and mode allow (engine/shell/CachedFileStream.h): a hit is sent from memory, a
// miss fills the entry while it is sent. A file the cache does not take goes from
// disk: with sendfile when there is no speed limit and no MODE Z, else in blocks.
// Cached bytes go in the same blocks, so the speed limit and MODE Z apply unchanged.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/ftp/TFTPServer.h"
#include "engine/shell/CachedFileStream.h"
#include "engine/ftp/ftpFileTimes.h"
#include "engine/ftp/ftpModeZ.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/ftp/ftpTransferMath.h"
#include "engine/ftp/ftpTransferState.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/OwnerTags.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/serverCache.h"
#include "platform/ProcessLimits.h"

namespace bv::ftp {
namespace {

// A limited transfer moves in small blocks so the rate stays even.
constexpr size_t kThrottledBlock = 16 * 1024;
// sendfile steps of a plain download, and the bytes one event of a download or an
// upload may move before the connection yields to the others on its worker.
constexpr size_t kSendFileStep = 1 << 20;
constexpr size_t kEventBudget = 4 << 20;
// Block of a cached download whose entry has no memory file (a small one).
constexpr size_t kHeapEntryBlock = 64 * 1024;
// Read block of uploads without a speed limit.
constexpr size_t kUploadBlock = 1 << 20;
// A plain upload that brought at least this much in one event is woken only when as
// much waits again (or at its end): a fast sender then costs one wake-up per pipe-full
// instead of one every few segments (about a quarter less CPU a GiB on loopback). The
// idle check takes the low water back when no event came since the last check
// (ftpServerClientClass::WakeStalledUpload).
constexpr int kUploadLowWater = static_cast<int>(kUploadBlock);
constexpr char kSyntaxReply[] = "501 Syntax error in parameter.";

ftpServerClientClass* conn(net::TFtpCtrlSocket* c) { return static_cast<ftpServerClientClass*>(c); }

// The pipe a worker's plain uploads pass through (socket -> pipe -> file, splice): the
// kernel moves the bytes, none is copied into a buffer of ours. One per thread, made
// on its first upload and always empty between uses.
class UploadPipe {
 public:
  UploadPipe() { open(); }
  ~UploadPipe() { close(); }
  UploadPipe(const UploadPipe&) = delete;
  UploadPipe& operator=(const UploadPipe&) = delete;

  bool usable() const { return room_ > 0; }
  int readEnd() const { return r_; }
  int writeEnd() const { return w_; }
  size_t room() const { return room_; }
  // After a failure left bytes in it: a fresh, empty pipe.
  void renew() {
    close();
    open();
  }

 private:
  void open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    r_ = fds[0];
    w_ = fds[1];
    long size = ::fcntl(w_, F_SETPIPE_SZ, static_cast<int>(kUploadBlock));
    if (size < 0) size = ::fcntl(w_, F_GETPIPE_SZ);
    room_ = size > 0 ? static_cast<size_t>(size) : 0;
  }
  void close() {
    if (r_ >= 0) ::close(r_);
    if (w_ >= 0) ::close(w_);
    r_ = w_ = -1;
    room_ = 0;
  }
  int r_ = -1, w_ = -1;
  size_t room_ = 0;
};

UploadPipe& uploadPipe() {
  thread_local UploadPipe pipe;
  return pipe;
}

ftpTransferState& stateOf(ftpServerClientClass* c) {
  if (!c->Transfer) c->Transfer = std::make_shared<ftpTransferState>();
  return *c->Transfer;
}

bool needLogin(net::TFtpCtrlSocket* c, std::string& answer) {
  if (c->FtpState == net::ftpcReady) return false;
  answer = replies::kNeedLogin;
  return true;
}

double ratioOf(ftpServerClientClass* c) { return c->Accounts ? c->Accounts->GetUDRatio(c->UserName) : 0.0; }

// The data-connection lines of the mode-1 log ("succesfully" is the log's own spelling).
void logData(ftpServerClientClass* c, const char* event, const char* okText, uint16_t error) {
  if (!c->ServerThread) return;
  const std::string tag = "! " + c->ServerThread->ClientTagOf(c) + " " + event;
  c->ServerThread->WriteLogLine(error == 0 ? tag + " " + okText : tag + ". Error #" + std::to_string(error));
}

// The W3C line of a data transfer, written when its data connection closes.
void logTransfer(ftpServerClientClass* c, uint16_t error, uint64_t received, uint64_t sent) {
  if (!c->ServerThread) return;
  c->ServerThread->BuildW3CLogLine(c, error == 0 && !c->AbortingTransfer ? "200" : "500", received, sent,
                                   c->LastParameters, c->LastKeyword);
}

}  // namespace

// ---- RETR, STOR, APPE ----------------------------------------------------------------------

void TFTPServer::CommandRETR(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcRETR;
  try {
    if (Params.empty()) {
      Answer = kSyntaxReply;
    } else {
      c->OwnsTransferStream = false;
      c->TransferStream.reset();
      c->TransferName = Params;
      ftpServerClientClass* fc = conn(c);
      std::string path = BuildFilePath(c, c->Directory, Params);
      bool allowed = true;
      TriggerValidateGet(c, path, allowed);
      uint64_t size = 0;
      const bool isFile = RegularFileSize(path, size);
      int readError = 0;
      if (isFile && allowed) {
        // A file the engine may not read is refused here, before the "150".
        const int fd = OpenLocalFile(c, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
        if (fd >= 0)
          ::close(fd);
        else if (errno == EACCES || errno == EPERM)
          readError = errno;
        else if (plat::ShortOfResources(errno))
          throw net::FtpShortOfResources(errno);
      }
      // The right comes first, so a refusal tells nothing of what is there.
      if (!allowed)
        Answer = "598 No credit or permission.";
      else if (!isFile)
        Answer = "550 File \"" + Params + "\" not found.";
      else if (readError != 0) {
        Answer = "550 File \"" + Params + "\": " + std::strerror(readError) + ".";
        if (fc->ServerThread) fc->ServerThread->LogUnreadable(fc, Params, readError);
      } else {
        c->TransferPath = path;
        c->TransferKind = net::TFtpTransferKind::Download;
        Answer = "150 Opening data connection for " + Params + ".";
        DoStartSendData(c);  // posted: the 150 leaves first
      }
    }
  } catch (const net::FtpBadParam& e) {
    Answer = std::string("501 ") + e.what();
  } catch (const net::FtpShortOfResources& e) {
    c->TransferKind = net::TFtpTransferKind::None;
    Answer = net::FtpShortReply(e, "RETR");
  } catch (const std::exception& e) {
    Answer = std::string("501 Cannot RETR. ") + e.what();
  }
  ApplyPassiveRefusal(c, Answer, false);
}

void TFTPServer::CommandSTOR(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcSTOR;
  if (Params.empty()) {
    Answer = kSyntaxReply;
    ApplyPassiveRefusal(c, Answer, true);
    return;
  }
  ftpServerClientClass* fc = conn(c);
  std::string refusal = "501 Permission denied for STOR.";
  if (fc->Accounts && fc->Accounts->HasMaximumQuota(c->UserName))
    refusal = "520 Quota exceeded. Total usage " +
              std::to_string(QuotaMegabytes(fc->Accounts->GetUsageQuota(c->UserName))) + " MB.";
  PrepareUpload(c, net::TFtpTransferKind::Upload, Params, Answer, refusal, "501 Cannot STOR. ", net::ftpcSTOR);
}

void TFTPServer::CommandAPPE(Client* c, std::string& Keyword, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  if (Params.empty()) {
    c->CurrentCommand = net::ftpcAPPE;
    Answer = kSyntaxReply;
    ApplyPassiveRefusal(c, Answer, true);
    return;
  }
  net::TFtpMTServer::CommandAPPE(c, Keyword, Params, Answer);
}

// ---- SIZE, MDTM, MFMT ------------------------------------------------------------------------

void TFTPServer::CommandSIZE(Client* c, std::string&, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcSIZE;
  std::string path = BuildFilePath(c, c->Directory, Params);
  bool allowed = true;
  TriggerValidateSize(c, path, allowed);
  if (!allowed) {
    Answer = kSizeRefusedReply;
    return;
  }
  if (quotaOn()) {
    const std::string found = shell::FindOwnerTaggedFile(path, true, true);
    if (found != "0") path = found;
  }
  if (Params.empty()) {
    Answer = kSizeSyntaxReply;
    return;
  }
  uint64_t size = 0;
  Answer = RegularFileSize(path, size) ? SizeReply(size) : std::string(kSizeNotFoundReply);
}

void TFTPServer::CommandMDTM(Client* c, std::string& Keyword, std::string& Params, std::string& Answer) {
  if (needLogin(c, Answer)) return;
  c->CurrentCommand = net::ftpcMDTM;
  const ftpMdtmArgument arg = ParseMdtmArgument(Params, net::FtpUpper(Keyword) == "MFMT");
  if (arg.syntaxError || arg.name.empty()) {
    Answer = kMdtmSyntaxReply;
    return;
  }
  ftpServerClientClass* fc = conn(c);
  std::string path = BuildFilePath(c, c->Directory, arg.name);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The right comes first (the list right to read, the upload right to set), so a
  // refusal tells nothing of what is there.
  const std::string folder = shell::FolderOfPath(path);
  const bool allowed = arg.setTime ? fc->Accounts && fc->Accounts->CanUpload(c->UserName, folder)
                                   : !fc->Accounts || fc->Accounts->CanList(c->UserName, folder);
  if (!allowed) {
    Answer = arg.setTime ? kMdtmSetRefusedReply : kMdtmNoListRightReply;
    return;
  }
  if (!shell::IsExistingFile(path) && !shell::IsExistingFolder(path)) {
    Answer = NoSuchFileReply(shell::LastPathComponent(path));
    return;
  }
  if (!arg.setTime) {
    const std::string digits = FileWriteTimeText(path);
    Answer = digits.empty() ? std::string(kMdtmReadFailedReply) : MdtmReply(digits);
    return;
  }
  if (SetFileWriteTime(path, MdtmTargetSeconds(arg))) {
    if (Cache) Cache->RemoveEntriesUnder(folder);  // listings show the new time
    Answer = kMdtmChangedReply;
  } else {
    Answer = kMdtmSetRefusedReply;
  }
}

// ---- the transfer engine ------------------------------------------------------------------

// Starts a speed-limit pause when the limiter asks for one; true when paused. A timer
// of the connection's own thread ends the pause when it is due.
bool TFTPServer::PauseForLimit(ftpServerClientClass* c, int64_t limit, net::TFtpBaseSocket* data) {
  if (limit <= 0) return false;
  ftpTransferState& st = stateOf(c);
  const int64_t ms = st.throttle.Delay(static_cast<int64_t>(c->TransferBytes), limit, true);
  if (ms <= 0) return false;
  c->PauseStart = ftpServerClientClass::Clock::now();
  c->PauseMs = static_cast<uint32_t>(ms);
  c->TransferPaused.store(true);
  data->Pause();
  auto onTick = [this, c] {
    c->Transfer->resumeTimer->setEnabled(false);
    if (!c->TransferPaused.load()) return;  // the resume tick came first
    c->TransferPaused.store(false);
    if (c->DataWSocket) c->DataWSocket->Resume();
    ResumeTransfer(c);
  };
  if (!st.resumeTimer)
    st.resumeTimer = std::make_unique<plat::Timer>(std::chrono::milliseconds(ms), onTick);
  else {
    st.resumeTimer->setOnTick(onTick);
    st.resumeTimer->setInterval(std::chrono::milliseconds(ms));
    st.resumeTimer->setEnabled(true);
  }
  return true;
}

void TFTPServer::TriggerRetrSessionConnected(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) {
  ftpServerClientClass* fc = conn(c);
  logData(fc, "Data session connected", "succesfully.", AError);
  if (AError == 0) {
    ftpTransferState& st = stateOf(fc);
    st.throttle.Clear();
    st.listing = c->TransferPath.empty();
    fc->TransferBytes = 0;
    // A file is read through the shared cache when the cache takes it; otherwise the
    // component opens it from disk as before.
    if (Cache && !st.listing && !c->TransferStream) {
      auto open = [this, c](const std::string& path) { return OpenLocalFile(c, path, O_RDONLY | O_NOCTTY, 0); };
      if (auto cached = shell::OpenCachedFile(*Cache, c->TransferPath, c->RestartOffset, open)) {
        c->TransferStream = std::move(cached);
        c->OwnsTransferStream = true;
      }
    }
    if (fc->ModeZ) {
      const int level = fc->Accounts ? ModeZLevelFor(*fc->Accounts, c->TransferPath, st.listing) : 6;
      st.deflater.End();
      st.deflater.Begin(level);
    }
  }
  net::TFtpMTServer::TriggerRetrSessionConnected(c, Data, AError);
}

void TFTPServer::SendNextDataChunk(Client* c, net::TFtpBaseSocket* Data) {
  ftpServerClientClass* fc = conn(c);
  fc->MarkActivity();  // a running transfer keeps the session from the idle time-out
  if (!fc->ModeZ && fc->DownloadRateLimit <= 0) {
    if (!SendFileChunk(c, Data) && !SendCachedChunk(c, Data)) net::TFtpMTServer::SendNextDataChunk(c, Data);
    fc->TransferBytes = c->TransferredBytes;
    return;
  }
  ftpTransferState& st = stateOf(fc);
  try {
    if (PauseForLimit(fc, fc->DownloadRateLimit, Data)) return;  // resumed by ResumeTransfer
    const size_t block = fc->DownloadRateLimit > 0 ? kThrottledBlock : kDataBlockSize;
    if (c->DataBuffer.size() < block) c->DataBuffer.resize(block);
    int64_t n = 0;
    if (c->TransferStream) {
      n = c->TransferStream->Read(c->DataBuffer.data(), block);
      if (n < 0) throw net::FtpServerException("Read error");
    }
    const char* out = c->DataBuffer.data();
    size_t outLen = static_cast<size_t>(n);
    if (fc->ModeZ) {
      if (!st.deflater.Active()) throw net::FtpServerException("MODE Z stream not started");
      st.zOut.clear();
      const ftpZStatus z = n > 0 ? st.deflater.Compress(out, outLen, st.zOut, false, ftpZFlush::Full)
                                 : st.deflater.Finish(st.zOut);
      if (z != ftpZStatus::Ok && z != ftpZStatus::StreamEnd) throw net::FtpServerException("MODE Z error");
      out = st.zOut.data();
      outLen = st.zOut.size();
    }
    c->TransferredBytes += n;
    if (outLen > 0) {
      fc->TransferBytes += outLen;
      Data->Send(out, static_cast<int>(outLen));
    } else {
      SignalEndOfData(c);
    }
  } catch (const std::exception& e) {
    AbortTransfer(c, e.what());
  }
}

// All the data is out: the data connection closes once (from the connection's own loop).
// A file's last part-filled segment leaves at once.
void TFTPServer::SignalEndOfData(Client* c) {
  if (c->EndOfDataSignalled) return;
  c->EndOfDataSignalled = true;
  if (c->DataWSocket) c->DataWSocket->EndFileSend();
  PostClientMessage(c, net::WM_FTPSRV_CLOSE_DATA);
}

// A plain file download: the kernel copies the file into the socket (sendfile, from
// the file's own position) while the socket takes it, up to a budget per event. A full
// socket waits for its write event, which continues with the next step.
// False when this transfer reads no file of its own (a listing, or a file read through
// the cache): the caller copies blocks.
bool TFTPServer::SendFileChunk(Client* c, net::TFtpBaseSocket* Data) {
  auto* file = dynamic_cast<net::TFtpFileStream*>(c->TransferStream.get());
  if (!file || Data->SocketHandle() == net::INVALID_SOCKET) return false;
  try {
    size_t budget = kEventBudget;
    while (budget > 0) {
      const ssize_t n = Data->SendFileStep(file->fd(), nullptr, std::min(budget, kSendFileStep));
      if (n > 0) {
        c->TransferredBytes += n;
        budget -= static_cast<size_t>(n);
        continue;
      }
      if (n == 0) {
        SignalEndOfData(c);
        return true;
      }
      if (errno == EAGAIN) return true;  // the socket's write event continues
      return false;  // the block path reports the error
    }
    Data->Send(nullptr, 0);  // the socket is still writable: continue from the loop
    return true;
  } catch (const std::exception& e) {
    AbortTransfer(c, e.what());
    return true;
  }
}

// A plain download read through the cache (a hit, or a fill from the file): runs of
// the entry's memory file (or of the file, past what the entry keeps) go to the socket
// with sendfile, up to the same budget per event as a file. An entry without a memory
// file is read into the block buffer and sent from there; what the socket does not take
// is read again at the next event (the stream steps back). A full socket waits for its
// write event. False when the download is not read through the cache.
bool TFTPServer::SendCachedChunk(Client* c, net::TFtpBaseSocket* Data) {
  auto* cached = dynamic_cast<shell::CachedFileStream*>(c->TransferStream.get());
  if (!cached || Data->SocketHandle() == net::INVALID_SOCKET) return false;
  const int sock = Data->SocketHandle();
  try {
    size_t budget = kEventBudget;
    while (budget > 0) {
      const size_t step = std::min(budget, kSendFileStep);
      shell::CachedFileStream::Run run;
      ssize_t sent;
      int64_t offered;
      if (cached->NextRun(step, run)) {
        if (run.length < 0) throw net::FtpServerException("Read error");
        offered = run.length;
        if (offered == 0) {
          SignalEndOfData(c);
          return true;
        }
        off_t offset = static_cast<off_t>(run.offset);
        sent = Data->SendFileStep(run.fd, &offset, static_cast<size_t>(offered));
        if (sent == 0) {  // a run from the file met its end
          SignalEndOfData(c);
          return true;
        }
        if (sent > 0) cached->Advance(sent);
      } else {
        const size_t block = std::min(step, kHeapEntryBlock);
        if (c->DataBuffer.size() < block) c->DataBuffer.resize(block);
        const int64_t pos = cached->Seek(0, SEEK_CUR);
        offered = cached->Read(c->DataBuffer.data(), block);
        if (pos < 0 || offered < 0) throw net::FtpServerException("Read error");
        if (offered == 0) {
          SignalEndOfData(c);
          return true;
        }
        do sent = ::send(sock, c->DataBuffer.data(), static_cast<size_t>(offered), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        const int64_t took = std::max<ssize_t>(sent, 0);
        if (took < offered && cached->Seek(pos + took, SEEK_SET) != pos + took)
          throw net::FtpServerException("Read error");
      }
      if (sent < 0 && errno != EAGAIN) return false;  // the block path below reports the error
      if (sent < 0) {
        Data->WaitForRoom();
        return true;
      }
      c->TransferredBytes += sent;
      budget -= std::min(budget, static_cast<size_t>(sent));
    }
    Data->Send(nullptr, 0);  // the socket is still writable: continue from the loop
    return true;
  } catch (const std::exception& e) {
    AbortTransfer(c, e.what());
    return true;
  }
}

void TFTPServer::TriggerRetrSessionClosed(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) {
  ftpServerClientClass* fc = conn(c);
  fc->MarkActivity();  // the session's idle time counts from the transfer's end
  const double ratio = ratioOf(fc);
  const bool listing = fc->Transfer && fc->Transfer->listing;
  if (!listing && ratio != 0.0)
    fc->Credit = AddCredit(fc->Credit, CreditChange(ftpCreditDirection::Download, ratio, c->TransferredBytes));
  logData(fc, "Data session closed", "successfully.", AError);
  if (fc->ServerThread) fc->ServerThread->AddBytesSent(c->TransferredBytes);
  logTransfer(fc, AError, 0, c->TransferredBytes);
  fc->TransferPaused.store(false);
  if (fc->Transfer) fc->Transfer->deflater.End();
  net::TFtpMTServer::TriggerRetrSessionClosed(c, Data, AError);
}

void TFTPServer::BookGivenUpTransfer(ftpServerClientClass* c) {
  logData(c, "Data session closed", "successfully.", kTransferGivenUp);
  logTransfer(c, kTransferGivenUp, 0, 0);
}

void TFTPServer::TriggerRetrDataSent(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) {
  ftpServerClientClass* fc = conn(c);
  if (AError == 0) {
    fc->MarkActivity();  // also the client taking the last bytes, after the file's end
  } else {
    logData(fc, "Data sent", "", AError);
    fc->TransferPaused.store(false);
  }
  net::TFtpMTServer::TriggerRetrDataSent(c, Data, AError);
}

std::chrono::milliseconds TFTPServer::DataStallLimit(Client* c) {
  ftpServerClientClass* fc = conn(c);
  const int32_t idle = fc->Accounts && !fc->UserName.empty() ? fc->Accounts->GetIdleTimeout(fc->UserName) : 0;
  return idle > 0 ? std::chrono::seconds(idle) : net::TFtpMTServer::DataStallLimit(c);
}

void TFTPServer::TriggerStorSessionConnected(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) {
  ftpServerClientClass* fc = conn(c);
  if (AError == 0)
    logData(fc, "Data session opened", "successfully.", 0);
  else
    logData(fc, "Data session failed to open", "", AError);
  if (AError == 0) {
    ftpTransferState& st = stateOf(fc);
    st.throttle.Clear();
    st.quotaHit = false;
    st.listing = false;
    st.noSplice = false;
    st.replacedOwner.clear();
    fc->TransferBytes = 0;
    st.inflater.End();
    if (fc->ModeZ && !st.inflater.Begin()) {
      AbortTransfer(c, std::string(ModeZStatusText(ftpZStatus::NotStarted)));
    }
  }
  net::TFtpMTServer::TriggerStorSessionConnected(c, Data, AError);
}

void TFTPServer::ClientStorDataAvailable(Client* c, uint16_t Error) {
  ftpServerClientClass* fc = conn(c);
  if (Error != 0) {
    // The bytes that came before the error are still taken; the close follows.
    logData(fc, "Data received", "", Error);
    fc->TransferPaused.store(false);
  }
  fc->MarkActivity();
  accounts::ftpPermissions* acc = fc->Accounts;
  const bool limited = acc && acc->HasMaximumQuota(c->UserName);
  ftpTransferState& st = stateOf(fc);
  net::TFtpBaseSocket* d = c->DataWSocket.get();
  // A paused socket reports no reads: a call during a pause is the socket handing
  // over what is left before it reports the client's close, so all of it is taken.
  const bool draining = fc->TransferPaused.load();
  if (!draining && !c->AbortingTransfer && PauseForLimit(fc, fc->UploadRateLimit, d)) return;
  // Without a speed limit one event takes what the socket holds, in large blocks, up
  // to a budget (then the next event continues); with one, a small block per event.
  const bool throttled = fc->UploadRateLimit > 0 && !draining;
  if (!throttled && !limited && !fc->ModeZ && SpliceUpload(c, d)) return;
  d->SetReceiveLowWater(1);  // blocks take what comes, as it comes
  const size_t block = throttled ? kThrottledBlock : kUploadBlock;
  if (c->DataBuffer.size() < block) c->DataBuffer.resize(block);
  // Writes what the quota allows and charges exactly that: the bytes are taken from the
  // quota before they are written (in one step with the check, so uploads side by side
  // never write past it together), and given back when they cannot be written. Old
  // bytes of a restarted file that the block overwrites are credited first (rewriting
  // in place takes no room), and charged back when they stay (the part not written).
  auto write = [&](const char* p, size_t len) -> bool {
    const int64_t freed = OverwrittenBy(fc, static_cast<int64_t>(len));
    CreditReplaced(fc, freed);
    size_t room = len;
    if (limited) {
      room = static_cast<size_t>(acc->TakeQuota(c->UserName, static_cast<int64_t>(len)));
      st.quotaHit = room < len;
    }
    if (room > 0 && c->TransferStream->Write(p, room) != static_cast<int64_t>(room)) {
      if (limited) acc->AddUsageQuota(c->UserName, -static_cast<int64_t>(room));
      CreditReplaced(fc, -freed);
      throw net::FtpServerException("Write error");
    }
    CreditReplaced(fc, std::min(freed, static_cast<int64_t>(room)) - freed);
    c->TransferredBytes += room;
    return !st.quotaHit;
  };
  size_t moved = 0;
  do {
    const int n = d->Receive(c->DataBuffer.data(), static_cast<int>(block));
    if (n <= 0 || c->AbortingTransfer) return;  // data after an abort is read and dropped
    c->NoteDataMoved(n);
    moved += static_cast<size_t>(n);
    try {
      TriggerStorDataAvailable(c, d, c->DataBuffer.data(), n, Error);
      if (!OpenUploadFile(c) || !c->TransferStream) return;
      fc->TransferBytes += static_cast<uint64_t>(n);
      if (fc->ModeZ) {
        const ftpZStatus z = st.inflater.Inflate(c->DataBuffer.data(), static_cast<size_t>(n), write);
        if (st.quotaHit) {
          AbortTransfer(c, std::string(kQuotaExceededText));
          return;
        }
        if (z != ftpZStatus::Ok && z != ftpZStatus::StreamEnd) {
          AbortTransfer(c, std::string(ModeZStatusText(z)));
          return;
        }
      } else if (!write(c->DataBuffer.data(), static_cast<size_t>(n))) {
        AbortTransfer(c, std::string(kQuotaExceededText));
        return;
      }
    } catch (const std::exception& e) {
      AbortTransfer(c, e.what());
      return;
    }
    if (static_cast<size_t>(n) < block) return;  // the socket is empty for now
  } while (!throttled && (draining || moved < kEventBudget));
}

// A plain upload without speed limit, quota or MODE Z: the received bytes go from the
// socket to the file through the worker's pipe, up to the event budget. False when the
// upload takes the block path (bytes a layer holds or changes, a listener of the
// received data, no pipe, a file that takes no splice).
bool TFTPServer::SpliceUpload(Client* c, net::TFtpBaseSocket* d) {
  ftpServerClientClass* fc = conn(c);
  ftpTransferState& st = stateOf(fc);
  if (c->AbortingTransfer || OnStorDataAvailable || st.noSplice || !d->RawBytesOnly()) return false;
  auto* file = dynamic_cast<net::TNetFileStream*>(c->TransferStream.get());
  UploadPipe& pipe = uploadPipe();
  if (!file || !pipe.usable()) return false;
  const bool draining = fc->TransferPaused.load();
  const int ask = static_cast<int>(pipe.room());
  size_t moved = 0;
  st.uploadEvent = true;
  while (draining || moved < kEventBudget) {
    const int n = d->ReceiveToPipe(pipe.writeEnd(), ask);
    if (n <= 0) break;  // none waiting, or the close (its own event follows)
    const int64_t freed = OverwrittenBy(fc, n);
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t w = ::splice(pipe.readEnd(), nullptr, file->fd(), nullptr, left, SPLICE_F_MOVE);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EINVAL) {
        // The file's system takes no splice: these bytes through a buffer, the next
        // ones by the block path.
        st.noSplice = true;
        if (c->DataBuffer.size() < kUploadBlock) c->DataBuffer.resize(kUploadBlock);
        w = ::read(pipe.readEnd(), c->DataBuffer.data(), std::min(left, c->DataBuffer.size()));
        if (w > 0 && c->TransferStream->Write(c->DataBuffer.data(), static_cast<size_t>(w)) != w) w = -1;
      }
      if (w <= 0) {
        pipe.renew();  // what it still holds belongs to no file
        AbortTransfer(c, "Write error");
        return true;
      }
      left -= static_cast<size_t>(w);
    }
    moved += static_cast<size_t>(n);
    CreditReplaced(fc, freed);
    fc->TransferBytes += static_cast<uint64_t>(n);
    c->TransferredBytes += static_cast<uint64_t>(n);
  }
  c->NoteDataMoved(static_cast<int64_t>(moved));
  if (moved >= static_cast<size_t>(kUploadLowWater)) d->SetReceiveLowWater(kUploadLowWater);
  return true;
}

void TFTPServer::TriggerStorSessionClosed(Client* c, net::TFtpBaseSocket* Data, uint16_t AError) {
  ftpServerClientClass* fc = conn(c);
  if (fc->Transfer) {
    ftpTransferState& st = *fc->Transfer;
    if (fc->ModeZ && st.inflater.Active() && !c->AbortingTransfer && AError == 0) {
      const ftpZStatus z = st.inflater.Finish();
      if (z != ftpZStatus::StreamEnd) {
        // A stream that stopped early is a failed upload, never "226".
        c->AbortingTransfer = true;
        c->TransferMessage = std::string(ModeZStatusText(z));
      }
    }
    st.inflater.End();
  }
  // Writing into a file leaves its folder's own facts as they were: a listing cached
  // while the upload ran would keep showing the old size.
  if (Cache && !c->TransferPath.empty()) Cache->RemoveEntriesUnder(shell::FolderOfPath(c->TransferPath));
  const double ratio = ratioOf(fc);
  if (ratio != 0.0)
    fc->Credit = AddCredit(fc->Credit, CreditChange(ftpCreditDirection::Upload, ratio, c->TransferredBytes));
  logData(fc, "Data session closed", "successfully.", AError);
  if (fc->ServerThread) fc->ServerThread->AddBytesReceived(c->TransferredBytes);
  logTransfer(fc, AError, c->TransferredBytes, 0);
  fc->TransferPaused.store(false);
  net::TFtpMTServer::TriggerStorSessionClosed(c, Data, AError);
}

// The bytes an upload replaces leave the usage of the account charged for them
// (ChargedAccount, the rule of DELE) when they really go: all of them when the upload
// cuts the file (anything but a restart), else each one as it is overwritten (by a
// restart, or by another upload of the same file side by side). A file only extended
// (APPE) replaces nothing.
void TFTPServer::TriggerUploadFileOpened(Client* c, int64_t FormerSize) {
  ftpServerClientClass* fc = conn(c);
  ftpTransferState& st = stateOf(fc);
  st.replacedOwner = ChargedAccount(fc, c->TransferPath);
  if (!st.replacedOwner.empty() && c->RestartOffset <= 0 && FormerSize > 0)
    fc->Accounts->AddUsageQuota(st.replacedOwner, -FormerSize);
}

// The file's bytes between the upload's position and the file's end, up to length.
int64_t TFTPServer::OverwrittenBy(ftpServerClientClass* c, int64_t length) {
  auto* file = dynamic_cast<net::TNetFileStream*>(c->TransferStream.get());
  if (!c->Transfer || c->Transfer->replacedOwner.empty() || !file || length <= 0) return 0;
  struct stat st {};
  const off_t at = ::lseek(file->fd(), 0, SEEK_CUR);
  if (at < 0 || ::fstat(file->fd(), &st) != 0 || st.st_size <= at) return 0;
  return std::min<int64_t>(st.st_size - at, length);
}

void TFTPServer::CreditReplaced(ftpServerClientClass* c, int64_t bytes) {
  if (bytes != 0 && c->Accounts && c->Transfer) c->Accounts->AddUsageQuota(c->Transfer->replacedOwner, -bytes);
}

void TFTPServer::ResumeTransfer(ftpServerClientClass* c) {
  if (!c->DataWSocket || !c->DataConnected || c->AbortingTransfer) return;
  if (c->TransferKind == net::TFtpTransferKind::Download)
    SendNextDataChunk(c, c->DataWSocket.get());
  else if (c->TransferKind != net::TFtpTransferKind::None)
    ClientStorDataAvailable(c, 0);
}

}  // namespace bv::ftp
