// ConnectionLedger: the per-address cap on stalled connections, the order in which room
// is made at the limit (idle oldest first, then the waiting connections of the heaviest
// address, of addresses that hold as many the one that stood longest), the refusal only
// when every connection is busy, a burst of young connections that is never cut, a grace
// before a standing connection may go and addresses that stand kept from others' room, a
// victim kept when its client speaks after all, transfers that count as busy while they
// move or their client takes bytes, the look at a blocked answer's queue when room is
// made, a connection doomed before its handle reaches it, and fair shares at the limit:
// an address beyond its share gives up its transfer resting longest, never one taking
// bytes now, and never takes a place from an address within its share.
#include "engine/net/sockets/ConnectionLedger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace bv::net {
namespace {

using Phase = ConnectionLedger::Phase;
using Reason = ConnectionLedger::Reason;

struct Fixture {
  int64_t now = 100000;
  std::map<int, int64_t> unsent;  // what a look at a watched socket finds (none: cannot tell)
  ConnectionLedger ledger;
  explicit Fixture(ConnectionLedger::Limits l)
      : ledger(l, [this] { return now; },
               [this](int fd, uint64_t) { return unsent.count(fd) ? unsent[fd] : int64_t{-1}; }) {}
  ConnectionLedger::Entry* In(uint32_t addr, uint64_t handle, std::vector<ConnectionLedger::Victim>* v = nullptr) {
    auto a = ledger.Admit(addr, handle);
    if (v) *v = a.victims;
    return a.entry;
  }
};

TEST(ConnectionLedger, StalledConnectionsOfOneAddressAreCapped) {
  Fixture f({0, 3, std::chrono::milliseconds(1000)});
  std::vector<ConnectionLedger::Entry*> mine;
  for (uint64_t h = 1; h <= 3; ++h) {
    mine.push_back(f.In(7, h));
    f.now += 10;
  }
  std::vector<ConnectionLedger::Victim> v;
  // Young connections are not stalled: a fourth one costs nobody.
  ASSERT_NE(f.In(7, 4, &v), nullptr);
  EXPECT_TRUE(v.empty());
  f.now += 2000;
  // Another address is never charged for this one's connections.
  ASSERT_NE(f.In(8, 50, &v), nullptr);
  EXPECT_TRUE(v.empty());
  // Now four are stalled: the newcomer of that address takes the place of the oldest.
  ASSERT_NE(f.In(7, 5, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 1u);
  EXPECT_EQ(v[0].reason, Reason::StalledOverCap);
  // A connection whose request has come is not stalled, and a doomed one is not picked
  // twice: with 2 (of 3) left waiting, plus the young one, the cap is not reached.
  f.ledger.SetPhase(mine[1], Phase::Busy);
  ASSERT_NE(f.In(7, 6, &v), nullptr);
  EXPECT_TRUE(v.empty());
  f.ledger.Leave(mine[0]);
  EXPECT_EQ(f.ledger.CountOf(7), 5u);
  EXPECT_EQ(f.ledger.Count(), 6u);
  // The address stops opening connections: the sweep still holds its cap, oldest first.
  f.now += 2000;  // 3, 4, 5 and 6 stalled
  const auto swept = f.ledger.Sweep();
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].handle, 3u);
  EXPECT_TRUE(f.ledger.Sweep().empty()) << "a doomed connection is not picked twice";
}

TEST(ConnectionLedger, ADoomedConnectionNotYetReachableIsToldWhenItIs) {
  // A carrier enters a connection before its window exists (handle 0) and names the
  // window after; another carrier, out of descriptors, may doom it in between.
  Fixture f({4000, 1, std::chrono::milliseconds(1000)});
  auto* reached = f.In(7, 1);
  auto* early = f.In(7, 0);
  auto* late = f.In(7, 0);
  auto v = f.ledger.MakeRoom(8);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].handle, 1u);
  EXPECT_EQ(v[1].handle, 0u);  // nothing reaches it yet
  EXPECT_TRUE(f.ledger.SetHandle(early, 2)) << "its owner closes it";
  EXPECT_FALSE(f.ledger.SetHandle(late, 3));
  // A move to another window or the park: the same.
  EXPECT_TRUE(f.ledger.SetHandle(reached, 4));
  for (auto* e : {reached, early, late}) f.ledger.Leave(e);
  EXPECT_EQ(f.ledger.Count(), 0u);
}

