#include "engine/shell/ServerTotals.h"

#include <future>
#include <memory>

#include "engine/shell/serverContainer.h"

namespace bv::shell {

void ServerTotals::AddSent(uint64_t n) {
  std::lock_guard<std::mutex> g(lock_);
  sent_ += n;
}

void ServerTotals::AddReceived(uint64_t n) {
  std::lock_guard<std::mutex> g(lock_);
  received_ += n;
}

void ServerTotals::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  sent_ = received_ = 0;
}

uint64_t ServerTotals::Sent() const {
  std::lock_guard<std::mutex> g(lock_);
  return sent_;
}

uint64_t ServerTotals::Received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

void ServerTotals::Report(plat::WindowId container, uint32_t serverId, plat::MsgId msg) const {
  if (!container.valid()) return;
  auto totals = std::make_shared<serverTransferTotals>();
  {
    std::lock_guard<std::mutex> g(lock_);
    totals->received = received_;
    totals->sent = sent_;
  }
  plat::PostMessage(container, msg, 0, static_cast<intptr_t>(serverId), std::static_pointer_cast<void>(totals));
}

void ReportClientCount(plat::WindowId container, uint32_t serverId, plat::MsgId msg, int count) {
  if (container.valid())
    plat::PostMessage(container, msg, static_cast<uintptr_t>(count), static_cast<intptr_t>(serverId));
}

void RunOnLoopAndWait(plat::LoopId loop, std::function<void()> fn, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  if (!plat::PostCall(loop, [done, fn = std::move(fn)] {
        fn();
        done->set_value();
      }))
    return;
  done.reset();  // only the queued call holds it now: dropping the call breaks the promise
  f.wait_for(limit);
}

}  // namespace bv::shell
