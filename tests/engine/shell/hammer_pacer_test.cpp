#include "engine/shell/HammerPacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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
  // Ten addresses that find no room and have failed once guess again within 100 ms: one
  // password is looked at.
  {
    HammerPacer pacer(seconds(2), 4);
    int looked = 0;
    for (int i = 0; i < 3; ++i) pacer.Judge("a" + std::to_string(i), wrong(looked), t0);
    for (int i = 0; i < 10; ++i) pacer.Judge("b" + std::to_string(i), wrong(looked), t0 + milliseconds(i));
    EXPECT_EQ(looked, 13);  // a first guess of each address is its own
    // The table's addresses keep failing as their own steps end, so it stays full.
    for (int i = 0; i < 3; ++i) pacer.Judge("a" + std::to_string(i), wrong(looked), t0 + seconds(2));
    looked = 0;
    for (int i = 0; i < 10; ++i)
      pacer.Judge("b" + std::to_string(i), wrong(looked), t0 + seconds(2) + milliseconds(10 + 10 * i));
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
        // step later; then each waits for its own step and the shared one
        {"b0", 600, false, true, false, 2600},
        {"b1", 610, false, true, false, 2610},
        {"b0", 620, true, false, false, 2600},
        {"b2", 630, true, true, true, 0},
        {"b1", 2000, true, false, false, 2610},
        // an address of the table is judged by its own step alone
        {"a0", 700, true, false, false, 2000},
        {"a0", 2000, true, true, true, 0},
        {"a1", 2100, true, true, true, 0},
        {"a2", 2400, true, false, false, 2500},
        // the shared step over, the next password of the flood is judged; one that
        // holds frees the turn at once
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
      // The ten are paced as one address once each failed on its own: a check a step.
      EXPECT_LE(floodChecks, 10 + 11);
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

}  // namespace
}  // namespace bv::shell
