#include "engine/admin/messages/AdminInput.h"

#include "engine/shell/PatternHelpers.h"
#include "protocol/BVData.h"

namespace bv::admin {

bool IsStorableName(std::string_view name) { return shell::IsValidStorageName(name); }

bool IsSingleLineText(std::string_view text) {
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

bool IsStorableAdminPassword(std::string_view password) { return IsSingleLineText(password); }

std::optional<uint16_t> ParsePort(std::string_view text) {
  const auto v = protocol::parseDecimal(text, 1, 65535);
  if (!v) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::optional<int64_t> ParseCacheSizeMb(std::string_view text) {
  // A sign and digits of any length: a huge number is still a number and is clamped.
  std::string_view digits = text;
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

}  // namespace bv::admin
