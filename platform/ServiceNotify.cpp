/*
 * Sends the state text as one datagram to the Unix socket named in NOTIFY_SOCKET, on a socket
 * opened and closed within each call.
 */
#include "platform/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace plat {

bool NotifyServiceManager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || (name[0] != '/' && name[0] != '@')) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(name);
  // A lone '/' or '@' is rejected; a name filling sun_path fits because addrLen, not a NUL, gives
  // its length.
  if (len < 2 || len > sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, name, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract: no terminating NUL
  const socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t n;
  // Retried on EINTR; MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
  do n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addrLen);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  // A short send counts as failure.
  return n == static_cast<ssize_t>(state.size());
}

}  // namespace plat
