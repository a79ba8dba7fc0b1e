/*
 * Implements checksums, text encodings and address helpers. The two 16-bit CRC tables are built at
 * compile time and share one reflected update step, while the 32-bit CRC goes through zlib. Base64
 * encoding and URL decoding are handed to the net helpers. The decoders here skip or zero input
 * they cannot read instead of failing. Domain and reverse-address names are built as
 * length-prefixed labels by one shared label appender.
 */
#include "engine/web/isapi/DXCodecs.h"

#include <zlib.h>

#include <array>

#include "engine/net/codecs/Mimeutil.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/PatternHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/isapi/DXText.h"

namespace bv::isapi {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using Table16 = std::array<uint16_t, 256>;

// Each entry is the byte pushed through eight right shifts, with the polynomial XORed in whenever
// the bit shifted out is 1.
constexpr Table16 reflectedTable(uint16_t polynomial) {
  Table16 t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) r = static_cast<uint16_t>(r & 1 ? (r >> 1) ^ polynomial : r >> 1);
    t[i] = r;
  }
  return t;
}

// The byte starts in the high half and is shifted left eight times. The result is still read by
// step16's right-shifting step, as the header states.
constexpr Table16 msbFirstTable(uint16_t polynomial) {
  Table16 t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) r = static_cast<uint16_t>(r & 0x8000 ? (r << 1) ^ polynomial : r << 1);
    t[i] = r;
  }
  return t;
}

constexpr Table16 kArcTable = reflectedTable(0xA001);
constexpr Table16 kCcittTable = msbFirstTable(0x1021);

// The low register byte is combined with the input to pick the entry, and the high byte slides
// down. From register 0, byte b gives table[b].
uint16_t step16(const Table16& table, uint8_t byte, uint16_t crcRegister) {
  return static_cast<uint16_t>(table[(crcRegister ^ byte) & 0xFF] ^ (crcRegister >> 8));
}

uint16_t run16(const Table16& table, std::string_view text, uint16_t crcRegister) {
  for (unsigned char c : text) crcRegister = step16(table, c, crcRegister);
  return crcRegister;
}

// Any byte up to and including blank is trimmed, so tabs and line breaks go too.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

void appendLabel(std::string& out, std::string_view label) {
  // The length is stored as one byte. Callers pass labels of at most 63 bytes, so it always fits.
  out += static_cast<char>(label.size());
  out.append(label);
}

