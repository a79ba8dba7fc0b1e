#include "engine/shell/ServerThreadStart.h"

#include <chrono>
#include <string>

#include "platform/ServiceLog.h"

namespace bv::shell {

void ListenerOutcome::Set(bool listening) {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ != 0) return;
  state_ = listening ? 1 : -1;
  cv_.notify_all();
}

bool ListenerOutcome::Wait(const plat::LoopThread& thread) {
  // The caller's loop keeps serving what is run on it meanwhile (the start asks it
  // nothing today; a wait must never be what deadlocks a later change).
  plat::EventLoop* loop = plat::EventLoop::Current();
  std::unique_lock<std::mutex> g(lock_);
  while (state_ == 0) {
    if (!thread.Started() || thread.Finished()) return false;
    cv_.wait_for(g, std::chrono::milliseconds(5));
    if (loop) {
      g.unlock();
      loop->WaitMessage(0);
      g.lock();
    }
  }
  return state_ > 0;
}

void NoteAskedRunState(bool& stored, bool run, bool running, std::string_view kind, std::string_view name) {
  stored = run;
  if (run && !running)
    plat::ServiceLog(std::string(kind) + " server \"" + std::string(name) +
                         "\" did not start: it stays stored to run, and the next start of the engine tries it again",
                     plat::LogLevel::Warning);
}

}  // namespace bv::shell
