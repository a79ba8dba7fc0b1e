/*
 * Keeps a server's byte totals in two slot counters and posts them, and its client count, to the
 * container window. It also runs a call on another event loop and waits a bounded time for it.
 * Report reads Received before Sent into a shared record that travels with the message. An invalid
 * container window drops either report without posting.
 */
#include "engine/shell/ServerTotals.h"

#include <future>
#include <memory>

#include "engine/shell/serverContainer.h"

namespace bv::shell {

void ServerTotals::AddSent(uint64_t n) { sent_.Add(static_cast<int64_t>(n)); }
void ServerTotals::AddReceived(uint64_t n) { received_.Add(static_cast<int64_t>(n)); }

void ServerTotals::Reset() {
  sent_.Set(0);
  received_.Set(0);
}

uint64_t ServerTotals::Sent() const { return static_cast<uint64_t>(sent_.Get()); }
uint64_t ServerTotals::Received() const { return static_cast<uint64_t>(received_.Get()); }

void ServerTotals::Report(plat::WindowId container, uint32_t serverId, plat::MsgId msg) const {
  if (!container.valid()) return;
  auto totals = std::make_shared<serverTransferTotals>();
  totals->received = Received();
  totals->sent = Sent();
  plat::PostMessage(container, msg, 0, static_cast<intptr_t>(serverId), std::static_pointer_cast<void>(totals));
}

void ReportClientCount(plat::WindowId container, uint32_t serverId, plat::MsgId msg, int count) {
  if (container.valid())
    plat::PostMessage(container, msg, static_cast<uintptr_t>(count), static_cast<intptr_t>(serverId));
}

void RunOnLoopAndWait(plat::LoopId loop, std::function<void()> fn, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  // When the call cannot be posted, fn never runs and the function returns at once without
  // waiting.
  if (!plat::PostCall(loop, [done, fn = std::move(fn)] {
        fn();
        done->set_value();
      }))
    return;
  done.reset();  // only the queued call holds it now: dropping the call breaks the promise
  // Returns once fn has finished, the promise has broken, or limit has passed, whichever is first;
  // which one happened is not reported.
  f.wait_for(limit);
}

}  // namespace bv::shell
