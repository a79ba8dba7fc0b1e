// SettingsEpoch: a number that moves on each time an administrator may have changed a
// setting (after every administration request). A reader that keeps settings for a while
// to spare their locks (the web connections' memos) keeps the epoch with them and looks
// again once it moved, so a change is seen by the very next request.
//
// Any thread; reading it is one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>

namespace bv::shell {

inline std::atomic<uint64_t>& SettingsEpochCounter() {
  static std::atomic<uint64_t> epoch{1};
  return epoch;
}
inline uint64_t SettingsEpoch() { return SettingsEpochCounter().load(std::memory_order_acquire); }
inline void NoteSettingsChanged() { SettingsEpochCounter().fetch_add(1, std::memory_order_acq_rel); }

}  // namespace bv::shell
