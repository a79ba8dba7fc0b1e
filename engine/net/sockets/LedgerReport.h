// LedgerReport: the service-log lines of a ConnectionLedger's decisions, few enough for
// a flood. The first decision of a kind is written at once, with the address and the
// limit concerned; the others of that kind within kInterval are only counted, and written
// as one line when the interval has passed (Flush, from the server's tick, or the next
// decision of that kind after it). A flood of thousands of connections thus writes a few
// lines a minute, and a lone refusal is never held back.
//
//   LedgerReport report("web server \"Main\"");
//   report.Note(victim, limits);   // any thread
//   report.Flush();                // the server's tick
//
// Thread-safe (one lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/net/sockets/ConnectionLedger.h"

namespace bv::net {

class LedgerReport {
 public:
  static constexpr std::chrono::seconds kInterval{10};
  using Clock = std::chrono::steady_clock;

  explicit LedgerReport(std::string who);

  void Note(const ConnectionLedger::Victim& v, const ConnectionLedger::Limits& limits);
  void Flush();

  // The line of one decision (without the "who: " prefix).
  static std::string Describe(const ConnectionLedger::Victim& v, const ConnectionLedger::Limits& limits);

 private:
  static constexpr int kKinds = 6;
  struct Kind {
    Clock::time_point since{};  // the last line written
    bool open = false;          // a line was written less than kInterval ago
    uint64_t held = 0;          // decisions since, not written
  };
  void FlushKind(int k, Clock::time_point now);  // lock held

  std::mutex lock_;
  std::string who_;
  Kind kinds_[kKinds];
};

}  // namespace bv::net
