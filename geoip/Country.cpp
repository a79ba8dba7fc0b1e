/*
 * Answers country lookups from a range table. ParseAddress turns dotted-quad text into a 32-bit
 * number, countryIndexOf binary-searches the sorted starts for the range that holds it, and the
 * public lookups use that index into the fixed code or name arrays. Every failure collapses to
 * kNoAnswer, so each answer is an array entry. validateRangeTable checks the invariants that the
 * search relies on.
 */
#include "geoip/Country.h"

#include <cstdint>

namespace geolocus {
namespace {

constexpr uint32_t kBadAddress = 0xFFFFFFFFu;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only A to Z are folded, so the bytes of UTF-8 letters must match exactly.
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

int countryIndexOfCode(std::string_view code) {
  for (size_t i = 1; i < kCountryCount; ++i)
    if (equalsIgnoringCase(code, kCountryCodes[i])) return static_cast<int>(i);
  return -1;
}

bool validateRangeTable(const RangeTable& t, std::string* why) {
  auto fail = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  if (t.records == nullptr || t.count < 2) return fail("fewer than two records");
  if (t.records[0].start != 0) return fail("record 0 does not start at 0");
  const RangeRecord& last = t.records[t.count - 1];
  if (last.start != kSentinelStart || last.country != kNoAnswer || last.reserved != 0)
    return fail("last record is not the sentinel");
  // The sentinel is left out of this loop because it alone may carry index 0.
  for (size_t i = 0; i + 1 < t.count; ++i) {
    const RangeRecord& r = t.records[i];
    if (r.start >= t.records[i + 1].start) return fail("starts do not rise at record " + std::to_string(i));
    if (r.country == kNoAnswer || r.country >= kCountryCount || r.reserved != 0)
      return fail("bad country index at record " + std::to_string(i));
  }
  return true;
}

uint32_t Country::ParseAddress(std::string_view text) {
  uint32_t result = 0;
  unsigned octet = 0, digits = 0, value = 0;
  for (size_t i = 0;; ++i) {
    // The text ends at its end or at a NUL, whichever comes first.
    char c = i < text.size() ? text[i] : '\0';
    if (c >= '0' && c <= '9') {
      // Because of this digit limit, value stays below 1000 when it reaches the 255 check.
      if (++digits > 3) return kBadAddress;
      value = value * 10 + static_cast<unsigned>(c - '0');
    } else if (c == '.' || c == '\0') {
      if (value > 255) return kBadAddress;
      result += value << (24 - 8 * octet);
      if (++octet == 4) return result;
      // Text with fewer than four octets, such as "1.2.3", fails here.
      if (c == '\0') return kBadAddress;
      digits = 0;
      value = 0;
    } else {
      return kBadAddress;
    }
  }
}

uint16_t Country::countryIndexOf(uint32_t address) const {
  const RangeRecord* r = table_.records;
  if (r == nullptr || table_.count == 0) return kNoAnswer;
  // Signed bounds so that high = mid - 1 cannot wrap; a range without a
  // following record runs to the end of the address space.
  int64_t low = 0, high = static_cast<int64_t>(table_.count) - 1;
  // With starts {0, 100, 0xFFFFFFFF}, address 150 tests mid 1, finds 150 >= 100 and below the next
  // start, and returns record 1's country. Address 0xFFFFFFFF lands on the sentinel, whose index
  // is kNoAnswer.
  while (low <= high) {
    int64_t mid = (low + high) / 2;
    size_t m = static_cast<size_t>(mid);
    if (address < r[m].start) {
      high = mid - 1;
    } else if (m + 1 < table_.count && address >= r[m + 1].start) {
      low = mid + 1;
    } else {
      // An index out of range in an unvalidated table becomes kNoAnswer, which keeps the array
      // reads in the lookups within bounds.
      return r[m].country < kCountryCount ? r[m].country : kNoAnswer;
    }
  }
  return kNoAnswer;
}

uint16_t Country::lookUp(std::string_view ipaddr) const {
  uint32_t address = ParseAddress(ipaddr);
  if (address == kBadAddress) return kNoAnswer;
  return countryIndexOf(address);
}

std::string_view Country::LookUpShortName(std::string_view ipaddr) const { return kCountryCodes[lookUp(ipaddr)]; }

std::string_view Country::LookUpLongName(std::string_view ipaddr) const { return kCountryNames[lookUp(ipaddr)]; }

std::string_view Country::LookUpFullName(std::string_view ipaddr) const { return kCountryNames[lookUp(ipaddr)]; }

std::string_view Country::CountryCodeToName(std::string_view code) const {
  int i = countryIndexOfCode(code);
  // An unknown code gives the name at index 0.
  return i < 0 ? kCountryNames[kNoAnswer] : kCountryNames[i];
}

std::string_view Country::Version() { return "2006.3.1.1"; }

}  // namespace geolocus
