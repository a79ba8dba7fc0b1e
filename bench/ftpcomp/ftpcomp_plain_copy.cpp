// Reference for the FTP throughput figures: copies a file over one loopback TCP
// connection (read and send in 256 KiB blocks on one side, recv into a file on
// the other) and prints the seconds taken. Usage: ftpcomp_plain_copy SRC DST
//
// read+send rather than sendfile: on loopback from tmpfs sendfile measured
// slower here, and the reference is meant to be the fastest plain copy.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ftpcomp_plain_copy SRC DST\n");
    return 2;
  }
  const int lsn = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lsn, 1) != 0 ||
      ::getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 1;
  const int in = ::open(argv[1], O_RDONLY);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    const int c = ::accept(lsn, nullptr, nullptr);
    std::vector<char> block(256 * 1024);
    for (;;) {
      const ssize_t n = ::read(in, block.data(), block.size());
      if (n <= 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t m = ::send(c, block.data() + done, static_cast<size_t>(n - done), 0);
        if (m <= 0) break;
        done += m;
      }
    }
    ::close(c);
  });
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (::write(out, buf.data(), static_cast<size_t>(n)) != n) return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sender.join();
  std::printf("%.6f\n", secs);
  return 0;
}
