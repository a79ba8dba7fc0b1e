/*
 * Received bytes sit between begin_ and end_; writable() and writePtr() move them to the front,
 * doubling the memory up to the limit while keeping one byte free, and next() looks for a line
 * feed from where its last search stopped. Memory goes back to the start size after an overflow or
 * a drained long line.
 */
#include "engine/net/ftp/FtpLineBuffer.h"

#include <algorithm>
#include <cstring>

#include "engine/net/ftp/FtpParse.h"

namespace bv::net {

// Memory starts at the smaller of the limit and kStartBytes: a limit of 2048 starts with 256
// bytes.
FtpLineBuffer::FtpLineBuffer(size_t size) : limit_(size), buf_(std::min(size, kStartBytes)) {}

void FtpLineBuffer::resize(size_t size) {
  if (count() != 0) throw EFtpCtrlSocketException("Data in buffer, can't change size");
  if (size == limit_) return;
  limit_ = size;
  begin_ = end_ = scanned_ = 0;
  shrink();
}

void FtpLineBuffer::shrink() {
  const size_t start = std::min(limit_, kStartBytes);
  if (buf_.size() != start) std::vector<char>(start).swap(buf_);
}

void FtpLineBuffer::compact() {
  if (begin_ == 0) return;
  std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

char* FtpLineBuffer::writePtr() {
  compact();
  return buf_.data() + end_;
}

size_t FtpLineBuffer::writable() {
  compact();
  // Grows only when at most one byte is free: 256 bytes with end_ at 255 become 512, capped at
  // limit_.
  if (end_ + 1 >= buf_.size() && buf_.size() < limit_) buf_.resize(std::min(limit_, buf_.size() * 2));
  return buf_.size() > end_ + 1 ? buf_.size() - end_ - 1 : 0;
}

void FtpLineBuffer::commit(size_t n) { end_ += n; }

bool FtpLineBuffer::next(std::string& line) {
  const char* base = buf_.data() + begin_;
  const size_t held = end_ - begin_;
  // Starts after scanned_, so bytes already searched are not searched again when more arrive.
  const void* lf = held > scanned_ ? std::memchr(base + scanned_, '\n', held - scanned_) : nullptr;
  if (!lf) {
    scanned_ = held;
    // Holding limit_-1 bytes means full, since writable() keeps the last byte: with 2048, 2047
    // bytes and no LF make the overflow line.
    if (limit_ < 2 || held < limit_ - 1) return false;
    // Full without a line end: the whole content becomes the overflow line.
    line = "OVER";
    begin_ = end_ = scanned_ = 0;
    shrink();
    return true;
  }
  const size_t i = static_cast<const char*>(lf) - base;
  size_t len = i;
  if (i > 1 && base[i - 1] == '\r') len = i - 1;
  line.assign(base, len);
  begin_ += i + 1;
  scanned_ = 0;
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // Shrinks only when the memory grew past the start size.
    if (buf_.size() > kStartBytes) shrink();
  }
  return true;
}

}  // namespace bv::net
