/*
 * Tests the resolver through hooks that the fixture installs in place of real lookups.
 * ResolveByName and ResolveByAddr return a handle, and later each posts a message to the fixture's
 * window, whose handler records the handle, the error and any HostEntry payload. The tests pump
 * the fixture's loop until the expected replies arrive. CancelResolve withdraws a lookup, even one
 * whose answer is already queued. The blocking forms go through the same hooks.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/Window.h"
#include "platform/WinsockError.h"
#include "tests/platform/PumpHelpers.h"

using namespace std::chrono_literals;

namespace plat {
namespace {

using test::PumpFor;
using test::PumpUntil;

// One recorded answer: the lookup handle from wParam, the error decoded from lParam, and the entry
// if the message carried one.
struct Reply {
  uint32_t handle;
  uint16_t error;
  HostEntry entry;
};

// The injected resolver: a fixed table, and one name that blocks until released.
class ResolverTest : public testing::Test {
 protected:
  void SetUp() override {
    ResolverHooks h;
    h.byName = [this](const std::string& host, HostEntry& out) {
      if (host == "slow.test") {
        std::unique_lock<std::mutex> lk(mu_);
        // Holds the resolving thread here until release() sets released_, so a test can cancel a
        // lookup that is still in progress.
        cv_.wait(lk, [this] { return released_; });
      }
      if (host == "two.test" || host == "slow.test") {
        out.name = host;
        out.addrs = {inet_addr("10.1.2.3"), inet_addr("10.1.2.4")};
        return 0;
      }
      // Every other name fails: "again.test" gives the try-again error and the rest give
      // host-not-found.
      return host == "again.test" ? kWsaTryAgain : kWsaHostNotFound;
    };
    h.byAddr = [](uint32_t addr, HostEntry& out) {
      if (addr != inet_addr("127.0.0.1")) return kWsaHostNotFound;
      out.name = "localhost";
      out.addrs = {addr};
      return 0;
    };
    SetResolverHooks(h);
  }
  void TearDown() override {
    // Releases first so a slow.test lookup still blocked can finish before the hooks are cleared.
    release();
    SetResolverHooks({});
  }
  void release() {
    std::lock_guard<std::mutex> lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

  EventLoop loop;  // before the window, which binds to it
  std::vector<Reply> replies;
  Window wnd{[this](Message& m) {
    // A failed lookup carries no HostEntry payload, so its entry stays empty; that is why the
    // failing cases expect no dotted addresses.
    Reply r{static_cast<uint32_t>(m.wParam), LookupError(m.lParam), {}};
    if (auto* e = PayloadAs<HostEntry>(m)) r.entry = *e;
    replies.push_back(r);
  }};

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

struct NameCase {
  const char* host;
  uint16_t error;
  std::vector<std::string> dotted;
};

TEST_F(ResolverTest, AnswersArriveAsMessages) {
  const NameCase cases[] = {
      {"two.test", 0, {"10.1.2.3", "10.1.2.4"}},
      {"missing.test", kWsaHostNotFound, {}},
      {"again.test", kWsaTryAgain, {}},
  };
  std::vector<uint32_t> handles;
  for (auto& c : cases) handles.push_back(ResolveByName(wnd.id(), WM_SOCKET_HOST_BY_NAME, c.host));
  uint32_t rev = ResolveByAddr(wnd.id(), WM_SOCKET_HOST_BY_ADDR, inet_addr("127.0.0.1"));
  // Four replies are expected: three by name and one by address.
  ASSERT_TRUE(PumpUntil(loop, [&] { return replies.size() == 4; }));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(handles[i], 0u);
    bool found = false;
    // Replies may arrive in any order, so each case finds its own by handle.
    for (auto& r : replies) {
      if (r.handle != handles[i]) continue;
      found = true;
      EXPECT_EQ(r.error, cases[i].error) << cases[i].host;
      EXPECT_EQ(r.entry.dotted, cases[i].dotted) << cases[i].host;
    }
    EXPECT_TRUE(found) << cases[i].host;
  }
  for (auto& r : replies) {
    if (r.handle == rev) {
      EXPECT_EQ(r.entry.name, "localhost");
    }
  }
}

TEST_F(ResolverTest, CancelledLookupNeverReplies) {
  uint32_t slow = ResolveByName(wnd.id(), WM_SOCKET_HOST_BY_NAME, "slow.test");
  EXPECT_TRUE(CancelResolve(slow));
  // Once a lookup is cancelled its handle is no longer pending, so a second cancel fails.
  EXPECT_FALSE(CancelResolve(slow));
  release();
  // A later lookup acts as a marker: once its reply has come and 50 ms more have been pumped, any
  // reply from the cancelled lookup would have shown up too.
  uint32_t marker = ResolveByName(wnd.id(), WM_SOCKET_HOST_BY_NAME, "two.test");
  ASSERT_TRUE(PumpUntil(loop, [&] { return !replies.empty(); }));
  PumpFor(loop, 50ms);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].handle, marker);
}

TEST_F(ResolverTest, AnswerQueuedBeforeTheCancelIsDropped) {
  uint32_t h = ResolveByName(wnd.id(), WM_SOCKET_HOST_BY_NAME, "two.test");
  // Wait (without pumping) until the answer is surely posted, then cancel.
  std::this_thread::sleep_for(100ms);
  // The cancel still succeeds after the answer was posted, and the queued message is dropped
  // before it is dispatched.
  EXPECT_TRUE(CancelResolve(h));
  PumpFor(loop, 30ms);
  EXPECT_TRUE(replies.empty());
}

TEST_F(ResolverTest, BlockingFormsUseTheSameResolver) {
  HostEntry e;
  // The blocking forms return the error code directly and fill the entry in place.
  EXPECT_EQ(ResolveNameNow("two.test", e), 0);
  EXPECT_EQ(e.dotted.front(), "10.1.2.3");
  EXPECT_EQ(ResolveNameNow("nope.test", e), kWsaHostNotFound);
  EXPECT_EQ(ResolveAddrNow(inet_addr("127.0.0.1"), e), 0);
  EXPECT_EQ(e.name, "localhost");
}

}  // namespace
}  // namespace plat
