// admin_roundtrips PORT CONNECTIONS SECONDS TYPE [USER PASSWORD [DATA]]
// DATA is the inner XML of <data>, e.g. "<serverName>Alpha</serverName>".
// Each connection (one thread) sends the same administration request with keep-alive,
// waits for the whole answer, and repeats. Prints requests per second and latency
// percentiles over all connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Builds a complete HTTP/1.1 POST whose body is the administration XML envelope with user,
// password, type and data inserted as given; Content-Length is the body's byte count, so a
// 250-byte body gives "Content-Length: 250".
std::string requestFor(const std::string& type, const std::string& user, const std::string& pw,
                       const std::string& data) {
  const std::string body = "<?xml version=\"1.0\"?>\r\n<message><type>request</type><adminlogindata><username>" +
                           user + "</username><password>" + pw + "</password></adminlogindata><requestType>" +
                           type + "</requestType><data>" + data + "</data></message>\r\n";
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads one answer; false on a closed or broken connection.
bool readAnswer(int fd, std::string& buf) {
  // An answer is complete once buf holds the head, the blank line and Content-Length body bytes;
  // with the blank line at index 100 and a length of 50, that is 154 bytes. Only those bytes are
  // erased, so the start of a following answer stays in buf.
  for (;;) {
    const auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      const auto cl = buf.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) {
        // Adding 16 skips the 16 characters of "Content-Length: "; a head without that exact
        // header is never taken as complete, and reading goes on until recv ends.
        const size_t len = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
        if (buf.size() >= end + 4 + len) {
          buf.erase(0, end + 4 + len);
          return true;
        }
      }
    }
    char tmp[16384];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // recv returns 0 when the peer closed and below 0 on error; both end the read with false.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

}  // namespace

// The connection count is clamped to at least 1, seconds may be fractional, and user, password and
// data default to root, empty and empty.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: admin_roundtrips PORT CONNECTIONS SECONDS TYPE [USER PASSWORD]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int conns = std::max(1, std::atoi(argv[2]));
  const double seconds = std::atof(argv[3]);
  const std::string req = requestFor(argv[4], argc > 5 ? argv[5] : "root", argc > 6 ? argv[6] : "",
                                    argc > 7 ? argv[7] : "");
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<double> latencies;
  std::atomic<long> errors{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < conns; ++i) {
    // Each thread owns one keep-alive connection; its latencies go to a private vector that is
    // merged under the mutex only when the thread ends, so the timed loop takes no lock.
    threads.emplace_back([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A failed connect counts one error, and the thread ends without samples.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ++errors;
        ::close(fd);
        return;
      }
      std::vector<double> mine;
      std::string buf;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; a
        // short send or a failed read counts one error and ends this connection.
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()) ||
            !readAnswer(fd, buf)) {
          ++errors;
          break;
        }
        // Latency in microseconds, from just before the send to the complete answer.
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      ::close(fd);
      std::lock_guard<std::mutex> g(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Threads see stop only between round trips, so each finishes its current one before join
  // returns, and elapsed can run slightly past seconds.
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  // Nearest-rank percentile of the sorted samples: with 1000 samples, p = 0.99 picks index 990;
  // min keeps the index in range, and no samples gives 0.
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))];
  };
  std::printf("%s connections=%d requests=%zu errors=%ld rps=%.0f p50=%.0fus p99=%.0fus\n", argv[4], conns,
              latencies.size(), errors.load(), latencies.size() / elapsed, pct(0.50), pct(0.99));
  // Exit status 1 if any error was counted, 0 otherwise; bad usage returns 2.
  return errors.load() ? 1 : 0;
}
