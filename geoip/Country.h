// Country: maps an IPv4 address written as a dotted quad to the country that
// holds it, and a two-letter code to a country name.
//
// Every answer is a text from the fixed arrays of CountryTable.h: a code or an
// upper-case name, "-" for space that belongs to no country, "--" for no answer
// (unparsable text, 255.255.255.255, an address beyond the last range, an unknown
// code). The object only reads its table, so any number of threads may call it
// at once. The table must outlive the object.
#pragma once

#include <cstdint>
#include <string_view>

#include "geoip/CountryTable.h"

namespace geolocus {

class Country {
 public:
  explicit Country(RangeTable table) noexcept : table_(table) {}

  std::string_view LookUpShortName(std::string_view ipaddr) const;
  std::string_view LookUpLongName(std::string_view ipaddr) const;
  std::string_view LookUpFullName(std::string_view ipaddr) const;  // same as LookUpLongName
  std::string_view CountryCodeToName(std::string_view code) const;
  static std::string_view Version();

  // The address as a number (first octet most significant), or 0xFFFFFFFF when
  // the text is no dotted quad. Up to three digits per octet, each at most 255,
  // an empty octet counts 0, text after the fourth octet's closing '.' is ignored.
  static uint32_t ParseAddress(std::string_view text);

  // Country index of the range holding address, or kNoAnswer.
  uint16_t countryIndexOf(uint32_t address) const;

 private:
  uint16_t lookUp(std::string_view ipaddr) const;

  RangeTable table_;
};

// a and b are the same text without regard to the case of ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace geolocus
