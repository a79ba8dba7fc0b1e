/*
 * Reads the upgrade information text into a ZozUpgradeInfoFile and answers date questions about
 * it. There are two lookups: findKey scans for one key at a time (InfoFileValue, InfoFileMessage),
 * while ParseUpgradeInfoFile builds a KeyIndex once and asks it for every key. Both cut values
 * with lineValue. IsLaterDate reads dates with ReadMonthDayYear and uses today() for any text that
 * is not a real date. Nothing is kept between calls.
 */
#include "upgrade/ZozAutoUpgraderInfoFile.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>

namespace zoz {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Position just after the first "#key=" (ignoring case), or npos.
size_t findKey(std::string_view text, std::string_view key) {
  // n counts the '#', the key and the '='. For key "url", n is 5, so "#URL=x" matches at 0 with
  // the value at 5, while "#url0=" fails because its fifth character is '0', not '='.
  const size_t n = key.size() + 2;
  if (text.size() < n) return std::string_view::npos;
  for (size_t i = 0; i + n <= text.size(); ++i) {
    if (text[i] != '#' || text[i + n - 1] != '=') continue;
    bool same = true;
    for (size_t k = 0; k < key.size() && same; ++k) same = lower(text[i + 1 + k]) == lower(key[k]);
    if (same) return i + n;
  }
  return std::string_view::npos;
}

std::string lineValue(std::string_view text, size_t from) {
  // The value stops at any byte below 32, so a tab, CR or LF ends it, while bytes of 128 and above
  // stay in.
  size_t end = from;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 32) ++end;
  return std::string(text.substr(from, end - from));
}

// Where the value of every key starts, found in one pass: for "#name=" the only key a
// '#' can open is the text up to the next '='. Key names are short; longer runs are no key.
class KeyIndex {
 public:
  // starts_ holds positions into text_, a view, so the text must outlive the index. A name may
  // hold any characters, so "#a #b=1" indexes both "a #b" and "b".
  explicit KeyIndex(std::string_view text) : text_(text) {
    constexpr size_t kLongestKey = 32;
    for (size_t i = text.find('#'); i != std::string_view::npos; i = text.find('#', i + 1)) {
      const size_t eq = text.find('=', i + 1);
      if (eq == std::string_view::npos) break;
      if (eq - i - 1 > kLongestKey) continue;
      std::string name(text.substr(i + 1, eq - i - 1));
      for (char& c : name) c = lower(c);
      starts_.emplace(std::move(name), eq + 1);  // the first occurrence wins
    }
  }
  // Names are stored lower-cased, so key must be passed lower-case; an unknown key gives "".
  std::string value(const std::string& key) const {
    auto it = starts_.find(key);
    return it == starts_.end() ? std::string() : lineValue(text_, it->second);
  }

 private:
  std::string_view text_;
  std::map<std::string, size_t> starts_;
};

// Only spaces are trimmed. std::from_chars accepts a leading '-' but not '+', and every remaining
// character must be used, so "12a" fails.
bool readNumber(std::string_view s, int& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool isRealDate(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::tuple<int, int, int> today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::tuple<int, int, int> dateOrToday(std::string_view text) {
  int y, m, d;
  if (ReadMonthDayYear(text, y, m, d)) return {y, m, d};
  return today();
}

}  // namespace

// Only the first character counts, so "10" also means an external setup; empty text means
// self-upgrade.
TacUpgradeMethod ZozUpgradeInfoFile::upgradeMethod() const {
  if (method.empty()) return TacUpgradeMethod::umSelfUpgrade;
  if (method[0] == '1') return TacUpgradeMethod::umUseExternalSetup;
  if (method[0] == '2') return TacUpgradeMethod::umRedirectToURL;
  return TacUpgradeMethod::umSelfUpgrade;
}

std::string InfoFileValue(std::string_view text, std::string_view key) {
  const size_t at = findKey(text, key);
  return at == std::string_view::npos ? std::string() : lineValue(text, at);
}

// Spaces and tabs after "#message=" are skipped. Without a '{' the plain line value is returned,
// its leading blanks included. Without a closing '}' the message runs to the end of the text.
std::string InfoFileMessage(std::string_view text) {
  size_t at = findKey(text, "message");
  if (at == std::string_view::npos) return {};
  size_t open = at;
  while (open < text.size() && (text[open] == ' ' || text[open] == '\t')) ++open;
  if (open >= text.size() || text[open] != '{') return lineValue(text, at);
  const size_t close = text.find('}', open + 1);
  return std::string(text.substr(open + 1, (close == std::string_view::npos ? text.size() : close) - open - 1));
}

ZozUpgradeInfoFile ParseUpgradeInfoFile(std::string_view text) {
  ZozUpgradeInfoFile info;
  const KeyIndex keys(text);
  // A digest is pushed with every address, empty when absent, so urls and sha256 keep one length
  // and share indices.
  auto take = [&](const std::string& urlKey, const std::string& shaKey) {
    std::string url = keys.value(urlKey);
    if (url.empty()) return false;
    info.urls.push_back(std::move(url));
    std::string sha = keys.value(shaKey);
    for (char& c : sha) c = lower(c);
    info.sha256.push_back(std::move(sha));
    return true;
  };
  take("url", "sha256");
  take("url0", "sha2560");
  // With both "url" and "url0" present, the first numbered key tried is "url3".
  for (size_t n = info.urls.size() + 1;; ++n)
    if (!take("url" + std::to_string(n), "sha256" + std::to_string(n))) break;
  info.version = keys.value("version");
  info.date = keys.value("date");
  // The message bypasses the index, since lineValue would cut a braced value at its first line
  // break.
  info.message = InfoFileMessage(text);
  info.method = keys.value("method");
  return info;
}

// The outputs are written only on success. Everything after the second '/' must be the year, so
// "1/2/3/4" fails on "3/4".
bool ReadMonthDayYear(std::string_view text, int& year, int& month, int& day) {
  const size_t a = text.find('/');
  if (a == std::string_view::npos) return false;
  const size_t b = text.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  int m, d, y;
  if (!readNumber(text.substr(0, a), m) || !readNumber(text.substr(a + 1, b - a - 1), d) ||
      !readNumber(text.substr(b + 1), y) || !isRealDate(y, m, d))
    return false;
  year = y;
  month = m;
  day = d;
  return true;
}

std::string TodayMonthDayYear() {
  auto [y, m, d] = today();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
  return buf;
}

bool IsLaterDate(std::string_view candidate, std::string_view own) {
  // Dates compare year, then month, then day. When neither text can be read, both count as today
  // and the answer is false.
  return dateOrToday(candidate) > dateOrToday(own);
}

bool IsSha256Text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace zoz
