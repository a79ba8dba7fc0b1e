/*
 * Checks the codec helpers against fixed expected outputs: three table-driven checksums computed
 * both over a whole string and byte by byte, Base64 and Base36 conversions, URL-style escaping,
 * and text forms of IPv4 addresses, DNS names and e-mail fields. Each test compares every result
 * exactly, so a change in padding, case or separators shows up at once.
 */
#include "engine/web/isapi/DXCodecs.h"

#include <gtest/gtest.h>

namespace bv::isapi {
namespace {

using namespace std::string_literals;

TEST(DXCodecs, ChecksumsMatchTheirStandardCheckValues) {
  // "123456789" is the usual check input of CRC catalogues.
  EXPECT_EQ(CRC32ByString("123456789", 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
  // The ARC and CRC16 variants start from 0 and are compared as returned, with no final XOR,
  // unlike the CRC32 check above, whose register starts at all ones and is inverted only for the
  // comparison.
  EXPECT_EQ(CRCARCByString("123456789", 0), 0xBB3D);
  EXPECT_EQ(CRC16ByString("123456789", 0), 0xB955);  // 0x1021 table, reflected update step
  uint32_t r32 = 0xFFFFFFFFu;
  uint16_t arc = 0, c16 = 0;
  // Feeding the nine bytes one at a time must end on the same register as the string form; for
  // CRC32 the comparison is with the un-inverted string result, so neither form applies a final
  // XOR.
  for (char c : "123456789"s) {
    r32 = CRC32ByChar(static_cast<uint8_t>(c), r32);
    arc = CRCARCByChar(static_cast<uint8_t>(c), arc);
    c16 = CRC16ByChar(static_cast<uint8_t>(c), c16);
  }
  EXPECT_EQ(r32, CRC32ByString("123456789", 0xFFFFFFFFu));
  EXPECT_EQ(arc, 0xBB3D);
  EXPECT_EQ(c16, 0xB955);
}

TEST(DXCodecs, Base64BothWays) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\0\xFF\x80"s, "AP+A"}};
  // The cases cover each padding length: one input byte gives two characters plus "==", two give
  // three plus "=", three give four with none; the last case checks that a zero byte and bytes
  // with the high bit set survive both ways.
  for (const auto& c : cases) {
    EXPECT_EQ(StringToBase64(c.plain), c.encoded);
    EXPECT_EQ(Base64ToString(c.encoded), c.plain) << c.encoded;
  }
  EXPECT_EQ(Base64ToString("Zg"), "");          // shorter than a group
  EXPECT_EQ(Base64ToString("Zm9vYg"), "foo");   // a part group is ignored
  EXPECT_EQ(Base64ToString("!!!!"), "\0\0\0"s);  // outside the alphabet counts 0
  // GetIndex maps '/', the last character of the alphabet, to 63 and anything outside it to 0,
  // which is why "!!!!" decodes to zero bytes.
  EXPECT_EQ(GetIndex('/'), 63);
  EXPECT_EQ(GetIndex('*'), 0);
}

TEST(DXCodecs, Base36IsExactForLongTexts) {
  // Digits run 0-9 then letters, so "10" is 36 and "z" is 35; an empty text gives "0", and so does
  // "0?" with its invalid character.
  EXPECT_EQ(StringToBase36(""), "0");
  EXPECT_EQ(StringToBase36("z"), "35");
  EXPECT_EQ(StringToBase36("10"), "36");
  EXPECT_EQ(StringToBase36("0?"), "0");
  // The 16-digit value is about 7.96e24, beyond 64 bits, so the conversion cannot be done in a
  // 64-bit integer.
  EXPECT_EQ(StringToBase36("ZZZZZZZZZZZZZZZZ"), "7958661109946400884391935");  // 36^16 - 1
}

TEST(DXCodecs, EscapeEncodeAndDecode) {
  // Spaces become '+', control bytes and bytes of 0x80 and above become %XX in upper-case hex, and
  // letters, '/', '-' and '.' pass through; in decoding '+' becomes a space and %XX the byte, but
  // %00 stays as text so no NUL enters the result.
  EXPECT_EQ(EscapeEncode("a b+c/-.\x01\x14\x15\xC3\xA9"), "a+b+c/-.%01%14\x15%C3%A9");
  EXPECT_EQ(EscapeDecode("a+b%2Bc%C3%A9%00"), "a b+c\xC3\xA9%00");
}

TEST(DXCodecs, AddressTexts) {
  // FixDottedIP strips leading zeros from each octet; IPStringFormated and IPAddressFormatted go
  // the other way, padding every octet to three digits.
  EXPECT_EQ(FixDottedIP("010.000.001.002"), "10.0.1.2");
  EXPECT_EQ(FixDottedIP("192.168.1.20"), "192.168.1.20");
  EXPECT_EQ(IPStringFormated("10.0.1.2"), "010.000.001.002");
  EXPECT_EQ(IPAddressFormatted(192, 168, 1, 20), "192.168.001.020");

  // The DNS wire layout puts a length byte before each label and ends with a zero byte, which the
  // s suffix keeps inside the std::string.
  const std::string encoded = "\x03www\x07" "example\x03" "com\0"s;
  EXPECT_EQ(EncodeDomain("www.example.com"), encoded);
  EXPECT_EQ(DecodeDomain(encoded), "www.example.com");
  EXPECT_EQ(DecodeDomain("\x05" "ab"s), "");  // a length past the end
  // An empty label, or one of 64 characters (above the 63 a DNS label allows), makes the encoding
  // empty.
  EXPECT_EQ(EncodeDomain("a..b"), "");
  EXPECT_EQ(EncodeDomain(std::string(64, 'x')), "");
  // The reverse-lookup name lists the four octets in reverse order as labels, followed by
  // in-addr.arpa.
  EXPECT_EQ(EncodeAddress("4.3.2.1"), "\x01" "4\x01" "3\x01" "2\x01" "1\x07in-addr\x04" "arpa\0"s);

  struct Case {
    const char *field, *prefix, *address;
  } cases[] = {
      {"\"Anna B\" <mailto:anna@x.org>", "mailto:", "anna@x.org"},
      {"Anna <anna@x.org>", "", "anna@x.org"},
      {" anna@x.org ", "mailto:", "anna@x.org"},
      {"MAILTO:anna@x.org", "mailto:", "anna@x.org"},
      {"\"Anna B\" anna@x.org", "", "anna@x.org"},
  };
  // Each form must yield the bare address: quoted display names, angle brackets, surrounding
  // spaces and a prefix matched without regard to case are all removed.
  for (const auto& c : cases) EXPECT_EQ(GetActualEmailAddress(c.field, c.prefix), c.address) << c.field;
}

}  // namespace
}  // namespace bv::isapi
