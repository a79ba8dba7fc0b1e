/*
 * Checks the HTTP server helpers one group at a time: hex digits and percent decoding, query and
 * cookie lookup, RFC 1123 dates and Set-Cookie lines, the Date header put into an answer head,
 * HTML escaping, path normalising and file queries. Each test feeds fixed inputs, mostly from
 * tables, and compares the exact text returned. The tests share no state; the Date header test
 * depends on the clock, and the file test makes and removes its own temporary folder.
 */
#include "engine/net/http/HttpSrvHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bv::net::Httpsrv {
namespace {

// An input and the text the helper under test must return for it, used by the decode, HTML and
// path tables.
struct Pair {
  std::string in;
  std::string out;
};

TEST(HttpSrvHelpers, HexDigits) {
  EXPECT_EQ(XDigit('0'), 0);
  EXPECT_EQ(XDigit('9'), 9);
  EXPECT_EQ(XDigit('a'), 10);
  EXPECT_EQ(XDigit('F'), 15);
  EXPECT_TRUE(IsXDigit('f'));
  EXPECT_FALSE(IsXDigit('g'));
  EXPECT_EQ(htoi2("4a"), 0x4a);
  EXPECT_EQ(htoi2(" f"), 0xf);
  // A second character that is not hex stops the read, so only the '4' counts.
  EXPECT_EQ(htoi2("4G"), 4);
  EXPECT_EQ(htoi2("zz"), 0);
  EXPECT_EQ(htoi2("123"), 0x12);  // two characters at most
}

TEST(HttpSrvHelpers, UrlCodec) {
  EXPECT_EQ(UrlEncode("a b/c.txt"), "a%20b%2Fc.txt");
  EXPECT_EQ(UrlEncode("\xc3\xa9~"), "%C3%A9%7E");
  // Broken or incomplete escapes stay as written, "%00" is never decoded, '+' stays a '+', and
  // "%%41" keeps the first '%' and decodes the rest to "%A".
  const Pair decodes[] = {
      {"%7e", "~"},          {"%7E%41", "~A"},      {"50%", "50%"},       {"5%4", "5%4"},
      {"a+b", "a+b"},        {"%GG", "%GG"},        {"%4G", "%4G"},       {"%00", "%00"},
      {"x.cgi%00.txt", "x.cgi%00.txt"},             {"%2e%2e/x", "../x"}, {"%0a", "\n"},
      {"%%41", "%A"},        {"", ""},
  };
  for (const auto& p : decodes) EXPECT_EQ(UrlDecode(p.in), p.out) << p.in;
  // Repeats the "%00" rule across the whole table: no decoded text may hold a NUL.
  for (const auto& p : decodes) {
    EXPECT_EQ(UrlDecode(p.in).find('\0'), std::string::npos) << p.in;  // never a NUL
  }
}

TEST(HttpSrvHelpers, QueryAndCookieValues) {
  std::string v = "stale";
  // Names match ignoring case; the failing "nam" lookup that follows must also clear v, so a miss
  // never leaves an earlier value behind.
  EXPECT_TRUE(ExtractURLEncodedValue("x=1&name=J%20Doe", "NAME", v));
  EXPECT_EQ(v, "J Doe");
  EXPECT_FALSE(ExtractURLEncodedValue("x=1&name=J%20Doe", "nam", v));
  EXPECT_EQ(v, "");
  EXPECT_TRUE(ExtractURLEncodedValue("a=b+c&a=2", "a", v));
  EXPECT_EQ(v, "b c");  // first pair wins, '+' is a blank
  EXPECT_TRUE(ExtractURLEncodedValue("flag&x=1", "flag", v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(ExtractURLEncodedValue("", "a", v));

  EXPECT_TRUE(GetCookieValue("a=1; b=2+3", "b", v));
  EXPECT_EQ(v, "2 3");
  // Blanks before a name are skipped, but the blank after "=" is kept in the value, and "%41" is
  // decoded.
  EXPECT_TRUE(GetCookieValue("A=1;   B = x%41", "b", v));
  EXPECT_EQ(v, " xA");
  EXPECT_FALSE(GetCookieValue("idx=5", "id", v));  // whole names only
  EXPECT_TRUE(GetCookieValue("idx=5; id=7", "id", v));
  EXPECT_EQ(v, "7");
  EXPECT_FALSE(GetCookieValue("", "a", v));
  EXPECT_FALSE(GetCookieValue("a=1", "", v));
}

// 25569 is 1970-01-01 in this day count and 2.0 is 1900-01-01, so the fraction of a day after the
// whole number gives the time.
TEST(HttpSrvHelpers, DatesAndCookies) {
  // 2024-02-29 13:05:09 as a day count.
  const TDateTime leap = 45351.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0;
  EXPECT_EQ(RFC1123_Date(leap), "Thu, 29 Feb 2024 13:05:09");
  EXPECT_EQ(RFC1123_Date(2.0), "Mon, 01 Jan 1900 00:00:00");
  EXPECT_EQ(RFC1123_Date(25569.0), "Thu, 01 Jan 1970 00:00:00");
  // One second before 25569 must fall on the previous day, so times before 1970 are read
  // correctly.
  EXPECT_EQ(RFC1123_Date(25569.0 - 1.0 / 86400.0), "Wed, 31 Dec 1969 23:59:59");
  // The same date twice, then another: the kept text follows the date asked for.
  EXPECT_EQ(RFC1123_Date(leap), "Thu, 29 Feb 2024 13:05:09");
  EXPECT_EQ(RFC1123_Date(leap), "Thu, 29 Feb 2024 13:05:09");
  EXPECT_EQ(RFC1123_Date(leap + 1.0 / 86400.0), "Thu, 29 Feb 2024 13:05:10");

  EXPECT_EQ(MakeCookie("s", "a b", leap, "/", leap),
            "Set-Cookie: s=a%20b; EXPIRES=Thu, 29 Feb 2024 13:05:09; PATH=/\r\n");
  EXPECT_EQ(MakeCookie("s", "v", 0, "/x", leap), "Set-Cookie: s=v; PATH=/x\r\n");
  // An empty value is sent as "_NONE_", and its expiry is seven days before the last argument, cut
  // to midnight: 29 Feb 13:05:09 gives 22 Feb 00:00:00.
  EXPECT_EQ(MakeCookie("s", "", leap, "/", leap),
            "Set-Cookie: s=_NONE_; EXPIRES=Thu, 22 Feb 2024 00:00:00; PATH=/\r\n");
}

TEST(HttpSrvHelpers, DateLineOfAnAnswer) {
  const std::string line(DateLine());
  // A date in RFC 1123 form has a fixed width, so the line must be exactly as long as the sample.
  ASSERT_EQ(line.size(), std::string_view("Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n").size()) << line;
  EXPECT_TRUE(line.starts_with("Date: ") && line.ends_with(" GMT\r\n")) << line;
  // "@" in dated: where the line of the moment goes.
  const std::string own = "HTTP/1.1 200 OK\r\nA: 1\r\ndate: Mon, 01 Jan 2001 00:00:00 GMT\r\n\r\n";
  const struct {
    std::string head;
    bool keepOwn;
    std::string dated;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", false, "HTTP/1.1 200 OK\r\n@A: 1\r\n\r\nbody"},
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", true, "HTTP/1.1 200 OK\r\n@A: 1\r\n\r\nbody"},
      {"HTTP/1.1 200 OK\r\n\r\nDate: in the body", true, "HTTP/1.1 200 OK\r\n@\r\nDate: in the body"},
      {"HTTP/1.1 200 OK\nA: 1\n\n", true, "HTTP/1.1 200 OK\n@A: 1\n\n"},
      {own, true, own},
      {"HTTP/1.1 200 OK\r\nDate-Like: x\r\n\r\n", true, "HTTP/1.1 200 OK\r\n@Date-Like: x\r\n\r\n"},
      {"", true, ""},                                        // no header
      {"<html>HTTP/1.1\r\n", false, "<html>HTTP/1.1\r\n"},  // a body
      {"HTTP/1.1 200 OK", false, "HTTP/1.1 200 OK"},          // a status line cut short
  };
  // The expected text is built from "now", so a second that turned during AddDateLine would make
  // it differ; the loop then runs again.
  for (const auto& c : kCases) {
    std::string head, now;
    do {  // again when the second turned meanwhile
      now = DateLine();
      head = c.head;
      AddDateLine(head, c.keepOwn);
    } while (now != DateLine());
    std::string dated = c.dated;
    // Cases without '@' must come back unchanged: a head with its own date line kept, no head, a
    // body, or a status line cut short.
    if (const size_t at = dated.find('@'); at != std::string::npos) dated.replace(at, 1, now);
    EXPECT_EQ(head, dated) << c.head;
  }
}

TEST(HttpSrvHelpers, HtmlText) {
  // A run of blanks keeps one blank and turns each further one into "&nbsp;"; a tab becomes
  // "&nbsp;", and "<BR>" goes after each newline.
  const Pair html[] = {
      {"a<b", "a&lt;b"},
      {"  ", " &nbsp;"},
      {"   x", " &nbsp;&nbsp;x"},
      {"a b", "a b"},
      {"\t\"'&>", "&nbsp;&#34;&#39;&amp;&gt;"},
      {"l1\nl2\r", "l1\n<BR>l2\r"},
      {"\xc3\xa9", "\xc3\xa9"},  // UTF-8 passes unchanged
  };
  for (const auto& p : html) EXPECT_EQ(TextToHtmlText(p.in), p.out) << p.in;
  // Unlike TextToHtmlText, a double quote becomes "&quot;" and tabs and blanks pass unchanged.
  EXPECT_EQ(RemoveHtmlSpecialChars("<a href='x'>\"&\"\t </a>"),
            "&lt;a href=&#39;x&#39;&gt;&quot;&amp;&quot;\t &lt;/a&gt;");
  EXPECT_EQ(UnixPathToDosPath("/a/b"), "\\a\\b");
  EXPECT_EQ(DosPathToUnixPath("\\a\\b"), "/a/b");
  EXPECT_EQ(TranslateChar("a.b.c", '.', '-'), "a-b-c");
}

TEST(HttpSrvHelpers, AbsolutisePath) {
  // Backslashes count as slashes, repeated slashes merge, a trailing slash is kept, and ".." or
  // "." alone give an empty path.
  const Pair paths[] = {
      {"", ""},
      {".", ""},
      {"..", ""},
      {"/", "/"},
      {"/srv/a/b/../c", "/srv/a/c"},
      {"/../x", "/x"},                  // never above the root
      {"/srv/a/./b", "/srv/a/b"},
      {"/srv/a/.", "/srv/a"},
      {"/srv/a/b/..", "/srv/a"},
      {"/srv/www/x/..foo", "/srv/www/x/..foo"},  // "..foo" is a name
      {"/srv/www/..\\..\\etc", "/etc"},
      {"/srv//a///b/", "/srv/a/b/"},
      {"//host/share/../x", "/host/x"},
      {"a/b/../../..", ""},
      {"a/../", ""},                    // a relative path never becomes absolute
      {"a\\b", "a/b"},
  };
  for (const auto& p : paths) EXPECT_EQ(AbsolutisePath(p.in), p.out) << p.in;
}

TEST(HttpSrvHelpers, FilesAndFolders) {
  char tmpl[] = "/tmp/http_helpers_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  std::ofstream(dir / "f.txt") << "x";
  // The write time is set to 86400 seconds after 1970-01-01, which is 1970-01-02, so FileDate must
  // give 25569 + 1 = 25570.
  std::filesystem::last_write_time(
      dir / "f.txt", std::filesystem::file_time_type::clock::from_sys(
                         std::chrono::sys_seconds(std::chrono::seconds(86400))));
  EXPECT_TRUE(IsDirectory(dir.string()));
  EXPECT_TRUE(IsDirectory(dir.string() + "/"));
  EXPECT_FALSE(IsDirectory((dir / "f.txt").string()));
  EXPECT_FALSE(IsDirectory((dir / "missing").string()));
  EXPECT_FALSE(IsDirectory(""));
  EXPECT_DOUBLE_EQ(FileDate((dir / "f.txt").string()), 25570.0);
  // A file that does not exist gives a date of 0.
  EXPECT_EQ(FileDate((dir / "missing").string()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bv::net::Httpsrv
