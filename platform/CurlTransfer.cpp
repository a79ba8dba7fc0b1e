/*
 * Runs one HTTP or HTTPS transfer through libcurl, which is loaded with dlopen on first use.
 * Perform fills an easy handle from a CurlRequest and drives it through a multi handle of its own
 * on the calling thread, polling until the transfer finishes, is cancelled or stalls. Every
 * libcurl callback gets the same Run, which collects the response heads, reports stages, counts
 * body bytes and records a refused redirect. classify then turns the CURLcode and these flags into
 * a CurlOutcome. A CurlSession lends its share handle to one Perform at a time through SessionUse,
 * and connection closes are reported through a mutex-guarded CloseSink.
 */
#include "platform/CurlTransfer.h"

// Types and constants only: the functions are found at run time (see CurlLib).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace plat {
namespace {

// libcurl is opened on the first transfer, not when the program starts: most runs
// never make one, and the library with its own dependencies costs a few MiB of
// resident memory once mapped and relocated. Opened once, never closed.
struct CurlLib {
  // Holds the dlerror text, the first missing symbol, or the init failure. Perform returns it as
  // errorText without attempting the transfer.
  std::string error;  // why the library could not be used; empty when it can
  // decltype of each libcurl function gives every pointer the exact signature declared in curl.h.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
};

CurlLib loadCurl() {
  CurlLib lib;
  // RTLD_NOW resolves the library fully at open, so a broken install fails here. RTLD_LOCAL keeps
  // its symbols reachable only through dlsym.
  void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    lib.error = e ? e : "libcurl.so.4 could not be loaded";
    return lib;
  }
  bool missing = false;
  // Binding goes on after a miss, but only the first missing name is recorded. If anything is
  // missing, global_init is never called and error stays set.
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
    if (!fn && !missing) {
      missing = true;
      lib.error = std::string("libcurl.so.4 lacks ") + name;
    }
  };
  bind(lib.global_init, "curl_global_init");
  bind(lib.easy_init, "curl_easy_init");
  bind(lib.easy_cleanup, "curl_easy_cleanup");
  bind(lib.easy_setopt, "curl_easy_setopt");
  bind(lib.easy_getinfo, "curl_easy_getinfo");
  bind(lib.easy_strerror, "curl_easy_strerror");
  bind(lib.multi_init, "curl_multi_init");
  bind(lib.multi_cleanup, "curl_multi_cleanup");
  bind(lib.multi_add_handle, "curl_multi_add_handle");
  bind(lib.multi_remove_handle, "curl_multi_remove_handle");
  bind(lib.multi_perform, "curl_multi_perform");
  bind(lib.multi_info_read, "curl_multi_info_read");
  bind(lib.multi_poll, "curl_multi_poll");
  bind(lib.multi_wakeup, "curl_multi_wakeup");
  bind(lib.slist_append, "curl_slist_append");
  bind(lib.slist_free_all, "curl_slist_free_all");
  bind(lib.url, "curl_url");
  bind(lib.url_cleanup, "curl_url_cleanup");
  bind(lib.url_set, "curl_url_set");
  bind(lib.url_get, "curl_url_get");
  bind(lib.free, "curl_free");
  bind(lib.share_init, "curl_share_init");
  bind(lib.share_setopt, "curl_share_setopt");
  bind(lib.share_cleanup, "curl_share_cleanup");
  if (!missing && lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) lib.error = "libcurl could not be initialised";
  return lib;
}

// The library, opened and initialised by the first caller (thread-safe).
const CurlLib& curl() {
  // A function-local static is initialised exactly once, even when several threads race to be
  // first. A failed load is kept too, so later calls do not retry.
  static const CurlLib lib = loadCurl();
  return lib;
}

