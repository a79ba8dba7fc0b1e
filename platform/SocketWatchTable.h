// Internal: the registrations of one loop's epoll set and the delivery rules of
// SocketWatch (see SocketWatch.h). Guarded by its own mutex so that select() may
// come from any thread; the loop thread turns epoll events into round entries and
// round entries into select messages.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/LoopCore.h"

namespace plat::detail {

class WatchTable {
 public:
  explicit WatchTable(int epfd) : epfd_(epfd) {}

  void setOwner(std::thread::id owner) { owner_ = owner; }
  void close();

  // Any thread. On failure err holds the Winsock error.
  bool add(int fd, WindowId wnd, MsgId msg, uint32_t mask, bool acceptedStream, uint32_t& index, uint32_t& serial,
           int& err, bool shared = false);
  // Re-selection of the same registration; false if it no longer exists.
  bool update(uint32_t index, uint32_t serial, WindowId wnd, MsgId msg, uint32_t mask);
  // closing: the descriptor is closed next; closing it leaves the epoll set by itself.
  void remove(uint32_t index, uint32_t serial, bool closing = false);

  enum class Level { kUnknown, kDrained };
  void noteRecv(uint32_t index, uint32_t serial, Level level);
  void noteAccept(uint32_t index, uint32_t serial, bool wouldBlock);
  void noteWouldBlock(uint32_t index, uint32_t serial);
  void noteConnecting(uint32_t index, uint32_t serial);

  // Loop thread.
  void onEvent(uint64_t data, uint32_t events, std::vector<RoundItem>& out);
  bool makeMessage(uint32_t index, uint32_t serial, Message& m);
  void runChecks();
  // Loop thread, when idle: gives back the room a burst of descriptors grew the
  // tables by (they are indexed by registration and by descriptor number) once most
  // of it lies above the last registration and the highest descriptor still watched.
  void trim();
  // Registration slots the table has room for (free ones included).
  size_t slots();

 private:
  struct Reg {
    uint32_t serial = 0;  // 0 = free slot
    int fd = -1;
    WindowId wnd;
    MsgId msg = 0;
    uint32_t mask = 0;
    bool classified = false, listening = false, dgram = false, connected = false, connectPending = false;
    bool shared = false;  // a listener other loops watch too (see SocketWatch::selectShared)
    bool readable = false, writable = false, peerGone = false, errSeen = false;
    int sockErr = 0;  // SO_ERROR captured when EPOLLERR was seen
    bool readArmed = true, writeArmed = false, acceptArmed = true, closeDelivered = false;
    bool resetDelivered = false;  // an FD_CLOSE with an error went out (see SocketWatch.h)
    bool queued = false, needCheck = false;
  };

  Reg* find(uint32_t index, uint32_t serial);
  static bool worthShrinking(size_t capacity, size_t used);
  uint32_t takeFreeSlot();           // the lowest free slot, or a new one
  void freeSlot(uint32_t index);
  void classify(Reg& r);
  void evaluate(Reg& r, uint32_t& events, uint32_t& error);
  void rearm(Reg& r);
  bool modify(uint32_t index, Reg& r);
  void requestCheck(uint32_t index, Reg& r);

  std::mutex mu_;
  int epfd_;
  bool closed_ = false;
  std::thread::id owner_;
  std::vector<Reg> regs_;
  std::vector<uint32_t> free_;     // a heap, the lowest index on top
  std::vector<uint32_t> fdOwner_;  // fd -> index + 1
  std::vector<uint32_t> checks_;   // indexes whose level must be re-polled
};

}  // namespace plat::detail
