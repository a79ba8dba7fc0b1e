#include "platform/ServiceLog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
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

// Whether standard error is the stream systemd connected to the journal: JOURNAL_STREAM
// holds its "device:inode". A standard error redirected since (by a wrapper, or a
// program this one started with the variable inherited) is not the journal.
bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

// Writes text and a line end in one write, so that lines of several threads never
// interleave; under the journal each line of it starts with the level's mark. The caller
// holds gLock.
void writeLines(std::string_view text, LogLevel level, bool journal) {
  std::string out;
  out.reserve(text.size() + 8);
  const char mark[] = {'<', static_cast<char>('0' + priorityOf(level)), '>'};
  size_t from = 0;
  for (;;) {
    const size_t end = text.find('\n', from);
    if (journal) out.append(mark, sizeof mark);
    out.append(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    out += '\n';
    if (end == std::string_view::npos || end + 1 == text.size()) break;
    from = end + 1;
  }
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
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
  const bool journal = standardErrorIsJournal();
  writeLines(line, level, journal);
  if (journal) return;  // the journal has the line, at its level
  ::openlog(gName.c_str(), LOG_PID, LOG_DAEMON);
  ::syslog(priorityOf(level), "%.*s", static_cast<int>(text.size()), text.data());
}

void StandardErrorLine(std::string_view text, LogLevel level) {
  std::lock_guard<std::mutex> g(gLock);
  writeLines(text, level, standardErrorIsJournal());
}

}  // namespace plat
