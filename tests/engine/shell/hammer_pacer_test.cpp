#include "engine/shell/HammerPacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <queue>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace bv::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = HammerPacer::Clock;

const Clock::time_point t0 = Clock::time_point{} + seconds(1000);

// One password offered to a pacer with a 2 s step: who, when (ms after t0), whether it is
// right; then what the pacer answers: looked at, held, and when a refusal is answered.
struct Attempt {
  const char* address;
  int atMs;
  bool right;
  bool checked;
  bool passed;
  int dueMs;  // refusals only
};

void Play(HammerPacer& pacer, const std::vector<Attempt>& attempts, const char* story) {
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const Attempt& a = attempts[i];
    const bool right = a.right;
    int looked = 0;
    const auto v = pacer.Judge(a.address, [&] { ++looked; return right; }, t0 + milliseconds(a.atMs));
    SCOPED_TRACE(std::string(story) + ", attempt " + std::to_string(i + 1));
    EXPECT_EQ(v.checked, a.checked);
    EXPECT_EQ(looked, a.checked ? 1 : 0);
    EXPECT_EQ(v.passed, a.passed);
    if (!a.passed) {
      EXPECT_EQ(v.due, t0 + milliseconds(a.dueMs));
    }
  }
}

TEST(HammerPacer, OneWrongPasswordOfAnAddressIsJudgedPerStep) {
  struct Story {
    const char* name;
    std::vector<Attempt> attempts;
  } stories[] = {
      {"a wave of guesses: the first is judged, the others wait for its step unchecked, right or not",
       {{"a", 0, false, true, false, 2000},
        {"a", 0, true, false, false, 2000},
        {"a", 1, false, false, false, 2000},
        {"a", 1999, true, false, false, 2000},
        // the next wave when the step ends: again one judged, the rest wait for its step
        {"a", 2000, false, true, false, 4000},
        {"a", 2000, true, false, false, 4000},
        {"a", 2001, false, false, false, 4000}}},
      {"a right password judged frees the turn at once: a success lengthens nothing",
       {{"a", 0, true, true, true, 0},
        {"a", 0, true, true, true, 0},
        {"a", 0, false, true, false, 2000},
        {"a", 2000, true, true, true, 0},
        {"a", 2000, true, true, true, 0}}},
      {"a user who mistyped once gets in one step later, however many connections he opens",
       {{"a", 0, false, true, false, 2000},
        {"a", 2500, true, true, true, 0},
        {"a", 2500, true, true, true, 0},
        {"a", 2501, true, true, true, 0}}},
      {"another address is judged at once during a step of the first",
       {{"a", 0, false, true, false, 2000},
        {"b", 10, true, true, true, 0},
        {"b", 20, false, true, false, 2020},
        {"a", 30, true, false, false, 2000}}},
      {"a slow guesser is judged every time, each failure one step from its own check",
       {{"a", 0, false, true, false, 2000},
        {"a", 5000, false, true, false, 7000},
        {"a", 60000, false, true, false, 62000}}},
  };
  for (const Story& s : stories) {
    HammerPacer pacer(seconds(2));
    Play(pacer, s.attempts, s.name);
  }
}

TEST(HammerPacer, ARefusalAfterAPasswordThatHeldTakesTheNextStep) {
  HammerPacer pacer(seconds(2));
  // The password held, the login was refused all the same: answered a step later, and
  // the address's passwords wait for that step.
  EXPECT_EQ(pacer.NoteFailure("a", t0), t0 + seconds(2));
  Play(pacer, {{"a", 100, true, false, false, 2000}, {"a", 2000, true, true, true, 0}}, "after a refusal");
}

