// Sending a document: the answer's source (a cache hit, a file that fills a cache
// entry, or the file itself), its ranges, its gzip member, its header, and the paced
// chunks of an account with a download rate.
//
// Rules of the room:
//   - a document is opened below the domain folder that holds it, where its links led
//     when it was judged, with no link followed (a path that leads out is answered
//     404); one the engine may not read is answered 403, with a log line; one that cannot
//     be opened for want of descriptors or memory is answered 503;
//   - one range gives 206 with its Content-Range, several a multipart body; a range the
//     document cannot give is 416 with no body; a Range header asking for more parts
//     than the component bounds is ignored and the whole document sent;
//   - only a whole answer of at most the domain's Compression Max Size is compressed,
//     and only when the client offered gzip and the domain's table asks for it; a
//     compression that fails sends the plain bytes; every answer that would be
//     compressed for a client offering gzip says "Vary: Accept-Encoding", plain or not;
//   - a plain document of an account without a download rate goes to the socket
//     through sendfile by the component; with a rate it leaves in chunks of
//     kThrottleChunk, each after the pause the throttle asks for (a timer on the
//     worker, so kicks and stops are served meanwhile).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <iterator>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpRange.h"
#include "engine/net/http/HttpRangeStream.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/CachedFileStream.h"
#include "engine/shell/FolderJail.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/CA2GZIPT.h"
#include "engine/web/GzipRoom.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"
#include "platform/ProcessLimits.h"

