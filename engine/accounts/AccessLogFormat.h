// Texts of the access logs that FTP servers and web domains write: date forms, the
// W3C extended header and line, value escaping, the field switches, the rotation test
// and rotated file names.
//
// Escaping: a value written into a log line never holds a control character (CR, LF,
// NUL ...: written as %XX), and a W3C value never holds a blank (written as '+'), so
// no client text can shift fields or forge lines. Pure functions (LogClockAt keeps one
// copy per thread); thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace bv::accounts {

// The W3C extended fields in their fixed order; a field's index is its "LogField N"
// key and its position in the field switches.
inline constexpr int kW3CFieldCount = 22;
using W3CFieldFlags = std::array<bool, kW3CFieldCount>;
using W3CFieldValues = std::array<std::string, kW3CFieldCount>;
extern const std::array<const char*, kW3CFieldCount> kW3CFieldNames;

// Indexes of the fields, for the writers that fill them.
enum W3CField : int {
  kW3CDate = 0, kW3CTime, kW3CClientIP, kW3CClientPort, kW3CUserName, kW3CSiteName,
  kW3CComputerName, kW3CServerIP, kW3CServerPort, kW3CMethod, kW3CUriStem, kW3CUriQuery,
  kW3CStatus, kW3CWin32Status, kW3CBytesSent, kW3CBytesReceived, kW3CTimeTaken, kW3CVersion,
  kW3CHost, kW3CUserAgent, kW3CCookie, kW3CReferer,
};

// time, c-ip, cs-method, cs-uri-stem and sc-status.
W3CFieldFlags DefaultW3CFields();
// The ini key of field i's switch: "LogField", one blank and i.
std::string W3CFieldKey(size_t i);

// Mode 1: "dd-mm-yyyy hh:mm:ss"; mode 2 (and any other): "yyyy-mm-dd hh:mm:ss".
std::string LogDateTime(int mode, const struct tm& local);
std::string LogDate(int mode, const struct tm& local);
std::string LogTime(const struct tm& local);
struct tm LocalTimeOf(time_t t);

// The texts of the current second, made once a second per thread (the calling thread's
// own copy: valid until its next call).
struct LogClockTexts {
  time_t second = -1;
  std::string date, time, dateTime;  // mode 2's: "yyyy-mm-dd", "hh:mm:ss" and both
  std::string_view Date() const { return date; }
  std::string_view Time() const { return time; }
  std::string_view DateTime() const { return dateTime; }
};
const LogClockTexts& LogClockAt(time_t now);
// Mode 2's date and time of now ("yyyy-mm-dd hh:mm:ss"), for the engine's own log lines.
std::string LogNowText();

// Control characters as %XX; everything else unchanged.
std::string EscapeLogText(std::string_view text);
void AppendEscapedLogText(std::string& out, std::string_view text);
bool NeedsLogEscape(std::string_view text);
// A W3C value: "-" when empty, blanks as '+', control characters as %XX.
std::string W3CValue(std::string_view text);
void AppendW3CValue(std::string& out, std::string_view text);
void AppendLogNumber(std::string& out, uint64_t value);

// The header's four lines (without line ends).
std::vector<std::string> BuildW3CHeader(const W3CFieldFlags& fields, const struct tm& local);
// One W3C line: each switched-on value followed by one blank (an empty value as "-").
// `values` are already in their written form (W3CValue, or a number).
std::string BuildW3CLine(const W3CFieldFlags& fields, const W3CFieldValues& values);

// What a web request's W3C line tells, as the request holds it (texts not yet escaped).
struct W3CRequestFacts {
  std::string_view clientIP, clientPort, userName, siteName, serverIP, serverPort, method;
  std::string_view uriStem, uriQuery, logData;  // logData (an extension's) follows the query after '|'
  std::string_view status, version, host, userAgent, cookie, referer;
  uint64_t bytesSent = 0, bytesReceived = 0;
  std::chrono::steady_clock::time_point start;  // time-taken: from here to the call, in ms
};
// Appends the request's line (the switched-on fields, each followed by one blank; no
// line end) to out: the same text as BuildW3CLine of the fields' W3CValue forms, with
// no text made on the way.
void AppendW3CLine(std::string& out, const W3CFieldFlags& fields, const W3CRequestFacts& facts,
                   const LogClockTexts& now);

// "true"/"false" comma text of the switches, and its reverse: item i sets switch i to
// whether it reads "true" (any case); switches without an item keep their value and
// items after the last switch are ignored.
std::string W3CFieldsToText(const W3CFieldFlags& fields);
void W3CFieldsFromText(std::string_view text, W3CFieldFlags& fields);

// Due when day or hour is not 0 and the whole hours between the file's date and now
// (either way round) reach day * 24 + hour, counted in 64 bits.
bool IsRotationDue(int64_t fileTime, int64_t now, int32_t day, int32_t hour);
// The stamp of a rotation: the mode's date and time with ' ', ':', '/' and '\' as '-'.
std::string RotationStamp(int mode, const struct tm& local);
// The file name after a rotation. Mode 1: path without its "@<old>.log" suffix (only
// when it ends exactly so) + "@" + stamp + ".log". Mode 2: base and extension split at
// the last '.' of the file name, base without "@<old>" (only when it ends exactly so),
// + "@" + stamp + "." + extension (no extension: "@" + stamp + ".log").
std::string RotatedLogPath(int mode, const std::string& path, const std::string& oldCounter,
                           const std::string& stamp);

}  // namespace bv::accounts