TEST(HammerPacer, ChecksOfOneAddressNeverRunSideBySide) {
  // Sixteen connections of one address offer a wrong password at the same instant: one is
  // looked at, the rest are refused unchecked when its step ends.
  HammerPacer pacer(seconds(2));
  std::atomic<int> looked{0}, running{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      pacer.Judge("a", [&] {
        if (running.fetch_add(1) != 0) ++overlaps;
        ++looked;
        std::this_thread::sleep_for(milliseconds(2));
        running.fetch_sub(1);
        return false;
      });
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(looked.load(), 1);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(HammerPacer, OnlyFailuresTakeRoomAndAFullTableSharesOneEntryBeyond) {
  HammerPacer pacer(seconds(2), 4);
  const auto right = [] { return true; };
  const auto wrong = [] { return false; };
  for (int i = 0; i < 100; ++i) pacer.Judge("ok" + std::to_string(i), right, t0);
  EXPECT_EQ(pacer.Size(), 0u);
  for (int i = 0; i < 3; ++i) pacer.Judge("a" + std::to_string(i), wrong, t0);
  EXPECT_EQ(pacer.Size(), 3u);
  // Full of running steps: new addresses that fail share the overflow entry, each failure
  // answered one step after it, and the table stays within its bound.
  EXPECT_EQ(pacer.Judge("b1", wrong, t0).due, t0 + seconds(2));
  EXPECT_EQ(pacer.Judge("b2", wrong, t0).due, t0 + seconds(2));
  EXPECT_EQ(pacer.NoteFailure("b3", t0), t0 + seconds(2));
  EXPECT_TRUE(pacer.SharesOverflow("b1"));
  EXPECT_TRUE(pacer.SharesOverflow("b3"));
  EXPECT_FALSE(pacer.SharesOverflow("a0"));  // an entry of its own
  EXPECT_LE(pacer.Size(), 4u);
  // Later the ended steps make room again.
  EXPECT_EQ(pacer.Judge("c", wrong, t0 + seconds(30)).due, t0 + seconds(32));
  EXPECT_LE(pacer.Size(), 4u);
  for (int i = 0; i < 1000; ++i) pacer.Judge("d" + std::to_string(i), wrong, t0 + seconds(40));
  EXPECT_LE(pacer.Size(), 4u);
}

TEST(HammerPacer, AFloodBeyondAFullTableIsPacedAsOneAddress) {
  const auto wrong = [](int& looked) { return [&looked] { ++looked; return false; }; };
  // Ten addresses that find no room and have failed twice guess again within 100 ms: one
  // password is looked at.
  {
    HammerPacer pacer(seconds(2), 4);
    int looked = 0;
    for (int i = 0; i < 3; ++i) pacer.Judge("a" + std::to_string(i), wrong(looked), t0);
    for (int i = 0; i < 10; ++i) pacer.Judge("b" + std::to_string(i), wrong(looked), t0 + milliseconds(i));
    EXPECT_EQ(looked, 13);  // a first guess of each address is its own
    // The table's addresses keep failing as their own steps end, so it stays full.
    const auto round = [&](int step) {
      for (int i = 0; i < 3; ++i) pacer.Judge("a" + std::to_string(i), wrong(looked), t0 + seconds(2 * step));
      looked = 0;
      for (int i = 0; i < 10; ++i)
        pacer.Judge("b" + std::to_string(i), wrong(looked), t0 + seconds(2 * step) + milliseconds(10 + 10 * i));
    };
    round(1);
    EXPECT_EQ(looked, 10);  // the step after a first failure without room is each one's own
    round(2);
    EXPECT_EQ(looked, 1);
    EXPECT_LE(pacer.Size(), 4u);
  }
  // Beside the flood: an address with an entry of its own keeps its own step, an address
  // that never failed is judged at once, and a success claims nothing.
  HammerPacer pacer(seconds(2), 4);
  Play(pacer,
       {// three failures fill the table (the overflow entry keeps the fourth place)
        {"a0", 0, false, true, false, 2000},
        {"a1", 0, false, true, false, 2000},
        {"a2", 500, false, true, false, 2500},
        // further addresses are judged on their own first, each failure answered one
        // step later; then each waits for its own step
        {"b0", 600, false, true, false, 2600},
        {"b1", 610, false, true, false, 2610},
        {"b0", 620, true, false, false, 2600},
        {"b2", 630, true, true, true, 0},
        // an address of the table is judged by its own step alone
        {"a0", 700, true, false, false, 2000},
        {"b1", 2000, true, false, false, 2610},
        {"a0", 2000, true, true, true, 0},
        {"a1", 2100, true, true, true, 0},
        {"a2", 2400, true, false, false, 2500},
        // their steps over, their next passwords are judged
        {"b1", 2610, true, true, true, 0},
        {"b0", 2610, true, true, true, 0}},
       "a full table");
}

// The n-th address of a block, as the servers name peers.
std::string Address(int block, int n) {
  return std::to_string(block) + "." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) +
         "." + std::to_string(n & 255);
}

TEST(HammerPacer, AnAddressThatNeverFailedIsJudgedOnItsOwnWhateverTheFlood) {
  // A table of 64 and a flood of failing addresses, each guessing wrong every step for
  // 20 s, spread evenly: every new address's right password is checked at once, while the
  // table keeps its bound. The set of failed addresses holds no address that did not fail,
  // so this holds for every address, not most.
  for (int flood : {64, 640, 6400}) {
    SCOPED_TRACE("flood of " + std::to_string(flood) + " addresses");
    HammerPacer pacer(seconds(2), 64);
    const auto wrong = [] { return false; };
    const int guesses = flood * 10;  // 20 s: one wrong password per address per 2 s
    int newcomers = 0, checked = 0, passed = 0, shared = 0;
    for (int i = 0; i < guesses; ++i) {
      const auto at = t0 + milliseconds(static_cast<int64_t>(i) * 20000 / guesses);
      pacer.Judge(Address(10, i % flood), wrong, at);
      if (i % 4 == 0) {  // a new client every fourth guess of the flood
        const std::string fresh = Address(192, i);
        ++newcomers;
        shared += pacer.SharesOverflow(fresh);
        const auto v = pacer.Judge(fresh, [] { return true; }, at);
        checked += v.checked;
        passed += v.passed;
      }
    }
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(checked, newcomers);
    EXPECT_EQ(passed, newcomers);
    EXPECT_LE(pacer.Size(), 64u);
  }
}

TEST(HammerPacer, BeyondAFullTableTheOverflowTakesTurnsAtAFixedStep) {
  // A table of 4 kept full by three addresses failing every step; h (10.9.9.9) fails once
  // without room, then offers its right password every 100 ms, beside a flood.
  const auto wrong = [] { return false; };
  struct Flood {
    const char* name;
    int everyMs;
    bool fresh;  // a new address each guess (failing on its own), or ten guessing again
  } floods[] = {{"a new address failing every 200 ms", 200, true}, {"ten addresses guessing every 10 ms", 10, false}};
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    HammerPacer pacer(seconds(2), 4);
    for (int a = 0; a < 3; ++a) pacer.Judge(Address(172, a), wrong, t0);
    pacer.Judge("10.9.9.9", wrong, t0);
    ASSERT_TRUE(pacer.SharesOverflow("10.9.9.9"));
    int floodChecks = 0, hCheckedAtMs = -1;
    for (int ms = 10; ms <= 20000; ms += 10) {
      const auto at = t0 + milliseconds(ms);
      if (ms % 2000 == 0)
        for (int a = 0; a < 3; ++a) pacer.Judge(Address(172, a), wrong, at);
      if (ms % f.everyMs == 0)
        floodChecks += pacer.Judge(f.fresh ? Address(10, ms) : Address(10, ms / 10 % 10), wrong, at).checked;
      if (ms % 100 == 0 && hCheckedAtMs < 0 && pacer.Judge("10.9.9.9", [] { return true; }, at).passed)
        hCheckedAtMs = ms;
    }
    if (f.fresh) {
      // No failure of a fresh address lengthens the overflow's step: h's password is
      // checked when its own step ends.
      EXPECT_EQ(hCheckedAtMs, 2000);
    } else {
      // The ten are paced as one address once each failed twice on its own (at once, and
      // when that step ended): a check a step.
      EXPECT_LE(floodChecks, 2 * 10 + 11);
      EXPECT_GE(hCheckedAtMs, 2000);
    }
  }
}

