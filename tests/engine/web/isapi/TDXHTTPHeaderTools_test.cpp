/*
 * Exercises the header helper bound to a THeaderInfo record. The tests show which spellings of a
 * name read and write the same field, how URI and Host are cleaned on reading, and how content
 * length is parsed as a number. They also cover the unknown-header text that collects unrecognised
 * names as "Name: value" lines, query-string lookups, and the fixed order of ToStrings. The
 * fixture presets contentLength so each test starts from what Init leaves behind.
 */
#include "engine/web/isapi/TDXHTTPHeaderTools.h"

#include <gtest/gtest.h>

namespace bv::isapi {
namespace {

class HeaderToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A nonzero value that Init must reset, which FreshRecordAnswersTheConstants checks.
    info_.contentLength = 99;
    tools_.Init(&info_);
  }
  THeaderInfo info_;
  TDXHTTPHeaderTools tools_;
};

TEST_F(HeaderToolsTest, FreshRecordAnswersTheConstants) {
  EXPECT_EQ(info_.contentLength, 0);  // Init clears it
  // Content length reads from the zero field, while HTTPS and SERVER_PORT_SECURE give fixed
  // answers with nothing written.
  EXPECT_EQ(tools_.HeaderGetString("CONTENT_LENGTH"), "0");
  EXPECT_EQ(tools_.HeaderGetString("https"), "off");
  EXPECT_EQ(tools_.HeaderGetString("SERVER_PORT_SECURE"), "0");
  EXPECT_TRUE(tools_.HeaderDataExists("HTTPS"));
  EXPECT_TRUE(tools_.HeaderDataExists("ContentLength"));
  // A name with no fixed answer exists only once a value is stored for it.
  EXPECT_FALSE(tools_.HeaderDataExists("COOKIE"));
  EXPECT_EQ(tools_.HeaderGetString(""), "");
  // A fresh record lists nothing, so fields that hold no value are left out of ToStrings.
  EXPECT_TRUE(tools_.ToStrings().empty());
}

TEST_F(HeaderToolsTest, WrittenAndReadNamesOfOneField) {
  // Written under the first name, read under the second.
  struct Case {
    const char *write, *read;
    bool sameField;
  } cases[] = {
      {"Accept-Language", "http_accept_language", true},
      {"ACCEPT_LANGUAGE", "ACCEPTLANGUAGE", true},
      {"Accept-Language", "Accept-Language", false},  // "-" is not rewritten when reading
      {"User-Agent", "HTTP_USER_AGENT", true},
      {"auth_name", "AUTH_USER", true},
      {"Client-Addr", "REMOTE_ADDR", true},
      {"REMOTE_ADDR", "CLIENTADDR", false},  // a read-only alias: written as an unknown header (below)
      {"If-None-Match", "IF_NONE_MATCH", true},
      {"Referrer", "REFERER", true},
      {"Proxy-Connection", "HTTP_PROXY_CONNECTION", true},
      {"Wser-Agent", "WSER_AGENT", true},
      {"Method", "REQUEST_METHOD", true},
      {"Protocol", "SERVER_PROTOCOL", true},
  };
  for (const auto& c : cases) {
    // tools_ keeps a pointer to info_, so resetting the record in place gives each case an empty
    // record and stops an earlier value from making a false match.
    info_ = THeaderInfo();
    ASSERT_TRUE(tools_.AddHeader(c.write, "v1"));
    EXPECT_EQ(tools_.HeaderGetString(c.read), c.sameField ? "v1" : "") << c.write << " / " << c.read;
  }
  // Every case wrote a known field, including the last one, so nothing fell through to the unknown
  // text.
  EXPECT_EQ(info_.unknown, "");
  tools_.AddHeader("REMOTE_ADDR", "192.0.2.1");
  // A name that is only a read alias goes to the unknown text as one "name: value" line, without a
  // trailing CR LF.
  EXPECT_EQ(info_.unknown, "REMOTE_ADDR: 192.0.2.1");
}

TEST_F(HeaderToolsTest, UriAndHostAreReadCleaned) {
  tools_.AddHeader("URI", "scripts\\test.dll");
  // On reading, the backslash becomes a slash and a leading slash is added.
  EXPECT_EQ(tools_.HeaderGetString("URL"), "/scripts/test.dll");
  EXPECT_EQ(tools_.HeaderGetString("REQUEST_URI"), "/scripts/test.dll");
  tools_.AddHeader("Host", "anna:pw@www.example.com:8080");
  // The user part before "@" and the port after ":" are removed on reading, and all three names
  // give the same result.
  EXPECT_EQ(tools_.HeaderGetString("HOST"), "www.example.com");
  EXPECT_EQ(tools_.HeaderGetString("SERVER_NAME"), "www.example.com");
  EXPECT_EQ(tools_.HeaderGetString("HTTP_HOST"), "www.example.com");
  tools_.AddHeader("Host", "plain.example");
  // A host with neither part comes back unchanged, and the lookup here ignores case.
  EXPECT_EQ(tools_.HeaderGetString("host"), "plain.example");
}

