/*
 * Tests the builder that turns the database's address ranges into a range table, and the mapping
 * of newer database codes onto the older country list. Also covers the source text the builder
 * writes and the table compiled into the program. When GEOLOCUS_DATABASE is defined, sampled
 * addresses are compared with the GeoIP library's own answers. The builder takes inclusive ranges
 * in any order and build() returns records starting at 0. It fills gaps with kNoCountry, joins
 * neighbours of the same country and ends with the sentinel.
 */
#include "geoip/RangeTableBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "geoip/BuiltInTable.h"
#include "geoip/Country.h"

#ifdef GEOLOCUS_DATABASE
#include <GeoIP.h>
#endif

namespace geolocus {
namespace {

uint16_t idx(const char* code) { return static_cast<uint16_t>(countryIndexOfCode(code)); }

TEST(RangeTableBuilder, MapsNewerCodesToThe2006List) {
  const std::pair<const char*, const char*> cases[] = {
      {"DE", "DE"}, {"GB", "UK"}, {"RS", "CS"}, {"ME", "CS"}, {"YU", "CS"}, {"CW", "AN"}, {"SX", "AN"},
      {"BQ", "AN"}, {"SS", "SD"}, {"FX", "FR"}, {"TL", "TL"}, {"AX", "AX"}, {"UK", "UK"},
  };
  // Newer codes fold into the old list: GB becomes UK, RS, ME and YU become CS, and CW, SX and BQ
  // become AN.
  for (const auto& [from, to] : cases) EXPECT_EQ(mapDatabaseCode(from), idx(to)) << from;
  // Region markers and codes with no entry in the old list all map to kNoCountry, the "-" answer.
  for (const char* none : {"--", "-", "EU", "AP", "A1", "A2", "O1", "GG", "IM", "JE", "BL", "MF", "", "X"})
    EXPECT_EQ(mapDatabaseCode(none), kNoCountry) << none;
}

TEST(RangeTableBuilder, FillsGapsMergesAndEndsWithSentinel) {
  RangeTableBuilder b;
  b.add(0x0A000000u, 0x0AFFFFFFu, "GB");  // out of order on purpose
  b.add(0x01000000u, 0x010000FFu, "AU");
  b.add(0x01000100u, 0x010001FFu, "AU");  // neighbour of the same country merges
  b.add(0x01000200u, 0x010002FFu, "--");
  b.add(0x01000300u, 0x010003FFu, "EU");  // "-" after "-" merges too
  b.add(0x0B000000u, 0x0B0000FFu, "RS");
  // RS, mapped to CS, already covers 0x0B000000 to 0x0B0000FF, so DE keeps only the part from
  // 0x0B000100 on.
  b.add(0x0B000000u, 0x0B00FFFFu, "DE");  // overlaps: the first added wins
  auto r = b.build();
  // Both AU ranges join at 0x01000000. "--" and "EU" both map to kNoCountry and join from
  // 0x01000200 up to UK at 0x0A000000. After DE ends at 0x0B00FFFF, a gap record at 0x0B010000
  // runs up to the sentinel.
  const std::vector<std::pair<uint32_t, uint16_t>> expected = {
      {0, kNoCountry},           {0x01000000u, idx("AU")}, {0x01000200u, kNoCountry},
      {0x0A000000u, idx("UK")},  {0x0B000000u, idx("CS")}, {0x0B000100u, idx("DE")},
      {0x0B010000u, kNoCountry}, {kSentinelStart, kNoAnswer},
  };
  ASSERT_EQ(r.size(), expected.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].start, expected[i].first) << i;
    EXPECT_EQ(r[i].country, expected[i].second) << i;
  }
  EXPECT_TRUE(validateRangeTable({r.data(), r.size()}));
}