TEST(HammerPacer, AUserWhoMistypedOnceGetsInAStepLaterWhateverFillsTheTable) {
  // A table of 4; u mistypes once, then ten addresses fail every 10 ms (each guessing every
  // 100 ms), filling the table and beyond: u's step ends as its own, and its right password
  // is checked at once.
  HammerPacer pacer(seconds(2), 4);
  const auto wrong = [] { return false; };
  EXPECT_EQ(pacer.Judge("10.9.9.9", wrong, t0).due, t0 + seconds(2));
  int uCheckedAtMs = -1;
  for (int ms = 10; ms <= 20000; ms += 10) {
    const auto at = t0 + milliseconds(ms);
    pacer.Judge(Address(10, ms / 10 % 10), wrong, at);
    if (ms >= 2100 && ms % 500 == 100 && uCheckedAtMs < 0 && pacer.Judge("10.9.9.9", [] { return true; }, at).passed)
      uCheckedAtMs = ms;
  }
  EXPECT_EQ(uCheckedAtMs, 2100);
  EXPECT_FALSE(pacer.SharesOverflow("10.9.9.9"));
}

// A flood beside a user, as clients play it: each flooding address (10.0.x.y) guesses
// wrong at 0 s and again the instant each refusal is answered (its due), ahead of the user
// at the same instant; the user (192.168.1.1) mistypes `typos` times from 10 s on, then
// offers its right password, each at the due of its last refusal.
struct FloodOutcome {
  int64_t userInAtMs = -1;  // when its right password was checked (-1: not by the end)
  int64_t userDueMs = -1;   // not in by the end: when its last refusal is answered
  int64_t floodChecks = 0;  // flood passwords looked at
};

