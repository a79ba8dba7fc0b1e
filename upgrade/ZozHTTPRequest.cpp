/*
 * Carries out one HTTP request on the worker thread: execute parses the URL, answers file URLs
 * from disk, may answer from or revalidate against the kept-answer cache, then runs up to
 * kMaxRounds transfers through plat::CurlTransfer. Each round resets the per-round state, builds a
 * CurlRequest from the snapshot, and routes the transfer's head and body callbacks into onHead and
 * onBody. Those pick where the body goes (the output file or the memory string), check resumed
 * data against the file already on disk, and report progress. Every call into the owner's events
 * goes through sync, which runs it on the owner thread while the worker waits. After the rounds,
 * finish applies the success rule and keepAnswer may store the answer in the cache.
 */
#include "upgrade/ZozHTTPRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/PlainMath.h"
#include "upgrade/ZozVersion.h"

namespace zoz {
namespace {

// Used when the matching time-out is 0: 30000 ms to connect, 60000 ms without progress.
constexpr uint32_t kDefaultConnectMs = 30000;
constexpr uint32_t kDefaultStallMs = 60000;
constexpr int kMaxRounds = 16;  // authentication retries and restarts of one request
// 4 << 20 is 4 MiB, the most onHead reserves up front, whatever Content-Length claims.
constexpr uint64_t kMaxReserve = 4u << 20;

// 206 counts as success as well as 200, because resumed and ranged requests are answered with it.
bool isOkStatus(int s) { return s == 200 || s == 206; }

// Accepts only 1 to 19 decimal digits, so the value always fits in uint64_t; a sign, a space or
// empty text sets ok false and yields 0. Example: "1024" gives 1024, "10 24" gives 0.
uint64_t parseLength(const std::string& text, bool& ok) {
  ok = !text.empty() && text.size() <= 19;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      return 0;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return ok ? v : 0;
}

// Builds a comma-separated list: items are split on ';', ',' or space and trimmed of spaces and
// tabs, and empty items and "<local>" are dropped. Example: "a.com; <local>;b.org" gives
// "a.com,b.org".
std::string noProxyList(const std::string& bypass) {
  std::string out, item;
  auto flush = [&] {
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    std::string t = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    if (!t.empty() && t != "<local>") out += (out.empty() ? "" : ",") + t;
    item.clear();
  };
  for (char c : bypass) {
    if (c == ';' || c == ',' || c == ' ')
      flush();
    else
      item.push_back(c);
  }
  flush();
  return out;
}

// write may store fewer bytes than asked, so this loops until all n bytes are out. An interrupted
// call is retried; any other failure returns false, possibly after part of the data was written.
bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool ZozHTTPRequest::sync(const std::function<void()>& fn) { return run->Synchronize(fn); }

void ZozHTTPRequest::notifyStatus(uint32_t id, const char* text) {
  if (onStatusChanged) onStatusChanged(id, text);
}

void ZozHTTPRequest::notifyStage(plat::CurlStage stage) {
  // Maps each stage, by its position in the enum, to a status id, so the table needs one entry per
  // stage, in order.
  static constexpr uint32_t kIds[] = {10, 11, 20, 21, 30, 31, 40, 120, 41, 50, 51};
  const uint32_t id = kIds[static_cast<size_t>(stage)];
  notifyStatus(id, ZozStatusText(id));
}

// Clears what one round leaves behind before the next transfer. resumeStart, probe, conditional
// and the cache fields are left untouched so they can steer the next round.
void ZozHTTPRequest::resetRound() {
  status = -1;
  contentType.clear();
  total = bytes = 0;
  hadContentLength = false;
  haveStream = toFile = false;
  memory.clear();
  compareMode = mismatch = capExceeded = writeFailed = false;
  compareLen = compared = 0;
  probeComplete = need416Probe = false;
  continueDownload = true;
  outputFileError = false;
  closeFile();
}

void ZozHTTPRequest::closeFile() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool ZozHTTPRequest::stopRequested() { return run->Terminated(); }

// Ends the request after a stop. The half-written output is removed only if deleteOutputOnAbort is
// set. The owner's busy flag, its streams and OnAborted are handled on the owner thread.
void ZozHTTPRequest::abortAndRelease() {
  closeFile();
  if (outputOpen && deleteOutputOnAbort.load()) ::unlink(outputFileName.c_str());
  outputOpen = false;
  aborted = true;
  ZozCustomHTTP* o = owner;
  sync([o] {
    o->busy_ = false;
    o->releaseStreams();
    if (o->OnAborted) o->OnAborted();
  });
}

// Sizes count the whole resource, adding the resumed offset to this round's figures. Example:
// resumeStart 1000, total 3000 and bytes 1000 give DataSize 4000, BytesRead 2000 and 50 percent.
// After 10 s the time left is 3000 / 1000 * 10 - 10 = 20 s, counted from this round's bytes only.
ZozHTTPProgress ZozHTTPRequest::progress() const {
  ZozHTTPProgress p;
  p.ContentType = contentType;
  p.DataSize = static_cast<int64_t>(total + resumeStart);
  p.BytesRead = static_cast<int64_t>(resumeStart + bytes);
  double divisor = static_cast<double>(total + resumeStart);
  // Capped at 255 so that a body longer than announced cannot overflow the uint8_t.
  p.PercentsDone = divisor == 0 ? 0 : static_cast<uint8_t>(std::min(255.0, plat::RoundToWhole(100.0 * (resumeStart + bytes) / divisor)));
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startTick).count();
  p.ElapsedTime = elapsed;
  p.EstimatedTimeLeft = bytes == 0 ? 0 : plat::RoundToInt64(static_cast<double>(total) / bytes * elapsed) - elapsed;
  double kb = static_cast<double>(bytes) / 1024.0;
  // Rate in KiB per second; before one full second has passed, it is the KiB received so far.
  p.TransferRate = static_cast<float>(elapsed > 0 ? kb / elapsed : kb);
  return p;
}

// Starts from an empty info so that nothing from an earlier round survives. ContentLength covers
// the whole resource, as it does in progress.
void ZozHTTPRequest::fillHeaderInfo(const plat::CurlResponseHead& head) {
  info = ZozHTTPHeaderInfo{};
  info.ErrorCode = status;
  // Appends one more CRLF so the text ends with the blank line that closes a header block.
  info.RawHeadersCRLF = head.rawHeaders + "\r\n";
  info.ContentType = contentType;
  info.ContentLanguage = head.header("Content-Language");
  info.ContentEncoding = head.header("Content-Encoding");
  info.ContentLength = static_cast<int64_t>(total + resumeStart);
  info.Location = head.header("Location");
  info.Date = InternetTimeToDateTime(head.header("Date"));
  info.LastModified = InternetTimeToDateTime(head.header("Last-Modified"));
  info.Expires = InternetTimeToDateTime(head.header("Expires"));
  info.ETag = head.header("ETag");
}

// A file lacking the owner's write bit gets it first, so it can be opened for writing. The file is
// truncated only on a fresh download. When resuming, it must already hold at least resumeStart
// bytes; otherwise mismatch is set and the caller restarts from byte 0.
bool ZozHTTPRequest::openOutput() {
  struct stat st {};
  if (::stat(outputFileName.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
    ::chmod(outputFileName.c_str(), (st.st_mode & 07777) | S_IWUSR);  // lift protection
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (resumeStart == 0 ? O_TRUNC : 0);
  fd = ::open(outputFileName.c_str(), flags, 0644);
  if (fd < 0) return false;
  outputOpen = true;
  if (attributes.Incomplete != atrArchive) SetFileAttr(outputFileName, attributes.Incomplete);
  if (resumeStart > 0) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || static_cast<uint64_t>(now.st_size) < resumeStart ||
        ::lseek(fd, resumeStart, SEEK_SET) != static_cast<off_t>(resumeStart)) {
      mismatch = true;  // start again from byte 0
      return true;
    }
    // Bytes already on disk past resumeStart are checked against the incoming body, at most
    // bufferSize of them. Example: bufferSize 4096, a 10000-byte file and resumeStart 8000 give
    // compareLen 2000.
    compareMode = true;
    compareLen = std::min<uint64_t>(bufferSize, static_cast<uint64_t>(now.st_size) - resumeStart);
  }
  return true;
}

bool ZozHTTPRequest::onHead(const plat::CurlResponseHead& head) {
  // Returns whether the body should be taken; false ends this round, and execute reads the flags
  // set here to choose the next round.
  status = static_cast<int>(head.status);
  if (conditional && status == 304) {
    // The kept answer is still the server's: it is the answer.
    conditional = false;
    // conditional is cleared before the recursive call, so the rebuilt 200 head goes down the
    // normal path instead of coming back here.
    revalidated = true;
    cache->Refresh(cacheKey, head, ZozHTTPCache::NowUnix());
    plat::CurlResponseHead kept;
    kept.status = 200;
    kept.rawHeaders = cached->rawHeaders;
    return onHead(kept) && onBody(cached->body.data(), cached->body.size());
  }
  // The probe only asks whether the server's whole length equals what is already on disk, and it
  // never takes a body. Example: with 5000 bytes kept, a 200 with Content-Length 5000 marks the
  // download as already complete.
  if (probe) {
    bool ok = false;
    uint64_t length = parseLength(head.header("Content-Length"), ok);
    probeComplete = isOkStatus(status) && ok && length == resumeStart;
    return false;
  }
  // A range starting past the end is checked with a probe in the next round instead of failing
  // here.
  if (status == 416 && resumeStart > 0) {
    need416Probe = true;
    return false;
  }
  realmHeader = head.header("WWW-Authenticate");
  finalHead = head;
  contentType = head.header("Content-Type");
  bool ok = false;
  total = parseLength(head.header("Content-Length"), ok);
  hadContentLength = ok;
  // A server that ignored the range answers with the whole resource.
  if (status != 206) resumeStart = 0;
  if (wantHeaderInfo) {
    fillHeaderInfo(head);
    bool cont = true;
    ZozCustomHTTP* o = owner;
    const ZozHTTPHeaderInfo& i = info;
    // If the event could not be delivered, the body is refused. A handler that sets cont false
    // also stops it, and continueDownload records that choice.
    if (!sync([o, &i, &cont] {
          if (o->OnHeaderInfo) o->OnHeaderInfo(i, cont);
        }))
      return false;
    continueDownload = cont;
    if (!cont) return false;
  }
  if (stopRequested()) return false;
  // When the output file cannot be opened, the body falls back to memory only if no Content-Length
  // was given. With a length, it is an output-file error, which finish judges by status alone.
  if (isOkStatus(status) && !outputFileName.empty()) {
    if (openOutput()) {
      haveStream = toFile = true;
      // If the local file is too short for the resume, this body is refused, so execute restarts
      // from byte 0.
      return !mismatch;
    }
    if (hadContentLength) {
      outputFileError = true;
      return false;
    }
  }
  haveStream = true;
  // The announced length is only a hint: a peer's claim never reserves much.
  memory.reserve(static_cast<size_t>(std::min<uint64_t>({total, memoryCap, kMaxReserve})));
  return true;
}

bool ZozHTTPRequest::onBody(const char* data, size_t n) {
  if (stopRequested()) return false;
  // bytes counts everything received this round, including the part that is only compared with the
  // file and not written.
  bytes += n;
  // Compares the leading part of the body with the bytes already at the same offset in the file.
  // One differing byte sets mismatch, and execute then restarts the download from byte 0.
  if (compareMode && compared < compareLen) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, compareLen - compared));
    std::string local(k, '\0');
    ssize_t got = ::pread(fd, local.data(), k, static_cast<off_t>(resumeStart + compared));
    if (got != static_cast<ssize_t>(k) || std::memcmp(local.data(), data, k) != 0) {
      mismatch = true;
      return false;
    }
    compared += k;
    data += k;
    n -= k;
    // Once every compared byte has matched, the file position moves past them, so writing
    // continues after the part that was kept.
    if (compared == compareLen && ::lseek(fd, static_cast<off_t>(resumeStart + compareLen), SEEK_SET) < 0) {
      writeFailed = true;
      return false;
    }
  }
  if (n > 0) {
    if (toFile) {
      if (!writeAll(fd, data, n)) {
        writeFailed = true;
        return false;
      }
    } else {
      // The cap counts the whole body held in memory; a chunk that would pass it is refused rather
      // than cut.
      if (memory.size() + n > memoryCap) {
        capExceeded = true;
        return false;
      }
      // Once the peer has really sent past the first reservation, its
      // announced length is trusted (within the cap) to avoid regrowing.
      if (memory.size() + n > memory.capacity() && total > memory.capacity())
        memory.reserve(static_cast<size_t>(std::min<uint64_t>(total, memoryCap)));
      memory.append(data, n);
    }
  }
  if (wantProgress) {
    ZozHTTPProgress p = progress();
    ZozCustomHTTP* o = owner;
    // Owner handlers see the memory buffer only when the body is kept in memory.
    const std::string* s = toFile ? nullptr : &memory;
    sync([o, &p, s] {
      if (o->OnProgress) o->OnProgress(p, s);
    });
  }
  return true;
}

