// A thread with a message queue from its construction (the TThread stand-in).
//
// The queue (LoopId) exists as soon as the object is constructed, before Start:
// posts to it succeed and wait, so no poster ever retries. A post fails only once
// the thread's loop has ended; the dropped messages' payloads are freed then.
//
// Owner: the creating thread, which frees it with delete (the destructor sets the
// terminate flag, posts quit and joins, serving RunSync meanwhile) - unless
// FreeOnTerminate is set, in which case the thread deletes the object itself when
// its body ends; the creator must then allocate it with new and not touch it after
// Start. No thread is ever killed or suspended: stopping is cooperative.
//
// A derived class that overrides Execute must Stop() and Join() in its own
// destructor: by the time this class's destructor runs, the derived part is gone.
//
// The default body is the message loop: GetMessage/Dispatch until quit, with
// thread messages going to onThreadMessage. Derive and override Execute, or give a
// body function, for anything else (call loop() inside it to pump).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"

namespace plat {

enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

namespace detail {
// The queue, made before anything else of the thread object (its constructor is
// the one that may throw).
struct LoopQueueHolder {
  LoopQueueHolder();
  std::shared_ptr<LoopCore> core_;
};
}  // namespace detail

class LoopThread : private detail::LoopQueueHolder {
 public:
  using Body = std::function<void(LoopThread&)>;

  // Creates the queue; the thread is not running yet (Start).
  // Throws std::system_error if the queue's descriptors cannot be made (EMFILE).
  explicit LoopThread(Body body = {}, std::string name = {});
  virtual ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  LoopId loopId() const { return loopId_; }

  // Starts the thread (once). Returns false if it was already started.
  bool Start();
  void Resume() { Start(); }

  // Cooperative stop: sets the flag the body polls. Does not quit the loop.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  // Terminate plus a sticky quit of the thread's loop.
  void Stop();

  void SetFreeOnTerminate(bool v) { freeOnTerminate_.store(v); }
  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }

  // Best effort (per-thread nice); applied at start if set before.
  void SetPriority(ThreadPriority p);
  ThreadPriority Priority() const { return priority_.load(); }

  // Waits for the body to end, serving RunSync calls aimed at the caller's loop
  // meanwhile. Returns true when the thread has ended; false on time-out (a
  // negative time-out waits without limit), or if called from the thread itself
  // or on a thread never started. Not for FreeOnTerminate threads.
  bool Join(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  bool Started() const { return started_.load(); }
  bool Running() const { return running_.load(); }
  bool Finished() const { return finished_.load(); }
  int ReturnValue() const { return returnValue_.load(); }
  void SetReturnValue(int v) { returnValue_.store(v); }

  // The thread's own loop; valid inside Execute/the body (on the thread) only.
  EventLoop& loop();

  // Thread messages reaching Dispatch in the default body. Set before Start.
  std::function<void(Message&)> onThreadMessage;
  // Runs on the thread after the body ended (before the loop ends). Set before Start.
  std::function<void(LoopThread&)> onTerminate;

 protected:
  // The body. Default: the given Body, or the message loop.
  virtual void Execute();

 private:
  void threadMain();
  void applyPriority();

  LoopId loopId_;
  Body body_;
  std::string name_;
  std::thread thread_;
  EventLoop* loop_ = nullptr;
  std::atomic<bool> started_{false}, running_{false}, finished_{false};
  std::atomic<bool> terminated_{false}, freeOnTerminate_{false};
  std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
  std::atomic<int> returnValue_{0};
  std::atomic<int> tid_{0};
  std::mutex joinMu_;  // guards joiners_
  std::vector<std::weak_ptr<detail::LoopCore>> joiners_;
};

// Pools of threads: every thread stopped first, then every one joined (they end
// together rather than one after the other); the list is emptied.
template <class T>
void StopAndJoinAll(std::vector<std::unique_ptr<T>>& threads) {
  for (auto& t : threads) t->Stop();
  for (auto& t : threads) t->Join();
  threads.clear();
}

// Joins and drops the threads of the list whose body has ended.
template <class T>
void JoinFinished(std::vector<std::unique_ptr<T>>& threads) {
  for (auto it = threads.begin(); it != threads.end();) {
    if ((*it)->Finished()) {
      (*it)->Join();
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace plat
