// Texts of the FTP logs: the client tag, and the log texts shared with the web access
// log (AccessLogFormat.h: date forms, the W3C header and line, value escaping, rotation).
//
// Escaping: a value written into a log line never holds a control character (CR, LF,
// NUL ...: written as %XX), and a W3C value never holds a blank (written as '+'), so
// no client text can shift fields or forge lines. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/ftp/ftpServerSettings.h"

namespace bv::ftp {

// The shared log texts (the web access log writes the same forms).
using accounts::BuildW3CHeader;
using accounts::BuildW3CLine;
using accounts::EscapeLogText;
using accounts::IsRotationDue;
using accounts::kW3CFieldNames;
using accounts::LocalTimeOf;
using accounts::LogDate;
using accounts::LogDateTime;
using accounts::LogTime;
using accounts::RotatedLogPath;
using accounts::RotationStamp;
using accounts::W3CValue;

// Commands whose parameter is a password (PASS, and CHPWD's new one): logged and shown to
// administrators as "********".
inline bool IsPasswordCommand(std::string_view keyword) { return keyword == "PASS" || keyword == "CHPWD"; }

// " (" + host, or the address when the host is empty or "-", + ") : " + port (empty
// when it reads "error").
std::string ClientTag(std::string_view host, std::string_view address, std::string_view port);

}  // namespace bv::ftp
