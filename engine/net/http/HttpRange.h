// THttpRange / THttpRangeList: the byte ranges of a request's Range header.
//
//   THttpRangeList ranges;
//   ranges.InitFromString("bytes=0-99,-100");          // two ranges
//   if (ranges.Valid() && ranges.Bounded(size)) {
//     auto s = ranges.CreateRangeStream(file, "text/plain", size);   // none: 416
//   }
//
// Parsing: the value must start with the unit "bytes" (in any case) and "="; a value
// in any other unit is ignored whole (RFC 9110: a server ignores a range unit it does
// not know), so the whole document is sent. The rest is split at commas; each item is "first-last" with either side empty but not both.
// Items that are not of that form, or whose positions are not decimal numbers, are left
// out; a number too large for 64 bits counts as the largest one (and so lies past any
// end). A range keeps -1 for a missing position: "-N" (the last N bytes) has RangeFrom
// -1, "N-" (from N to the end) RangeTo -1.
//
// A span is servable only when it lies within the document: positions past the end are
// not shortened. A list with one range that is not servable cannot be served at all.
//
// Bounded says whether a list is worth serving as ranges: at most kMaxRanges ranges and
// no two servable spans overlapping (so the answer is never longer than the document
// plus its part headers). A list that is not bounded is ignored and the whole document
// sent.
//
// Plain values; a list belongs to one connection and is used on its thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bv::net {

class TNetStream;
class THttpRangeStream;

// The boundary of multipart/byteranges answers (the brackets belong to it).
inline constexpr std::string_view kHttpRangeBoundary = "[lka9uw3et5vxybtp87ghq23dpu7djv84nhls9p]";
// Ranges a request may ask for before its Range header is ignored.
inline constexpr std::size_t kMaxRanges = 100;

class THttpRange {
 public:
  int64_t RangeFrom = -1;
  int64_t RangeTo = -1;

  void SetRangeFrom(int64_t value) { RangeFrom = value; }
  void SetRangeTo(int64_t value) { RangeTo = value; }
  void Assign(const THttpRange& other) { *this = other; }

  // "first-last/complete" for the Content-Range header, after "bytes ".
  std::string GetContentRangeString(int64_t CompleteSize) const;
  // The bytes of the range in a document of size bytes, end exclusive; true when they
  // can be served (0 <= start < end <= size).
  bool Span(int64_t size, int64_t& start, int64_t& end) const;
};

class THttpRangeList {
 public:
  // Replaces the list by the ranges of a Range header value.
  void InitFromString(std::string_view value);
  bool Valid() const { return !items_.empty(); }
  void Clear() { items_.clear(); }
  void Assign(const THttpRangeList& other) { items_ = other.items_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // Throws std::out_of_range for an index outside the list.
  const THttpRange& GetItems(int index) const { return items_.at(static_cast<size_t>(index)); }
  void SetItems(int index, const THttpRange& range) { items_.at(static_cast<size_t>(index)) = range; }
  void Add(const THttpRange& range) { items_.push_back(range); }

  // See the header comment.
  bool Bounded(int64_t completeSize) const;

  // A stream of the requested parts of source, or none when a range cannot be served
  // (the source then stays with the caller). On success the range stream owns source.
  // CompleteSize is not used: the source's own size counts.
  std::unique_ptr<THttpRangeStream> CreateRangeStream(std::unique_ptr<TNetStream>& source,
                                                      std::string_view ContentType,
                                                      int64_t CompleteSize) const;

 private:
  std::vector<THttpRange> items_;
};

}  // namespace bv::net