// Compares bytes in ASCII case-insensitively. The cast to unsigned char keeps tolower away from
// negative char values.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Strips spaces and tabs at the front, and spaces, tabs, CR and LF at the end. For example, "
// text/html\r\n" becomes "text/html".
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Where one Perform keeps its state; the callbacks get a pointer to it.
struct Run {
  // These point at Perform's arguments. Run lives on Perform's stack, so they stay valid for every
  // callback of the transfer.
  const CurlRequest* request = nullptr;
  const CurlCallbacks* callbacks = nullptr;
  CurlCancel* cancel = nullptr;
  CURL* easy = nullptr;
  // current is rebuilt at each status line and copied into last at the blank line that ends it.
  // After redirects and 1xx answers, last is the final head.
  CurlResponseHead current;   // head being read
  bool currentComplete = false;
  CurlResponseHead last;      // last complete head
  bool haveLast = false;
  // Makes onHead run at most once per Perform.
  bool headDelivered = false;
  bool stopped = false;
  bool stalled = false;
  bool redirectRefused = false;
  std::string refusedTarget;
  const char* refusedWay = "";  // "https to http" or "http to https"
  // Status reports: a look-up under way, a new connection not yet reported open, a
  // request sent and no answer yet.
  bool resolving = false, opened = false, awaitingAnswer = false;
  uint64_t bodyBytes = 0;
  // Stall watch: the last time a byte moved either way.
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  // The byte counts last seen by onProgress. Only a change counts as activity, so repeated
  // progress calls with no new data do not hold off the stall watch.
  curl_off_t seenDown = 0, seenUp = 0;

  void moved() { lastActivity = std::chrono::steady_clock::now(); }
  void stage(CurlStage st) const {
    if (callbacks->onStage) callbacks->onStage(st);
  }

  // 256 * 1024 = 262,144 bytes is the most raw header text one head may collect.
  static constexpr size_t kMaxHeadBytes = 256 * 1024;

  // Called from the first body write, or after the loop for a response that had no body. If onHead
  // returns false, stopped is set, and the next onWrite returns 0, which makes libcurl abort the
  // transfer.
  void deliverHead() {
    if (headDelivered || !haveLast) return;
    headDelivered = true;
    if (callbacks->onHead && !callbacks->onHead(last)) stopped = true;
  }
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// Answers an empty string when libcurl cannot report the URL.
std::string effectiveURL(CURL* easy) {
  char* url = nullptr;
  if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
  return url;
}

// The absolute target of a Location header, against the URL being fetched.
std::string resolveLocation(CURL* easy, const std::string& location) {
  // Sets the current URL first and then the Location on the same handle, so a relative target such
  // as "/next" keeps the current scheme and host. Any failure answers an empty string.
  char* base = nullptr;
  if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &base) != CURLE_OK || !base) return {};
  CURLU* u = curl().url();
  if (!u) return {};
  std::string out;
  if (curl().url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl().url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
      out = full;
      curl().free(full);
    }
  }
  curl().url_cleanup(u);
  return out;
}