TEST(ConnectionLedger, DescriptorRoomOnItsWayIsNotMadeAgain) {
  // Out of descriptors, the listener retries every few milliseconds; the carriers close
  // the victims when they get to it. A burst of four from one address, a client's request
  // on its way from another.
  Fixture f({0, 0, std::chrono::milliseconds(1000)});
  std::vector<ConnectionLedger::Entry*> burst;
  for (uint64_t h = 1; h <= 4; ++h) burst.push_back(f.In(7, h));
  f.now += 1;
  auto* client = f.In(9, 10);
  bool coming = false;
  auto v = f.ledger.MakeRoom(2, &coming);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(coming);
  for (int retry = 0; retry < 20; ++retry) {  // the closes lag: nothing more goes
    f.now += 10;
    coming = false;
    EXPECT_TRUE(f.ledger.MakeRoom(2, &coming).empty()) << "retry " << retry;
    EXPECT_TRUE(coming);
  }
  // One closed: one more goes, still from the burst.
  f.ledger.Leave(burst[0]);
  v = f.ledger.MakeRoom(2, &coming);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 3u);
  // A close that never comes is not waited for long.
  f.now += kRoomOnItsWay.count();
  v = f.ledger.MakeRoom(2, &coming);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].handle, 4u);
  EXPECT_EQ(v[1].handle, 10u);  // the burst had none left standing
  f.now += kRoomOnItsWay.count();
  coming = true;
  EXPECT_TRUE(f.ledger.MakeRoom(2, &coming).empty());
  EXPECT_FALSE(coming) << "nobody left to close, nothing on its way";
  for (auto* e : {burst[1], burst[2], burst[3], client}) f.ledger.Leave(e);
  EXPECT_EQ(f.ledger.Count(), 0u);
}

TEST(ConnectionLedger, RoomAtTheLimitComesFromIdleThenTheHeaviestAddress) {
  Fixture f({4, 0, std::chrono::milliseconds(1000)});
  auto* busy = f.In(1, 1);
  auto* idleOld = f.In(2, 2);
  auto* waitA = f.In(3, 3);
  auto* idleNew = f.In(2, 4);
  f.ledger.SetPhase(busy, Phase::Busy);
  f.ledger.SetPhase(idleOld, Phase::Idle);
  f.now += 5;
  f.ledger.SetPhase(idleNew, Phase::Idle);
  std::vector<ConnectionLedger::Victim> v;
  // Full: the connection idle the longest makes room.
  auto* n1 = f.In(9, 10, &v);
  ASSERT_NE(n1, nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 2u);
  EXPECT_EQ(v[0].reason, Reason::IdleForRoom);
  // Doomed but still counted until it leaves: the next one takes the other idle one.
  f.In(9, 11, &v);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 4u);
  f.ledger.Leave(idleOld);
  f.ledger.Leave(idleNew);
  // No idle one left: the address holding the most waiting connections gives its oldest
  // (address 9 holds two, address 3 one).
  f.ledger.Leave(waitA);  // 3 live: busy, n1 and 11 (both waiting)
  f.In(3, 12, &v);        // room for one more without a victim
  EXPECT_TRUE(v.empty());
  f.In(3, 13, &v);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 10u);
  EXPECT_EQ(v[0].reason, Reason::WaitingForRoom);
  // Addresses that hold as many: the connection that has stood longest goes, never one
  // just come (a client's new connection, its request on its way), whatever their order.
  for (const std::vector<uint32_t>& order : {std::vector<uint32_t>{21, 22, 23}, {23, 22, 21}}) {
    Fixture g({3, 0, std::chrono::milliseconds(1000)});
    for (uint32_t addr : order) {
      g.In(addr, addr);
      g.now += 1000;
    }
    g.In(24, 24, &v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].handle, order[0]);
  }
}

