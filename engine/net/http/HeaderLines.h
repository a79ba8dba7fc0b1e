// HeaderLines: the header lines of one request, kept one after another in a few blocks.
//
// A head of many lines costs a few blocks of text and a list of places instead of a
// string per line, so that reading heads on many threads at once seldom reaches the
// heap's shared parts. A block grows up to kBlock bytes (the first one from the size of
// a usual head up), then the next one begins; a line longer than that has a block of its
// own size. clear() keeps the first block for the connection's next request. Each line
// is kept as it arrived, without its line end, and read back as a string_view (valid
// until the next change); in its block it is followed by CRLF, so the blocks one after
// another are the head as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace bv::net {

class HeaderLines {
 public:
  // A block's size: with its terminating zero, one of the heap's small sizes.
  static constexpr std::size_t kBlock = 8 * 1024 - 1;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return (*lines_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    friend class HeaderLines;
    const_iterator(const HeaderLines* lines, std::size_t i) : lines_(lines), i_(i) {}
    const HeaderLines* lines_ = nullptr;
    std::size_t i_ = 0;
  };

  HeaderLines() = default;
  HeaderLines(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) push_back(line);
  }

  void push_back(std::string_view line) {
    const std::size_t need = line.size() + 2;
    if (blocks_.empty() || (!blocks_.back().empty() && blocks_.back().size() + need > kBlock)) {
      blocks_.emplace_back();
      if (blocks_.size() > 1) makeRoom(blocks_.back(), need > kBlock ? need : kBlock);
    }
    std::string& b = blocks_.back();
    makeRoom(b, need);
    lines_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(b.size()),
                      static_cast<std::uint32_t>(line.size())});
    b.append(line).append("\r\n");
  }
  void clear() {
    if (blocks_.size() > 1) blocks_.resize(1);
    if (!blocks_.empty()) {
      if (blocks_[0].capacity() > kBlock)
        std::string().swap(blocks_[0]);
      else
        blocks_[0].clear();
    }
    lines_.clear();
  }
  void swap(HeaderLines& other) noexcept {
    blocks_.swap(other.blocks_);
    lines_.swap(other.lines_);
  }

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const Line& l = lines_[i];
    return std::string_view(blocks_[l.block]).substr(l.start, l.size);
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, lines_.size()}; }

  // Appends the lines as they came, each ended by CRLF.
  void AppendTo(std::string& out) const {
    for (const std::string& b : blocks_) out.append(b);
  }

 private:
  struct Line {
    std::uint32_t block;
    std::uint32_t start;
    std::uint32_t size;
  };
  // Room for `more` bytes, the block's capacity one less than a power of two (the string
  // asks the heap for one byte more): 511, 1023, ... kBlock.
  static void makeRoom(std::string& b, std::size_t more) {
    const std::size_t want = b.size() + more;
    if (want <= b.capacity()) return;
    std::size_t capacity = 511;
    while (capacity < want) capacity = capacity * 2 + 1;
    b.reserve(capacity);
  }

  std::vector<std::string> blocks_;
  std::vector<Line> lines_;
};

}  // namespace bv::net
