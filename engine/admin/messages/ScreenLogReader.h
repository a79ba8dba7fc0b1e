// ScreenLogReader: the lines of a screen log newer than a poll stamp, and the stamp the
// next poll sends back.
//
//   ScreenLogRead r = ReadStampedLinesSince(snapshot, since);
//   r.lines   texts of the lines whose stamp is greater than since, oldest first
//   r.stamp   the stamp of the newest line returned (since itself when none is newer)
//
// The new stamp is the newest stamp actually read, not the clock at the end of the
// read: a line logged while the log is being read carries a greater stamp and comes
// with the next poll, so no line is lost between two polls.
// Pure over a snapshot (the FTP overload takes the snapshot under the log's lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bv::ftp {
class ftpServer;
}

namespace bv::admin {

struct ScreenLogRead {
  std::vector<std::string> lines;
  uint64_t stamp = 0;
};

ScreenLogRead ReadStampedLinesSince(const std::vector<std::string>& stampedLines, uint64_t since);
// Nothing (and the stamp unchanged) while screen logging is off.
ScreenLogRead ReadScreenLogSince(ftp::ftpServer& server, uint64_t since);

}  // namespace bv::admin