namespace bv::web {
namespace {

constexpr size_t kThrottleChunk = 8192;
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 in the day count

std::string httpDate(const shell::FileStamp& t) {
  return net::Httpsrv::RFC1123_Date(kUnixEpochDays + static_cast<double>(t.seconds) / 86400.0) + " GMT";
}

bool readAll(net::TNetStream& s, int64_t size, std::string& out) {
  out.resize(static_cast<size_t>(size));
  int64_t got = 0;
  while (got < size) {
    const int64_t n = s.Read(out.data() + got, static_cast<size_t>(size - got));
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

// A stream that has a size and no bytes.
class SizeOnlyStream : public net::TNetStream {
 public:
  explicit SizeOnlyStream(int64_t size) : size_(size) {}
  int64_t Read(void*, size_t) override { return 0; }
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Seek(int64_t offset, int) override { return offset; }
  int64_t Size() override { return size_; }

 private:
  int64_t size_;
};

}  // namespace

std::unique_ptr<net::TNetStream> httpServerClientClass::OpenDocumentStream(int64_t& size, shell::FileStamp& time) {
  if (!Domain) return nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string root;
    const int rootFd = ServerThread.RootFolderOf(*Domain, Document, root);
    if (rootFd < 0) return nullptr;
    // The document was judged where its links lead (httpServerThread::ResolveOnDisk):
    // it is opened there with no link followed, so a link put on the way since fails.
    // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below).
    int fd = shell::FolderJail::OpenBeneath(rootFd, std::string_view(Document).substr(root.size()),
                                            O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      // A root folder replaced on the disk since it was opened: open it again once.
      if (errno != ENOENT || attempt > 0) return nullptr;
      ServerThread.ForgetRootFolder(root);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = ENOENT;
      return nullptr;
    }
    size = static_cast<int64_t>(st.st_size);
    time.seconds = st.st_mtim.tv_sec;
    time.nanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
    return std::make_unique<net::TNetFileStream>(fd);
  }
  return nullptr;
}

void httpServerClientClass::SendDocument(net::THttpSendType sendType) {
  DocStream.reset();
  throttle_.reset();
  throttled_ = false;
  const bool head = sendType == net::httpSendHead;
  // The domain's level for the type, whatever the client takes: when it may compress the
  // answer, the answer says that its body depends on Accept-Encoding.
  int compressionLevel = 0;
  AnswerContentType = ContentTypeOf(Document, &compressionLevel);
  if (GzipLevel >= 0) GzipLevel = compressionLevel;
  shell::serverCache* cache = ServerThread.Cache();
  int64_t size = 0;
  shell::FileStamp time{};
  std::unique_ptr<net::TNetStream> source;
  if (ScriptKind >= skCGIProgram) {
    // A script is run only where a document would be served: a link that leads out of
    // the domain's folders counts as missing.
    if (!Domain || !ServerThread.InsideDomain(*Domain, DataPath)) {
      if (plat::ShortOfResources(errno)) ShortOf = errno;
      ScriptKind = skNone;
      Answer404();
      return;
    }
    if (head) {
      time.seconds = ::time(nullptr);  // a HEAD never runs the script
    } else {
      // The script may take long: never while other connections wait on this worker.
      if (!HoldWorker([this] { SendDocument(net::httpSendDoc); })) return;
      switch (RunScript()) {
        case kScriptFailed: Answer500(); return;
        case kScriptAnsweredItself: return;
        case kScriptOwnStatus: SendScriptStatusAnswer(); return;
        default: break;
      }
      size = static_cast<int64_t>(ScriptOutput.size());
      source = std::make_unique<net::TNetMemoryStream>(std::move(ScriptOutput));
      ScriptOutput.clear();
    }
  } else if (CacheMode == -1 && cache && Cache.stream) {
    size = Cache.stream->Size();
    time = CachedFileTime;
    if (!head) source = shell::CachedHitStream(*cache, Cache, 0);
  } else if (head && !Document.empty() && Document.back() == '/' && shell::IsExistingFolder(Document)) {
    // A folder without a default page, asked by HEAD: its date and no body of its own.
    // (A file named with a slash after it is no folder: it is missing, as for a GET.)
    time = shell::FileWriteTimeOf(Document);
  } else {
    auto file = OpenDocumentStream(size, time);
    if (!file) {
      if (plat::ShortOfResources(errno)) ShortOf = errno;  // answered 503
      if (ServerThread.RefusedRead(this, Document, errno))
        Answer403();
      else
        Answer404();
      return;
    }
    if (head) {
      file.reset();
    } else {
      std::unique_ptr<net::TNetStream> plain = std::move(file);
      if (CacheMode == 1 && cache && Cache.stream) source = shell::CachedFillStream(*cache, Cache, plain, 0);
      if (!source) source = std::move(plain);  // not filled by this answer: straight from the file
    }
  }

  // Ranges.
  int status = 200;
  int64_t bodySize = size;
  std::string rangeLines;
  if (RangeList.Valid() && RangeList.Bounded(size)) {
    if (RangeList.Count() == 1) {
      int64_t from = 0, to = 0;
      if (RangeList.GetItems(0).Span(size, from, to)) {
        status = 206;
        bodySize = to - from;
        rangeLines = "Content-Range: bytes " + RangeList.GetItems(0).GetContentRangeString(size) + "\r\n";
      } else {
        status = 416;
      }
    } else {
      status = 206;  // the range stream decides below (or 416)
    }
    if (status == 206) {
      // A HEAD measures its answer on a stand-in of the document's size: nothing is read.
      std::unique_ptr<net::TNetStream> standIn;
      if (head) standIn = std::make_unique<SizeOnlyStream>(size);
      if (auto ranges = RangeList.CreateRangeStream(head ? standIn : source, AnswerContentType, size)) {
        bodySize = ranges->Size();
        if (!head) source = std::move(ranges);
      } else {
        status = 416;
      }
    }
    if (status == 206 && RangeList.Count() > 1) {
      AnswerContentType = "multipart/byteranges; boundary=\"" + std::string(net::kHttpRangeBoundary) + "\"";
    }
  }
  if (status == 416) {
    StatusText = "416";
    DocumentSize = 0;
    SendAnswer(std::string(VersionText()) + " 416 OK\r\nContent-Length: 0\r\nContent-Range: bytes */" +
                   std::to_string(size) + "\r\nConnection: " + ConnectionValue + "\r\nServer: " +
                   std::string(shell::names::kProductTitle) + "\r\n\r\n",
               {});
    return;
  }

  // Compression of a whole answer.
  const bool compressible = compressionLevel > 0 && status == 200 && size > 0 && Domain &&
                            size <= Domain->Parameters().GetCompressionMaxSize();
  if (!compressible) GzipLevel = 0;
  if (GzipLevel > 0 && !head) {
    // A file's member is made once for each version of the file (GzipRoom.h); a script's
    // output for this answer alone. Without room for it the plain bytes go as they are.
    std::string key;
    if (ScriptKind < skCGIProgram) {
      key = Document;
      key.append(1, '\0').append(std::to_string(size)).append(1, '\0').append(std::to_string(time.seconds));
      key.append(1, '.').append(std::to_string(time.nanoseconds));
    }
    bool unreadable = false, read = false;
    auto member = GzipMemberOf(key, static_cast<size_t>(size), GzipLevel,
                               [&](std::string& plain) { return read = true, readAll(*source, size, plain); },
                               unreadable);
    if (unreadable) {
      AbortConnection();
      return;
    }
    if (member) {
      source = std::make_unique<net::TNetSharedStream>(std::move(member));
      bodySize = source->Size();
    } else {
      GzipLevel = 0;  // no room, or a member cut short (never sent): the plain bytes go instead
      if (read && source->Seek(0, SEEK_SET) != 0) {
        AbortConnection();
        return;
      }
    }
  }

  StatusText = status == 206 ? "206" : "200";
  DocumentSize = head ? 0 : static_cast<uint64_t>(bodySize);
  // The header, appended piece by piece into one buffer (no text of its own per line).
  std::string h;
  h.reserve(256 + rangeLines.size() + AnswerContentType.size());  // with room for the Date line
  h += VersionText();
  h += status == 206 ? " 206 OK\r\n" : " 200 OK\r\n";
  if (compressible) h += "Vary: Accept-Encoding\r\n";
  if (GzipLevel > 0) h += "Content-Encoding: gzip\r\n";
  if (GzipLevel <= 0 || !head) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), bodySize).ptr;
    h += "Content-Length: ";
    h.append(digits, end);
    h += "\r\n";
  }
  h += rangeLines;
  h += "Content-Type: ";
  h += AnswerContentType;
  h += "\r\nConnection: ";
  h += ConnectionValue;
  h += "\r\n";
  if (time.seconds != 0) {
    h += "Last-Modified: ";
    h += httpDate(time);
    h += "\r\n";
  }
  h += "Server: ";
  h += shell::names::kProductTitle;
  h += "\r\n\r\n";
  DocStream = head || !source ? std::make_unique<net::TNetMemoryStream>() : std::move(source);
  if (!head && DownloadRate != 0 && bodySize > 0) {
    throttled_ = true;
    SendBytes(AnswerHead(std::move(h)));
  } else {
    SendAnswerHeader(std::move(h));
  }
  SendStream();
}

