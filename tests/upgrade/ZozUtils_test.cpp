#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "upgrade/ZozDateTime.h"
#include "upgrade/ZozEncoding.h"
#include "upgrade/ZozUrl.h"
#include "upgrade/ZozVersion.h"

namespace zoz {
namespace {

TEST(ZozUrl, ParseTable) {
  struct Row {
    const char* url;
    bool ok;
    const char *scheme, *host, *path, *user, *password, *extra;
    int port;
  } rows[] = {
      {"example.com/a/b.txt", true, "http", "example.com", "/a/b.txt", "", "", "", 80},
      {"https://h:8443", true, "https", "h", "", "", "", "", 8443},
      {"HTTP://u:p%40ss@127.0.0.1:81/x%20y?q=a%20b#f", true, "http", "127.0.0.1", "/x y", "u", "p@ss", "?q=a b#f", 81},
      {"http://only-user@h/", true, "http", "h", "/", "only-user", "", "", 80},
      {"http://h:0/", false, "", "", "", "", "", "", 0},
      {"http://h:65536/", false, "", "", "", "", "", "", 0},
      {"http://h:8x/", false, "", "", "", "", "", "", 0},
      {"http:///path", false, "", "", "", "", "", "", 0},
      {"ftp://h/f", true, "ftp", "h", "/f", "", "", "", 21},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    URLParts p;
    p.hostName = "unchanged";
    ASSERT_EQ(ParseURL(r.url, p), r.ok);
    if (!r.ok) {
      EXPECT_EQ(p.hostName, "unchanged");
      continue;
    }
    EXPECT_EQ(p.scheme, r.scheme);
    EXPECT_EQ(p.hostName, r.host);
    EXPECT_EQ(p.urlPath, r.path);
    EXPECT_EQ(p.username, r.user);
    EXPECT_EQ(p.password, r.password);
    EXPECT_EQ(p.extraInfo, r.extra);
    EXPECT_EQ(p.port, r.port);
  }
}

TEST(ZozUrl, PartLimits) {
  URLParts p;
  EXPECT_TRUE(ParseURL("http://" + std::string(256, 'h') + "/", p));
  EXPECT_FALSE(ParseURL("http://" + std::string(257, 'h') + "/", p));
  EXPECT_TRUE(ParseURL("http://h/" + std::string(2047, 'p'), p));
  EXPECT_FALSE(ParseURL("http://h/" + std::string(2048, 'p'), p));
  EXPECT_FALSE(ParseURL("http://" + std::string(129, 'u') + ":p@h/", p));
}

TEST(ZozUrl, EncodeDecodeTable) {
  struct Row {
    std::string in, encoded;
  } enc[] = {
      {"a b+c", "a%20b%2Bc"},
      {"#%*<>", "%23%25%2A%3C%3E"},
      {"plain/path?x=1&y", "plain/path?x=1&y"},
      {std::string("\x01\x7f\x80\xff", 4), "%01\x7f%80%FF"},
  };
  for (const auto& r : enc) EXPECT_EQ(URLEncode(r.in), r.encoded) << r.in;

  struct Dec {
    std::string in, decoded;
  } dec[] = {
      {"a+b%41%zz", "a bA"},
      {"%00x", "x"},
      {"%4", ""},
      {"100%", "100"},
      {"%c3%a9", "\xc3\xa9"},
  };
  for (const auto& r : dec) EXPECT_EQ(URLDecode(r.in), r.decoded) << r.in;
  EXPECT_EQ(EncodeRequestPath("/a b/c%3F?x=%26&y={1}"), "/a%20b/c%3F?x=%26&y=%7B1%7D");
  URLParts p;
  ASSERT_TRUE(ParseURL("http://h/a%2Fb?q=%26x#frag", p));
  EXPECT_EQ(p.rawPath, "/a%2Fb");
  EXPECT_EQ(p.rawExtra, "?q=%26x#frag");
}

TEST(ZozUrl, FileAndHostNames) {
  EXPECT_EQ(URLToFileName("/dir/sub/file.zip"), "file.zip");
  EXPECT_EQ(URLToFileName("C:\\x\\y.exe"), "y.exe");
  EXPECT_EQ(URLToFileName("a:b"), "b");
  EXPECT_EQ(URLToHostName("user:pw@host.example:99/x"), "host.example");
}

TEST(ZozUrl, SplitStrAndCommandLines) {
  std::string l, r;
  EXPECT_TRUE(SplitStr("=", "key=value=x", l, r, ZozSplitStrSide::LEFT, {true, false}));
  EXPECT_EQ(l, "key=");
  EXPECT_EQ(r, "value=x");
  EXPECT_FALSE(SplitStr("=", "novalue", l, r, ZozSplitStrSide::RIGHT));
  EXPECT_EQ(l, "");
  EXPECT_EQ(r, "novalue");

  struct Row {
    const char *line, *file, *params;
  } rows[] = {
      {"\"/opt/my app/run\" \"%1\" -x", "/opt/my app/run", "%1 -x"},
      {"/usr/bin/viewer -full %1", "/usr/bin/viewer", "-full %1"},
      {"/usr/bin/viewer", "/usr/bin/viewer", ""},
      {"prog,arg", "prog", "arg"},
  };
  for (const Row& row : rows) {
    std::string f = row.line, p;
    SplitFilenameAndParams(f, p);
    EXPECT_EQ(f, row.file) << row.line;
    EXPECT_EQ(p, row.params) << row.line;
  }
}

TEST(ZozEncoding, Base64Wrapped) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  // 60 bytes = 20 groups: a line break right at the end.
  std::string sixty(60, 'A'), wrapped = Base64Encode(sixty);
  ASSERT_EQ(wrapped.size(), 82u);
  EXPECT_EQ(wrapped.substr(80), "\r\n");
  // 61 bytes: 80 characters, CR LF, then the padded last group.
  std::string next = Base64Encode(sixty + "B");
  EXPECT_EQ(next.substr(80), "\r\nQg==");
}

TEST(ZozEncoding, BoundaryAndMime) {
  std::string b = GenerateAttachBoundary('0');
  EXPECT_EQ(b.rfind("---HTTP-DATA-BOUNDARY-0-", 0), 0u);
  EXPECT_EQ(b.substr(b.size() - 3), "---");
  EXPECT_EQ(b.find('\r'), std::string::npos);
  EXPECT_EQ(GetMIMEType("TXT"), "text/plain");
  EXPECT_EQ(GetMIMEType(".Html"), "text/html");
  EXPECT_EQ(GetMIMEType("jpg"), "image/jpeg");
  EXPECT_EQ(GetMIMEType(""), "application/octet-stream");
  EXPECT_EQ(GetMIMEType("unknownext"), "application/octet-stream");
}

TEST(ZozEncoding, LoginInfoRoundTrip) {
  std::string u = "x", p = "y";
  EXPECT_EQ(EncodeLoginInfo("", ""), "");
  for (auto [user, pass] : {std::pair<std::string, std::string>{"admin", "s3cret"}, {"", "onlypass"}, {"onlyuser", ""},
                            {std::string(200, 'u'), std::string(54, 'p')}}) {
    std::string stored = EncodeLoginInfo(user, pass);
    ASSERT_EQ(stored.size(), user.size() + pass.size() + 2);
    EXPECT_EQ(static_cast<unsigned char>(stored[0]), user.size() + pass.size() + 1);
    if (!pass.empty()) {
      EXPECT_EQ(stored.find(pass), std::string::npos);  // not in clear
    }
    ASSERT_TRUE(DecodeLoginInfo(stored, u, p));
    EXPECT_EQ(u, user);
    EXPECT_EQ(p, pass);
  }
  EXPECT_EQ(EncodeLoginInfo(std::string(200, 'u'), std::string(55, 'p')), "");  // N would not fit a byte
  u = "kept";
  EXPECT_FALSE(DecodeLoginInfo(std::string("\x05" "ab", 3), u, p));  // short
  EXPECT_FALSE(DecodeLoginInfo(std::string("\x02\x7F\x00", 3), u, p));  // user length beyond N
  EXPECT_EQ(u, "kept");
}

TEST(ZozVersion, CheckTable) {
  struct Row {
    const char *a, *b;
    int expected;
  } rows[] = {
      {"6.8.0.1", "6.8.0.0", 1},  {"1.10", "1.9", 1},        {"1.9", "1.10", -1},
      {"1.2", "1.2.0.0", 0},      {"1.2.3.4.9", "1.2.3.4", 0}, {"", "0.0.0.0", -1},
      {"2", "10", -1},            {"007.1", "7.1", 0},       {"6.8.0.0b6", "6.8.0.0", 1},
      {"6.8.0.b", "6.8.0.c", -1}, {"99999999999999999999.1", "99999999999999999998.9", 1},
  };
  for (const Row& r : rows) EXPECT_EQ(VersionCheck(r.a, r.b), r.expected) << r.a << " vs " << r.b;
  EXPECT_EQ(PercentsOf(1, 3), 33);
  EXPECT_EQ(PercentsOf(5, 0), 0);
}

class ZozDates : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // Local DateTime expected for a UTC calendar instant.
  static DateTime utc(int y, int mo, int d, int h, int mi, int s) {
    DateTime t = 0;
    EncodeDateTime(y, mo, d, h, mi, s, t);
    return t;
  }
};

