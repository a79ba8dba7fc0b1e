// ServerTotals: the byte totals of a running server thread (FTP or web) and its reports
// to the server container: the connection count and the totals, posted to the
// container's window with the server's id (a report for a server that is gone is
// dropped there).
//
//   totals.AddSent(n);                          // any worker, after a transfer
//   totals.Report(window, serverId, WM_CONTAINER_HTTP_STATISTICS);
//   ReportClientCount(window, serverId, WM_CONTAINER_HTTP_CLIENT_COUNT, n);
//
// Thread-safe: each total is kept per thread group (every request adds to it) and
// summed when read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/EventLoop.h"
#include "platform/SlotCounter.h"

namespace bv::shell {

class ServerTotals {
 public:
  void AddSent(uint64_t n);
  void AddReceived(uint64_t n);
  void Reset();
  uint64_t Sent() const;
  uint64_t Received() const;
  // Posts a serverTransferTotals record (received, sent) with serverId in lParam.
  void Report(plat::WindowId container, uint32_t serverId, plat::MsgId msg) const;

 private:
  plat::SlotCounter sent_;
  plat::SlotCounter received_;
};

void ReportClientCount(plat::WindowId container, uint32_t serverId, plat::MsgId msg, int count);

// Runs fn on a loop after everything already queued there and waits for it at most
// `limit`. A call dropped because the loop ended counts as done. A server thread uses it
// to have each worker close its own connections before the workers are stopped.
void RunOnLoopAndWait(plat::LoopId loop, std::function<void()> fn, std::chrono::milliseconds limit);

}  // namespace bv::shell
