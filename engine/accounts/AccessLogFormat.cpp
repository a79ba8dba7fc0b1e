/*
 * Turns the settings and facts of a request into access-log text: dates and times, W3C header and
 * body lines, escaped values, the field switches as comma text, and the rotation test and rotated
 * file names. A writer takes LogClockAt once per line for the second's texts and fills
 * W3CRequestFacts, and AppendW3CLine escapes each switched-on value as it appends it. LogClockAt
 * is the only function with state, a per-thread cache. The rest work only on their arguments.
 */
#include "engine/accounts/AccessLogFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"
#include "protocol/CommaText.h"

namespace bv::accounts {

// Listed in the order of the W3CField indexes; BuildW3CHeader writes name i for switch i, so the
// two lists must change together.
const std::array<const char*, kW3CFieldCount> kW3CFieldNames = {
    "date",          "time",   "c-ip",     "c-port",          "cs-username", "s-sitename",
    "s-computername", "s-ip",  "s-port",   "cs-method",       "cs-uri-stem", "cs-uri-query",
    "sc-status",     "sc-win32-status", "sc-bytes", "cs-bytes", "time-taken", "cs-version",
    "cs-host",       "cs(User-Agent)",  "cs(Cookie)", "cs(Referer)"};

std::string W3CFieldKey(size_t i) {
  std::string key(shell::names::kLogField);
  key += ' ';
  key += std::to_string(i);
  return key;
}

W3CFieldFlags DefaultW3CFields() {
  W3CFieldFlags f{};
  for (int i : {kW3CTime, kW3CClientIP, kW3CMethod, kW3CUriStem, kW3CStatus}) f[static_cast<size_t>(i)] = true;
  return f;
}

// Uses localtime_r, the reentrant form, so threads that log at the same moment do not share the C
// library's static result.
struct tm LocalTimeOf(time_t t) {
  struct tm out {};
  ::localtime_r(&t, &out);
  return out;
}

// tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900; 32 bytes leave room even for
// out-of-range fields.
std::string LogDate(int mode, const struct tm& l) {
  char buf[32];
  if (mode == 1)
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", l.tm_mday, l.tm_mon + 1, l.tm_year + 1900);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday);
  return buf;
}

std::string LogTime(const struct tm& l) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", l.tm_hour, l.tm_min, l.tm_sec);
  return buf;
}

std::string LogDateTime(int mode, const struct tm& l) { return LogDate(mode, l) + " " + LogTime(l); }

// One cache per thread, keyed by the second: second starts at -1, so the first call always fills
// it. The views that Date(), Time() and DateTime() return change when a later call on the same
// thread moves to another second.
const LogClockTexts& LogClockAt(time_t now) {
  thread_local LogClockTexts texts;
  // Lines written within the same second reuse the texts instead of calling localtime_r and
  // formatting again.
  if (now != texts.second) {
    const struct tm local = LocalTimeOf(now);
    texts.date = LogDate(2, local);
    texts.time = LogTime(local);
    texts.dateTime = texts.date + " " + texts.time;
    texts.second = now;
  }
  return texts;
}

// Copied because the thread's cached text is rewritten when a later call moves to another second.
std::string LogNowText() { return std::string(LogClockAt(::time(nullptr)).DateTime()); }

namespace {

bool isControl(unsigned char c) { return c < 32 || c == 127; }

// Appends text with control characters as %XX and, for a W3C value, blanks as '+'.
void appendEscaped(std::string& out, std::string_view text, bool w3c) {
  static const char hex[] = "0123456789ABCDEF";
  // Start of the run of unchanged characters not yet appended; each run is copied in one append
  // rather than character by character.
  size_t clean = 0;  // copied in runs between the characters that change
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only control characters and, for W3C, blanks end a run; everything else, bytes above 127
    // included, passes unchanged.
    if (!isControl(c) && !(w3c && c == ' ')) continue;
    out.append(text.data() + clean, i - clean);
    // A blank gets here only in W3C mode, since plain mode skipped it above: "a b\n" becomes
    // "a+b%0A" in W3C and "a b%0A" in plain.
    if (c == ' ') {
      out += '+';
    } else {
      // High and low four bits as two hex digits: 10 gives "%0A", 127 gives "%7F".
      const char code[3] = {'%', hex[c >> 4], hex[c & 15]};
      out.append(code, 3);
    }
    clean = i + 1;
  }
  // Appends the tail after the last changed character, or the whole text when nothing changed.
  out.append(text.data() + clean, text.size() - clean);
}

}  // namespace

bool NeedsLogEscape(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

void AppendEscapedLogText(std::string& out, std::string_view text) { appendEscaped(out, text, false); }

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

void AppendW3CValue(std::string& out, std::string_view text) {
  // An empty field is written as "-", so blank-separated fields keep their count and position.
  if (text.empty()) {
    out += '-';
  } else {
    appendEscaped(out, text, true);
  }
}

std::string W3CValue(std::string_view text) {
  std::string out;
  AppendW3CValue(out, text);
  return out;
}

void AppendLogNumber(std::string& out, uint64_t value) {
  char digits[24];
  // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of room.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

std::vector<std::string> BuildW3CHeader(const W3CFieldFlags& fields, const struct tm& local) {
  std::string names = "#Fields: ";
  for (size_t i = 0; i < fields.size(); ++i) {
    // Each name is followed by a blank, as each value is on a line, so names and values line up
    // one for one.
    if (fields[i]) names += std::string(kW3CFieldNames[i]) + " ";
  }
  return {"#Software: Quillmark Brisvel Server", "#Version: 1.0", "#Date: " + LogDateTime(2, local), names};
}

std::string BuildW3CLine(const W3CFieldFlags& fields, const W3CFieldValues& values) {
  size_t size = 0;
  // Exact length up front: each value at least one character (the "-" of an empty one) plus its
  // blank.
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]) size += std::max<size_t>(values[i].size(), 1) + 1;
  std::string line;
  line.reserve(size);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i]) continue;
    line += values[i].empty() ? "-" : values[i];
    line += ' ';
  }
  return line;
}

