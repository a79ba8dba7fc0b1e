// Loopback fake services, a fresh configuration folder and loop pumping for the address
// detection and dynamic-DNS tests.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/shell/ServerIni.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "tests/platform/PumpHelpers.h"
#include "tests/support/ScriptFixtures.h"

namespace addrtest {

inline std::string ShellTestDir() {
  const char* dir = std::getenv("BV_SOURCE_DIR");
  return dir ? std::string(dir) + "/tests/engine/shell" : std::string(BV_SHELL_TEST_DIR);
}

// A fresh configuration folder (removed afterwards) that the ini layer uses meanwhile.
class TempConfig : public bvtest::TempDir {
 public:
  TempConfig() : bvtest::TempDir("bv-dyndns") { bv::shell::SetConfigFolder(path() + "/"); }
  ~TempConfig() { bv::shell::SetConfigFolder(""); }
};

// The fake services script: started by the constructor, stopped by the destructor. Every
// request's raw line and headers go to a log file in `dir`.
class FakeServices : public bvtest::ScriptProcess {
 public:
  explicit FakeServices(const std::string& dir)
      : ScriptProcess("exec python3 " + ShellTestDir() + "/fake_address_services.py '" + dir + "/requests.log'"),
        log_(dir + "/requests.log") {}
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string url(const std::string& path) const { return "http://" + hostPort() + path; }

  // The raw request line and headers of every request so far, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(unescapeRaw(line));
    return out;
  }
  // The request lines only ("GET /path HTTP/1.1").
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> out;
    for (const std::string& r : Requests()) out.push_back(r.substr(0, r.find("\r\n")));
    return out;
  }
  // The paths asked for, without their queries.
  std::vector<std::string> RequestPaths() const {
    std::vector<std::string> out;
    for (const std::string& l : RequestLines()) {
      std::string p = l.substr(4, l.find(" HTTP") - 4);
      out.push_back(p.substr(0, p.find('?')));
    }
    return out;
  }

 private:
  // The JSON line {"raw": "..."} written by the script (escapes of json.dumps).
  static std::string unescapeRaw(const std::string& line) {
    size_t start = line.find(": \"");
    if (start == std::string::npos) return {};
    std::string out;
    for (size_t i = start + 3; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') break;
      if (c != '\\' || i + 1 >= line.size()) {
        out += c;
        continue;
      }
      char e = line[++i];
      switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'u':
          out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
          i += 4;
          break;
        default: out += e; break;
      }
    }
    return out;
  }

  std::string log_;
};

// A loopback port that nobody listens on (bound, then released).
inline int DeadPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Runs this thread's loop until `done` holds (or a generous safety limit).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return plat::test::PumpUntil(plat::EventLoop::ForThisThread(), done, limit);
}

}  // namespace addrtest
