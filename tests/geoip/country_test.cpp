/*
 * Checks the country lookup against small tables built by hand: the fixed code and name lists,
 * dotted-quad parsing, lookups at every range edge, damaged tables, code-to-name mapping and the
 * table validator. A table is a sorted array of records, each giving a start address and a country
 * index. fixtureRecords() supplies the array, and fixture() wraps it in a RangeTable and a
 * Country. An address belongs to the last record whose start is not above it. The boundary test
 * walks every record to check that rule.
 */
#include "geoip/Country.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geolocus {
namespace {

// A code missing from the list gives -1, which this cast turns into 0xFFFF, so only codes known to
// be in the list are passed here.
uint16_t idx(const char* code) { return static_cast<uint16_t>(countryIndexOfCode(code)); }

// Hand-made table: documentation networks with test countries, the rest "-",
// and a last real range right below the sentinel.
const std::vector<RangeRecord>& fixtureRecords() {
  static const std::vector<RangeRecord> records = {
      {0x00000000u, kNoCountry, 0}, {0x01000000u, idx("AU"), 0}, {0x01000100u, kNoCountry, 0},
      {0xC0000200u, idx("DE"), 0},  {0xC0000300u, kNoCountry, 0}, {0xC6336400u, idx("UK"), 0},
      {0xC6336500u, kNoCountry, 0}, {0xCB007100u, idx("FR"), 0},  {0xCB007200u, kNoCountry, 0},
      {0xFF000000u, idx("JP"), 0},  {kSentinelStart, kNoAnswer, 0},
  };
  return records;
}

Country fixture() { return Country(RangeTable{fixtureRecords().data(), fixtureRecords().size()}); }

TEST(CountryTable, NamesAndCodes) {
  EXPECT_STREQ(kCountryCodes[0], "--");
  EXPECT_STREQ(kCountryNames[0], "--");
  EXPECT_STREQ(kCountryCodes[1], "-");
  EXPECT_STREQ(kCountryNames[1], "-");
  // from 2 on: two-letter codes in strictly rising order, upper-case names
  for (size_t i = 2; i < kCountryCount; ++i) {
    EXPECT_EQ(std::string(kCountryCodes[i]).size(), 2u) << i;
    if (i > 2) {
      EXPECT_LT(std::string(kCountryCodes[i - 1]), std::string(kCountryCodes[i])) << i;
    }
    for (const char* p = kCountryNames[i]; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << kCountryNames[i];
  }
  // The first two entries are the markers "--" and "-", so the sorted two-letter codes start at
  // index 2 and end with "ZW".
  EXPECT_STREQ(kCountryCodes[kCountryCount - 1], "ZW");
  EXPECT_STREQ(kCountryNames[idx("AX")], "\xC3\x85LAND ISLANDS");  // Å in UTF-8
  EXPECT_STREQ(kCountryNames[idx("CD")], "CONGO, THE DEMOCRATIC REPUBLIC OF THE");
  EXPECT_STREQ(kCountryNames[idx("YU")], "SERBIA AND MONTENEGRO");
  EXPECT_STREQ(kCountryNames[idx("TL")], "TIMOR-LESTE");
  // These codes are not in the list at all, so each one must give -1 rather than a nearby index.
  for (const char* absent : {"ME", "RS", "GG", "IM", "JE", "BL", "MF", "SS", "CW", "SX"})
    EXPECT_EQ(countryIndexOfCode(absent), -1) << absent;
}

TEST(CountryParse, DottedQuad) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  const Case cases[] = {
      {"0.0.0.0", 0},
      {"1.2.3.4", 0x01020304u},
      {"255.255.255.254", 0xFFFFFFFEu},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"001.002.003.004", 0x01020304u},  // three digits are fine
      {"1..2.3", 0x01000203u},           // an empty octet counts 0
      {"1.2.3.", 0x01020300u},
      {"...", 0},
      {"1.2.3.4.5", 0x01020304u},        // text after the fourth '.' is ignored
      {"1.2.3.4.x y", 0x01020304u},
      {"1.2.3", 0xFFFFFFFFu},
      {"1.2.3.4a", 0xFFFFFFFFu},
      {" 1.2.3.4", 0xFFFFFFFFu},
      {"1.2.3.4 ", 0xFFFFFFFFu},
      {"+1.2.3.4", 0xFFFFFFFFu},
      {"1.2.3.-4", 0xFFFFFFFFu},
      {"256.1.1.1", 0xFFFFFFFFu},
      {"1.1.1.256", 0xFFFFFFFFu},
      {"0001.1.1.1", 0xFFFFFFFFu},       // a fourth digit fails
      {"1.1.1.0001", 0xFFFFFFFFu},
      {"", 0xFFFFFFFFu},
      {"999.1.1.1", 0xFFFFFFFFu},
      {"1,2,3,4", 0xFFFFFFFFu},
      {"\xC3\x85.1.1.1", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(Country::ParseAddress(c.text), c.expected) << '"' << c.text << '"';
  // the text ends at a NUL, as a C string would
  EXPECT_EQ(Country::ParseAddress(std::string_view("1.2.3.4\0junk", 12)), 0x01020304u);
  // The NUL ends the text after "1.2", so it fails exactly as "1.2" would.
  EXPECT_EQ(Country::ParseAddress(std::string_view("1.2\0.3.4", 8)), 0xFFFFFFFFu);
}

TEST(CountryLookUp, FixtureTable) {
  Country c = fixture();
  struct Case {
    const char* address;
    const char* code;
    const char* name;
  };
  // "1..0.1" parses to 0x01000001, which lies inside AU's range from 0x01000000 to 0x010000FF, so
  // it answers AUSTRALIA.
  const Case cases[] = {
      {"0.0.0.0", "-", "-"},                     // record 0
      {"0.255.255.255", "-", "-"},
      {"1.0.0.0", "AU", "AUSTRALIA"},            // first address of a range
      {"1.0.0.255", "AU", "AUSTRALIA"},          // last address of a range
      {"1.0.1.0", "-", "-"},                     // next range starts
      {"192.0.2.1", "DE", "GERMANY"},
      {"192.0.1.255", "-", "-"},
      {"198.51.100.77", "UK", "UNITED KINGDOM"},
      {"203.0.113.255", "FR", "FRANCE"},
      {"203.0.114.0", "-", "-"},
      {"254.255.255.255", "-", "-"},
      {"255.0.0.0", "JP", "JAPAN"},
      {"255.255.255.254", "JP", "JAPAN"},        // last address below the sentinel
      {"255.255.255.255", "--", "--"},           // the sentinel address itself
      {"1.2.3", "--", "--"},
      {"1.2.3.4x", "--", "--"},
      {" 1.0.0.1", "--", "--"},
      {"1.0.0.256", "--", "--"},
      {"1.0.0.1000", "--", "--"},
      {"", "--", "--"},
      {"1..0.1", "AU", "AUSTRALIA"},             // 1.0.0.1
      {"1.0.0.1.5", "AU", "AUSTRALIA"},          // 1.0.0.1
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.LookUpShortName(k.address), k.code) << k.address;
    EXPECT_EQ(c.LookUpLongName(k.address), k.name) << k.address;
    EXPECT_EQ(c.LookUpFullName(k.address), k.name) << k.address;
  }
  EXPECT_EQ(Country::Version(), "2006.3.1.1");
}

TEST(CountryLookUp, EveryRecordBoundary) {
  Country c = fixture();
  const auto& r = fixtureRecords();
  // Stopping at i + 1 < size keeps r[i + 1] in bounds. For i = 1 the test checks 0x01000000 and
  // 0x010000FF, and both must give AU.
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    EXPECT_EQ(c.countryIndexOf(r[i].start), r[i].country) << i;
    EXPECT_EQ(c.countryIndexOf(r[i + 1].start - 1), r[i].country) << i;
  }
  EXPECT_EQ(c.countryIndexOf(kSentinelStart), kNoAnswer);
}

