// TNetStream: the byte streams that protocol components send from or receive into
// (an FTP transfer, the body of an HTTP answer): a file descriptor, bytes in memory, or
// a derived stream that computes its bytes (an HTTP range stream, a cache entry).
//
// Positions and sizes are 64-bit. Read returns the bytes copied, 0 at the end and -1
// with errno on failure; a read that returns fewer bytes than asked is not an error by
// itself (the caller decides whether the stream ended early).
//
// FileSlice lets a sender hand the bytes at the current position to the kernel (sendfile)
// instead of copying them: a stream whose next bytes lie in a file says which file,
// where and how many. The sender then moves the position on with Seek.
//
// A stream is owned by one object (a connection, a transfer) and used on its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bv::net {

class TNetStream {
 public:
  virtual ~TNetStream() = default;
  // Bytes read (0 at the end) or -1 with errno.
  virtual int64_t Read(void* buf, size_t len) = 0;
  // Bytes written or -1.
  virtual int64_t Write(const void* buf, size_t len) = 0;
  // New position or -1 (origin: SEEK_SET, SEEK_CUR, SEEK_END).
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  // Size in bytes, the position left unchanged; -1 when unknown.
  virtual int64_t Size();
  // True when the bytes from the current position on come from the file fd: count bytes
  // at offset. False when they must be read.
  virtual bool FileSlice(int& fd, int64_t& offset, int64_t& count);
  // True when the bytes from the current position on lie in memory that stays where it
  // is while the stream lives and is not written: count bytes at data. False when they
  // must be read.
  virtual bool MemorySlice(const char*& data, int64_t& count);
};

// A file descriptor, owned (closed by the destructor).
class TNetFileStream : public TNetStream {
 public:
  explicit TNetFileStream(int fd) : fd_(fd) {}
  ~TNetFileStream() override;
  TNetFileStream(const TNetFileStream&) = delete;
  TNetFileStream& operator=(const TNetFileStream&) = delete;
  int64_t Read(void* buf, size_t len) override;
  int64_t Write(const void* buf, size_t len) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;
  bool FileSlice(int& fd, int64_t& offset, int64_t& count) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Bytes in memory.
class TNetMemoryStream : public TNetStream {
 public:
  TNetMemoryStream() = default;
  explicit TNetMemoryStream(std::string data) : data_(std::move(data)) {}
  int64_t Read(void* buf, size_t len) override;
  int64_t Write(const void* buf, size_t len) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  bool MemorySlice(const char*& data, int64_t& count) override;
  std::string& Data() { return data_; }
  // Up to `max` bytes from the current position, read in place (Seek moves past them).
  std::string_view Peek(size_t max) const {
    return pos_ < data_.size() ? std::string_view(data_).substr(pos_, max) : std::string_view();
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Bytes in memory that other owners share and nobody writes (a compressed answer sent to
// many clients): read-only, each stream with a position of its own.
class TNetSharedStream : public TNetStream {
 public:
  explicit TNetSharedStream(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  int64_t Read(void* buf, size_t len) override;
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_->size()); }
  bool MemorySlice(const char*& data, int64_t& count) override;

 private:
  std::shared_ptr<const std::string> data_;
  size_t pos_ = 0;
};

}  // namespace bv::net
