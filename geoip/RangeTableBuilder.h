// RangeTableBuilder: turns (first, last, code) address ranges from a country
// database into a valid range table (see CountryTable.h), and writes it as C++
// source. Used by the build-time generator; not part of the library's run time.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "geoip/CountryTable.h"

namespace geolocus {

// Country index for a database code. Codes newer than the table's 2006 list map
// to the country that held the space then (GB->UK, RS/ME/YU->CS, CW/SX/BQ->AN,
// SS->SD, FX->FR, TP->TL); anything else, including "--", EU, AP, A1, A2, O1 and
// the 2006 crown dependencies GG/IM/JE, maps to "-".
uint16_t mapDatabaseCode(std::string_view code);

class RangeTableBuilder {
 public:
  // Adds [first, last] for code. Ranges may come in any order; where two
  // overlap, the one added first wins.
  void add(uint32_t first, uint32_t last, std::string_view code);

  // Sorted table: gaps become "-", equal neighbours merge, sentinel last.
  std::vector<RangeRecord> build() const;

  // C++ source defining geolocus::kBuiltInRecords and kBuiltInRecordCount.
  static void writeSource(std::ostream& out, const std::vector<RangeRecord>& records, std::string_view origin);

 private:
  struct Input {
    uint32_t first;
    uint32_t last;
    uint16_t country;
    size_t order;
  };
  std::vector<Input> inputs_;
};

}  // namespace geolocus
