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
// Threads: a buffer belongs to one log writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

inline constexpr size_t kLogBatchLines = 32;

void BufferLogLine(int fd, std::string_view line, std::vector<std::string>& buffer);
void FlushLogLines(int fd, std::vector<std::string>& buffer);

bool HasHeaderField(std::string_view block, std::string_view name);
void SetHeaderField(std::string_view name, std::string_view value, std::string& block,
                    bool replace = false);
void MergeHeaderLines(std::string_view headerText, std::string& block);

}  // namespace bv::shell