plat::CurlRequest ZozHTTPRequest::buildRequest(const URLParts& u, const std::string& user, const std::string& pass) {
  // Rebuilt every round, so new credentials, proxy logins and resume offsets take effect on the
  // next transfer.
  plat::CurlRequest r;
  // The path and query go out as written: decoding them first would turn an
  // escaped '&', '=' or '?' into a separator and change the request.
  std::string path = u.rawPath.empty() ? "/" : u.rawPath;
  // Anything from '#' on is a fragment and is never sent.
  std::string extra = u.rawExtra.substr(0, u.rawExtra.find('#'));
  r.url = u.scheme + "://" + u.hostName + ":" + std::to_string(u.port) + EncodeRequestPath(path) +
          EncodeRequestPath(extra);
  // In auto-detect mode the request posts when there is form data or an upload.
  r.post = method == ZozHTTPRequestMethod::rmPOST ||
           (method == ZozHTTPRequestMethod::rmAutoDetect && (!postData.empty() || uploadMode));
  r.headers = addHeaders;
  if (!acceptTypes.empty()) r.headers.push_back("Accept: " + acceptTypes);
  if (cacheOptions & coPragmaNoCache) r.headers.push_back("Pragma: no-cache");
  if (conditional) {
    if (!cached->etag.empty()) r.headers.push_back("If-None-Match: " + cached->etag);
    if (!cached->lastModified.empty()) r.headers.push_back("If-Modified-Since: " + cached->lastModified);
  }
  uint32_t start = 0, end = 0;
  // The probe asks for the whole resource from byte 0; only the Content-Length of its answer is
  // read.
  if (probe) {
    r.headers.push_back("RANGE: bytes=0-");
  } else {
    // A resume offset overrides the caller's range. An end of 0 leaves the range open: start 500
    // with end 0 gives "RANGE: bytes=500-".
    if (resumeStart || resumeEnd) {
      start = resumeStart;
      end = resumeEnd;
    } else {
      start = range.StartRange;
      end = range.EndRange;
    }
    if (start || end)
      r.headers.push_back("RANGE: bytes=" + std::to_string(start) + "-" + (end ? std::to_string(end) : ""));
  }
  if (r.post) {
    r.headers.push_back(uploadMode ? uploadContentType : "Content-Type: application/x-www-form-urlencoded");
    r.bodySize = uploadMode ? upload.size() : postData.size();
  }
  r.userAgent = agent;
  r.referer = referer;
  if (!(internetOptions & ioNoAuthentication)) {
    r.username = user;
    r.password = pass;
  }
  switch (proxy.AccessType) {
    case ZozHTTPAccessType::atPreconfig:
      r.proxyMode = plat::CurlProxyMode::Environment;
      break;
    case ZozHTTPAccessType::atDirect:
      r.proxyMode = plat::CurlProxyMode::Direct;
      break;
    case ZozHTTPAccessType::atUseProxy:
      r.proxyMode = plat::CurlProxyMode::Server;
      r.proxy = proxy.ProxyServer + ":" + std::to_string(proxy.ProxyPort);
      r.noProxy = noProxyList(proxy.ProxyBypass);
      break;
  }
  // The proxy login is sent only when both the name and the password are set.
  if (!proxy.ProxyUsername.empty() && !proxy.ProxyPassword.empty()) {
    r.proxyUsername = proxy.ProxyUsername;
    r.proxyPassword = proxy.ProxyPassword;
  }
  r.followRedirects = !(internetOptions & ioNoAutoRedirect);
  r.refuseHttpsToHttp = !(internetOptions & ioIgnoreRedirectToHTTP);
  r.refuseHttpToHttps = !(internetOptions & ioIgnoreRedirectToHTTPS);
  r.session = session.get();
  r.keepConnection = (internetOptions & ioKeepConnection) != 0;
  r.cookies = !(internetOptions & ioNoCookies);
  r.verifyHost = !(internetOptions & ioIgnoreCertificateInvalid);
  r.verifyPeer = !(internetOptions & ioIgnoreCertificateDateInvalid);
  r.connectTimeout = std::chrono::milliseconds(timeouts.ConnectTimeout ? timeouts.ConnectTimeout : kDefaultConnectMs);
  // One stall limit covers both directions, the larger of the receive and send time-outs. A
  // TotalTimeout of zero is passed on unchanged.
  uint32_t stall = std::max(timeouts.ReceiveTimeout, timeouts.SendTimeout);
  r.stallTimeout = std::chrono::milliseconds(stall ? stall : kDefaultStallMs);
  r.totalTimeout = std::chrono::milliseconds(timeouts.TotalTimeout);
  // Reads at least 256 KiB at a time, or more when bufferSize is larger.
  r.receiveBlock = std::max<size_t>(bufferSize, 256 * 1024);
  return r;
}

