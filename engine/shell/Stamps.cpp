/*
 * Converts between Unix seconds and day counts whose day 25569 is the Unix epoch, in UTC or local
 * time, and makes integer stamps of the UTC day count times 10^8. Stamped lines carry a stamp, a
 * '*' and text, and a binary search over lines in stamp order finds the first one after a given
 * stamp. It also formats byte sizes, maps ratios to a fixed list of choices, and reports the
 * system name and errors through the service log.
 */
#include "engine/shell/Stamps.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <sys/utsname.h>

#include "engine/shell/SharedNames.h"
#include "engine/shell/SharedRecords.h"
#include "engine/shell/TextHelpers.h"
#include "platform/ServiceLog.h"

namespace bv::shell {
namespace {

double unixNowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// 86400 seconds to a day: one day after the epoch, 86400 s, gives 25570.
double UnixToDateTime(double unixSeconds) { return kUnixEpochDateTime + unixSeconds / 86400.0; }
double DateTimeToUnix(double dateTime) { return (dateTime - kUnixEpochDateTime) * 86400.0; }

int TimeZoneBiasMinutes() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  // tm_gmtoff is seconds east of UTC, so UTC+2 gives a bias of -120 and DateTimeNow adds two
  // hours.
  return static_cast<int>(-local.tm_gmtoff / 60);
}

double DateTimeNowUtc() { return UnixToDateTime(unixNowSeconds()); }
double DateTimeNow() { return DateTimeNowUtc() - TimeZoneBiasMinutes() / 1440.0; }
double LocalToUtcDateTime(double localDateTime) {
  return localDateTime + TimeZoneBiasMinutes() / 1440.0;
}

uint64_t StampNow() {
  // The UTC day count times 10^8, computed in integers from the microseconds so
  // that no rounding of the double day count is involved.
  using namespace std::chrono;
  int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // days*1e8 = (25569 + us/86.4e9) * 1e8 = 25569e8 + us * 1e8 / 86.4e9 = us / 864
  return static_cast<uint64_t>(2556900000000LL + us / 864);
}

uint64_t NextStamp(uint64_t previous) {
  uint64_t now = StampNow();
  // Stamps stay strictly increasing even when the clock stands still or goes back: previous 500
  // with now 480 gives 501.
  return now > previous ? now : previous + 1;
}

std::string UtcStampText() { return UIntToText(StampNow()); }

std::string StampedLine(uint64_t stamp, std::string_view text) {
  std::string line = UIntToText(stamp);
  line += '*';
  line.append(text);
  return line;
}

uint64_t StampOfLine(std::string_view line) {
  size_t star = line.find('*');
  uint64_t v = 0;
  // A missing '*' or a number that does not parse both give 0.
  if (star == std::string_view::npos || !ParseUInt64(line.substr(0, star), v)) return 0;
  return v;
}

std::string_view TextOfStampedLine(std::string_view line) {
  size_t star = line.find('*');
  return star == std::string_view::npos ? line : line.substr(star + 1);
}

// The lines must be in rising stamp order. The loop keeps stamp(low) <= stamp < stamp(high). With
// stamps 10, 20, 30 and stamp 20, middle 1 moves low to 1 and the answer is 2. An empty list gives
// -1.
int FirstLineAfterStamp(const std::vector<std::string>& lines, int low, int high,
                        uint64_t stamp) {
  int count = static_cast<int>(lines.size());
  if (high == 0) high = count - 1;
  if (low < 0) low = 0;
  if (high >= count) high = count - 1;
  for (;;) {
    if (low >= count || high < low) return -1;
    if (stamp < StampOfLine(lines[low])) return low;
    if (stamp >= StampOfLine(lines[high])) return -1;
    if (high - low <= 1) return high;
    int middle = (low + high) / 2;
    if (StampOfLine(lines[middle]) > stamp)
      high = middle;
    else
      low = middle;
  }
}

std::string ByteSizeText(uint64_t count, bool exact) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10, kTiB = kGiB << 10;
  if (count < kKiB) {
    if (exact) return UIntToText(count) + "Bytes";
    // Below 1 KiB, a nonzero count rounds up to "1KB" unless exact.
    return count == 0 ? "0KB" : "1KB";
  }
  if (count < kMiB) {
    if (exact) return FormatNumber(static_cast<double>(count) / kKiB) + "KB";
    // Truncates: 1536 bytes gives "1KB".
    return UIntToText(count / kKiB) + "KB";
  }
  if (count < kGiB) return FormatNumber(static_cast<double>(count) / kMiB) + "MB";
  if (count < kTiB) return FormatNumber(static_cast<double>(count) / kGiB) + "GB";
  return FormatNumber(static_cast<double>(count) / kTiB) + "TB";
}

const std::vector<std::string>& RatioChoices() {
  static const std::vector<std::string> choices = {"0",   "1/4", "1/3", "1/2", "3/4",
                                                   "1/1", "4/3", "2/1", "3/1", "4/1"};
  return choices;
}

void CreateRatioChoices(std::vector<std::string>& list) { list = RatioChoices(); }

int RatioChoiceIndex(double ratio) {
  static const double values[10] = {0, 0.25, 1.0 / 3, 0.5, 0.75, 1, 4.0 / 3, 2, 3, 4};
  for (int i = 0; i < 10; ++i)
    if (std::fabs(values[i] - ratio) < 0.001) return i;
  return 0;
}

std::string SystemVersionName() {
  struct utsname u {};
  if (::uname(&u) != 0) return "Unknown System Version";
  return std::string(u.sysname) + " " + u.release;
}

void ShowErrorBox(std::string_view text) {
  std::string line(names::kProgramTitle);
  line += " Error: ";
  line.append(text);
  // Written to the service log at error level.
  plat::ServiceLog(line, plat::LogLevel::Error);
}

void UrlEncodeInPlace(std::string& text) { text = ConvertLineURL(text); }
std::string PassThroughText(std::string_view text) { return std::string(text); }

}  // namespace bv::shell
