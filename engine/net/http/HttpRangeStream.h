// THttpRangeStream: a read-only stream of the requested byte ranges of a source stream
// (a file). One range gives exactly that slice; several give a multipart/byteranges body:
//
//   --BOUNDARY CRLF Content-Type: T CRLF Content-Range: bytes a-b/S CRLF CRLF <slice 1>
//   CRLF --BOUNDARY CRLF ... <slice 2> ... CRLF --BOUNDARY-- CRLF CRLF
//
// The body is never assembled: the stream is a list of parts (THttpPartStream), each a
// window on a stream (the source, or a small memory stream holding a part header), read
// on demand. The bytes of a slice come from the source through FileSlice, so a sender can
// pass them to the kernel unread.
//
// A source that yields fewer bytes than its size promised (a file that shrank) ends the
// read there: Read returns what it has, the caller sees the body end early.
//
// Owned by the connection that sends it (as its DocStream), used on its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/net/sockets/TNetStream.h"

namespace bv::net {

class THttpRangeList;

// One part of a range stream: the bytes [StartPos, EndPos) of Stream, found at Offset
// within the range stream.
struct THttpPartStream {
  TNetStream* Stream = nullptr;
  int64_t StartPos = 0;
  int64_t EndPos = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
  std::unique_ptr<TNetStream> Owned;  // a part header's own stream
};

class THttpRangeStream : public TNetStream {
 public:
  THttpRangeStream() = default;
  ~THttpRangeStream() override;
  THttpRangeStream(const THttpRangeStream&) = delete;
  THttpRangeStream& operator=(const THttpRangeStream&) = delete;

  // Builds the parts for ranges over source. On success the stream owns source (moved
  // from the argument); on failure (no range, or one not servable) source stays with
  // the caller and the stream is empty.
  bool InitRangeStream(std::unique_ptr<TNetStream>& source, const THttpRangeList& ranges,
                       std::string_view ContentType);

  // A window on a stream the range stream does not own (the source).
  void AddPartStream(TNetStream* stream, int64_t StartPos, int64_t EndPos);
  // A window on a stream the range stream owns from now on (a part header).
  void AddPartStream(std::unique_ptr<TNetStream> stream, int64_t StartPos, int64_t EndPos);
  void ClearPartStreams();
  int PartStreamsCount() const { return static_cast<int>(parts_.size()); }
  const THttpPartStream& GetPartStreams(int index) const { return parts_.at(static_cast<size_t>(index)); }
  void CalculateOffsets();

  int64_t Read(void* buf, size_t len) override;
  // Throws std::runtime_error("Stream is readonly").
  int64_t Write(const void* buf, size_t len) override;
  // No bounds are enforced: a read outside the stream returns 0.
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return size_; }
  bool FileSlice(int& fd, int64_t& offset, int64_t& count) override;

  int64_t Position() const { return position_; }
  TNetStream* SourceStream() const { return source_.get(); }

 private:
  // Index of the part holding byte pos, or -1.
  int PartAt(int64_t pos) const;

  std::unique_ptr<TNetStream> source_;
  std::vector<THttpPartStream> parts_;
  int64_t position_ = 0;
  int64_t size_ = 0;
};

}  // namespace bv::net
