// Payload that owns a descriptor in flight between threads (an accepted
// connection handed to a worker). The receiver takes it with release(); if the
// message is dropped instead (window gone, loop ended), the destructor closes the
// descriptor and runs the undo callback (e.g. give back a pool slot).
//
// Owner: whoever holds the message; freed with the message's payload.
#pragma once

#include <functional>
#include <utility>

namespace plat {

class FdGuard {
 public:
  explicit FdGuard(int fd, std::function<void()> onDrop = {}) : fd_(fd), onDrop_(std::move(onDrop)) {}
  ~FdGuard();
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;

  int fd() const { return fd_; }
  // Adopts the descriptor: it will not be closed and the undo callback is dropped.
  int release() {
    onDrop_ = nullptr;
    return std::exchange(fd_, -1);
  }

 private:
  int fd_;
  std::function<void()> onDrop_;
};

}  // namespace plat
