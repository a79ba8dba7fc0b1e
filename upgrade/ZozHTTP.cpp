/*
 * Implements the HTTP component. Each start copies the settings into a fresh ZozHTTPRequest, runs
 * it on the component's ZozThread, and threadDone turns its outcome into one of the owner's
 * events. job_ names the current request, so callbacks carrying another job are ignored. Callbacks
 * arriving after the component died (alive_ false) are ignored too. started_ blocks overlapping
 * requests until releaseStreams clears it once an outcome is handled. An upload is built in steps:
 * BeginPrepareUpload sets the boundary, the Upload* calls append multipart parts, and
 * EndPrepareUpload closes the body and starts the request.
 */
#include "upgrade/ZozHTTP.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "upgrade/ZozEncoding.h"
#include "upgrade/ZozHTTPCache.h"
#include "upgrade/ZozHTTPRequest.h"
#include "upgrade/ZozUrl.h"

namespace zoz {
namespace {

// 206 is the answer to a ranged read; these two codes decide that a failed transfer is reported as
// OnConnLost rather than OnHTTPError.
bool isOkStatus(int s) { return s == 200 || s == 206; }

// Quotes and line breaks would end a multipart header early.
std::string headerSafe(std::string s) {
  for (char& c : s)
    if (c == '"' || c == '\r' || c == '\n') c = '_';
  return s;
}

}  // namespace

const char* ZozStatusText(uint32_t statusId) {
  switch (statusId) {
    case 10: return "Resolving name";
    case 11: return "Name resolved";
    case 20: return "Connecting to server";
    case 21: return "Connected";
    case 30: return "Sending Request";
    case 31: return "Request sent";
    case 40: return "Receiving response";
    case 41: return "Response received";
    case 42: return "CTL Response received";
    case 43: return "Prefetch";
    case 50: return "Closing connection";
    case 51: return "Connection closed";
    case 60: return "Handle created";
    case 70: return "Handle closing";
    case 100: return "Request complete";
    case 110: return "Redirect";
    case 120: return "Intermediate response";
    case 200: return "State change";
    default: return "Unknown status";
  }
}

// alive_ is shared with the thread callbacks, so after running a user event they can tell whether
// the component was destroyed inside it.
ZozCustomHTTP::ZozCustomHTTP()
    : alive_(std::make_shared<bool>(true)),
      session_(std::make_shared<plat::CurlSession>()),
      cache_(std::make_shared<ZozHTTPCache>()),
      thread_(std::make_unique<ZozThread>()) {}

ZozCustomHTTP::~ZozCustomHTTP() {
  *alive_ = false;
  // alive_ is cleared before the join so a callback already under way stops touching members.
  thread_.reset();  // abandons a running request and joins the worker
}

bool ZozCustomHTTP::ReadRange(uint32_t startRange, uint32_t endRange, bool forceWait) {
  // Refused while a request is started, which leaves that request's settings untouched; a plain
  // read drops any half-built upload body.
  if (started_) return false;
  started_ = busy_ = true;
  resumeStart_ = startRange;
  resumeEnd_ = endRange;
  uploadMode_ = false;
  upload_.clear();
  return start(forceWait);
}

bool ZozCustomHTTP::Resume() {
  int64_t size = ExtractFileSize(OutputFileName);
  if (size < 0) size = 0;
  // Backs off one buffer from the current size so the overlap is fetched again: a 10000-byte file
  // with the default 4096 buffer resumes at 5904. A missing file, or one no larger than the
  // buffer, restarts at 0.
  uint64_t start = static_cast<uint64_t>(size) > TransferBufferSize ? static_cast<uint64_t>(size) - TransferBufferSize : 0;
  if (start > UINT32_MAX) start = 0;  // beyond what a 32-bit range can name: fetch it all
  return ReadRange(static_cast<uint32_t>(start), 0, false);
}

bool ZozCustomHTTP::start(bool forceWait) {
  // The job copies every setting, so changes made to the component after this only affect the next
  // request.
  auto job = std::make_shared<ZozHTTPRequest>();
  job->url = URL;
  job->username = Username;
  job->password = Password;
  job->agent = Agent;
  job->referer = Referer;
  job->acceptTypes = AcceptTypes;
  job->outputFileName = OutputFileName;
  job->postData = POSTData;
  job->uploadMode = uploadMode_;
  job->upload = std::move(upload_);
  // The moved-from body is cleared explicitly so its state is known for the next upload.
  upload_.clear();
  job->uploadContentType = uploadContentType_;
  job->addHeaders = AddHeaders;
  job->proxy = Proxy;
  job->timeouts = Timeouts;
  job->range = Range;
  job->attributes = OutputFileAttributes;
  job->cacheOptions = CacheOptions;
  job->internetOptions = InternetOptions;
  // Buffer sizes below 255 are raised to 255.
  job->bufferSize = std::max<uint32_t>(TransferBufferSize, 255);
  job->workOffline = WorkOffline;
  job->method = RequestMethod;
  job->memoryCap = MemoryBodyCap;
  job->resumeStart = resumeStart_;
  job->resumeEnd = resumeEnd_;
  // The request is told only whether these handlers are set; the handlers themselves stay on the
  // component.
  job->wantHeaderInfo = static_cast<bool>(OnHeaderInfo);
  job->wantProgress = static_cast<bool>(OnProgress);
  job->wantUploadProgress = static_cast<bool>(OnUploadProgress);
  job->wantPassword = static_cast<bool>(OnPasswordRequest);
  job->wantProxyAuth = static_cast<bool>(OnProxyAuthenticationRequest);
  // OnRedirected and OnStatusChanged, which fire on the worker, are copied into the job itself.
  job->onRedirected = OnRedirected;
  job->onStatusChanged = OnStatusChanged;
  job->session = session_;
  job->cache = cache_;
  job->owner = this;
  job_ = job;

  // Each lambda holds the job by shared pointer, keeping it alive for as long as the thread can
  // call it.
  thread_->OnExecute = [job](ZozRun& run) {
    job->run = &run;
    job->execute();
  };
  thread_->OnTerminate = [this, job] { threadDone(job); };
  // The user handler may set terminate and may even destroy the component, so alive is checked
  // before any member is used. Only the still-current job releases the component's state.
  thread_->OnWaitTimeoutExpired = [this, job, alive = alive_](bool& terminate) {
    if (OnWaitTimeoutExpired) OnWaitTimeoutExpired(terminate);
    if (!*alive) return;
    if (terminate && job_ == job) {
      busy_ = false;
      releaseStreams();
    }
  };
  return thread_->Execute(forceWait);
}

void ZozCustomHTTP::releaseStreams() {
  started_ = false;
  job_.reset();
}

void ZozCustomHTTP::threadDone(const std::shared_ptr<ZozHTTPRequest>& job) {
  // Aborted requests, and requests replaced by a newer start, produce no event here.
  if (job->aborted || job_ != job) return;
  // Local copy: an event handler may delete the component, which frees alive_ but not the flag
  // this copy keeps.
  std::shared_ptr<bool> alive = alive_;
  busy_ = false;
  timedOut_ = job->timedOut;
  // When the job reports that the download is not to continue, the only event is
  // OnDoneInterrupted.
  if (!job->continueDownload) {
    releaseStreams();
    if (OnDoneInterrupted) OnDoneInterrupted();
    return;
  }
  // A null stream tells the handlers the body went to the output file.
  const std::string* stream = job->toFile ? nullptr : &job->memory;
  // Success without a stream means the output could not be kept; it is reported both as a general
  // error and as an output-file error.
  if (job->success && !job->haveStream) {
    if (OnAnyError) OnAnyError();
    if (*alive && OnOutputFileError) OnOutputFileError();
    if (*alive) releaseStreams();
    return;
  }
  if (job->success) {
    // The size adds the resume offset so a resumed file reports its full length: 4096 bytes read
    // from offset 5904 gives 10000.
    if (OnDone) OnDone(job->contentType, static_cast<int64_t>(job->bytes + job->resumeStart), stream);
  } else {
    // A failed 200/206 broke mid-transfer, and status -1 means no answer came. Any other status is
    // an HTTP error whose opened output file is deleted.
    if (isOkStatus(job->status)) {
      if (OnConnLost)
        OnConnLost(job->contentType, static_cast<int64_t>(job->total), static_cast<int64_t>(job->bytes), stream);
    } else if (job->status == -1) {
      if (OnHostUnreachable) OnHostUnreachable();
    } else {
      if (OnHTTPError) OnHTTPError(job->status, stream);
      if (job->outputOpen) ::unlink(job->outputFileName.c_str());
    }
    // Every handler may free the component, so alive is checked after each call before members are
    // touched.
    if (*alive && OnAnyError) OnAnyError();
  }
  if (*alive) releaseStreams();
}

void ZozCustomHTTP::Abort(bool deleteOutputFile, bool immediately) {
  if (!thread_->Running() || !job_) return;
  // Atomic store: the worker may read the flag at the same moment.
  job_->deleteOutputOnAbort.store(deleteOutputFile);
  if (!immediately) {
    // The worker stops at its next check, and its outcome comes back through threadDone.
    thread_->Terminate(false);
    return;
  }
  thread_->Terminate(true);  // abandoned: nothing of it reaches us any more
  busy_ = false;
  releaseStreams();
  if (OnAborted) OnAborted();
}

bool ZozCustomHTTP::BeginPrepareUpload() {
  if (started_) return false;
  // Marks the component started so no read can begin while the body is built; an upload has no
  // range.
  started_ = busy_ = true;
  resumeStart_ = resumeEnd_ = 0;
  std::string boundary = GenerateAttachBoundary('0');
  uploadDelimiter_ = "--" + boundary;
  // The whole header line is stored, its name included.
  uploadContentType_ = "Content-Type: multipart/form-data, boundary=" + boundary;
  upload_.clear();
  return true;
}

void ZozCustomHTTP::appendPart(const std::string& fieldName, const std::string& fileName, const std::string& data) {
  // Each part is the delimiter line, a Content-Disposition with the sanitised field name, an
  // optional filename and Content-Type, a blank line, the data and a closing CRLF.
  upload_ += uploadDelimiter_ + "\r\nContent-Disposition: form-data; name=\"" + headerSafe(fieldName) + "\"";
  if (!fileName.empty()) {
    size_t dot = fileName.find_last_of('.');
    // The extension keeps its dot (".txt"), a form GetMIMEType accepts; a name without a dot
    // passes an empty extension.
    std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot);
    upload_ += "; filename=\"" + headerSafe(fileName) + "\"\r\nContent-Type: " + GetMIMEType(ext);
  }
  upload_ += "\r\n\r\n";
  upload_ += data;
  upload_ += "\r\n";
}

