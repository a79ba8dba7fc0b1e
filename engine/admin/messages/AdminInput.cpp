/*
 * Parses and checks request values for the administration handlers. All of these functions only
 * compute a result, except RequireStorablePassword, which answers "Invalid input!" on the request
 * context when the password fails.
 */
#include "engine/admin/messages/AdminInput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/accounts/AccountInput.h"
#include "engine/admin/AdminDispatcher.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/PatternHelpers.h"
#include "protocol/BVData.h"

namespace bv::admin {

bool IsStorableName(std::string_view name) { return shell::IsValidStorageName(name); }

bool IsSingleLineText(std::string_view text) {
  // The length limit is checked before the byte scan. Bytes 128 and above pass, so UTF-8 text is
  // accepted, while tabs, line breaks and DEL are refused.
  if (text.size() > kMaxTextBytes) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

bool AllSingleLineTexts(const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (!IsSingleLineText(t)) return false;
  return true;
}

bool RequireStorablePassword(RequestContext& ctx, protocol::Field field) {
  if (accounts::IsStorablePassword(ctx.request.get(field))) return true;
  ctx.InvalidInput(field);
  return false;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  // Both 0 and 65536 fall outside the range and give nullopt.
  const auto v = protocol::parseDecimal(text, 1, 65535);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::optional<int64_t> ParseCacheSizeMb(std::string_view text) {
  // A sign and digits of any length: a huge number is still a number and is clamped.
  std::string_view digits = text;
  // Traces: "abc", "" and "+" give the default 128; "-0" and "000" give 0, because zero is tested
  // before the sign; "-5" gives nullopt; "0042" gives 42.
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  bool number = !digits.empty();
  for (char c : digits)
    if (c < '0' || c > '9') number = false;
  if (!number) return kDefaultCacheSizeMb;
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  if (negative) return std::nullopt;
  digits.remove_prefix(first);
  // kMaxCacheSizeMb has seven digits, so eight or more significant digits already exceed it;
  // clamping here also keeps the loop below from overflowing.
  if (digits.size() > 7) return kMaxCacheSizeMb;
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v > kMaxCacheSizeMb ? kMaxCacheSizeMb : v;
}

bool IsAddressPatternText(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'x')) return false;
  return true;
}

bool IsListenAddressText(std::string_view text) { return text.empty() || shell::IsListenAddress(text); }

std::string ListenAddressOf(std::string_view text) { return text.empty() ? "0.0.0.0" : std::string(text); }

std::optional<double> ParseRatio(std::string_view text) {
  if (text.empty()) return 0.0;
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod skips leading blanks, but anything left after the number fails, so "1.5x" is rejected.
  // "inf", "nan" and negative values fail the later tests.
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::string RatioText(double value) {
  char buf[64];
  // Prints 15 significant digits with %g, so 0.5 gives "0.5" and 2 gives "2".
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

std::optional<int64_t> ParseQuotaMb(std::string_view text, bool& bad) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // The upper bound INT64_MAX / kMegabyte keeps StoreAccountLimits' multiplication by kMegabyte
  // within 64 bits.
  const auto v = protocol::parseDecimal(text, 0, INT64_MAX / kMegabyte);
  // bad is only ever set, never cleared, so the caller starts it false. A blank-only text returns
  // nullopt above and leaves bad untouched.
  if (!v) bad = true;
  return v;
}

int32_t NumberOrZero(std::string_view text) {
  const auto v = protocol::parseDecimal(text, INT32_MIN, INT32_MAX);
  // Text that is out of range or not a number gives 0, the same as "0".
  return v ? static_cast<int32_t>(*v) : 0;
}

}  // namespace bv::admin
