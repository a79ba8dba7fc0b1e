// The per-thread message loop: the one event source of every subsystem.
//
// ---- API summary ------------------------------------------------------------
//   plat::EventLoop loop;                   // binds a loop to this thread (or EventLoop::ForThisThread())
//   plat::Window w([](plat::Message& m){...});   // mailbox on this thread; w.id() is a stale-safe handle
//   plat::PostMessage(w.id(), WM_USER+7, wp, lp, payload);   // any thread; false if the window is gone
//   plat::PostThreadMessage(loop.id(), WM_APP+1, wp, lp, payload);  // false only once that loop ended
//   plat::PostCall(w.id(), fn);             // fn runs on w's thread iff w is still alive then
//   plat::RunSync(loopId, fn);              // runs fn on that loop, caller waits (serving its own RunSyncs)
//   plat::PostQuit(loopId) / plat::PostQuitMessage(code);   // sticky quit
//   plat::SetTimer(w.id(), 1, 100ms) / plat::KillTimer(w.id(), 1);   // WM_TIMER, wParam = 1
//   while (loop.GetMessage(m)) loop.Dispatch(m);   // or loop.Run()
//   loop.ProcessMessages();                 // nested pump: handles what is ready, never blocks
// Other headers: Window.h, Timer.h (callback timer), LoopThread.h (thread with a queue from
// construction, Join serving RunSync), SocketWatch.h (asynchronous select on epoll),
// FdGuard.h (payload owning a descriptor), Resolver.h (look-ups as messages),
// WinsockError.h, TickCount.h, RecursiveLock.h, ProcessLimits.h, Messages.h (numbers).
//
// ---- A round ----------------------------------------------------------------
// GetMessage and PeekMessage hand out messages from the current round. When it is
// used up a new round is built, in this order:
//   1. RunSync calls waiting for this loop are run (inside GetMessage/PeekMessage);
//   2. every message posted before this point is taken, in FIFO order; messages
//      posted while the round is handed out wait for the next round;
//   3. ready descriptors are collected from epoll (without waiting when step 2
//      found messages or a timer is due; otherwise sleeping until the next timer,
//      a post, a RunSync or I/O);
//   4. due timers are added, at most one pending WM_TIMER per timer; an overdue
//      timer fires once and is rescheduled from now (no catch-up bursts).
// Descriptor and timer entries are turned into messages only when handed out, so
// a watch cleared or a timer killed in between yields nothing (no stale events).
//
// ---- Posting and waking -------------------------------------------------------
// A post from the loop's own thread appends under an uncontended lock: no syscall.
// A post from another thread writes the loop's eventfd only when the loop sleeps.
//
// ---- Quit --------------------------------------------------------------------
// Quit is sticky. Once requested, GetMessage returns false at every nesting
// level, for good; QuitRequested() stays true. PeekMessage never reports WM_QUIT
// and goes on handing out messages, so a nested pump waiting for its own
// condition (a flush) still progresses; it checks QuitRequested() to give up.
//
// ---- Lifetime ------------------------------------------------------------------
// - An EventLoop belongs to the thread that constructed it and must be destroyed
//   there; at most one per thread. Its LoopId stays valid for posting until then.
// - When a loop ends (destroyed, or its LoopThread finished) every message still
//   queued is dropped and its payload freed, RunSync calls waiting for it return
//   false, and later posts to it or its windows fail.
// - A message's payload is owned by the message: freed after dispatch, or when the
//   message is dropped (dead window, ended loop).
// - Windows, timers and socket watches belong to the loop of the thread that made
//   them and are used and destroyed on that thread only; other threads post.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "platform/Messages.h"

namespace plat {

// Identifies a loop for posting. Ids are never reused; {0} = none.
struct LoopId {
  uint32_t v = 0;
  bool valid() const { return v != 0; }
  friend bool operator==(LoopId a, LoopId b) { return a.v == b.v; }
  friend bool operator!=(LoopId a, LoopId b) { return a.v != b.v; }
};

// Stale-safe window handle: slot plus generation. {0,0} = none.
struct WindowId {
  uint32_t slot = 0;
  uint32_t gen = 0;
  bool valid() const { return gen != 0; }
  friend bool operator==(WindowId a, WindowId b) { return a.slot == b.slot && a.gen == b.gen; }
  friend bool operator!=(WindowId a, WindowId b) { return !(a == b); }
};

struct Message {
  WindowId wnd;     // none for a thread message
  MsgId msg = WM_NULL;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::shared_ptr<void> payload;  // owned data; freed whether dispatched or dropped
  // Set only on the layer's own call messages (PostCall, timer callbacks).
  std::shared_ptr<std::function<void()>> call;
};

// Convenience: a payload of type T.
template <class T, class... A>
std::shared_ptr<void> MakePayload(A&&... a) {
  return std::static_pointer_cast<void>(std::make_shared<T>(std::forward<A>(a)...));
}
template <class T>
T* PayloadAs(const Message& m) {
  return static_cast<T*>(m.payload.get());
}

namespace detail {
class LoopCore;
}

// One per thread. Owner: the thread that constructs it; it frees it (stack object
// or ForThisThread's thread-local instance).
class EventLoop {
 public:
  EventLoop();  // throws std::system_error if epoll/eventfd cannot be created (EMFILE)
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop of the calling thread, or nullptr.
  static EventLoop* Current();
  // The loop of the calling thread, created (thread-local, freed at thread exit) if none.
  static EventLoop& ForThisThread();

