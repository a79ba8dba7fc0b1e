// The login gate: the per-address cap on connections not logged in, and the spells of
// refusals that the log reports as one line each.
#include "engine/ftp/ftpLoginGate.h"

#include <gtest/gtest.h>

namespace bv::ftp {
namespace {

using V = ftpLoginGate::Verdict;
constexpr uint32_t kA = 0x0100007F;  // 127.0.0.1 in network order
constexpr uint32_t kB = 0x0200007F;

TEST(FtpLoginGate, CapForConnectionLimit) {
  const struct {
    uint32_t limit, cap;
  } rows[] = {{0, 64}, {512, 64}, {256, 64}, {100, 25}, {20, 5}, {4, 2}, {1, 2}};
  for (const auto& r : rows) EXPECT_EQ(WaitingLoginCapFor(r.limit), r.cap) << r.limit;
}

TEST(FtpLoginGate, OneAddressAtTheCapLeavesOthersIn) {
  ftpLoginGate gate(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gate.Enter(kA), V::Admitted);
  EXPECT_EQ(gate.Enter(kA), V::RefusedFirst);
  EXPECT_EQ(gate.Enter(kA), V::Refused);
  EXPECT_EQ(gate.Enter(kB), V::Admitted);
  EXPECT_EQ(gate.WaitingFrom(kA), 3u);
  // One logs in: a place is free again, and the spell goes on counting.
  gate.Leave(kA);
  EXPECT_EQ(gate.Enter(kA), V::Admitted);
  EXPECT_EQ(gate.Enter(kA), V::Refused);
  // A dropped login counts again even over the cap; Leave never goes below zero.
  gate.Rejoin(kA);
  EXPECT_EQ(gate.WaitingFrom(kA), 4u);
  for (int i = 0; i < 6; ++i) gate.Leave(kA);
  EXPECT_EQ(gate.WaitingFrom(kA), 0u);
}

TEST(FtpLoginGate, SpellEndsOneTickAfterItsLastRefusal) {
  ftpLoginGate gate(1);
  EXPECT_EQ(gate.Enter(kA), V::Admitted);
  for (int i = 0; i < 500; ++i) gate.Enter(kA);
  EXPECT_TRUE(gate.EndSpells().empty());  // refused since the last tick: still going
  gate.Enter(kA);
  EXPECT_TRUE(gate.EndSpells().empty());
  const auto ended = gate.EndSpells();  // a whole tick without a refusal
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].address, kA);
  EXPECT_EQ(ended[0].refused, 501u);
  EXPECT_EQ(gate.Enter(kA), V::RefusedFirst);  // the next flood is a new spell
  gate.Leave(kA);
  gate.EndSpells();
  gate.EndSpells();
  EXPECT_EQ(gate.Addresses(), 0u);  // nothing kept for an address that left
}

}  // namespace
}  // namespace bv::ftp