FloodOutcome PlayFlood(HammerPacer& pacer, int flood, int typos, int64_t endMs) {
  using Event = std::tuple<int64_t, bool, int>;  // when, is the user, which flooding address
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
  for (int i = 0; i < flood; ++i) events.emplace(0, false, i);
  events.emplace(10000, true, 0);
  FloodOutcome out;
  while (!events.empty() && std::get<0>(events.top()) <= endMs) {
    const auto [ms, user, i] = events.top();
    events.pop();
    const bool right = user && typos == 0;
    const auto v = pacer.Judge(user ? std::string("192.168.1.1") : Address(10, i), [&] { return right; },
                               t0 + milliseconds(ms));
    if (user && v.passed) {
      out.userInAtMs = ms;  // the flood goes on
      continue;
    }
    if (user && v.checked) --typos;
    if (!user) out.floodChecks += v.checked;
    const int64_t dueMs = std::chrono::duration_cast<milliseconds>(v.due - t0).count();
    if (user) out.userDueMs = dueMs;
    events.emplace(dueMs, user, i);
  }
  return out;
}

TEST(HammerPacer, AddressesBeyondAFullTableAreCheckedInTurnHoweverFastAFloodRetries) {
  // A user who mistyped once gets in one step later whatever fills the table; one who
  // mistyped again waits at most one turn of the overflow for each other address beyond
  // the table. Meanwhile the flood is paced as the table's addresses and one more, past
  // the first two guesses of each address (for floods the set of failed addresses holds
  // whole: more addresses than it remembers are paced a step each).
  struct Row {
    int table, flood, typos;
    int64_t endS;
  } rows[] = {{4, 4, 1, 120},  {4, 8, 1, 120},  {4, 16, 1, 120},  {4, 64, 1, 120},  {64, 480, 1, 600},
              {4, 4, 2, 120},  {4, 8, 2, 120},  {4, 16, 2, 120},  {4, 64, 2, 120},  {64, 480, 2, 1000}};
  for (const Row& r : rows) {
    SCOPED_TRACE("table of " + std::to_string(r.table) + ", flood of " + std::to_string(r.flood) + ", " +
                 std::to_string(r.typos) + " typos");
    HammerPacer pacer(seconds(2), static_cast<std::size_t>(r.table));
    const FloodOutcome out = PlayFlood(pacer, r.flood, r.typos, r.endS * 1000);
    if (r.typos == 1) {
      EXPECT_EQ(out.userInAtMs, 12000);
    } else {
      const int beyond = r.flood - (r.table - 1);  // addresses without an entry of their own
      EXPECT_GE(out.userInAtMs, 14000);
      EXPECT_LE(out.userInAtMs, 14000 + 2000 * beyond);
    }
    if (r.flood - (r.table - 1) <= 8 * r.table) {
      EXPECT_LE(out.floodChecks, r.table * (r.endS / 2 + 1) + 2 * r.flood);
    }
    EXPECT_LE(pacer.Size(), static_cast<std::size_t>(r.table));
  }
}

