// Answers of an HTTP connection: the fixed error pages, stream answers (a document with
// its byte ranges, AnswerStream/AnswerString/AnswerPage, directory lists) and the
// machine that sends a stream as the socket drains.
//
// A stream answer is the queued header (SendHeader) followed by DataToSend bytes of
// DocStream. ConnectionDataSent moves it on from SendStream and from every drain of the
// socket until DataSent reaches DataToSend; then the request is done once the socket has
// emptied (FinishAnswer, HttpConnection.cpp). How the bytes travel is the connection's
// choice and invisible to the client:
//   - a body that fits one block with its header goes out in one send;
//   - bytes a stream takes from a file (FileSlice) go through sendfile after the header,
//     and bytes it holds in memory (MemorySlice) straight from there, when the socket
//     allows it: what the kernel does not take stays where it is, not copied into blocks;
//   - anything else is read in blocks of kDocBlockSize.
// No event moves more than kDocEventBudget bytes; then the connection asks for another
// drain event and lets its thread serve the others.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/net/http/HttpConnection.h"
#include "engine/net/http/HttpRangeStream.h"

namespace bv::net {
namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 in the day count

Httpsrv::TDateTime dayCount(const struct stat& st) {
  return kUnixEpochDays + static_cast<double>(st.st_mtim.tv_sec) / 86400.0;
}

}  // namespace

// ---- the stream machine -----------------------------------------------------------------

void THttpConnectionBase::StartAnswer(bool closeAfter) {
  answering_ = true;
  closeAfterAnswer_ = closeAfterAnswer_ || closeAfter;
}

void THttpConnectionBase::SendHeader(std::string_view text) { headQueue_.append(text); }

void THttpConnectionBase::SendQueued(std::string_view bytes) {
  if (headQueue_.empty()) {
    SendBytes(bytes);
    return;
  }
  std::string all = std::move(headQueue_);
  headQueue_.clear();
  all.append(bytes);
  SendBytes(all);
}

void THttpConnectionBase::SendStream() {
  if (!DocStream) DocStream = std::make_unique<TNetMemoryStream>();
  DocStream->Seek(0, SEEK_SET);
  StartStream(std::max<int64_t>(0, DocStream->Size()));
}

void THttpConnectionBase::StartStream(int64_t toSend) {
  DataToSend = toSend;
  DataSent = 0;
  streaming_ = true;
  streamAnswer_ = true;
  StartAnswer(false);
  ConnectionDataSent();
}

void THttpConnectionBase::ConnectionDataSent() {
  if (!streaming_ || !DocStream) return;
  int64_t budget = kDocEventBudget;
  while (DataSent < DataToSend) {
    if (!SocketOpen() || !SendBufferEmpty()) return;  // the drain (or the close) follows
    if (budget <= 0) {
      SendQueued({});  // nothing to send: asks for a drain event from the loop
      return;
    }
    if (!StreamStep(budget)) return;
  }
  FinishStream();
}

void THttpConnectionBase::FinishStream() {
  EndFileBytes();
  streaming_ = false;
  DocStream.reset();
  // The header alone (a HEAD, an empty body) or nothing: either way the drain event
  // that follows completes the answer.
  SendQueued({});
}

