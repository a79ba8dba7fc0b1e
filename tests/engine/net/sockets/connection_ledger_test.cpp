// ConnectionLedger: the rule at the connection limit in one table (when each phase is
// surely unused, a transfer by its client's moves alone; which surely unused connection
// gives room; the penalty of an address that gave some up; refusal; decisions that
// stand), the kernel looked at only for the transfer about to be closed, then the
// per-address cap on stalled connections, a burst of young connections that is never
// cut, the descriptor shortage and a connection doomed before its handle reaches it.
#include "engine/net/sockets/ConnectionLedger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace bv::net {
namespace {

using Phase = ConnectionLedger::Phase;
using Reason = ConnectionLedger::Reason;
using std::chrono::milliseconds;

constexpr int64_t T = kTransferRest.count();
static_assert(kOwnRenewals == 8, "the renewal row counts eight");

ConnectionLedger::Limits limitsOf(uint32_t max, uint32_t cap, bool ftp = false) {
  ConnectionLedger::Limits l;
  l.maxConnections = max;
  l.maxStalledPerAddress = cap;
  l.stallGrace = milliseconds(1000);
  if (ftp) l.rests = {milliseconds(2000), milliseconds(10000)};  // the FTP server's
  return l;
}

// A ledger with an injected clock and kernel: the bytes each (fake) socket has sent, 4 KiB
// more for those found moving when looked at; the looks are counted.
struct Fixture {
  int64_t now = 100000;
  std::map<int, int64_t> sent;
  std::set<int> taking;
  int looks = 0;
  ConnectionLedger ledger;
  explicit Fixture(const ConnectionLedger::Limits& l)
      : ledger(l, [this] { return now; },
               [this](int fd, uint64_t) {
                 ++looks;
                 const auto it = sent.find(fd);
                 return it == sent.end() ? int64_t{-1} : it->second + (taking.count(fd) ? 4096 : 0);
               }) {}
  ConnectionLedger::Entry* In(uint32_t addr, uint64_t handle, std::vector<ConnectionLedger::Victim>* v = nullptr) {
    auto a = ledger.Admit(addr, handle);
    if (v) *v = a.victims;
    return a.entry;
  }
  // A move of a download at the fixture's clock: the kernel sent `bytes` more.
  void Take(ConnectionLedger::Entry* e, int fd, int64_t bytes = 4096) {
    sent[fd] += bytes;
    ledger.WatchSocket(e, fd, sent[fd]);
  }
};

std::vector<uint64_t> handlesOf(const std::vector<ConnectionLedger::Victim>& v) {
  std::vector<uint64_t> h;
  for (const auto& x : v) h.push_back(x.handle);
  return h;
}

// One connection of a row: its address and phase, since when (ms before the newcomers
// come) it is in that phase or its transfer began, and for a transfer the times (ms
// before) at which its client moved `bytes` of it: took them (a download) or sent them
// (an upload).
enum Kind : uint8_t { Busy, Waiting, Idle, Download, Upload, NewDownload };
struct Conn {
  uint32_t addr;
  Kind kind;
  int64_t since;
  std::vector<int64_t> moves;
  bool movingNow = false;  // a look at its socket finds bytes sent since the last one
  int64_t bytes = 4096;
};
Conn busy(uint32_t a) { return {a, Busy, 100, {}}; }
Conn waiting(uint32_t a, int64_t since) { return {a, Waiting, since, {}}; }
Conn idle(uint32_t a, int64_t since) { return {a, Idle, since, {}}; }
Conn download(uint32_t a, int64_t since, std::vector<int64_t> moves = {}, bool movingNow = false) {
  return {a, Download, since, std::move(moves), movingNow};
}
Conn upload(uint32_t a, int64_t since, std::vector<int64_t> moves, int64_t bytes = 4096) {
  return {a, Upload, since, std::move(moves), false, bytes};
}
// A download whose request's transfer began `since` ago with no move yet, after one of an
// earlier request on the same connection that moved for a long while.
Conn newDownload(uint32_t a, int64_t since) { return {a, NewDownload, since, {}}; }

// What happens `at` ms after the judging moment: a newcomer from addr and which
// connection makes room for it (its number among the row's connections then its
// newcomers, from 1; 0: it is refused; kFree: a place was free), or a connection's client
// closing it (`leaves`: its number).
constexpr int64_t kFree = -1;
struct Step {
  uint64_t leaves;
  uint32_t addr;
  int64_t at;
  int64_t victim;
};
Step come(uint32_t addr, int64_t at, int64_t victim) { return {0, addr, at, victim}; }
Step leave(uint64_t n, int64_t at) { return {n, 0, at, 0}; }

TEST(ConnectionLedger, TheRuleAtTheLimit) {
  struct Row {
    const char* what;
    bool ftp;  // the FTP server's rests (else the web server's)
    std::vector<Conn> conns;  // as many as the limit
    std::vector<Step> steps;
  };
  constexpr uint32_t A = 1, B = 2, C = 3, D = 4, E = 5, F = 6;
  const Row rows[] = {
      // When a connection is surely unused: address A holds every place, a newcomer comes
      // from C.
      {"a request or command on its way or answered: never", false, {busy(A)}, {come(C, 0, 0)}},
      {"a web request on its way, for a moment", false, {waiting(A, 900)}, {come(C, 0, 0)}},
      {"then it is room", false, {waiting(A, 1100)}, {come(C, 0, 1)}},
      {"between two web requests, for a moment", false, {idle(A, 1900)}, {come(C, 0, 0)}},
      {"then it is room", false, {idle(A, 2100)}, {come(C, 0, 1)}},
      {"an FTP client logging in, within its grace, whatever it sent", true, {waiting(A, 1900)}, {come(C, 0, 0)}},
      {"not logged in after it", true, {waiting(A, 2100)}, {come(C, 0, 1)}},
      {"an FTP session between two commands", true, {idle(A, 9000)}, {come(C, 0, 0)}},
      {"an FTP session without a command for longer", true, {idle(A, 10100)}, {come(C, 0, 1)}},
      {"a download whose client took nothing is in use for kTransferRest", false, {download(A, T - 1000)},
       {come(C, 0, 0)}},
      {"then it is room", false, {download(A, T + 100)}, {come(C, 0, 1)}},
      {"an FTP transfer alike", true, {download(A, T - 1000)}, {come(C, 0, 0)}},
      {"and then", true, {download(A, T + 100)}, {come(C, 0, 1)}},
      {"a reader whose kernel acknowledges a lump a minute is in use between them", false,
       {download(A, 4 * T, {3 * T, 2 * T, T + 60000, T - 1000})}, {come(C, 0, 0)}},
      {"whatever it took before, kTransferRest after its last move it is room", false,
       {download(A, 4 * T, {3 * T, 2 * T, T + 100})}, {come(C, 0, 1)}},
      {"its first moves say nothing more: a burst at once is a move like any other", false,
       {download(A, T + 1000, {T + 900, T + 800, T + 700})}, {come(C, 0, 1)}},
      {"a client found moving when looked at is in use", false, {download(A, T + 3000, {}, true)},
       {come(C, 0, 0)}},
      {"an upload, by the bytes its client sends", false, {upload(A, 3 * T, {T - 1000})}, {come(C, 0, 0)}},
      {"a single byte is a move", false, {upload(A, 3 * T, {T - 1000}, 1)}, {come(C, 0, 0)}},
      {"and an upload that sent nothing for kTransferRest is room", false, {upload(A, 3 * T, {T + 100})},
       {come(C, 0, 1)}},
      {"a new request's transfer is judged by its own moves", false, {newDownload(A, T + 100)}, {come(C, 0, 1)}},
      // Which surely unused connection gives room.
      {"the address holding the most places gives first", false, {idle(A, 9000), idle(B, 3000), busy(B)},
       {come(C, 0, 2)}},
      {"its places in use count: an office's gap goes before a lone client's longer rest", false,
       {busy(A), busy(A), busy(A), idle(A, 2500), idle(B, 9000), idle(D, 9000)}, {come(C, 0, 4)}},
      {"then its connection unused longest", false, {idle(B, 3000), idle(B, 5000), busy(A)}, {come(C, 0, 2)}},
      {"unused longest: since it became unused, whatever its phase", false, {idle(A, 2500), download(A, T + 3000)},
       {come(C, 0, 2)}},
      {"of addresses holding as many, the one unused longest", false, {idle(A, 3000), idle(B, 5000), idle(D, 4000)},
       {come(C, 0, 2)}},
      {"what is young is in use however many places its address holds", false,
       {waiting(A, 100), idle(A, 100), waiting(A, 100), download(A, 5000)}, {come(C, 0, 0)}},
      {"a client found moving is passed over for the next", false,
       {download(A, T + 3000, {}, true), download(A, T + 2500)}, {come(C, 0, 2)}},
      // The newcomer's own address counts like any other.
      {"a newcomer's address holding the most gives its own unused connection", false,
       {idle(A, 5000), busy(A), busy(B)}, {come(A, 0, 1)}},
      {"and another address holding more gives first", false, {idle(A, 5000), idle(B, 9000), busy(B), busy(B)},
       {come(A, 0, 2)}},
      {"an FTP office's sessions past their rest make room for its colleague", true,
       {idle(A, 11000), idle(A, 10500), idle(A, 10200), idle(A, 12000)}, {come(A, 0, 4)}},
      {"a web office's downloads standing still make room for its own GET", false,
       {download(A, T + 2000), download(A, T + 1000), busy(A)}, {come(A, 0, 1)}},
      {"a lone client's keep-alive connections too, the one idle longest", false, {idle(A, 2500), idle(A, 2600)},
       {come(A, 0, 2), come(A, 100, 1)}},
      {"a client opening a few connections at once gets them all; its young ones are in use", false,
       {idle(A, 9000), idle(B, 8000), idle(D, 7000), idle(E, 6000)},
       {come(C, 0, 1), come(C, 0, 2), come(C, 0, 3), come(F, 100, 4)}},
      // The penalty.
      {"an address that gave up a place takes room only from its own for kRoomPenalty", false,
       {idle(A, 9000), idle(B, 8000)}, {come(C, 0, 1), come(A, 100, 0), come(A, 10100, 2)}},
      {"its own surely unused connection it may give", false, {idle(A, 9000), idle(A, 3000), idle(B, 8000)},
       {come(C, 0, 1), come(A, 100, 2)}},
      {"an address renews at most kOwnRenewals of its own places within kRoomPenalty; another's newcomer "
       "still gets room from it",
       false,
       {idle(A, 20000), idle(A, 19000), idle(A, 18000), idle(A, 17000), idle(A, 16000), idle(A, 15000),
        idle(A, 14000), idle(A, 13000), idle(A, 12000), idle(A, 11000), busy(B)},
       {come(A, 0, 1), come(A, 0, 2), come(A, 0, 3), come(A, 0, 4), come(A, 0, 5), come(A, 0, 6), come(A, 0, 7),
        come(A, 0, 8), come(A, 100, 0), come(C, 200, 9), come(A, 10100, 10)}},
      {"nor does one whose client left a transfer it let stand", false, {download(A, T + 3000), idle(B, 9000)},
       {leave(1, 0), come(C, 0, kFree), come(A, 100, 0), come(A, 10100, 2)}},
      // Decisions and refusals.
      {"a decision stands: the place is the newcomer's, and the limit holds", false, {idle(A, 3000)},
       {come(B, 0, 1), come(D, 0, 0)}},
      {"refused when nothing is surely unused", false,
       {busy(A), waiting(B, 100), download(D, T - 1000), idle(E, 100), upload(F, T + 5000, {500})},
       {come(C, 0, 0)}},
  };
  const int64_t judged = 1000000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f(limitsOf(static_cast<uint32_t>(row.conns.size()), 0, row.ftp));
    std::vector<Kind> kinds;
    std::vector<ConnectionLedger::Entry*> conns;
    for (const Conn& c : row.conns) {
      const uint64_t handle = kinds.size() + 1;
      const int fd = 900000 + static_cast<int>(handle);
      kinds.push_back(c.kind);
      f.now = judged - c.since - (c.kind == Waiting ? 0 : 100);
      auto* e = f.In(c.addr, handle);
      ASSERT_NE(e, nullptr);
      conns.push_back(e);
      if (c.kind == Waiting) continue;
      f.now += 100;
      f.ledger.SetPhase(e, Phase::Busy);
      if (c.kind == Busy) continue;
      if (c.kind == Idle) {
        f.ledger.SetPhase(e, Phase::Idle);
        continue;
      }
      if (c.kind == NewDownload) {  // a request that moved for a long while, then this one
        const int64_t began = f.now;
        f.now = began - 4 * T;
        f.ledger.SetPhase(e, Phase::Transfer);
        f.ledger.WatchSocket(e, fd, f.sent[fd]);
        for (int64_t at : {3 * T, T}) {
          f.now = began - at;
          f.Take(e, fd);
        }
        f.now = began;
        for (Phase p : {Phase::Idle, Phase::Waiting, Phase::Busy}) f.ledger.SetPhase(e, p);
      }
      f.ledger.SetPhase(e, Phase::Transfer);
      if (c.kind != Upload) f.ledger.WatchSocket(e, fd, f.sent[fd]);  // the first look: where moves count from
      for (int64_t at : c.moves) {
        f.now = judged - at;
        if (c.kind == Upload)
          f.ledger.NoteProgress(e, c.bytes);
        else
          f.Take(e, fd, c.bytes);
      }
      if (c.movingNow) f.taking.insert(fd);
    }
    std::vector<ConnectionLedger::Entry*> entries = conns;  // then the newcomers
    for (const Step& n : row.steps) {
      f.now = judged + n.at;
      if (n.leaves) {
        f.ledger.Leave(std::exchange(entries[n.leaves - 1], nullptr));
        continue;
      }
      const uint64_t handle = kinds.size() + 1;
      kinds.push_back(Waiting);
      std::vector<ConnectionLedger::Victim> v;
      entries.push_back(f.In(n.addr, handle, &v));
      EXPECT_EQ(entries.back() != nullptr, n.victim != 0) << "newcomer " << handle;
      if (n.victim == kFree) {
        EXPECT_TRUE(v.empty()) << "newcomer " << handle;
        continue;
      }
      ASSERT_EQ(v.size(), 1u) << "newcomer " << handle;
      EXPECT_EQ(v[0].handle, n.victim ? static_cast<uint64_t>(n.victim) : handle) << "newcomer " << handle;
      if (n.victim == 0) {
        EXPECT_EQ(v[0].reason, Reason::RefusedAllBusy);
      } else {
        const Kind k = kinds[n.victim - 1];
        EXPECT_EQ(v[0].reason, k == Idle      ? Reason::IdleForRoom
                               : k == Waiting ? Reason::WaitingForRoom
                                              : Reason::RestingForRoom);
      }
    }
  }
}

