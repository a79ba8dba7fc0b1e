// Build-time generator of the country range table.
//
//   geolocus_make_table DATABASE OUTPUT.cpp
//
// Reads the installed legacy country database through its own library, walks the
// whole IPv4 space block by block (each lookup reports the prefix length of the
// block it fell in), and writes the table as C++ source. With DATABASE "-" (no
// database on this machine) it writes the smallest valid table: all space "-".
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "geoip/RangeTableBuilder.h"

#ifdef GEOLOCUS_HAVE_GEOIP
#include <GeoIP.h>
#endif

namespace {

bool readDatabase(const char* path, geolocus::RangeTableBuilder& builder) {
#ifdef GEOLOCUS_HAVE_GEOIP
  GeoIP* gi = GeoIP_open(path, GEOIP_MEMORY_CACHE | GEOIP_SILENCE);  // read once, not per lookup
  if (gi == nullptr) {
    std::cerr << "cannot open " << path << "\n";
    return false;
  }
  if (GeoIP_database_edition(gi) != GEOIP_COUNTRY_EDITION) {
    std::cerr << path << " is not a country database\n";
    GeoIP_delete(gi);
    return false;
  }
  uint64_t address = 0;
  while (address <= 0xFFFFFFFFull) {
    GeoIPLookup gl{};
    int id = GeoIP_id_by_ipnum_gl(gi, static_cast<unsigned long>(address), &gl);
    int bits = gl.netmask;
    if (bits < 1 || bits > 32) bits = 32;
    uint64_t size = uint64_t(1) << (32 - bits);
    uint64_t end = (address | (size - 1));  // last address of the block
    const char* code = id > 0 ? GeoIP_code_by_id(id) : "--";
    builder.add(static_cast<uint32_t>(address), static_cast<uint32_t>(end), code != nullptr ? code : "--");
    address = end + 1;
  }
  GeoIP_delete(gi);
  return true;
#else
  std::cerr << "built without the country database library; cannot read " << path << "\n";
  (void)builder;
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " DATABASE|- OUTPUT.cpp\n";
    return 2;
  }
  geolocus::RangeTableBuilder builder;
  std::string origin = "an empty database";
  if (std::string(argv[1]) != "-") {
    if (!readDatabase(argv[1], builder)) return 1;
    origin = argv[1];
  }
  auto records = builder.build();
  std::string why;
  if (!geolocus::validateRangeTable({records.data(), records.size()}, &why)) {
    std::cerr << "generated table is invalid: " << why << "\n";
    return 1;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    geolocus::RangeTableBuilder::writeSource(out, records, origin);
    if (!out.good()) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "cannot rename " << tmp << "\n";
    return 1;
  }
  std::cout << "range table: " << records.size() << " records from " << origin << "\n";
  return 0;
}
