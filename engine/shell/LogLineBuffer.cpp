/*
 * Gathers log lines into one buffer that is written with write(2), and keeps a process-wide reopen
 * counter. It also edits CR LF header blocks: finding a field by name after the status line,
 * adding or replacing one, and merging a program's own header lines into the block.
 * MergeHeaderLines goes through SetHeaderField, which goes through findField.
 */
#include "engine/shell/LogLineBuffer.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

// Only ever grows. RequestLogReopen adds one and LogReopenGeneration reads it, both relaxed, since
// the counter guards no other data.
std::atomic<uint64_t> gReopenGeneration{0};

}  // namespace

void RequestLogReopen() { gReopenGeneration.fetch_add(1, std::memory_order_relaxed); }

uint64_t LogReopenGeneration() { return gReopenGeneration.load(std::memory_order_relaxed); }

void BufferLogLine(int fd, std::string_view line, LogLineBatch& buffer) {
  // Flushing first keeps at most 32 lines waiting: the 33rd call writes the first 32, then starts
  // a new batch with its own line.
  if (buffer.lines >= kLogBatchLines) FlushLogLines(fd, buffer);
  buffer.bytes.append(line).append("\r\n");
  ++buffer.lines;
}

void FlushLogLines(int fd, LogLineBatch& buffer) {
  // With no open file (fd < 0) the lines are dropped, because the buffer is emptied below in
  // either case.
  if (fd >= 0 && buffer.lines > 0) {
    const std::string& batch = buffer.bytes;
    size_t done = 0;
    while (done < batch.size()) {
      ssize_t n = ::write(fd, batch.data() + done, batch.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // write failures lose the batch, as for any log
      done += static_cast<size_t>(n);
    }
  }
  buffer.bytes.clear();
  buffer.lines = 0;
}

namespace {

// Start of the line holding field name, or npos. Lines are CR LF separated; the first
// line is the status line and never a field.
size_t findField(std::string_view block, std::string_view name) {
  // Starting after the first CR LF skips the status line. A block with no CR LF has no fields.
  size_t pos = block.find("\r\n");
  while (pos != std::string_view::npos) {
    size_t start = pos + 2;
    size_t end = block.find("\r\n", start);
    std::string_view line = block.substr(start, end == std::string_view::npos ? block.npos : end - start);
    size_t colon = line.find(':');
    // The name is trimmed and compared without case, so "content-length :" matches
    // "Content-Length".
    if (colon != std::string_view::npos && SameText(Trim(line.substr(0, colon)), name)) return start;
    pos = end;
  }
  return std::string_view::npos;
}

}  // namespace

bool HasHeaderField(std::string_view block, std::string_view name) {
  return findField(block, name) != std::string_view::npos;
}

void SetHeaderField(std::string_view name, std::string_view value, std::string& block,
                    bool replace) {
  // A CR, LF or NUL would split the field and let a program inject header lines.
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
      value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return;
  size_t existing = findField(block, name);
  if (existing != std::string::npos) {
    if (!replace) return;
    size_t end = block.find("\r\n", existing);
    block.erase(existing, end == std::string::npos ? std::string::npos : end + 2 - existing);
  }
  // A block that ends in its empty line loses one CR LF, so the new field follows the last field:
  // "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" becomes "...A: b\r\n", and then "X: y\r\n" is added.
  if (block.size() > 4 && block.compare(block.size() - 4, 4, "\r\n\r\n") == 0)
    block.erase(block.size() - 2);
  std::string line(name);
  line += ": ";
  line.append(value);
  line += "\r\n";
  // Content-Length goes directly after the status line, not at the end; a replaced one moves there
  // too.
  if (SameText(name, "content-length")) {
    size_t first = block.find("\r\n");
    if (first != std::string::npos) {
      block.insert(first + 2, line);
      return;
    }
  }
  block += line;
}

void MergeHeaderLines(std::string_view headerText, std::string& block) {
  std::string_view work = headerText;
  for (;;) {
    size_t eol = work.find("\r\n");
    // The empty line that ends the program's header, or a last line without CR LF, stops the
    // merge.
    if (eol == std::string_view::npos || eol == 0) return;
    std::string_view line = work.substr(0, eol);
    work.remove_prefix(eol + 2);
    if (line.size() > 4 && StartsWithText(line, "HTTP")) {
      // The program's status line replaces the block's own: one status line only.
      size_t first = block.find("\r\n");
      if (first != std::string::npos && StartsWithText(block, "HTTP"))
        block.replace(0, first, line);
      else
        block = std::string(line) + "\r\n" + block;
      continue;
    }
    size_t sep = line.find(": ");
    // A field needs ": " with a name before it and a value after it, so "X-A:b" and "X-A: " are
    // skipped. The block's own fields are kept, since replace stays false.
    if (sep == std::string_view::npos || sep == 0 || sep + 2 >= line.size()) continue;
    SetHeaderField(line.substr(0, sep), line.substr(sep + 2), block);
  }
}

}  // namespace bv::shell
