// Dynamic-DNS updater: the answer and retry rules as tables, the [DynamicDNS] section,
// the history, and the update requests of both provider kinds against a loopback fake
// provider (raw request bytes and status lines).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "address_fixtures.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/dynDNSInfoList.h"
#include "upgrade/ZozEncoding.h"
#include "upgrade/ZozHTTP.h"

using namespace bv::shell;
using addrtest::TempConfig;

namespace {

std::vector<std::string> Texts(const dynDNSInfo& e) {
  std::vector<std::string> out;
  for (const std::string& l : e.StatusLines) out.emplace_back(TextOfStampedLine(l));
  return out;
}

// ---- rules ------------------------------------------------------------------------------------

TEST(DynDNSRules, SecondKindCodeAndAnswer) {
  struct Row {
    const char* body;
    const char* code;
    const char* line;
    dynDNSOutcome outcome;
  };
  const Row rows[] = {
      {"status:12\n", "12", ">Group DNS has not changed.", dynDNSOutcome::Success},
      {"status:11\n", "11", ">Group DNS updated sucessfully.", dynDNSOutcome::Success},
      {"status:1\n", "1", ">IP updated.", dynDNSOutcome::Success},
      // A CR ending the line is no part of the code: this is a success.
      {"status:0\r\n", "0", ">IP has not changed.", dynDNSOutcome::Success},
      {"status:2\n", "2", ">No Such Host.", dynDNSOutcome::Refused},
      {"status:3\n", "3", ">The username or password specified are incorrect.", dynDNSOutcome::Refused},
      {"status:4\n", "4", ">The username or password specified are incorrect.", dynDNSOutcome::Refused},
      {"status:5\n", "5", ">Too many updates please wait for an hour.", dynDNSOutcome::Refused},
      {"status:6\n", "6", ">Account Banned.", dynDNSOutcome::Refused},
      {"status:7\n", "7", ">Invalid IP.", dynDNSOutcome::Refused},
      {"status:8\n", "8", ">Host Disabled.", dynDNSOutcome::Refused},
      {"status:9\n", "9", ">Host is a web direct, not a DNS entry.", dynDNSOutcome::Refused},
      {"status:10\n", "10", ">Invalid Group.", dynDNSOutcome::Refused},
      {"status:13\n", "13", ">Domain does not have update client support.", dynDNSOutcome::Refused},
      {"status:123\n", "12", ">Group DNS has not changed.", dynDNSOutcome::Success},  // two characters
      {"status:1", "", ">Update Error.", dynDNSOutcome::Failure},                     // no line feed
      {"no colon\n", "", ">Update Error.", dynDNSOutcome::Failure},
      {"a:99\nb:1\n", "99", ">Update Error.", dynDNSOutcome::Failure},
      {"", "", ">Update Error.", dynDNSOutcome::Failure},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    std::string code = SecondKindCode(r.body);
    EXPECT_EQ(code, r.code);
    dynDNSAnswer a = SecondKindAnswer(code);
    ASSERT_EQ(a.Lines.size(), 2u);
    EXPECT_EQ(a.Lines[0], r.line);
    EXPECT_EQ(a.Lines[1], std::string("<Server returned: ") + r.code);
    EXPECT_EQ(a.Outcome, r.outcome);
  }
}

TEST(DynDNSRules, FirstKindAndErrorAnswers) {
  struct Row {
    const char* body;
    std::vector<std::string> lines;
    dynDNSOutcome outcome;
  };
  const Row done[] = {
      {"good 1.2.3.4", {">IP updated.", "<Server returned: good 1.2.3.4"}, dynDNSOutcome::Success},
      {"nochg 1.2.3.4", {">IP has not changed.", "<Server returned: nochg 1.2.3.4"}, dynDNSOutcome::Success},
      {"nohost", {">The hostname specified does not exist.", "<Server returned: nohost"}, dynDNSOutcome::Refused},
      {"911", {}, dynDNSOutcome::None},
  };
  for (const Row& r : done) {
    dynDNSAnswer a = FirstKindAnswer(r.body);
    EXPECT_EQ(a.Lines, r.lines) << r.body;
    EXPECT_EQ(a.Outcome, r.outcome) << r.body;
  }
  const Row errors[] = {
      {"badauth",
       {">The username or password specified are incorrect.", "!Server returned: badauth"},
       dynDNSOutcome::Refused},
      {"abuse", {">The hostname specified is blocked for update abuse.", "!Server returned: abuse"}, dynDNSOutcome::Refused},
      {"dnserr", {">An unknown error occured.", "!Server returned: dnserr"}, dynDNSOutcome::Failure},
  };
  for (const Row& r : errors) {
    dynDNSAnswer a = HTTPErrorAnswer(r.body);
    EXPECT_EQ(a.Lines, r.lines) << r.body;
    EXPECT_EQ(a.Outcome, r.outcome) << r.body;
  }
}

TEST(DynDNSRules, PortDaysAndUpdateChoice) {
  EXPECT_EQ(NextHTTPPort("8245"), "80");
  EXPECT_EQ(NextHTTPPort("80"), "8245");
  EXPECT_EQ(NextHTTPPort("8080"), "8245");

  const double now = 46000.5;
  struct Row {
    double lastUpdate;
    bool failed, refused, autoDetect, changed, report;
    dynDNSUpdateChoice choice;
  };
  using C = dynDNSUpdateChoice;
  const Row rows[] = {
      {now - 28, false, false, true, false, false, C::Detected},  // 28 days: updated
      {now - 28, false, false, false, false, false, C::Manual},
      {now - 27.9, false, false, true, false, false, C::None},    // 27 whole days: not
      {now - 27.9, false, false, true, false, true, C::ReportNoChange},
      {now + 28, false, false, true, false, false, C::Detected},  // clock stepped back
      {now - 1, true, false, false, false, false, C::Manual},     // the last request failed
      {now - 1, false, false, true, true, false, C::Detected},    // the address changed
      {now - 1, false, false, false, true, true, C::None},        // manual entries keep theirs
      {0, true, true, true, false, true, C::ReportNoChange},      // refused: no retries ...
      {0, true, true, true, true, false, C::Detected},            // ... but a new address is sent
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    dynDNSInfo e;
    e.LastUpdate = r.lastUpdate;
    e.LastRequestFailed = r.failed;
    e.RefusedByProvider = r.refused;
    e.AutoDetectIP = r.autoDetect;
    EXPECT_EQ(ChooseUpdate(e, now, r.changed, r.report), r.choice) << "row " << i;
  }
}

TEST(DynDNSRules, UpdateURLsEscapeEveryValue) {
  dynDNSEndpoints ep;
  ep.FirstKindUpdateHost = "update.example.test";
  ep.SecondKindUpdateHost = "dyn.example.test";
  dynDNSInfo e;
  e.UserName = "me@home";
  e.Password = "p&ss#1 :x";
  e.DomainName = "h.example.net";
  EXPECT_EQ(BuildUpdateURL(e, "1.2.3.4", ep, "8245"),
            "http://me%40home:p%26ss%231%20%3Ax@update.example.test/nic/update?system=dyndns&wildcard=nochg"
            "&hostname=h.example.net&myip=1.2.3.4");
  e.ServiceType = 1;
  EXPECT_EQ(BuildUpdateURL(e, "1.2.3.4&x=1", ep, "80"),
            "http://dyn.example.test:80/ducupdate.php?username=me%40home&pass=p%26ss%231%20%3Ax"
            "&h[]=h.example.net&ip=1.2.3.4%26x%3D1");
  e.ServiceType = 2;
  EXPECT_EQ(BuildUpdateURL(e, "1.2.3.4", ep, "80"), "");
  EXPECT_EQ(EscapeURLValue("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(EscapeURLValue("\xE9/+?"), "%E9%2F%2B%3F");
}

// ---- history ---------------------------------------------------------------------------------------

TEST(DynDNSHistory, CapAndReads) {
  TempConfig cfg;
  dynDNSInfoList list(false);
  ASSERT_TRUE(list.AddDomain("h.example.net"));
  dynDNSInfo& e = *list.Find("h.example.net");
  for (int i = 0; i < 1001; ++i) list.AddStatusLine(e, "line " + std::to_string(i));
  EXPECT_EQ(e.StatusLines.size(), 1001u);
  list.AddStatusLine(e, "line 1001");  // the 1002nd pushes out the oldest
  ASSERT_EQ(e.StatusLines.size(), 1001u);
  EXPECT_EQ(TextOfStampedLine(e.StatusLines.front()), "line 1");
  for (size_t i = 1; i < e.StatusLines.size(); ++i)
    ASSERT_LT(StampOfLine(e.StatusLines[i - 1]), StampOfLine(e.StatusLines[i]));

  EXPECT_EQ(list.GetNewStatusLines("h.example.net").size(), 1001u);
  EXPECT_TRUE(list.GetNewStatusLines("h.example.net").empty());
  list.AddStatusLine(e, "late");  // same stamp unit as the read: still delivered
  EXPECT_EQ(list.GetNewStatusLines("h.example.net"), std::vector<std::string>{"late"});
  list.ResetStatusRead("h.example.net");
  EXPECT_EQ(list.GetNewStatusLines("h.example.net").size(), 1001u);
  EXPECT_TRUE(list.GetNewStatusLines("nobody").empty());
}

// ---- configuration ------------------------------------------------------------------------------

TEST(DynDNSConfig, LoadSaveRoundTrip) {
  TempConfig cfg;
  {
    std::ofstream(cfg.file("BrisvelServer.ini"))
        << "[ServerData]\nServerFirstRun=0\n[DynamicDNS]\nLastWANIP=198.51.100.4\nHTTPPort=80\nDomainCount=3\n"
        << "Domain Name 0=a.example.net\nUser Name 0=alice\nPassword 0=" << InvertPasswordText("s3cret") << "\n"
        << "Type 0=1\nAuto Detect IP 0=1\nManual IP 0=0.0.0.0\nLast Update 0=46000,25\n"
        << "Domain Name 1=b.example.net\nType 1=x\nAuto Detect IP 1=yes\nLast Update 1=soon\n"
        << "Domain Name 2=a.example.net\n";
  }
  {
    dynDNSInfoList list;
    EXPECT_EQ(list.WanAddress(), "198.51.100.4");
    EXPECT_EQ(list.PreviousWanAddress(), "198.51.100.4");
    EXPECT_EQ(list.HTTPPort(), "80");
    ASSERT_EQ(list.GetDomainNames(), (std::vector<std::string>{"a.example.net", "b.example.net"}));
    EXPECT_EQ(list.GetPassword("a.example.net"), "s3cret");
    EXPECT_EQ(list.GetServiceType("a.example.net"), "1");
    EXPECT_TRUE(list.GetAutoDetectIP("a.example.net"));
    EXPECT_DOUBLE_EQ(list.Find("a.example.net")->LastUpdate, 46000.25);
    EXPECT_EQ(list.GetServiceType("b.example.net"), "0");
    EXPECT_FALSE(list.GetAutoDetectIP("b.example.net"));  // only "1" is true
    EXPECT_EQ(list.GetManualIP("b.example.net"), "0.0.0.0");
    EXPECT_EQ(list.Find("b.example.net")->LastUpdate, 0);
    EXPECT_EQ(list.GetServiceType("nobody"), "0");
    EXPECT_TRUE(list.RemoveDomain("b.example.net"));
  }  // saved by the destructor
  IniFile ini;
  ASSERT_TRUE(ini.Load(cfg.file("BrisvelServer.ini")));
  EXPECT_EQ(ini.ReadString("DynamicDNS", "DomainCount", ""), "1");
  EXPECT_EQ(ini.ReadString("DynamicDNS", "Password 0", ""), InvertPasswordText("s3cret"));
  EXPECT_EQ(ini.ReadString("DynamicDNS", "Auto Detect IP 0", ""), "1");
  EXPECT_EQ(ini.ReadString("DynamicDNS", "Last Update 0", ""), "46000.25");
  EXPECT_EQ(ini.ReadString("DynamicDNS", "HTTPPort", ""), "80");
  EXPECT_FALSE(ini.ValueExists("DynamicDNS", "Domain Name 1"));  // removed entries leave nothing
  EXPECT_FALSE(ini.ValueExists("DynamicDNS", "Password 2"));
  EXPECT_EQ(ini.ReadString("ServerData", "ServerFirstRun", ""), "0");  // other sections kept
}

TEST(DynDNSConfig, FirstRunWithoutSection) {
  TempConfig cfg;
  { dynDNSInfoList list; EXPECT_TRUE(list.GetDomainNames().empty()); }
  IniFile ini;
  ASSERT_TRUE(ini.Load(cfg.file("BrisvelServer.ini")));
  EXPECT_EQ(ini.ReadString("DynamicDNS", "HTTPPort", ""), "8245");
  EXPECT_EQ(ini.ReadString("DynamicDNS", "DomainCount", ""), "0");
}

TEST(DynDNSConfig, HostileParametersAreRefused) {
  TempConfig cfg;
  dynDNSInfoList list(false);
  EXPECT_FALSE(list.AddDomain("bad host"));
  EXPECT_FALSE(list.AddDomain("h.example.net\r\n[ServerData]"));
  ASSERT_TRUE(list.AddDomain("h.example.net"));
  EXPECT_FALSE(list.AddDomain("h.example.net"));
  EXPECT_FALSE(list.SetParameters("h.example.net", "u", "1.2.3.4\nX=1", false, "0", "p"));
  EXPECT_FALSE(list.SetParameters("h.example.net", "u\r\n", "", false, "0", "p"));
  EXPECT_FALSE(list.SetParameters("h.example.net", "u", "", false, "0", std::string("\xF2\xF5", 2)));  // CR LF stored
  EXPECT_FALSE(list.SetParameters("nobody", "u", "", false, "0", "p"));
  EXPECT_EQ(list.GetUserName("h.example.net"), "");
  EXPECT_TRUE(list.Find("h.example.net")->StatusLines.empty());
  list.Save(kNoTakeBack);
  IniFile ini;
  ASSERT_TRUE(ini.Load(cfg.file("BrisvelServer.ini")));
  EXPECT_EQ(ini.ReadSection("DynamicDNS").size(), 10u);  // 3 list keys + 7 entry keys
}

// ---- requests against the fake provider ----------------------------------------------------------

class DynDNSProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.ok());
    list.Endpoints.FirstKindUpdateHost = fake.hostPort();
    list.Endpoints.FirstKindWebAddress = "www.provider.test";
    list.Endpoints.SecondKindUpdateHost = "127.0.0.1";
    list.SetHTTPPort(std::to_string(fake.port()));
    list.Now = [this] { return clock; };
  }
  // Entries live in a vector: take references (E) only after the last Add.
  void Add(const std::string& host, int kind, bool autoDetect, const std::string& manual = "0.0.0.0") {
    ASSERT_TRUE(list.AddDomain(host));
    dynDNSInfo& e = *list.Find(host);
    e.UserName = "user@home";
    e.Password = "pa ss&1";
    e.ServiceType = kind;
    e.AutoDetectIP = autoDetect;
    e.ManualIP = manual;
  }
  dynDNSInfo& E(const std::string& host) { return *list.Find(host); }
  void Wait() { ASSERT_TRUE(addrtest::PumpUntil([this] { return !list.Busy(); })); }
  std::string Agent() const { return "Quillmark Brisvel Server on " + SystemVersionName(); }

