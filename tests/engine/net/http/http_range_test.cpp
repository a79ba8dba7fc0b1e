// Byte ranges: parsing a Range value, the servable spans and Content-Range texts, the
// limits that keep an answer bounded, and the bytes of single and multipart range
// streams read in blocks (including a source that ends early).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/http/HttpRange.h"
#include "engine/net/http/HttpRangeStream.h"

namespace bv::net {
namespace {

std::string Ranges(std::string_view value) {
  THttpRangeList l;
  l.InitFromString(value);
  std::string out;
  for (int i = 0; i < l.Count(); ++i)
    out += (i ? "," : "") + std::to_string(l.GetItems(i).RangeFrom) + ":" + std::to_string(l.GetItems(i).RangeTo);
  return out;
}

TEST(HttpRange, ParsesItemsAndLeavesOutTheUnreadable) {
  const struct {
    const char* value;
    const char* ranges;  // from:to per range, -1 for a missing position
  } kCases[] = {
      {"bytes=0-99", "0:99"},
      {"bytes=500-", "500:-1"},
      {"bytes=-200", "-1:200"},
      {"bytes=0-0,-1", "0:0,-1:1"},
      {"bytes= 1 - 2 ,\t3-4 ", "1:2,3:4"},
      {"BYTES=0-9", "0:9"},        // the unit in any case
      {"items=0-9", ""},           // another unit: the header is ignored
      {"bytes 0-9", ""},           // no "=" after the unit
      {"bytes:0-9", ""},
      {"byte=0-10", ""},           // a unit of five characters (once read as the suffix -10)
      {"bytes=", ""},
      {"bytes=abc-5,5,-,", ""},    // not numbers, no dash, both empty, empty
      {"bytes=+5-6,0x1-2,5--6", ""},  // decimal digits only
      {"bytes=99999999999999999999999-", "9223372036854775807:-1"},  // saturates
      {"bytes", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Ranges(c.value), c.ranges) << c.value;
}

TEST(HttpRange, SpansAndContentRangeTexts) {
  const struct {
    const char* value;
    int64_t size;
    bool servable;
    int64_t start, end;
    const char* contentRange;
  } kCases[] = {
      {"bytes=0-99", 1000, true, 0, 100, "0-99/1000"},
      {"bytes=500-", 1000, true, 500, 1000, "500-999/1000"},
      {"bytes=-200", 1000, true, 800, 1000, "800-999/1000"},
      {"bytes=999-999", 1000, true, 999, 1000, "999-999/1000"},
      {"bytes=900-1200", 1000, false, 0, 0, ""},  // past the end: not shortened
      {"bytes=-2000", 1000, false, 0, 0, ""},
      {"bytes=-0", 1000, false, 0, 0, ""},
      {"bytes=5-3", 1000, false, 0, 0, ""},
      {"bytes=0-", 0, false, 0, 0, ""},           // nothing to serve in an empty file
      {"bytes=1000-", 1000, false, 0, 0, ""},
      {"bytes=4294967296-4294967305", 5368709120, true, 4294967296, 4294967306,
       "4294967296-4294967305/5368709120"},
      {"bytes=0-99999999999999999999999", 1000, false, 0, 0, ""},
  };
  for (const auto& c : kCases) {
    THttpRangeList l;
    l.InitFromString(c.value);
    ASSERT_EQ(l.Count(), 1) << c.value;
    int64_t start = 0, end = 0;
    EXPECT_EQ(l.GetItems(0).Span(c.size, start, end), c.servable) << c.value;
    if (!c.servable) continue;
    EXPECT_EQ(start, c.start) << c.value;
    EXPECT_EQ(end, c.end) << c.value;
    EXPECT_EQ(l.GetItems(0).GetContentRangeString(c.size), c.contentRange) << c.value;
  }
}

TEST(HttpRange, BoundedRefusesOverlapsAndTooManyRanges) {
  auto bounded = [](const std::string& v, int64_t size) {
    THttpRangeList l;
    l.InitFromString(v);
    return l.Bounded(size);
  };
  EXPECT_TRUE(bounded("bytes=0-9,20-29,-10", 1000));
  EXPECT_FALSE(bounded("bytes=0-9,5-29", 1000));
  EXPECT_FALSE(bounded("bytes=0-,0-", 1000));
  EXPECT_FALSE(bounded("bytes=-600,0-499", 1000));
  EXPECT_TRUE(bounded("bytes=0-9,5000-6000", 1000));  // the second is not servable: 416 decides
  std::string many = "bytes=0-0";
  for (std::size_t i = 1; i < kMaxRanges; ++i) many += "," + std::to_string(i * 2) + "-" + std::to_string(i * 2);
  EXPECT_TRUE(bounded(many, 1000));
  EXPECT_FALSE(bounded(many + ",999-999", 1000));
}

std::string Document(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Reads the whole stream in blocks of the given size.
std::string ReadAll(TNetStream& s, std::size_t block) {
  std::string out, buf(block, '\0');
  for (;;) {
    const int64_t n = s.Read(buf.data(), block);
    if (n <= 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

TEST(HttpRangeStream, OneRangeIsTheSliceItself) {
  const std::string doc = Document(100000);
  std::unique_ptr<TNetStream> src = std::make_unique<TNetMemoryStream>(doc);
  THttpRangeList l;
  l.InitFromString("bytes=10-50009");
  auto rs = l.CreateRangeStream(src, "text/plain", 100000);
  ASSERT_TRUE(rs);
  EXPECT_FALSE(src);  // owned by the range stream now
  EXPECT_EQ(rs->Size(), 50000);
  EXPECT_EQ(rs->PartStreamsCount(), 1);
  EXPECT_EQ(ReadAll(*rs, 8192), doc.substr(10, 50000));  // the last block shorter
  EXPECT_EQ(rs->Read(nullptr, 10), 0);
  rs->Seek(-5, SEEK_END);
  EXPECT_EQ(ReadAll(*rs, 3), doc.substr(50005, 5));
  EXPECT_THROW(rs->Write("x", 1), std::runtime_error);
}

TEST(HttpRangeStream, SeveralRangesMakeAMultipartBody) {
  const std::string doc = Document(1000);
  std::unique_ptr<TNetStream> src = std::make_unique<TNetMemoryStream>(doc);
  THttpRangeList l;
  l.InitFromString("bytes=0-0,-1");
  auto rs = l.CreateRangeStream(src, "text/plain", 1000);
  ASSERT_TRUE(rs);
  const std::string b(kHttpRangeBoundary);
  const std::string expected = "--" + b + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-0/1000\r\n\r\n" +
                               doc.substr(0, 1) + "\r\n--" + b +
                               "\r\nContent-Type: text/plain\r\nContent-Range: bytes 999-999/1000\r\n\r\n" +
                               doc.substr(999) + "\r\n--" + b + "--\r\n\r\n";
  EXPECT_EQ(rs->Size(), static_cast<int64_t>(expected.size()));
  for (std::size_t block : {1u, 7u, 8192u}) {
    rs->Seek(0, SEEK_SET);
    EXPECT_EQ(ReadAll(*rs, block), expected) << block;
  }
}

TEST(HttpRangeStream, AnUnservableRangeFailsTheWholeListAndKeepsTheSource) {
  std::unique_ptr<TNetStream> src = std::make_unique<TNetMemoryStream>(Document(1000));
  THttpRangeList l;
  l.InitFromString("bytes=0-9,900-1200");
  EXPECT_FALSE(l.CreateRangeStream(src, "text/plain", 1000));
  EXPECT_TRUE(src);
  THttpRangeList empty;
  EXPECT_FALSE(empty.CreateRangeStream(src, "text/plain", 1000));
}

// A source whose reads stop early (a file that shrank after its size was taken).
class ShrunkStream : public TNetMemoryStream {
 public:
  ShrunkStream(std::string data, int64_t claimed) : TNetMemoryStream(std::move(data)), claimed_(claimed) {}
  int64_t Size() override { return claimed_; }

 private:
  int64_t claimed_;
};

TEST(HttpRangeStream, ASourceThatEndsEarlyEndsTheRead) {
  std::unique_ptr<TNetStream> src = std::make_unique<ShrunkStream>(Document(100), 1000);
  THttpRangeList l;
  l.InitFromString("bytes=50-149,900-909");
  auto rs = l.CreateRangeStream(src, "text/plain", 1000);
  ASSERT_TRUE(rs);
  const std::string got = ReadAll(*rs, 8192);
  EXPECT_LT(static_cast<int64_t>(got.size()), rs->Size());
  // Nothing after the short slice: no second part header glued to a cut slice.
  EXPECT_EQ(got.find("900-909"), std::string::npos);
}

}  // namespace
}  // namespace bv::net
