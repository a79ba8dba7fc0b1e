/*
 * Filters a stamped screen-log snapshot to the lines newer than a poll stamp and keeps the largest
 * stamp seen. The FTP overload reads nothing while screen logging is off.
 */
#include "engine/admin/messages/ScreenLogReader.h"

#include "engine/ftp/ftpServer.h"
#include "engine/shell/Stamps.h"

namespace bv::admin {

ScreenLogRead ReadStampedLinesSince(const std::vector<std::string>& stampedLines, uint64_t since) {
  ScreenLogRead out;
  out.stamp = since;
  for (const auto& line : stampedLines) {
    const uint64_t stamp = shell::StampOfLine(line);
    // With since 5 and stamps 3, 7, 6, the lines stamped 7 and 6 come back and the stamp becomes
    // 7.
    if (stamp <= since) continue;
    out.lines.emplace_back(shell::TextOfStampedLine(line));
    if (stamp > out.stamp) out.stamp = stamp;
  }
  return out;
}

ScreenLogRead ReadScreenLogSince(ftp::ftpServer& server, uint64_t since) {
  if (!server.GetScreenLoggingEnabled()) return ScreenLogRead{{}, since};
  return ReadStampedLinesSince(server.ScreenLogLines(), since);
}

}  // namespace bv::admin