  TempConfig cfg;  // first: outlives the list, which saves when destroyed
  addrtest::FakeServices fake{cfg.path()};
  double clock = 46000.5;  // 2025-12-09 12:00 local
  dynDNSInfoList list{false};
};

TEST_F(DynDNSProvider, FirstKindRequestBytesAndLines) {
  Add("good.example.net", 0, true);
  dynDNSInfo& e = E("good.example.net");
  list.UpdateAll("203.0.113.7", true);
  EXPECT_TRUE(list.Busy());  // the caller is never held up by the request
  Wait();
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);  // the credentials follow the provider's challenge
  const std::string target =
      "GET /nic/update?system=dyndns&wildcard=nochg&hostname=good.example.net&myip=203.0.113.7 HTTP/1.1\r\n";
  EXPECT_EQ(reqs[0].find("Authorization"), std::string::npos);
  EXPECT_EQ(reqs[1], target + "Host: " + fake.hostPort() + "\r\nAuthorization: Basic " +
                         zoz::Base64Encode("user@home:pa ss&1") + "\r\nUser-Agent: " + Agent() +
                         // The answer to the challenge names the challenged address as its referrer.
                         "\r\nReferer: " + fake.url(target.substr(4, target.find(" HTTP") - 4)) +
                         "\r\nAccept: text/html, */*\r\n\r\n");
  EXPECT_EQ(Texts(e), (std::vector<std::string>{
                          ">Your IP is initially set to 203.0.113.7",
                          ">Updating Dynamic DNS (2025-12-09 12:00:00)",
                          ">Connecting to server...",
                          ">IP updated.",
                          "<Server returned: good 203.0.113.7",
                      }));
  EXPECT_DOUBLE_EQ(e.LastUpdate, clock);
  EXPECT_FALSE(e.LastRequestFailed);
  EXPECT_EQ(list.ActiveEntry(), "");

  // Same address, one day later: nothing is sent; the report flag adds its line.
  clock += 1;
  list.UpdateAll("203.0.113.7", true);
  EXPECT_FALSE(list.Busy());
  EXPECT_EQ(Texts(e).back(), ">No change in DNS status");
  // 28 days after the confirmed update it is sent again even without a change.
  clock = e.LastUpdate + 28;
  list.UpdateAll("203.0.113.7", false);
  Wait();
  EXPECT_EQ(fake.Requests().size(), 4u);
}