TEST(RangeTableBuilder, EdgesOfTheAddressSpace) {
  RangeTableBuilder whole;
  whole.add(0, 0xFFFFFFFFu, "US");  // the last address is the sentinel's
  auto r = whole.build();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].country, idx("US"));
  EXPECT_TRUE(validateRangeTable({r.data(), r.size()}));

  // An empty builder still gives a complete table: kNoCountry at 0, then the sentinel.
  auto empty = RangeTableBuilder().build();
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].country, kNoCountry);
  EXPECT_TRUE(validateRangeTable({empty.data(), empty.size()}));

  RangeTableBuilder top;
  // This range is only the sentinel's own address, yet the result must still validate.
  top.add(0xFFFFFFFFu, 0xFFFFFFFFu, "JP");
  auto t = top.build();
  EXPECT_TRUE(validateRangeTable({t.data(), t.size()}));
}

TEST(RangeTableBuilder, WritesCompilableSource) {
  RangeTableBuilder b;
  b.add(0x01000000u, 0x010000FFu, "AU");
  std::ostringstream out;
  RangeTableBuilder::writeSource(out, b.build(), "a test");
  const std::string s = out.str();
  // kNoCountry is written as index 1 and the sentinel as 0. The four records are the gap at 0, AU,
  // the gap after AU and the sentinel.
  EXPECT_NE(s.find("{0x00000000u,1,0},\n{0x01000000u,"), std::string::npos) << s;
  EXPECT_NE(s.find("{0xFFFFFFFFu,0,0},\n};"), std::string::npos) << s;
  EXPECT_NE(s.find("kBuiltInRecordCount = 4;"), std::string::npos) << s;
}

TEST(BuiltInTable, MeetsTheInvariants) {
  RangeTable t = builtInTable();
  std::string why;
  ASSERT_TRUE(validateRangeTable(t, &why)) << why;
  EXPECT_EQ(t.records[0].start, 0u);
  EXPECT_EQ(t.records[t.count - 1].start, kSentinelStart);
  EXPECT_EQ(t.records[t.count - 1].country, kNoAnswer);
  // the table uses UK and CS only, never GB or YU
  for (size_t i = 0; i < t.count; ++i) {
    ASSERT_NE(t.records[i].country, idx("GB")) << i;
    ASSERT_NE(t.records[i].country, idx("YU")) << i;
  }
  Country c(t);
  // Zero, private, loopback and link-local addresses all answer "-" in the built-in table.
  for (const char* local : {"0.0.0.0", "10.1.2.3", "127.0.0.1", "169.254.1.1", "172.16.5.4", "192.168.1.1"})
    EXPECT_EQ(c.LookUpFullName(local), "-") << local;
  EXPECT_EQ(c.LookUpFullName("255.255.255.255"), "--");
}

#ifdef GEOLOCUS_DATABASE
// Every sampled address answers what the database's own library answers, after
// the mapping to the 2006 list.
TEST(BuiltInTable, AgreesWithTheDatabase) {
  GeoIP* gi = GeoIP_open(GEOLOCUS_DATABASE, GEOIP_STANDARD | GEOIP_SILENCE);
  ASSERT_NE(gi, nullptr);
  Country c(builtInTable());
  // The fixed seed gives the same 200000 addresses on every run, so any failure can be repeated.
  std::mt19937 rng(20061);
  size_t countries = 0;
  for (int i = 0; i < 200000; ++i) {
    uint32_t a = rng();
    // The all-ones address is skipped because it belongs to the sentinel and answers kNoAnswer.
    if (a == 0xFFFFFFFFu) continue;
    const char* code = GeoIP_code_by_id(GeoIP_id_by_ipnum(gi, a));
    // A null code from the library is treated as "--", which maps to kNoCountry.
    uint16_t expected = mapDatabaseCode(code != nullptr ? code : "--");
    ASSERT_EQ(c.countryIndexOf(a), expected) << a;
    countries += expected != kNoCountry;
  }
  GeoIP_delete(gi);
  EXPECT_GT(countries, 50000u);  // the data is real, not an empty fallback
}
#endif

}  // namespace
}  // namespace geolocus
