// The login gate: when an address's connections not logged in refuse the next one, and
// the spells of refusals that the log reports as one line each.
#include "engine/ftp/ftpLoginGate.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bv::ftp {
namespace {

using V = ftpLoginGate::Verdict;
constexpr uint32_t kA = 0x0100007F;  // 127.0.0.1 in network order
constexpr uint32_t kB = 0x0200007F;
constexpr uint32_t kRoomy = 100000;

TEST(FtpLoginGate, RefusesOnlyManyForTheRoomLeft) {
  // How many connections of one address, not logged in, are admitted one after the
  // other while the server has `free` places besides them.
  const struct {
    uint32_t free, admitted;
  } rows[] = {
      {kRoomy, 64},  // never more than the maximum
      {508, 64},     // a big server
      {100, 50},     // half of the room it found
      {36, 18},
      {20, 16},      // a few are never refused, even for a small room
      {3, 16},       // the connection limit refuses them, not the gate
      {0, 16},
  };
  for (const auto& r : rows) {
    ftpLoginGate gate;
    uint32_t admitted = 0;
    while (admitted < 1000 && gate.Enter(kA, r.free - std::min(r.free, admitted)) == V::Admitted) ++admitted;
    EXPECT_EQ(admitted, r.admitted) << r.free;
  }
}

TEST(FtpLoginGate, OneAddressAtItsBoundLeavesOthersIn) {
  ftpLoginGate gate;
  for (uint32_t i = 0; i < kMaxWaitingLoginsPerAddress; ++i) EXPECT_EQ(gate.Enter(kA, kRoomy), V::Admitted);
  EXPECT_EQ(gate.Enter(kA, kRoomy), V::RefusedFirst);
  EXPECT_EQ(gate.Enter(kA, kRoomy), V::Refused);
  EXPECT_EQ(gate.Enter(kB, kRoomy), V::Admitted);
  EXPECT_EQ(gate.WaitingFrom(kA), kMaxWaitingLoginsPerAddress);
  // One logs in: a place is free again, and the spell goes on counting.
  gate.Leave(kA);
  EXPECT_EQ(gate.Enter(kA, kRoomy), V::Admitted);
  EXPECT_EQ(gate.Enter(kA, kRoomy), V::Refused);
  // A dropped login counts again even over the bound; Leave never goes below zero.
  gate.Rejoin(kA);
  EXPECT_EQ(gate.WaitingFrom(kA), kMaxWaitingLoginsPerAddress + 1);
  for (uint32_t i = 0; i < kMaxWaitingLoginsPerAddress + 3; ++i) gate.Leave(kA);
  EXPECT_EQ(gate.WaitingFrom(kA), 0u);
}

TEST(FtpLoginGate, SpellEndsOneTickAfterItsLastRefusal) {
  ftpLoginGate gate;
  for (uint32_t i = 0; i < kFewWaitingLogins; ++i) EXPECT_EQ(gate.Enter(kA, 0), V::Admitted);
  for (int i = 0; i < 500; ++i) gate.Enter(kA, 0);
  EXPECT_TRUE(gate.EndSpells().empty());  // refused since the last tick: still going
  gate.Enter(kA, 0);
  EXPECT_TRUE(gate.EndSpells().empty());
  const auto ended = gate.EndSpells();  // a whole tick without a refusal
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].address, kA);
  EXPECT_EQ(ended[0].refused, 501u);
  EXPECT_EQ(ended[0].waiting, kFewWaitingLogins);
  EXPECT_EQ(gate.Enter(kA, 0), V::RefusedFirst);  // the next flood is a new spell
  for (uint32_t i = 0; i < kFewWaitingLogins; ++i) gate.Leave(kA);
  gate.EndSpells();
  gate.EndSpells();
  EXPECT_EQ(gate.Addresses(), 0u);  // nothing kept for an address that left
}

}  // namespace
}  // namespace bv::ftp
