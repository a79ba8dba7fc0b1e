/*
 * Decides whether a connecting client passes the IP, country and host-name lists, and reads the
 * MODE Z compression table. For the IP rule, an address is parsed once into four text parts and
 * their values. Each pattern part is then tried either as a numeric range, whose 'x' digits read
 * as 0 in the low bound and 9 in the high bound, or digit by digit after both sides are
 * left-padded to three characters. A non-zero mode makes a list refuse what it matches, and zero
 * makes it admit only that. Table entries are "words*value" strings, which the split and join
 * helpers turn into parallel lists and back.
 */
#include "engine/accounts/ftpAccessRules.h"

#include <algorithm>
#include <charconv>

#include "engine/accounts/AccountInput.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/PatternHelpers.h"

namespace bv::accounts {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsX(char c) { return c == 'x' || c == 'X'; }

// The four parts of an address or pattern, cut at dots; missing parts are empty.
void SplitParts(std::string_view text, std::string_view parts[4]) {
  // Always fills all four parts. With fewer dots the trailing parts are empty, and with more the
  // fourth part keeps the rest ("1.2.3.4.5" gives "4.5"), so callers that need a well-formed text
  // count the dots first.
  for (int k = 0; k < 4; ++k) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
      parts[k] = text;
      text = {};
    } else {
      parts[k] = text.substr(0, dot);
      text = text.substr(dot + 1);
    }
  }
}

size_t CountDots(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '.';
  return n;
}

// Address part: 1-3 decimal digits, value below 256.
bool ParseAddressPart(std::string_view part, int& value) {
  // Leading zeros are allowed and "010" gives 10; "300" parses but fails the final test.
  if (part.empty() || part.size() > 3) return false;
  for (char c : part) {
    if (!IsDigit(c)) return false;
  }
  value = 0;
  for (char c : part) value = value * 10 + (c - '0');
  return value < 256;
}

// Left-pads a part of at most three characters with '0' into out; false when longer.
bool Pad3(std::string_view part, char out[3]) {
  if (part.size() > 3) return false;
  const size_t pad = 3 - part.size();
  // "7" becomes "007", and an empty part becomes "000", which matches address part 0.
  for (size_t i = 0; i < 3; ++i) out[i] = i < pad ? '0' : part[i - pad];
  return true;
}

