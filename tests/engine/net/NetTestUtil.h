// Small helpers for the socket tests: pump the calling thread's loop until a
// condition holds, loopback listeners and plain blocking peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/EventLoop.h"

namespace bv::net::test {

// Runs the calling thread's event loop until done() holds, or returns false once timeoutMs has
// passed. done() is checked again after each pass, so a condition met inside ProcessMessages skips
// the 300 µs sleep.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop.ProcessMessages();
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return true;
}

// The predicate never holds, so this always pumps for the full ms and then returns.
inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// A blocking loopback listener on a free port.
struct PlainListener {
  int fd = -1;
  uint16_t port = 0;
  // Binding to port 0 (sin_port left zeroed) makes the kernel pick a free port, which getsockname
  // then reads back into port.
  PlainListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~PlainListener() {
    if (fd >= 0) ::close(fd);
  }
  int AcceptOne() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// Returns a connected blocking descriptor, or -1 after closing the socket when connect fails.
inline int ConnectPlain(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connected loopback pair: first = accepted side, second = connecting side.
inline std::pair<int, int> LoopbackPair() {
  // The pending connection is queued in the backlog, so connect completes before accept. The
  // listener is closed on return, but the accepted socket stays open.
  PlainListener l;
  int c = ConnectPlain(l.port);
  int s = l.AcceptOne();
  return {s, c};
}

// Loops over partial sends and stops silently on an error or a zero return. MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
inline void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Linger enabled with a zero timeout makes close() send a reset instead of an orderly shutdown.
inline void ResetClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace bv::net::test
