// Log line buffer (32-line batches to an open log file) and the merge of a CGI
// program's or ISAPI extension's header lines into a response header block.
//
// API summary
//   BufferLogLine(fd, line, buffer)        adds a line; 32 waiting lines are written first
//   FlushLogLines(fd, buffer)              writes every line + CR LF, empties the buffer
//   MergeHeaderLines(headerText, block)    program's status line replaces the block's,
//                                          its fields are added unless present
//   SetHeaderField(name, value, block, replace = false)
//   HasHeaderField(block, name)            name compared without case, at line starts
//   RequestLogReopen()                     every open log file is closed and opened again
//                                          by name before its next write (SIGHUP: a file
//                                          that logrotate renamed gives way to a new one)
//   LogReopenGeneration()                  counts those requests
// Threads: a buffer belongs to one log writer; the reopen request is any thread's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

inline constexpr size_t kLogBatchLines = 32;

// Lines waiting for their write, each already followed by its CR LF, in one block.
struct LogLineBatch {
  std::string bytes;
  size_t lines = 0;
  size_t size() const { return lines; }
  bool empty() const { return lines == 0; }
};

void BufferLogLine(int fd, std::string_view line, LogLineBatch& buffer);
void RequestLogReopen();
uint64_t LogReopenGeneration();
void FlushLogLines(int fd, LogLineBatch& buffer);

bool HasHeaderField(std::string_view block, std::string_view name);
void SetHeaderField(std::string_view name, std::string_view value, std::string& block,
                    bool replace = false);
void MergeHeaderLines(std::string_view headerText, std::string& block);

}  // namespace bv::shell