// libcurl calls this for every header line, including each status line and the blank line that
// ends a head, for each response in a redirect chain. Answering anything other than n (here 0)
// aborts the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  Run& run = *static_cast<Run*>(user);
  size_t n = size * count;
  run.moved();
  std::string_view line(data, n);
  // Status line: the code is the digits after the first space, e.g. "HTTP/1.1 404 Not Found" gives
  // 404 and "HTTP/2 200" gives 200. A line with no space leaves the status at 0.
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // std::exchange reports RequestSent only for the first status line after onPrereq set
    // awaitingAnswer.
    if (std::exchange(run.awaitingAnswer, false)) run.stage(CurlStage::RequestSent);
    run.stage(CurlStage::ReceivingResponse);
    run.current = CurlResponseHead{};
    run.currentComplete = false;
    size_t sp = line.find(' ');
    long status = 0;
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
      status = status * 10 + (line[i] - '0');
    run.current.status = status;
  }
  // A head whose text would pass 256 KiB aborts the transfer.
  if (run.current.rawHeaders.size() + n > Run::kMaxHeadBytes) return 0;  // hostile head
  if (trimmed(line).empty()) {
    // A blank line with no status line before it is skipped rather than taken as the end of a
    // head.
    if (run.current.status == 0) return n;
    run.currentComplete = true;
    run.last = run.current;
    run.haveLast = true;
    long s = run.last.status;
    // For example, a 100 Continue is reported as IntermediateResponse, and a 200 or a 302 as
    // ResponseReceived.
    run.stage(s >= 100 && s < 200 ? CurlStage::IntermediateResponse : CurlStage::ResponseReceived);
    // Redirect checks happen only when following is on. 304 is excluded, and a Location header
    // must be present.
    if (run.request->followRedirects && s >= 300 && s < 400 && s != 304 && run.last.has("Location")) {
      std::string target = resolveLocation(run.easy, run.last.header("Location"));
      const std::string from = effectiveURL(run.easy);
      // Compares the scheme of the URL being fetched with the target's. For example, going from
      // https: to http: with refuseHttpsToHttp set answers 0, libcurl aborts, and classify reports
      // Unreachable.
      const bool toPlain = startsWithNoCase(from, "https:") && startsWithNoCase(target, "http:");
      const bool toEncrypted = startsWithNoCase(from, "http:") && startsWithNoCase(target, "https:");
      if ((toPlain && run.request->refuseHttpsToHttp) || (toEncrypted && run.request->refuseHttpToHttps)) {
        // Crossing between a plain and an encrypted address: the transfer ends here.
        run.redirectRefused = true;
        run.refusedWay = toPlain ? "https to http" : "http to https";
        run.refusedTarget = target;
        return 0;
      }
      // onRedirect only hears of the target; libcurl follows it itself because FOLLOWLOCATION is
      // set.
      if (!target.empty() && run.callbacks->onRedirect) run.callbacks->onRedirect(target);
    }
    return n;
  }
  run.current.rawHeaders.append(line.data(), line.size());
  // Ensures each stored line ends in a newline, which header() and has() rely on to split lines.
  if (run.current.rawHeaders.empty() || run.current.rawHeaders.back() != '\n') run.current.rawHeaders += "\r\n";
  return n;
}

// Returning 0 here makes libcurl end the transfer with a write error; classify then reads stopped
// or the cancel flag to report why.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  Run& run = *static_cast<Run*>(user);
  size_t n = size * count;
  run.moved();
  if (!run.headDelivered) run.deliverHead();
  if (run.stopped) return 0;
  if (run.cancel && run.cancel->Cancelled()) return 0;
  if (run.callbacks->onBody && n > 0 && !run.callbacks->onBody(data, n)) {
    run.stopped = true;
    return 0;
  }
  run.bodyBytes += n;
  // Moves the clock again after onBody, so a slow consumer is not taken for a stalled peer.
  run.moved();  // time spent in the callback is ours, not the peer's
  return n;
}

// An empty onReadBody answers 0, which libcurl takes as the end of the request body.
size_t onRead(char* buf, size_t size, size_t count, void* user) {
  Run& run = *static_cast<Run*>(user);
  if (run.cancel && run.cancel->Cancelled()) return CURL_READFUNC_ABORT;
  if (!run.callbacks->onReadBody) return 0;
  return run.callbacks->onReadBody(buf, size * count);
}

// A nonzero answer aborts the transfer. Upload progress is reported only once the upload size is
// known (ultotal > 0).
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  Run& run = *static_cast<Run*>(user);
  if (run.cancel && run.cancel->Cancelled()) return 1;
  if (dlnow != run.seenDown || ulnow != run.seenUp) {
    run.seenDown = dlnow;
    run.seenUp = ulnow;
    run.moved();
  }
  if (run.callbacks->onUploadProgress && ultotal > 0)
    run.callbacks->onUploadProgress(static_cast<uint64_t>(ulnow), static_cast<uint64_t>(ultotal));
  return 0;
}