// A range bound with its 'x' digits read as the given digit; false when it holds
// anything but digits and 'x'.
bool ParseBound(std::string_view bound, char xDigit, int& value) {
  char padded[3];
  if (!Pad3(bound, padded)) return false;
  value = 0;
  for (char c : padded) {
    // Padding runs before this step, so only written digits can be 'x': "1x" gives 10 with '0' and
    // 19 with '9'.
    if (IsX(c)) c = xDigit;
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool PartMatches(int value, std::string_view addressPart, std::string_view patternPart) {
  // A single pattern part holds either a range or a digit pattern. The range branch compares the
  // number, so "100-199" admits 150, while the other branch compares characters, so pattern "x"
  // (padded "00x") matches only 0-9.
  const size_t dash = patternPart.find('-');
  if (dash != std::string_view::npos) {
    int low = 0, high = 0;
    // An empty low bound pads to "000", so "-199" admits 0 through 199.
    if (!ParseBound(patternPart.substr(0, dash), '0', low)) return false;
    if (!ParseBound(patternPart.substr(dash + 1), '9', high)) return false;
    return value >= low && value <= high;
  }
  char pattern[3], address[3];
  if (!Pad3(patternPart, pattern) || !Pad3(addressPart, address)) return false;
  for (int i = 0; i < 3; ++i) {
    if (IsX(pattern[i])) continue;
    if (pattern[i] != address[i]) return false;
  }
  return true;
}

// Every mode but 0 is a deny mode.
bool IsDenyMode(int mode) { return mode != 0; }

}  // namespace

bool IsAcceptableIPPattern(std::string_view pattern) {
  if (pattern.empty() || CountDots(pattern) != 3) return false;
  std::string_view parts[4];
  SplitParts(pattern, parts);
  for (std::string_view part : parts) {
    // Digits, 'x' and one '-' only: the part check alone would let any three bytes
    // stand before a range's '-' ("a\nb-1"), and the pattern is stored as given.
    size_t dashes = 0;
    for (char c : part) {
      if (c == '-') {
        ++dashes;
      } else if (!IsDigit(c) && !IsX(c)) {
        return false;
      }
    }
    if (dashes > 1) return false;
    // The shell's part check is given only digits and '-', so each 'x' becomes 0 first; "1xx" is
    // checked as "100" and "xxx" as "000".
    std::string copy(part);
    for (char& c : copy) {
      if (IsX(c)) c = '0';
    }
    if (shell::IsBadAddressPart(copy)) return false;
  }
  return true;
}

namespace {

// A well-formed address cut into its parts and their values.
struct ParsedAddress {
  // Views into the address text given to ParseAddress, which must outlive this value.
  std::string_view parts[4];
  int values[4] = {};
};

bool ParseAddress(std::string_view address, ParsedAddress& out) {
  if (CountDots(address) != 3) return false;
  SplitParts(address, out.parts);
  for (int k = 0; k < 4; ++k) {
    if (!ParseAddressPart(out.parts[k], out.values[k])) return false;
  }
  return true;
}

bool Matches(const ParsedAddress& address, std::string_view pattern) {
  std::string_view p[4];
  SplitParts(pattern, p);
  for (int k = 0; k < 4; ++k) {
    // Each part passes both its value, for ranges, and its text, for digit patterns.
    if (!PartMatches(address.values[k], address.parts[k], p[k])) return false;
  }
  return true;
}

}  // namespace

bool MatchesIPPattern(std::string_view address, std::string_view pattern) {
  ParsedAddress parsed;
  return ParseAddress(address, parsed) && Matches(parsed, pattern);
}

bool IsIPAllowedBy(const std::vector<std::string>& patterns, int mode, std::string_view address) {
  // An empty list admits before any parsing, so even a malformed address passes.
  if (patterns.empty()) return true;
  ParsedAddress parsed;
  if (!ParseAddress(address, parsed)) return false;
  for (const std::string& pattern : patterns) {
    // The first matching pattern decides: refused under a deny list, admitted under an allow list.
    if (Matches(parsed, pattern)) return !IsDenyMode(mode);
  }
  // With no match, a deny list admits and an allow list refuses.
  return IsDenyMode(mode);
}

bool IsCountryAllowedBy(const std::vector<std::string>& countries, int mode, std::string_view country,
                        std::string_view address) {
  // Private clients are always judged as "LAN Subnet", whatever the lookup answered, so that entry
  // in the list governs them.
  if (!shell::IsPublicAddress(address)) country = kLanSubnetCountry;
  const bool none = country == "-";
  bool found = false;
  for (const std::string& name : countries) {
    if (SameText(name, country)) {
      found = true;
      break;
    }
  }
  // Under a deny list, "-" is admitted even when listed. Under an allow list it is always refused,
  // so allow list {"Germany"} with country "-" gives false.
  if (IsDenyMode(mode)) return none || !found;
  return !none && found;
}

bool IsDomainAllowedBy(const std::vector<std::string>& patterns, int mode, std::string_view host) {
  // substr does not throw on a host shorter than seven characters; it just compares the whole
  // text.
  if (host.substr(0, 7) == "Error :") return IsDenyMode(mode);
  bool matched = false;
  for (const std::string& pattern : patterns) {
    if (shell::MatchesHostPattern(host, pattern)) {
      matched = true;
      break;
    }
  }
  // Unlike the IP rule, an empty list refuses every host under an allow list and admits every host
  // under a deny list.
  return IsDenyMode(mode) ? !matched : matched;
}

bool ExtensionListHas(std::string_view words, std::string_view extension) {
  size_t pos = 0;
  // The test is <= so that the last word is tried. For "html htm" (size 8), the loop tries "html",
  // then "htm" at 5, then stops at 9. Doubled or trailing blanks yield empty words, which only an
  // empty extension matches.
  while (pos <= words.size()) {
    size_t blank = words.find(' ', pos);
    if (blank == std::string_view::npos) blank = words.size();
    if (SameText(words.substr(pos, blank - pos), extension)) return true;
    pos = blank + 1;
  }
  return false;
}

void SplitTableEntries(const std::vector<std::string>& table, std::vector<std::string>& lists,
                       std::vector<std::string>& values) {
  for (const std::string& entry : table) {
    // The cut is at the first '*', so a value may hold further '*'. Entries without one are
    // dropped from both outputs, which keeps the two lists the same length.
    const size_t star = entry.find('*');
    if (star == std::string::npos) continue;
    lists.push_back(entry.substr(0, star));
    values.push_back(entry.substr(star + 1));
  }
}

bool JoinTableEntries(const std::vector<std::string>& lists, const std::vector<std::string>& values,
                      std::vector<std::string>& out) {
  // Items past the shorter list's end are ignored.
  const size_t count = std::min(lists.size(), values.size());
  std::vector<std::string> table;
  table.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string entry = lists[i] + "*" + values[i];
    // All or nothing: the first entry that fails returns before out is touched.
    if (!IsStorableListText(entry)) return false;
    table.push_back(std::move(entry));
  }
  out = std::move(table);
  return true;
}

std::string CompressionLevelOf(const std::vector<std::string>& table, std::string_view extension) {
  // Only one dot is removed: ".txt" looks up "txt", and "..txt" looks up ".txt".
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  for (const std::string& entry : table) {
    const size_t star = entry.find('*');
    // An entry with an empty word list is skipped. The first entry that lists the extension wins.
    if (star == std::string::npos || star == 0) continue;
    if (ExtensionListHas(std::string_view(entry).substr(0, star), extension)) return entry.substr(star + 1);
  }
  return "0";
}

int CompressionLevelNumber(std::string_view levelText) {
  long long value = 0;
  const char* first = levelText.data();
  const char* last = first + levelText.size();
  // from_chars takes no '+', so one leading '+' is skipped here: "+5" gives 5, and "+" alone gives
  // 0.
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // Text with blanks or trailing characters, or a value outside long long, counts as not a number
  // and gives 0.
  if (ec != std::errc() || ptr != last || first == last) return 0;
  if (value < 0) return 0;
  // Clamping: "-3" gives 0 and "12" gives 9.
  if (value > 9) return 9;
  return static_cast<int>(value);
}

const std::vector<std::string>& BuiltInCompressionTypes() {
  // "FOLDER" is the word looked up for folders (".FOLDER" after the dot is removed).
  static const std::vector<std::string> kTable = {
      "FOLDER*1",
      "html htm shtm shtml css txt c cc h asc text xml dtd xsl js*3",
      "bmp dib doc ppt xls ico wrl vrml tar class*2",
      "asf asx ra rm ram mpga m1v mp2 mpg mpeg enc avi png gif jpeg jpg jpe mp3 mp2 qt mov pdf zip*0",
  };
  return kTable;
}

}  // namespace bv::accounts