TEST_F(DynDNSProvider, SecondKindRequestBytesAndCodes) {
  Add("c12.example.net", 1, false, "198.51.100.9");
  Add("c0r.example.net", 1, true);
  dynDNSInfo& a = E("c12.example.net");
  dynDNSInfo& b = E("c0r.example.net");
  list.UpdateAll("10.0.0.5", false);  // a private detected address: the NAT line
  EXPECT_EQ(list.QueuedUpdates() + (list.ActiveEntry().empty() ? 0 : 1), 2u);
  Wait();
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "GET /ducupdate.php?username=user%40home&pass=pa%20ss%261&h[]=c12.example.net&ip=198.51.100.9"
                     " HTTP/1.1\r\nHost: " + fake.hostPort() + "\r\nUser-Agent: " + Agent() +
                     "\r\nAccept: text/html, */*\r\n\r\n");
  EXPECT_NE(reqs[1].find("&h[]=c0r.example.net&ip=10.0.0.5 HTTP/1.1\r\n"), std::string::npos);
  EXPECT_EQ(Texts(a), (std::vector<std::string>{
                          ">Your IP is initially set to 198.51.100.9",
                          ">Updating Dynamic DNS (2025-12-09 12:00:00)",
                          ">Connecting to server...",
                          ">Group DNS has not changed.",
                          "<Server returned: 12",
                      }));
  EXPECT_EQ(Texts(b), (std::vector<std::string>{
                          ">Your IP is initially set to 10.0.0.5",
                          ">Updating Dynamic DNS (2025-12-09 12:00:00)",
                          ">Seems that you are behind a NAT device, connecting to server...",
                          ">IP has not changed.",
                          "<Server returned: 0",
                      }));
  EXPECT_DOUBLE_EQ(a.LastUpdate, clock);
  EXPECT_DOUBLE_EQ(b.LastUpdate, clock);
  EXPECT_FALSE(b.LastRequestFailed);
}

