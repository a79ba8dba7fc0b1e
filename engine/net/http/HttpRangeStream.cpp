/*
 * Builds a read-only body out of windows on other streams: InitRangeStream turns each requested
 * range into a window on the source, adding memory-stream part headers and a closing boundary when
 * there are several ranges. CalculateOffsets then places every window end to end, and Read, Seek
 * and FileSlice locate the window holding the current position with PartAt. The source is owned
 * only once every range has been accepted.
 */
#include "engine/net/http/HttpRangeStream.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/net/http/HttpRange.h"

namespace bv::net {

THttpRangeStream::~THttpRangeStream() = default;

bool THttpRangeStream::InitRangeStream(std::unique_ptr<TNetStream>& source, const THttpRangeList& ranges,
                                       std::string_view ContentType) {
  // Resets everything so a failed or repeated call leaves an empty stream.
  ClearPartStreams();
  position_ = 0;
  size_ = 0;
  if (!source || !ranges.Valid()) return false;
  const int64_t total = source->Size();
  if (total < 0) return false;
  const bool multi = ranges.Count() > 1;
  for (int i = 0; i < ranges.Count(); ++i) {
    const THttpRange& r = ranges.GetItems(i);
    if (multi) {
      std::string head;
      // The CRLF ending the previous slice belongs to the next part header.
      if (i > 0) head += "\r\n";
      head += "--";
      head += kHttpRangeBoundary;
      head += "\r\nContent-Type: ";
      head += ContentType;
      head += "\r\nContent-Range: bytes ";
      head += r.GetContentRangeString(total);
      head += "\r\n\r\n";
      const auto len = static_cast<int64_t>(head.size());
      AddPartStream(std::make_unique<TNetMemoryStream>(std::move(head)), 0, len);
    }
    int64_t start, end;
    // One unservable range fails the whole stream; the windows are cleared and source is left with
    // the caller.
    if (!r.Span(total, start, end)) {
      ClearPartStreams();
      return false;
    }
    // Every slice shares the one source stream, which is why Read seeks before each read.
    AddPartStream(source.get(), start, end);
  }
  if (multi) {
    std::string tail = "\r\n--";
    tail += kHttpRangeBoundary;
    tail += "--\r\n\r\n";
    const auto len = static_cast<int64_t>(tail.size());
    AddPartStream(std::make_unique<TNetMemoryStream>(std::move(tail)), 0, len);
  }
  // Offsets must exist before any read; PartAt depends on them.
  CalculateOffsets();
  // Taken only now, so a failed build never takes the source.
  source_ = std::move(source);
  return true;
}

void THttpRangeStream::AddPartStream(TNetStream* stream, int64_t StartPos, int64_t EndPos) {
  THttpPartStream p;
  p.Stream = stream;
  p.StartPos = StartPos;
  p.EndPos = EndPos;
  parts_.push_back(std::move(p));
}

void THttpRangeStream::AddPartStream(std::unique_ptr<TNetStream> stream, int64_t StartPos, int64_t EndPos) {
  // The pointer is taken before the move; Owned then keeps the header stream alive as long as its
  // part.
  TNetStream* raw = stream.get();
  AddPartStream(raw, StartPos, EndPos);
  parts_.back().Owned = std::move(stream);
}

void THttpRangeStream::ClearPartStreams() { parts_.clear(); }

void THttpRangeStream::CalculateOffsets() {
  int64_t offset = 0;
  for (THttpPartStream& p : parts_) {
    p.Offset = offset;
    p.Size = p.EndPos - p.StartPos;
    offset += p.Size;
  }
  size_ = offset;
}

int THttpRangeStream::PartAt(int64_t pos) const {
  // Parts are in offset order: a binary search finds the first whose end lies past pos.
  const auto it = std::upper_bound(parts_.begin(), parts_.end(), pos,
                                   [](int64_t p, const THttpPartStream& part) { return p < part.Offset + part.Size; });
  // Past the last part (pos >= size) there is no part: -1.
  return it == parts_.end() ? -1 : static_cast<int>(it - parts_.begin());
}

int64_t THttpRangeStream::Read(void* buf, size_t len) {
  // A position before the start or at or past the end reads nothing.
  if (position_ < 0 || size_ - position_ <= 0) return 0;
  auto* out = static_cast<char*>(buf);
  size_t copied = 0;
  int index = PartAt(position_);
  while (copied < len && index >= 0 && index < PartStreamsCount()) {
    const THttpPartStream& p = parts_[static_cast<size_t>(index)];
    const int64_t inPart = position_ - p.Offset;
    const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len - copied), p.Size - inPart));
    if (want > 0) {
      // The source is shared by several slices, so its position must be set for each piece read.
      if (p.Stream->Seek(p.StartPos + inPart, SEEK_SET) < 0) break;
      const int64_t n = p.Stream->Read(out + copied, want);
      if (n <= 0) break;
      copied += static_cast<size_t>(n);
      position_ += n;
      if (static_cast<size_t>(n) < want) break;  // the source ended early
    }
    // The next part is read from its own start, since position_ now equals its offset.
    ++index;
  }
  return static_cast<int64_t>(copied);
}

int64_t THttpRangeStream::Write(const void* /*buf*/, size_t /*len*/) {
  throw std::runtime_error("Stream is readonly");
}

int64_t THttpRangeStream::Seek(int64_t offset, int origin) {
  // Positions are not clamped; Read and FileSlice handle out-of-range positions.
  if (origin == SEEK_SET)
    position_ = offset;
  else if (origin == SEEK_CUR)
    position_ += offset;
  else
    position_ = size_ + offset;
  return position_;
}

bool THttpRangeStream::FileSlice(int& fd, int64_t& offset, int64_t& count) {
  const int index = position_ >= 0 ? PartAt(position_) : -1;
  if (index < 0) return false;
  const THttpPartStream& p = parts_[static_cast<size_t>(index)];
  const int64_t inPart = position_ - p.Offset;
  int64_t fileCount = 0;
  if (p.Stream->Seek(p.StartPos + inPart, SEEK_SET) < 0 || !p.Stream->FileSlice(fd, offset, fileCount))
    return false;
  // The file may offer more than this part holds: at inPart 10 of a 100-byte part, at most 90
  // bytes are reported.
  count = std::min(fileCount, p.Size - inPart);
  return true;
}

}  // namespace bv::net