void AppendW3CLine(std::string& out, const W3CFieldFlags& fields, const W3CRequestFacts& facts,
                   const LogClockTexts& now) {
  const W3CRequestFacts& r = facts;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i]) continue;
    switch (static_cast<W3CField>(i)) {
      case kW3CDate: out.append(now.Date()); break;
      case kW3CTime: out.append(now.Time()); break;
      case kW3CClientIP: AppendW3CValue(out, r.clientIP); break;
      case kW3CClientPort: AppendW3CValue(out, r.clientPort); break;
      case kW3CUserName: AppendW3CValue(out, r.userName); break;
      case kW3CSiteName: AppendW3CValue(out, r.siteName); break;
      case kW3CComputerName: out += '-'; break;
      case kW3CServerIP: AppendW3CValue(out, r.serverIP); break;
      case kW3CServerPort: AppendW3CValue(out, r.serverPort); break;
      case kW3CMethod: AppendW3CValue(out, r.method); break;
      case kW3CUriStem: AppendW3CValue(out, r.uriStem); break;
      // With extension data the query and the data are joined by '|' and escaped without the "-"
      // rule, so an empty query with data "x" writes "|x".
      case kW3CUriQuery:
        if (r.logData.empty()) {
          AppendW3CValue(out, r.uriQuery);
        } else {
          appendEscaped(out, r.uriQuery, true);
          out += '|';
          appendEscaped(out, r.logData, true);
        }
        break;
      case kW3CStatus: AppendW3CValue(out, r.status); break;
      case kW3CWin32Status: out += '-'; break;
      case kW3CBytesSent: AppendLogNumber(out, r.bytesSent); break;
      case kW3CBytesReceived: AppendLogNumber(out, r.bytesReceived); break;
      case kW3CTimeTaken: {
        // Measured at the moment of this call; a negative span is written as 0 before the unsigned
        // cast.
        const auto taken =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.start).count();
        AppendLogNumber(out, static_cast<uint64_t>(std::max<int64_t>(taken, 0)));
        break;
      }
      case kW3CVersion: AppendW3CValue(out, r.version); break;
      case kW3CHost: AppendW3CValue(out, r.host); break;
      case kW3CUserAgent: AppendW3CValue(out, r.userAgent); break;
      case kW3CCookie: AppendW3CValue(out, r.cookie); break;
      case kW3CReferer: AppendW3CValue(out, r.referer); break;
    }
    out += ' ';
  }
}

std::string W3CFieldsToText(const W3CFieldFlags& fields) {
  std::vector<std::string> items;
  // One item per switch, all 22, in index order.
  for (bool f : fields) items.push_back(f ? "true" : "false");
  return protocol::CommaText::join(items);
}

void W3CFieldsFromText(std::string_view text, W3CFieldFlags& fields) {
  const std::vector<std::string> items = protocol::CommaText::split(text);
  // Any item other than "true" in some case turns its switch off.
  for (size_t i = 0; i < items.size() && i < fields.size(); ++i) fields[i] = shell::SameText(items[i], "true");
}

bool IsRotationDue(int64_t fileTime, int64_t now, int32_t day, int32_t hour) {
  // Day and hour both 0 switches rotation off.
  if (day == 0 && hour == 0) return false;
  // The absolute difference makes a file dated in the future, after the clock was set back, rotate
  // too.
  const int64_t difference = now >= fileTime ? now - fileTime : fileTime - now;
  // Whole hours, rounded down: day 1, hour 6 needs 30 hours, so 108000 seconds is due and 107999
  // (29 whole hours) is not.
  return difference / 3600 >= static_cast<int64_t>(day) * 24 + hour;
}

std::string RotationStamp(int mode, const struct tm& local) {
  std::string s = LogDateTime(mode, local);
  for (char& c : s) {
    // Mode 2's "yyyy-mm-dd hh:mm:ss" becomes "yyyy-mm-dd-hh-mm-ss", with no characters that are
    // separators in paths.
    if (c == ' ' || c == ':' || c == '/' || c == '\\') c = '-';
  }
  return s;
}

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string RotatedLogPath(int mode, const std::string& path, const std::string& oldCounter,
                           const std::string& stamp) {
  if (mode == 1) {
    std::string base = path;
    const std::string old = "@" + oldCounter + ".log";
    if (!oldCounter.empty() && endsWith(base, old)) base.resize(base.size() - old.size());
    return base + "@" + stamp + ".log";
  }
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  std::string base = path, ext = "log";
  if (dot != std::string::npos && dot > nameStart) {
    base = path.substr(0, dot);
    ext = path.substr(dot + 1);
  }
  const std::string old = "@" + oldCounter;
  if (!oldCounter.empty() && endsWith(base, old)) base.resize(base.size() - old.size());
  return base + "@" + stamp + "." + ext;
}

}  // namespace bv::accounts