TEST_F(DynDNSProvider, RefusalsAreNotRetried) {
  Add("badauth.example.net", 0, true);
  Add("nochg.example.net", 0, true);
  dynDNSInfo& bad = E("badauth.example.net");
  dynDNSInfo& good = E("nochg.example.net");
  list.UpdateAll("203.0.113.7", false);
  Wait();
  EXPECT_EQ(Texts(bad).back(), "!Server returned: badauth");
  EXPECT_EQ(Texts(bad)[Texts(bad).size() - 2], ">The username or password specified are incorrect.");
  EXPECT_TRUE(bad.LastRequestFailed);
  EXPECT_TRUE(bad.RefusedByProvider);
  EXPECT_EQ(Texts(good).back(), "<Server returned: nochg 203.0.113.7");  // its own answer
  EXPECT_FALSE(good.LastRequestFailed);
  size_t sent = fake.Requests().size();

  list.UpdateAll("203.0.113.7", false);  // a refused entry waits for new parameters
  Wait();
  EXPECT_EQ(fake.Requests().size(), sent);

  // Same parameters again: no request; the type "00" reads as 0: none either.
  EXPECT_TRUE(list.SetParameters("badauth.example.net", bad.UserName, bad.ManualIP, true, "0", bad.Password));
  EXPECT_TRUE(list.SetParameters("badauth.example.net", bad.UserName, bad.ManualIP, true, "00", bad.Password));
  EXPECT_FALSE(list.Busy());
  EXPECT_EQ(fake.Requests().size(), sent);
  // New parameters: sent at once.
  EXPECT_TRUE(list.SetParameters("badauth.example.net", "other", bad.ManualIP, true, "0", bad.Password));
  Wait();
  EXPECT_GT(fake.Requests().size(), sent);
}

