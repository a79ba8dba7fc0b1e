// One open log file of an FTP server or a web domain: its descriptor, the lines waiting
// to be written (in batches of 32, CR LF after each), and the date that starts its
// rotation period.
//
// Opening takes the name with every '*' read as '_' and creates missing folders. A file
// that did not exist is created and dated "now" (by the given clock, so tests can move
// time); an existing file keeps its last-write time, so the period counts from the last
// write before the file was opened. A file that cannot be opened leaves the object
// closed: lines are then dropped when the batch is written. After a reopen request
// (shell::RequestLogReopen, SIGHUP) the next write or flush writes the waiting lines to
// the file as it was, closes it and opens its name again; a W3C log that this finds
// empty (logrotate moved the old file away) starts with its header (SetHeaderFields).
//
// Threads: the owner's log lock serialises every call. The one exception is the write of
// a full batch that Append took out: the owner makes it after releasing its own lock
// (WriteTaken), so other writers keep appending meanwhile. The file's write lock, taken
// under the owner's lock before it is released, keeps the batches in the order they
// filled, and a close or a reopen waits for a write in flight. Freed by its owner (the
// destructor writes the waiting lines and closes the file).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/shell/LogLineBuffer.h"

namespace bv::accounts {

class RotatingLogFile {
 public:
  using Clock = std::function<time_t()>;

  explicit RotatingLogFile(Clock clock = {});
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  void SetClock(Clock clock);
  time_t Now() const;
  // The W3C fields of the lines written now, asked (under the owner's lock) when a reopen
  // finds the file empty; none (the own-text log): the file starts without a header.
  using HeaderFields = std::function<std::optional<W3CFieldFlags>()>;
  void SetHeaderFields(HeaderFields fields);

  // Closes any open file first. True when the file was created by this call.
  bool Open(const std::string& path);
  // Writes the waiting lines, then closes. Harmless when nothing is open.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The name actually opened ('*' as '_'); empty while closed.
  const std::string& OpenedPath() const { return openedPath_; }
  // Last-write time of the file when it was opened (seconds since 1970).
  int64_t FileDate() const { return fileDate_; }

  // A full batch taken out of the file, with the file's write lock: written by
  // WriteTaken once the owner's lock is released.
  struct TakenBatch {
    std::unique_lock<std::mutex> lock;
    explicit operator bool() const { return lock.owns_lock(); }
  };

  // Adds a line to the batch; a full batch is written first.
  void Write(std::string_view line);
  // The same, except that a full batch is taken out instead of written: the caller
  // writes it with WriteTaken after releasing its own lock.
  [[nodiscard]] TakenBatch Append(std::string_view line);
  void WriteTaken(TakenBatch taken);
  // Writes the batch now.
  void Flush();

  bool IsRotationDue(int32_t day, int32_t hour) const;

 private:
  void ReopenIfAsked();

  Clock clock_;
  HeaderFields headerFields_;
  int fd_ = -1;
  int64_t fileDate_ = 0;
  std::string openedPath_;
  uint64_t generation_ = 0;  // the reopen requests seen when the file was opened
  shell::LogLineBatch buffer_;
  // Taken under both locks; the descriptor is closed or replaced only under writeLock_.
  std::mutex writeLock_;
  shell::LogLineBatch taken_;  // under writeLock_: the batch on its way to the file
};

// The name a log file is opened under: every '*' as '_'.
std::string LogFileNameOf(std::string_view path);

}  // namespace bv::accounts
