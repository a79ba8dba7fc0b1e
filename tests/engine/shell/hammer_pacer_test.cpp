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
  EXPECT_EQ(pacer.Size(), 4u);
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
        // step later; then they share one step, which waits for the last failure
        {"b0", 600, false, true, false, 2600},
        {"b1", 610, false, true, false, 2610},
        {"b0", 620, true, false, false, 2610},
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

TEST(HammerPacer, AnAddressThatNeverFailedIsJudgedOnItsOwnWhateverTheFlood) {
  // A table of 64 and a flood of failing addresses, each guessing wrong every step for
  // 20 s, spread evenly: a new address's right password is checked at once, while the
  // table keeps its bound.
  for (int flood : {64, 640, 6400}) {
    SCOPED_TRACE("flood of " + std::to_string(flood) + " addresses");
    HammerPacer pacer(seconds(2), 64);
    const auto wrong = [] { return false; };
    const int guesses = flood * 10;  // 20 s: one wrong password per address per 2 s
    int checked = 0, passed = 0;
    for (int i = 0; i < guesses; ++i) {
      const auto at = t0 + milliseconds(static_cast<int64_t>(i) * 20000 / guesses);
      pacer.Judge("f" + std::to_string(i % flood), wrong, at);
      if (i % (guesses / 10) == guesses / 20) {  // ten new clients across the flood
        const auto v = pacer.Judge("new" + std::to_string(i), [] { return true; }, at);
        checked += v.checked;
        passed += v.passed;
      }
    }
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(passed, 10);
    EXPECT_LE(pacer.Size(), 64u);
  }
}

}  // namespace
}  // namespace bv::shell
