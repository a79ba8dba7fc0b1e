// Checksums, encodings and address texts of the extension-host library.
//
// API summary
//   checksums:  CRC32ByChar/ByString (IEEE, reflected 0xEDB88320), CRCARCByChar/ByString
//               (16-bit, reflected 0xA001), CRC16ByChar/ByString (table of 0x1021 built
//               most significant bit first, same update step). Each advances a register
//               the caller starts and finishes (no inversion here):
//                 register = table[(register ^ byte) & 0xFF] ^ (register >> 8)
//   encodings:  StringToBase64, Base64ToString, GetIndex, StringToBase36, EscapeEncode,
//               EscapeDecode
//   addresses:  FixDottedIP, IPAddressFormatted, IPStringFormated, EncodeDomain,
//               EncodeAddress, DecodeDomain, GetActualEmailAddress
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::isapi {

uint32_t CRC32ByChar(uint8_t byte, uint32_t crcRegister);
uint32_t CRC32ByString(std::string_view text, uint32_t crcRegister);
uint16_t CRCARCByChar(uint8_t byte, uint16_t crcRegister);
uint16_t CRCARCByString(std::string_view text, uint16_t crcRegister);
uint16_t CRC16ByChar(uint8_t byte, uint16_t crcRegister);
uint16_t CRC16ByString(std::string_view text, uint16_t crcRegister);

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string StringToBase64(std::string_view text);
// Decodes whole groups of four characters: '=' as third or fourth character ends a
// group early, a character outside the alphabet counts as 0, characters after the
// last whole group are ignored (so a text shorter than four gives "").
std::string Base64ToString(std::string_view text);
int GetIndex(char c);  // value in the Base64 alphabet; 0 outside it
// The upper-cased text read as a base-36 number ("1".."9" are 1..9, "A".."Z" 10..35,
// any other character 0), in decimal; exact for any length ("" gives "0").
std::string StringToBase36(std::string_view text);
// Blank to '+'; digits, '-' and '.' stay; bytes 0..20 and 128..255 to "%XX"; every
// other byte stays.
std::string EscapeEncode(std::string_view text);
// '+' to blank and "%XX" to its byte ("%00" stays as it is: never a NUL).
std::string EscapeDecode(std::string_view text);

// Leading zeros off every dot-separated part ("010.000.001.002" -> "10.0.1.2").
std::string FixDottedIP(std::string_view address);
// Every part zero-padded to three digits, so that addresses sort as text.
std::string IPAddressFormatted(int a, int b, int c, int d);
std::string IPStringFormated(std::string_view address);
// Each dot-separated label preceded by its length byte, then a zero byte; "" when a
// label is empty or longer than 63 bytes (no length byte could say it).
std::string EncodeDomain(std::string_view name);
// The labels as passed, then "in-addr" and "arpa", each length-prefixed, then a zero
// byte ("4.3.2.1" for the reverse name of 1.2.3.4).
std::string EncodeAddress(std::string_view address);
// Length-prefixed labels back to a dotted name; "" when a length runs past the end.
std::string DecodeDomain(std::string_view encoded);
// The bare address of an address field: display name, quotes and angle brackets
// removed, then a leading prefix such as "mailto:" (ignoring case).
std::string GetActualEmailAddress(std::string_view text, std::string_view prefix);

}  // namespace bv::isapi
