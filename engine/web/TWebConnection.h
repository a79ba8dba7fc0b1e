// TWebConnection: the web server's layer over the HTTP component's multi-threaded
// connection: the byte counts of the current answer and body, and the synchronous
// send and receive that the extension host uses while a worker waits inside an
// extension.
//
// SendSync sends every byte or fails: it loops over partial sends, waits for room with
// poll, and gives up at the deadline, on an error or when the abort flag is raised (a
// send that silently dropped the rest would corrupt an answer reported as sent). Bytes
// the component still holds queued go first, so the order of the answer is kept.
// ReceiveSync reads the request body that has not been handed over yet, through the
// component (which keeps reading body bytes only, never the next request), waiting for
// the socket with the same bounds.
//
// Thread: the worker that owns the connection; SendSync and ReceiveSync may also be
// called from an extension's own threads while that worker is blocked, hence their
// locks (one each: a thread waiting for body bytes never holds up one that sends).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "engine/net/http/HttpConnection.h"

namespace bv::web {

class TWebConnection : public net::THttpMTConnection {
 public:
  explicit TWebConnection(net::TCustomWSocketMTServer* owner);
  ~TWebConnection() override;

  // Body bytes of the current answer handed to the socket, and of the current request
  // body received.
  uint64_t BytesSent = 0;
  uint64_t BytesReceived = 0;

  // The bytes handed to the socket (length when all went out).
  size_t SendSync(const void* buffer, size_t length, std::chrono::milliseconds timeout,
                  const std::atomic<bool>* abort = nullptr);
  size_t SendSync(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return SendSync(text.data(), text.size(), timeout);
  }
  // At most length body bytes into buffer: the count, 0 once the body is complete (or
  // when no body is being received), -1 when the connection failed or nothing came in
  // time.
  std::ptrdiff_t ReceiveSync(void* buffer, size_t length, std::chrono::milliseconds timeout,
                             const std::atomic<bool>* abort = nullptr);

 private:
  std::mutex sendLock_, receiveLock_;
};

}  // namespace bv::web
