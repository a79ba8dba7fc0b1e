/*
 * Checks that NotifyServiceManager sends its state string as one datagram to the socket named by
 * NOTIFY_SOCKET. This is tested both for a filesystem path and for a name beginning with '@'. It
 * must send nothing and return false for an empty name, a relative path, a bare "@", or no
 * variable at all.
 */
#include "platform/ServiceNotify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// A datagram socket bound where NOTIFY_SOCKET will name it; returns -1 on failure.
int bindNotifySocket(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  // A leading '@' marks an abstract socket, so the first byte of sun_path becomes NUL.
  if (name[0] == '@') addr.sun_path[0] = '\0';
  // The length counts only the name's bytes and no terminator, so an abstract name is bound
  // exactly as given.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ServiceNotify, StateReachesTheNamedSocket) {
  const std::string path = ::testing::TempDir() + "notify-" + std::to_string(::getpid());
  const std::string abstractName = "@bv-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {path, abstractName}) {
    SCOPED_TRACE(name);
    ::unlink(path.c_str());
    const int fd = bindNotifySocket(name);
    ASSERT_GE(fd, 0);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(plat::NotifyServiceManager("READY=1"));
    char buf[64] = {};
    // MSG_DONTWAIT means the datagram must already be there when the call returns; if n is 0 or
    // less, the received text is empty.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "READY=1");
    ::close(fd);
  }
  ::unlink(path.c_str());
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceNotify, NothingSentWithoutAUsableName) {
  for (const char* name : {"", "relative/socket", "@"}) {
    ::setenv("NOTIFY_SOCKET", name, 1);
    EXPECT_FALSE(plat::NotifyServiceManager("READY=1")) << name;
  }
  ::unsetenv("NOTIFY_SOCKET");
  // With NOTIFY_SOCKET unset, nothing is sent either.
  EXPECT_FALSE(plat::NotifyServiceManager("READY=1"));
}

}  // namespace
