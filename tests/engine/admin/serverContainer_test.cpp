// The server container: server lists and the main file, kinds without a factory, the
// tick and the window messages.
#include <gtest/gtest.h>

#include "engine/shell/StoreJournal.h"
#include "engine/shell/serverContainer.h"
#include "platform/EventLoop.h"
#include "tests/engine/admin/AdminTestSupport.h"
#include "tests/engine/admin/FakeServers.h"

namespace bv::admin {
namespace {

using shell::ServerKind;
using shell::serverContainer;

class Container : public test::ConfigFolderTest {};

// With no server sections, one server named "Default" is made for each kind; construction creates
// the servers but loads none until StartAll. StopAll disables the tick, shuts the servers down and
// writes the main file with ServerFirstRun=0.
TEST_F(Container, NoSectionsGiveDefaultServersThatStartOnFirstRun) {
  test::FakeKind ftp(ServerKind::Ftp), web(ServerKind::Web);
  serverContainer c;
  EXPECT_TRUE(c.FirstRun());
  EXPECT_EQ(c.GetFTPServerNames(), std::vector<std::string>{"Default"});
  EXPECT_EQ(c.GetHTTPServerNames(), std::vector<std::string>{"Default"});
  EXPECT_EQ(ftp.stats.loads, 0);
  c.StartAll();
  EXPECT_EQ(ftp.stats.loads, 1);
  EXPECT_EQ(web.stats.loads, 1);
  EXPECT_TRUE(c.TickEnabled());
  c.StopAll();
  EXPECT_FALSE(c.TickEnabled());
  EXPECT_EQ(ftp.stats.shutdowns, 1);
  const std::string text = read("BrisvelServer.ini");
  EXPECT_NE(text.find("ServerFirstRun=0"), std::string::npos);
  EXPECT_NE(text.find("[FTP Servers]\nCount=1\n0=Default\n"), std::string::npos) << text;
}

TEST_F(Container, ListsAddFindRemove) {
  // ftp1 and FTP1 differ only in case, so the second is dropped on load.
  write("BrisvelServer.ini", "[FTP Servers]\nCount=3\n0=ftp1\n1=FTP1\n2=b\n[HTTP Servers]\nCount=0\n");
  test::FakeKind ftp(ServerKind::Ftp), web(ServerKind::Web);
  serverContainer c;
  EXPECT_EQ(c.GetFTPServerNames(), (std::vector<std::string>{"b", "ftp1"}));  // last first
  EXPECT_TRUE(c.GetHTTPServerNames().empty());
  EXPECT_FALSE(c.AddFTPServer(shell::kNoTakeBack, "FTP1", true));
  EXPECT_TRUE(c.AddFTPServer(shell::kNoTakeBack, "c", true));
  // Adding with true starts the new server at once.
  EXPECT_EQ(ftp.stats.loads, 1);  // started at once, not queued
  ASSERT_NE(c.FindFTPServer("B"), nullptr);
  c.RemoveFTPServer(shell::kNoTakeBack, "B");
  EXPECT_EQ(c.FindFTPServer("b"), nullptr);
  // Removing a name that is not listed changes nothing.
  c.RemoveFTPServer(shell::kNoTakeBack, "nothing");
  c.SaveSettings(shell::kNoTakeBack);
  const std::string text = read("BrisvelServer.ini");
  // The list loaded last first is written back reversed, so the order in the file survives a load
  // and a save.
  EXPECT_NE(text.find("[FTP Servers]\nCount=2\n0=ftp1\n1=c\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[HTTP Servers]\nCount=0\n"), std::string::npos) << text;
}

// Without a registered factory no servers are made and adding fails, yet saving writes the FTP
// section back as read and adds no HTTP section.
TEST_F(Container, KindsWithoutAFactoryKeepTheirSections) {
  write("BrisvelServer.ini", "[FTP Servers]\nCount=2\n0=Main\n1=Other\n");
  {
    serverContainer c;
    EXPECT_TRUE(c.GetFTPServerNames().empty());
    EXPECT_FALSE(c.AddFTPServer(shell::kNoTakeBack, "x", true));
    c.SaveSettings(shell::kNoTakeBack);
  }
  const std::string text = read("BrisvelServer.ini");
  EXPECT_NE(text.find("[FTP Servers]\nCount=2\n0=Main\n1=Other\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("[HTTP Servers]"), std::string::npos) << "an absent section stays absent";
}

TEST_F(Container, TickPostsToRunningServersAndDetectsEvery300Seconds) {
  write("BrisvelServer.ini", "[FTP Servers]\nCount=1\n0=up\n[HTTP Servers]\nCount=1\n0=down\n");
  test::FakeKind ftp(ServerKind::Ftp, true), web(ServerKind::Web, false);
  serverContainer c;
  int detections = 0;
  c.DetectAddresses = [&] { ++detections; };
  c.StartAll();
  EXPECT_EQ(detections, 1);
  // Each OnTick adds 3 seconds: 99 ticks give 297, and only running servers receive them.
  for (int i = 1; i <= 99; ++i) c.OnTick();
  EXPECT_EQ(ftp.stats.ticks, 99);
  EXPECT_EQ(ftp.stats.lastTick, 297u);
  EXPECT_EQ(web.stats.ticks, 0) << "a stopped server gets no tick";
  EXPECT_EQ(detections, 1);
  // Tick 100 reaches 300 seconds, which triggers the second detection after the one made by
  // StartAll.
  c.OnTick();
  EXPECT_EQ(ftp.stats.lastTick, 300u);
  EXPECT_EQ(detections, 2);
  // A running address request holds only the detection step, never the servers' ticks.
  bool busy = true;
  c.IsGetterBusy = [&] { return busy; };
  for (int i = 1; i <= 100; ++i) c.OnTick();
  // 200 ticks * 3 = 600 seconds; the detection due at 600 is skipped while the getter is busy.
  EXPECT_EQ(c.SecondsCounter(), 600u);
  EXPECT_EQ(ftp.stats.ticks, 200);
  EXPECT_EQ(detections, 2);
  busy = false;
  for (int i = 1; i <= 100; ++i) c.OnTick();
  // After the busy spell ends, detection runs once more at 900 rather than catching up on the one
  // missed at 600.
  EXPECT_EQ(detections, 3);
  c.StopAll();
}

TEST_F(Container, WindowMessagesReachListedServersOnly) {
  write("BrisvelServer.ini", "[FTP Servers]\nCount=1\n0=a\n");
  test::FakeKind ftp(ServerKind::Ftp);
  serverContainer c;
  const uint32_t id = c.FindFTPServer("a")->ServerId();
  int restarts = 0;
  c.OnRestartAdmin = [&] { ++restarts; };
  // The first value is the client count and the second the server id; an id that matches no listed
  // server is ignored.
  plat::PostMessage(c.WindowId(), shell::WM_CONTAINER_FTP_CLIENT_COUNT, 5, id);
  plat::PostMessage(c.WindowId(), shell::WM_CONTAINER_FTP_CLIENT_COUNT, 9, id + 100);
  plat::PostMessage(c.WindowId(), shell::WM_CONTAINER_RESTART_ADMIN);
  // Posted messages are handled only when the loop processes them.
  plat::EventLoop::ForThisThread().ProcessMessages();
  EXPECT_EQ(ftp.stats.clientCount, 5);
  EXPECT_EQ(restarts, 1);
  c.RemoveFTPServer(shell::kNoTakeBack, "a");
  plat::PostMessage(c.WindowId(), shell::WM_CONTAINER_FTP_CLIENT_COUNT, 7, id);  // server gone: dropped
  plat::EventLoop::ForThisThread().ProcessMessages();
  EXPECT_EQ(ftp.stats.clientCount, 5);
}

TEST_F(Container, CacheSizeIsNotCutTo32Bits) {
  write("BrisvelServer.ini", "[ServerData]\nCacheSize=4096\n");
  serverContainer c;
  // 4096 MB << 20 is 4294967296 bytes, one more than the largest 32-bit value.
  EXPECT_EQ(c.GetCacheSize(), uint64_t(4096) << 20);
}

}  // namespace
}  // namespace bv::admin
