/*
 * Implements the waits declared in the header, plus two small system helpers. Signal sets the flag
 * and posts an empty call to the waiter's loop, so a loop blocked in PumpUntil wakes and checks
 * its predicate again. Wait hands a fresh event to the caller through the reference, pumps, then
 * clears that reference.
 */
#include "upgrade/ZozWait.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace zoz {

void ZozWaitEvent::Signal() {
  signalled_.store(true, std::memory_order_release);
  plat::PostCall(waiter_, [] {});  // wakes the waiting loop
}

void Wait(std::shared_ptr<ZozWaitEvent>& event, uint32_t timeoutMs, bool stopOnTerminate) {
  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  auto own = std::make_shared<ZozWaitEvent>(loop.id());
  event = own;
  // The local own keeps the event alive and watched even if the caller's pointer is replaced
  // during the pump.
  PumpUntil([&] { return own->Signalled() || (stopOnTerminate && loop.QuitRequested()); }, timeoutMs);
  event.reset();
}

void StopWait(const std::shared_ptr<ZozWaitEvent>& event) {
  if (event) event->Signal();
}

bool IsOnline() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return false;
  const addrinfo* last = list;
  while (last->ai_next) last = last->ai_next;
  auto* in = reinterpret_cast<const sockaddr_in*>(last->ai_addr);
  bool online = ntohl(in->sin_addr.s_addr) != INADDR_LOOPBACK;
  ::freeaddrinfo(list);
  return online;
}

void ShutdownApplication() {
  plat::LoopId main = plat::MainLoop();
  if (main.valid())
    plat::PostQuit(main);
  else
    plat::PostQuitMessage(0);
}

}  // namespace zoz
