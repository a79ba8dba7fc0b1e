/*
 * Supplies the text pieces of the folder page: UTF-8 decoding, HTML and script escaping, size,
 * date and type texts, and the picture of each row. The htmlfolder helpers append straight into a
 * caller's string so the page builder can write rows in place; the public HtmlFolder functions
 * wrap the same helpers and return new strings for tests. Bad UTF-8 is never copied through: both
 * escapers turn it into U+FFFD.
 */
#include "engine/web/HTMLFolderText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "engine/shell/SharedRecords.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/ListingIcons.h"

namespace bv::web {
namespace htmlfolder {

// The next UTF-8 character of s at i: its code point, or -1 for a byte that starts
// none (i moves past what was read).
long nextCodePoint(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int extra = 0;
  long cp = 0;
  if (b < 0x80) {
    ++i;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    ++i;
    return -1;
  }
  // The lead byte and all its continuation bytes must lie inside s; a truncated character is
  // rejected.
  if (i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  // Overlong forms, surrogates and values past U+10FFFF are refused: C3 A9 gives 0x03 << 6 | 0x29
  // = 0xE9, but C0 80 gives 0, below the 0x80 minimum for two bytes.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // On any error only the lead byte is consumed, so the next call starts again at the following
    // byte.
    ++i;
    return -1;
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

// The local date and time packed as a file date: year since 1980, month, day, hour,
// minute, second / 2.
uint32_t packedTime(LocalClock& clock, int64_t seconds) {
  const LocalClock::Time t = clock.At(seconds);
  // The year field has seven bits, so years are clamped to 1980..2107; seconds are halved to fit
  // five bits.
  const auto year = static_cast<uint32_t>(std::clamp<int64_t>(t.year, 1980, 2107) - 1980);
  return (year << 25) | (static_cast<uint32_t>(t.month) << 21) | (static_cast<uint32_t>(t.day) << 16) |
         (static_cast<uint32_t>(t.hour) << 11) | (static_cast<uint32_t>(t.minute) << 5) |
         static_cast<uint32_t>(t.second / 2);
}

// n in decimal, with leading zeros up to width characters (a sign counts as one).
void putDigits(std::string& out, int64_t n, int width) {
  char b[24];
  // Negating through uint64_t gives the magnitude even for INT64_MIN. With n = -5 and width 4 the
  // output is "-005".
  const auto magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const size_t len = static_cast<size_t>(std::to_chars(b, b + sizeof b, magnitude).ptr - b);
  if (n < 0) out += '-';
  const size_t digits = static_cast<size_t>(std::max(width - (n < 0 ? 1 : 0), 0));
  if (len < digits) out.append(digits - len, '0');
  out.append(b, len);
}

// A size as the page shows it: the number, then its unit (integer division).
const char* sizeUnit(uint64_t size, uint64_t& shown) {
  // Each unit is used up to ten of the next one: 10240 shows as 10240B, while 20000 gives 20000 /
  // 1024 = 19KB.
  if (size <= 10240) {
    shown = size;
    return "B";
  }
  if (size <= 10485760) {
    shown = size / 1024;
    return "KB";
  }
  if (size <= 10737418240ULL) {
    shown = size / 1048576;
    return "MB";
  }
  shown = size / 1073741824;
  return "GB";
}

void appendSizeText(std::string& out, uint64_t size, bool isFolder) {
  if (isFolder) {
    // Written already escaped, as it goes straight into the page; HtmlFolderSizeText returns the
    // raw text instead.
    out += "&lt;folder&gt;";  // "<folder>", escaped
    return;
  }
  uint64_t shown = 0;
  const char* unit = sizeUnit(size, shown);
  char b[24];
  out.append(b, static_cast<size_t>(std::to_chars(b, b + sizeof b, shown).ptr - b));
  out += unit;
}

// The type text of an entry into out: "Virtual Folder", "File Folder", "File" or the
// upper-cased extension and " File".
void typeText(std::string& out, std::string_view name, bool isFolder, bool isVirtual) {
  out.clear();
  if (isVirtual) {
    out = "Virtual Folder";
  } else if (isFolder) {
    out = "File Folder";
  } else {
    // Only the text after the last dot counts, and only ASCII letters are upper-cased: "a.tar.gz"
    // gives "GZ File", while a name with no dot or a trailing dot gives "File".
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size()) {
      for (const char c : name.substr(dot + 1)) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      out += ' ';
    }
    out += "File";
  }
}

// "yyyy-mm-dd&nbsp;hh:mm:ss": the local date and time, its blank as "&nbsp;" (never
// shorter than 20 characters, so no padding is due).
void appendDate(std::string& out, LocalClock& clock, int64_t seconds) {
  const LocalClock::Time t = clock.At(seconds);
  // Years 0 to 9999 are written as four digits directly; others go through putDigits, which pads
  // to four and keeps a sign.
  if (t.year < 0 || t.year > 9999) {
    putDigits(out, t.year, 4);
  } else {
    const int y = static_cast<int>(t.year);
    const char year[4] = {static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                          static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10)};
    out.append(year, 4);
  }
  // Offsets into this template: month at 1, day at 4, hour at 12 after the six-byte "&nbsp;",
  // minute at 15, second at 18; two writes v / 10 and v % 10, so each field must be 0..99.
  char text[] = "-mm-dd&nbsp;hh:mm:ss";
  auto two = [&text](size_t at, int v) {
    text[at] = static_cast<char>('0' + v / 10);
    text[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(1, t.month);
  two(4, t.day);
  two(12, t.hour);
  two(15, t.minute);
  two(18, t.second);
  out.append(text, sizeof text - 1);
}

// Text as the page shows it: HTML-escaped (& < > " and every character outside ASCII
// as a numeric reference), blanks as "&nbsp;" when nbsp is set.
void appendEscaped(std::string& out, std::string_view text, bool nbsp) {
  size_t run = 0;  // start of the bytes that go in as they are
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const char* entity = nullptr;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case ' ': entity = nbsp ? "&nbsp;" : nullptr; break;
      default: break;
    }
    // Plain ASCII bytes, control characters included, are not copied one by one; they extend the
    // run that is flushed in one append before the next entity or at the end.
    if (entity == nullptr && static_cast<unsigned char>(c) < 0x80) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (entity != nullptr) {
      out += entity;
      ++i;
    } else {
      // nextCodePoint moves i past the whole character, so "é" (C3 A9) becomes "&#233;" and a byte
      // that starts no valid character becomes "&#65533;".
      const long cp = nextCodePoint(text, i);
      out += "&#";
      putDigits(out, cp < 0 ? 0xFFFD : cp, 1);
      out += ';';
    }
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

void appendShown(std::string& out, std::string_view text) { appendEscaped(out, text, true); }

// The pictures of the rows, by upper-cased extension; any other file is "binary".
const std::string& iconUrl(std::string_view name, bool isFolder) {
  const auto url = [](std::string_view file) { return std::string(kListingIconUrl) + std::string(file); };
  // Built once on the first call and shared by later calls, which return references to these
  // strings.
  static const std::string folder = url("folder.gif"), text = url("text.gif"), movie = url("movie.gif"),
                           sound = url("sound.gif"), image = url("image.gif"), binary = url("binary.gif");
  if (isFolder) return folder;
  static const std::pair<std::string_view, const std::string*> kIcons[] = {
      {"DOC", &text},   {"INI", &text},   {"TXT", &text},   {"ASP", &text},   {"HTM", &text},   {"HTML", &text},
      {"DHTML", &text}, {"PHP", &text},   {"PL", &text},    {"PY", &text},    {"PS", &text},    {"PHP3", &text},
      {"TEXT", &text},  {"MPG", &movie},  {"MPEG", &movie}, {"MOV", &movie},  {"FLI", &movie},  {"FLC", &movie},
      {"PPT", &movie},  {"WMV", &movie},  {"AVI", &movie},  {"WAV", &sound},  {"MP2", &sound},  {"MP3", &sound},
      {"WMA", &sound},  {"MID", &sound},  {"AU", &sound},   {"MIDI", &sound}, {"JPG", &image},  {"JPEG", &image},
      {"BMP", &image},  {"GIF", &image},  {"PCX", &image},  {"PIC", &image},  {"TGA", &image},  {"TIF", &image},
      {"TIFF", &image}, {"PNG", &image}};
  // An extension of up to 8 characters, upper-cased, as one number: one compare a picture.
  auto packed = [](std::string_view ext) {
    uint64_t n = 0;
    for (const char c : ext)
      n = n << 8 | static_cast<unsigned char>(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    return n;
  };
  static const auto kPacked = [&] {
    std::array<uint64_t, std::size(kIcons)> keys{};
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = packed(kIcons[i].first);
    return keys;
  }();
  const size_t dot = name.rfind('.');
  // Extensions longer than eight characters would shift bytes out of the 64-bit key, so they go
  // straight to binary; "photo.jpg" packs "JPG" and matches the image entry whatever its case.
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > 8) return binary;
  const uint64_t key = packed(name.substr(dot + 1));
  for (size_t i = 0; i < kPacked.size(); ++i)
    if (kPacked[i] == key) return *kIcons[i].second;
  return binary;
}

}  // namespace htmlfolder

using namespace htmlfolder;

// ---- pieces --------------------------------------------------------------------------------

std::string HtmlFolderEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  appendEscaped(out, text, false);
  return out;
}

std::string HtmlFolderScriptEscape(std::string_view text) {
  std::string escaped;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Letters, digits, blank, parentheses and '.' pass as they are; other printable ASCII gets a
      // backslash, and control bytes and DEL become \xNN.
      if (!(std::isalnum(c) || c == ' ' || c == '(' || c == ')' || c == '.')) {
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          escaped += b;
          ++i;
          continue;
        }
        escaped += '\\';
      }
      escaped += static_cast<char>(c);
      ++i;
      continue;
    }
    long cp = nextCodePoint(text, i);
    if (cp < 0) cp = 0xFFFD;
    char b[32];
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      std::snprintf(b, sizeof b, "\\u%04lx\\u%04lx", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(b, sizeof b, "\\u%04lx", cp);
    }
    escaped += b;
  }
  // The JavaScript-escaped text then goes through shell::ConvertLineURL, the same percent-encoding
  // the page's links use.
  return shell::ConvertLineURL(escaped);
}

