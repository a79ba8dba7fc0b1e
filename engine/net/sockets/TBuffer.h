// One block of a socket's send buffer. Data is appended at WritePos and taken
// from ReadPos; when the block empties both positions return to 0 so that the
// block is reused from its start. Owned by its socket's send list.
#pragma once

#include <cstdint>
#include <memory>

namespace bv::net {

class TBuffer {
 public:
  static constexpr int kDefaultSize = 1514;  // size used for a requested size <= 0

  explicit TBuffer(int size);

  void SetBufSize(int size);
  int Write(const void* data, int length);  // bytes stored
  int Read(void* data, int length);         // bytes copied out
  const char* Peek(int& length) const;      // first unread byte, BufUsed in length
  int Remove(int length);                   // bytes dropped
  int GetBufUsed() const { return WritePos - ReadPos; }
  int BufSize() const { return BufSize_; }
  int Room() const { return BufSize_ - WritePos; }

  int WritePos = 0;
  int ReadPos = 0;

 private:
  std::unique_ptr<char[]> Data;
  int BufSize_ = 0;
};

}  // namespace bv::net
