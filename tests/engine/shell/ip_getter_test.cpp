// Public-address detection: the pure pieces as tables, and request series against a
// loopback fake list of address services with an injected clock. The container's tick
// drives it in address_chain_test.cpp.
#include <gtest/gtest.h>

#include <fstream>

#include "address_fixtures.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IPGetter.h"
#include "upgrade/ZozHTTP.h"

using namespace bv::shell;

namespace {

// Each row pairs a body with the lines ReadStreamLine yields as it advances pos. A line ends at LF
// with one CR before it dropped; a last line without LF is still returned; and pos ends at the
// body's size.
TEST(IPGetterRules, ReadStreamLine) {
  struct Row {
    const char* body;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},  // only one CR goes
      {"\n\nx", {"", "", "x"}},
      {"a\rb\n", {"a\rb"}},
      {"x\r", {"x\r"}},  // a CR without its LF stays
  };
  for (const Row& r : rows) {
    std::string body = r.body, line;
    std::vector<std::string> got;
    size_t pos = 0;
    while (ReadStreamLine(pos, body, line)) got.push_back(line);
    EXPECT_EQ(got, r.lines) << r.body;
    EXPECT_EQ(pos, body.size());
  }
}

// IsDottedQuad accepts four decimal parts, each 0 to 255 with leading zeros allowed, and no
// surrounding blanks, extra parts or trailing text.
TEST(IPGetterRules, AddressAndURLChecks) {
  const std::pair<const char*, bool> quads[] = {
      {"203.0.113.7", true},  {"0.0.0.0", true},       {"255.255.255.255", true}, {"256.1.1.1", false},
      {"1.2.3", false},       {"1.2.3.4.5", false},    {"1.2.3.4\n", false},      {" 1.2.3.4", false},
      {"01.2.3.4", true},     {"1234.1.1.1", false},   {"1..2.3", false},         {"", false},
      {"a.b.c.d", false},     {"1.2.3.4x", false},
  };
  for (auto [text, ok] : quads) EXPECT_EQ(IsDottedQuad(text), ok) << text;
  const std::pair<std::string, bool> urls[] = {
      {"http://a/", true},        {"HTTPS://a/ip", true},       {"file:///etc/passwd", false},
      {"ftp://a/", false},        {"http://", false},           {"http://a b/", false},
      {"gopher://x", false},      {"http://a/" + std::string(1015, 'x'), false},
      {"http://a/" + std::string(1014, 'x'), true},
  };
  for (const auto& [url, ok] : urls) EXPECT_EQ(IsGetterURL(url), ok) << url.substr(0, 40);
  // MinutesBetween takes times in days and gives whole minutes, rounded down, in either argument
  // order: 6.999 minutes gives 6.
  EXPECT_EQ(MinutesBetween(100.0, 100.0 + 6.999 / 1440), 6);
  EXPECT_EQ(MinutesBetween(100.0 + 7.0 / 1440, 100.0), 7);
  // A null response gives empty text.
  EXPECT_EQ(ResponseText(nullptr), "");
}

// A detection with the container's fields, a fake local address list and a fake clock.
class Detection : public ::testing::Test {
 protected:
  // Connects the getter's clock, random source and callbacks to test fields, and replaces the
  // local address list, so every test controls time, choice and what the getter reports.
  void SetUp() override {
    ASSERT_TRUE(fake.ok());
    SetLocalAddressSource([this] { return local; });
    getter.Now = [this] { return clock; };
    getter.Random = [this] { return random; };
    getter.OnStatusText = [this](const std::string& t) { statusTexts.push_back(t); };
    getter.UpdateDynDNS = [this](const std::string& wan, bool report) {
      dnsUpdates.push_back(wan + (report ? " report" : ""));
    };
    getter.AnnounceAddress = [this](const std::string& wan, const std::string& lan) {
      announced.push_back(wan + "/" + lan);
    };
  }
  void TearDown() override { SetLocalAddressSource(nullptr); }
  // Points the list endpoint at the fake service with a mode, plus a port where nothing listens,
  // so the served list can include a dead service.
  void Redirect(const std::string& mode) {
    getter.RedirectorURL =
        fake.url("/REVodovazazir3/?mode=" + mode + "&dead=" + std::to_string(addrtest::DeadPort()));
  }
  // Pumps until the getter is idle, and fails if it never gets there.
  void Wait() { ASSERT_TRUE(addrtest::PumpUntil([this] { return !getter.IsGetterBusy(); })); }
  std::vector<std::string> Paths() const { return fake.RequestPaths(); }

