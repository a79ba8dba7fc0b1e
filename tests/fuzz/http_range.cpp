// Fuzzes the Range value against a small document: the parsed ranges keep their form,
// a bounded list never asks for more bytes than the document has, and a range stream,
// read in blocks whose sizes come from the input, yields exactly its size, and for one
// range exactly that slice of the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/net/http/HttpRange.h"
#include "engine/net/http/HttpRangeStream.h"

using namespace bv::net;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t docSize = data[0] * 8u;
  const std::size_t block = 1 + data[1] % 97;
  const std::string_view value(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string doc(docSize, '\0');
  for (std::size_t i = 0; i < docSize; ++i) doc[i] = static_cast<char>(i * 31 + 7);

  THttpRangeList ranges;
  ranges.InitFromString(value);
  int64_t servedBytes = 0;
  for (int i = 0; i < ranges.Count(); ++i) {
    const THttpRange& r = ranges.GetItems(i);
    check(r.RangeFrom >= -1 && r.RangeTo >= -1 && !(r.RangeFrom < 0 && r.RangeTo < 0));
    int64_t start, end;
    if (r.Span(static_cast<int64_t>(docSize), start, end)) {
      check(0 <= start && start < end && end <= static_cast<int64_t>(docSize));
      servedBytes += end - start;
    }
  }
  const bool bounded = ranges.Bounded(static_cast<int64_t>(docSize));
  if (bounded) check(servedBytes <= static_cast<int64_t>(docSize) && ranges.Count() <= static_cast<int>(kMaxRanges));
  if (!bounded) return 0;

  std::unique_ptr<TNetStream> source = std::make_unique<TNetMemoryStream>(doc);
  auto stream = ranges.CreateRangeStream(source, "text/plain", static_cast<int64_t>(docSize));
  if (!stream) {
    check(source != nullptr);
    return 0;
  }
  std::string out, buf(block, '\0');
  for (int64_t n; (n = stream->Read(buf.data(), block)) > 0;) out.append(buf.data(), static_cast<std::size_t>(n));
  check(static_cast<int64_t>(out.size()) == stream->Size());
  if (ranges.Count() == 1) {
    int64_t start, end;
    ranges.GetItems(0).Span(static_cast<int64_t>(docSize), start, end);
    check(out == doc.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  return 0;
}
