// The outbound HTTP client of both programs.
//
// Owner: the thread that constructs a component; all calls, and every event
// except OnStatusChanged and OnRedirected (worker), run on that thread, which
// must run its plat event loop (a waiting Read pumps it itself). The owner
// frees the component, also from inside one of its events; destruction
// abandons a running request and joins the worker (from the loop, later, when
// the worker is waiting for the event being handled), and no event of the
// request follows.
//
// Each request runs on the component's worker (ZozThread) on a snapshot of the
// settings taken at the start, through plat::CurlTransfer with its own handle.
// Its results reach the owner as synchronised calls that are dropped when the
// request was abandoned (immediate Abort, wait time-out, a new start,
// destruction), so an abandoned request fires no late event.
//
// Between its requests a component keeps open connections for reuse (with
// ioKeepConnection), the cookies it was given (unless ioNoCookies) and answers that
// its cache options may serve again (ZozHTTPCache.h); all of it in memory, its own.
// A redirect from https to http is refused (OnHostUnreachable) unless
// ioIgnoreRedirectToHTTP is set, one from http to https unless ioIgnoreRedirectToHTTPS
// is set.
//
// Bodies go to OutputFileName when it is set (200/206 only), else to memory,
// which is capped at MemoryBodyCap: a larger body ends the transfer as broken
// (OnConnLost for 200/206, OnHTTPError otherwise) instead of growing memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CurlTransfer.h"
#include "upgrade/ZozDateTime.h"
#include "upgrade/ZozFiles.h"
#include "upgrade/ZozThread.h"

namespace zoz {

class ZozHTTPRequest;
class ZozHTTPCache;

enum class ZozHTTPAccessType { atPreconfig, atDirect, atUseProxy };

struct ZozHTTPProxy {
  ZozHTTPAccessType AccessType = ZozHTTPAccessType::atPreconfig;
  int ProxyPort = 8080;
  std::string ProxyServer;
  std::string ProxyBypass = "127.0.0.1;";
  std::string ProxyUsername, ProxyPassword;
};

struct ZozHTTPRange {
  uint32_t StartRange = 0, EndRange = 0;  // 0 and 0: the whole resource
};

// Milliseconds; 0 picks the built-in value (connect 30 s; receive and send:
// 60 s without any byte moving). TotalTimeout bounds a whole request however
// steadily its bytes trickle (0: no bound).
struct ZozHTTPTimeouts {
  uint32_t ConnectTimeout = 0, ReceiveTimeout = 0, SendTimeout = 0;
  uint32_t TotalTimeout = 0;
};

struct ZozOutputFileAttributes {
  ZozFileAttributes Complete = atrArchive;
  ZozFileAttributes Incomplete = atrArchive | atrTemporary;
};

enum ZozCacheOption : uint32_t {
  coAlwaysReload = 1 << 0,
  coReloadIfNoExpireInformation = 1 << 1,
  coReloadUpdatedObjects = 1 << 2,
  coPragmaNoCache = 1 << 3,
  coNoCacheWrite = 1 << 4,
  coCreateTempFilesIfCantCache = 1 << 5,
  coUseCacheIfNetFail = 1 << 6,
};
enum ZozInternetOption : uint32_t {
  ioIgnoreCertificateInvalid = 1 << 0,
  ioIgnoreCertificateDateInvalid = 1 << 1,
  ioIgnoreRedirectToHTTP = 1 << 2,
  ioIgnoreRedirectToHTTPS = 1 << 3,
  ioKeepConnection = 1 << 4,
  ioNoAuthentication = 1 << 5,
  ioNoAutoRedirect = 1 << 6,
  ioNoCookies = 1 << 7,
};

enum class ZozHTTPRequestMethod { rmAutoDetect, rmGET, rmPOST };

// The text OnStatusChanged carries with a status number ("Unknown status" for a number
// without one).
const char* ZozStatusText(uint32_t statusId);

// A picture that writes itself in its own stream format (what UploadPicture sends).
class ZozGraphic {
 public:
  virtual ~ZozGraphic() = default;
  virtual std::string SaveToStream() const = 0;
};

struct ZozHTTPHeaderInfo {
  int ErrorCode = 0;  // the HTTP status
  std::string RawHeadersCRLF, ContentType, ContentLanguage, ContentEncoding;
  int64_t ContentLength = 0;
  std::string Location;
  DateTime Date = 0, LastModified = 0, Expires = 0;
  std::string ETag;
};

struct ZozHTTPProgress {
  std::string ContentType;
  int64_t DataSize = 0, BytesRead = 0;
  int64_t ElapsedTime = 0, EstimatedTimeLeft = 0;  // seconds
  uint8_t PercentsDone = 0;
  float TransferRate = 0;  // KB/s
};

class ZozCustomHTTP {
 public:
  ZozCustomHTTP();
  virtual ~ZozCustomHTTP();
  ZozCustomHTTP(const ZozCustomHTTP&) = delete;
  ZozCustomHTTP& operator=(const ZozCustomHTTP&) = delete;

  // ---- settings (read when a request starts) ----
  std::string AcceptTypes = "text/html, */*";
  std::vector<std::string> AddHeaders;  // one header line each
  std::string Agent = "Quillmark HTTP Client";
  ZozHTTPProxy Proxy;
  std::string URL;
  std::string Username, Password;
  uint32_t CacheOptions = coReloadIfNoExpireInformation | coReloadUpdatedObjects | coCreateTempFilesIfCantCache;
  uint32_t InternetOptions = ioKeepConnection;
  std::string OutputFileName;
  ZozOutputFileAttributes OutputFileAttributes;
  std::string POSTData;
  ZozHTTPRange Range;
  std::string Referer;
  ZozHTTPRequestMethod RequestMethod = ZozHTTPRequestMethod::rmAutoDetect;
  ZozHTTPTimeouts Timeouts;
  uint32_t TransferBufferSize = 4096;  // at least 255
  bool WorkOffline = false;
  uint64_t MemoryBodyCap = 64ull << 20;  // largest body kept in memory

