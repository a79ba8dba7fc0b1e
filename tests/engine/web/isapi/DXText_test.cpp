/*
 * Checks the text helpers: positions that count from 1 with 0 for not found, ASCII-only case
 * changes, memory fills and moves, number and bit conversions, cutting at delimiters, wildcard
 * matching, cleaning and layout of text, and Soundex codes. Most tests are tables of inputs and
 * exact outputs, run in a loop that prints the failing input.
 */
#include "engine/web/isapi/DXText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace bv::isapi {
namespace {

TEST(DXText, QuickPosAndCharPos) {
  struct Case {
    const char *sub, *text;
    int pos;
  } cases[] = {
      {"", "abc", 0}, {"abc", "", 0}, {"abcd", "abc", 0}, {"b", "abcb", 2},
      {"cb", "abcb", 3}, {"x", "abc", 0}, {"B", "abcb", 0}, {"abc", "abc", 1},
  };
  // An empty needle, an empty text or a needle longer than the text all give 0, and the search is
  // case-sensitive ("B" is not in "abcb").
  for (const auto& c : cases) EXPECT_EQ(QuickPos(c.sub, c.text), c.pos) << c.sub << " in " << c.text;
  EXPECT_EQ(CharPos('c', "abcb"), 3);
  EXPECT_EQ(CharPos('z', "abcb"), 0);
  EXPECT_EQ(PosLastChar('b', "abcb"), 4);
  EXPECT_EQ(PosLastChar('z', "abcb"), 0);
}

TEST(DXText, CaseTouchesAsciiLettersOnly) {
  std::string high;
  // Bytes 192-255 must pass through unchanged, and '@', '[', '`' and '{', next to A-Z and a-z,
  // check the range edges.
  for (int c = 192; c < 256; ++c) high += static_cast<char>(c);
  EXPECT_EQ(Lowercase("AbC-Z@[" + high), "abc-z@[" + high);
  EXPECT_EQ(Uppercase("abc-z`{" + high), "ABC-Z`{" + high);
  // A letter after a non-letter starts upper-case and the rest go lower, but after a digit the 'n'
  // of "2nd" stays lower.
  EXPECT_EQ(ProperCase("hELLO wORLD-foo 2nd"), "Hello World-Foo 2nd");
}

TEST(DXText, MemoryHelpersRespectTheirCounts) {
  char buf[6] = "abcde";
  // A count of zero or below writes nothing.
  FillChar2(buf, 0, 'x');
  FillChar2(buf, -3, 'x');
  EXPECT_STREQ(buf, "abcde");
  FillChar2(buf + 1, 3, 'x');
  EXPECT_STREQ(buf, "axxxe");
  char overlap[8] = "1234567";
  // Behaves like memmove from the first pointer to the second; copying forward byte by byte would
  // have given "1212127".
  FastMove(overlap, overlap + 2, 4);  // overlapping areas
  EXPECT_STREQ(overlap, "1212347");
  uint8_t swapped[2];
  // The two bytes land in the reverse of the native order.
  SwapMove(0x1234, swapped);
  uint16_t stored;
  std::memcpy(&stored, swapped, 2);
  EXPECT_EQ(stored, 0x3412);
}

TEST(DXText, NumbersAndBits) {
  // An empty text counts as numeric, and a sign and a decimal point are accepted, but exponent
  // form is not.
  EXPECT_TRUE(isNumericString(""));
  EXPECT_TRUE(isNumericString("-1.5"));
  EXPECT_FALSE(isNumericString("1e5"));
  EXPECT_EQ(IntegerToString(-42), "-42");
  // Surrounding spaces are allowed; any other stray character makes the result 0.
  EXPECT_EQ(StringToInteger(" 17 "), 17);
  EXPECT_EQ(StringToInteger("17x"), 0);
  EXPECT_EQ(IntToCommaStr(0), "0");
  EXPECT_EQ(IntToCommaStr(999), "999");
  EXPECT_EQ(IntToCommaStr(1000), "1,000");
  EXPECT_EQ(IntToCommaStr(-1234567), "-1,234,567");
  // INT64_MIN is the one value whose magnitude does not fit in int64_t.
  EXPECT_EQ(IntToCommaStr(INT64_MIN), "-9,223,372,036,854,775,808");
  EXPECT_EQ(BinaryToString(5), "00000101");
  EXPECT_EQ(StringToBinary("00000101"), 5);
  // Only the low eight bits of the sixteen digits survive.
  EXPECT_EQ(StringToBinary("1111111100000011"), 3);
  EXPECT_EQ(HiByteOfWord(0xABCD), 0xAB);
  EXPECT_EQ(MakeBytesToWord(0xAB, 0xCD), 0xABCD);
  EXPECT_EQ(SwapDWord(0x11223344), 0x44332211u);
  // Rotation counts wrap by the word size: 17 on 16 bits and 33 on 32 bits act as 1.
  EXPECT_EQ(LRot16(0x8001, 1), 0x0003);
  EXPECT_EQ(RRot16(0x0003, 17), 0x8001);
  EXPECT_EQ(LRot32(0x80000001u, 33), 0x00000003u);
  EXPECT_EQ(RRot32(0x12345678u, 0), 0x12345678u);
  uint32_t l = 0;
  // Bits are numbered 1 to 32 from the lowest; 0 and 33 are outside and ignored, and reading them
  // gives false.
  SetLongBit(l, 1, true);
  SetLongBit(l, 32, true);
  SetLongBit(l, 0, true);
  SetLongBit(l, 33, true);
  EXPECT_EQ(l, 0x80000001u);
  EXPECT_TRUE(GetLongBit(l, 32));
  EXPECT_FALSE(GetLongBit(l, 33));
  SetLongBit(l, 32, false);
  EXPECT_EQ(l, 1u);
  uint16_t w = 0;
  SetWordBit(w, 16, true);
  EXPECT_EQ(w, 0x8000);
  uint8_t b = 0xFF;
  SetByteBit(b, 8, false);
  EXPECT_EQ(b, 0x7F);
  EXPECT_FALSE(GetByteBit(b, 9));
  uint16_t q = 1, r = 1;
  // 100003 / 10 is 10000, which fits in 16 bits, remainder 3; dividing by zero sets both outputs
  // to 0.
  DivMod(100003, 10, q, r);
  EXPECT_EQ(q, static_cast<uint16_t>(10000));
  EXPECT_EQ(r, 3);
  DivMod(5, 0, q, r);
  EXPECT_EQ(q + r, 0);
}

TEST(DXText, FetchCutsAtTheFirstDelimiter) {
  struct Case {
    const char *text, *delimiter;
    bool ignoreCase;
    const char *head, *rest;
  } cases[] = {
      {"a,b,c", ",", false, "a", "b,c"},
      {"aXYbxyc", "xy", false, "aXYb", "c"},
      {"aXYbxyc", "xy", true, "a", "bxyc"},
      {"abc", ",", false, "abc", ""},
      {"", ",", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(Fetch(text, c.delimiter, c.ignoreCase), c.head) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
  std::string t = "k=v";
  EXPECT_EQ(FetchByChar(t, '=', false), "k");
  EXPECT_EQ(t, "v");
}

TEST(DXText, SearchingAndCutting) {
  std::vector<std::string> array = {"a", "b", "a", "c"};
  // The third argument is the highest index searched, clamped to the array's end, and the nearest
  // match at or below it is returned: limit 3 finds "a" at 2, limit 1 at 0; -1 means not found.
  EXPECT_EQ(InStrArray("a", array, 3), 2);
  EXPECT_EQ(InStrArray("a", array, 1), 0);
  EXPECT_EQ(InStrArray("c", array, 99), 3);
  EXPECT_EQ(InStrArray("z", array, 3), -1);
  EXPECT_EQ(ExtractLeft("abcdef", 2), "ab");
  EXPECT_EQ(ExtractRight("abcdef", 2), "ef");
  EXPECT_EQ(ExtractRight("ab", 5), "ab");
  // Positions are 1-based within a run of letters and digits; position 6 is the comma, and 0 or a
  // position past the end gives an empty word.
  EXPECT_EQ(ExtractWordAt("hello, world2!", 9), "world2");
  EXPECT_EQ(ExtractWordAt("hello, world2!", 6), "");
  EXPECT_EQ(ExtractWordAt("hello", 0), "");
  EXPECT_EQ(ExtractWordAt("hello", 6), "");
  EXPECT_EQ(WordCount(" a b;c\t d;;"), 4);
  EXPECT_EQ(Replicate("ab", 3), "ababab");
  std::string s = "abcdef";
  // Reverses the first n characters in place; an n past the end reverses the whole string.
  InverseString(s, 3);
  EXPECT_EQ(s, "cbadef");
  InverseString(s, 99);
  EXPECT_EQ(s, "fedabc");
}

TEST(DXText, WildCompare) {
  struct Case {
    const char *mask, *text;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*.txt", "a.txt", true}, {"%.txt", "a.b.txt", true},
      {"*.txt", "a.txt.bak", false}, {"a?c", "abc", true}, {"a?c", "ac", false},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"", "", true},
      {"", "a", false},          {"A*", "abc", false},    {"*a*", "bab", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WildCompare(c.mask, c.text), c.match) << c.mask << " ~ " << c.text;
  EXPECT_TRUE(IsWildCard("a%"));
  EXPECT_FALSE(IsWildCard("abc"));
}

TEST(DXText, CleaningAndLayout) {
  EXPECT_EQ(Trim(std::string("\x01 a b \t\r\n", 9)), "a b");
  // Only the pair CR LF is removed; a lone CR or LF stays.
  EXPECT_EQ(NoCRLF("a\r\nb\rc\nd\r\n"), "ab\rc\nd");
  EXPECT_EQ(NoAngleBrackets("<a@b>"), "a@b");
  // Brackets are stripped only when both are present.
  EXPECT_EQ(NoAngleBrackets("<a@b"), "<a@b");
  EXPECT_EQ(ReplaceChar("a.b.c", '.', '/'), "a/b/c");
  EXPECT_EQ(Filter("a-b_c-d", "-_"), "abcd");
  // Accented letters become their base ASCII letter, a tab becomes a space, and characters without
  // such a letter become '_'.
  EXPECT_EQ(CleanStr("\xC3\x87" "a va\t\xC3\xA0 l'\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xFF"), "Ca va a l'ete _ _");
  EXPECT_EQ(CleanChar(0xDF), 's');
  EXPECT_EQ(CleanChar(0xD7), '_');
  const std::string oem = "\x84\x81\x8E\x94\x99\x9A\xE1x";
  const std::string ansi = "\xE4\xFC\xC4\xF6\xD6\xDC\xDFx";
  // The two conversions undo each other on these bytes, and plain ASCII such as the trailing 'x'
  // passes through.
  EXPECT_EQ(AsciiToOem(oem), ansi);
  EXPECT_EQ(OemToAscii(ansi), oem);
  EXPECT_EQ(EncodeTabs("a    b  c", 4), "a\tb  c");
  EXPECT_EQ(DecodeTabs("a\tb", 2), "a  b");
  EXPECT_EQ(LeftJustify("abc", 5), "abc  ");
  EXPECT_EQ(RightJustify("abc", 5), "  abc");
  // Texts longer than the width are cut to their first characters by both justifications.
  EXPECT_EQ(LeftJustify("abcdef", 3), "abc");
  EXPECT_EQ(RightJustify("abcdef", 3), "abc");
  EXPECT_EQ(RightJustifyCh("7", '0', 3), "007");
  EXPECT_EQ(LeftJustifyCh("7", '.', 3), "7..");
  // The odd extra space goes on the right: 5 - 2 leaves 3, one before and two after.
  EXPECT_EQ(Center("ab", 5), " ab  ");
  EXPECT_EQ(Center("abcdef", 4), "abcd");
  // Each byte is two upper-case hex digits followed by a space, the last included.
  EXPECT_EQ(HexDump(std::string("A\n\xFF", 3)), "41 0A FF ");
  EXPECT_EQ(ToUnixSlashes("a\\b\\c/d"), "a/b/c/d");
}

TEST(DXText, SoundEx) {
  struct Case {
    const char *word, *code;
  } cases[] = {
      {"Robert", "R163"}, {"Rupert", "R163"},   {"Rubin", "R150"}, {"Ashcraft", "A261"},
      {"Tymczak", "T522"}, {"Pfister", "P236"}, {"Honeyman", "H555"}, {"lee", "L000"},
      {"", ""},            {"123", ""},
  };
  // The code is the first letter upper-cased and three digits, zero-padded; a first letter's own
  // digit is dropped (Pfister), same digits across H or W count once (Ashcraft), and a word
  // without letters gives an empty code.
  for (const auto& c : cases) EXPECT_EQ(SoundEx(c.word), c.code) << c.word;
}

}  // namespace
}  // namespace bv::isapi