TEST(ConnectionLedger, WithAGraceOnlyConnectionsStandingAWhileMakeRoomAndNotForTheirAddress) {
  ConnectionLedger::Limits l{4, 0, std::chrono::milliseconds(1000)};
  l.roomGrace = std::chrono::milliseconds(2000);
  l.maxStandingForRoom = 4;
  Fixture f(l);
  auto* silentA = f.In(1, 1);
  f.now += 10;
  auto* silentB = f.In(1, 2);
  f.ledger.SetPhase(f.In(2, 3), Phase::Busy);  // logged in
  f.ledger.SetPhase(f.In(3, 4), Phase::Busy);  // between USER and PASS
  std::vector<ConnectionLedger::Victim> v;
  // Every connection just come: nobody stood long enough to go.
  EXPECT_EQ(f.In(9, 10, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].reason, Reason::RefusedAllBusy);
  f.now += 2000;
  // Past the grace: the one waiting longest goes for a newcomer of another address.
  ASSERT_NE(f.In(9, 11, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 1u);
  EXPECT_EQ(v[0].reason, Reason::WaitingForRoom);
  f.ledger.Leave(silentA);
  // The address that leaves one standing gets no room for another (it would take each
  // place the moment it stands); the newcomer's address gets its second.
  EXPECT_EQ(f.In(1, 12, &v), nullptr);
  f.now += 5;
  ASSERT_NE(f.In(9, 13, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 2u);
  // A victim whose client spoke before it was closed is kept: it counts again, and room
  // comes from nobody else (the newcomers stand less than the grace).
  f.ledger.SetPhase(silentB, Phase::Busy);
  f.ledger.Spare(silentB);
  EXPECT_EQ(f.ledger.Count(), 5u);
  EXPECT_EQ(f.In(8, 14, &v), nullptr);
  // A client opening a few connections at once gets them all: its own young ones do not
  // count against it, up to maxStandingForRoom.
  Fixture g(l);
  for (uint64_t h = 1; h <= 6; ++h) g.In(1, h);
  g.now += 3000;
  for (uint64_t h = 20; h < 24; ++h) {
    ASSERT_NE(g.In(5, h, &v), nullptr) << h;
    ASSERT_EQ(v.size(), 1u);
  }
  EXPECT_EQ(g.In(5, 24, &v), nullptr);
}

TEST(ConnectionLedger, RefusedOnlyWhenEveryConnectionIsBusy) {
  Fixture f({2, 0, std::chrono::milliseconds(1000)});
  auto* a = f.In(1, 1);
  auto* b = f.In(2, 2);
  f.ledger.SetPhase(a, Phase::Busy);
  f.ledger.SetPhase(b, Phase::Busy);
  std::vector<ConnectionLedger::Victim> v;
  EXPECT_EQ(f.In(3, 3, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 3u);
  EXPECT_EQ(v[0].reason, Reason::RefusedAllBusy);
  EXPECT_EQ(f.ledger.Count(), 2u);
  EXPECT_EQ(f.ledger.CountOf(3), 0u);
  // Its answer sent, one goes idle: the next newcomer gets in.
  f.ledger.SetPhase(b, Phase::Idle);
  EXPECT_NE(f.In(3, 4, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 2u);
}

TEST(ConnectionLedger, ABurstFromOneAddressIsNeverCut) {
  // A load tool opening a thousand connections at once: all young, all admitted.
  Fixture f({4000, 32, std::chrono::milliseconds(1000)});
  std::vector<ConnectionLedger::Entry*> all;
  for (uint64_t h = 0; h < 1000; ++h) {
    std::vector<ConnectionLedger::Victim> v;
    all.push_back(f.In(0x7f000001, h, &v));
    ASSERT_NE(all.back(), nullptr);
    ASSERT_TRUE(v.empty());
  }
  for (auto* e : all) f.ledger.Leave(e);
  EXPECT_EQ(f.ledger.Count(), 0u);
  EXPECT_EQ(f.ledger.CountOf(0x7f000001), 0u);
}

TEST(ConnectionLedger, OutOfDescriptorsTheCapHoldsForYoungConnectionsThenRoomIsMade) {
  Fixture f({4000, 3, std::chrono::milliseconds(1000)});
  std::vector<ConnectionLedger::Entry*> burst;
  for (uint64_t h = 1; h <= 6; ++h) {  // one address, all young and waiting
    burst.push_back(f.In(7, h));
    f.now += 10;
  }
  auto* busy = f.In(8, 20);
  f.ledger.SetPhase(busy, Phase::Busy);
  auto* idle = f.In(9, 30);
  f.ledger.SetPhase(idle, Phase::Idle);
  auto* waiting = f.In(9, 31);
  auto* answered = f.In(7, 7);  // the same address, but its request came whole
  f.ledger.SetPhase(answered, Phase::Busy);
  auto handles = [](const std::vector<ConnectionLedger::Victim>& v) {
    std::vector<uint64_t> h;
    for (const auto& x : v) h.push_back(x.handle);
    return h;
  };
  // The burst's oldest waiting ones go down to the cap; nobody else.
  auto v = f.ledger.MakeRoom(2);
  EXPECT_EQ(handles(v), (std::vector<uint64_t>{1, 2, 3}));
  for (const auto& x : v) EXPECT_EQ(x.reason, Reason::StalledOverCap);
  // No address over the cap: rule 2, the idle one first, then the heaviest address's oldest
  // waiting one; never one twice, never a busy one.
  f.now += kRoomOnItsWay.count();  // the cap's victims long gone from the count
  v = f.ledger.MakeRoom(2);
  EXPECT_EQ(handles(v), (std::vector<uint64_t>{30, 4}));
  for (const auto& x : v) EXPECT_EQ(x.reason, Reason::ForDescriptors);
  f.now += kRoomOnItsWay.count();
  v = f.ledger.MakeRoom(10);
  std::vector<uint64_t> rest = handles(v);
  std::sort(rest.begin(), rest.end());  // addresses that hold as many are taken in any order
  EXPECT_EQ(rest, (std::vector<uint64_t>{5, 6, 31}));
  EXPECT_TRUE(f.ledger.MakeRoom(10).empty());  // only busy ones left
  for (auto* e : burst) f.ledger.Leave(e);
  for (auto* e : {busy, idle, waiting, answered}) f.ledger.Leave(e);
  EXPECT_EQ(f.ledger.Count(), 0u);
}

TEST(ConnectionLedger, ATransferStandsOnlyWhenItDoesNotMove) {
  // Each row: the steps of a transfer begun at 0 (clock ms, bytes its client took or
  // sent), and when it is judged: whether it makes room for a newcomer at the limit, and
  // whether its address's cap counts it as stalled.
  struct Step {
    int64_t at, bytes;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    int64_t judgedAt;
    bool makesRoom, stalled;
  };
  const int64_t wait = kProofWait.count(), most = kMovingCredit.count(), young = kStepCredit.count();
  const Row rows[] = {
      {"nothing noted yet: it stands, with time to show it moves", {}, 500, true, false},
      {"never shown moving in that time", {}, wait + 1, true, true},
      {"a first step: its client takes bytes, it does not stand", {{10, 4096}}, 500, false, false},
      {"for a moment only", {{10, 4096}}, 10 + young, true, false},
      {"steps that come at once show nothing", {{10, 1 << 20}, {100, 1 << 20}}, 100 + young, true, false},
      {"and stall kProofWait after it began, whatever they brought", {{10, 1 << 20}, {100, 1 << 20}}, wait + 1, true,
       true},
      {"a step kProofSpread after the first shows it moves: every byte pays from the first",
       {{10, 4096}, {300, 1024}}, 10 + 10000 - 1, false, false},
      {"then it stands", {{10, 4096}, {300, 1024}}, 10 + 10000, true, false},
      {"and stalls after the grace", {{10, 4096}, {300, 1024}}, 10 + 11001, true, true},
      {"megabytes taken at once pay for a long rest", {{10, 8 << 20}, {300, 4096}}, 300 + most - 1, false, false},
      {"of kMovingCredit at most", {{10, 8 << 20}, {300, 4096}}, 300 + most, true, false},
      {"a trickle slower than the slowest pace stands", {{10, 512}, {3000, 512}}, 3000, true, false},
      {"steps add up", {{10, 2048}, {300, 2048}, {400, 2048}}, 10 + 12000 - 1, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto transfer = [&row](Fixture& f) {
      const int64_t begun = f.now;
      auto* t = f.In(2, 2);
      f.ledger.SetPhase(t, Phase::Busy);      // the request came whole
      f.ledger.SetPhase(t, Phase::Transfer);  // its body arrives, or the client takes the answer
      for (const Step& s : row.steps) {
        f.now = begun + s.at;
        f.ledger.NoteProgress(t, s.bytes);
      }
      f.now = begun + row.judgedAt;
    };
    // Two places, the other one busy.
    Fixture room({2, 0, std::chrono::milliseconds(1000)});
    room.ledger.SetPhase(room.In(1, 1), Phase::Busy);
    transfer(room);
    std::vector<ConnectionLedger::Victim> v;
    EXPECT_EQ(room.In(3, 3, &v) != nullptr, row.makesRoom);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].handle, row.makesRoom ? 2u : 3u);
    EXPECT_EQ(v[0].reason, row.makesRoom ? Reason::WaitingForRoom : Reason::RefusedAllBusy);
    // A cap of one: beside a connection of the same address stalled long ago, the
    // transfer is one too many only when it is stalled as well.
    Fixture cap({0, 1, std::chrono::milliseconds(1000)});
    transfer(cap);
    const int64_t judged = cap.now;
    cap.now -= 2 * wait;
    cap.In(2, 9);
    cap.now = judged;
    EXPECT_EQ(cap.ledger.Sweep().size(), row.stalled ? 1u : 0u);
  }
  // A new request starts afresh: what the last one's transfer showed is not kept.
  Fixture f({2, 0, std::chrono::milliseconds(1000)});
  f.ledger.SetPhase(f.In(1, 1), Phase::Busy);
  auto* t = f.In(2, 2);
  f.ledger.SetPhase(t, Phase::Transfer);
  f.ledger.NoteProgress(t, 1 << 20);
  f.now += 300;
  f.ledger.NoteProgress(t, 1 << 20);
  for (Phase p : {Phase::Idle, Phase::Waiting, Phase::Busy, Phase::Transfer}) f.ledger.SetPhase(t, p);
  f.now += 300;
  f.ledger.NoteProgress(t, 4096);  // a first step again: it shows nothing yet
  f.now += kStepCredit.count();
  std::vector<ConnectionLedger::Victim> v;
  ASSERT_NE(f.In(3, 3, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 2u);
}

TEST(ConnectionLedger, AClientTakingBytesWhenRoomIsMadeDoesNotStand) {
  // Two places: a busy one, and a blocked answer whose watch last found 100,000 bytes
  // unsent on socket 900001. A newcomer looks at that socket's queue.
  const int fd = 900001;
  Fixture f({2, 0, std::chrono::milliseconds(1000)});
  f.ledger.SetPhase(f.In(1, 1), Phase::Busy);
  auto* t = f.In(2, 2);
  f.ledger.SetPhase(t, Phase::Busy);
  f.ledger.SetPhase(t, Phase::Transfer);
  f.ledger.WatchQueue(t, fd, 100000);
  std::vector<ConnectionLedger::Victim> v;
  struct Look {
    const char* what;
    int64_t unsent;  // found now; -1: the look cannot tell
    bool refused;
  };
  const Look looks[] = {
      {"less than kProgressBytes taken since: it stands", 100000 - kProgressBytes + 1, false},
      {"a look that cannot tell: it stands", -1, false},
      {"its client took bytes since: the newcomer is refused", 100000 - kProgressBytes, true},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.what);
    Fixture g({2, 0, std::chrono::milliseconds(1000)});
    g.ledger.SetPhase(g.In(1, 1), Phase::Busy);
    auto* u = g.In(2, 2);
    g.ledger.SetPhase(u, Phase::Transfer);
    g.ledger.WatchQueue(u, fd, 100000);
    if (look.unsent >= 0) g.unsent[fd] = look.unsent;
    g.now += 500;
    EXPECT_EQ(g.In(3, 3, &v) == nullptr, look.refused);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].reason, look.refused ? Reason::RefusedAllBusy : Reason::WaitingForRoom);
  }
  // What the look found is no step: when the watch then counts those bytes, they are
  // the transfer's first step, and a client that took nothing more stands again.
  f.unsent[fd] = 90000;
  f.now += 500;
  EXPECT_EQ(f.In(3, 3, &v), nullptr);
  f.now += 250;
  f.ledger.NoteProgress(t, 10000);
  f.ledger.WatchQueue(t, fd, 90000);
  f.now += kStepCredit.count();
  EXPECT_NE(f.In(3, 4, &v), nullptr);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 2u);
  // A new phase watches no queue until its watch says so.
  Fixture h({2, 0, std::chrono::milliseconds(1000)});
  h.ledger.SetPhase(h.In(1, 1), Phase::Busy);
  auto* w = h.In(2, 2);
  h.ledger.SetPhase(w, Phase::Transfer);
  h.ledger.WatchQueue(w, fd, 100000);
  h.ledger.SetPhase(w, Phase::Busy);
  h.ledger.SetPhase(w, Phase::Transfer);
  h.unsent[fd] = 0;
  EXPECT_NE(h.In(3, 3, &v), nullptr);
}