void ZozHTTPRequest::runLocalFile(const URLParts& u) {
  // File URLs go through the same onHead and onBody path, with a generated header block so callers
  // see an HTTP-like answer. Anything that is not a regular file becomes a 404 with an empty body.
  plat::CurlResponseHead head;
  int in = ::open(u.urlPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in >= 0) ::close(in);
    head.status = 404;
    head.rawHeaders = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
    onHead(head);
    return;
  }
  // The start is clamped to the file size. Example: a 1000-byte file read from 400 gives a 206
  // with Content-Length 600; reading from 0 gives a 200 with all 1000 bytes.
  uint64_t from = resumeStart ? resumeStart : range.StartRange;
  if (from > static_cast<uint64_t>(st.st_size)) from = static_cast<uint64_t>(st.st_size);
  ::lseek(in, static_cast<off_t>(from), SEEK_SET);
  head.status = from ? 206 : 200;
  head.rawHeaders = std::string("HTTP/1.1 ") + (from ? "206 Partial Content" : "200 OK") + "\r\nContent-Length: " +
                    std::to_string(st.st_size - static_cast<off_t>(from)) + "\r\nAccept-Ranges: bytes\r\n";
  if (onHead(head)) {
    std::string buffer(bufferSize, '\0');
    for (;;) {
      ssize_t n = ::read(in, buffer.data(), buffer.size());
      // Stops at end of file, on a read error, or when onBody refuses a chunk (a stop request, a
      // write failure or the memory cap).
      if (n <= 0 || !onBody(buffer.data(), static_cast<size_t>(n))) break;
    }
  }
  ::close(in);
}