// Only absolute seeks to a non-negative offset are passed on; anything else tells libcurl it
// cannot rewind the body.
int onSeek(void* user, curl_off_t offset, int origin) {
  Run& run = *static_cast<Run*>(user);
  if (origin != SEEK_SET || offset < 0 || !run.callbacks->onSeekBody) return CURL_SEEKFUNC_CANTSEEK;
  return run.callbacks->onSeekBody(static_cast<uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// Where the closing of a connection is reported: the request running at the time, if any.
struct CloseSink {
  // Guards callbacks: Perform and SessionUse change it while a connection kept by the share may be
  // closing.
  std::mutex mu;
  const CurlCallbacks* callbacks = nullptr;
};

// libcurl calls this instead of closing the socket itself, so the close here is required. Under
// the lock, callbacks cannot be cleared halfway through a report; when it is null, nothing is
// reported.
int onCloseSocket(void* clientp, curl_socket_t fd) {
  auto* sink = static_cast<CloseSink*>(clientp);
  std::lock_guard<std::mutex> lock(sink->mu);
  const CurlCallbacks* cb = sink->callbacks;
  if (cb && cb->onStage) cb->onStage(CurlStage::ClosingConnection);
  ::close(fd);
  if (cb && cb->onStage) cb->onStage(CurlStage::ConnectionClosed);
  return 0;
}

int onResolverStart(void*, void*, void* user) {
  Run& run = *static_cast<Run*>(user);
  // Lets the next main socket report NameResolved.
  run.resolving = true;
  run.stage(CurlStage::ResolvingName);
  return 0;
}

int onSockOpt(void* user, curl_socket_t, curlsocktype purpose) {
  Run& run = *static_cast<Run*>(user);
  // Only the socket of the main connection counts; sockets of other kinds pass through without a
  // report.
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  if (std::exchange(run.resolving, false)) run.stage(CurlStage::NameResolved);
  run.opened = true;
  run.stage(CurlStage::Connecting);
  return CURL_SOCKOPT_OK;
}

int onPrereq(void* user, char*, char*, int, int) {
  Run& run = *static_cast<Run*>(user);
  // Runs before each request on a connection, new or reused. Connected is reported only when
  // onSockOpt opened a socket since the last request.
  if (std::exchange(run.opened, false)) run.stage(CurlStage::Connected);
  run.awaitingAnswer = true;
  run.stage(CurlStage::SendingRequest);
  return CURL_PREREQFUNC_OK;
}

CurlOutcome classify(CURLcode code, const Run& run) {
  // The order decides ties. A refused redirect comes first, then success, a stop from our
  // callbacks, a cancel, and then a stall.
  if (run.redirectRefused) return CurlOutcome::Unreachable;
  if (code == CURLE_OK) return CurlOutcome::Completed;
  if (run.stopped) return CurlOutcome::Stopped;
  if (run.cancel && run.cancel->Cancelled()) return CurlOutcome::Cancelled;
  if (run.stalled) return CurlOutcome::TimedOut;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return CurlOutcome::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      // For example, a receive error after a head arrived is Broken, and one before any head is
      // Unreachable. Other errors also need the head to have been delivered to count as Broken.
      return run.haveLast ? CurlOutcome::Broken : CurlOutcome::Unreachable;
    default:
      return run.haveLast && run.headDelivered ? CurlOutcome::Broken : CurlOutcome::Unreachable;
  }
}

struct SlistDeleter {
  // Frees the whole header list through the dynamically loaded function.
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

}  // namespace

// ---- sessions -------------------------------------------------------------------------

struct CurlSession::State {
  // Lets at most one Perform use the share at a time. A Perform that finds it taken runs without
  // the session.
  std::atomic<bool> busy{false};
  CURLSH* share = nullptr;
  // One mutex per curl_lock_data kind, indexed by the value libcurl passes.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  CloseSink sink;  // the session's connections report their closing here
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // The access mode is ignored: shared and exclusive requests take the same mutex.
  static_cast<CurlSession::State*>(user)->locks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<CurlSession::State*>(user)->locks[data].unlock();
}

// Created on first use. It shares the connection cache, cookies and DNS cache between the
// session's transfers.
CURLSH* makeShare(CurlSession::State& st) {
  CURLSH* sh = curl().share_init();
  if (!sh) return nullptr;
  curl().share_setopt(sh, CURLSHOPT_LOCKFUNC, lockShare);
  curl().share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl().share_setopt(sh, CURLSHOPT_USERDATA, &st);
  curl().share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl().share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl().share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return sh;
}

// The session for one Perform, when it is free: taken now, given back (and its sink
// emptied) when the object goes, after the transfer's handles.
class SessionUse {
 public:
  explicit SessionUse(CurlSession::State* st) {
    bool expected = false;
    // When the session is busy or missing, st_ stays null and Perform uses a local sink and no
    // share.
    if (!st || !st->busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    if (!st->share) st->share = makeShare(*st);
    if (!st->share) {
      // A share that cannot be created frees the session again instead of leaving it busy.
      st->busy.store(false, std::memory_order_release);
      return;
    }
    st_ = st;
  }
  // Clears the sink's callbacks before freeing the session. A kept connection that closes later
  // then reports nothing to a Perform whose callbacks may be gone.
  ~SessionUse() {
    if (!st_) return;
    {
      std::lock_guard<std::mutex> lock(st_->sink.mu);
      st_->sink.callbacks = nullptr;
    }
    st_->busy.store(false, std::memory_order_release);
  }
  CurlSession::State* get() const { return st_; }

 private:
  CurlSession::State* st_ = nullptr;
};

}  // namespace

CurlSession::CurlSession() : state_(std::make_unique<State>()) {}

CurlSession::~CurlSession() {
  // Connections closing here reach onCloseSocket with no callbacks set, so nothing is reported.
  if (state_->share) curl().share_cleanup(state_->share);  // closes the connections it kept
}

void CurlCancel::Cancel() {
  // The flag is set before the wake-up, so the woken loop sees it. The mutex keeps multi_ from
  // being cleared between the check and multi_wakeup.
  flag_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mu_);
  if (multi_) curl().multi_wakeup(static_cast<CURLM*>(multi_));
}

