// IsapiConnection: what the extension host needs of "the request and its
// connection". The web connection implements it; the host never sees the socket.
//
// Contract for the implementer (the web connection)
//   - The host calls these while TDXISAPI::Execute runs for this connection, on the
//     worker thread that called Execute or on a thread of the extension (after the
//     extension answered "pending"). The worker is blocked inside Execute
//     meanwhile, so calls never overlap with the worker's own use of the socket;
//     two extension threads of one request may still call at the same time, so
//     SendSync must be safe to call from two threads (a lock around the send is
//     enough).
//   - No call reaches the connection after Execute returned: the connection may
//     be freed at once.
//   - None of these may throw.
//
// Threads: see above. Owner: the web server's worker that owns the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bv::isapi {

class IsapiConnection {
 public:
  virtual ~IsapiConnection() = default;

  // Sends all size bytes, blocking, until they are sent, the connection fails or
  // timeout passes (the host passes its ReadSocketTimeout; milliseconds::max()
  // when that is 0: no bound). Answers the bytes sent: fewer than size means the
  // answer is broken and the host reports failure.
  virtual size_t SendSync(const void* data, size_t size, std::chrono::milliseconds timeout) = 0;

  // Reads request-body bytes that did not come with the control block: at most
  // size bytes into buffer. Answers the count, 0 when the body is complete, -1 on
  // a failure or time-out. A connection that handed the whole body over in the
  // control block answers 0.
  virtual std::ptrdiff_t ReceiveSync(void* buffer, size_t size, std::chrono::milliseconds timeout) = 0;

  // Closes the connection (abortive close and close-connection requests).
  virtual void Close() = 0;

  // Builds the status line and fixed headers for status (the connection's own
  // builder, which also ends keep-alive for the connection). False when the
  // connection leaves it to the host's NeedHeader event or the built-in text.
  virtual bool BuildISAPIHeader(uint32_t status, std::string& header) {
    (void)status;
    (void)header;
    return false;
  }
};

}  // namespace bv::isapi