  addrtest::TempConfig cfg;
  addrtest::FakeServices fake{cfg.path()};
  std::vector<std::string> local{"192.168.1.10"};
  double clock = 46000.5;
  int random = 0;
  std::vector<std::string> urlList;
  double urlTime = 0;
  std::string wan, lan;
  bool reportNext = true;
  std::vector<std::string> statusTexts, dnsUpdates, announced;
  // Declared last because members are initialized in declaration order: the fields it points to
  // must exist before it is built.
  IPGetter getter{IPGetterFields{&urlList, &urlTime, &wan, &lan, &reportNext}};
};

TEST_F(Detection, PublicLocalAddressAsksNobody) {
  local = {"10.1.1.1", "8.8.4.4"};
  Redirect("ok");
  getter.DetectAddresses();
  EXPECT_FALSE(getter.IsGetterBusy());
  EXPECT_EQ(getter.StatusText(), "Real IP : 8.8.4.4");
  EXPECT_EQ(wan, "8.8.4.4");
  EXPECT_EQ(lan, "");
  EXPECT_TRUE(dnsUpdates.empty());  // the container updates dynamic DNS itself then
  addrtest::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(fake.Requests().empty());
}

// With only a private local address, detection runs in the background: first the list endpoint,
// then the services in order. The dead service is dropped from the list, and the report flag is
// sent to dynamic DNS and then cleared.
TEST_F(Detection, FirstServiceDownSecondAnswers) {
  Redirect("ok");
  getter.DetectAddresses();
  EXPECT_TRUE(getter.IsGetterBusy());  // the caller goes on at once
  EXPECT_EQ(wan, "192.168.1.10");      // the local address until a request succeeds
  Wait();
  // The list stops at its empty line; the dead service was tried first and removed.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/REVodovazazir3/", "/ip/ok"}));
  EXPECT_EQ(urlList, std::vector<std::string>{fake.url("/ip/ok")});
  EXPECT_EQ(wan, "203.0.113.7");  // without the line break the service sent
  EXPECT_EQ(lan, "192.168.1.10");
  EXPECT_EQ(getter.StatusText(), "LAN IP: 192.168.1.10, WAN IP: 203.0.113.7");
  EXPECT_EQ(dnsUpdates, std::vector<std::string>{"203.0.113.7 report"});
  EXPECT_FALSE(reportNext);
  EXPECT_EQ(announced, std::vector<std::string>{"203.0.113.7/192.168.1.10"});
  EXPECT_DOUBLE_EQ(urlTime, clock);
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The exact request: an HTTP/1.1 GET with Host, User-Agent and Accept headers and a closing
  // empty line.
  EXPECT_EQ(reqs[1], "GET /ip/ok HTTP/1.1\r\nHost: " + fake.hostPort() +
                         "\r\nUser-Agent: Quillmark\r\nAccept: text/html, */*\r\n\r\n");
}

// With random at 5, five requests go out, the list endpoint and four useless services. The WAN
// stays the local address, and no DNS update or announcement happens.
TEST_F(Detection, NoUsefulAnswerGivesTheFailureText) {
  Redirect("bad");  // html, a non-address, 500, empty
  random = 5;
  getter.DetectAddresses();
  Wait();
  EXPECT_EQ(Paths().size(), 5u);
  EXPECT_TRUE(urlList.empty());
  EXPECT_EQ(getter.StatusText(), "LAN IP: 192.168.1.10, WAN IP: unable to determine");
  EXPECT_EQ(wan, "192.168.1.10");
  EXPECT_TRUE(dnsUpdates.empty());
  EXPECT_TRUE(announced.empty());
}

