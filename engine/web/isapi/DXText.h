// Text, character and number helpers of the extension-host library.
//
// Texts are byte strings; positions are 1-based and 0 means "not found"; case
// rules touch ASCII letters only (no locale). Where the engine already has the
// helper, the function here is that helper under the library's name.
//
// API summary
//   used by the host:   Lowercase, QuickPos, CharPos, IntegerToString, FastMove,
//                       FillChar2, isNumericString, ToUnixSlashes
//   characters/numbers: IsCharAlphaNumeric, IsCharAlpha, IsNumeric, IsWildCard, Min, Max,
//                       StringToInteger, IntToCommaStr, BinaryToString, StringToBinary,
//                       HiByteOfWord, MakeBytesToWord, SwapMove, SwapDWord, L/RRot16,
//                       L/RRot32, Set/GetLongBit, Set/GetWordBit, Set/GetByteBit, DivMod
//   searching/cutting:  PosLastChar, Fetch, FetchByChar, InStrArray, ExtractLeft,
//                       ExtractRight, ExtractWordAt, WordCount, Replicate, InverseString,
//                       WildCompare
//   case/cleaning/layout: Uppercase, ProperCase, Trim, NoCRLF, NoAngleBrackets,
//                       ReplaceChar, CleanChar, CleanStr, Filter, AsciiToOem, OemToAscii,
//                       EncodeTabs, DecodeTabs, Left/RightJustify, Left/RightJustifyCh,
//                       Center, HexDump, SoundEx
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::isapi {

// ---- Used by the extension host ----------------------------------------------
std::string Lowercase(std::string_view text);  // A-Z to a-z, every other byte as is
// Position of the first sub in text (case-sensitive); 0 when either is empty, sub
// is longer than text, or it does not occur.
int QuickPos(std::string_view sub, std::string_view text);
int CharPos(char ch, std::string_view text);
std::string IntegerToString(int64_t value);
void FastMove(const void* source, void* destination, size_t count);  // overlap allowed
void FillChar2(void* destination, int64_t count, unsigned char value);  // count < 1: nothing
// Every byte a digit, '-' or '.' (so true for the empty text).
bool isNumericString(std::string_view text);
std::string ToUnixSlashes(std::string_view text);  // every '\' to '/'

// ---- Characters and numbers ------------------------------------------------------
bool IsCharAlphaNumeric(char c);  // ASCII letter or digit
bool IsCharAlpha(char c);
bool IsNumeric(char c);
bool IsWildCard(std::string_view text);  // holds '*', '?' or '%'
int64_t Min(int64_t a, int64_t b);
int64_t Max(int64_t a, int64_t b);
// The whole text as a decimal integer (blanks around allowed); 0 when it is not one.
int64_t StringToInteger(std::string_view text);
std::string IntToCommaStr(int64_t value);  // 1234567 -> "1,234,567"
std::string BinaryToString(uint8_t value);  // "00000101", most significant bit first
// Each character a bit, most significant first ('1' is 1, anything else 0); the
// last eight count.
uint8_t StringToBinary(std::string_view text);
uint8_t HiByteOfWord(uint16_t value);
uint16_t MakeBytesToWord(uint8_t high, uint8_t low);
void SwapMove(uint16_t value, void* destination);  // stores the two bytes swapped
uint32_t SwapDWord(uint32_t value);
uint16_t LRot16(uint16_t value, unsigned count);  // count mod 16
uint16_t RRot16(uint16_t value, unsigned count);
uint32_t LRot32(uint32_t value, unsigned count);  // count mod 32
uint32_t RRot32(uint32_t value, unsigned count);
// Bits are numbered from 1 (the lowest); a number outside the width does nothing
// and reads false.
void SetLongBit(uint32_t& value, int bit, bool on);
bool GetLongBit(uint32_t value, int bit);
void SetWordBit(uint16_t& value, int bit, bool on);
bool GetWordBit(uint16_t value, int bit);
void SetByteBit(uint8_t& value, int bit, bool on);
bool GetByteBit(uint8_t value, int bit);
// 16-bit quotient (cut to 16 bits) and remainder; a divisor of 0 gives 0 and 0.
void DivMod(uint32_t dividend, uint16_t divisor, uint16_t& result, uint16_t& remainder);

// ---- Searching and cutting ----------------------------------------------------
int PosLastChar(char ch, std::string_view text);
// Returns the part before the first delimiter and removes it and the delimiter from
// text; without a delimiter returns the whole text and empties it.
std::string Fetch(std::string& text, std::string_view delimiter, bool ignoreCase);
std::string FetchByChar(std::string& text, char delimiter, bool ignoreCase);
// The highest index not above highest whose element equals text; -1 when none.
int InStrArray(std::string_view text, const std::vector<std::string>& array, int highest);
std::string ExtractLeft(std::string_view text, size_t count);
std::string ExtractRight(std::string_view text, size_t count);
// The run of ASCII letters and digits holding the 1-based position; "" when that
// byte is neither (or the position is outside the text).
std::string ExtractWordAt(std::string_view text, size_t position);
int WordCount(std::string_view text);  // words between blanks, tabs and ';'
std::string Replicate(std::string_view text, size_t count);
void InverseString(std::string& text, size_t count);  // reverses the first count bytes
// '*' and '%' match any run (also empty), '?' one byte; bytes compare exactly.
bool WildCompare(std::string_view mask, std::string_view text);

// ---- Case, cleaning and layout -----------------------------------------------
std::string Uppercase(std::string_view text);
// The first letter of every run of letters and digits upper case, the others lower.
std::string ProperCase(std::string_view text);
std::string Trim(std::string_view text);  // bytes below 33 off both ends
std::string NoCRLF(std::string_view text);  // every "\r\n" removed
std::string NoAngleBrackets(std::string_view text);  // one enclosing "<" ">" pair removed
std::string ReplaceChar(std::string_view text, char from, char to);
// A character (a code point) as plain ASCII: control characters become a blank,
// accented Latin letters their base letter, other non-ASCII characters '_'.
char CleanChar(uint32_t codePoint);
// CleanChar over the UTF-8 characters of text (a byte that is no valid UTF-8 gives '_').
std::string CleanStr(std::string_view text);
std::string Filter(std::string_view text, std::string_view bytes);  // those bytes removed
// The German letters between code page 437 (OEM) and Windows-1252 (ANSI) byte values.
std::string AsciiToOem(std::string_view text);
std::string OemToAscii(std::string_view text);
std::string EncodeTabs(std::string_view text, size_t blanks);  // runs of n blanks to a tab
std::string DecodeTabs(std::string_view text, size_t blanks);  // a tab to n blanks
// Longer texts are cut to their first width bytes; shorter ones filled on the
// right (Left...) or on the left (Right...).
std::string LeftJustify(std::string_view text, size_t width);
std::string RightJustify(std::string_view text, size_t width);
std::string LeftJustifyCh(std::string_view text, char fill, size_t width);
std::string RightJustifyCh(std::string_view text, char fill, size_t width);
std::string Center(std::string_view text, size_t width);  // the odd blank goes right
std::string HexDump(std::string_view text);  // "41 0A " for "A\n"
std::string SoundEx(std::string_view word);  // "R163" for "Robert"; "" without letters

}  // namespace bv::isapi
