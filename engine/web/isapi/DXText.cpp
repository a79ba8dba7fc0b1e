/*
 * Byte-string helpers, most of them standalone or forwarding to the engine's shell text and path
 * helpers. Fetch and FetchByChar share two internal helpers: findText searches with or without
 * ASCII case folding, and fetchAt cuts the found head off the caller's string. CleanStr decodes
 * UTF-8 by hand and passes each code point to CleanChar, which looks up accented letters in
 * kLatin1Base. SoundEx uses soundCode, and AsciiToOem and OemToAscii run one pair of byte tables
 * in opposite directions through mapBytes.
 */
#include "engine/web/isapi/DXText.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"

namespace bv::isapi {
namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A case-insensitive search is a plain scan that compares each window with SameText; an empty part
// is found at 0, as std::string_view::find would find it.
size_t findText(std::string_view text, std::string_view part, bool ignoreCase) {
  if (!ignoreCase) return text.find(part);
  if (part.empty()) return 0;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (shell::SameText(text.substr(i, part.size()), part)) return i;
  return std::string_view::npos;
}

std::string fetchAt(std::string& text, size_t at, size_t delimiterSize) {
  // Without a delimiter the whole text is returned and the caller's string is left empty, so a
  // loop of Fetch calls comes to an end.
  if (at == std::string::npos) return std::exchange(text, std::string());
  std::string head = text.substr(0, at);
  // The delimiter is erased with the head, so the next Fetch starts right after it: "a,b,c" with
  // "," gives "a" and leaves "b,c".
  text.erase(0, at + delimiterSize);
  return head;
}

// Accented Latin-1 letters U+00C0..U+00FF and their base letters ('\0' for the two
// signs among them).
constexpr char kLatin1Base[] =
    "AAAAAAACEEEEIIII"  // C0-CF
    "DNOOOOO\0OUUUUYTs"  // D0-DF (D7 multiplication sign)
    "aaaaaaaceeeeiiii"  // E0-EF
    "dnooooo\0ouuuuyty";  // F0-FF (F7 division sign)

uint8_t soundCode(char upper) {
  switch (upper) {
    case 'B': case 'F': case 'P': case 'V': return 1;
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return 2;
    case 'D': case 'T': return 3;
    case 'L': return 4;
    case 'M': case 'N': return 5;
    case 'R': return 6;
    default: return 0;  // vowels, Y, H, W
  }
}

}  // namespace

// ---- Used by the extension host ----------------------------------------------

std::string Lowercase(std::string_view text) { return shell::LowerCase(text); }

int QuickPos(std::string_view sub, std::string_view text) {
  // The empty checks give 0 where find would report index 0 for an empty sub; a found index is
  // turned into a 1-based position.
  if (sub.empty() || text.empty() || sub.size() > text.size()) return 0;
  size_t at = text.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int CharPos(char ch, std::string_view text) {
  size_t at = text.find(ch);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string IntegerToString(int64_t value) { return shell::IntToText(value); }

void FastMove(const void* source, void* destination, size_t count) {
  if (count > 0) std::memmove(destination, source, count);
}

void FillChar2(void* destination, int64_t count, unsigned char value) {
  // count is signed, so only a positive count is cast to size_t and reaches memset.
  if (count >= 1) std::memset(destination, value, static_cast<size_t>(count));
}

bool isNumericString(std::string_view text) {
  // Only the set of bytes is checked, not their order, so "1-.2" and "" both pass.
  return std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || c == '-' || c == '.'; });
}

std::string ToUnixSlashes(std::string_view text) { return shell::BackslashesToSlashes(text); }

// ---- Characters and numbers ------------------------------------------------------

bool IsCharAlphaNumeric(char c) { return isAsciiLetter(c) || isDigit(c); }
bool IsCharAlpha(char c) { return isAsciiLetter(c); }
bool IsNumeric(char c) { return isDigit(c); }
bool IsWildCard(std::string_view text) { return text.find_first_of("*?%") != std::string_view::npos; }
int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t StringToInteger(std::string_view text) { return shell::StrToInt64Def(text, 0); }

