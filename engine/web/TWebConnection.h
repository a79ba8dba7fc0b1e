// TWebConnection: the web server's layer over the HTTP component's multi-threaded
// connection: the byte counts of the current answer and body, and the synchronous send
// that the extension host uses while a worker waits inside an extension.
//
// SendSync sends every byte or fails: it loops over partial sends, waits for room with
// poll, and gives up at the deadline or on an error (a send that silently dropped the
// rest would corrupt an answer reported as sent). Bytes the component still holds
// queued go first, so the order of the answer is kept. ReceiveSync reads nothing: the
// whole request body is handed over before an extension runs.
//
// Thread: the worker that owns the connection; SendSync may also be called from an
// extension's own thread while that worker is blocked, hence its lock.
#pragma once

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

  bool SendSync(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool SendSync(const void* buffer, size_t length, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void ReceiveSync(std::string_view) {}
  void ReceiveSync(void*, size_t) {}

 private:
  std::mutex syncLock_;
};

}  // namespace bv::web
