/*
 * Turns the ledger's victims into service log warnings, one stream per reason. The first victim of
 * a reason writes a full line and opens that reason. Later ones within kInterval are only counted,
 * and FlushKind writes their count as one summary line once the interval has passed. A reason
 * closes only after an interval with nothing held. Note flushes its own reason before counting,
 * and Flush flushes every reason, so held counts appear even when no further victim arrives.
 */
#include "engine/net/sockets/LedgerReport.h"

#include "engine/net/sockets/WSocketHelpers.h"
#include "platform/ServiceLog.h"

namespace bv::net {
namespace {

// Indexed by the numeric value of Reason, so this order must follow the enum's order.
const char* const kWhat[] = {
    "connections closed while waiting for their clients, their address holding too many such",
    "idle connections closed to make room",
    "connections closed while waiting for their clients, to make room",
    "connections refused, no connection to close for them",
    "connections closed to make room, the process holding no more descriptors",
    "transfers whose clients had moved no byte for their rest closed to make room",
};

}  // namespace

LedgerReport::LedgerReport(std::string who) : who_(std::move(who)) {}

// Uses the limits the caller passes; the duration of kTransferRest is shown in whole seconds
// (120).
std::string LedgerReport::Describe(const ConnectionLedger::Victim& v, const ConnectionLedger::Limits& l) {
  const std::string from = WSocketIpToStr(v.addr);
  const std::string limit = std::to_string(l.maxConnections);
  switch (v.reason) {
    case ConnectionLedger::Reason::StalledOverCap:
      return "closed a connection from " + from + " waiting for its client: that address held " +
             std::to_string(l.maxStalledPerAddress) + " such connections";
    case ConnectionLedger::Reason::IdleForRoom:
      return "closed an idle connection from " + from + " to make room (limit " + limit + " connections)";
    case ConnectionLedger::Reason::WaitingForRoom:
      return "closed a connection from " + from + " waiting for its client, to make room (limit " + limit +
             " connections)";
    case ConnectionLedger::Reason::ForDescriptors:
      return "closed a connection from " + from + " to make room: the process holds no more descriptors";
    case ConnectionLedger::Reason::RestingForRoom:
      return "closed a transfer from " + from + " whose client had moved no byte for " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kTransferRest).count()) +
             " s, to make room (limit " + limit + " connections)";
    case ConnectionLedger::Reason::RefusedAllBusy:
      // A refusal falls through to the line after the switch.
      break;
  }
  return "refused a connection from " + from + ": " + limit + " connections, none of them surely unused (or, that " +
         "address having given up one a moment ago, none of its own)";
}

void LedgerReport::Note(const ConnectionLedger::Victim& v, const ConnectionLedger::Limits& limits) {
  const auto now = Clock::now();
  std::string line;
  {
    std::lock_guard<std::mutex> g(lock_);
    const int k = static_cast<int>(v.reason);
    // Flushing first lets a victim that arrives after an interval with nothing held reopen the
    // reason and get its own full line.
    FlushKind(k, now);
    Kind& kind = kinds_[k];
    if (kind.open) {
      ++kind.held;
      return;
    }
    kind.open = true;
    kind.since = now;
    line = who_ + ": " + Describe(v, limits);
  }
  // Written outside the lock; line is set only when this victim opened the reason.
  plat::ServiceLog(line, plat::LogLevel::Warning);
}

void LedgerReport::FlushKind(int k, Clock::time_point now) {
  Kind& kind = kinds_[k];
  if (!kind.open || now - kind.since < kInterval) return;
  if (kind.held > 0) {
    plat::ServiceLog(who_ + ": " + std::to_string(kind.held) + " more " + kWhat[k] + " in the last " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - kind.since).count()) +
                         " s",
                     plat::LogLevel::Warning);
    kind.held = 0;
    // The reason stays open after a summary.
    kind.since = now;  // the next interval starts with this line
    return;
  }
  kind.open = false;
}

void LedgerReport::Flush() {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> g(lock_);
  // Walks every reason.
  for (int k = 0; k < kKinds; ++k) FlushKind(k, now);
}

}  // namespace bv::net
