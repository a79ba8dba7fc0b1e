#include "engine/accounts/RotatingLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/shell/LogLineBuffer.h"

namespace bv::accounts {

std::string LogFileNameOf(std::string_view path) {
  std::string name(path);
  for (char& c : name) {
    if (c == '*') c = '_';
  }
  return name;
}

RotatingLogFile::RotatingLogFile(Clock clock) : clock_(std::move(clock)) {}

RotatingLogFile::~RotatingLogFile() { Close(); }

void RotatingLogFile::SetClock(Clock clock) { clock_ = std::move(clock); }

time_t RotatingLogFile::Now() const { return clock_ ? clock_() : ::time(nullptr); }

void RotatingLogFile::SetHeaderFields(HeaderFields fields) { headerFields_ = std::move(fields); }

bool RotatingLogFile::Open(const std::string& path) {
  Close();
  const std::string name = LogFileNameOf(path);
  if (name.empty()) return false;
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(name).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  struct stat st {};
  const bool existed = ::stat(name.c_str(), &st) == 0;
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  if (existed) {
    fileDate_ = static_cast<int64_t>(st.st_mtime);
  } else {
    // A new file is dated now, so that its date and the clock that tests rotation agree.
    fileDate_ = static_cast<int64_t>(Now());
    const struct timespec times[2] = {{static_cast<time_t>(fileDate_), 0}, {static_cast<time_t>(fileDate_), 0}};
    ::futimens(fd, times);
  }
  std::lock_guard<std::mutex> writing(writeLock_);
  fd_ = fd;
  openedPath_ = name;
  generation_ = shell::LogReopenGeneration();
  return !existed;
}

void RotatingLogFile::Close() {
  std::lock_guard<std::mutex> writing(writeLock_);  // after a taken batch still on its way
  shell::FlushLogLines(fd_, buffer_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  openedPath_.clear();
}

void RotatingLogFile::Write(std::string_view line) {
  if (TakenBatch taken = Append(line)) WriteTaken(std::move(taken));
}

RotatingLogFile::TakenBatch RotatingLogFile::Append(std::string_view line) {
  ReopenIfAsked();
  TakenBatch taken;
  if (buffer_.lines >= shell::kLogBatchLines) {
    // The same batches as BufferLogLine writes: the full one leaves, this line starts the next.
    taken.lock = std::unique_lock<std::mutex>(writeLock_);
    std::swap(taken_, buffer_);  // taken_ was empty: both keep their capacity
  }
  shell::BufferLogLine(fd_, line, buffer_);
  return taken;
}

void RotatingLogFile::WriteTaken(TakenBatch taken) {
  if (!taken) return;
  shell::FlushLogLines(fd_, taken_);  // fd_ changes only under writeLock_, which we hold
}

void RotatingLogFile::Flush() {
  ReopenIfAsked();
  std::lock_guard<std::mutex> writing(writeLock_);
  shell::FlushLogLines(fd_, buffer_);
}

void RotatingLogFile::ReopenIfAsked() {
  if (fd_ < 0 || generation_ == shell::LogReopenGeneration()) return;
  const std::string path = openedPath_;
  Open(path);  // writes the waiting lines to the old file first
  struct stat st {};
  if (fd_ < 0 || !headerFields_ || ::fstat(fd_, &st) != 0 || st.st_size != 0) return;
  if (const std::optional<W3CFieldFlags> fields = headerFields_()) {
    for (const std::string& line : BuildW3CHeader(*fields, LocalTimeOf(Now())))
      shell::BufferLogLine(fd_, line, buffer_);
  }
}

bool RotatingLogFile::IsRotationDue(int32_t day, int32_t hour) const {
  if (fd_ < 0 || (day == 0 && hour == 0)) return false;  // never due: no need for the clock
  return accounts::IsRotationDue(fileDate_, static_cast<int64_t>(Now()), day, hour);
}

}  // namespace bv::accounts
