// A reader-writer lock for tables that every request reads and that seldom change (the
// accounts and folders of a domain, a server's domains, the file cache's index). A
// reader counts itself on a counter of its own cache line (threads are spread over
// kSlots of them), so readers on different processors never write the same memory,
// where a shared mutex makes every reader write one word that all of them share.
//
// The writer raises its flag and waits for every counter to come back to zero; a reader
// that finds the flag raised steps back until it is lowered. The writer gives way when
// readers stay (it lowers the flag, lets them on and tries again), so a thread that
// takes the read side again while it holds it (as a shared mutex allows) never waits
// for a writer that waits for it. Writers are served one at a time.
//
// Same use as std::shared_mutex (std::shared_lock, std::unique_lock, std::lock_guard).
// Any thread. Not recursive on the write side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>  // std::shared_lock

namespace plat {

class ReadMostlyLock {
 public:
  ReadMostlyLock() = default;
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  void lock_shared() {
    std::atomic<int32_t>& mine = slots_[SlotOfThisThread()].readers;
    for (unsigned round = 0;; ++round) {
      mine.fetch_add(1, std::memory_order_seq_cst);
      if (!writing_.load(std::memory_order_seq_cst)) return;
      mine.fetch_sub(1, std::memory_order_release);
      WaitWhileWriting(round);
    }
  }
  bool try_lock_shared() {
    std::atomic<int32_t>& mine = slots_[SlotOfThisThread()].readers;
    mine.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) return true;
    mine.fetch_sub(1, std::memory_order_release);
    return false;
  }
  void unlock_shared() { slots_[SlotOfThisThread()].readers.fetch_sub(1, std::memory_order_release); }

  void lock();
  bool try_lock();
  void unlock() { writing_.store(false, std::memory_order_release); writers_.unlock(); }

 private:
  static constexpr size_t kSlots = 16;
  struct alignas(64) Slot {
    std::atomic<int32_t> readers{0};
  };

  static size_t SlotOfThisThread();
  void WaitWhileWriting(unsigned round) const;
  // Raises the flag and waits a short while for the readers to leave; lowers it again
  // and answers false when some stay.
  bool TryEnter(unsigned spins);

  Slot slots_[kSlots];
  std::atomic<bool> writing_{false};
  std::mutex writers_;
};

}  // namespace plat
