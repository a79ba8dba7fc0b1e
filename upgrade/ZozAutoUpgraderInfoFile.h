// The upgrade information file: plain text that names the newest version and the files
// to fetch, read by the auto-upgrader (ZozAutoUpgrader.h).
//
// Rules of the text:
// - A key is written "#" + name + "=" + value anywhere in the text; the search ignores
//   case and the first occurrence wins. A value runs to the first character below 32
//   (the end of its line). An absent key reads as empty.
// - "message" is written "#message={" ... "}": from after the "{" to the first "}",
//   line breaks included (a message without braces reads as a plain value).
// - Addresses: "url" when present, then "url0" when present, then "url<N>" with N from
//   the number of addresses taken so far + 1, rising by one, until a key is missing or
//   empty. So "url" + "url2" gives both, while "url" + "url1" gives "url" only.
// - Each address may carry a SHA-256 digest of its file (64 hex digits): key "sha256"
//   for "url", "sha2560" for "url0", "sha256<N>" for "url<N>". A file whose digest is
//   given is installed only when it matches.
// - "version" (dotted number), "date" (month/day/year), "method" (first character "1":
//   an external setup program, "2": open the first address in the browser, else the
//   program replaces itself).
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zoz {

enum class TacUpgradeMethod { umSelfUpgrade = 0, umUseExternalSetup = 1, umRedirectToURL = 2 };

struct ZozUpgradeInfoFile {
  std::vector<std::string> urls;
  std::vector<std::string> sha256;  // per address, lower-case text as written ("" = none)
  std::string version, date, message, method;

  TacUpgradeMethod upgradeMethod() const;
};

// The value of "#key=" in text ("" when absent).
std::string InfoFileValue(std::string_view text, std::string_view key);
// The braced "#message={...}" value.
std::string InfoFileMessage(std::string_view text);
ZozUpgradeInfoFile ParseUpgradeInfoFile(std::string_view text);

// A month/day/year date: month, day and year are the numbers before the first '/',
// between the two and after the second. False for anything else, or a date that does
// not exist.
bool ReadMonthDayYear(std::string_view text, int& year, int& month, int& day);
// Today (local calendar date) as month/day/year with two, two and four digits.
std::string TodayMonthDayYear();
// Whether `candidate` is a later day than `own`; a date that cannot be read counts as
// today.
bool IsLaterDate(std::string_view candidate, std::string_view own);

// Whether text is a SHA-256 digest written as 64 hex digits.
bool IsSha256Text(std::string_view text);

}  // namespace zoz