TEST(HammerPacer, OnceTheFloodHasGoneATurnFarAheadHoldsNoAddress) {
  // A user who mistyped twice beside a flood of 16 holds a turn behind the flood's; the
  // flood stops at 30 s. Once the table's steps have ended, the user's right password (on a
  // new connection) is checked at once, before that turn.
  HammerPacer pacer(seconds(2), 4);
  const FloodOutcome out = PlayFlood(pacer, 16, 2, 30000);
  ASSERT_EQ(out.userInAtMs, -1);
  ASSERT_GT(out.userDueMs, 34000);
  const auto v = pacer.Judge("192.168.1.1", [] { return true; }, t0 + seconds(34));
  EXPECT_TRUE(v.passed);
}

TEST(HammerPacer, AFloodOfFarMoreAddressesThanTheSetHoldsKeepsMemoryAndWaitsBounded) {
  // A table of 64 (its set remembers 512 addresses); 100,000 addresses, a new one every
  // 20 ms, each guessing wrong three times two seconds apart and leaving (each that is
  // still remembered at its third guess takes a turn it never uses). Two users come in the
  // middle: one mistypes once, one twice, then each offers its right password at each
  // refusal's due. The bounds hold whatever the number of addresses: only the set's
  // size counts.
  constexpr int kTable = 64, kFlood = 100000, kEveryMs = 20, kLag = 2000 / kEveryMs;
  constexpr std::size_t kRemembered = 2 * 4 * kTable;  // two generations of the set
  HammerPacer pacer(seconds(2), kTable);
  const auto wrong = [] { return false; };
  struct User {
    const char* address;
    int typos;
    int64_t dueMs, inAfterMs;
  } users[] = {{"192.168.1.1", 1, 0, -1}, {"192.168.1.2", 2, 0, -1}};
  const int64_t usersFromMs = int64_t{kFlood} * kEveryMs / 2;
  for (User& u : users) u.dueMs = usersFromMs;
  std::size_t remembered = 0, table = 0;
  int64_t latest = 0;  // the furthest any refusal was answered after its password, in ms
  for (int i = 0; i < kFlood + 2 * kLag; ++i) {
    const int64_t ms = int64_t{i} * kEveryMs;
    const auto at = t0 + milliseconds(ms);
    for (int j = i; j >= i - 2 * kLag; j -= kLag) {
      if (j < 0 || j >= kFlood) continue;
      const auto v = pacer.Judge(Address(10, j), wrong, at);
      if (!v.passed) latest = std::max<int64_t>(latest, std::chrono::duration_cast<milliseconds>(v.due - at).count());
    }
    for (User& u : users) {
      if (u.inAfterMs >= 0 || ms < u.dueMs) continue;
      const bool right = u.typos == 0;
      const auto v = pacer.Judge(u.address, [&] { return right; }, at);
      if (v.passed) u.inAfterMs = ms - usersFromMs;
      u.typos -= v.checked && !v.passed;
      u.dueMs = std::chrono::duration_cast<milliseconds>(v.due - t0).count();
    }
    remembered = std::max(remembered, pacer.Remembered());
    table = std::max(table, pacer.Size());
  }
  EXPECT_LE(remembered, kRemembered);
  EXPECT_LE(table, static_cast<std::size_t>(kTable));
  // No turn further ahead than a step for each address remembered.
  EXPECT_LE(latest, 2000 * static_cast<int64_t>(kRemembered));
  EXPECT_EQ(users[0].inAfterMs, 2000);
  EXPECT_GE(users[1].inAfterMs, 4000);
  EXPECT_LE(users[1].inAfterMs, 4000 + 2000 * static_cast<int64_t>(kRemembered));
}

}  // namespace
}  // namespace bv::shell
