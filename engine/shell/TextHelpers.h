// Text and number helpers shared by the whole engine: comparisons without regard to
// case (ASCII letters; text is UTF-8 bytes), locale-free number parsing and
// formatting with '.' as the decimal separator.
//
// API summary
//   SameText(a, b), CompareText(a, b), ContainsText(text, part), StartsWithText
//   LowerCase(text), UpperCase(text), Trim(text)
//   OneLine(text)                                       CR LF pairs as ": " (for a log line)
//   PercentEncode(text, keep)                           every byte keep() refuses as %XX
//   ParseInt64(text, out) / ParseUInt64 / ParseDouble  -> bool, whole text (blanks around
//                                                        allowed), no locale
//   StrToInt64Def(text, def), StrToIntDef, StrToFloatDef
//   IntToText(n), FloatToText(x)                        '.' always; shortest exact form
//   FormatNumber(x)                                     "1,234.50": 6 significant digits,
//                                                        2 decimals, ',' thousands
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::shell {

inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
// Multi-line texts (socket error reports: "Error 10048 in function Bind" CR LF "Address
// already in use") as one line, each CR LF turned into ": ".
std::string OneLine(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, without regard to ASCII case.
int CompareText(std::string_view a, std::string_view b);
bool ContainsText(std::string_view text, std::string_view part);
bool StartsWithText(std::string_view text, std::string_view prefix);
// Removes blanks, tabs, CR and LF at both ends.
std::string_view Trim(std::string_view text);
// Every byte for which keep(byte) is false as %XX (upper-case hex); the others as they are.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));
// The same, appended to out; keep is any predicate on a byte (inlined here, for callers
// that escape text per row of a page).
template <class Keep>
void AppendPercentEncoded(std::string& out, std::string_view text, const Keep& keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t run = 0;  // start of the bytes kept as they are, appended at once
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (keep(c)) continue;
    out.append(text.data() + run, i - run);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 3);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Whole-text parses (surrounding blanks allowed); false on anything else or overflow.
bool ParseInt64(std::string_view text, int64_t& out);
bool ParseUInt64(std::string_view text, uint64_t& out);
bool ParseDouble(std::string_view text, double& out);
int64_t StrToInt64Def(std::string_view text, int64_t def);
int32_t StrToIntDef(std::string_view text, int32_t def);
double StrToFloatDef(std::string_view text, double def);

std::string IntToText(int64_t value);
std::string UIntToText(uint64_t value);
// Shortest text that reads back to the same double, '.' as separator ("0.5", "45.67").
std::string FloatToText(double value);
// Number format of size texts: rounded to 6 significant digits, then written with two
// decimals and ',' between thousands ("1.50", "1,024.00").
std::string FormatNumber(double value);

}  // namespace bv::shell
