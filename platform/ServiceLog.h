// ServiceLog: the engine's own lines for its administrator: standard error (under
// systemd that is the journal) and, when the process does not run under systemd, the
// system log as well.
//
//   plat::SetServiceLogName("BrisvelServerEngine");   // once, at start
//   plat::ServiceLog("administration endpoint listening on ...");
//   plat::ServiceLog("FTP server \"Main\" not started: ...", plat::LogLevel::Error);
//
// Each call writes one whole line ("<name>: <text>"). Thread-safe; usable while the
// process is out of descriptors (nothing is opened for standard error).
#pragma once

#include <string>
#include <string_view>

namespace plat {

enum class LogLevel { Info, Warning, Error };

void SetServiceLogName(std::string_view name);
void ServiceLog(std::string_view text, LogLevel level = LogLevel::Info);

}  // namespace plat