TEST_F(HeaderToolsTest, ContentLengthIsANumber) {
  EXPECT_TRUE(tools_.AddHeader("Content-Length", "42"));
  EXPECT_EQ(tools_.HeaderGetInteger("content_length"), 42);
  EXPECT_EQ(tools_.HeaderGetInteger("CONTENTLENGTH"), 42);
  EXPECT_EQ(tools_.HeaderGetInteger("HOST"), 0);
  EXPECT_FALSE(tools_.AddHeader("Content-Length", "4x"));
  // The value does not fit the integer field, so it is refused like the non-digit value before it.
  EXPECT_FALSE(tools_.AddHeader("Content-Length", "99999999999"));
  // Refused writes leave the stored value alone.
  EXPECT_EQ(info_.contentLength, 42);
  // Attach keeps what the request carries; Init would clear it.
  TDXHTTPHeaderTools other;
  other.Attach(&info_);
  EXPECT_EQ(other.HeaderGetString("CONTENT_LENGTH"), "42");
}

TEST_F(HeaderToolsTest, UnknownHeadersAreWholeNamedLines) {
  // An empty name is refused and nothing is appended to the unknown text.
  EXPECT_FALSE(tools_.AddHeader("", "x"));
  EXPECT_EQ(info_.unknown, "");
  EXPECT_TRUE(tools_.AddHeader("X-AB", "1"));
  EXPECT_TRUE(tools_.AddHeader("X-A", "two words"));
  EXPECT_TRUE(tools_.AddHeader("X-A", "3"));
  EXPECT_EQ(info_.unknown, "X-AB: 1\r\nX-A: two words\r\nX-A: 3");
  // Names must match whole, so "X-A" skips the "X-AB" line and takes the first full match.
  EXPECT_EQ(tools_.FindUnknownHeader("X-A"), "two words");  // the first whole "X-A" line
  EXPECT_EQ(tools_.HeaderGetString("X-AB"), "1");
  EXPECT_EQ(tools_.HeaderGetString("x-ab"), "");  // case-sensitive among unknown headers
  EXPECT_TRUE(tools_.UnknownHeaderExists("X-AB"));
  EXPECT_FALSE(tools_.UnknownHeaderExists("X-"));
  EXPECT_FALSE(tools_.UnknownHeaderExists(""));
  // Only the first matching line is rewritten, and a missing name adds nothing.
  tools_.ReplaceUnknownHeader("X-A", "9");
  EXPECT_EQ(info_.unknown, "X-AB: 1\r\nX-A: 9\r\nX-A: 3");
  tools_.ReplaceUnknownHeader("X-Missing", "9");
  EXPECT_EQ(info_.unknown, "X-AB: 1\r\nX-A: 9\r\nX-A: 3");
}

TEST_F(HeaderToolsTest, QueryLookups) {
  tools_.AddHeader("QUERY_STRING", "a=1&b=2&A=3&c=1.5&flag&d=");
  // Keys match without regard to case, and several values come back joined by CR LF.
  EXPECT_EQ(tools_.QueryGetString("a"), "1\r\n3");
  EXPECT_EQ(tools_.QueryGetInteger("B"), 2);
  // -1 marks a missing key, more than one value, or a value that is not a whole number.
  EXPECT_EQ(tools_.QueryGetInteger("missing"), -1);
  EXPECT_EQ(tools_.QueryGetInteger("a"), -1);  // two values
  EXPECT_EQ(tools_.QueryGetInteger("c"), -1);  // not whole
  EXPECT_TRUE(tools_.QueryDataExists("b"));
  // A key with an empty value counts as absent.
  EXPECT_FALSE(tools_.QueryDataExists("d"));
  EXPECT_EQ(tools_.QueryGetString(""), "flag");  // a piece without "=" has an empty key
}

TEST_F(HeaderToolsTest, ToStringsInItsFixedOrder) {
  tools_.AddHeader("URI", "/x");
  tools_.AddHeader("Method", "GET");
  tools_.AddHeader("Host", "a@h:1");
  tools_.AddHeader("Accept", "*/*");
  tools_.AddHeader("Content-Length", "5");
  tools_.AddHeader("Allow", "GET");
  tools_.AddHeader("X-One", "1");
  tools_.AddHeader("X-Two", "2");
  // Known fields come out as upper-case names in this fixed order, with Host raw because cleaning
  // is applied only when reading. All unknown lines form one last entry.
  std::vector<std::string> expected = {"ALLOW: GET",  "ACCEPT: */*", "CONTENT-LENGTH: 5",
                                       "HOST: a@h:1", "METHOD: GET", "URI: /x",
                                       "X-One: 1\r\nX-Two: 2"};
  EXPECT_EQ(tools_.ToStrings(), expected);
}

}  // namespace
}  // namespace bv::isapi