TEST(ConnectionLedger, AtTheLimitAnAddressBeyondItsShareGivesUpItsLongestResting) {
  // Each row: the connections at the limit, in the order they came (handles 1, 2, ...),
  // a newcomer, and which connection makes room for it (0: it is refused). Shares: the
  // limit divided among the addresses that hold places, the newcomer's counted.
  enum Kind : char {
    Resting,  // a download shown moving whose client took megabytes, then nothing for `ms`
    Busy,     // the server works on its request
    Coming,   // a request on its way: Waiting for `ms`
  };
  struct Conn {
    uint32_t addr;
    Kind kind;
    int64_t ms;
    bool takenSinceLook = false;  // a look at its socket's queue finds bytes taken
  };
  struct Row {
    const char* what;
    std::vector<Conn> conns;
    uint32_t newcomer;
    uint64_t victim;
  };
  constexpr uint32_t A = 1, B = 2, C = 3;
  const int64_t now = kTakingNow.count();  // less than that: taking now
  const Row rows[] = {
      {"one address holds every place: its transfer resting longest goes, whatever rest its bytes bought",
       {{A, Resting, 10000}, {A, Resting, 30000}, {A, Resting, 20000}, {A, Resting, now}},
       C,
       2},
      {"not for a newcomer of its own: that address holds more than its share",
       {{A, Resting, 10000}, {A, Resting, 30000}, {A, Resting, 20000}, {A, Resting, now}},
       A,
       0},
      {"an address within its share keeps its rest, however long",
       {{A, Resting, 10000}, {A, Resting, 3000}, {A, Resting, 5000}, {B, Resting, 60000}},
       C,
       1},
      {"clients that took bytes less than kTakingNow ago are taking now",
       {{A, Resting, now - 1}, {A, Resting, 500}, {A, Resting, 0}, {A, Busy, 0}},
       C,
       0},
      {"one found taking bytes by a look is passed over",
       {{A, Resting, 30000, true}, {A, Resting, 20000}, {A, Resting, 500}},
       C,
       2},
      {"of addresses beyond their share, the one that holds the most",
       {{A, Resting, 5000}, {A, Resting, 5000}, {A, Resting, 5000}, {A, Resting, 5000}, {B, Resting, 9000},
        {B, Resting, 9000}, {B, Resting, 9000}},
       C,
       1},
      {"none of its transfers resting: the next",
       {{A, Resting, 500}, {A, Busy, 0}, {A, Busy, 0}, {A, Resting, 500}, {B, Resting, 8000}, {B, Resting, 9000},
        {B, Resting, 4000}},
       C,
       6},
      {"a request on its way from an address within its share is not taken by one beyond it",
       {{A, Resting, 10000}, {A, Resting, 10000}, {A, Resting, 10000}, {B, Coming, 5}},
       A,
       0},
      {"nor by a newcomer within its share while a resting transfer is to be had",
       {{A, Resting, 10000}, {A, Resting, 10000}, {A, Resting, 10000}, {B, Coming, 5}},
       C,
       1},
      {"but without one, as ever, the connection that has stood longest",
       {{A, Busy, 0}, {A, Busy, 0}, {A, Resting, 500}, {B, Coming, 5}},
       C,
       4},
      {"an address beyond its share still makes room from its own standing connections",
       {{A, Resting, 10000}, {A, Coming, 5}, {B, Coming, 50}, {B, Resting, 20000}},
       A,
       2},
  };
  // Enters the connections and sets the clock to when they are judged.
  const auto enter = [](Fixture& f, const std::vector<Conn>& conns) {
    const int64_t judged = f.now + 1000000;
    for (size_t i = 0; i < conns.size(); ++i) {
      const Conn& c = conns[i];
      const int fd = 900000 + static_cast<int>(i);
      f.now = judged - c.ms - (c.kind == Resting ? 600000 : 0);
      auto* e = f.In(c.addr, i + 1);
      if (c.kind == Coming) continue;
      f.ledger.SetPhase(e, Phase::Busy);
      if (c.kind == Busy) continue;
      f.ledger.SetPhase(e, Phase::Transfer);  // its client took 8 MiB, then 4 KiB more
      f.ledger.NoteProgress(e, 8 << 20);
      f.now = judged - c.ms - 300;
      f.ledger.NoteProgress(e, 4096);
      f.now = judged - c.ms;
      f.ledger.NoteProgress(e, 4096);
      f.ledger.WatchQueue(e, fd, 100000);
      f.unsent[fd] = c.takenSinceLook ? 100000 - kProgressBytes : 100000;
    }
    f.now = judged;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f({static_cast<uint32_t>(row.conns.size()), 0, std::chrono::milliseconds(1000)});
    enter(f, row.conns);
    std::vector<ConnectionLedger::Victim> v;
    EXPECT_EQ(f.In(row.newcomer, 99, &v) != nullptr, row.victim != 0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].handle, row.victim ? row.victim : 99u);
    if (row.victim) {
      const Kind k = row.conns[row.victim - 1].kind;
      EXPECT_EQ(v[0].reason, k == Resting ? Reason::RestingBeyondShare : Reason::WaitingForRoom);
    }
  }
  // Out of descriptors, whoever waits to come in: one resting transfer at a time, while
  // the last is still on its way out none more.
  Fixture f({0, 0, std::chrono::milliseconds(1000)});
  enter(f, rows[0].conns);
  auto v = f.ledger.MakeRoom(kRoomWhenOutOfDescriptors);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 2u);
  EXPECT_EQ(v[0].reason, Reason::ForDescriptors);
  EXPECT_TRUE(f.ledger.MakeRoom(kRoomWhenOutOfDescriptors).empty());
  f.now += kRoomOnItsWay.count();
  v = f.ledger.MakeRoom(kRoomWhenOutOfDescriptors);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].handle, 3u);
}

}  // namespace
}  // namespace bv::net
