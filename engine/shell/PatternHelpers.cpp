/*
 * Parses IP-filter patterns one dotted part at a time, matches host names and virtual-folder names
 * against wildcard patterns, and checks input and stored names byte by byte. An address pattern is
 * consumed through NextAddressPart, which cuts a part and pads it so that IsBadAddressPart can
 * check it in fixed three-digit form. Host matching likewise cuts labels from the right with
 * CutLastLabel. No function keeps state between calls.
 */
#include "engine/shell/PatternHelpers.h"

#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

// A non-empty text of decimal digits whose value is below 256.
bool isNumberBelow256(std::string_view text) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping as soon as the value reaches 256 keeps the sum from overflowing, however long the
    // digit run is.
    if (value >= 256) return false;
  }
  return true;
}

void padNumber(std::string& n) {
  // Numbers already three or more digits long are left as they are, so "0050" keeps four digits
  // and IsBadAddressPart rejects it.
  if (n.size() < 3) n.insert(0, 3 - n.size(), '0');
}

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string CutAddressPart(std::string& pattern) {
  size_t dot = pattern.find('.');
  if (dot == std::string::npos) {
    std::string all = std::move(pattern);
    // Clearing after the move makes pattern empty for certain, because a moved-from string's
    // content is unspecified; callers loop until it is empty.
    pattern.clear();
    return all;
  }
  std::string part = pattern.substr(0, dot);
  pattern.erase(0, dot + 1);
  return part;
}

void SplitRange(std::string_view part, std::string& low, std::string& high) {
  size_t dash = part.find('-');
  if (dash == std::string_view::npos) {
    low = high = std::string(part);
    return;
  }
  low = std::string(part.substr(0, dash));
  high = std::string(part.substr(dash + 1));
}

void PadAddressPart(std::string& part) {
  size_t dash = part.find('-');
  if (dash == std::string::npos) {
    padNumber(part);
    return;
  }
  std::string low = part.substr(0, dash), high = part.substr(dash + 1);
  padNumber(low);
  padNumber(high);
  part = low + "-" + high;
}

std::string NextAddressPart(std::string& pattern) {
  // On successive calls, "192.168.1-20.5" yields "192", "168", "001-020" and "005".
  std::string part = CutAddressPart(pattern);
  PadAddressPart(part);
  return part;
}

bool IsBadAddressPart(std::string_view part) {
  // The first three characters must form a number below 256, and a longer part passes only with
  // '-' at index 3. Trace "001-300": "001" passes and '-' stands at index 3, then "300" fails the
  // check below, so the part is bad.
  if (!isNumberBelow256(part.substr(0, 3)) || part.size() >= 4) {
    if (part.size() < 4 || part[3] != '-') return true;
  }
  if (part.size() >= 5) return !isNumberBelow256(part.substr(4));
  return false;
}

std::string CutLastLabel(std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    std::string all = std::move(name);
    // Cleared after the move for the same reason as in CutAddressPart: an empty name tells the
    // matcher that no labels are left.
    name.clear();
    return all;
  }
  std::string label = name.substr(dot + 1);
  name.erase(dot);
  return label;
}

bool MatchesHostPattern(std::string_view hostName, std::string_view pattern) {
  std::string host(hostName), pat(pattern);
  std::string hostLabel = CutLastLabel(host);
  std::string patLabel = CutLastLabel(pat);
  while (!patLabel.empty()) {
    std::string_view work = patLabel;
    std::string_view hl = hostLabel;
    if (work.find('*') == std::string_view::npos) {
      if (!SameText(work, hl)) return false;
    } else {
      // For "ab*cd" against "abxcd", the tail "cd" must end the label, then the remaining "ab"
      // must start it.
      for (size_t star = work.rfind('*'); star != std::string_view::npos; star = work.rfind('*')) {
        std::string_view tail = work.substr(star + 1);
        if (hl.size() < tail.size() || !SameText(hl.substr(hl.size() - tail.size()), tail))
          return false;
        work = work.substr(0, star);
      }
      if (hl.size() < work.size() || !SameText(hl.substr(0, work.size()), work)) return false;
    }
    hostLabel = CutLastLabel(host);
    patLabel = CutLastLabel(pat);
  }
  return true;
}

bool MatchesPrefixPattern(std::string_view pattern, std::string_view text) {
  size_t offset = 0;
  for (;;) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) return SameText(pattern, text);
    if (offset > text.size() || text.size() - offset < star ||
        !SameText(pattern.substr(0, star), text.substr(offset, star)))
      return false;
    pattern = pattern.substr(star + 1);
    offset = star + 1;
    // For "ab*", the prefix "ab" has matched and the rest is empty, so any text starting with "ab"
    // matches; "a" fails the size check above.
    if (offset >= pattern.size()) return true;
  }
}

bool HasOnlyAllowedChars(std::string_view text, int kind) {
  for (unsigned char c : text) {
    bool ok;
    switch (kind) {
      case 0: ok = isAsciiLetter(c) || isDigit(c); break;
      // The value 8 is the backspace character, allowed beside the visible ones.
      case 1: ok = isDigit(c) || c == '.' || c == 'x' || c == 8; break;
      case 2:
      case 4: ok = isDigit(c) || c == 8; break;
      case 3: ok = isAsciiLetter(c) || isDigit(c) || c == '-'; break;
      // A negative kind allows no character at all, so only "" passes.
      default: ok = kind >= 5; break;
    }
    if (!ok) return false;
  }
  return true;
}

bool HasNoReservedChars(std::string_view text) {
  return !text.empty() && text.find_first_of("?\"<|\\") == std::string_view::npos;
}

bool IsValidFileName(std::string_view text, bool pathMode) {
  if (text.empty() || text.find_first_of("?\"<>|") != std::string_view::npos) return false;
  // A path may hold its separators; a plain name holds neither separator nor ':'.
  return pathMode || text.find_first_of("/:\\") == std::string_view::npos;
}

bool IsListedName(std::string_view name, const std::vector<std::string>& list) {
  // An empty name is never listed, even when the list holds an empty entry.
  if (name.empty()) return false;
  for (const auto& item : list)
    if (SameText(item, name)) return true;
  return false;
}

bool IsValidStorageName(std::string_view name) {
  // size() counts bytes, so a multi-byte UTF-8 name reaches the limit of 255 with fewer
  // characters.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == '=' || c == '[' || c == ']' ||
        c == '*')
      return false;
  return true;
}

bool IsValidStoragePath(std::string_view path) {
  for (unsigned char c : path)
    if (c < 32 || c == 127 || c == '*' || c == '?' || c == '|') return false;
  return true;
}

}  // namespace bv::shell
