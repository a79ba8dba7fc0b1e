// The country lookup's data: the range table layout and the fixed code and name
// arrays. Read-only; shared by every thread without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace geolocus {

// One range: from start up to, not including, the next record's start.
// 8 bytes, little-endian on the targets we build for.
struct RangeRecord {
  uint32_t start;
  uint16_t country;  // index into kCountryCodes / kCountryNames
  uint16_t reserved; // always 0
};
static_assert(sizeof(RangeRecord) == 8, "range records are 8 bytes");

// A view of a table. A valid table has strictly rising starts, record 0 at 0,
// and ends with the sentinel {0xFFFFFFFF, 0, 0}; index 0 appears only there.
struct RangeTable {
  const RangeRecord* records = nullptr;
  size_t count = 0;
};

constexpr size_t kCountryCount = 244;
constexpr uint16_t kNoAnswer = 0;   // "--"
constexpr uint16_t kNoCountry = 1;  // "-"
constexpr uint32_t kSentinelStart = 0xFFFFFFFFu;

// Parallel arrays, indexed by country index. Names are upper case, UTF-8.
extern const char* const kCountryCodes[kCountryCount];
extern const char* const kCountryNames[kCountryCount];

// Index of the first code (from 1 on) equal to code ignoring ASCII case; -1 when none.
int countryIndexOfCode(std::string_view code);

// True when the table meets the invariants above; otherwise why says which record breaks them.
bool validateRangeTable(const RangeTable& table, std::string* why = nullptr);

}  // namespace geolocus