TEST(ConnectionLedger, AtTheLimitOnlyTheTransferAboutToBeClosedIsLookedAt) {
  // 200 downloads from as many addresses, each past its rest; a newcomer: one walk, one
  // look at the kernel. The one looked at found moving: one look more, at the next.
  Fixture f(limitsOf(200, 0));
  std::vector<ConnectionLedger::Entry*> all;
  for (uint32_t i = 0; i < 200; ++i) {
    const int fd = 900000 + static_cast<int>(i);
    auto* e = f.In(i + 1, i + 1);
    f.ledger.SetPhase(e, Phase::Transfer);
    f.ledger.WatchSocket(e, fd, f.sent[fd]);
    all.push_back(e);
    ++f.now;
  }
  f.now += T;
  f.taking.insert(900000);
  std::vector<ConnectionLedger::Victim> v;
  ASSERT_NE(f.In(999, 1000, &v), nullptr);
  EXPECT_EQ(handlesOf(v), (std::vector<uint64_t>{2}));
  EXPECT_EQ(f.looks, 2);
  ASSERT_NE(f.In(999, 1001, &v), nullptr);
  EXPECT_EQ(handlesOf(v), (std::vector<uint64_t>{3})) << "the one found moving is in use for its rest";
  EXPECT_EQ(f.looks, 3);
}

