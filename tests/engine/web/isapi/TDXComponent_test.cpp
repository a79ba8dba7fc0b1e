#include "engine/web/isapi/TDXComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/web/isapi/TDXCritical.h"

using namespace std::chrono_literals;

namespace bv::isapi {
namespace {

TEST(TDXComponent, ReleaseDateIsFixed) {
  TDXComponent c;
  EXPECT_EQ(c.GetReleaseDate(), "2005-01-15");
  c.SetReleaseDate("2030-01-01");
  EXPECT_EQ(c.GetReleaseDate(), "2005-01-15");
}

TEST(TDXCritical, ReadersExcludeEachOtherAndTheOwnerMayReenter) {
  TDXCritical lock;
  lock.StartingRead();
  lock.StartingRead();  // re-entry on the owning thread does not block
  lock.FinishedRead();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.StartingRead();
    entered = true;
    lock.FinishedRead();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(entered.load());  // a second reader waits
  lock.FinishedWrite();          // a read section may be ended by FinishedWrite
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
}  // namespace bv::isapi
