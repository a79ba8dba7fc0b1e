// Texts of the folder-listing page (BuildHTMLFolder), written in place into the page:
// escaping, sizes, dates, types and the rows' pictures. Shared by the page's two source
// files; not for other callers (BuildHTMLFolder.h has the pieces for them).
// No state but the clock's memo (one LocalClock per page): any thread.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bv::web::htmlfolder {

// Local calendar times of many instants. The zone's offset is looked up once per UTC
// day (twice, its first and last second, to see that it holds all day) instead of once
// per entry: the zone lookup takes a process-wide lock.
class LocalClock {
 public:
  struct Time {
    int64_t year;
    int month, day, hour, minute, second;
  };
  Time At(int64_t seconds) {
    const int64_t day = floorDiv(seconds, 86400);
    if (!haveLast_ || day != lastDay_) {
      auto it = offsets_.find(day);
      if (it == offsets_.end()) {
        const long first = offsetAt(day * 86400), last = offsetAt(day * 86400 + 86399);
        it = offsets_.emplace(day, first == last ? first : kChanges).first;
      }
      haveLast_ = true;
      lastDay_ = day;
      lastOffset_ = it->second;
    }
    const long offset = lastOffset_ == kChanges ? offsetAt(seconds) : lastOffset_;
    const int64_t local = seconds + offset;
    const int64_t days = floorDiv(local, 86400), rest = local - days * 86400;
    Time t{};
    civil(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
  }

 private:
  static constexpr long kChanges = LONG_MIN;  // the offset changes during that day
  static int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b) < 0 ? 1 : 0); }
  static long offsetAt(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    return ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  static void civil(int64_t days, int64_t& y, int& m, int& d) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  }
  std::unordered_map<int64_t, long> offsets_;
  bool haveLast_ = false;  // the day asked last, and its offset
  int64_t lastDay_ = 0;
  long lastOffset_ = 0;
};

// Pieces of text: a literal's length is known where it is written (no strlen per row).
inline std::string_view piece(std::string_view s) { return s; }
template <size_t N>
constexpr std::string_view piece(const char (&s)[N]) {
  return {s, N - 1};
}

template <class... T>
void put(std::string& out, const T&... parts) {
  (out.append(piece(parts)), ...);
}

// The next UTF-8 character of s at i: its code point, or -1 for a byte that starts
// none (i moves past what was read).
long nextCodePoint(std::string_view s, size_t& i);
// The local date and time packed as a file date: year since 1980, month, day, hour,
// minute, second / 2.
uint32_t packedTime(LocalClock& clock, int64_t seconds);
// n in decimal, with leading zeros up to width characters (a sign counts as one).
void putDigits(std::string& out, int64_t n, int width);
// A size as the page shows it: the number, then its unit (integer division).
const char* sizeUnit(uint64_t size, uint64_t& shown);
void appendSizeText(std::string& out, uint64_t size, bool isFolder);
// The type text of an entry into out: "Virtual Folder", "File Folder", "File" or the
// upper-cased extension and " File".
void typeText(std::string& out, std::string_view name, bool isFolder, bool isVirtual);
// "yyyy-mm-dd&nbsp;hh:mm:ss": the local date and time.
void appendDate(std::string& out, LocalClock& clock, int64_t seconds);
// Text as the page shows it: HTML-escaped (& < > " and every character outside ASCII
// as a numeric reference), blanks as "&nbsp;" when nbsp is set.
void appendEscaped(std::string& out, std::string_view text, bool nbsp);
void appendShown(std::string& out, std::string_view text);
// The picture of a row, by upper-cased extension ("binary" for any other file).
const std::string& iconUrl(std::string_view name, bool isFolder);

}  // namespace bv::web::htmlfolder