// Appends the labels of name; false for an empty or over-long label.
bool appendLabels(std::string& out, std::string_view name) {
  // For example, "a.bc" appends "\1a\2bc". A trailing or doubled dot, or an empty name, gives an
  // empty label and so false, though earlier labels may already be in out.
  while (true) {
    size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    appendLabel(out, label);
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

}  // namespace

// zlib's crc32 is the same table step with the register inverted before and after.
uint32_t CRC32ByString(std::string_view text, uint32_t crcRegister) {
  // Inverting here cancels zlib's own inversion, so the caller's register passes through
  // un-inverted.
  uLong crc = ~crcRegister & 0xFFFFFFFFu;
  crc = ::crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return ~static_cast<uint32_t>(crc);
}
uint32_t CRC32ByChar(uint8_t byte, uint32_t crcRegister) {
  return CRC32ByString(std::string_view(reinterpret_cast<const char*>(&byte), 1), crcRegister);
}
uint16_t CRCARCByChar(uint8_t byte, uint16_t crcRegister) { return step16(kArcTable, byte, crcRegister); }
uint16_t CRCARCByString(std::string_view text, uint16_t crcRegister) { return run16(kArcTable, text, crcRegister); }
uint16_t CRC16ByChar(uint8_t byte, uint16_t crcRegister) { return step16(kCcittTable, byte, crcRegister); }
uint16_t CRC16ByString(std::string_view text, uint16_t crcRegister) { return run16(kCcittTable, text, crcRegister); }

std::string StringToBase64(std::string_view text) { return net::Mimeutil::Base64Encode(text); }

int GetIndex(char c) {
  for (int i = 0; i < 64; ++i)
    if (kBase64[i] == c) return i;
  return 0;
}

std::string Base64ToString(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // The four 6-bit indices are packed into 24 bits, and bytes are taken from the top down. A '='
  // third yields one byte, a '=' fourth yields two.
  for (size_t at = 0; at + 4 <= text.size(); at += 4) {
    std::string_view g = text.substr(at, 4);
    uint32_t bits = static_cast<uint32_t>(GetIndex(g[0]) << 18 | GetIndex(g[1]) << 12);
    out += static_cast<char>(bits >> 16);
    if (g[2] == '=') continue;
    bits |= static_cast<uint32_t>(GetIndex(g[2]) << 6);
    out += static_cast<char>(bits >> 8 & 0xFF);
    if (g[3] == '=') continue;
    bits |= static_cast<uint32_t>(GetIndex(g[3]));
    out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

std::string StringToBase36(std::string_view text) {
  // Multiplying by 36 walks this digit string with a carry, so the length is not limited by any
  // integer width.
  std::string decimal = "0";  // least significant digit first
  for (char raw : text) {
    char c = shell::ToUpperAscii(raw);
    // '0' and every character outside 1-9 and A-Z fall to digit 0.
    unsigned digit = c >= '1' && c <= '9' ? static_cast<unsigned>(c - '0') : c >= 'A' && c <= 'Z' ? static_cast<unsigned>(c - 'A' + 10) : 0;
    unsigned carry = digit;
    for (char& d : decimal) {
      unsigned v = static_cast<unsigned>(d - '0') * 36 + carry;
      d = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    // Worked example for "10": "1" gives "1"; then 1*36+0 = 36 leaves digit 6 with carry 3, giving
    // "63", which is reversed to "36".
    for (; carry > 0; carry /= 10) decimal += static_cast<char>('0' + carry % 10);
  }
  return std::string(decimal.rbegin(), decimal.rend());
}

std::string EscapeEncode(std::string_view text) {
  auto keep = [](unsigned char c) { return c > 20 && c < 128; };
  // Blanks survive percent-encoding because 32 lies in the kept range, and only afterwards become
  // '+'.
  return ReplaceChar(shell::PercentEncode(text, keep), ' ', '+');
}

// '+' is turned into a blank before URL decoding, so an encoded "%2B" still comes out as a literal
// '+'.
std::string EscapeDecode(std::string_view text) { return net::Httpsrv::UrlDecode(ReplaceChar(text, '+', ' ')); }

std::string FixDottedIP(std::string_view address) {
  std::string out;
  for (size_t start = 0;;) {
    size_t dot = address.find('.', start);
    // When there is no further dot, the npos length takes the rest of the text.
    std::string_view part = address.substr(start, dot == std::string_view::npos ? dot : dot - start);
    size_t nonZero = part.find_first_not_of('0');
    // A part of only zeros becomes "0" ("000" to "0"), an empty part stays empty, and "010"
    // becomes "10".
    out += nonZero == std::string_view::npos ? (part.empty() ? "" : "0") : std::string(part.substr(nonZero));
    if (dot == std::string_view::npos) return out;
    out += '.';
    start = dot + 1;
  }
}

std::string IPAddressFormatted(int a, int b, int c, int d) {
  // The numbers are joined as dotted text, and IPStringFormated shapes each part.
  return IPStringFormated(IntegerToString(a) + "." + IntegerToString(b) + "." + IntegerToString(c) + "." +
                          IntegerToString(d));
}

std::string IPStringFormated(std::string_view address) {
  std::string rest(address), out;
  // At most four parts are taken, and fewer when the text runs out. Anything after the fourth part
  // is dropped.
  for (int i = 0; i < 4 && !rest.empty(); ++i) {
    if (i > 0) out += '.';
    out += shell::NextAddressPart(rest);
  }
  return out;
}

std::string EncodeDomain(std::string_view name) {
  std::string out;
  if (!appendLabels(out, name)) return {};
  // The zero byte is the closing empty label, so "a.b" becomes "\1a\1b\0".
  out += '\0';
  return out;
}

std::string EncodeAddress(std::string_view address) {
  std::string out;
  // The octets are written in the order given, so the caller passes them already reversed.
  if (!appendLabels(out, address)) return {};
  appendLabel(out, "in-addr");
  appendLabel(out, "arpa");
  out += '\0';
  return out;
}

std::string DecodeDomain(std::string_view encoded) {
  std::string out;
  size_t at = 0;
  while (at < encoded.size()) {
    size_t length = static_cast<unsigned char>(encoded[at++]);
    // A zero length ends the name, and any bytes after it are ignored. Input without one ends at
    // the end of the text.
    if (length == 0) break;
    if (at + length > encoded.size()) return {};
    if (!out.empty()) out += '.';
    out.append(encoded.substr(at, length));
    at += length;
  }
  return out;
}

std::string GetActualEmailAddress(std::string_view text, std::string_view prefix) {
  std::string_view s = trimBlanks(text);
  size_t open = s.find('<');
  size_t close = open == std::string_view::npos ? std::string_view::npos : s.find('>', open);
  // "Name <user@host>" yields "user@host". A '<' without a later '>' leaves the text whole unless
  // it starts with a quote.
  if (close != std::string_view::npos) {
    s = s.substr(open + 1, close - open - 1);
  } else if (!s.empty() && s.front() == '"') {
    size_t endQuote = s.find('"', 1);  // a quoted name without brackets: the address follows it
    s = endQuote == std::string_view::npos ? std::string_view() : s.substr(endQuote + 1);
  }
  s = trimBlanks(s);
  // With prefix "mailto:", "<mailto:user@host>" yields "user@host".
  if (!prefix.empty() && shell::StartsWithText(s, prefix)) s = trimBlanks(s.substr(prefix.size()));
  return std::string(s);
}

}  // namespace bv::isapi
