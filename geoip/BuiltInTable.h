// The range table compiled into the library, generated at build time from the
// installed country database (see generator/MakeRangeTable.cpp).
#pragma once

#include <cstddef>

#include "geoip/CountryTable.h"

namespace geolocus {

extern const RangeRecord kBuiltInRecords[];
extern const size_t kBuiltInRecordCount;

inline RangeTable builtInTable() { return RangeTable{kBuiltInRecords, kBuiltInRecordCount}; }

}  // namespace geolocus