  // ---- events (owner thread unless noted) ----
  // Stream arguments point at the memory body, or are null when it went to a file.
  std::function<void(const ZozHTTPHeaderInfo&, bool& continueDownload)> OnHeaderInfo;
  std::function<void(const std::string& contentType, int64_t fileSize, const std::string* stream)> OnDone;
  std::function<void()> OnDoneInterrupted;
  std::function<void()> OnOutputFileError;
  std::function<void(const ZozHTTPProgress&, const std::string* stream)> OnProgress;
  std::function<void(const std::string& newURL)> OnRedirected;  // worker thread
  std::function<void(int64_t dataSize, int64_t bytesTransferred, int64_t elapsed, int64_t left, uint8_t percents,
                     float rate)>
      OnUploadProgress;
  std::function<void(uint16_t fileIndex, std::string& data, std::string& fieldName, std::string& fileName)>
      OnUploadFieldRequest;
  std::function<void()> OnAnyError;
  std::function<void()> OnAborted;
  std::function<void(const std::string& contentType, int64_t fileSize, int64_t bytesRead, const std::string* stream)>
      OnConnLost;
  std::function<void(int errorCode, const std::string* stream)> OnHTTPError;
  std::function<void()> OnHostUnreachable;
  std::function<void(const std::string& realm, bool& tryAgain)> OnPasswordRequest;
  std::function<void(std::string& proxyUsername, std::string& proxyPassword, bool& tryAgain)>
      OnProxyAuthenticationRequest;
  std::function<void(bool& terminateThread)> OnWaitTimeoutExpired;
  std::function<void(uint32_t statusId, const std::string& statusText)> OnStatusChanged;  // worker thread

  // ---- requests ----
  bool Read(bool forceWait = false) { return ReadRange(0, 0, forceWait); }
  // False while a request of this component is started (nothing changes).
  bool ReadRange(uint32_t startRange, uint32_t endRange, bool forceWait = false);
  // Continues OutputFileName from its size less one buffer (compared first).
  bool Resume();

  bool BeginPrepareUpload();
  void UploadString(const std::string& fieldName, const std::string& value);
  void UploadInteger(const std::string& fieldName, int32_t value);
  void UploadBoolean(const std::string& fieldName, bool value);
  void UploadStream(const std::string& fieldName, const std::string& data, const std::string& fileName);
  void UploadPicture(const std::string& fieldName, const ZozGraphic& picture, const std::string& fileName);
  bool EndPrepareUpload();
  bool Upload(uint16_t filesCount);

  // Stops the request. Immediately: at once on this thread (OnAborted fires
  // here and nothing else of the request follows); otherwise at the worker's
  // next check point, with OnAborted through the owner loop.
  void Abort(bool deleteOutputFile = false, bool immediately = false);
  void Pause() { Abort(false, false); }

  std::string GetFileName() const;
  std::string GetHostName() const;
  bool Busy() const { return busy_; }
  // Inside the completion events of a request: it ran out of one of its time-outs
  // (OnHostUnreachable before any answer came, OnConnLost during one).
  bool TimedOut() const { return timedOut_; }
  bool Started() const { return started_; }
  bool ThreadBusy() const { return thread_->Running(); }
  bool WaitThread() const { return thread_->WaitThread; }
  void SetWaitThread(bool v) { thread_->WaitThread = v; }
  uint32_t WaitTimeout() const { return thread_->WaitTimeout; }
  void SetWaitTimeout(uint32_t ms) { thread_->WaitTimeout = ms; }
  TThreadPriority ThreadPriority() const { return thread_->Priority(); }
  void SetThreadPriority(TThreadPriority p) { thread_->SetPriority(p); }

 private:
  friend class ZozHTTPRequest;
  bool start(bool forceWait);
  void threadDone(const std::shared_ptr<ZozHTTPRequest>& job);
  void releaseStreams();
  void appendPart(const std::string& fieldName, const std::string& fileName, const std::string& data);

  bool busy_ = false;
  bool timedOut_ = false;
  bool started_ = false;
  bool uploadMode_ = false;
  std::string upload_;             // the multipart body being prepared
  std::string uploadDelimiter_;    // "--" + boundary
  std::string uploadContentType_;  // its header line
  uint32_t resumeStart_ = 0, resumeEnd_ = 0;
  std::shared_ptr<ZozHTTPRequest> job_;
  std::shared_ptr<bool> alive_;
  // What the component's requests keep between them: open connections and cookies
  // (ioKeepConnection, ioNoCookies), and answers (CacheOptions, ZozHTTPCache.h).
  std::shared_ptr<plat::CurlSession> session_;
  std::shared_ptr<ZozHTTPCache> cache_;
  std::unique_ptr<ZozThread> thread_;  // last: destroyed (joined) first
};

class ZozHTTP : public ZozCustomHTTP {};

class ZozHTTPPragmaNoCache : public ZozCustomHTTP {
 public:
  ZozHTTPPragmaNoCache() { CacheOptions = coReloadIfNoExpireInformation | coReloadUpdatedObjects | coPragmaNoCache; }
};

// Reads `url` synchronously (every time-out and the wait set to `timeoutMs`)
// and answers the body of a successful answer, else empty text.
std::string HTTPReadString(const std::string& url, uint32_t timeoutMs);

}  // namespace zoz