void ZozCustomHTTP::UploadString(const std::string& fieldName, const std::string& value) {
  appendPart(fieldName, {}, value);
}

void ZozCustomHTTP::UploadInteger(const std::string& fieldName, int32_t value) {
  // Sent as four raw little-endian bytes, not as text: 1 becomes 01 00 00 00 and -1 becomes FF FF
  // FF FF.
  auto v = static_cast<uint32_t>(value);
  char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                   static_cast<char>((v >> 24) & 0xFF)};
  appendPart(fieldName, {}, std::string(bytes, 4));
}

// true and false go as the integers 1 and 0 in the same four-byte form.
void ZozCustomHTTP::UploadBoolean(const std::string& fieldName, bool value) { UploadInteger(fieldName, value ? 1 : 0); }

void ZozCustomHTTP::UploadStream(const std::string& fieldName, const std::string& data, const std::string& fileName) {
  appendPart(fieldName, fileName, data);
}

void ZozCustomHTTP::UploadPicture(const std::string& fieldName, const ZozGraphic& picture,
                                  const std::string& fileName) {
  appendPart(fieldName, fileName, picture.SaveToStream());
}

bool ZozCustomHTTP::EndPrepareUpload() {
  if (!started_) return false;
  // The final delimiter is the boundary followed by "--"; the upload then starts without waiting.
  upload_ += uploadDelimiter_ + "--\r\n";
  uploadMode_ = true;
  return start(false);
}