std::string CurlResponseHead::header(std::string_view name) const {
  std::string_view all(rawHeaders);
  // The first line is the status line and is skipped.
  size_t pos = all.find('\n');  // skip the status line
  while (pos != std::string_view::npos && pos + 1 < all.size()) {
    size_t start = pos + 1;
    size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? all.npos : end - start);
    size_t colon = line.find(':');
    // The first matching line wins. Its value is trimmed, e.g. "Content-Type:  text/html\r" gives
    // "text/html". An absent header also gives an empty string; has() tells the two apart.
    if (colon != std::string_view::npos && equalsNoCase(trimmed(line.substr(0, colon)), name))
      return std::string(trimmed(line.substr(colon + 1)));
    pos = end;
  }
  return {};
}

bool CurlResponseHead::has(std::string_view name) const {
  std::string_view all(rawHeaders);
  size_t pos = all.find('\n');
  while (pos != std::string_view::npos && pos + 1 < all.size()) {
    size_t start = pos + 1;
    size_t end = all.find('\n', start);
    std::string_view line = all.substr(start, end == std::string_view::npos ? all.npos : end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsNoCase(trimmed(line.substr(0, colon)), name)) return true;
    pos = end;
  }
  return false;
}

CurlResult CurlTransfer::Perform(const CurlRequest& request, const CurlCallbacks& callbacks, CurlCancel* cancel) {
  const CurlLib& lib = curl();
  CurlResult result;
  // A cancel that came before the call does no work at all.
  if (cancel && cancel->Cancelled()) {
    result.outcome = CurlOutcome::Cancelled;
    return result;
  }
  if (!lib.error.empty()) {
    result.errorText = lib.error;
    return result;
  }
  // Declared before the handles: closing them may still report through the sink.
  SessionUse session(request.session ? request.session->state_.get() : nullptr);
  CloseSink localSink;
  CloseSink& sink = session.get() ? session.get()->sink : localSink;
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    // From here, connection closes are reported to this call's callbacks.
    sink.callbacks = &callbacks;
  }
  Run run;
  // The handles are freed with the loaded cleanup functions. Declared after session, they are
  // destroyed before it.
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> easy(lib.easy_init(), lib.easy_cleanup);
  std::unique_ptr<CURLM, decltype(lib.multi_cleanup)> multi(lib.multi_init(), lib.multi_cleanup);
  if (!easy || !multi) {
    result.errorText = "out of memory";
    return result;
  }
  run.request = &request;
  run.callbacks = &callbacks;
  run.cancel = cancel;
  run.easy = easy.get();
  CURL* h = easy.get();

  curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals, which matters when several threads run transfers.
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https are allowed, both for the first URL and for redirects.
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl().easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
  curl().easy_setopt(h, CURLOPT_AUTOREFERER, 1L);
  // The connect time-out is at least 1 ms, e.g. a request of 0 ms sets 1 ms.
  curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.connectTimeout.count())));
  // Without a positive total, no overall time-out is set; only the connect and stall limits apply.
  if (request.totalTimeout.count() > 0)
    curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, request.verifyPeer ? 1L : 0L);
  // 2 checks that the certificate names the host; 0 skips that check.
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, request.verifyHost ? 2L : 0L);
  if (request.receiveBlock > 0)
    curl().easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<size_t>(request.receiveBlock, CURL_MAX_READ_SIZE)));
  if (!request.userAgent.empty()) curl().easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  if (!request.referer.empty()) curl().easy_setopt(h, CURLOPT_REFERER, request.referer.c_str());
  if (!request.username.empty()) {
    curl().easy_setopt(h, CURLOPT_USERNAME, request.username.c_str());
    curl().easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
    // Lets libcurl pick the server's scheme. UNRESTRICTED_AUTH 0 keeps the credentials from being
    // sent to another host after a redirect.
    curl().easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl().easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  switch (request.proxyMode) {
    case CurlProxyMode::Environment:
      break;
    case CurlProxyMode::Direct:
      // An empty proxy string turns off proxies, including those named by environment variables.
      curl().easy_setopt(h, CURLOPT_PROXY, "");
      break;
    case CurlProxyMode::Server:
      curl().easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
      curl().easy_setopt(h, CURLOPT_NOPROXY, request.noProxy.c_str());
      break;
  }
  if (request.proxyMode != CurlProxyMode::Direct && !request.proxyUsername.empty()) {
    curl().easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyUsername.c_str());
    curl().easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
    curl().easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }

  if (session.get()) curl().easy_setopt(h, CURLOPT_SHARE, session.get()->share);
  // The transfer takes a new connection, and the connection is not kept for reuse afterwards.
  if (!request.keepConnection) {  // a connection of its own, closed after it
    curl().easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  // An empty file name turns on the cookie engine without reading any file. With a session, the
  // cookies are shared through the share handle.
  if (request.cookies) curl().easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory
  curl().easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  curl().easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sink);
  curl().easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, onResolverStart);
  curl().easy_setopt(h, CURLOPT_RESOLVER_START_DATA, &run);
  curl().easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSockOpt);
  curl().easy_setopt(h, CURLOPT_SOCKOPTDATA, &run);
  curl().easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrereq);
  curl().easy_setopt(h, CURLOPT_PREREQDATA, &run);

  curl_slist* list = nullptr;
  bool connectionHeader = false;
  for (const std::string& line : request.headers) {
    list = curl().slist_append(list, line.c_str());
    // Notes whether the caller already sent a Connection header, so a second one is not added.
    connectionHeader = connectionHeader || startsWithNoCase(line, "Connection:");
  }
  if (!request.keepConnection && !connectionHeader) list = curl().slist_append(list, "Connection: close");
  // An empty "Expect:" removes the Expect: 100-continue that libcurl would add, so the body goes
  // out without waiting for an answer.
  if (request.post) list = curl().slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  // headers keeps the list alive until Perform returns.
  if (list) curl().easy_setopt(h, CURLOPT_HTTPHEADER, list);

  if (request.post) {
    curl().easy_setopt(h, CURLOPT_POST, 1L);
    // The declared size tells libcurl how many bytes onRead will supply.
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
    curl().easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl().easy_setopt(h, CURLOPT_READDATA, &run);
    curl().easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
    curl().easy_setopt(h, CURLOPT_SEEKDATA, &run);
  }
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &run);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &run);
  curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl().easy_setopt(h, CURLOPT_XFERINFODATA, &run);
  // libcurl writes a detailed message here. When it is not empty, it becomes errorText.
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

  curl().multi_add_handle(multi.get(), h);
  if (cancel) {
    std::lock_guard<std::mutex> lock(cancel->mu_);
    // Lets Cancel wake the multi_poll below.
    cancel->multi_ = multi.get();
  }
  CURLcode code = CURLE_OK;
  bool done = false;
  bool connected = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl().multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      code = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    // Drains every message; the DONE message carries the transfer's result code.
    while (CURLMsg* msg = curl().multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (cancel && cancel->Cancelled()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // The stall clock runs once connected (the connect time-out covers before).
    auto now = std::chrono::steady_clock::now();
    // The first round that finds a connect time also resets the activity clock, so idle time
    // counts from the connection.
    if (!connected) {
      curl_off_t connectTime = 0;
      if (curl().easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0) {
        connected = true;
        run.moved();
      }
    } else if (now - run.lastActivity >= request.stallTimeout) {
      run.stalled = true;
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Before connecting, the loop waits 50 ms. After that it waits the time left before a stall,
    // clamped to 1..1000 ms. For example, a 30 s limit with 29.4 s idle waits 600 ms.
    auto left = connected ? std::chrono::duration_cast<std::chrono::milliseconds>(request.stallTimeout -
                                                                                  (now - run.lastActivity))
                          : std::chrono::milliseconds(50);
    int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 1, 1000));
    curl().multi_poll(multi.get(), nullptr, 0, wait, nullptr);
  }
  if (cancel) {
    std::lock_guard<std::mutex> lock(cancel->mu_);
    // Cleared before multi is destroyed, so Cancel never wakes a freed handle.
    cancel->multi_ = nullptr;
  }
  curl().multi_remove_handle(multi.get(), h);

  // A response with no body never reached onWrite, so its head is delivered here. This is skipped
  // after a cancel or callback abort, and after a refused redirect.
  if (!run.headDelivered && run.haveLast && code != CURLE_ABORTED_BY_CALLBACK && !run.redirectRefused)
    run.deliverHead();
  result.outcome = classify(code, run);
  // When onHead refuses the head at the call just above, code stays CURLE_OK and classify answers
  // Completed, so the outcome is set to Stopped here.
  if (code == CURLE_OK && run.stopped) result.outcome = CurlOutcome::Stopped;
  // With a refused redirect the 3xx head is not returned, even though it was read.
  result.gotHead = run.haveLast && !run.redirectRefused;
  if (result.gotHead) result.head = run.last;
  result.bodyBytes = run.bodyBytes;
  result.code = static_cast<int>(code);
  // The refused redirect's text comes first, then libcurl's detailed message, then the generic
  // text for the code.
  result.errorText = run.redirectRefused
                         ? std::string("redirect from ") + run.refusedWay + " refused: " + run.refusedTarget
                     : errorBuffer[0] ? errorBuffer
                                      : curl().easy_strerror(code);
  return result;
}

}  // namespace plat