TEST(CountryLookUp, DamagedTablesStayInBounds) {
  // No sentinel: the last range runs to the end, nothing is read past it.
  const RangeRecord noSentinel[] = {{0, kNoCountry, 0}, {0x80000000u, idx("US"), 0}};
  Country a(RangeTable{noSentinel, 2});
  EXPECT_EQ(a.LookUpShortName("255.255.255.254"), "US");
  EXPECT_EQ(a.LookUpShortName("127.0.0.1"), "-");
  // A first record above 0 and an index out of range answer "--".
  const RangeRecord late[] = {{0x10000000u, 9999, 0}, {kSentinelStart, kNoAnswer, 0}};
  Country b(RangeTable{late, 2});
  EXPECT_EQ(b.LookUpShortName("1.0.0.0"), "--");
  EXPECT_EQ(b.LookUpShortName("16.0.0.1"), "--");
  // A default RangeTable has no records, and every lookup on it falls back to "--".
  Country empty(RangeTable{});
  EXPECT_EQ(empty.LookUpFullName("1.2.3.4"), "--");
}

TEST(CountryCodeToName, CodesIgnoringCase) {
  Country c = fixture();
  const std::pair<const char*, const char*> cases[] = {
      {"DE", "GERMANY"}, {"de", "GERMANY"}, {"dE", "GERMANY"},
      {"GB", "UNITED KINGDOM"}, {"UK", "UNITED KINGDOM"}, {"uk", "UNITED KINGDOM"},
      {"CS", "SERBIA AND MONTENEGRO"}, {"YU", "SERBIA AND MONTENEGRO"},
      {"AX", "\xC3\x85LAND ISLANDS"}, {"ci", "COTE D'IVOIRE"}, {"FK", "FALKLAND ISLANDS (MALVINAS)"},
      {"-", "-"}, {"--", "--"}, {"", "--"}, {"XX", "--"}, {"RS", "--"}, {"D", "--"}, {"DEU", "--"},
      {"DE ", "--"}, {" DE", "--"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(c.CountryCodeToName(code), name) << '"' << code << '"';
}

TEST(RangeTableValidation, Invariants) {
  const auto& r = fixtureRecords();
  std::string why;
  EXPECT_TRUE(validateRangeTable({r.data(), r.size()}, &why)) << why;
  // Each table below breaks one rule. The first starts above 0. The next has two records at 5, so
  // the starts do not strictly rise. The third does not end with the sentinel. The fourth uses
  // kNoAnswer before the sentinel. The last has an index the validator rejects.
  const RangeRecord notAtZero[] = {{1, kNoCountry, 0}, {kSentinelStart, kNoAnswer, 0}};
  const RangeRecord notRising[] = {{0, kNoCountry, 0}, {5, 2, 0}, {5, 3, 0}, {kSentinelStart, kNoAnswer, 0}};
  const RangeRecord noSentinel[] = {{0, kNoCountry, 0}, {5, 2, 0}};
  const RangeRecord zeroInside[] = {{0, kNoAnswer, 0}, {kSentinelStart, kNoAnswer, 0}};
  const RangeRecord badIndex[] = {{0, 244, 0}, {kSentinelStart, kNoAnswer, 0}};
  EXPECT_FALSE(validateRangeTable({notAtZero, 2}));
  EXPECT_FALSE(validateRangeTable({notRising, 4}));
  EXPECT_FALSE(validateRangeTable({noSentinel, 2}));
  EXPECT_FALSE(validateRangeTable({zeroInside, 2}));
  EXPECT_FALSE(validateRangeTable({badIndex, 2}));
  // A table with no records fails as well, since it has neither a record at 0 nor a sentinel.
  EXPECT_FALSE(validateRangeTable({}));
}

}  // namespace
}  // namespace geolocus
