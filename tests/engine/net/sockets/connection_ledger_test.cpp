// ConnectionLedger: the rule at the connection limit in one table (what "in use" means
// for each phase and for a transfer by the bytes its client acknowledges, fair shares, who
// may take room, the penalty of an address that gave some up, decisions that stand), then
// the per-address cap on stalled connections, a burst of young connections that is never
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

ConnectionLedger::Limits limitsOf(uint32_t max, uint32_t cap, bool ftp = false) {
  ConnectionLedger::Limits l;
  l.maxConnections = max;
  l.maxStalledPerAddress = cap;
  l.stallGrace = milliseconds(1000);
  if (ftp) l.rests = {milliseconds(2000), milliseconds(10000), false};  // the FTP server's
  return l;
}

// A ledger with an injected clock and kernel: the bytes each (fake) socket has sent, a
// take more for those found taking when looked at.
struct Fixture {
  int64_t now = 100000;
  std::map<int, int64_t> sent;
  std::set<int> taking;
  ConnectionLedger ledger;
  explicit Fixture(const ConnectionLedger::Limits& l)
      : ledger(l, [this] { return now; },
               [this](int fd, uint64_t) {
                 const auto it = sent.find(fd);
                 return it == sent.end() ? int64_t{-1} : it->second + (taking.count(fd) ? 4096 : 0);
               }) {}
  ConnectionLedger::Entry* In(uint32_t addr, uint64_t handle, std::vector<ConnectionLedger::Victim>* v = nullptr) {
    auto a = ledger.Admit(addr, handle);
    if (v) *v = a.victims;
    return a.entry;
  }
  // A transfer's take at the fixture's clock: its client took 4 KiB more.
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
// before) at which its client took bytes of an answer, or sent them (an upload).
enum Kind : uint8_t { Busy, Waiting, Idle, Download, Upload, NewDownload };
struct Conn {
  uint32_t addr;
  Kind kind;
  int64_t since;
  std::vector<int64_t> takes;
  bool takingNow;  // a look at its socket finds a take since the last one
};
Conn busy(uint32_t a) { return {a, Busy, 100, {}, false}; }
Conn waiting(uint32_t a, int64_t since) { return {a, Waiting, since, {}, false}; }
Conn idle(uint32_t a, int64_t since) { return {a, Idle, since, {}, false}; }
Conn download(uint32_t a, int64_t since, std::vector<int64_t> takes = {}, bool takingNow = false) {
  return {a, Download, since, std::move(takes), takingNow};
}
Conn upload(uint32_t a, int64_t since, std::vector<int64_t> takes) {
  return {a, Upload, since, std::move(takes), false};
}
// A download whose request's transfer began `since` ago with no take yet, after one of
// an earlier request on the same connection that moved for a long while.
Conn newDownload(uint32_t a, int64_t since) { return {a, NewDownload, since, {}, false}; }

// What happens `at` ms after the judging moment: a newcomer from addr and which
// connection makes room for it (its number among the row's connections then its
// newcomers, from 1; 0: it is refused; kFree: a place was free), a connection's client
// closing it (`leaves`: its number), or a newcomer's request that begins a download its
// client has not taken yet (`downloads`: its number).
constexpr int64_t kFree = -1;
struct Step {
  uint64_t leaves, downloads;
  uint32_t addr;
  int64_t at;
  int64_t victim;
};
Step come(uint32_t addr, int64_t at, int64_t victim) { return {0, 0, addr, at, victim}; }
Step leave(uint64_t n, int64_t at) { return {n, 0, 0, at, 0}; }
Step startsDownload(uint64_t n, int64_t at) { return {0, n, 0, at, 0}; }

TEST(ConnectionLedger, TheRuleAtTheLimit) {
  struct Row {
    const char* what;
    bool ftp;  // the FTP server's rests (else the web server's)
    std::vector<Conn> conns;  // as many as the limit
    std::vector<Step> steps;
  };
  constexpr uint32_t A = 1, B = 2, C = 3, D = 4, E = 5, F = 6;
  const Row rows[] = {
      // What "in use" means: address A holds every place, a newcomer comes from C.
      {"a request or command on its way or answered, a transfer the server runs", false, {busy(A)}, {come(C, 0, 0)}},
      {"a web request on its way, for a moment", false, {waiting(A, 900)}, {come(C, 0, 0)}},
      {"then it is room", false, {waiting(A, 1100)}, {come(C, 0, 1)}},
      {"between two web requests, for a moment", false, {idle(A, 1900)}, {come(C, 0, 0)}},
      {"then it is room", false, {idle(A, 2100)}, {come(C, 0, 1)}},
      {"an FTP client logging in, within its grace, whatever it sent", true, {waiting(A, 1900)}, {come(C, 0, 0)}},
      {"not logged in after it", true, {waiting(A, 2100)}, {come(C, 0, 1)}},
      {"an FTP session between two commands", true, {idle(A, 9000)}, {come(C, 0, 0)}},
      {"an FTP session without a command for longer", true, {idle(A, 10100)}, {come(C, 0, 1)}},
      {"a download whose client took its first window only, for a moment", false, {download(A, 1000)}, {come(C, 0, 0)}},
      {"then it may be room", false, {download(A, 2000)}, {come(C, 0, 1)}},
      {"what its client takes in its first second is its first window, no sign of a reader",
       false,
       {download(A, 3000, {2900, 2200})},
       {come(C, 0, 1)}},
      {"a client found taking bytes when looked at is in use", false, {download(A, 3000, {}, true)}, {come(C, 0, 0)}},
      {"a download shown moving is in use for twice its longest pause", false,
       {download(A, 10000, {9000, 5000})}, {come(C, 0, 0)}},
      {"then it rests, whatever its bytes bought", false, {download(A, 14000, {13000, 9000})}, {come(C, 0, 1)}},
      {"for kMovingRestLeast at least", false, {download(A, 4400, {3400, 2900})}, {come(C, 0, 0)}},
      {"and no longer", false, {download(A, 5100, {4100, 3600})}, {come(C, 0, 1)}},
      {"an upload, by the bytes its client sends", false, {upload(A, 10000, {9000, 5000})}, {come(C, 0, 0)}},
      {"a new request's transfer starts afresh", false, {newDownload(A, 2000)}, {come(C, 0, 1)}},
      // Who gives room.
      {"the address furthest beyond its share gives its connection unused longest",
       false,
       {idle(A, 3000), idle(A, 5000), idle(B, 9000)},
       {come(C, 0, 2)}},
      {"by the places it leaves unused: a gap of one of an office's many readers comes after "
       "the crowd's rests",
       false,
       {busy(A), busy(A), busy(A), idle(A, 2500), idle(B, 9000), idle(D, 9000)},
       {come(C, 0, 5)}},
      {"a crowd of addresses holding one each is not within its share: the one unused longest",
       false,
       {idle(A, 3000), idle(B, 5000), idle(D, 4000)},
       {come(C, 0, 2)}},
      {"an address within its share gives nothing while another has a connection to give",
       false,
       {idle(A, 9000), busy(B), busy(B), busy(B), busy(B), busy(B), idle(B, 3000), idle(B, 2500)},
       {come(C, 0, 7)}},
      {"but gives when nothing else is to be had",
       false,
       {idle(A, 9000), busy(B), busy(B), busy(B), busy(B), busy(B), busy(B), busy(B)},
       {come(C, 0, 1)}},
      {"what may be a slow reader goes only when nothing surely unused is to be had",
       false,
       {download(A, 4000), idle(B, 2500)},
       {come(C, 0, 2)}},
      {"a young download not shown moving by kProofWait is surely unused",
       false,
       {download(A, 6000), idle(B, 2500)},
       {come(C, 0, 1)}},
      {"a client found taking bytes is passed over for the next",
       false,
       {download(A, 3000, {}, true), download(A, 2500)},
       {come(C, 0, 2)}},
      {"FTP: connections silent past their grace of an address beyond its share before a client "
       "between USER and PASS of an address at its share",
       true,
       {waiting(B, 9000), waiting(A, 2500), waiting(A, 2100), busy(D)},
       {come(C, 0, 2)}},
      // Who may take room.
      {"a newcomer beyond its share renews none of its downloads that rest",
       false,
       {download(A, 14000, {13000, 9000}), busy(A), busy(B), busy(B)},
       {come(A, 0, 0)}},
      {"but a web client's own connection that nothing of its client used is its own to give",
       false,
       {idle(A, 5000), busy(A), busy(B), busy(B)},
       {come(A, 0, 1)}},
      {"a lone client's keep-alive connection between two requests too, the one idle longest",
       false,
       {idle(A, 500), idle(A, 600)},
       {come(A, 0, 2), come(A, 100, 1)}},
      {"not on FTP", true, {idle(A, 11000), busy(A), busy(B), busy(B)}, {come(A, 0, 0)}},
      {"and while its address leaves a place unused it takes that one, not another address's",
       false,
       {download(A, 2000), busy(A), idle(B, 9000), busy(B)},
       {come(A, 0, 1)}},
      {"nor takes a place from an address within its share",
       false,
       {busy(A), busy(A), busy(A), busy(A), busy(A), idle(C, 9000), busy(B), busy(B)},
       {come(A, 0, 0)}},
      {"an office beyond its share that uses its places takes the unused place of an address at its share",
       false,
       {busy(A), busy(A), idle(B, 9000), idle(D, 8000)},
       {come(A, 0, 3)}},
      {"a client opening a few connections at once gets them all; its young ones go after the unused",
       false,
       {idle(A, 9000), idle(B, 8000), idle(D, 7000), idle(E, 6000)},
       {come(C, 0, 1), come(C, 0, 2), come(C, 0, 3), come(F, 100, 4)}},
      {"an address that gave up a connection for room takes none for kRoomPenalty",
       false,
       {idle(A, 9000), idle(B, 8000)},
       {come(C, 0, 1), come(A, 100, 0), come(A, 10100, 2)}},
      {"but it may give up its own connection that nothing of its client used",
       false,
       {idle(A, 9000), idle(A, 500), idle(B, 8000)},
       {come(C, 0, 1), come(A, 100, 2)}},
      {"nor does one whose client left an answer it never took",
       false,
       {download(A, 3000), idle(B, 9000)},
       {leave(1, 0), come(C, 0, kFree), come(A, 100, 0), come(A, 10100, 2)}},
      {"a download that took another's place must show its reader at once; one that found room is young",
       false,
       {idle(A, 9000), download(B, 500)},
       {come(C, 0, 1), startsDownload(3, 100), come(D, 600, 3)}},
      {"the web: beyond its share an address's connections in use only by their rests are room at once",
       false,
       {waiting(A, 100), idle(A, 100), waiting(A, 100)},
       {come(C, 0, 1)}},
      {"after what is surely unused", false, {waiting(A, 100), busy(A), idle(B, 2500)}, {come(C, 0, 3)}},
      {"and a download whose client took its first window is in use", false,
       {download(A, 300, {200}), download(A, 300)}, {come(C, 0, 2)}},
      {"FTP: logging in and between two commands, whatever the address holds",
       true,
       {waiting(A, 100), idle(A, 100), waiting(A, 100)},
       {come(C, 0, 0)}},
      {"a decision stands: the place is the newcomer's, and the limit holds",
       false,
       {idle(A, 3000)},
       {come(B, 0, 1), come(D, 0, 0)}},
      {"refused when every connection is in use",
       false,
       {busy(A), waiting(B, 100), download(D, 500)},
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
        f.now = began - 30000;
        f.ledger.SetPhase(e, Phase::Transfer);
        f.ledger.WatchSocket(e, fd, f.sent[fd]);
        for (int64_t at : {25000, 20000}) {
          f.now = began - at;
          f.Take(e, fd);
        }
        f.now = began;
        for (Phase p : {Phase::Idle, Phase::Waiting, Phase::Busy}) f.ledger.SetPhase(e, p);
      }
      f.ledger.SetPhase(e, Phase::Transfer);
      if (c.kind != Upload) f.ledger.WatchSocket(e, fd, f.sent[fd]);  // the first look: no take
      for (int64_t at : c.takes) {
        f.now = judged - at;
        if (c.kind == Upload)
          f.ledger.NoteProgress(e, 4096);
        else
          f.Take(e, fd);
      }
      if (c.takingNow) f.taking.insert(fd);
    }
    std::vector<ConnectionLedger::Entry*> entries = conns;  // then the newcomers
    for (const Step& n : row.steps) {
      f.now = judged + n.at;
      if (n.leaves) {
        f.ledger.Leave(std::exchange(entries[n.leaves - 1], nullptr));
        continue;
      }
      if (n.downloads) {
        kinds[n.downloads - 1] = Download;
        f.ledger.SetPhase(entries[n.downloads - 1], Phase::Busy);
        f.ledger.SetPhase(entries[n.downloads - 1], Phase::Transfer);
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

TEST(ConnectionLedger, ADownloadIsStalledOnlyWhenItsClientNeverTookIt) {
  // Each row: a download begun `since` ms ago whose client took bytes at these
  // times (ms ago), beside a connection of the same address stalled long ago; a cap of
  // one: the sweep closes one when the download is stalled too. The cap is for clients
  // that never take their answer; room at the limit for those that rest.
  struct Row {
    const char* what;
    int64_t since;
    std::vector<int64_t> takes;
    bool stalled;
  };
  const Row rows[] = {
      {"young and quiet: it may be a slow reader", 4000, {}, false},
      {"not shown moving by kProofWait", 6000, {}, true},
      {"shown moving, within twice its longest pause", 10000, {9000, 5000}, false},
      {"nor past it: a reader that rests is no stalled request", 15000, {14000, 10000}, false},
      {"megabytes in its first second show a reader too", 15000, {14800, 14600, 14400}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f(limitsOf(0, 1));
    const int64_t judged = f.now + 100000;
    const int fd = 900001;
    f.now = judged - row.since;
    auto* t = f.In(2, 1);
    f.ledger.SetPhase(t, Phase::Busy);
    f.ledger.SetPhase(t, Phase::Transfer);
    f.ledger.WatchSocket(t, fd, f.sent[fd]);
    for (int64_t at : row.takes) {
      f.now = judged - at;
      f.Take(t, fd, kFirstWindowBytes / 2);
    }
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
  // address that leaves the most places unused first, oldest first; never one twice.
  f.now += kRoomOnItsWay.count();  // the cap's victims long gone from the count
  v = f.ledger.MakeRoom(2);
  EXPECT_EQ(handlesOf(v), (std::vector<uint64_t>{4, 5}));
  for (const auto& x : v) EXPECT_EQ(x.reason, Reason::ForDescriptors);
  f.now += kRoomOnItsWay.count();
  EXPECT_EQ(handlesOf(f.ledger.MakeRoom(10)), (std::vector<uint64_t>{30, 6, 31}));
  EXPECT_TRUE(f.ledger.MakeRoom(10).empty());  // only busy ones left
  for (auto* e : burst) f.ledger.Leave(e);
  for (auto* e : {busy, idle, waiting, answered}) f.ledger.Leave(e);
  EXPECT_EQ(f.ledger.Count(), 0u);
}

TEST(ConnectionLedger, OutOfDescriptorsATransferGoesOnlyWhenNothingElseIsOnItsWayOut) {
  Fixture f(limitsOf(0, 0));
  const int64_t judged = f.now + 100000;
  for (uint64_t h = 1; h <= 3; ++h) {  // downloads resting for a while
    const int fd = 900000 + static_cast<int>(h);
    f.now = judged - 31000;
    auto* t = f.In(1, h);
    f.ledger.SetPhase(t, Phase::Transfer);
    f.ledger.WatchSocket(t, fd, 0);
    for (int64_t at : {30000, 25000}) {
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
