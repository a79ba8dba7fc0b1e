/*
 * Runs blocking sends and receives on one connection's socket for callers that wait outside the
 * component's event loop. Every wait goes through waitFor, which polls in slices of at most
 * kSliceMs, so the deadline from deadlineAfter and an optional abort flag are checked between
 * slices. SendSync drains the component's queued bytes before writing the caller's own, and
 * ReceiveSync takes body bytes through PullBody and ReceiveBody, polling the socket only while
 * none are waiting.
 */
#include "engine/web/TWebConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace bv::web {
namespace {

using Clock = std::chrono::steady_clock;

// A wait is cut in slices this long, so a raised abort flag is seen soon.
constexpr int kSliceMs = 100;

Clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
  const auto now = Clock::now();
  // now plus a very large timeout would overflow the clock, so such a timeout becomes
  // time_point::max, which means no deadline.
  if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
    return Clock::time_point::max();
  return now + timeout;
}

bool aborted(const std::atomic<bool>* abort) { return abort != nullptr && abort->load(); }

// Waits until fd is ready for events, the deadline passes or the abort flag is raised;
// false unless it is ready (or a wait slice ended without news, for the caller to try).
bool waitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* abort) {
  const auto now = Clock::now();
  if (now >= deadline || aborted(abort)) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  pollfd p{fd, events, 0};
  // The slice is at least 1 ms, so a deadline under a millisecond away still polls once, and at
  // most kSliceMs, so a 30 s timeout becomes about 300 polls that each recheck the abort flag.
  const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, kSliceMs)));
  if (n < 0) return errno == EINTR;
  // A slice that ends with nothing ready returns true, so the caller tries again and the next call
  // rechecks the deadline and abort flag.
  return n == 0 || (p.revents & (POLLERR | POLLNVAL)) == 0;
}

}  // namespace

TWebConnection::TWebConnection(net::TCustomWSocketMTServer* owner) : net::THttpMTConnection(owner) {}

TWebConnection::~TWebConnection() = default;

size_t TWebConnection::SendSync(const void* buffer, size_t length, std::chrono::milliseconds timeout,
                                const std::atomic<bool>* abort) {
  std::lock_guard<std::mutex> g(sendLock_);
  const int fd = SocketHandle();
  if (fd < 0 || net::TCustomWSocket::State() != net::wsConnected) return 0;
  const auto deadline = deadlineAfter(timeout);
  // What the component queued earlier leaves first.
  while (!AllSent()) {
    if (net::TCustomWSocket::State() != net::wsConnected) return 0;
    TryToSend();
    if (!AllSent() && !waitFor(fd, POLLOUT, deadline, abort)) return 0;
  }
  const auto* data = static_cast<const char*>(buffer);
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE, and MSG_DONTWAIT keeps every
    // wait in waitFor, where it is bounded.
    const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      BytesSent += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    // A send of 0 bytes or EAGAIN waits for room; on failure the bytes sent so far are returned,
    // fewer than length.
    if (!waitFor(fd, POLLOUT, deadline, abort)) break;
  }
  return sent;
}

std::ptrdiff_t TWebConnection::ReceiveSync(void* buffer, size_t length, std::chrono::milliseconds timeout,
                                           const std::atomic<bool>* abort) {
  std::lock_guard<std::mutex> g(sendLock_);
  if (length == 0) return 0;
  const auto deadline = deadlineAfter(timeout);
  for (;;) {
    // PullBody reports the complete body, a broken connection, or a count of bytes ready; any
    // other value polls for input and asks again.
    const int waiting = PullBody();
    if (waiting == kBodyComplete) return 0;
    if (waiting == kBodyBroken) return -1;
    if (waiting > 0) {
      // ReceiveBody takes an int, so a request above INT_MAX bytes is cut to INT_MAX for this
      // call.
      const int n = ReceiveBody(buffer, static_cast<int>(std::min<size_t>(length, INT_MAX)));
      BytesReceived += static_cast<uint64_t>(n);
      return n;
    }
    const int fd = SocketHandle();
    if (fd < 0 || !waitFor(fd, POLLIN, deadline, abort)) return -1;
  }
}

}  // namespace bv::web