bool THttpConnectionBase::StreamStep(int64_t& budget) {
  const int64_t left = DataToSend - DataSent;
  const bool fitsOneBlock = static_cast<int64_t>(headQueue_.size()) + left <= static_cast<int64_t>(kDocBlockSize);
  int fd = -1;
  const char* memory = nullptr;
  int64_t offset = 0, count = 0;
  if (sendFileOk_ && !fitsOneBlock &&
      (DocStream->FileSlice(fd, offset, count) || DocStream->MemorySlice(memory, count))) {
    if (!headQueue_.empty()) {
      BeginFileBytes();  // the header rides in the file's first segment
      SendQueued({});
      return true;  // the loop waits for the header to leave
    }
    if (count <= 0) {
      AbortStream();
      return false;
    }
    const int64_t want = std::min({count, left, budget});
    const int64_t n = memory ? SendMemoryBytes(memory, want) : SendFileBytes(fd, offset, want);
    if (n > 0) {
      DocStream->Seek(n, SEEK_CUR);
      DataSent += n;
      budget -= n;
      return true;
    }
    if (n == kSendFileWait) return false;
    if (n == kSendFileUnsupported) {
      sendFileOk_ = false;
      return true;
    }
    AbortStream();  // the file ended before its announced length, or the socket failed
    return false;
  }
  // Block path: the header and the block leave in one send.
  const auto want = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(kDocBlockSize)));
  std::string_view block;
  int64_t n;
  if (!headQueue_.empty()) {
    // Header and block leave from one buffer of the thread's, kept from answer to
    // answer (Send keeps what the kernel does not take at once in the socket's own
    // blocks, so nothing refers to it afterwards). The header's buffer keeps its room
    // for the connection's next answer.
    thread_local std::vector<char> joined;
    const std::size_t h = headQueue_.size();
    if (joined.size() < h + want) joined.resize(h + want);
    std::memcpy(joined.data(), headQueue_.data(), h);
    headQueue_.clear();
    n = DocStream->Read(joined.data() + h, want);
    block = std::string_view(joined.data(), h + static_cast<std::size_t>(std::max<int64_t>(n, 0)));
  } else {
    if (DocBuf.size() < kDocBlockSize) DocBuf.resize(kDocBlockSize);
    n = DocStream->Read(DocBuf.data(), want);
    block = std::string_view(DocBuf.data(), static_cast<std::size_t>(std::max<int64_t>(n, 0)));
  }
  if (n <= 0) {
    AbortStream();
    return false;
  }
  DataSent += n;
  budget -= n;
  if (DataSent >= DataToSend && ClosesAfterAnswer())
    SendBytesBeforeClose(block);
  else
    SendBytes(block);
  return true;
}

void THttpConnectionBase::AbortStream() {
  streaming_ = false;
  streamAnswer_ = false;
  DocStream.reset();
  headQueue_.clear();
  AbortConnection();
}

// ---- documents ------------------------------------------------------------------------------

