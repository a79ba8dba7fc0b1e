/*
 * Exercises the Mimeutil codecs: Base64 encoding with its lenient decoder, chunked and file-based
 * Base64, quoted-printable encoding, decoding and line splitting, header encoded words, folding,
 * dot escaping, content types by extension, and the checks for text that needs encoding. Each test
 * compares exact expected strings or checks that round trips return the input. The file-based case
 * writes a pid-named file under the test temp folder, reads it back line by line, and removes it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/net/codecs/Mimeutil.h"

namespace bv::net::Mimeutil {
namespace {

TEST(Mimeutil, Base64Rfc4648Vectors) {
  // Each vector is checked in both directions: encoding the plain text and decoding the coded
  // text.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(plain), coded) << plain;
    EXPECT_EQ(Base64Decode(coded), plain) << coded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // All 256 byte values survive an encode/decode round trip.
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  // The standard alphabet is used, with '+' and '/' for values 62 and 63.
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  // no line breaks, however long: 60 bytes give one line of 80 characters
  std::string sixty(60, 'x');
  // 60 bytes make 20 groups of 3, each giving 4 characters, so 80 characters in total.
  std::string coded = Base64Encode(sixty);
  EXPECT_EQ(coded.size(), 80u);
  EXPECT_EQ(coded.find('\n'), std::string::npos);
  EXPECT_EQ(Base64Decode("QWxhZGRpbjpvcGVuIHNlc2FtZQ=="), "Aladdin:open sesame");
}

TEST(Mimeutil, Base64DecodeIsLenient) {
  // The decoder never rejects input. A missing tail is treated as padding, '=' ends only its own
  // 4-character group, and any character outside the alphabet, CR and LF included, counts as 63.
  // Traced: "\r\nYm" is 63, 63, 24, 38, giving bytes FF F6 26.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vY", "foo`"},                       // 5 characters: one byte from the fifth ("Y===")
      {"Zm8=Zm8=", "fofo"},                    // decoding goes on after a padded group
      {"Zg==Zm9v", "ffoo"},
      {"Zm9v\r\nYmFy", "foo\xff\xf6&\x17"},  // CR, LF count as 63: "\r\nYm" + "Fy=="
      {"====", std::string(1, '\0')},          // pads in positions 1 and 2 count 0
      {"Z", "d"},                              // "Z===" -> one byte
      {"Zm", "f"},
      {"Zm9", "fo"},
      {"*m9v", "\xfeoo"},  // a character outside the alphabet is 63
  };
  for (const auto& [coded, plain] : cases) EXPECT_EQ(Base64Decode(coded), plain) << coded;
}

TEST(Mimeutil, Base64EncodeExAndFileLines) {
  std::string out;
  size_t pos = 0;
  // Encoding works in whole 3-byte groups: 6 input bytes give 8 characters, after which the limit
  // is reached and pos points past them.
  Base64EncodeEx("foobarbaz!", 8, pos, out);  // stops once the output reaches 8
  EXPECT_EQ(out, "Zm9vYmFy");
  EXPECT_EQ(pos, 6u);
  // The second call continues from pos 6 and appends "baz!" as "YmF6IQ==". pos moves in steps of
  // 3, so it ends at 12, past the 10-byte length.
  Base64EncodeEx("foobarbaz!", 100, pos, out);
  EXPECT_EQ(out, "Zm9vYmFyYmF6IQ==");
  EXPECT_EQ(pos, 12u);

  std::string path = testing::TempDir() + "b64_" + std::to_string(::getpid());
  std::string data;
  // 130 bytes of i × 7, wrapped through char.
  for (int i = 0; i < 130; ++i) data += static_cast<char>(i * 7);
  std::ofstream(path, std::ios::binary) << data;
  // InitFileEncBase64 returns an owning stream. DoFileEncBase64 yields one line per call and
  // clears more after the last one. EndFileEncBase64 releases the stream and nulls the pointer.
  auto stream = InitFileEncBase64(path);
  std::string joined;
  bool more = true;
  int lines = 0;
  while (more) {
    std::string line = DoFileEncBase64(*stream, more);
    // Each line carries at most 54 input bytes, and 54 bytes encode to exactly 72 characters.
    EXPECT_LE(line.size(), 72u);
    joined += line;
    ++lines;
  }
  EndFileEncBase64(stream);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(lines, 3);  // 54 + 54 + 22 bytes
  EXPECT_EQ(joined, Base64Encode(data));
  std::remove(path.c_str());
  // Once the file is removed, opening it throws std::system_error.
  EXPECT_THROW(InitFileEncBase64(path), std::system_error);
}

TEST(Mimeutil, QuotedPrintable) {
  // '=', CR, LF and bytes from 0x7F upward become uppercase =XX escapes, while space and '~' stay
  // literal.
  EXPECT_EQ(EncodeQuotedPrintable("a=b c\r\n\xe9~\x7f"), "a=3Db c=0D=0A=E9~=7F");
  // Decoding accepts lowercase hex, drops the soft break "=\r\n", and silently drops a trailing
  // "=" that has fewer than two characters after it.
  const std::pair<const char*, const char*> decode[] = {
      {"a=3Db", "a=b"}, {"caf=E9", "caf\xe9"}, {"caf=e9", "caf\xe9"}, {"soft=\r\nbreak", "softbreak"},
      {"end=", "end"},  {"end=4", "end"},      {"plain", "plain"},     {"", ""},
  };
  for (const auto& [in, out] : decode) EXPECT_EQ(DecodeQuotedPrintable(in), out) << in;
  // A non-hex pair after '=' throws std::invalid_argument rather than passing through.
  EXPECT_THROW(DecodeQuotedPrintable("bad=ZZ"), std::invalid_argument);
  std::string any;
  for (int i = 0; i < 256; ++i) any += static_cast<char>(i);
  EXPECT_EQ(DecodeQuotedPrintable(EncodeQuotedPrintable(any)), any);
}

TEST(Mimeutil, SplitQuotedPrintableNeverCutsAnEscape) {
  // A 76-character line stays whole. At 77 the split comes after 75 characters, so that 75 plus
  // the soft-break '=' make 76.
  EXPECT_EQ(SplitQuotedPrintableString(std::string(76, 'a')), std::string(76, 'a'));
  std::string long77(77, 'a');
  EXPECT_EQ(SplitQuotedPrintableString(long77), std::string(75, 'a') + "=\r\naa");
  for (size_t shift = 0; shift < 3; ++shift) {
    // an escape straddling column 75 in each of its three positions
    std::string text = std::string(72 + shift, 'a') + "=E9" + std::string(40, 'b');
    std::string split = SplitQuotedPrintableString(text);
    size_t br = split.find("=\r\n");
    ASSERT_NE(br, std::string::npos);
    EXPECT_LE(br, 75u);
    EXPECT_EQ(DecodeQuotedPrintable(split), DecodeQuotedPrintable(text)) << shift;
    // Text before the break contains "=E" only as a complete "=E9"; both finds give npos if the
    // escape moved to the next line.
    EXPECT_EQ(split.substr(0, br).find("=E"), split.substr(0, br).find("=E9"));  // no half escape
  }
  // 500 escaped bytes make 1500 characters of nothing but escapes, and every line between CRLFs
  // stays at most 76.
  std::string big = EncodeQuotedPrintable(std::string(500, '\xe9'));
  std::string split = SplitQuotedPrintableString(big);
  EXPECT_EQ(DecodeQuotedPrintable(split), std::string(500, '\xe9'));
  size_t start = 0;
  for (size_t br; (br = split.find("\r\n", start)) != std::string::npos; start = br + 2) EXPECT_LE(br - start, 76u);
}

TEST(Mimeutil, StrEncodeQPLines) {
  std::string text = "Gr\xfc\xdf" "e an alle = " + std::string(100, 'x');
  // The third argument lists extra characters to escape. Lines are capped at 40 and end in a
  // soft-break '='.
  std::string coded = StrEncodeQP(text, 40, "x");
  size_t start = 0;
  for (size_t br; (br = coded.find("\r\n", start)) != std::string::npos; start = br + 2) {
    EXPECT_LE(br - start, 40u);
    EXPECT_EQ(coded[br - 1], '=');
  }
  EXPECT_EQ(coded.find('x'), std::string::npos);  // extra characters are escaped too
  EXPECT_EQ(DecodeQuotedPrintable(coded), text);
  // A limit of 0 disables line breaking, though '=' is still escaped.
  EXPECT_EQ(StrEncodeQP("a b=c", 0), "a b=3Dc");

  size_t pos = 0;
  // With the last flag set, a space becomes '_' and a literal '_' becomes =5F. A full 8-character
  // piece holds 7 input characters plus the soft-break '=', and pos advances by 7.
  std::string piece = StrEncodeQPEx("hello wide_world", pos, 8, "", true);
  EXPECT_EQ(piece, "hello_w=");  // full piece ends with "="
  EXPECT_EQ(pos, 7u);
  // The rest, "ide_world" from pos 7, fits in 80 characters and pos ends at the 16-character
  // length.
  piece = StrEncodeQPEx("hello wide_world", pos, 80, "", true);
  EXPECT_EQ(piece, "ide=5Fworld");
  EXPECT_EQ(pos, 16u);
}

TEST(Mimeutil, SmallHelpers) {
  // A '.' at the start of the text or after each CRLF is doubled. A dot mid-line or after a bare
  // LF stays single, which is why ".." becomes "...".
  const std::pair<const char*, const char*> dots[] = {
      {".", ".."}, {".a\r\n.b\r\nc.\r\n..", "..a\r\n..b\r\nc.\r\n..."}, {"a.b", "a.b"}, {"\n.x", "\n.x"}, {"", ""},
  };
  for (const auto& [in, out] : dots) {
    std::string s = in;
    DotEscape(s);
    EXPECT_EQ(s, out) << in;
  }
  // Extensions match regardless of case. An unknown or missing extension, or one that appears only
  // in a folder name, gives application/octet-stream.
  const std::pair<const char*, const char*> types[] = {
      {"a.htm", "text/html"},   {"A.HTML", "text/html"},  {"x.gif", "image/gif"}, {"x.Bmp", "image/bmp"},
      {"PIC.JPG", "image/jpeg"}, {"p.jpeg", "image/jpeg"}, {"r.txt", "text/plain"},
      {"t.tar.gz", "application/octet-stream"}, {"noext", "application/octet-stream"},
      {"dir.txt/file", "application/octet-stream"}, {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(FilenameToContentType(name), type) << name;
  // Tab, CR, LF and printable ASCII need no encoding; high bytes, NUL and DEL do. A null pointer
  // counts as needing none.
  EXPECT_FALSE(NeedsEncoding("plain text\twith\r\nbreaks ~"));
  EXPECT_TRUE(NeedsEncoding("caf\xc3\xa9"));
  EXPECT_TRUE(NeedsEncoding(std::string("a\0b", 3)));
  EXPECT_TRUE(NeedsEncoding("\x7f"));
  EXPECT_FALSE(NeedsEncodingPChar("abc"));
  EXPECT_TRUE(NeedsEncodingPChar("\x01"));
  EXPECT_FALSE(NeedsEncodingPChar(nullptr));
}

TEST(Mimeutil, HeaderEncodedWords) {
  // The charset name is lowercased in the output. In the Q form, spaces become '_' and '?' and
  // high bytes are escaped.
  EXPECT_EQ(HdrEncodeInLine("caf\xc3\xa9", "", 'B', 76, false, "UTF-8"), "=?utf-8?B?Y2Fmw6k=?=");
  EXPECT_EQ(HdrEncodeInLine("caf\xc3\xa9 au lait?", "", 'Q', 76, false, "utf-8"),
            "=?utf-8?Q?caf=C3=A9_au_lait=3F?=");
  EXPECT_EQ(HdrEncodeInLine("", "", 'Q', 76, true, "utf-8"), "");
  // The charset must be a recognised name and the encoding type must be 'B' or 'Q'; otherwise
  // std::invalid_argument is thrown with these exact messages.
  try {
    HdrEncodeInLine("x", "", 'B', 76, false, "utf");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Function 'HdrEncodeInLine', invalid CharSet: utf");
  }
  try {
    HdrEncodeInLine("x", "", 'X', 76, false, "utf-8");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Function 'HdrEncodeInLine', invalid EncType: X");
  }
  // folded: every line at most the limit, words joined by CRLF TAB, no character cut
  std::string text;
  // Thirty repeats of multibyte words give text long enough to fold at every limit.
  for (int i = 0; i < 30; ++i) text += "\xc3\xa9t\xc3\xa9 ";
  for (char enc : {'B', 'Q'}) {
    for (size_t limit : {size_t(10), size_t(25), size_t(40)}) {
      std::string folded = HdrEncodeInLine(text, "", enc, limit, true, "utf-8");
      std::string decoded;
      size_t start = 0;
      while (start < folded.size()) {
        size_t end = folded.find("\r\n\t", start);
        std::string word = folded.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // "=?utf-8?B?" plus "?=" is already 12 characters, so a limit of 10 cannot be met; words
        // may grow up to 25.
        EXPECT_LE(word.size(), std::max<size_t>(limit, 25)) << word;
        ASSERT_EQ(word.rfind("=?utf-8?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=");
        // 10 is the length of the "=?utf-8?B?" or "=?utf-8?Q?" prefix, and 12 adds the closing
        // "?=".
        std::string data = word.substr(10, word.size() - 12);
        std::string part = enc == 'B' ? Base64Decode(data) : DecodeQuotedPrintable(data);
        // Q words carry spaces as '_', so they are restored before comparing; the input text has
        // no literal '_'.
        if (enc == 'Q')
          for (char& c : part)
            if (c == '_') c = ' ';
        // A byte of the form 10xxxxxx is a UTF-8 continuation byte, and no word may start with
        // one.
        EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80u) << "word starts inside a character";
        decoded += part;
        // Skips the three-character CR LF TAB separator.
        start = end == std::string::npos ? folded.size() : end + 3;
      }
      EXPECT_EQ(decoded, text) << enc << limit;
    }
  }
}

TEST(Mimeutil, FoldingAndUnfolding) {
  std::string header =
      "To: \"Doe, Jane\" <jane@example.com>, \"Roe, Richard\" <richard@example.com>, "
      "Someone Else <someone.else@example.org>; group-end";
  std::string folded = FoldHdrLine(header);
  size_t start = 0;
  int lines = 0;
  // Each folded line is at most 76 characters, and every line after the first starts with a tab.
  for (size_t br; start <= folded.size(); start = br + 2) {
    br = folded.find("\r\n", start);
    if (br == std::string::npos) br = folded.size();
    EXPECT_LE(br - start, 76u) << folded;
    if (lines++ > 0) {
      EXPECT_EQ(folded[start], '\t');
    }
    if (br == folded.size()) break;
  }
  EXPECT_GT(lines, 1);
  EXPECT_EQ(folded.find("\"Doe,\r\n"), std::string::npos);  // never inside quotes
  EXPECT_EQ(UnFoldHdrLine(folded), header);                 // blanks became the breaks

  // A blank separator is consumed at the break, while other separators such as ',' stay before it:
  // "a,b," fills the limit of 4.
  EXPECT_EQ(FoldString("aaaa bbbb cccc", " ", 9), "aaaa\r\n\tbbbb\r\n\tcccc");
  EXPECT_EQ(FoldString("a,b,c,d", ",", 4), "a,b,\r\n\tc,d");
  EXPECT_EQ(FoldString("averyveryverylongword x", " ", 5), "averyveryverylongword\r\n\tx");  // a word stays whole
  EXPECT_EQ(FoldString("short", " ", 76), "short");
  EXPECT_EQ(FoldString("ab cd\r\nef gh", " ", 5), "ab cd\r\nef gh");  // existing breaks reset the count
  // CRLF followed by a space or tab unfolds to one space, while a CRLF followed by other text is
  // kept.
  EXPECT_EQ(UnFoldHdrLine("a\r\n b\r\n\tc\r\nd"), "a b c\r\nd");
}

}  // namespace
}  // namespace bv::net::Mimeutil
