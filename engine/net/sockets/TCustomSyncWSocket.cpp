#include "engine/net/sockets/TCustomSyncWSocket.h"

#include <algorithm>
#include <thread>

#include "platform/EventLoop.h"
#include "platform/TickCount.h"

namespace bv::net {

namespace {
// Longest sleep of a wait without a deadline; the flag it waits for is set by
// this thread's handlers, so a wake-up comes with the message that sets it.
constexpr int kSyncIdleWaitMs = 100;
}  // namespace

int TCustomSyncWSocket::WaitUntilReady(bool& done) {
  SyncDeadline = plat::TickCount64() + static_cast<uint64_t>(SyncTimeout > 0 ? SyncTimeout : 0);
  while (!done) {
    if (SyncTimeout > 0 && plat::TickCount64() >= SyncDeadline) return kSyncTimeoutError;
    if (Terminated()) return kSyncTimeoutError;
    MessagePump();
    if (done) break;
    // A pump of the caller's own may serve other sources than this thread's
    // loop: it gets a turn every millisecond. Otherwise sleep until the next
    // message instead of polling.
    if (OnMessagePump) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    int wait = kSyncIdleWaitMs;
    if (SyncTimeout > 0) {
      const uint64_t now = plat::TickCount64();
      wait = now >= SyncDeadline ? 0 : static_cast<int>(std::min<uint64_t>(SyncDeadline - now, static_cast<uint64_t>(wait)));
    }
    plat::EventLoop::ForThisThread().WaitMessage(wait);
  }
  return 0;
}

int TCustomSyncWSocket::Synchronize(const std::function<void()>& proc, bool& done) {
  done = false;
  if (proc) proc();
  return WaitUntilReady(done);
}

void TCustomSyncWSocket::ReadLine(int seconds, std::string& text) {
  text.clear();
  if (State_ != wsConnected) return RaiseException("ReadLine failed: not connected");
  SyncTimeout = seconds == 0 ? 60000 : seconds < 0 ? -seconds : seconds * 1000;
  LineReceived = false;
  TSessionEvent savedHandler = OnDataAvailable;
  const bool savedMode = LineMode();
  std::string* target = &text;
  OnDataAvailable = [target](TCustomWSocket* s, uint16_t) {
    int n = s->GetRcvdCount();
    if (n <= 0) return;
    std::string part(static_cast<size_t>(n), '\0');
    int got = s->Receive(part.data(), n);
    if (got > 0) target->append(part.data(), static_cast<size_t>(got));
  };
  // Line mode on directly: nothing is posted.
  struct Restore {
    TCustomSyncWSocket* self;
    TSessionEvent handler;
    bool mode;
    ~Restore() {
      self->OnDataAvailable = std::move(handler);  // also when a handler raised
      self->SetLineModeDirect(mode);
    }
  } restore{this, std::move(savedHandler), savedMode};
  SetLineModeDirect(true);
  const int rc = WaitUntilReady(LineReceived);
  if (rc == kSyncTimeoutError && LineBufferCount() > 0) {
    std::string rest(static_cast<size_t>(LineBufferCount()), '\0');
    SetLineModeDirect(false);
    int got = DoRecv(rest.data(), static_cast<int>(rest.size()), 0);
    if (got > 0) text.append(rest.data(), static_cast<size_t>(got));
  }
}

}  // namespace bv::net
