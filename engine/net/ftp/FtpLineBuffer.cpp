#include "engine/net/ftp/FtpLineBuffer.h"

#include <cstring>

#include "engine/net/ftp/FtpParse.h"

namespace bv::net {

FtpLineBuffer::FtpLineBuffer(size_t size) : buf_(size) {}

void FtpLineBuffer::resize(size_t size) {
  if (count() != 0) throw EFtpCtrlSocketException("Data in buffer, can't change size");
  if (size == buf_.size()) return;
  buf_.assign(size, 0);
  begin_ = end_ = scanned_ = 0;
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
  return buf_.size() > end_ + 1 ? buf_.size() - end_ - 1 : 0;
}

void FtpLineBuffer::commit(size_t n) { end_ += n; }

bool FtpLineBuffer::next(std::string& line) {
  const char* base = buf_.data() + begin_;
  const size_t held = end_ - begin_;
  const void* lf = held > scanned_ ? std::memchr(base + scanned_, '\n', held - scanned_) : nullptr;
  if (!lf) {
    scanned_ = held;
    if (buf_.size() < 2 || held < buf_.size() - 1) return false;
    // Full without a line end: the whole content becomes the overflow line.
    line = "OVER";
    begin_ = end_ = scanned_ = 0;
    return true;
  }
  const size_t i = static_cast<const char*>(lf) - base;
  size_t len = i;
  if (i > 1 && base[i - 1] == '\r') len = i - 1;
  line.assign(base, len);
  begin_ += i + 1;
  scanned_ = 0;
  if (begin_ == end_) begin_ = end_ = 0;
  return true;
}

}  // namespace bv::net