TEST(ConnectionLedger, StalledConnectionsOfOneAddressAreCapped) {
  Fixture f(limitsOf(0, 3));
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

TEST(ConnectionLedger, ATransferIsStalledOnlyAfterItsRestWithoutAMove) {
  // Each row: a download begun `since` ms ago whose client took bytes at these times (ms
  // ago), beside a connection of the same address stalled long ago; a cap of one: the
  // sweep closes one when the download is stalled too.
  struct Row {
    const char* what;
    int64_t since;
    std::vector<int64_t> takes;
    bool movingNow;
    bool stalled;
  };
  const Row rows[] = {
      {"nothing taken, within kTransferRest: it may be a slow reader", T - 1000, {}, false, false},
      {"nothing taken for longer", T + 2000, {}, false, true},
      {"a move within kTransferRest", 3 * T, {2 * T, T - 1000}, false, false},
      {"none for longer, whatever it took before", 3 * T, {2 * T, T + 2000}, false, true},
      {"found moving when looked at", T + 2000, {}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f(limitsOf(0, 1));
    const int64_t judged = f.now + 10 * T;
    const int fd = 900001;
    f.now = judged - row.since;
    auto* t = f.In(2, 1);
    f.ledger.SetPhase(t, Phase::Busy);
    f.ledger.SetPhase(t, Phase::Transfer);
    f.ledger.WatchSocket(t, fd, f.sent[fd]);
    for (int64_t at : row.takes) {
      f.now = judged - at;
      f.Take(t, fd);
    }
    if (row.movingNow) f.taking.insert(fd);
    f.now = judged - 60000;  // entered after it, lest the cap take it at once
    f.In(2, 9);
    f.now = judged;
    EXPECT_EQ(f.ledger.Sweep().size(), row.stalled ? 1u : 0u);
  }
}

TEST(ConnectionLedger, ADoomedConnectionNotYetReachableIsToldWhenItIs) {
  // A carrier enters a connection before its window exists (handle 0) and names the
  // window after; another carrier, out of descriptors, may doom it in between.
  Fixture f(limitsOf(4000, 1));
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
  Fixture f(limitsOf(0, 0));
  std::vector<ConnectionLedger::Entry*> burst;
  for (uint64_t h = 1; h <= 4; ++h) burst.push_back(f.In(7, h));
  f.now += 1;
  auto* client = f.In(9, 10);
  bool coming = false;
  auto v = f.ledger.MakeRoom(2, &coming);
  EXPECT_EQ(handlesOf(v), (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(coming);
  for (int retry = 0; retry < 20; ++retry) {  // the closes lag: nothing more goes
    f.now += 10;
    coming = false;
    EXPECT_TRUE(f.ledger.MakeRoom(2, &coming).empty()) << "retry " << retry;
    EXPECT_TRUE(coming);
  }
  // One closed: one more goes, still from the burst.
  f.ledger.Leave(burst[0]);
  EXPECT_EQ(handlesOf(f.ledger.MakeRoom(2, &coming)), (std::vector<uint64_t>{3}));
  // A close that never comes is not waited for long.
  f.now += kRoomOnItsWay.count();
  EXPECT_EQ(handlesOf(f.ledger.MakeRoom(2, &coming)), (std::vector<uint64_t>{4, 10}));
  f.now += kRoomOnItsWay.count();
  coming = true;
  EXPECT_TRUE(f.ledger.MakeRoom(2, &coming).empty());
  EXPECT_FALSE(coming) << "nobody left to close, nothing on its way";
  for (auto* e : {burst[1], burst[2], burst[3], client}) f.ledger.Leave(e);
  EXPECT_EQ(f.ledger.Count(), 0u);
}

TEST(ConnectionLedger, ABurstFromOneAddressIsNeverCut) {
  // A load tool opening a thousand connections at once: all young, all admitted.
  Fixture f(limitsOf(4000, 32));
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
  Fixture f(limitsOf(4000, 3));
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
  // The burst's oldest waiting ones go down to the cap; nobody else.
  auto v = f.ledger.MakeRoom(2);
  EXPECT_EQ(handlesOf(v), (std::vector<uint64_t>{1, 2, 3}));
  for (const auto& x : v) EXPECT_EQ(x.reason, Reason::StalledOverCap);
  // No address over the cap: by the rule, young ones counted, never a busy one: the
  // address holding the most places first, then its one unused longest; never one twice.
  f.now += kRoomOnItsWay.count();  // the cap's victims long gone from the count
  v = f.ledger.MakeRoom(2);
  EXPECT_EQ(handlesOf(v), (std::vector<uint64_t>{4, 5}));
  for (const auto& x : v) EXPECT_EQ(x.reason, Reason::ForDescriptors);
  f.now += kRoomOnItsWay.count();
  EXPECT_EQ(handlesOf(f.ledger.MakeRoom(10)), (std::vector<uint64_t>{6, 30, 31}));
  EXPECT_TRUE(f.ledger.MakeRoom(10).empty());  // only busy ones left
  for (auto* e : burst) f.ledger.Leave(e);
  for (auto* e : {busy, idle, waiting, answered}) f.ledger.Leave(e);
  EXPECT_EQ(f.ledger.Count(), 0u);
}

TEST(ConnectionLedger, OutOfDescriptorsATransferGoesOnlyWhenNothingElseIsOnItsWayOut) {
  Fixture f(limitsOf(0, 0));
  const int64_t judged = f.now + 100000;
  for (uint64_t h = 1; h <= 3; ++h) {  // downloads that moved no byte for their rest
    const int fd = 900000 + static_cast<int>(h);
    f.now = judged - T - 31000;
    auto* t = f.In(1, h);
    f.ledger.SetPhase(t, Phase::Transfer);
    f.ledger.WatchSocket(t, fd, 0);
    for (int64_t at : {T + 30000, T + 25000}) {
      f.now = judged - at;
      f.Take(t, fd);
    }
  }
  f.now = judged;
  EXPECT_EQ(handlesOf(f.ledger.MakeRoom(kRoomWhenOutOfDescriptors)), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(f.ledger.MakeRoom(kRoomWhenOutOfDescriptors).empty());
  f.now += kRoomOnItsWay.count();
  EXPECT_EQ(handlesOf(f.ledger.MakeRoom(kRoomWhenOutOfDescriptors)), (std::vector<uint64_t>{2}));
}

}  // namespace
}  // namespace bv::net