bool ZozCustomHTTP::Upload(uint16_t filesCount) {
  // Without OnUploadFieldRequest nothing starts; the handler supplies one part for each index from
  // 0 to filesCount-1.
  if (!OnUploadFieldRequest || !BeginPrepareUpload()) return false;
  for (uint16_t i = 0; i < filesCount; ++i) {
    std::string data, fieldName, fileName;
    OnUploadFieldRequest(i, data, fieldName, fileName);
    appendPart(fieldName, fileName, data);
  }
  return EndPrepareUpload();
}

std::string ZozCustomHTTP::GetFileName() const {
  URLParts u;
  // Empty text when URL cannot be parsed.
  return ParseURL(URL, u) ? URLToFileName(u.urlPath) : std::string();
}

std::string ZozCustomHTTP::GetHostName() const { return URLToHostName(URL); }

std::string HTTPReadString(const std::string& url, uint32_t timeoutMs) {
  if (url.empty()) return {};
  ZozHTTPPragmaNoCache http;
  http.URL = url;
  // TotalTimeout stays 0, so only the wait bounds the whole request.
  http.Timeouts = {timeoutMs, timeoutMs, timeoutMs, 0};
  http.SetWaitTimeout(timeoutMs);
  http.SetWaitThread(true);
  std::string result;
  // result is filled only by a successful answer whose body went to memory; the waiting Read
  // returns once the request ends or the wait expires.
  http.OnDone = [&result](const std::string&, int64_t, const std::string* stream) {
    if (stream) result = *stream;
  };
  http.Read();
  return result;
}

}  // namespace zoz
