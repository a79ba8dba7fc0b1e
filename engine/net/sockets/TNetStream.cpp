/*
 * Implements the three stream kinds declared in TNetStream.h: a file-descriptor stream over read,
 * write, lseek and fstat, an owned growable memory stream, and a read-only shared memory stream.
 * The two memory streams share the helpers in the anonymous namespace, so they read, seek and
 * slice by the same rules. The base class finds a stream's size by seeking, and its slice methods
 * answer false, so a sender falls back to Read.
 */
#include "engine/net/sockets/TNetStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace bv::net {

// The end comes from seeking to SEEK_END, and the saved position is then restored. A stream that
// cannot report its position answers -1 without seeking. The result of the restoring seek is not
// checked.
int64_t TNetStream::Size() {
  const int64_t pos = Seek(0, SEEK_CUR);
  if (pos < 0) return -1;
  const int64_t end = Seek(0, SEEK_END);
  Seek(pos, SEEK_SET);
  return end;
}

bool TNetStream::FileSlice(int& /*fd*/, int64_t& /*offset*/, int64_t& /*count*/) { return false; }

bool TNetStream::MemorySlice(const char*& /*data*/, int64_t& /*count*/) { return false; }

// ---- file ------------------------------------------------------------------------

TNetFileStream::~TNetFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TNetFileStream::Read(void* buf, size_t len) {
  for (;;) {
    // A read interrupted by a signal is retried. A short read is returned as it is.
    const ssize_t n = ::read(fd_, buf, len);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Loops until every byte is written. A write that fails or returns 0 makes the whole call return
// -1, so bytes already written before it go unreported.
int64_t TNetFileStream::Write(const void* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd_, static_cast<const char*>(buf) + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TNetFileStream::Seek(int64_t offset, int origin) {
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), origin);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TNetFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Offered only for regular files. The count is clamped at 0, so with a size of 100 and a position
// of 120 it answers true with a count of 0.
bool TNetFileStream::FileSlice(int& fd, int64_t& offset, int64_t& count) {
  struct stat st {};
  const int64_t pos = Seek(0, SEEK_CUR);
  if (pos < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fd = fd_;
  offset = pos;
  count = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - pos);
  return true;
}

// ---- memory ------------------------------------------------------------------------

namespace {

// The reading of bytes in memory at a position, for the owned and the shared stream.
bool sliceAt(std::string_view bytes, size_t pos, const char*& data, int64_t& count) {
  // A position past the end is clamped to the end, which gives a count of 0. The result is always
  // true.
  const size_t at = std::min(pos, bytes.size());
  data = bytes.data() + at;
  count = static_cast<int64_t>(bytes.size() - at);
  return true;
}

int64_t readAt(std::string_view bytes, size_t& pos, void* buf, size_t len) {
  // With 10 bytes, position 8 and len 5, this copies 2 bytes and leaves pos at 10. At or past the
  // end it copies nothing.
  const size_t n = pos < bytes.size() ? std::min(len, bytes.size() - pos) : 0;
  if (n > 0) std::memcpy(buf, bytes.data() + pos, n);
  pos += n;
  return static_cast<int64_t>(n);
}

// Any origin other than SEEK_CUR or SEEK_END counts as SEEK_SET. Only a negative result is
// refused, and pos is then left unchanged. A position past the end is accepted.
int64_t seekIn(size_t size, size_t& pos, int64_t offset, int origin) {
  const int64_t base = origin == SEEK_CUR ? static_cast<int64_t>(pos)
                       : origin == SEEK_END ? static_cast<int64_t>(size)
                                            : 0;
  if (base + offset < 0) return -1;
  pos = static_cast<size_t>(base + offset);
  return static_cast<int64_t>(pos);
}

}  // namespace

bool TNetMemoryStream::MemorySlice(const char*& data, int64_t& count) { return sliceAt(data_, pos_, data, count); }

int64_t TNetMemoryStream::Read(void* buf, size_t len) { return readAt(data_, pos_, buf, len); }

// A position past the end is first filled up to pos with NUL bytes. Then up to len existing bytes
// are overwritten and the rest are appended. With "abcdef", pos 4 and "XYZ", the result is
// "abcdXYZ" with pos 7.
int64_t TNetMemoryStream::Write(const void* buf, size_t len) {
  if (pos_ > data_.size()) data_.resize(pos_);
  data_.replace(pos_, std::min(len, data_.size() - pos_), static_cast<const char*>(buf), len);
  pos_ += len;
  return static_cast<int64_t>(len);
}

int64_t TNetMemoryStream::Seek(int64_t offset, int origin) { return seekIn(data_.size(), pos_, offset, origin); }

// ---- shared memory -----------------------------------------------------------------

bool TNetSharedStream::MemorySlice(const char*& data, int64_t& count) { return sliceAt(*data_, pos_, data, count); }

int64_t TNetSharedStream::Read(void* buf, size_t len) { return readAt(*data_, pos_, buf, len); }

int64_t TNetSharedStream::Seek(int64_t offset, int origin) { return seekIn(data_->size(), pos_, offset, origin); }

}  // namespace bv::net
