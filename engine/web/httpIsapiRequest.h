// httpIsapiRequest: one web request as the extension host sees it while an extension
// runs it (the IsapiConnection of TDXISAPI::Execute).
//
// Rules
//   - Sends and receives go through the connection's synchronous send and receive,
//     bounded by the host's time-out and cut short when the server stops.
//   - The first bytes the extension sends name the answer's status for the access log
//     (the code of an "HTTP/x.y NNN" line).
//   - An extension's close request shuts the socket down at once (any thread); the
//     worker closes the connection once the extension has returned.
//   - The status line and fixed headers the host asks for are the connection's own
//     (BuildISAPIHeader), which also end keep-alive.
//
// Thread: made on the connection's worker for one Execute; called by the host on that
// worker or on an extension's thread while the worker waits. Owner: RunISAPIScript's frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/web/isapi/IsapiConnection.h"

namespace bv::web {

class httpServerClientClass;

class httpIsapiRequest final : public isapi::IsapiConnection {
 public:
  httpIsapiRequest(httpServerClientClass& client, const std::atomic<bool>& stopping)
      : client_(client), stopping_(stopping) {}

  httpServerClientClass& Client() const { return client_; }
  // Bytes the extension has sent; whether it asked for the connection to be closed.
  uint64_t Sent() const { return sent_.load(); }
  bool CloseAsked() const { return closeAsked_.load(); }

  size_t SendSync(const void* data, size_t size, std::chrono::milliseconds timeout) override;
  std::ptrdiff_t ReceiveSync(void* buffer, size_t size, std::chrono::milliseconds timeout) override;
  void Close() override;
  bool BuildISAPIHeader(uint32_t status, std::string& header) override;

 private:
  httpServerClientClass& client_;
  const std::atomic<bool>& stopping_;
  std::atomic<uint64_t> sent_{0};
  std::atomic<bool> closeAsked_{false};
};

}  // namespace bv::web
