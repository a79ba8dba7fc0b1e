/*
 * Parses a Range header value into a list of ranges, maps each range onto a document size as a
 * half-open span, and checks whether a list is small and non-overlapping enough to serve.
 * InitFromString fills the list, Span decides each range's bytes, Bounded compares the spans, and
 * CreateRangeStream hands the list to a range stream that builds the body.
 */
#include "engine/net/http/HttpRange.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/net/http/HttpRangeStream.h"

namespace bv::net {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A non-empty run of decimal digits; a value past 64 bits saturates.
bool parsePosition(std::string_view s, int64_t& value) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    // Saturates instead of overflowing: the check compares v with the largest value that still
    // takes one more digit d.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  value = v;
  return true;
}

}  // namespace

// ---- THttpRange -------------------------------------------------------------------

std::string THttpRange::GetContentRangeString(int64_t CompleteSize) const {
  std::string s;
  if (RangeFrom < 0)
    s = std::to_string(CompleteSize - RangeTo) + "-" + std::to_string(CompleteSize - 1);
  else if (RangeTo < 0)
    s = std::to_string(RangeFrom) + "-" + std::to_string(CompleteSize - 1);
  else
    s = std::to_string(RangeFrom) + "-" + std::to_string(RangeTo);
  return s + "/" + std::to_string(CompleteSize);
}

bool THttpRange::Span(int64_t size, int64_t& start, int64_t& end) const {
  if (RangeFrom < 0 && RangeTo > 0) {  // the last RangeTo bytes
    // A suffix longer than the document is not shortened to the whole document: start -1 makes it
    // unservable. With size 1000, "-100" gives [900, 1000).
    start = RangeTo > size ? -1 : size - RangeTo;
    end = size;
  } else if (RangeTo < 0) {  // from RangeFrom to the end
    start = RangeFrom;
    end = size;
  } else {
    start = RangeFrom;
    // Adding 1 to a saturated position would overflow, so it stays kMax and fails the end <= size
    // test.
    end = RangeTo == kMax ? kMax : RangeTo + 1;
  }
  // With size 500, "500-" gives start 500 and end 500, refused by start < end.
  return start >= 0 && start <= size && end <= size && start < end;
}

// ---- THttpRangeList ------------------------------------------------------------------

void THttpRangeList::InitFromString(std::string_view value) {
  Clear();
  // Only byte ranges are served: any other unit (or no "=" after it) leaves the list empty.
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size()) return;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return;
  }
  value.remove_prefix(kUnit.size());
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view item = trim(value.substr(0, comma));
    const std::size_t dash = item.find('-');
    if (dash != std::string_view::npos) {
      const std::string_view first = trim(item.substr(0, dash));
      const std::string_view last = trim(item.substr(dash + 1));
      THttpRange r;
      const bool okFirst = first.empty() || parsePosition(first, r.RangeFrom);
      const bool okLast = last.empty() || parsePosition(last, r.RangeTo);
      // "-" alone, or a side that is not all digits, drops only this item; the other items are
      // still read.
      if (okFirst && okLast && !(first.empty() && last.empty())) items_.push_back(r);
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

bool THttpRangeList::Bounded(int64_t completeSize) const {
  if (items_.size() > kMaxRanges) return false;
  std::vector<std::pair<int64_t, int64_t>> spans;
  spans.reserve(items_.size());
  for (const THttpRange& r : items_) {
    int64_t start, end;
    // Unservable ranges are left out of the overlap check.
    if (r.Span(completeSize, start, end)) spans.emplace_back(start, end);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return false;
  return true;
}

std::unique_ptr<THttpRangeStream> THttpRangeList::CreateRangeStream(std::unique_ptr<TNetStream>& source,
                                                                    std::string_view ContentType,
                                                                    int64_t /*CompleteSize*/) const {
  auto stream = std::make_unique<THttpRangeStream>();
  // On failure source was not moved from, so the caller still owns it.
  if (!stream->InitRangeStream(source, *this, ContentType)) return nullptr;
  return stream;
}

}  // namespace bv::net
