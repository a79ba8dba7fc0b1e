// Version comparison and small number helpers. Pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace zoz {

// Compares dotted versions of four parts ("6.8.0.1"); missing parts are 0 and
// text after a fourth '.' is ignored. When any compared part is not a plain
// decimal number, the whole texts are compared byte by byte instead.
// Answers 1 when `a` is newer, -1 when older, 0 when equal.
int8_t VersionCheck(std::string_view a, std::string_view b);

// round(value * 100 / total), 0 when total is 0; clamped to 0..255.
uint8_t PercentsOf(double value, double total);

constexpr int64_t Int2x32ToInt64(uint32_t high, uint32_t low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

}  // namespace zoz
