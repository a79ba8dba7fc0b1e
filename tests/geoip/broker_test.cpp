// The country library through the object broker, as the engine uses it.
#include "platform/ObjectBroker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Each call adds the directory from BV_BIN_DIR, when it is set, and then the build-time fallback
// directory to the single shared broker, so every test searches both places.
bv::ObjectBroker& broker() {
  auto& b = bv::ObjectBroker::instance();
  if (const char* dir = std::getenv("BV_BIN_DIR")) b.addSearchDirectory(dir);
  b.addSearchDirectory(BV_TEST_BIN_FALLBACK);
  return b;
}

// A failure is recorded as a non-fatal expectation carrying the broker's error text. The null
// pointer is still returned, so each caller stops with its own ASSERT_NE.
std::unique_ptr<bv::BrokerObject> country() {
  std::string error;
  auto obj = broker().create("Geolocus.Country", &error);
  EXPECT_NE(obj, nullptr) << error;
  return obj;
}

// A failed call is reported with the method name and error text. The returned text is then
// whatever out.str() gives.
std::string call(const bv::BrokerObject& o, const char* method, std::initializer_list<std::string_view> args) {
  bv::OwnedString out;
  std::string error;
  EXPECT_TRUE(o.call(method, args, out, &error)) << method << ": " << error;
  return out.str();
}

TEST(GeolocusBroker, LooksUpByName) {
  auto c = country();
  ASSERT_NE(c, nullptr);
  struct Case {
    const char* method;
    const char* arg;
    const char* answer;
  };
  // "-" is the answer for loopback, private and zero addresses. "--" is the answer for the
  // all-ones address and for text that is no dotted quad, including a trailing space. "GB" and
  // "UK" give the same name.
  const Case cases[] = {
      {"LookUpFullName", "127.0.0.1", "-"},    {"LookUpFullName", "10.0.0.1", "-"},
      {"LookUpFullName", "192.168.1.20", "-"}, {"LookUpFullName", "172.31.255.1", "-"},
      {"LookUpLongName", "0.0.0.0", "-"},      {"LookUpShortName", "127.0.0.1", "-"},
      {"LookUpFullName", "255.255.255.255", "--"}, {"LookUpFullName", "1.2.3", "--"},
      {"LookUpFullName", "", "--"},            {"LookUpShortName", "1.2.3.4 ", "--"},
      {"CountryCodeToName", "de", "GERMANY"},  {"CountryCodeToName", "GB", "UNITED KINGDOM"},
      {"CountryCodeToName", "UK", "UNITED KINGDOM"}, {"CountryCodeToName", "--", "--"},
      {"CountryCodeToName", "-", "-"},
      {"lookupfullname", "127.0.0.1", "-"},    // names ignore case, as late binding does
  };
  for (const Case& k : cases) EXPECT_EQ(call(*c, k.method, {k.arg}), k.answer) << k.method << "(" << k.arg << ")";
  EXPECT_EQ(call(*c, "Version", {}), "2006.3.1.1");
  // A real public address answers a code and its name consistently.
  std::string code = call(*c, "LookUpShortName", {"8.8.8.8"});
  // The code must have two letters. The name looked up from the address must equal the name looked
  // up from that code, so no country is fixed in the test.
  EXPECT_EQ(code.size(), 2u);
  EXPECT_EQ(call(*c, "LookUpFullName", {"8.8.8.8"}), call(*c, "CountryCodeToName", {code}));
}

TEST(GeolocusBroker, BadCallsFailCleanly) {
  auto c = country();
  ASSERT_NE(c, nullptr);
  // out starts non-null, so the check below shows that a failed call leaves it null rather than
  // keeping "stale".
  bv::OwnedString out = bv::OwnedString::copyOf("stale");
  std::string error;
  EXPECT_FALSE(c->call("NoSuchMethod", {"1.2.3.4"}, out, &error));
  EXPECT_TRUE(out.isNull());
  EXPECT_NE(error.find("NoSuchMethod"), std::string::npos);
  EXPECT_EQ(c->methodId("NoSuchMethod"), -1);
  EXPECT_FALSE(c->call("LookUpFullName", {}, out, &error));               // too few
  EXPECT_FALSE(c->call("LookUpFullName", {"1.2.3.4", "x"}, out, &error)); // too many
  // 999 stands for an id the object does not have.
  EXPECT_FALSE(c->call(999, {"1.2.3.4"}, out, &error));
  // the id found once serves every later call
  int id = c->methodId("LookUpFullName");
  ASSERT_GE(id, 0);
  EXPECT_TRUE(c->call(id, {"127.0.0.1"}, out, &error));
  EXPECT_EQ(out.view(), "-");
}

TEST(GeolocusBroker, MissingOrBrokenLibrariesGiveAnError) {
  auto& b = broker();
  std::string error;
  EXPECT_EQ(b.create("Nosuchlib.Country", &error), nullptr);
  EXPECT_NE(error.find("libNosuchlib.so"), std::string::npos) << error;
  EXPECT_EQ(b.create("Geolocus.Nothing", &error), nullptr);       // library there, class unknown
  EXPECT_NE(error.find("Geolocus.Nothing"), std::string::npos) << error;
  // Each name lacks its library part or its class part, or contains a path, and each must give
  // null with a non-empty error.
  for (const char* bad : {"", "Geolocus", ".Country", "Geolocus.", "../x.Country", "a/b.C"}) {
    EXPECT_EQ(b.create(bad, &error), nullptr) << bad;
    EXPECT_FALSE(error.empty());
  }
  // Without an error pointer, the call must still return null.
  EXPECT_EQ(b.create("Nosuchlib.Country"), nullptr);  // no error text wanted

  // a file that is no shared library
  std::string junk = testing::TempDir() + "libJunk" + std::to_string(::getpid()) + ".so";
  std::ofstream(junk) << "not a library";
  // Even though the file is junk, the error names libJunkgeo.so, the file name the broker derives
  // for "Junkgeo".
  b.registerLibrary("Junkgeo", junk);
  EXPECT_EQ(b.create("Junkgeo.Thing", &error), nullptr);
  EXPECT_NE(error.find("libJunkgeo.so"), std::string::npos) << error;
  std::remove(junk.c_str());
  EXPECT_EQ(bv::ObjectBroker::libraryFileName("Geolocus.Country"), "libGeolocus.so");
}

TEST(GeolocusBroker, ServesManyThreadsAtOnce) {
  auto c = country();
  ASSERT_NE(c, nullptr);
  auto c2 = country();  // a second object of the same library
  ASSERT_NE(c2, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Eight threads alternate between two objects and resolve the method id themselves. Each makes
    // 2000 calls on addresses 192.168.t.0 to 192.168.t.255, all private, so "-" is expected. Each
    // thread counts failures in its own slot, so no two threads write the same counter.
    threads.emplace_back([&, t] {
      const bv::BrokerObject& o = (t % 2) ? *c : *c2;
      int id = o.methodId("LookUpFullName");
      bv::OwnedString out;
      for (int i = 0; i < 2000; ++i) {
        std::string a = "192.168." + std::to_string(t) + "." + std::to_string(i % 256);
        if (!o.call(id, {a}, out) || out.view() != "-") ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
