#include "engine/shell/HammerPacer.h"

#include <gtest/gtest.h>

#include <string>

namespace bv::shell {
namespace {

using std::chrono::seconds;

TEST(HammerPacer, FailuresOfOneAddressQueueOneStepApart) {
  HammerPacer pacer(seconds(2));
  const auto t0 = HammerPacer::Clock::time_point{} + seconds(1000);
  // Three at once from one address (three connections): 2, 4 and 6 seconds on.
  EXPECT_EQ(pacer.NoteFailure("10.0.0.1", t0), t0 + seconds(2));
  EXPECT_EQ(pacer.NoteFailure("10.0.0.1", t0), t0 + seconds(4));
  EXPECT_EQ(pacer.NoteFailure("10.0.0.1", t0 + seconds(1)), t0 + seconds(6));
  // Another address is not held up by them.
  EXPECT_EQ(pacer.NoteFailure("10.0.0.2", t0), t0 + seconds(2));
  // Once the queue has passed, a failure waits one step again.
  EXPECT_EQ(pacer.NoteFailure("10.0.0.1", t0 + seconds(60)), t0 + seconds(62));
  // Pending: while the last failure waits, until its time; not before the first, not after.
  EXPECT_EQ(pacer.Pending("10.0.0.1", t0 + seconds(61)), t0 + seconds(62));
  EXPECT_EQ(pacer.Pending("10.0.0.1", t0 + seconds(62)), std::nullopt);
  EXPECT_EQ(pacer.Pending("10.0.0.3", t0), std::nullopt);
}

TEST(HammerPacer, AFullTableDropsWhatPassedAndSharesOneEntryBeyond) {
  HammerPacer pacer(seconds(2), 4);
  const auto t0 = HammerPacer::Clock::time_point{} + seconds(1000);
  for (int i = 0; i < 3; ++i) pacer.NoteFailure("a" + std::to_string(i), t0);
  EXPECT_EQ(pacer.Size(), 3u);
  // Full of pending entries: new addresses share the overflow entry, so they are paced
  // together and the table stays within its bound.
  EXPECT_EQ(pacer.NoteFailure("b1", t0), t0 + seconds(2));
  EXPECT_EQ(pacer.NoteFailure("b2", t0), t0 + seconds(4));
  EXPECT_EQ(pacer.NoteFailure("b3", t0), t0 + seconds(6));
  EXPECT_EQ(pacer.Size(), 4u);
  // Later the passed entries make room again.
  EXPECT_EQ(pacer.NoteFailure("c", t0 + seconds(30)), t0 + seconds(32));
  EXPECT_LE(pacer.Size(), 4u);
  for (int i = 0; i < 1000; ++i) pacer.NoteFailure("d" + std::to_string(i), t0 + seconds(40));
  EXPECT_LE(pacer.Size(), 4u);
}

}  // namespace
}  // namespace bv::shell
