// ServerThreadStart: how an FTP or web controller starts its server thread and learns
// whether the server listens, so that a start (and an administrator's restart) answers
// what happened rather than what was asked.
//
//   thread: ListenerOutcome outcome_;   outcome_.Set(true) once listening, Set(false) when
//                                       the listener cannot open (or just end the body)
//   controller: if (!StartServerThread(thread_, *this, settings)) ...   stopped
//
// Threads: Set on the server thread, Wait on the controller's (the service thread),
// which keeps serving what is run on its loop meanwhile, so a start never deadlocks on a
// call the server thread makes to it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/LoopThread.h"

namespace bv::shell {

class ListenerOutcome {
 public:
  // The first call counts.
  void Set(bool listening);
  // Until Set was called, or the thread ended (or never started) without it: true when
  // it listens.
  bool Wait(const plat::LoopThread& thread);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  int state_ = 0;  // 0 pending, 1 listening, -1 failed
};

// What a server stores as whether it runs at the next start of the engine: what was asked
// of it (run: its creation in a first run, a start or a stop through the endpoint, a
// change that restarts it), never what came of it. A start asked for that left it
// stopped (its port held a moment by another program, an address not on this machine)
// leaves it stored to run, and the engine's log says that the next start tries it
// again. kind: "FTP" or "web".
void NoteAskedRunState(bool& stored, bool run, bool running, std::string_view kind, std::string_view name);

// Starts a new server thread in slot (joining one whose listener failed before) and
// waits for its listener. A thread that does not listen is joined and dropped, so the
// server counts as stopped. The thread type offers Start() and WaitStarted().
template <class Thread, class... Args>
bool StartServerThread(std::unique_ptr<Thread>& slot, Args&&... args) {
  if (slot) {  // a thread whose listener failed has ended by itself
    slot->Join();
    slot.reset();
  }
  slot = std::make_unique<Thread>(std::forward<Args>(args)...);
  slot->Start();
  if (slot->WaitStarted()) return true;
  slot->Join();
  slot.reset();
  return false;
}

}  // namespace bv::shell
