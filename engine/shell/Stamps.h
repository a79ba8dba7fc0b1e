// Time stamps and stamped lines, date-time day counts, size texts, ratio choices and
// system texts.
//
// API summary
//   DateTimeNow() / DateTimeNowUtc()        day count since 1899-12-30 (local / UTC)
//   UnixToDateTime(seconds), DateTimeToUnix(dt)
//   TimeZoneBiasMinutes(), LocalToUtcDateTime(dt)
//   StampNow(), UtcStampText()              UTC day count x 10^8, truncated
//   NextStamp(previous)                     max(StampNow(), previous + 1): stamps of one
//                                           list strictly increase
//   StampedLine(stamp, text), StampOfLine(line), TextOfStampedLine(line)
//   FirstLineAfterStamp(lines, low, high, stamp)
//   ByteSizeText(count, exact)              "1023Bytes", "1KB", "1.50KB", "1.00MB" ...
//   RatioChoices(), CreateRatioChoices(list), RatioChoiceIndex(ratio)
//   SystemVersionName()                     e.g. "Linux 6.1.0-18-amd64"
//   ShowErrorBox(text)                      caption + " Error: " and the text in the
//                                           engine's log (plat::ServiceLog)
//   UrlEncodeInPlace(text), PassThroughText(text)
// All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

inline constexpr double kUnixEpochDateTime = 25569.0;  // 1970-01-01 as a day count

double DateTimeNow();
double DateTimeNowUtc();
double UnixToDateTime(double unixSeconds);
double DateTimeToUnix(double dateTime);
int TimeZoneBiasMinutes();
double LocalToUtcDateTime(double localDateTime);

uint64_t StampNow();
uint64_t NextStamp(uint64_t previous);
std::string UtcStampText();
std::string StampedLine(uint64_t stamp, std::string_view text);
// The number before the first '*'; 0 when there is none.
uint64_t StampOfLine(std::string_view line);
std::string_view TextOfStampedLine(std::string_view line);
// Index of the first line whose stamp is greater than stamp, between low and high (high
// 0 = last index); -1 when there is none.
int FirstLineAfterStamp(const std::vector<std::string>& lines, int low, int high,
                        uint64_t stamp);

std::string ByteSizeText(uint64_t count, bool exact);

const std::vector<std::string>& RatioChoices();
void CreateRatioChoices(std::vector<std::string>& list);
int RatioChoiceIndex(double ratio);

std::string SystemVersionName();
void ShowErrorBox(std::string_view text);
void UrlEncodeInPlace(std::string& text);
std::string PassThroughText(std::string_view text);

}  // namespace bv::shell