TEST_F(DynDNSProvider, UnreachableHostSwitchesThePort) {
  Add("c1.example.net", 1, true);
  dynDNSInfo& e = E("c1.example.net");
  list.SetHTTPPort(std::to_string(addrtest::DeadPort()));
  list.UpdateAll("203.0.113.7", false);
  Wait();
  EXPECT_EQ(Texts(e).back(),
            ">Host www.provider.test is unreachable. Please check your Internet connection and try again later.");
  EXPECT_TRUE(e.LastRequestFailed);
  EXPECT_EQ(list.HTTPPort(), "8245");  // any port but 8245 becomes 8245

  // A failed request is sent again at the next check; any completed answer puts a
  // port of 80 back to 8245.
  E("c1.example.net").ServiceType = 0;
  E("c1.example.net").DomainName = "good.retry.net";
  Add("good.example.net", 0, true);
  E("good.example.net").LastUpdate = clock;
  list.SetHTTPPort("80");
  list.UpdateAll("203.0.113.7", false);
  Wait();
  EXPECT_EQ(Texts(*list.Find("good.retry.net")).back(), "<Server returned: good 203.0.113.7");
  EXPECT_TRUE(list.Find("good.example.net")->StatusLines.empty());
  EXPECT_EQ(list.HTTPPort(), "8245");
}