TEST_F(Detection, HtmlListHoldsForSixMinutes) {
  Redirect("html");
  getter.DetectAddresses();
  Wait();
  EXPECT_EQ(getter.StatusText(), "LAN IP: 192.168.1.10, WAN IP: unable to determine");
  clock += 6.5 / 1440;  // six whole minutes: the empty list stands, nothing is asked
  statusTexts.clear();
  getter.DetectAddresses();
  EXPECT_FALSE(getter.IsGetterBusy());
  EXPECT_EQ(statusTexts, std::vector<std::string>{"LAN IP: 192.168.1.10, WAN IP: unable to determine"});
  EXPECT_EQ(fake.Requests().size(), 1u);
  clock += 1.0 / 1440;  // seven: fetched again
  getter.DetectAddresses();
  Wait();
  EXPECT_EQ(fake.Requests().size(), 2u);
}

TEST_F(Detection, LinkLocalAddressIsNotPublic) {
  local = {"169.254.7.7"};
  getter.RedirectorURL.clear();
  urlList = {fake.url("/ip/ok")};
  getter.DetectAddresses();
  Wait();
  EXPECT_EQ(getter.StatusText(), "LAN IP: 169.254.7.7, WAN IP: 203.0.113.7");
}

// Without a list endpoint, Random picks the start index and the entries are tried in order from
// there. Failing entries stay in the list, and an empty list ends at once with the failure text.
TEST_F(Detection, StaticListKeepsItsEntries) {
  getter.RedirectorURL.clear();  // no list endpoint: the configured list is used as it is
  urlList = {fake.url("/ip/html"), "http://127.0.0.1:" + std::to_string(addrtest::DeadPort()) + "/",
             fake.url("/ip/ok")};
  const auto configured = urlList;
  random = 1;
  getter.DetectAddresses();
  Wait();
  EXPECT_EQ(wan, "203.0.113.7");
  EXPECT_EQ(Paths(), std::vector<std::string>{"/ip/ok"});  // tried from the start index on
  random = 0;
  getter.DetectAddresses();
  Wait();
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/ip/ok", "/ip/html", "/ip/ok"}));
  EXPECT_EQ(urlList, configured);
  urlList.clear();
  getter.DetectAddresses();
  EXPECT_FALSE(getter.IsGetterBusy());
  EXPECT_EQ(getter.StatusText(), "LAN IP: 192.168.1.10, WAN IP: unable to determine");
}

// A non-web entry is skipped. LoadSettings reads the list endpoint from the main settings file and
// drops a value that fails IsGetterURL.
TEST_F(Detection, OnlyWebAddressesAreAsked) {
  getter.RedirectorURL.clear();
  urlList = {"file:///etc/hostname", fake.url("/ip/ok")};
  getter.DetectAddresses();
  Wait();
  EXPECT_EQ(wan, "203.0.113.7");
  EXPECT_EQ(Paths(), std::vector<std::string>{"/ip/ok"});

  std::ofstream(cfg.file("BrisvelServer.ini"))
      << "[ServerData]\nIPGetterRedirectorURL=" << fake.url("/REVodovazazir3/?mode=html") << "\n";
  getter.LoadSettings();
  EXPECT_EQ(getter.RedirectorURL, fake.url("/REVodovazazir3/?mode=html"));
  std::ofstream(cfg.file("BrisvelServer.ini")) << "[ServerData]\nIPGetterRedirectorURL=file:///etc/passwd\n";
  getter.LoadSettings();
  EXPECT_EQ(getter.RedirectorURL, "");
}

// A second call while a series runs adds no requests: only the list endpoint and one service are
// asked.
TEST_F(Detection, BusyGetterStartsNoSecondSeries) {
  Redirect("ok");
  getter.DetectAddresses();
  getter.DetectAddresses();  // while the first series runs
  Wait();
  EXPECT_EQ(Paths().size(), 2u);
}

}  // namespace
