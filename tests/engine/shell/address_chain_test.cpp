// The server container's address chain: its tick runs address detection every 300 s
// with an injected clock, the answer goes to dynamic DNS and to the FTP servers that
// announce the detected address in passive mode. Address services and the provider are
// the loopback fake; the FTP servers are real ones listening on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "address_fixtures.h"
#include "engine/ftp/ftpServer.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IPGetter.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/dynDNSInfoList.h"
#include "engine/shell/serverContainer.h"
#include "tests/engine/admin/FakeServers.h"

using namespace bv::shell;

namespace {

class AddressChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.ok());
    SetLocalAddressSource([] { return std::vector<std::string>{"192.168.1.10"}; });
  }
  void TearDown() override {
    container.reset();
    UnregisterServerKind(ServerKind::Ftp);
    SetLocalAddressSource(nullptr);
  }
  void WriteMainFile(const std::string& text) { std::ofstream(cfg.file("BrisvelServer.ini")) << text; }
  // The container with the fake clock in its getter and its dynamic-DNS list.
  serverContainer& Make() {
    container = std::make_unique<serverContainer>();
    container->AddressGetter().Now = [this] { return clock; };
    container->AddressGetter().Random = [] { return 0; };
    container->DynDNSList().Now = [this] { return clock; };
    container->OnAddressStatus = [this](const std::string& t) { statusTexts.push_back(t); };
    return *container;
  }
  void Settle() {
    ASSERT_TRUE(addrtest::PumpUntil(
        [this] { return !container->IsGetterBusy() && !container->DynDNSList().Busy(); }));
  }
  // One tick 3 s after the previous one, then the requests it started are answered.
  void Tick() {
    clock += 3.0 / 86400;
    container->OnTick();
    Settle();
  }
  std::vector<std::string> Paths() const { return fake.RequestPaths(); }
  std::string StaticList(const std::string& path) {
    return "[ServerData]\nIPGetterURLList=" + fake.url(path) + "\n";
  }

  addrtest::TempConfig cfg;
  addrtest::FakeServices fake{cfg.path()};
  double clock = 46000.5;
  std::vector<std::string> statusTexts;
  std::unique_ptr<serverContainer> container;
};

// Start-up detection, then the tick: a detection at every multiple of 300 s (the list is
// fetched again once it is older than six minutes), each answer passed to dynamic DNS,
// whose provider hears again only when the address changed or 28 days went by.
TEST_F(AddressChain, TickDrivesDetectionAndDynamicDNSOnTime) {
  WriteMainFile("[ServerData]\nIPGetterRedirectorURL=" +
                fake.url("/REVodovazazir3/?mode=ok&dead=" + std::to_string(addrtest::DeadPort())) +
                "\n[DynamicDNS]\nFirstKindUpdateHost=" + fake.hostPort() +
                "\nDomainCount=1\nDomain Name 0=good.example.net\nUser Name 0=u\nPassword 0=" +
                InvertPasswordText("p") + "\nAuto Detect IP 0=1\n");
  serverContainer& c = Make();
  c.StartAll();
  EXPECT_TRUE(c.TickEnabled());
  Settle();
  EXPECT_EQ(c.WANAddress, "203.0.113.7");
  EXPECT_EQ(statusTexts.back(), "LAN IP: 192.168.1.10, WAN IP: 203.0.113.7");
  auto updates = [&] {
    size_t n = 0;
    for (const std::string& l : fake.RequestLines())
      if (l.find("/nic/update?") != std::string::npos && l.find("myip=203.0.113.7") != std::string::npos) ++n;
    return n;
  };
  EXPECT_EQ(updates(), 2u);  // the provider's challenge, then the update
  const dynDNSInfo& entry = *c.DynDNSList().Find("good.example.net");
  EXPECT_EQ(TextOfStampedLine(entry.StatusLines.back()), "<Server returned: good 203.0.113.7");

  std::vector<uint64_t> detectedAt;
  size_t seen = fake.Requests().size();
  for (int i = 0; i < 400; ++i) {
    if (c.SecondsCounter() == 897) clock += 28;  // the update is 28 days old at 900
    Tick();
    const std::vector<std::string> paths = Paths();
    if (paths.size() != seen) {
      detectedAt.push_back(c.SecondsCounter());
      seen = paths.size();
    }
  }
  EXPECT_EQ(c.SecondsCounter(), 1200u);
  EXPECT_EQ(detectedAt, (std::vector<uint64_t>{300, 600, 900, 1200}));
  // Start: list + address; 300 (5 minutes on): the same list; 600 (10): fetched again.
  std::vector<std::string> expected = {"/REVodovazazir3/", "/ip/ok", "/ip/ok", "/REVodovazazir3/", "/ip/ok"};
  std::vector<std::string> got;
  for (const std::string& p : Paths())
    if (p != "/nic/update") got.push_back(p);
  got.resize(std::min(got.size(), expected.size()));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(updates(), 4u);  // only at 900: 28 days after the confirmed update
  c.StopAll();
  EXPECT_FALSE(c.TickEnabled());
}