TEST_F(ZozDates, HttpFormsUseTheOffsetOfTheirOwnInstant) {
  const double oneHour = 1.0 / 24, twoHours = 2.0 / 24;
  struct Row {
    const char* text;
    DateTime expected;
  } rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37) + oneHour},
      {"Sunday, 06-Nov-94 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37) + oneHour},
      {"Sun Nov  6 08:49:37 1994", utc(1994, 11, 6, 8, 49, 37) + oneHour},
      {"Wed, 15 Jul 2026 12:00:00 GMT", utc(2026, 7, 15, 12, 0, 0) + twoHours},
      {"Wed, 15 Jul 2026 12:00:00 +0130", utc(2026, 7, 15, 10, 30, 0) + twoHours},
      {"Wed, 15 Jul 2026 12:00:00 -0200", utc(2026, 7, 15, 14, 0, 0) + twoHours},
      {"15 jul 79 01:02:03", utc(2079, 7, 15, 1, 2, 3) + twoHours},
      {"Thu, 01 Jan 1970 00:00:00 GMT", utc(1970, 1, 1, 0, 0, 0) + oneHour},
  };
  for (const Row& r : rows) EXPECT_NEAR(InternetTimeToDateTime(r.text), r.expected, 1e-7) << r.text;
}

TEST_F(ZozDates, BrokenTextGivesZero) {
  for (const char* text : {"", "   ", "Sun, 31 Feb 2026 00:00:00 GMT", "Sun, 01 Foo 2026 00:00:00 GMT",
                           "Sun, 01 Jan 2026 25:00:00 GMT", "garbage"})
    EXPECT_EQ(InternetTimeToDateTime(text), 0) << text;
}

TEST_F(ZozDates, FileTimesRoundTrip) {
  DateTime local = GMTToLocalTime(utc(2026, 7, 15, 12, 0, 0));
  timespec ts{};
  ASSERT_TRUE(DateTimeToFileTime(local, ts));
  EXPECT_EQ(ts.tv_sec, UTCDateTimeToUnix(utc(2026, 7, 15, 12, 0, 0)));
  EXPECT_NEAR(FileTimeToDateTime(ts), local, 1e-7);
}

}  // namespace
}  // namespace zoz
