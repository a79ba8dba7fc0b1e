#include "platform/ServiceLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

std::mutex gLock;
std::string gName = "BrisvelServerEngine";

int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::Warning: return LOG_WARNING;
    case LogLevel::Error: return LOG_ERR;
    default: return LOG_INFO;
  }
}

}  // namespace

void SetServiceLogName(std::string_view name) {
  std::lock_guard<std::mutex> g(gLock);
  gName = std::string(name);
}

void ServiceLog(std::string_view text, LogLevel level) {
  std::lock_guard<std::mutex> g(gLock);
  std::string line = gName + ": ";
  line.append(text);
  line += '\n';
  // One write, so that lines of several threads never interleave.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Under systemd standard error is the journal already (JOURNAL_STREAM is set).
  if (std::getenv("JOURNAL_STREAM") != nullptr) return;
  ::openlog(gName.c_str(), LOG_PID, LOG_DAEMON);
  ::syslog(priorityOf(level), "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace plat
