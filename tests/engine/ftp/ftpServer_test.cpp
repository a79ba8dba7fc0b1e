// The controller and its server thread in this process, against real sockets on
// loopback: start, kick one, kick all, and a stop with 50 open connections.
#include "engine/ftp/ftpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"
#include "tests/support/ServerFixtures.h"
#include "platform/ProcessLimits.h"

namespace bv::ftp {
namespace {

namespace fs = std::filesystem;

using bvtest::closedByPeer;
using bvtest::connectTo;
using bvtest::localPort;
using bvtest::TempConfig;

std::string readLine(int s) {
  std::string line;
  char c;
  while (::recv(s, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

class FtpServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.write("FTP - Main - BVS.ini",
               "[ServerData]\nPort=0\nUserSetServerIP=127.0.0.1\nStartServerOnNextRun=1\n");
    server_ = std::make_unique<ftpServer>(nullptr, "Main");
    server_->LoadAndStart(shell::kNoTakeBack);
    for (int i = 0; i < 500 && server_->ListenPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port_ = server_->ListenPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (server_) server_->Shutdown(shell::kNoTakeBack);
    server_.reset();
  }
  int open() {
    const int s = connectTo(port_);
    EXPECT_GE(s, 0);
    EXPECT_EQ(readLine(s).substr(0, 4), "220 ");
    return s;
  }

  TempConfig cfg_;
  std::unique_ptr<ftpServer> server_;
  int port_ = 0;
};

TEST_F(FtpServerRun, KickOneThenAll) {
  const int a = open(), b = open(), c = open();
  server_->KickClient("127.0.0.1", std::to_string(localPort(a) + 70000));  // no such port: nothing
  server_->KickClient("127.0.0.1", std::to_string(localPort(a)));
  EXPECT_TRUE(closedByPeer(a));
  ::send(b, "NOOP\r\n", 6, 0);
  EXPECT_EQ(readLine(b).substr(0, 4), "200 ");
  server_->KickAllClients();
  EXPECT_TRUE(closedByPeer(b));
  EXPECT_TRUE(closedByPeer(c));
  for (int s : {a, b, c}) ::close(s);
  EXPECT_TRUE(server_->IsRunning());
}

TEST_F(FtpServerRun, StopClosesFiftyConnectionsAndJoins) {
  std::vector<int> socks;
  for (int i = 0; i < 50; ++i) socks.push_back(open());
  server_->Stop(shell::kNoTakeBack);
  EXPECT_FALSE(server_->IsRunning());
  for (int s : socks) {
    EXPECT_TRUE(closedByPeer(s));
    ::close(s);
  }
  EXPECT_LT(connectTo(port_), 0);  // no longer listening
  server_->Start();  // and it starts again
  for (int i = 0; i < 500 && server_->ListenPort() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(server_->ListenPort(), 0);
}

// Connections that never log in (from several addresses), filling the server's default
// 512 places with one logged-in session, lock the server out only until the login time-out: the next tick
// after it closes them, while the logged-in session stays. The clock is frozen and
// moved, not waited for (a loaded machine may spend seconds opening the 511 sockets).
TEST(FtpServerLoginTimeout, SilentConnectionsAreClosedAndTheServerServesAgain) {
  constexpr int kSilent = 511;
  if (plat::RaiseFileLimit() < 3 * kSilent) GTEST_SKIP() << "descriptor limit too low";
  static std::atomic<time_t> offset{0};
  static const time_t frozen = ::time(nullptr);
  auto& clock = ftpServerThread::Clock();
  const auto saved = clock;
  clock = [] { return frozen + offset.load(); };
  TempConfig cfg;
  const std::string home = cfg.dir() + "/pub/";
  std::filesystem::create_directories(home);
  cfg.write("FTP - Main - BVS.ini", "[ServerData]\nPort=0\nUserSetServerIP=127.0.0.1\nStartServerOnNextRun=1\nAntiHammeringEnabled=0\n");
  cfg.write("FTP - Main - usersgroups.ini",
            "[Usernames]\nUserCount=1\nUser0=anonymous\n[Groupnames]\nGroupCount=1\nGroup0=All Others\n"
            "[anonymous]\nHome Directory=" + home + "\nGroup=All Others\n[All Others]\nHome Directory=\n");
  cfg.write("FTP - user - Main - anonymous.fcf", "g-l-----" + home + "*\r\n");
  ftpServer server(nullptr, "Main");
  server.LoadAndStart(shell::kNoTakeBack);
  for (int i = 0; i < 500 && server.ListenPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int port = server.ListenPort();
  ASSERT_GT(port, 0);

  const int user = connectTo(port);
  ASSERT_EQ(readLine(user).substr(0, 4), "220 ");
  const std::string login = "USER anonymous\r\nPASS x\r\n";
  ::send(user, login.data(), login.size(), 0);
  ASSERT_EQ(readLine(user).substr(0, 4), "331 ");
  ASSERT_EQ(readLine(user).substr(0, 4), "230 ");
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    // From 32 addresses: one address holding many connections not logged in is refused
    // once they are as many as the places left.
    const int s = connectTo(port, 0x7F000101 + i % 32);
    ASSERT_GE(s, 0);
    silent.push_back(s);
  }
  for (int s : silent) ASSERT_EQ(readLine(s).substr(0, 3), "220");
  const int refused = connectTo(port);
  EXPECT_EQ(readLine(refused).substr(0, 4), "421 ");  // over the limit
  ::close(refused);

  offset = ftpServerClientClass::kLoginTimeoutSeconds;  // exactly at the limit: nothing yet
  server.PostTick(1);
  const int early = connectTo(port);
  EXPECT_EQ(readLine(early).substr(0, 4), "421 ");
  ::close(early);
  offset = ftpServerClientClass::kLoginTimeoutSeconds + 1;
  server.PostTick(1);
  for (int s : silent) {
    EXPECT_EQ(readLine(s).substr(0, 4), "421 ");
    EXPECT_TRUE(closedByPeer(s));
    ::close(s);
  }
  const int next = connectTo(port);
  EXPECT_EQ(readLine(next).substr(0, 4), "220 ");
  ::close(next);
  ::send(user, "NOOP\r\n", 6, 0);
  EXPECT_EQ(readLine(user).substr(0, 4), "200 ");  // the logged-in session stays
  ::close(user);
  server.Shutdown(shell::kNoTakeBack);
  clock = saved;
}

TEST(FtpServerController, ScreenLogAndConnectionRows) {
  TempConfig cfg;
  ftpServer s(nullptr, "Main");
  s.AddScreenLogLine("dropped while screen logging is off");
  EXPECT_TRUE(s.ScreenLogLines().empty());
  s.SetScreenLoggingEnabled(true);
  for (int i = 0; i < 2002; ++i) s.AddScreenLogLine("line " + std::to_string(i));
  const auto lines = s.ScreenLogLines();
  ASSERT_EQ(lines.size(), ftpServer::kScreenLogMaxLines);
  EXPECT_NE(lines.front().find("*line 1"), std::string::npos);
  const uint64_t newest = std::stoull(lines.back().substr(0, lines.back().find('*')));
  EXPECT_EQ(s.GetScreenLogSince(newest), "");
  EXPECT_EQ(s.GetScreenLogSince(0).substr(0, 8), "\"line 1\"");

  ftpConnectionRow r{"bob", "All Others", "10.0.0.1", "4000", "-", "NOOP ", "/", 0, "0KB/?"};
  s.UpdateConnectionRow(r);
  r.peerPort = "4001";
  s.UpdateConnectionRow(r);
  r.peerPort = "4000";
  r.command = "PWD ";
  s.UpdateConnectionRow(r);
  const auto rows = s.ConnectionRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("PWD"), std::string::npos);  // replaced in place
  s.ClearConnectionList(0);
  EXPECT_TRUE(s.ConnectionRows().empty());
}

}  // namespace
}  // namespace bv::ftp
