// ServiceLog: the engine's own lines for its administrator: standard error and, when
// standard error is not the journal, the system log as well.
//
//   plat::SetServiceLogName("BrisvelServerEngine");   // once, at start
//   plat::ServiceLog("administration endpoint listening on ...");
//   plat::ServiceLog("FTP server \"Main\" not started: ...", plat::LogLevel::Error);
//
// Each call writes one whole line ("<name>: <text>"). Under systemd, when standard error
// is the journal's stream (JOURNAL_STREAM names its device and inode), every line of it
// starts with its level as the journal reads it ("<3>" error, "<4>" warning, "<6>" info)
// and nothing goes to the system log (the journal has it); a terminal, a file or a pipe
// gets the text alone. Thread-safe; usable while the process is out of descriptors
// (nothing is opened for standard error).
#pragma once

#include <string>
#include <string_view>

namespace plat {

enum class LogLevel { Info, Warning, Error };

void SetServiceLogName(std::string_view name);
void ServiceLog(std::string_view text, LogLevel level = LogLevel::Info);

// The text as it stands on standard error (no name in front, not to the system log), each
// of its lines with its level's mark when standard error is the journal.
void StandardErrorLine(std::string_view text, LogLevel level);

}  // namespace plat