void ZozHTTPRequest::execute() {
  startTick = std::chrono::steady_clock::now();
  // Lets a stop request cancel the current transfer; it is installed before any transfer, so a
  // stop that comes earlier still reaches Perform.
  run->SetWake([c = cancel] { c->Cancel(); });
  URLParts u;
  if (!ParseURL(url, u)) return;  // no answer
  // Credentials given in the URL take precedence over the configured ones.
  std::string user = u.username.empty() ? username : u.username;
  std::string pass = u.password.empty() ? password : u.password;
  if (u.scheme == "file") {
    runLocalFile(u);
    finish(plat::CurlOutcome::Completed);
    return;
  }
  // Offline, only file URLs are served, and finish is not called, so success stays false.
  if (workOffline) return;
  if (planCache(u, user)) return finish(plat::CurlOutcome::Completed);
  plat::CurlOutcome outcome = plat::CurlOutcome::Unreachable;
  // Each round is one transfer. Rounds repeat for a probe, a restart from byte 0 or new
  // credentials, at most kMaxRounds times.
  for (int round = 0; round < kMaxRounds; ++round) {
    if (stopRequested()) return abortAndRelease();
    uint32_t keepResume = resumeStart;
    resetRound();
    resumeStart = keepResume;
    plat::CurlRequest request = buildRequest(u, user, pass);
    notifyStatus(60, "Handle created");
    // sent is the upload read position for this round only. onSeekBody lets the transfer rewind
    // it, and an offset past the body is refused.
    size_t sent = 0;
    plat::CurlCallbacks cb;
    cb.onHead = [this](const plat::CurlResponseHead& h) { return onHead(h); };
    cb.onBody = [this](const char* d, size_t n) { return onBody(d, n); };
    cb.onReadBody = [this, &sent](char* buf, size_t size) {
      const std::string& body = uploadMode ? upload : postData;
      size_t n = std::min(size, body.size() - sent);
      std::memcpy(buf, body.data() + sent, n);
      sent += n;
      return n;
    };
    cb.onSeekBody = [this, &sent](uint64_t offset) {
      if (offset > (uploadMode ? upload : postData).size()) return false;
      sent = static_cast<size_t>(offset);
      return true;
    };
    cb.onStage = [this](plat::CurlStage stage) { notifyStage(stage); };
    if (wantUploadProgress) cb.onUploadProgress = [this](uint64_t now, uint64_t all) { uploadProgress(now, all); };
    cb.onRedirect = [this](const std::string& target) {
      notifyStatus(110, "Redirect");
      if (onRedirected) onRedirected(target);
    };
    plat::CurlResult result = plat::CurlTransfer::Perform(request, cb, cancel.get());
    notifyStatus(70, "Handle closing");
    if (stopRequested()) return abortAndRelease();
    outcome = result.outcome;
    // Without a head, status -1 marks that no server answer arrived; the cache fallback below
    // relies on this.
    if (!result.gotHead) status = -1;
    if (probe) {
      probe = false;
      // A complete probe means the file on disk already holds the whole resource. The request
      // succeeds without a body, and finish skips its success rule.
      if (probeComplete) {
        status = static_cast<int>(result.head.status);
        haveStream = false;
        success = true;
        return finish(plat::CurlOutcome::Completed, true);
      }
      // Otherwise the kept part is not trusted, and everything is fetched again.
      resumeStart = 0;  // fetch it all again
      continue;
    }
    if (need416Probe) {
      probe = true;
      continue;
    }
    if (mismatch) {
      resumeStart = 0;
      continue;
    }
    // Credentials are asked for only after a completed 401 answer. askPassword replaces user and
    // pass with the owner's current values; another round runs only if the handler sets tryAgain.
    if (status == 401 && wantPassword && !(internetOptions & ioNoAuthentication) &&
        outcome == plat::CurlOutcome::Completed) {
      bool tryAgain = askPassword(user, pass);
      if (stopRequested()) return abortAndRelease();
      if (tryAgain) continue;
    }
    // The proxy handler edits this request's own proxy fields, which buildRequest reads in the
    // next round.
    if (status == 407 && wantProxyAuth && outcome == plat::CurlOutcome::Completed) {
      bool tryAgain = askProxyCredentials();
      if (stopRequested()) return abortAndRelease();
      if (tryAgain) continue;
    }
    break;
  }
  notifyStatus(100, "Request complete");
  // Here status -1 means the last round received no head at all.
  if (cacheable && status == -1 && (cacheOptions & coUseCacheIfNetFail)) {
    // The server cannot be reached: the kept answer, stale or not, if there is one.
    if (!cached) cached = cache->Find(cacheKey);
    if (cached) {
      answerFromCache(*cached);
      outcome = plat::CurlOutcome::Completed;
    }
  }
  finish(outcome);
  // Runs after finish because it depends on the success that finish sets.
  keepAnswer();
}

