/*
 * Implements the comma-text rules of CommaText.h. join writes each item through appendItem, which
 * quotes only the items needsQuotes flags. split scans the text once with a single position p,
 * skipping codes 1 to 32 around each item and after each comma. Both helpers share the cutoff of
 * 32, so any item join leaves unquoted is read back by split as one item.
 */
#include "protocol/CommaText.h"

#include <algorithm>

namespace bv::protocol {
namespace {

bool needsQuotes(std::string_view item) {
  for (const char ch : item) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == '"' || c == ',') return true;
  }
  return false;
}

// Codes 1 to 32: skipped around items. NUL is the end of the text.
bool isSkippable(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c >= 1 && c <= 0x20;
}

}  // namespace

void CommaText::appendItem(std::string& out, std::string_view item) {
  if (!needsQuotes(item)) {
    out += item;
    return;
  }
  out += '"';
  for (const char c : item) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string CommaText::join(const std::vector<std::string>& items) {
  // Without this, a lone empty item would give empty text, which split reads as no items at all.
  // The quoted pair splits back to {""}.
  if (items.size() == 1 && items.front().empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendItem(out, items[i]);
  }
  return out;
}

std::vector<std::string> CommaText::split(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> items;
  std::size_t p = 0;
  const std::size_t n = text.size();
  while (p < n && isSkippable(text[p])) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        const std::size_t quote = std::min(text.find('"', p), n);
        item.append(text.substr(p, quote - p));
        p = quote;
        if (p == n) break;  // no closing quote: the item runs to the end
        if (p + 1 < n && text[p + 1] == '"') {
          item += '"';
          p += 2;
          continue;
        }
        ++p;  // closing quote
        break;
      }
    } else {
      const std::size_t start = p;
      while (p < n && static_cast<unsigned char>(text[p]) > 0x20 && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (p < n && isSkippable(text[p])) ++p;
    if (p < n && text[p] == ',') {
      // Only a comma that is the very last character adds the empty item. In "a, " the comma is
      // followed by a blank, which is skipped, so the loop ends with just {"a"}.
      if (p + 1 == n) items.emplace_back();  // a comma that ends the text
      do {
        ++p;
      } while (p < n && isSkippable(text[p]));
    }
  }
  return items;
}

}  // namespace bv::protocol
