// Address-filter pattern parts, host-name and prefix patterns, and input checks.
//
// API summary
//   IP-filter parts:  CutAddressPart, SplitRange, PadAddressPart, NextAddressPart,
//                     IsBadAddressPart
//   Patterns:         CutLastLabel, MatchesHostPattern (labels, '*' inside a label),
//                     MatchesPrefixPattern (virtual-folder names)
//   Input checks:     HasOnlyAllowedChars(text, kind 0..5+), HasNoReservedChars,
//                     IsValidFileName(text, pathMode), IsListedName(name, list)
//   Storage checks:   IsValidStorageName (names that become sections, keys, file names),
//                     IsValidStoragePath (folder paths stored in files),
//                     IsStorablePassword (ServerIni.h)
// Text comparisons ignore ASCII case. All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

// Returns the text before the first '.', leaving what follows it; without '.' returns
// the whole pattern and leaves it empty.
std::string CutAddressPart(std::string& pattern);
// Splits at the first '-'; without '-' both are the whole part.
void SplitRange(std::string_view part, std::string& low, std::string& high);
// Left-pads the number (or both numbers of n-m) with '0' to three digits.
void PadAddressPart(std::string& part);
std::string NextAddressPart(std::string& pattern);
// For a part in three-digit form: true when malformed ("256", "0050", "001-300").
bool IsBadAddressPart(std::string_view part);

// Returns the text after the last '.', leaving what stands before it; without '.'
// returns the whole name and leaves it empty.
std::string CutLastLabel(std::string& name);
// Host-name rule match: the pattern's labels must match the host's last labels, '*'
// standing for any run inside one label; an empty pattern matches every host.
bool MatchesHostPattern(std::string_view hostName, std::string_view pattern);
// Virtual-folder name match: without '*' the texts must be equal; "ab*" matches texts
// starting with "ab".
bool MatchesPrefixPattern(std::string_view pattern, std::string_view text);

// kind 0 letters and digits; 1 digits '.' 'x' and backspace; 2 and 4 digits and
// backspace; 3 letters, digits and '-'; 5 and above anything. "" is true.
bool HasOnlyAllowedChars(std::string_view text, int kind);
// Non-empty and none of ? " < | backslash.
bool HasNoReservedChars(std::string_view text);
// Non-empty and none of ? " < > | and, unless pathMode, none of / : and backslash
// (a path keeps its separators: '/' and the backslash that clients may send).
bool IsValidFileName(std::string_view text, bool pathMode);
bool IsListedName(std::string_view name, const std::vector<std::string>& list);

// A name that becomes an ini section, key or part of a file name (accounts, groups,
// administrators, servers, domains): 1 to 255 bytes, no control characters, none of
// / \ = [ ] *, not "." or "..", no blank at either end.
bool IsValidStorageName(std::string_view name);
// A folder path stored in a file: no control characters, none of * ? |.
bool IsValidStoragePath(std::string_view path);

}  // namespace bv::shell
