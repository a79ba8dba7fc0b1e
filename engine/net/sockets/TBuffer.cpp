/*
 * A fixed-size byte block with two cursors. Write appends as much as fits behind WritePos. Read
 * and Remove consume from ReadPos, and Peek exposes the unread span without consuming it. Both
 * cursors rewind to 0 once the block is empty.
 */
#include "engine/net/sockets/TBuffer.h"

#include <algorithm>
#include <cstring>

namespace bv::net {

TBuffer::TBuffer(int size) { SetBufSize(size); }

void TBuffer::SetBufSize(int size) {
  if (size <= 0) size = kDefaultSize;
  if (size == BufSize_) return;
  size = std::max(size, WritePos);  // never cut buffered bytes
  auto fresh = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
  // Bytes from 0 up to WritePos are copied unchanged, so ReadPos and WritePos still point at the
  // same data after the resize.
  if (WritePos > ReadPos && Data) std::memcpy(fresh.get(), Data.get(), static_cast<size_t>(WritePos));
  Data = std::move(fresh);
  BufSize_ = size;
}

int TBuffer::Write(const void* data, int length) {
  int room = BufSize_ - WritePos;
  if (room <= 0 || length <= 0) return 0;
  int n = std::min(room, length);
  std::memcpy(Data.get() + WritePos, data, static_cast<size_t>(n));
  WritePos += n;
  return n;
}

int TBuffer::Read(void* data, int length) {
  int n = std::min(length, GetBufUsed());
  if (n <= 0) return 0;
  std::memcpy(data, Data.get() + ReadPos, static_cast<size_t>(n));
  return Remove(n);
}

const char* TBuffer::Peek(int& length) const {
  length = GetBufUsed();
  return length > 0 ? Data.get() + ReadPos : nullptr;
}

int TBuffer::Remove(int length) {
  int n = std::min(length, GetBufUsed());
  if (n <= 0) return 0;
  ReadPos += n;
  // All written bytes have been consumed, so the whole block is writable again. With size 1514,
  // writing 1000 and removing 1000 brings Room back to 1514.
  if (ReadPos >= WritePos) ReadPos = WritePos = 0;
  return n;
}

}  // namespace bv::net
