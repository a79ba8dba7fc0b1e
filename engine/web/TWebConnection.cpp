#include "engine/web/TWebConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace bv::web {

TWebConnection::TWebConnection(net::TCustomWSocketMTServer* owner) : net::THttpMTConnection(owner) {}

TWebConnection::~TWebConnection() = default;

bool TWebConnection::SendSync(std::string_view text, std::chrono::milliseconds timeout) {
  return SendSync(text.data(), text.size(), timeout);
}

bool TWebConnection::SendSync(const void* buffer, size_t length, std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> g(syncLock_);
  const int fd = SocketHandle();
  if (fd < 0 || net::TCustomWSocket::State() != net::wsConnected) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // What the component queued earlier leaves first (same thread: the worker).
  if (!AllSent()) {
    while (!AllSent()) {
      if (std::chrono::steady_clock::now() >= deadline || net::TCustomWSocket::State() != net::wsConnected) return false;
      TryToSend();
      if (!AllSent()) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
    }
  }
  const auto* data = static_cast<const char*>(buffer);
  size_t left = length;
  while (left > 0) {
    const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
      BytesSent += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(wait, 1000))) < 0 && errno != EINTR) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
  return true;
}

}  // namespace bv::web
