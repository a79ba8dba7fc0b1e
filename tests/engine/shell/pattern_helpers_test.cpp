// Address-filter parts, host and prefix patterns, character classes, storage checks.
#include <gtest/gtest.h>

#include "engine/shell/PatternHelpers.h"

using namespace bv::shell;

// CutAddressPart returns the text before the first '.' and removes it, with the dot. The last part
// empties the string.
TEST(AddressParts, CutPadAndValidate) {
  std::string p = "10.0.0.1";
  EXPECT_EQ(CutAddressPart(p), "10");
  EXPECT_EQ(p, "0.0.1");
  p = "1";
  EXPECT_EQ(CutAddressPart(p), "1");
  EXPECT_EQ(p, "");
  std::string lo, hi;
  // SplitRange gives both ends of "lo-hi", or the same value twice when there is no '-'.
  SplitRange("1-20", lo, hi);
  EXPECT_EQ(lo + "|" + hi, "1|20");
  SplitRange("7", lo, hi);
  EXPECT_EQ(lo + "|" + hi, "7|7");
  // Each side of a range is left-padded to three characters, whatever they are, and longer parts
  // are never cut: "" becomes "000" and "xx" becomes "0xx".
  struct Pad { const char* in; const char* out; };
  for (const auto& r : {Pad{"7", "007"}, Pad{"1-20", "001-020"}, Pad{"1234", "1234"},
                        Pad{"", "000"}, Pad{"xx", "0xx"}}) {
    std::string s = r.in;
    PadAddressPart(s);
    EXPECT_EQ(s, r.out) << r.in;
  }
  // NextAddressPart cuts and pads in one step.
  p = "5.1-20";
  EXPECT_EQ(NextAddressPart(p), "005");
  EXPECT_EQ(NextAddressPart(p), "001-020");
  struct Bad { const char* part; bool bad; };
  for (const auto& r : {Bad{"005", false}, Bad{"001-200", false}, Bad{"256", true},
                        Bad{"001-300", true}, Bad{"0050", true}, Bad{"999-100", false},
                        Bad{"255", false}, Bad{"abc", true}, Bad{"", true}, Bad{"010-", false},
                        Bad{"01", false}}) {
    EXPECT_EQ(IsBadAddressPart(r.part), r.bad) << r.part;
  }
}

// Case is ignored and an empty pattern matches any host. A plain suffix such as "b.c" matches
// "a.b.c", but not the other way round. "*.b.c" also matches "b.c", and '*' may match nothing:
// "exle.org" fits "ex*le.org".
TEST(HostPattern, Table) {
  struct Row { const char* host; const char* pattern; bool match; };
  const Row rows[] = {
      {"a.b.c", "*.b.c", true},   {"a.b.c", "b.c", true},      {"a.b.c", "d.b.c", false},
      {"b.c", "a.b.c", false},    {"mail.b.c", "m*l.b.c", true}, {"a.b.c", "A.B.C", true},
      {"example.org", "ex*le.org", true}, {"exle.org", "ex*le.org", true},
      {"exa.org", "ex*le.org", false}, {"anything", "", true}, {"b.c", "*.b.c", true},
      {"x.y", "*.*.*", true},     {"ab", "a*b*", true},        {"xyz.b.c", "*z.b.c", true},
      {"xyz.b.c", "*q.b.c", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(MatchesHostPattern(r.host, r.pattern), r.match) << r.host << " ~ " << r.pattern;
  // CutLastLabel returns the last dot-separated label and removes it, with the dot, from the name.
  std::string name = "a.b.c";
  EXPECT_EQ(CutLastLabel(name), "c");
  EXPECT_EQ(name, "a.b");
}

// Matching ignores case. Without '*' the whole text must match, so "abc" fails on "abcd".
TEST(PrefixPattern, Table) {
  struct Row { const char* pattern; const char* text; bool match; };
  const Row rows[] = {
      {"ABC", "abc", true}, {"ab*", "abx", true}, {"ab*cd", "abzz", true},
      {"a*bcd", "axbcd", false}, {"*", "anything", true}, {"abc", "abcd", false},
      {"ab*", "a", false}, {"", "", true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(MatchesPrefixPattern(r.pattern, r.text), r.match) << r.pattern << " ~ " << r.text;
}

// The second argument picks the class of allowed characters. Class 0 takes "Abc9" but not "a-b",
// which class 3 accepts. A byte from 0x80 up fails class 3.
TEST(InputChecks, Table) {
  EXPECT_TRUE(HasOnlyAllowedChars("1.2.x", 1));
  EXPECT_FALSE(HasOnlyAllowedChars("1.2.x", 2));
  EXPECT_TRUE(HasOnlyAllowedChars("any <thing>", 7));
  EXPECT_TRUE(HasOnlyAllowedChars("", 0));
  EXPECT_TRUE(HasOnlyAllowedChars("Abc9", 0));
  EXPECT_FALSE(HasOnlyAllowedChars("a-b", 0));
  EXPECT_TRUE(HasOnlyAllowedChars("a-b", 3));
  EXPECT_TRUE(HasOnlyAllowedChars("12\b", 4));
  EXPECT_FALSE(HasOnlyAllowedChars("\xc3\xa9", 3));
  EXPECT_TRUE(HasNoReservedChars("file.txt"));
  EXPECT_FALSE(HasNoReservedChars(""));
  for (const char* bad : {"a?", "a\"", "a<", "a|", "a\\"}) EXPECT_FALSE(HasNoReservedChars(bad)) << bad;
  // With the second argument true, ':', '\' and '/' pass as parts of a path, while '|' and '>'
  // still fail. With false, '/' fails while '*' passes.
  EXPECT_TRUE(IsValidFileName("C:\\dir", true));
  EXPECT_FALSE(IsValidFileName("C:\\dir", false));
  EXPECT_TRUE(IsValidFileName("a*b", false));
  EXPECT_TRUE(IsValidFileName("/srv/www/logs/site.log", true));  // paths keep their '/'
  EXPECT_FALSE(IsValidFileName("a/b", false));
  EXPECT_FALSE(IsValidFileName("/srv/a|b", true));
  EXPECT_FALSE(IsValidFileName("/srv/a>b", true));
  EXPECT_FALSE(IsValidFileName("", true));
  // IsListedName ignores case, and an empty name never matches, even an empty entry.
  EXPECT_TRUE(IsListedName("BOB", {"alice", "bob"}));
  EXPECT_FALSE(IsListedName("", {""}));
}

// Storage names reject separators, '=', brackets, '*', control bytes including NUL, dot names,
// leading or trailing spaces, and 256-byte lengths. Storage paths keep '/' and spaces but refuse
// wildcards, '|' and line feeds.
TEST(StorageChecks, NamesAndPaths) {
  for (const char* good : {"alice", "All Others", "web-1", "\xc3\xa9t\xc3\xa9", "a.b"})
    EXPECT_TRUE(IsValidStorageName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a=b", "[a", "a]", "a*", "a\nb", "a\rb",
                          "a\tb", " a", "a ", "\x7f"})
    EXPECT_FALSE(IsValidStorageName(bad)) << bad;
  EXPECT_FALSE(IsValidStorageName(std::string(256, 'a')));
  EXPECT_FALSE(IsValidStorageName(std::string("a\0b", 3)));
  EXPECT_TRUE(IsValidStoragePath("/srv/ftp/pub dir/"));
  for (const char* bad : {"/a*", "/a?", "/a|b", "/a\nb"}) EXPECT_FALSE(IsValidStoragePath(bad)) << bad;
}
