// One outbound HTTP request on libcurl, run on the calling thread.
//
// The only place that calls libcurl. Each Perform uses its own easy handle
// inside a private multi handle, so a cancellation from another thread
// (CurlCancel::Cancel) wakes the transfer at once instead of waiting for a
// time-out. Callbacks run on the calling thread, inside Perform; they must not
// call Perform themselves.
//
// Requests share nothing unless they name the same CurlSession: its requests
// then reuse its open connections (keepConnection) and its cookies (cookies).
//
// The program does not link libcurl: the first Perform opens it (libcurl.so.4).
// When it cannot be opened, every Perform ends Unreachable with the loader's text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Cancellation of a transfer; shared between the thread running it and any
// thread that cancels it. Cancel before Perform makes Perform return at once.
class CurlCancel {
 public:
  void Cancel();
  bool Cancelled() const { return flag_.load(std::memory_order_acquire); }

 private:
  friend class CurlTransfer;
  std::atomic<bool> flag_{false};
  std::mutex mu_;          // guards multi_
  void* multi_ = nullptr;  // the running transfer's multi handle, if any
};

// What the requests of one client keep between them: the connections left open
// for reuse and the cookies received. Shared by the client's requests one at a
// time: a request that finds it in use (an abandoned one still ending) runs as
// if it had none. Connections it holds close when it is destroyed.
class CurlSession {
 public:
  CurlSession();
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;
  struct State;  // the library's share handle, its locks, who hears of closings

 private:
  friend class CurlTransfer;
  std::unique_ptr<State> state_;
};

enum class CurlProxyMode {
  Environment,  // the usual proxy variables (http_proxy, no_proxy, ...)
  Direct,       // never a proxy
  Server,       // `proxy`, except the hosts in `noProxy`
};

struct CurlRequest {
  std::string url;  // absolute and escaped
  bool post = false;
  uint64_t bodySize = 0;             // POST body length, read through onReadBody
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes a default header
  std::string userAgent;
  std::string referer;
  std::string username, password;  // used when the user name is not empty
  CurlProxyMode proxyMode = CurlProxyMode::Environment;
  std::string proxy;    // "host:port" for Server
  std::string noProxy;  // comma-separated host list for Server
  std::string proxyUsername, proxyPassword;
  bool followRedirects = true;
  // A redirect from an https address to an http one is refused: the request ends
  // Unreachable, and the redirect is not reported.
  bool refuseHttpsToHttp = true;
  // Likewise a redirect from an http address to an https one.
  bool refuseHttpToHttps = true;
  CurlSession* session = nullptr;  // see CurlSession
  bool keepConnection = true;      // false: "Connection: close", never reused
  bool cookies = false;            // keep and send cookies (in the session, if any)
  bool verifyPeer = true;    // certificate chain
  bool verifyHost = true;    // certificate name
  std::chrono::milliseconds connectTimeout{30000};
  // No byte moving in either direction for this long ends the transfer.
  std::chrono::milliseconds stallTimeout{60000};
  // The whole transfer, however steadily bytes trickle in (0: no limit).
  std::chrono::milliseconds totalTimeout{0};
  size_t receiveBlock = 0;  // preferred body block size (0: library default)
};

struct CurlResponseHead {
  long status = 0;
  std::string rawHeaders;  // status line and header lines, each ended by CR LF
  // First value of a header (name compared without case); empty when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// Steps of a request as they happen (for status reports).
enum class CurlStage {
  ResolvingName,         // a name look-up starts
  NameResolved,          // ... and found the address a connection is opened to
  Connecting,            // a new connection is being opened
  Connected,             // ... and is open
  SendingRequest,        // the request goes out (on a new or a reused connection)
  RequestSent,           // the first byte of the answer came
  ReceivingResponse,     // an answer's head is being read
  IntermediateResponse,  // a 1xx head was read
  ResponseReceived,      // any other head was read
  ClosingConnection,     // a connection is closed
  ConnectionClosed,
};

struct CurlCallbacks {
  // The final response's head, before any of its body. False stops the
  // transfer: the body is not read (outcome Stopped).
  std::function<bool(const CurlResponseHead&)> onHead;
  // A block of the final response's body. False stops the transfer.
  std::function<bool(const char* data, size_t size)> onBody;
  // Fills the POST body: up to `size` bytes into `buf`; 0 at its end.
  std::function<size_t(char* buf, size_t size)> onReadBody;
  // The body is to be sent again from `offset` (a reused connection that had closed
  // meanwhile); false when it cannot be.
  std::function<bool(uint64_t offset)> onSeekBody;
  std::function<void(uint64_t sent, uint64_t total)> onUploadProgress;
  // A redirect that is being followed, with the absolute target.
  std::function<void(const std::string& url)> onRedirect;
  std::function<void(CurlStage stage)> onStage;
};

enum class CurlOutcome {
  Completed,    // a final response was read to its end
  Stopped,      // a callback stopped it
  Cancelled,    // CurlCancel
  Unreachable,  // no answer: name, connect, proxy, TLS or send failure
  TimedOut,     // connect or stall time-out
  Broken,       // the connection broke off during the response
};

struct CurlResult {
  CurlOutcome outcome = CurlOutcome::Unreachable;
  bool gotHead = false;  // `head` holds the final response's head
  CurlResponseHead head;
  uint64_t bodyBytes = 0;
  int code = 0;  // the library's result code
  std::string errorText;
};

class CurlTransfer {
 public:
  // Runs one request to its end on the calling thread.
  static CurlResult Perform(const CurlRequest& request, const CurlCallbacks& callbacks,
                            CurlCancel* cancel = nullptr);
};

}  // namespace plat