std::string HtmlFolderSizeText(uint64_t size, bool isFolder) {
  if (isFolder) return "<folder>";
  uint64_t shown = 0;
  const char* unit = sizeUnit(size, shown);
  return std::to_string(shown) + unit;
}

std::string HtmlFolderShorten(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);  // no more characters than bytes
  // Counted in characters, so a cut never splits one.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    nextCodePoint(text, i);
  }
  if (width >= starts.size()) return std::string(text);
  // The result keeps head characters, "..", then tail characters: width 10 on a 12-character name
  // keeps 4 + 2 + 4 = 10, and width 11 keeps 4 + 2 + 5.
  const size_t head = width / 2 >= 1 ? width / 2 - 1 : 0;
  const size_t tail = head + (width % 2);
  std::string out(text.substr(0, starts[head]));
  out += "..";
  out += text.substr(starts[starts.size() - tail]);
  return out;
}

std::string HtmlFolderIcon(std::string_view name, bool isFolder) { return iconUrl(name, isFolder); }

std::string HtmlFolderTypeText(std::string_view name, bool isFolder, bool isVirtual) {
  std::string out;
  typeText(out, name, isFolder, isVirtual);
  return out;
}

std::string HtmlFolderDisplayName(const std::string& name, bool quota, const std::vector<std::string>& userNames) {
  if (!quota) return name;
  const size_t at = name.rfind('@');
  if (at == std::string::npos) return name;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < at) return name.substr(0, at);
  const std::string owner = name.substr(at + 1, dot - at - 1);
  for (const std::string& user : userNames) {
    if (shell::SameText(user, owner)) return name.substr(0, at) + name.substr(dot);
  }
  return name;
}

}  // namespace bv::web