TEST_F(DynDNSProvider, EntriesWithoutCredentialsSendNothing) {
  Add("good.example.net", 0, true);
  dynDNSInfo& e = E("good.example.net");
  e.Password.clear();
  list.UpdateAll("203.0.113.7", false);
  EXPECT_FALSE(list.Busy());
  EXPECT_EQ(Texts(e), (std::vector<std::string>{">Your IP is initially set to 203.0.113.7",
                                                ">Updating Dynamic DNS (2025-12-09 12:00:00)"}));
  list.UpdateAll("203.0.113.8", false);
  EXPECT_EQ(Texts(e)[2], ">Your IP has changed from 203.0.113.7 to 203.0.113.8");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(DynDNSProvider, UnknownAddressIsSaidToBeUnknown) {
  // Before the public address is found (and for a manual entry without an address) the
  // history says so instead of ending its first line with nothing.
  Add("auto.example.net", 0, true);
  Add("manual.example.net", 0, false, "");
  for (const char* host : {"auto.example.net", "manual.example.net"}) list.Find(host)->Password.clear();
  list.UpdateAll("", false);
  for (const char* host : {"auto.example.net", "manual.example.net"})
    EXPECT_EQ(Texts(E(host)), (std::vector<std::string>{">Your IP is not known yet",
                                                         ">Updating Dynamic DNS (2025-12-09 12:00:00)"}))
        << host;
  list.UpdateAll("203.0.113.7", false);
  EXPECT_EQ(Texts(E("auto.example.net"))[2], ">Your IP is initially set to 203.0.113.7");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(DynDNSProvider, EntriesThatCannotBeSentSayWhy) {
  // The default settings name no update host: nothing is sent, and the history says
  // why instead of announcing a connection.
  list.Endpoints.FirstKindUpdateHost.clear();
  list.Endpoints.SecondKindUpdateHost.clear();
  Add("first.example.net", 0, true);
  Add("second.example.net", 1, true);
  Add("other.example.net", 7, true);
  list.UpdateAll("203.0.113.7", false);
  EXPECT_FALSE(list.Busy());
  const std::pair<const char*, const char*> rows[] = {
      {"first.example.net",
       ">No update host is set for the first service kind (key FirstKindUpdateHost of section DynamicDNS): "
       "nothing is sent."},
      {"second.example.net",
       ">No update host is set for the second service kind (key SecondKindUpdateHost of section DynamicDNS): "
       "nothing is sent."},
      {"other.example.net", ">Unknown service type 7: nothing is sent."},
  };
  for (const auto& [host, why] : rows)
    EXPECT_EQ(Texts(E(host)), (std::vector<std::string>{">Your IP is initially set to 203.0.113.7",
                                                         ">Updating Dynamic DNS (2025-12-09 12:00:00)", why}))
        << host;
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(DynDNSProvider, ProviderThatNeverAnswersTimesOut) {
  // A listener that takes the connection but never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  list.Endpoints.FirstKindUpdateHost = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  list.Client().Timeouts.ReceiveTimeout = 1000;
  Add("silent.example.net", 0, true);
  list.UpdateAll("203.0.113.7", false);
  Wait();
  ::close(fd);
  const dynDNSInfo& e = E("silent.example.net");
  EXPECT_EQ(Texts(e).back(), ">Cannot reach host www.provider.test Connection timed out.");
  EXPECT_EQ(Texts(e)[Texts(e).size() - 2], ">Connecting to server...");
  EXPECT_TRUE(e.LastRequestFailed);
  EXPECT_EQ(list.HTTPPort(), "8245");  // the fake's port was switched as after an unreachable host
}

}  // namespace