int THttpConnectionBase::OpenForRequest(const std::string& path, int flags) {
  if (Options & hoAllowOutsideRoot) return ::open(path.c_str(), flags | O_CLOEXEC);
  if (!DocDirHandle) {
    const int dir = ::open(DocDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    DocDirHandle = std::make_shared<plat::FdGuard>(dir);
  }
  return Httpsrv::OpenBeneath(DocDirHandle->fd(), DocDir, path, flags);
}

bool THttpConnectionBase::OpenTrialDocument() {
  trialDoc_.reset();
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  const int fd = OpenForRequest(Document, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  trialDoc_ = std::make_unique<TNetFileStream>(fd);
  trialSize_ = static_cast<int64_t>(st.st_size);
  trialTime_ = dayCount(st);
  return true;
}

void THttpConnectionBase::SendDocument(THttpSendType SendType) {
  DocStream.reset();
  AnswerContentType = DocumentToContentType(Document);
  if (!trialDoc_ && !OpenTrialDocument()) {
    LastModified = 0;
    Answer404();
    return;
  }
  std::unique_ptr<TNetStream> file = std::move(trialDoc_);
  LastModified = trialTime_;
  const int64_t size = trialSize_;

  int status = 200;
  if (RangeList.Valid() && RangeList.Bounded(size)) {
    if (auto ranges = RangeList.CreateRangeStream(file, AnswerContentType, size)) {
      DocStream = std::move(ranges);
      status = 206;
    } else {
      status = 416;
    }
  }
  // A file just opened is at its start, and its size is the one just read.
  if (status == 200) DocStream = std::move(file);
  if (status == 416) DocStream = std::make_unique<TNetMemoryStream>();
  const int64_t bodySize = status == 416 ? 0 : status == 200 ? size : DocStream->Size();

  std::string h(AnswerVersion());
  switch (status) {
    case 200:
      h += " 200 OK\r\nContent-Type: " + AnswerContentType + "\r\nContent-Length: " + std::to_string(bodySize) +
           "\r\nAccept-Ranges: bytes\r\n";
      break;
    case 206:
      if (RangeList.Count() == 1) {
        h += " 206 Partial Content\r\nContent-Type: " + AnswerContentType +
             "\r\nContent-Length: " + std::to_string(bodySize) +
             "\r\nContent-Range: bytes " + RangeList.GetItems(0).GetContentRangeString(size) + "\r\n";
      } else {
        h += " 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=\"";
        h += kHttpRangeBoundary;
        h += "\"\r\nContent-Length: " + std::to_string(bodySize) + "\r\n";
      }
      break;
    default:
      h += " 416 Request range not satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
           std::to_string(size) + "\r\n";
      break;
  }
  h += "Last-Modified: " + Httpsrv::RFC1123_Date(LastModified) + " GMT\r\n";
  h += KeepAlive ? "Connection: Keep-Alive\r\n\r\n" : "Connection: Close\r\n\r\n";
  SendHeader(h);
  StartStream(SendType == httpSendDoc ? bodySize : 0);
}

// ---- answers built by the application ----------------------------------------------------

void THttpConnectionBase::AnswerStream(THttpGetFlag& flags, std::string_view status,
                                       std::string_view contentType, std::string_view header) {
  flags = hgWillSendMySelf;
  const int64_t size = DocStream ? std::max<int64_t>(0, DocStream->Size()) : 0;
  std::string head;
  head.reserve(160 + header.size());
  head += AnswerVersion();
  if (status.empty()) {
    head += " 200 OK";
  } else {
    head += ' ';
    head += status;
  }
  head += "\r\nContent-Type: ";
  head += contentType.empty() ? std::string_view("text/html") : contentType;
  head += KeepAlive ? "\r\nConnection: Keep-Alive" : "\r\nConnection: Close";
  head += "\r\nContent-Length: ";
  head += std::to_string(size);
  head += "\r\n";
  head += header;
  head += "\r\n";
  SendHeader(head);
  SendStream();
}

void THttpConnectionBase::AnswerString(THttpGetFlag& flags, std::string_view status,
                                       std::string_view contentType, std::string_view header,
                                       std::string_view body) {
  DocStream = std::make_unique<TNetMemoryStream>(std::string(body));
  AnswerStream(flags, status, contentType, header);
}

void THttpConnectionBase::AnswerPage(THttpGetFlag& flags, std::string_view status, std::string_view header,
                                     const std::string& HtmlFile, void* UserData, const THttpTags& Tags) {
  auto page = std::make_unique<TNetMemoryStream>();
  HtmlPageProducerToStream(HtmlFile, UserData, Tags, *page);
  DocStream = std::move(page);
  AnswerStream(flags, status, "text/html", header);
}

void THttpConnectionBase::HtmlPageProducerToStream(const std::string& HtmlFile, void* UserData,
                                                   const THttpTags& Tags, TNetStream& DestStream) {
  const std::string file = TemplateDir.empty() ? HtmlFile : TemplateDir + "/" + HtmlFile;
  const THttpSrvRowDataGetter getter = [this](const std::string& table, int row, TStringIndex& tags, bool& more,
                                              void* userData) { TriggerGetRowData(table, row, tags, more, userData); };
  HtmlPageProducer(file, Tags, getter, UserData, DestStream);
}

void THttpConnectionBase::HtmlPageProducerToString(const std::string& HtmlFile, void* UserData,
                                                   const THttpTags& Tags, std::string& Result) {
  TNetMemoryStream out;
  HtmlPageProducerToStream(HtmlFile, UserData, Tags, out);
  Result = std::move(out.Data());
}

void THttpConnectionBase::TriggerGetRowData(const std::string& TableName, int Row, TStringIndex& TagData,
                                            bool& More, void* UserData) {
  if (OnGetRowData) OnGetRowData(this, TableName, Row, TagData, More, UserData);
}

// ---- fixed error answers ----------------------------------------------------------------------

void THttpConnectionBase::SendFixed(std::string_view status, std::string_view contentType,
                                    std::string_view body, std::string_view extraHeader) {
  DocStream.reset();
  std::string head(AnswerVersion());
  head += status;
  head += "\r\n";
  head += extraHeader;
  head += contentType;
  head += "\r\nContent-Length: ";
  head += std::to_string(body.size());
  head += "\r\n";
  // The connection closes after an error answer unless kept alive: say so.
  if (!KeepAlive || closeAfterAnswer_ || reader_->remainingBody() > kMaxDiscardBytes)
    head += "Connection: Close\r\n";
  head += "\r\n";
  head += body;
  StartAnswer(false);
  SendQueued(head);
}

void THttpConnectionBase::Answer404() {
  SendFixed(" 404 Not Found", "Content-Type: text/html",
            "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>The "
            "requested URL " + Httpsrv::TextToHtmlText(Path) +
                " was not found on this server.<P></BODY></HTML>\r\n");
}

void THttpConnectionBase::Answer403() {
  SendFixed(" 403 Forbidden", "Content-Type: text/html",
            "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD><BODY><H1>403 Forbidden</H1>The "
            "requested URL " + Httpsrv::TextToHtmlText(Path) +
                " is Forbidden on this server.<P></BODY></HTML>\r\n");
}

void THttpConnectionBase::Answer501() {
  SendFixed(" 501 Unimplemented", "Content-Type: text/plain", "501 Unimplemented");
}

}  // namespace bv::net
