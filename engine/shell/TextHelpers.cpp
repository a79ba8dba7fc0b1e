/*
 * Provides case-insensitive text comparison, trimming, percent-encoding, and locale-free number
 * parsing and formatting over byte strings. Only ASCII letters change case; every other byte
 * compares as it is. The parsers share one pattern: Trim, drop one leading '+', then require
 * from_chars to consume the whole rest. The Def variants fall back to the given value when parsing
 * fails.
 */
#include "engine/shell/TextHelpers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bv::shell {

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  // The search starts again from the beginning after each replacement, and ": " holds no CR LF, so
  // the loop ends: "a\r\nb" gives "a: b".
  for (size_t i; (i = out.find("\r\n")) != std::string::npos;) out.replace(i, 2, ": ");
  return out;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Equal bytes skip the lowering; only differing bytes are folded.
    if (a[i] == b[i]) continue;
    unsigned char x = static_cast<unsigned char>(ToLowerAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(ToLowerAscii(b[i]));
    // Bytes compare as unsigned, so bytes from 0x80 up sort after ASCII.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // A shorter text that is a prefix of the other sorts first: "ab" comes before "abc".
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool ContainsText(std::string_view text, std::string_view part) {
  // An empty part is found in any text, even an empty one.
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (SameText(text.substr(i, part.size()), part)) return true;
  return false;
}

std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  AppendPercentEncoded(out, text, keep);
  return out;
}

bool ParseInt64(std::string_view text, int64_t& out) {
  text = Trim(text);
  // from_chars accepts no '+', so one is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing text fails the parse, so "12x" and "1 2" give false and leave out as it was. An
  // overflow reports an error code and also gives false.
  if (ec != std::errc() || p != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool ParseUInt64(std::string_view text, uint64_t& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A '-' is refused before parsing, so "-0" gives false as well.
  if (text.empty() || text.front() == '-') return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool ParseDouble(std::string_view text, double& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v,
                                 std::chars_format::general);
  // from_chars in general format also reads "inf" and "nan"; those are refused here.
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

int64_t StrToInt64Def(std::string_view text, int64_t def) {
  int64_t v;
  return ParseInt64(text, v) ? v : def;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  int64_t v;
  // Values outside int32 give the default rather than a truncated number.
  if (!ParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int32_t>(v);
}

double StrToFloatDef(std::string_view text, double def) {
  double v;
  return ParseDouble(text, v) ? v : def;
}

std::string IntToText(int64_t value) { return std::to_string(value); }
std::string UIntToText(uint64_t value) { return std::to_string(value); }

std::string FloatToText(double value) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::string FormatNumber(double value) {
  // Round to 6 significant digits first, then write two decimals.
  char sig[64];
  // Example: 1234567.0 gives "1.23457e+06", which is read back as 1234570, written as "1234570.00"
  // and grouped as "1,234,570.00".
  std::snprintf(sig, sizeof sig, "%.5e", value);
  double rounded = std::strtod(sig, nullptr);  // "C" locale digits: %e never uses ','
  char fixed[64];
  std::snprintf(fixed, sizeof fixed, "%.2f", rounded);
  std::string s(fixed);
  // snprintf follows LC_NUMERIC; the engine never changes it, but be explicit.
  for (char& c : s)
    if (c == ',') c = '.';
  size_t dot = s.find('.');
  size_t intEnd = dot == std::string::npos ? s.size() : dot;
  // A leading '-' is copied first, so the grouping counts only digits.
  size_t intBegin = (!s.empty() && s[0] == '-') ? 1 : 0;
  std::string out = s.substr(0, intBegin);
  size_t digits = intEnd - intBegin;
  for (size_t i = 0; i < digits; ++i) {
    out += s[intBegin + i];
    size_t left = digits - i - 1;
    // A comma follows a digit when a nonzero multiple of three digits remains; with 7 digits, that
    // is after the 1st and the 4th.
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out += s.substr(intEnd);
  return out;
}

}  // namespace bv::shell
