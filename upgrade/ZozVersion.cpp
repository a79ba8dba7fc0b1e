/*
 * Compares dotted version strings and turns ratios into whole percentages. VersionCheck splits
 * each text into four parts and compares them as decimals of any length. As soon as a part is not
 * all digits, it compares the whole texts byte by byte instead. PercentsOf rounds with the
 * platform helper and clamps the result into a byte.
 */
#include "upgrade/ZozVersion.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/PlainMath.h"

namespace zoz {
namespace {

std::array<std::string_view, 4> splitVersion(std::string_view v) {
  // Parts default to "0". The loop stops at the last dot or after four parts, so "1.2" gives
  // 1,2,0,0 and "1.2.3.4.5" gives 1,2,3,4. A trailing dot leaves an empty part, which forces the
  // byte comparison.
  std::array<std::string_view, 4> parts{"0", "0", "0", "0"};
  for (size_t i = 0; i < 4; ++i) {
    size_t dot = v.find('.');
    parts[i] = v.substr(0, dot);
    if (dot == std::string_view::npos) break;
    v = v.substr(dot + 1);
    if (i == 3) break;
  }
  return parts;
}

bool isDecimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Compares two digit strings of any length numerically.
int compareDecimal(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros stripped, the longer string is the larger number, so no integer conversion
  // can overflow: "10" against "9" gives 1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int8_t VersionCheck(std::string_view a, std::string_view b) {
  auto pa = splitVersion(a), pb = splitVersion(b);
  for (size_t i = 0; i < 4; ++i) {
    // The fallback compares the full original texts, not just this part: "1.2b" against "1.10"
    // gives 1 because '2' > '1'.
    if (!isDecimal(pa[i]) || !isDecimal(pb[i])) return static_cast<int8_t>(compareBytes(a, b));
    if (int c = compareDecimal(pa[i], pb[i])) return static_cast<int8_t>(c);
  }
  return 0;
}

uint8_t PercentsOf(double value, double total) {
  if (total == 0) return 0;
  double p = plat::RoundToWhole(value * 100.0 / total);
  // A negative ratio or NaN fails p > 0 and gives 0; 1 of 3 gives 33.
  if (!(p > 0)) return 0;
  return p > 255 ? 255 : static_cast<uint8_t>(p);
}

}  // namespace zoz