  LoopId id() const;

  // Blocks until a message is there; false (m.msg = WM_QUIT) once quit was requested.
  bool GetMessage(Message& m);
  // Takes a ready message without blocking; false if none. Never reports WM_QUIT.
  bool PeekMessage(Message& m);
  // Sleeps until a message is ready, quit was requested, or timeoutMs passed
  // (-1: no limit); takes nothing. True when something is ready; false after the
  // time-out or an early wake-up with nothing to deliver (a served RunSync).
  bool WaitMessage(int timeoutMs);
  // Delivers to the window procedure (dropped if the window is gone), runs a
  // PostCall, or hands a thread message to the thread-message handler. An
  // exception escaping a handler is caught here and given to the window's
  // exception handler (Window::setExceptionHandler) or the process-wide hook.
  void Dispatch(Message& m);
  void DispatchMessage(Message& m) { Dispatch(m); }
  // Dispatches everything that is ready now; never blocks.
  void ProcessMessages();
  // GetMessage/Dispatch until quit; returns the quit code.
  int Run();

  bool QuitRequested() const;
  int ExitCode() const;

  // Thread messages (no window) reaching Dispatch go here; default: dropped.
  void setThreadMessageHandler(std::function<void(Message&)> handler);

  // Driving this loop from a foreign main loop (the desktop program's): call
  // setExternallyDriven(true), watch pollFd() for reading (it is readable when a
  // post from another thread, a RunSync or I/O is waiting), wake up after at most
  // nextTimeoutMs() (-1 = no timer; 0 = work is ready now) and call
  // ProcessMessages() each time. Posts from the loop's own thread are seen by the
  // next ProcessMessages without a wake-up.
  int pollFd() const;
  void setExternallyDriven(bool on);
  int nextTimeoutMs();
  // Once the loop has had no post or I/O for `after`, `fn` runs on it, once per idle
  // spell (the next post or I/O starts a new one; a timer tick makes it due again
  // `after` past the last call). `fn` gets the number of posts and I/O events
  // handled since the last call.
  void setIdleCall(std::chrono::milliseconds after, std::function<void(size_t work)> fn);

  // Internal.
  detail::LoopCore& core() const { return *core_; }
  explicit EventLoop(std::shared_ptr<detail::LoopCore> core);  // adopts a LoopThread's queue

 private:
  std::shared_ptr<detail::LoopCore> core_;
};

// ---- posting (any thread) ----------------------------------------------------
bool PostMessage(WindowId wnd, MsgId msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                 std::shared_ptr<void> payload = {});
bool PostThreadMessage(LoopId loop, MsgId msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                       std::shared_ptr<void> payload = {});
// Runs fn on the window's thread, only if the window still exists when the call
// comes up. False if the window or its loop is already gone (fn is then freed).
bool PostCall(WindowId wnd, std::function<void()> fn);
// Runs fn on a loop's thread, in order with that loop's posts (no window needed).
bool PostCall(LoopId loop, std::function<void()> fn);
// Synchronize: runs fn on the loop's thread while the caller waits. Runs fn directly
// when the caller is that loop's thread. While waiting, the caller serves RunSync
// calls aimed at its own loop (no deadlock between two loops calling each other).
// False if the loop has ended (or ends before running fn). An exception thrown by
// fn is rethrown in the caller.
bool RunSync(LoopId loop, std::function<void()> fn);
// Sticky quit of a loop (any thread); false if it has already ended.
bool PostQuit(LoopId loop, int exitCode = 0);
// Sticky quit of the calling thread's loop.
void PostQuitMessage(int exitCode = 0);

// ---- window timers (owner thread of the window) -------------------------------
// WM_TIMER every interval to the window, wParam = timerId. Setting an existing id
// restarts it with the new interval. False if the window is not this thread's.
bool SetTimer(WindowId wnd, uintptr_t timerId, std::chrono::milliseconds interval);
bool KillTimer(WindowId wnd, uintptr_t timerId);

// ---- process-wide ---------------------------------------------------------------
// The loop that runs the process's synchronised calls (the service thread in the
// engine, the main thread in the desktop program). Defaults to the first
// EventLoop that a thread creates for itself (EventLoop() or ForThisThread());
// a LoopThread's loop never becomes the default.
void SetMainLoop(LoopId loop);
LoopId MainLoop();

// Called for an exception that escaped a handler whose window has no handler of
// its own (and for thread messages and PostCalls). Default: a line on stderr.
using UnhandledExceptionHook = std::function<void(const Message&, std::exception_ptr)>;
void SetUnhandledExceptionHook(UnhandledExceptionHook hook);

}  // namespace plat