bool ZozHTTPRequest::planCache(const URLParts& u, const std::string& user) {
  // Only requests that do not post, keep the body in memory, have no range or resume, and use http
  // or https may use the cache; a request with an output file is never cacheable.
  const bool post = method == ZozHTTPRequestMethod::rmPOST ||
                    (method == ZozHTTPRequestMethod::rmAutoDetect && (!postData.empty() || uploadMode));
  cacheable = cache && !post && outputFileName.empty() && !resumeStart && !resumeEnd && !range.StartRange &&
              !range.EndRange && (u.scheme == "http" || u.scheme == "https");
  if (!cacheable) return false;
  // The key includes the user, so different logins do not share answers.
  cacheKey = user + "@" + url;
  // Always-reload skips the lookup but leaves the request cacheable, so the new answer can still
  // be stored.
  if (cacheOptions & coAlwaysReload) return false;
  cached = cache->Find(cacheKey);
  if (!cached) return false;
  if (cached->Fresh(ZozHTTPCache::NowUnix()) && !(cacheOptions & coReloadUpdatedObjects)) {
    answerFromCache(*cached);
    return true;
  }
  const bool noExpiryInformation = !cached->hasExpiry && cached->lastModified.empty();
  // With a validator the request is sent conditionally. If the entry has neither expiry data nor
  // Last-Modified and the reload-if-no-expiry option is set, a full fetch is made instead.
  conditional = cached->HasValidator() && !(noExpiryInformation && (cacheOptions & coReloadIfNoExpireInformation));
  return false;
}