// While an address request runs, the servers' ticks go on and only the detection step
// waits; a local public address is sent to dynamic DNS by the tick itself.
TEST_F(AddressChain, BusyGetterHoldsOnlyTheDetectionStep) {
  WriteMainFile(StaticList("/ip/ok") + "[FTP Servers]\nCount=1\n0=a\n");
  bv::admin::test::FakeKind ftp(ServerKind::Ftp, true);
  serverContainer& c = Make();
  std::vector<std::string> dns;
  c.UpdateDynDNS = [&](bool report) { dns.push_back(c.WANAddress + (report ? " report" : "")); };
  c.StartAll();
  ASSERT_TRUE(c.IsGetterBusy());
  // The request's answer needs this loop: without pumping the getter stays busy.
  for (int i = 0; i < 100; ++i) c.OnTick();
  EXPECT_EQ(c.SecondsCounter(), 300u);
  EXPECT_EQ(ftp.stats.ticks, 100);
  Settle();
  EXPECT_EQ(Paths(), std::vector<std::string>{"/ip/ok"});  // no second series at 300
  EXPECT_EQ(dns, std::vector<std::string>{"203.0.113.7 report"});
  for (int i = 0; i < 100; ++i) Tick();
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/ip/ok", "/ip/ok"}));
  EXPECT_EQ(dns, (std::vector<std::string>{"203.0.113.7 report", "203.0.113.7"}));

  // A public interface address: nobody is asked, the tick sends it; a link-local one
  // is asked about like a private one and is never sent.
  SetLocalAddressSource([] { return std::vector<std::string>{"8.8.4.4"}; });
  for (int i = 0; i < 100; ++i) Tick();
  EXPECT_EQ(statusTexts.back(), "Real IP : 8.8.4.4");
  EXPECT_EQ(dns.back(), "8.8.4.4");
  EXPECT_EQ(Paths().size(), 2u);
  SetLocalAddressSource([] { return std::vector<std::string>{"169.254.7.7"}; });
  c.UpdateDynDNS = [&](bool) { dns.push_back("sent " + c.WANAddress); };
  for (int i = 0; i < 99; ++i) c.OnTick();
  c.OnTick();  // 1200: detection stores the local address and asks the service
  EXPECT_EQ(c.WANAddress, "169.254.7.7");
  EXPECT_EQ(dns.back(), "8.8.4.4");
  Settle();
  EXPECT_EQ(dns.back(), "sent 203.0.113.7");  // the answer, not the link-local address
  c.StopAll();
  container.reset();  // its servers belong to the fake kind
}

// A new public address reaches the passive-mode address of the running FTP servers that
// announce it (manual passive ports and the WAN option on), and no other.
TEST_F(AddressChain, NewAddressReachesPassiveModeOfAnnouncingServers) {
  std::ofstream(cfg.file("address.txt")) << "198.51.100.20\n";
  WriteMainFile(StaticList("/ip/now") + "[FTP Servers]\nCount=3\n0=wan\n1=fixed\n2=auto\n");
  const std::string common = "[ServerData]\nPort=0\nUserSetServerIP=127.0.0.1\nStartServerOnNextRun=1\n";
  std::ofstream(cfg.file("FTP - wan - BVS.ini"))
      << common << "ManualPASVPortsEnabled=1\nPASVIP=10.0.0.9\nPASVWANIP=1\n";
  std::ofstream(cfg.file("FTP - fixed - BVS.ini"))
      << common << "ManualPASVPortsEnabled=1\nPASVIP=10.0.0.8\nPASVWANIP=0\n";
  std::ofstream(cfg.file("FTP - auto - BVS.ini")) << common << "ManualPASVPortsEnabled=0\nPASVWANIP=1\n";
  bv::ftp::RegisterFtpServerKind();
  serverContainer& c = Make();
  c.StartAll();
  // Read on the server thread twice: the second read comes after every message posted
  // to it before the first one.
  auto pasv = [&](const char* name) {
    auto* server = static_cast<bv::ftp::ftpServer*>(c.FindFTPServer(name));
    server->PasvAddress();
    return server->PasvAddress();
  };
  auto waitFor = [&](const char* name, const std::string& address) {
    return addrtest::PumpUntil([&] { return pasv(name) == address; }, std::chrono::seconds(20));
  };
  Settle();
  for (const char* name : {"wan", "fixed", "auto"})
    ASSERT_TRUE(addrtest::PumpUntil([&] { return c.FindFTPServer(name)->IsRunning(); })) << name;
  EXPECT_TRUE(waitFor("wan", "198.51.100.20")) << pasv("wan");
  EXPECT_EQ(pasv("fixed"), "10.0.0.8");
  EXPECT_EQ(pasv("auto"), "");

  // The public address changes; the next detection (at 300 s) hands it over.
  std::ofstream(cfg.file("address.txt")) << "198.51.100.21\n";
  for (int i = 0; i < 99; ++i) Tick();
  EXPECT_EQ(pasv("wan"), "198.51.100.20");
  Tick();
  EXPECT_EQ(statusTexts.back(), "LAN IP: 192.168.1.10, WAN IP: 198.51.100.21");
  EXPECT_TRUE(waitFor("wan", "198.51.100.21")) << pasv("wan");
  EXPECT_EQ(pasv("fixed"), "10.0.0.8");
  EXPECT_EQ(pasv("auto"), "");

  // Started again, a server announces the last detected address at once.
  for (const char* name : {"wan", "fixed"}) {
    auto* server = static_cast<bv::ftp::ftpServer*>(c.FindFTPServer(name));
    server->Stop(kNoTakeBack);
    server->Start();
    ASSERT_TRUE(addrtest::PumpUntil([&] { return server->ListenPort() > 0; })) << name;
  }
  EXPECT_EQ(pasv("wan"), "198.51.100.21");
  EXPECT_EQ(pasv("fixed"), "10.0.0.8");
  c.StopAll();
}

}  // namespace
