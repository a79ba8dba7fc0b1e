// Loopback servers and loop pumping for the HTTP client tests.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "tests/platform/PumpHelpers.h"
#include "tests/support/ScriptFixtures.h"

namespace zoztest {

inline std::string SourceDir() {
  const char* dir = std::getenv("BV_SOURCE_DIR");
  return dir ? dir : BV_TEST_SOURCE_DIR;
}

// A helper script's server: started by the constructor, stopped by the destructor.
class ScriptServer : public bvtest::ScriptProcess {
 public:
  ScriptServer(const std::string& script, const std::string& args = {})
      : ScriptProcess("exec python3 " + SourceDir() + "/tests/upgrade/" + script + " " + args) {}
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
};

// A fresh folder under the temporary folder, removed afterwards.
class TempDir : public bvtest::TempDir {
 public:
  TempDir() : bvtest::TempDir("bv-http") {}
};

// Byte i of the servers' pattern bodies.
inline std::string Pattern(size_t size, int seed = 0, size_t from = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(((from + i) * 7 + seed) % 251);
  return s;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Runs this thread's loop until `done` holds (or a generous safety limit).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return plat::test::PumpUntil(plat::EventLoop::ForThisThread(), done, limit);
}

// Runs this thread's loop for a while (to let late events show themselves).
inline void PumpFor(std::chrono::milliseconds span) {
  bool over = false;
  PumpUntil([&over] { return over; }, span);
  (void)over;
}

// Peak resident memory of this process in KiB.
inline long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

inline long CurrentRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace zoztest