void ZozHTTPRequest::answerFromCache(const ZozCacheEntry& entry) {
  // Replays a kept answer as a 200 through onHead and onBody, so handlers and the memory buffer
  // see it like a network answer; fromCache stops keepAnswer from storing it again.
  resetRound();
  fromCache = true;
  plat::CurlResponseHead head;
  head.status = 200;
  head.rawHeaders = entry.rawHeaders;
  if (onHead(head)) onBody(entry.body.data(), entry.body.size());
}

void ZozHTTPRequest::keepAnswer() {
  // Stores only a successful 200 that was held in memory and came from the network this time; a
  // revalidated answer was already refreshed in onHead.
  if (!cacheable || !success || fromCache || revalidated || !haveStream || toFile || status != 200 ||
      (cacheOptions & coNoCacheWrite))
    return;
  cache->Store(cacheKey, finalHead, memory, ZozHTTPCache::NowUnix());
}

// The realm is the WWW-Authenticate text after its first '="', less the last
// character. The handler may set new credentials and ask for another round.
bool ZozHTTPRequest::askPassword(std::string& user, std::string& pass) {
  // Example: a header of Basic realm="Zone" gives the realm Zone.
  std::string realm;
  size_t q = realmHeader.find("=\"");
  if (q != std::string::npos && realmHeader.size() > q + 2) realm = realmHeader.substr(q + 2, realmHeader.size() - q - 3);
  bool tryAgain = false;
  ZozCustomHTTP* o = owner;
  // user and pass are taken from the owner's Username and Password whether or not a retry is asked
  // for.
  sync([o, &realm, &tryAgain, &user, &pass] {
    if (o->OnPasswordRequest) o->OnPasswordRequest(realm, tryAgain);
    user = o->Username;
    pass = o->Password;
  });
  return tryAgain;
}

