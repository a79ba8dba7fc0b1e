// TCustomSyncWSocket: blocking helpers that pump the owner thread's messages until
// a condition holds (other sockets of the thread keep being served meanwhile).
// They give up with 12001 when the time-out passes or the thread's loop was asked
// to quit. Owner thread and lifetime: as TCustomWSocket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/net/sockets/TCustomLineWSocket.h"

namespace bv::net {

constexpr int kSyncTimeoutError = 12001;

class TCustomSyncWSocket : public TCustomLineWSocket {
 public:
  // Reads one line (terminator included) within `seconds` (0 = 60 s, negative =
  // that many milliseconds); on time-out returns what was buffered (a partial line).
  void ReadLine(int seconds, std::string& text);
  // Runs proc (if any), then waits until done becomes true: 0, or 12001.
  virtual int Synchronize(const std::function<void()>& proc, bool& done);
  virtual int WaitUntilReady(bool& done);

  int SyncTimeout = 0;  // milliseconds, 0 = none

 private:
  uint64_t SyncDeadline = 0;
};

class TWSocket : public TCustomSyncWSocket {};
class TSocksWSocket : public TWSocket {};

}  // namespace bv::net
