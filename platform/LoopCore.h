// Internal: the queue and wake-up state of one loop, shared by the EventLoop that
// runs it, the LoopThread that creates it early, the windows bound to it and the
// posters that hold its id. Not for use outside platform/.
//
// Ownership: reference counted. Lives as long as anything refers to it; "ended"
// marks the point after which posts fail.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/EventLoop.h"

struct epoll_event;

namespace plat::detail {

class WatchTable;
class LoopCore;

// A RunSync request. state: 0 waiting, 1 ran, 2 dropped (loop ended).
struct SyncCall {
  std::function<void()> fn;
  std::weak_ptr<LoopCore> caller;
  int state = 0;  // guarded by the caller core's mutex
  std::exception_ptr error;
};

// One entry of a round: a posted message, a descriptor to look at, or a timer.
struct RoundItem {
  enum Kind : uint8_t { kPosted, kIo, kTick };
  explicit RoundItem(Kind k) : kind(k) {}
  Kind kind;
  uint32_t index = 0;   // watch index (kIo)
  uint32_t serial = 0;  // watch serial (kIo)
  uint64_t timer = 0;   // timer handle (kTick)
  Message msg;          // kPosted
};

using Clock = std::chrono::steady_clock;

struct TimerEntry {
  Clock::time_point due;
  std::chrono::milliseconds interval{0};
  bool pending = false;
  std::function<void()> callback;  // callback timer
  WindowId wnd;                    // window timer
  uintptr_t timerId = 0;
};

class LoopCore : public std::enable_shared_from_this<LoopCore> {
 public:
  // withFds: a real loop (epoll + eventfd, registered for posting). Without: a
  // bare waiter for RunSync/Join on threads that run no loop.
  static std::shared_ptr<LoopCore> Create(bool withFds);
  ~LoopCore();

  static std::shared_ptr<LoopCore> Find(LoopId id);
  // The calling thread's core: its loop's, or a bare waiter.
  static std::shared_ptr<LoopCore> ForCaller();

  LoopId id() const { return id_; }
  int epfd() const { return epfd_; }
  bool isOwnerThread() const { return owner_ == std::this_thread::get_id(); }
  void bindOwner();

  // ---- any thread ----
  bool post(Message&& m);
  bool postSync(const std::shared_ptr<SyncCall>& call);
  bool requestQuit(int code);
  bool quitRequested() const { return quit_.load(std::memory_order_acquire); }
  int exitCode() const { return exitCode_.load(); }
  bool ended() const;
  // Wakes the loop if it sleeps in epoll (used by SocketWatch from other threads).
  void wakeIfSleeping();
  // Marks the loop ended: later posts fail, queued messages are dropped with
  // their payloads, waiting RunSync calls return false. Idempotent.
  void end();

  // ---- owner thread ----
  bool takeMessage(Message& m);   // from the current round
  // mayBlock: sleep until a post, I/O or the next timer, but at most capMs
  // milliseconds when capMs >= 0.
  void buildRound(bool mayBlock, int capMs = -1);
  bool roundPending() const { return !round_.empty(); }
  bool runSyncs();                // true if any ran
  // Waits until done() holds, serving RunSync calls meanwhile. False on time-out.
  bool waitServing(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void notifyWaiter();            // wakes waitServing to re-check its condition
  void setExternal(bool on);
  int nextTimeoutMs();
  // Once the loop has had no post or I/O for `after`, `fn` runs on it, once per idle
  // spell (the next post or I/O starts a new one; a timer tick makes it due again
  // `after` past the last call); a watch table left without registrations is
  // trimmed then too. `fn` gets the number of posts and I/O events handled since the
  // last call.
  void setIdleCall(std::chrono::milliseconds after, std::function<void(size_t work)> fn);

  uint64_t addTimer(TimerEntry e);
  void removeTimer(uint64_t handle);
  TimerEntry* findTimer(uint64_t handle);
  void rescheduleTimer(uint64_t handle);
  bool setWindowTimer(WindowId wnd, uintptr_t timerId, std::chrono::milliseconds interval);
  bool killWindowTimer(WindowId wnd, uintptr_t timerId);
  void killWindowTimers(WindowId wnd);
  void fireTimer(uint64_t handle);

  WatchTable& watches() { return *watches_; }
  const std::shared_ptr<WatchTable>& watchesPtr() const { return watches_; }

  std::function<void(Message&)> threadHandler;

 private:
  LoopCore() = default;
  void collectTimers(std::vector<RoundItem>& out);
  // Sleeps in epoll at most timeout ms (-1: until something comes; 0: a look only, also
  // when a post or a quit is already waiting). Answers epoll's count.
  int waitEvents(epoll_event* evs, int timeout);
  int msUntilNextTimer();
  bool makeTickMessage(uint64_t handle, Message& m);
  // With mu_ held: true (and wakePending_ set) when a sleeping loop needs the eventfd
  // written; the caller then calls signalWake once it left the lock.
  bool claimWakeLocked();
  void signalWake();

  LoopId id_;
  int epfd_ = -1;
  int evfd_ = -1;
  std::thread::id owner_;

  mutable std::mutex mu_;
  std::condition_variable waitCv_;
  std::deque<Message> posted_;
  std::deque<std::shared_ptr<SyncCall>> syncs_;
  bool sleeping_ = false;    // in epoll_wait with a non-zero time-out
  bool waiting_ = false;     // in waitServing
  bool wakePending_ = false; // eventfd written since the loop went to sleep
  bool ended_ = false;
  bool external_ = false;    // a foreign loop sleeps for us: every first post wakes
  std::atomic<bool> quit_{false};
  std::atomic<int> exitCode_{0};

  // owner thread only
  std::function<void(size_t)> idleCall_;
  int idleAfterMs_ = -1;
  bool idleDone_ = true;  // the idle call ran since the last activity
  Clock::time_point idleFrom_{};  // the last post or I/O, or the last idle call
  size_t workSinceIdle_ = 0;      // posts and I/O events handled since the last idle call
  std::deque<RoundItem> round_;
  // Kept from round to round, so a busy loop does not make and free them each time.
  std::deque<Message> batch_;       // the posts a round takes (swapped with posted_)
  std::vector<RoundItem> io_;       // the I/O events of a round
  uint64_t nextTimer_ = 1;
  std::unordered_map<uint64_t, TimerEntry> timers_;
  using HeapItem = std::pair<Clock::time_point, uint64_t>;
  std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> heap_;
  std::map<std::tuple<uint32_t, uint32_t, uintptr_t>, uint64_t> windowTimers_;

  std::shared_ptr<WatchTable> watches_;
};

// Window slots (Window.cpp).
struct WindowTarget {
  std::shared_ptr<LoopCore> core;
};
// Core of a live window, or null.
std::shared_ptr<LoopCore> WindowCore(WindowId id);
// Posts under the registry lock so that a window destroyed concurrently is seen.
bool PostToWindow(WindowId id, Message&& m);
// Owner thread: delivers to the procedure; false if the window is gone.
bool DeliverToWindow(LoopCore& core, Message& m);
// Owner thread: is the window alive (no lock; owner-side check)?
bool WindowAliveHere(WindowId id);
// Reports an exception of a handler: window handler or process hook.
void ReportException(WindowId wnd, Message& m, std::exception_ptr e);

}  // namespace plat::detail