void httpServerClientClass::ConnectionDataSent() {
  MarkActivity();
  lastUnsent_ = -1;  // a wait of the answer, if any, has ended
  if (!throttled_) {
    TWebConnection::ConnectionDataSent();
    return;
  }
  if (throttlePaused_ || !SendBufferEmpty() || SocketState() != net::wsConnected) return;
  if (!DocStream || DataSent >= DataToSend) {
    throttled_ = false;
    TWebConnection::ConnectionDataSent();  // ends the answer
    return;
  }
  const int64_t pause = Paced(throttle_).Delay(DataSent, static_cast<int64_t>(DownloadRate), true);
  if (pause > 0) {
    throttlePaused_ = true;
    if (!throttleTimer_)
      throttleTimer_ = std::make_unique<plat::Timer>(std::chrono::milliseconds(0), [this] {
        throttleTimer_->setEnabled(false);
        throttlePaused_ = false;
        ConnectionDataSent();
      });
    throttleTimer_->setInterval(std::chrono::milliseconds(pause));
    throttleTimer_->setEnabled(true);
    return;
  }
  char chunk[kThrottleChunk];
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(sizeof chunk), DataToSend - DataSent);
  const int64_t n = DocStream->Read(chunk, static_cast<size_t>(want));
  if (n <= 0) {
    AbortConnection();  // the document ended before its announced length
    return;
  }
  DataSent += n;
  SendBytes(std::string_view(chunk, static_cast<size_t>(n)));
}

}  // namespace bv::web