std::string IntToCommaStr(int64_t value) {
  // The magnitude is taken in unsigned arithmetic so INT64_MIN has a positive form. A comma goes
  // before each digit that starts a group of three counted from the right: "1234567" gets one
  // before index 1 (six digits left) and index 4 (three left), giving "1,234,567".
  std::string digits = shell::UIntToText(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string BinaryToString(uint8_t value) {
  std::string out(8, '0');
  for (int i = 0; i < 8; ++i)
    if (value & (0x80 >> i)) out[static_cast<size_t>(i)] = '1';
  return out;
}

uint8_t StringToBinary(std::string_view text) {
  uint8_t value = 0;
  // Each shift pushes the oldest bit out of the byte, so only the last eight characters remain:
  // "1000000001" gives 1.
  for (char c : text) value = static_cast<uint8_t>((value << 1) | (c == '1' ? 1 : 0));
  return value;
}

uint8_t HiByteOfWord(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint16_t MakeBytesToWord(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

void SwapMove(uint16_t value, void* destination) {
  // memcpy lets destination be unaligned. On a little-endian machine the two bytes land most
  // significant first, so 0x1234 is stored as 12 34.
  uint16_t swapped = __builtin_bswap16(value);
  std::memcpy(destination, &swapped, sizeof swapped);
}

uint32_t SwapDWord(uint32_t value) { return __builtin_bswap32(value); }

uint16_t LRot16(uint16_t value, unsigned count) {
  count %= 16;
  // A zero count returns the value unchanged, which also keeps the shift by 16 - count below the
  // width.
  return count == 0 ? value : static_cast<uint16_t>(value << count | value >> (16 - count));
}
// Rotating right by c is rotating left by 16 - c mod 16. RRot16(0x0001, 1) = LRot16(0x0001, 15) =
// 0x8000, and a count of 0 gives 16, which LRot16 reduces back to 0.
uint16_t RRot16(uint16_t value, unsigned count) { return LRot16(value, 16 - count % 16); }
uint32_t LRot32(uint32_t value, unsigned count) {
  count %= 32;
  return count == 0 ? value : value << count | value >> (32 - count);
}
uint32_t RRot32(uint32_t value, unsigned count) { return LRot32(value, 32 - count % 32); }

template <typename T>
void setBit(T& value, int bit, bool on) {
  // Bit numbers run from 1 to the width, so bit 1 is mask 1 and, for uint32_t, bit 32 is mask
  // 0x80000000.
  if (bit < 1 || bit > static_cast<int>(sizeof(T) * 8)) return;
  T mask = static_cast<T>(T{1} << (bit - 1));
  value = on ? static_cast<T>(value | mask) : static_cast<T>(value & ~mask);
}
template <typename T>
bool getBit(T value, int bit) {
  return bit >= 1 && bit <= static_cast<int>(sizeof(T) * 8) && ((value >> (bit - 1)) & 1) != 0;
}
void SetLongBit(uint32_t& value, int bit, bool on) { setBit(value, bit, on); }
bool GetLongBit(uint32_t value, int bit) { return getBit(value, bit); }
void SetWordBit(uint16_t& value, int bit, bool on) { setBit(value, bit, on); }
bool GetWordBit(uint16_t value, int bit) { return getBit(value, bit); }
void SetByteBit(uint8_t& value, int bit, bool on) { setBit(value, bit, on); }
bool GetByteBit(uint8_t value, int bit) { return getBit(value, bit); }

void DivMod(uint32_t dividend, uint16_t divisor, uint16_t& result, uint16_t& remainder) {
  if (divisor == 0) {
    result = remainder = 0;
    return;
  }
  // The quotient is cut to 16 bits: 70000 / 1 gives 70000 - 65536 = 4464.
  result = static_cast<uint16_t>(dividend / divisor);
  remainder = static_cast<uint16_t>(dividend % divisor);
}

// ---- Searching and cutting ----------------------------------------------------

int PosLastChar(char ch, std::string_view text) {
  size_t at = text.rfind(ch);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string Fetch(std::string& text, std::string_view delimiter, bool ignoreCase) {
  if (delimiter.empty()) return std::exchange(text, std::string());
  return fetchAt(text, findText(text, delimiter, ignoreCase), delimiter.size());
}

std::string FetchByChar(std::string& text, char delimiter, bool ignoreCase) {
  return Fetch(text, std::string_view(&delimiter, 1), ignoreCase);
}

int InStrArray(std::string_view text, const std::vector<std::string>& array, int highest) {
  // The scan starts at the smaller of highest and the last index and walks down, so the highest
  // match wins; an empty array or a negative highest gives -1 at once.
  int last = std::min(highest, static_cast<int>(array.size()) - 1);
  for (int i = last; i >= 0; --i)
    if (array[static_cast<size_t>(i)] == text) return i;
  return -1;
}

std::string ExtractLeft(std::string_view text, size_t count) { return std::string(text.substr(0, count)); }

std::string ExtractRight(std::string_view text, size_t count) {
  // A count at least as large as the text returns the whole text instead of cutting at a negative
  // offset.
  return std::string(count >= text.size() ? text : text.substr(text.size() - count));
}

std::string ExtractWordAt(std::string_view text, size_t position) {
  // position is 1-based. From the byte it names, the run is widened left and right while the bytes
  // are letters or digits.
  if (position < 1 || position > text.size() || !IsCharAlphaNumeric(text[position - 1])) return {};
  size_t first = position - 1, last = position - 1;
  while (first > 0 && IsCharAlphaNumeric(text[first - 1])) --first;
  while (last + 1 < text.size() && IsCharAlphaNumeric(text[last + 1])) ++last;
  return std::string(text.substr(first, last - first + 1));
}

int WordCount(std::string_view text) {
  int words = 0;
  bool inWord = false;
  for (char c : text) {
    bool separator = c == ' ' || c == '\t' || c == ';';
    // A word is counted where a non-separator follows a separator or the start, so "a;;b c" counts
    // 3 and a run of separators adds nothing.
    if (!separator && !inWord) ++words;
    inWord = !separator;
  }
  return words;
}

std::string Replicate(std::string_view text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out.append(text);
  return out;
}

void InverseString(std::string& text, size_t count) {
  // count is clamped to the size, so a large count reverses the whole text.
  std::reverse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(count, text.size())));
}

bool WildCompare(std::string_view mask, std::string_view text) {
  // Iterative match with one back-track point: the last '*' seen.
  size_t m = 0, t = 0, starMask = std::string_view::npos, starText = 0;
  // With mask "a*c" and text "abbc": 'a' matches; the star records mask 1 and text 1; 'b' fails
  // against 'c' twice, and each failure retries with the star covering one more byte; then 'c'
  // matches and the mask ends together with the text.
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == '*' || mask[m] == '%')) {
      starMask = m++;
      starText = t;
    } else if (m < mask.size() && (mask[m] == '?' || mask[m] == text[t])) {
      ++m;
      ++t;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && (mask[m] == '*' || mask[m] == '%')) ++m;
  // Stars left at the end of the mask match the empty rest, so "ab*" matches "ab".
  return m == mask.size();
}

// ---- Case, cleaning and layout -----------------------------------------------

std::string Uppercase(std::string_view text) { return shell::UpperCase(text); }

std::string ProperCase(std::string_view text) {
  std::string out(text);
  bool start = true;
  for (char& c : out) {
    if (IsCharAlphaNumeric(c)) {
      // Digits also count as word characters, so "hello-WORLD 3rd" becomes "Hello-World 3rd".
      c = start ? shell::ToUpperAscii(c) : shell::ToLowerAscii(c);
      start = false;
    } else {
      start = true;
    }
  }
  return out;
}

// The comparison is on the unsigned value, so bytes from 128 up are kept.
std::string Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) < 33) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 33) text.remove_suffix(1);
  return std::string(text);
}