bool ZozHTTPRequest::askProxyCredentials() {
  bool tryAgain = false;
  ZozCustomHTTP* o = owner;
  ZozHTTPProxy* p = &proxy;
  sync([o, p, &tryAgain] {
    if (o->OnProxyAuthenticationRequest) o->OnProxyAuthenticationRequest(p->ProxyUsername, p->ProxyPassword, tryAgain);
  });
  return tryAgain;
}

void ZozHTTPRequest::uploadProgress(uint64_t now, uint64_t all) {
  // Repeated reports of the same byte count are dropped. Example: 500 of 2000 bytes after 4 s
  // leave 2000 / 500 * 4 - 4 = 12 s.
  if (now == lastUploadSent) return;
  lastUploadSent = now;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startTick).count();
  int64_t left = now == 0 ? 0 : plat::RoundToInt64(static_cast<double>(all) / now * elapsed) - elapsed;
  uint8_t percents = PercentsOf(static_cast<double>(now), static_cast<double>(all));
  float rate = static_cast<float>(elapsed > 0 ? now / 1024.0 / elapsed : now / 1024.0);
  ZozCustomHTTP* o = owner;
  sync([=] {
    if (o->OnUploadProgress)
      o->OnUploadProgress(static_cast<int64_t>(all), static_cast<int64_t>(now), elapsed, left, percents, rate);
  });
}

// already is set only for a completed probe, whose success is already decided. Otherwise success
// needs a 200 or 206, a completed transfer, no cap or write failure and, when a length was
// announced and a body was taken, exactly that many bytes: Content-Length 1000 with 900 bytes
// received fails.
void ZozHTTPRequest::finish(plat::CurlOutcome outcome, bool already) {
  timedOut = outcome == plat::CurlOutcome::TimedOut;
  if (!already) {
    if (outputFileError)
      success = isOkStatus(status);  // reported as an output-file error
    else
      success = isOkStatus(status) && outcome == plat::CurlOutcome::Completed && !capExceeded && !writeFailed &&
                (total == 0 || !haveStream || bytes == total);
    if (outputFileError) haveStream = false;
  }
  closeFile();
  // The Complete attribute is set only after a successful file download, and only when it differs
  // from the attribute set while downloading.
  if (toFile && success && attributes.Complete != attributes.Incomplete)
    SetFileAttr(outputFileName, attributes.Complete);
}

}  // namespace zoz
