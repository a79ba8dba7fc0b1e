#include "engine/web/GzipRoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>


namespace bv::web {
namespace {

std::string text(size_t n, char seed) {
  std::string s;
  while (s.size() < n) s += std::string("line of the document ") + seed + "\n";
  s.resize(n);
  return s;
}

// A file's member is made once per version (key) and shared; another version or another
// file gets its own; a key of its own is never shared.
TEST(GzipMembers, MadeOncePerVersionAndShared) {
  const std::string plain = text(100000, 'a');
  int reads = 0;
  const auto read = [&](std::string& out) {
    ++reads;
    out = plain;
    return true;
  };
  bool unreadable = true;
  auto first = GzipMemberOf("a.txt 100000 1.5", plain.size(), 6, read, unreadable);
  ASSERT_TRUE(first);
  EXPECT_FALSE(unreadable);
  auto again = GzipMemberOf("a.txt 100000 1.5", plain.size(), 6, read, unreadable);
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(reads, 1);
  auto changed = GzipMemberOf("a.txt 100000 2.0", plain.size(), 6, read, unreadable);
  EXPECT_NE(changed.get(), first.get());
  EXPECT_EQ(reads, 2);
  auto own1 = GzipMemberOf("", plain.size(), 6, read, unreadable);
  auto own2 = GzipMemberOf("", plain.size(), 6, read, unreadable);
  EXPECT_NE(own1.get(), own2.get());
  EXPECT_EQ(*own1, *first);

  // A file that cannot be read: no member, and the caller hears of it.
  auto none = GzipMemberOf("/www/gone.txt", 10, 6, [](std::string&) { return false; }, unreadable);
  EXPECT_FALSE(none);
  EXPECT_TRUE(unreadable);
}

// Answers that ask for the same member at once wait for the one being made.
TEST(GzipMembers, OneMakesWhileTheOthersWait) {
  const std::string plain = text(400000, 'b');
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const std::string>> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      bool unreadable = false;
      got[i] = GzipMemberOf("/www/b.txt", plain.size(), 6,
                            [&](std::string& out) {
                              ++reads;
                              std::this_thread::sleep_for(std::chrono::milliseconds(50));
                              out = plain;
                              return true;
                            },
                            unreadable);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(reads.load(), 1);
  for (auto& m : got) EXPECT_EQ(m.get(), got[0].get());
}

// Members held by answers stay within the room: past it none is made (the answer goes
// plain), and the room comes back with them.
TEST(GzipMembers, HeldMembersStayWithinTheRoom) {
  const size_t before = GzipRoom::InUse();
  std::vector<std::shared_ptr<const std::string>> held;
  // Members of incompressible bytes, until the room is full.
  std::string noise(1 << 20, '\0');
  uint32_t x = 1;
  for (char& ch : noise) ch = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  size_t made = 0;
  for (; made < 100; ++made) {
    auto m = GzipMember(noise, 6);
    if (!m) break;
    held.push_back(std::move(m));
  }
  EXPECT_LT(made, 100u);
  EXPECT_LE(GzipRoom::InUse(), kGzipRoom);
  bool unreadable = false;
  EXPECT_FALSE(GzipMemberOf("/www/c.txt", noise.size(), 6, [&](std::string& out) { return out = noise, true; },
                            unreadable));
  held.clear();
  EXPECT_EQ(GzipRoom::InUse(), before);
  EXPECT_TRUE(GzipMember(noise, 6));
}

}  // namespace
}  // namespace bv::web
