/*
 * Exercises the control connection's input side: the line buffer that splits raw reads into
 * command lines, telnet stripping and keyword splitting, PORT argument parsing, path resolution
 * kept under the root, reply flattening and path quoting.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/net/ftp/FtpLineBuffer.h"
#include "engine/net/ftp/FtpParse.h"

namespace bv::net {
namespace {

// Copies only as many bytes as writable() offers, commits them and takes every complete line after
// each chunk, so input longer than the buffer passes in several rounds. An unfinished line stays
// in the buffer for the next call.
std::vector<std::string> feed(FtpLineBuffer& b, std::string_view bytes) {
  std::vector<std::string> lines;
  size_t i = 0;
  std::string line;
  while (i < bytes.size()) {
    const size_t n = std::min(b.writable(), bytes.size() - i);
    std::memcpy(b.writePtr(), bytes.data() + i, n);
    b.commit(n);
    i += n;
    while (b.next(line)) lines.push_back(line);
  }
  return lines;
}

TEST(FtpLineBuffer, SplitsLinesAtEveryOffset) {
  const std::string input = "NOOP\r\nUSER a b\nPASS x\r\n\r\nSTOR \xff\xff y\r\n";
  const std::vector<std::string> want = {"NOOP", "USER a b", "PASS x", "\r", "STOR \xff\xff y"};
  // Every split point from 0 to the full length is tried, so a line cut anywhere must still come
  // out whole. A line of only CR LF yields "\r", and 0xff bytes pass through.
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    FtpLineBuffer b;
    auto lines = feed(b, input.substr(0, cut));
    auto rest = feed(b, input.substr(cut));
    lines.insert(lines.end(), rest.begin(), rest.end());
    EXPECT_EQ(lines, want) << "cut at " << cut;
    EXPECT_EQ(b.count(), 0u);
  }
}

// A line is kept when its length is at most the buffer size minus two (2046 of 2048, 298 of 300)
// and is otherwise replaced by OVER. The NOOP that follows still arrives, so the overlong bytes
// are dropped up to their newline.
TEST(FtpLineBuffer, OverlongLineBecomesOver) {
  struct Case {
    size_t size, len;
    bool over;
  } cases[] = {{2048, 2045, false}, {2048, 2046, false}, {2048, 2047, true}, {2048, 3000, true},
               {8192, 8190, false}, {8192, 8191, true}, {300, 298, false}, {300, 299, true}};
  for (const auto& c : cases) {
    FtpLineBuffer b(c.size);
    std::string line(c.len, 'a');
    auto lines = feed(b, line + "\nNOOP\n");
    ASSERT_GE(lines.size(), 2u) << c.len;
    EXPECT_EQ(lines[0] == "OVER", c.over) << c.len;
    if (!c.over) {
      EXPECT_EQ(lines[0].size(), c.len);  // never cut
    }
    EXPECT_EQ(lines.back(), "NOOP") << c.len;
    // The memory a long line took is given back once it is taken.
    EXPECT_LE(b.held(), FtpLineBuffer::kStartBytes) << c.len;
  }
}

// Resizing throws while "NOO" waits for its end, and it succeeds once "P\n" completes the line and
// the line is taken.
TEST(FtpLineBuffer, ResizeRefusedWhileBytesHeld) {
  FtpLineBuffer b(16);
  feed(b, "NOO");
  EXPECT_THROW(b.resize(32), EFtpCtrlSocketException);
  std::string line;
  feed(b, "P\n");
  b.resize(32);
  EXPECT_EQ(b.size(), 32u);
}

// Blanks before the keyword are dropped and the keyword is upper-cased. NOOP and TYPE lose every
// blank before their parameters, while RETR, CWD, MKD and STOR lose only one. Text that does not
// start with a letter keyword gives an empty keyword and the whole text as parameters.
TEST(FtpParse, TelnetAndKeywordTable) {
  struct Case {
    std::string raw, keyword, params;
  } cases[] = {
      {"NOOP", "NOOP", ""},
      {" \t noop   hello  ", "NOOP", "hello  "},
      {"stor a b", "STOR", "a b"},
      {"RETR  lead.txt", "RETR", " lead.txt"},  // a name may begin with blanks
      {"cwd \t x ", "CWD", "\t x "},
      {"MKD\t  two", "MKD", "  two"},
      {"TYPE   I", "TYPE", "I"},
      {"\xff\xf4\xff\xf2" "ABOR", "ABOR", ""},              // IAC IP IAC DM before ABOR
      {"\xff\xf4\xff" "ABOR", "BOR", ""},                    // a lone IAC eats the next byte
      {"STOR x\xff\xffy", "STOR", "x\xffy"},                  // IAC IAC gives one 255
      {"\r", "", "\r"},
      {"/etc/passwd", "", "/etc/passwd"},
      {"XMKD1 a", "XMKD1", "a"},
      {"RETR " + std::string(3000, 'n'), "RETR", std::string(3000, 'n')},  // not cut
  };
  for (const auto& c : cases) {
    std::string k, p;
    FtpSplitCommand(FtpStripTelnet(c.raw), k, p);
    EXPECT_EQ(k, c.keyword) << c.raw;
    EXPECT_EQ(p, c.params) << c.raw;
  }
}

// The port is the fifth number times 256 plus the sixth, so 4,1 gives 1025 and 255,255 gives
// 65535. Blanks around the numbers are allowed, while a letter, a wrong count, an octet over 255,
// an overflowing number or a semicolon is refused.
TEST(FtpParse, PortTable) {
  struct Case {
    const char* params;
    const char* addr;  // nullptr: refused
    int port;
  } cases[] = {
      {"127,0,0,1,4,1", "127.0.0.1", 1025},
      {" 10 , 1,2 ,3,255,255", "10.1.2.3", 65535},
      {"127,0,0,1,4,a", nullptr, 0},
      {"127,0,0,1,4", nullptr, 0},
      {"127,0,0,1,4,1,7", nullptr, 0},
      {"256,0,0,1,4,1", nullptr, 0},
      {"127,0,0,1,4,99999999999999", nullptr, 0},
      {"", nullptr, 0},
      {"127;0,0,1,4,1", nullptr, 0},
  };
  for (const auto& c : cases) {
    if (!c.addr) {
      EXPECT_THROW(FtpParsePort(c.params), FtpServerException) << c.params;
      continue;
    }
    const FtpPortArg a = FtpParsePort(c.params);
    EXPECT_EQ(a.addr, c.addr);
    EXPECT_EQ(a.port, c.port);
  }
}

// ".." never climbs above the root, and a leading slash or backslash starts from the root. An
// empty input gives the current folder, with its trailing slash only when a folder is asked for.
TEST(FtpParse, ResolvePathStaysBelowRoot) {
  const std::string root = "/srv/r/";
  struct Case {
    const char* current;
    const char* input;
    bool folder;
    const char* want;
  } cases[] = {
      {"/srv/r/", "a.txt", false, "/srv/r/a.txt"},
      {"/srv/r/d/", "a.txt", false, "/srv/r/d/a.txt"},
      {"/srv/r/d/", "..", true, "/srv/r/"},
      {"/srv/r/", "..", true, "/srv/r/"},
      {"/srv/r/", "../../etc/passwd", false, "/srv/r/etc/passwd"},
      {"/srv/r/d/", "/x/../../y", false, "/srv/r/y"},
      {"/srv/r/d/", "\\..\\..\\y", false, "/srv/r/y"},
      {"/srv/r/d/", "..foo", false, "/srv/r/d/..foo"},
      {"/srv/r/d/", "//etc/passwd", false, "/srv/r/etc/passwd"},
      {"/srv/r/d/", "", false, "/srv/r/d"},
      {"/srv/r/d/", "", true, "/srv/r/d/"},
      {"/srv/r/d/", "./e/./f/", true, "/srv/r/d/e/f/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FtpResolvePath(root, c.current, c.input, c.folder), c.want) << c.input;
  // A 256-character name is refused and a 255-character one is accepted; NUL and LF are refused as
  // well.
  EXPECT_THROW(FtpResolvePath(root, root, std::string(256, 'a')), FtpBadParam);
  EXPECT_NO_THROW(FtpResolvePath(root, root, std::string(255, 'a')));
  EXPECT_THROW(FtpResolvePath(root, root, std::string("a\0b", 3)), FtpBadParam);
  EXPECT_THROW(FtpResolvePath(root, root, "a\nb"), FtpBadParam);
  EXPECT_EQ(FtpClientPath(root, "/srv/r/"), "/");
  EXPECT_EQ(FtpClientPath(root, "/srv/r/a/b/"), "/a/b/");
}

// Only the leading signed number counts, and what follows it is ignored.
TEST(FtpParse, ZoneMinutesAndTrim) {
  EXPECT_EQ(FtpParseZoneMinutes("+60 x"), 60);
  EXPECT_EQ(FtpParseZoneMinutes("-120"), -120);
  EXPECT_EQ(FtpParseZoneMinutes("+1 a"), 1);
  EXPECT_EQ(FtpTrim("  \t a b \r\n"), "a b");
  EXPECT_EQ(FtpUpper("a N"), "A N");
}

// Each run of line breaks inside a one-line reply becomes ": ", a trailing CR LF is dropped and a
// lone CR stays. A reply whose first line has the "211-" form keeps its breaks.
TEST(FtpParse, AOneLineReplyStaysOneLine) {
  const struct {
    const char* answer;
    const char* wire;
  } rows[] = {
      {"200 Type set to I.", "200 Type set to I."},
      // a socket error's text inside a reply: the client must not read its second half
      // as the answer to its next command
      {"500 PASV exception: 'Error 10024 in function socket\r\nToo many open files'.",
       "500 PASV exception: 'Error 10024 in function socket: Too many open files'."},
      {"550 a\nb\r\r\nc\r\n\r\nd", "550 a: b: c: d"},
      {"500 '\r': command not understood.", "500 '\r': command not understood."},  // a CR alone ends no line
      {"226 Done.\r\n", "226 Done."},
      {"211-Extensions supported:\r\n  SIZE\r\n211 END", "211-Extensions supported:\r\n  SIZE\r\n211 END"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(FtpReplyLine(r.answer), r.wire) << r.answer;
}

// Each quote inside is doubled and the whole path is wrapped in quotes.
TEST(FtpParse, QuotedPathDoublesQuotes) {
  EXPECT_EQ(FtpQuotedPath("/a/b/"), "\"/a/b/\"");
  EXPECT_EQ(FtpQuotedPath("/say \"hi\"/"), "\"/say \"\"hi\"\"/\"");
  EXPECT_EQ(FtpQuotedPath("\""), "\"\"\"\"");
  EXPECT_EQ(FtpQuotedPath(""), "\"\"");
}

}  // namespace
}  // namespace bv::net