std::string NoCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the "\r\n" pair is dropped, by skipping both bytes; a lone '\r' or '\n' stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string NoAngleBrackets(std::string_view text) {
  // Brackets are stripped only when both ends hold them, and only one pair: "<<a>>" gives "<a>".
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

std::string ReplaceChar(std::string_view text, char from, char to) { return shell::ReplaceEveryChar(text, from, to); }

char CleanChar(uint32_t codePoint) {
  // Control codes 0..31 and 127..159 become a blank; 160..191 and the two signs at D7 and F7 fall
  // through to '_'.
  if (codePoint < 32 || (codePoint >= 127 && codePoint < 160)) return ' ';
  if (codePoint < 127) return static_cast<char>(codePoint);
  if (codePoint >= 0xC0 && codePoint <= 0xFF) {
    char base = kLatin1Base[codePoint - 0xC0];
    if (base != '\0') return base;
  }
  return '_';
}

std::string CleanStr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4. A
    // continuation byte, or a byte of 0xF8 or above, gives 0 and counts as invalid.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, which CleanChar
      // turns into 'e'.
      cp = cp << 6 | (next & 0x3F);
    }
    out += valid ? CleanChar(cp) : '_';
    // After a bad sequence only one byte is skipped, so the next byte is tried as a new lead byte.
    i += valid ? length : 1;
  }
  return out;
}

