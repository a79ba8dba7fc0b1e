// Connect-time access rules of an FTP server, as pure functions over a snapshot of
// the lists (the lists and modes themselves live in ftpPermissions).
//
// Every list has a mode: 1 (the default, and any non-zero value) refuses what the
// list matches; 0 admits only what it matches.
//
// IP patterns are four dot-separated parts. A part is a number whose digits may be
// written 'x' (any digit at that place: "x" is 0-9, "1x" is 10-19, "xxx" anything),
// or a range low-high matched as a numeric interval ('x' reads as 0 in the low
// bound and as 9 in the high bound), so 100-199 admits 150.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::accounts {

// The country name used for a client whose address is not public.
inline constexpr std::string_view kLanSubnetCountry = "LAN Subnet";

// A pattern that the IP list accepts: exactly three dots and four good parts (digits
// with 'x' read as 0: a number below 256 of at most three characters, or a range
// whose three-character low bound is followed by '-' and a number below 256).
bool IsAcceptableIPPattern(std::string_view pattern);

// True when a well-formed address (four parts, numbers below 256) matches the pattern.
bool MatchesIPPattern(std::string_view address, std::string_view pattern);

// The IP rule: an empty list admits everything; a malformed address is refused.
bool IsIPAllowedBy(const std::vector<std::string>& patterns, int mode, std::string_view address);

// The country rule. country is the lookup's answer ("-" for no country); a client
// whose address is not public counts as "LAN Subnet".
bool IsCountryAllowedBy(const std::vector<std::string>& countries, int mode, std::string_view country,
                        std::string_view address);

// The host-name rule. A host text that starts with "Error :" is a failed reverse lookup:
// admitted under a deny list, refused under an allow list.
bool IsDomainAllowedBy(const std::vector<std::string>& patterns, int mode, std::string_view host);

// True when the extension is one of the blank-separated words of an extension list
// ("html htm shtm"), compared without regard to case. An extension-table entry is
// "ext ext ...*value": the list is the text before its first '*'.
bool ExtensionListHas(std::string_view list, std::string_view extension);

// The two parts of every entry that has a '*', appended to lists and values.
void SplitTableEntries(const std::vector<std::string>& table, std::vector<std::string>& lists,
                       std::vector<std::string>& values);
// lists[i] + "*" + values[i] for every index both have; false (out unchanged) when an
// entry could not be stored as one ini value.
bool JoinTableEntries(const std::vector<std::string>& lists, const std::vector<std::string>& values,
                      std::vector<std::string>& out);

// The MODE Z level text of an extension ("txt", ".txt", ".FOLDER"); "0" when no entry
// lists it. Entries are "ext ext ...*level".
std::string CompressionLevelOf(const std::vector<std::string>& table, std::string_view extension);

// The level as the deflate stream takes it: a level text that is not a number gives 0,
// numbers are clamped to 0-9.
int CompressionLevelNumber(std::string_view levelText);

// The built-in MODE Z table.
const std::vector<std::string>& BuiltInCompressionTypes();

}  // namespace bv::accounts
