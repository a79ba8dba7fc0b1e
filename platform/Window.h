// A hidden-window stand-in: a mailbox bound to the thread that creates it.
//
// Owner: the thread that constructs it (its loop: EventLoop::ForThisThread()).
// The creator frees it, on that thread; it may be destroyed inside its own
// procedure. Posts to it after destruction fail, and messages already queued for
// it are dropped with their payloads freed. Its WindowId can be handed to any
// thread: a stale id never reaches freed memory (slot + generation).
#pragma once

#include <exception>
#include <functional>

#include "platform/EventLoop.h"

namespace plat {

class Window {
 public:
  using Proc = std::function<void(Message&)>;
  using ExceptionHandler = std::function<void(Message&, std::exception_ptr)>;

  explicit Window(Proc proc = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const { return id_; }
  LoopId owner() const;
  // Replaces the procedure (owner thread). The running call, if any, completes.
  void setProc(Proc proc);
  // Called on the owner thread when the procedure throws; the socket layer aborts
  // only its own socket from here. Without one the process-wide hook reports it.
  void setExceptionHandler(ExceptionHandler handler);
  // How many dispatches to this window are on the stack (nested pumps): a destroy
  // request arriving while this is above 0 is to be deferred (re-posted).
  int dispatchDepth() const;

  // Gives back the pages of slot chunks left without windows (any thread; idle loops
  // call it).
  static void ReleaseFreeSlots();

  // True if the id names a live window.
  static bool IsAlive(WindowId id);
  // Loop of a live window ({0} if gone).
  static LoopId OwnerOf(WindowId id);
  // Delivers m to the window's procedure right now (owner thread only), with the
  // dispatcher's exception handling; false if the window is gone.
  static bool DeliverNow(WindowId id, Message& m);

 private:
  WindowId id_;
};

}  // namespace plat