std::string Filter(std::string_view text, std::string_view bytes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (bytes.find(c) == std::string_view::npos) out += c;
  return out;
}

namespace {
constexpr unsigned char kOem[] = {132, 129, 142, 148, 153, 154, 225};
constexpr unsigned char kAnsi[] = {228, 252, 196, 246, 214, 220, 223};

std::string mapBytes(std::string_view text, const unsigned char* from, const unsigned char* to) {
  std::string out(text);
  for (char& c : out)
    for (size_t k = 0; k < sizeof kOem; ++k)
      if (static_cast<unsigned char>(c) == from[k]) {
        // The first matching pair wins and the loop stops, so a byte is mapped once per call and
        // never mapped back.
        c = static_cast<char>(to[k]);
        break;
      }
  return out;
}
}  // namespace

std::string AsciiToOem(std::string_view text) { return mapBytes(text, kOem, kAnsi); }
std::string OemToAscii(std::string_view text) { return mapBytes(text, kAnsi, kOem); }

std::string EncodeTabs(std::string_view text, size_t blanks) {
  // With zero blanks the empty run would match at every position without moving forward, so the
  // text is returned as is.
  if (blanks == 0) return std::string(text);
  std::string run(blanks, ' '), out;
  for (size_t i = 0; i < text.size();) {
    // Runs are taken from left to right, not at tab stops: with blanks 4, six blanks become a tab
    // followed by two blanks.
    if (text.substr(i, blanks) == run) {
      out += '\t';
      i += blanks;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Each tab becomes the given number of blanks, whatever its column.
std::string DecodeTabs(std::string_view text, size_t blanks) {
  std::string out;
  for (char c : text)
    if (c == '\t')
      out.append(blanks, ' ');
    else
      out += c;
  return out;
}

std::string LeftJustifyCh(std::string_view text, char fill, size_t width) {
  // Cutting to width first keeps width - size from going below zero.
  std::string out(text.substr(0, width));
  out.append(width - out.size(), fill);
  return out;
}

std::string RightJustifyCh(std::string_view text, char fill, size_t width) {
  std::string out(text.substr(0, width));
  out.insert(0, width - out.size(), fill);
  return out;
}

std::string LeftJustify(std::string_view text, size_t width) { return LeftJustifyCh(text, ' ', width); }
std::string RightJustify(std::string_view text, size_t width) { return RightJustifyCh(text, ' ', width); }

std::string Center(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  // The smaller half goes on the left: "ab" in width 5 gets one blank before it and two after.
  size_t left = (width - out.size()) / 2;
  out.insert(0, left, ' ');
  out.append(width - out.size(), ' ');
  return out;
}

std::string HexDump(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte becomes two upper-case hex digits and a blank, so three bytes come out for every
  // byte in.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
    out += ' ';
  }
  return out;
}

std::string SoundEx(std::string_view word) {
  std::string out;
  uint8_t previous = 0;
  for (char raw : word) {
    if (!isAsciiLetter(raw)) continue;
    char c = shell::ToUpperAscii(raw);
    uint8_t code = soundCode(c);
    if (out.empty()) {
      // The first letter is kept as a letter, but its code still becomes previous, so a following
      // letter with the same code is skipped: "Pfister" gives "P236", not "P123".
      out += c;
    } else if (code != 0 && code != previous) {
      out += static_cast<char>('0' + code);
      if (out.size() == 4) break;
    }
    // H and W do not part two letters of one code; vowels do.
    if (c != 'H' && c != 'W') previous = code;
  }
  // When fewer than three codes were found, zeros fill the rest: "Lee" gives "L000".
  if (!out.empty()) out.append(4 - out.size(), '0');
  return out;
}

}  // namespace bv::isapi
