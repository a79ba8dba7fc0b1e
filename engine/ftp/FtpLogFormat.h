// Texts of the FTP logs, as pure functions: date forms, the W3C extended header and
// line, value escaping, the client tag, rotation test and rotated file names.
//
// Escaping: a value written into a log line never holds a control character (CR, LF,
// NUL ...: written as %XX), and a W3C value never holds a blank (written as '+'), so
// no client text can shift fields or forge lines. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ftp/ftpServerSettings.h"

namespace bv::ftp {

extern const std::array<const char*, kLogFieldCount> kW3CFieldNames;

// Mode 1: "dd-mm-yyyy hh:mm:ss"; mode 2 (and any other): "yyyy-mm-dd hh:mm:ss".
std::string LogDateTime(int mode, const struct tm& local);
std::string LogDate(int mode, const struct tm& local);
std::string LogTime(const struct tm& local);
struct tm LocalTimeOf(time_t t);

// Control characters as %XX; everything else unchanged.
std::string EscapeLogText(std::string_view text);
// A W3C value: "-" when empty, blanks as '+', control characters as %XX.
std::string W3CValue(std::string_view text);

// The header's four lines (without line ends).
std::vector<std::string> BuildW3CHeader(const std::array<bool, kLogFieldCount>& fields, const struct tm& local);
// One W3C line: each switched-on value followed by one blank. `values` are already
// in their written form (W3CValue, or a number).
std::string BuildW3CLine(const std::array<bool, kLogFieldCount>& fields,
                         const std::array<std::string, kLogFieldCount>& values);

// " (" + host, or the address when the host is empty or "-", + ") : " + port (empty
// when it reads "error").
std::string ClientTag(std::string_view host, std::string_view address, std::string_view port);

// Due when day or hour is not 0 and the whole hours since the file's date reach
// day * 24 + hour.
bool IsRotationDue(int64_t fileTime, int64_t now, int32_t day, int32_t hour);
// The stamp of a rotation: the mode's date and time with ' ', ':', '/' and '\' as '-'.
std::string RotationStamp(int mode, const struct tm& local);
// The file name after a rotation. Mode 1: path without its "@<old>.log" suffix (only
// when it ends exactly so) + "@" + stamp + ".log". Mode 2: base and extension split at
// the last '.' of the file name, base without "@<old>", + "@" + stamp + "." + extension
// (no extension: "@" + stamp + ".log").
std::string RotatedLogPath(int mode, const std::string& path, const std::string& oldCounter,
                           const std::string& stamp);

}  // namespace bv::ftp
