/*
 * MIME text codecs: base64 and quoted-printable coding, RFC 2047 encoded words for header values,
 * header folding and unfolding, SMTP dot escaping and an extension-to-content-type map.
 * encodeGroup encodes base64 groups and qpToken quoted-printable tokens; qpPiece builds
 * length-limited pieces from those tokens for HdrEncodeInLine and StrEncodeQPEx, with a position
 * the caller carries from piece to piece. File base64 takes three calls: open a stream, read one
 * 72-character line per call while more is set, then release the stream.
 */
#include "engine/net/codecs/Mimeutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace bv::net::Mimeutil {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";
constexpr uint8_t kPad = 64;
constexpr uint8_t kOther = 63;  // what a character outside the alphabet decodes to

// Built at compile time: every byte first maps to kOther, then the 64 alphabet letters get their
// index and '=' gets kPad, so decoding needs no range checks.
struct DecodeTable {
  uint8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = kOther;
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    v[static_cast<uint8_t>('=')] = kPad;
  }
};
constexpr DecodeTable kDecode;

void encodeGroup(const unsigned char* in, size_t n, std::string& out) {
  // n is 1 to 3; missing bytes count as zero and their characters become '='. Example: "M" (0x4D)
  // gives 0x4D0000 and encodes as "TQ==".
  uint32_t v = uint32_t(in[0]) << 16 | (n > 1 ? uint32_t(in[1]) << 8 : 0) | (n > 2 ? uint32_t(in[2]) : 0);
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out += n > 2 ? kAlphabet[v & 63] : '=';
}

void appendEscape(unsigned char c, std::string& out) {
  out += '=';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool needsQPEscape(unsigned char c, std::string_view extra) {
  // Escaped bytes are '=', control bytes, bytes above 126 and every byte listed in extra; a space
  // passes unescaped.
  return c == '=' || c < 32 || c > 126 || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// One quoted-printable token starting at text[pos]: a byte, or with keepUtf8 a
// whole UTF-8 sequence, so that no piece ends inside a character. Returns the
// number of input bytes it covers.
size_t qpToken(std::string_view text, size_t pos, std::string_view extra, bool spaceAsUnderscore, bool keepUtf8,
               std::string& token) {
  token.clear();
  size_t len = 1;
  // A lead byte of 0xC0 or above gathers up to three following continuation bytes (top bits 10),
  // so a token covers at most 4 input bytes.
  if (keepUtf8 && static_cast<unsigned char>(text[pos]) >= 0xC0)
    while (pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80 && len < 4) ++len;
  for (size_t i = pos; i < pos + len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // With spaceAsUnderscore (header Q encoding) a space becomes '_', and a literal '_' must then
    // be escaped as "=5F".
    if (spaceAsUnderscore && c == ' ')
      token += '_';
    else if (needsQPEscape(c, extra) || (spaceAsUnderscore && c == '_'))
      appendEscape(c, token);
    else
      token += static_cast<char>(c);
  }
  return len;
}

// Encodes from position on while the piece stays within maxLength (one place
// kept for the soft break "=" when softBreak). Stops early only when full.
std::string qpPiece(std::string_view text, size_t& position, size_t maxLength, std::string_view extra,
                    bool spaceAsUnderscore, bool softBreak, bool keepUtf8) {
  // With less than 4, an escape "=XX" plus the soft break would not fit.
  if (maxLength < 4) maxLength = 4;
  size_t room = softBreak ? maxLength - 1 : maxLength;
  std::string piece, token;
  while (position < text.size()) {
    size_t used = qpToken(text, position, extra, spaceAsUnderscore, keepUtf8, token);
    // A token that would overflow starts the next piece, unless the piece is still empty. A single
    // token longer than the room is taken whole, so every call advances.
    if (piece.size() + token.size() > room && !piece.empty()) {
      if (softBreak) piece += '=';
      return piece;
    }
    piece += token;
    position += used;
  }
  return piece;
}

bool isUtf8(std::string_view lowerCharSet) { return lowerCharSet == "utf-8" || lowerCharSet == "utf8"; }

}  // namespace

std::string Base64Encode(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Example: 4 input bytes make one full group and one group of 1, 8 characters in all.
  for (size_t i = 0; i < text.size(); i += 3) encodeGroup(p + i, std::min<size_t>(3, text.size() - i), out);
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    char c[4];
    uint8_t v[4];
    for (size_t k = 0; k < 4; ++k) {
      // Missing characters of a short last group read as '=', so a trailing partial group decodes
      // as if it were padded.
      c[k] = i + k < text.size() ? text[i + k] : '=';
      v[k] = kDecode.v[static_cast<uint8_t>(c[k])];
    }
    // A '=' in either of the first two places counts as zero bits, so the group still yields one
    // byte.
    uint8_t v0 = v[0] == kPad ? 0 : v[0];
    uint8_t v1 = v[1] == kPad ? 0 : v[1];
    out += static_cast<char>((v0 << 2) | (v1 >> 4));
    // A '=' in place 3 or 4 ends the group after one or two bytes. The loop goes on, so padding in
    // the middle of the text does not stop decoding.
    if (c[2] == '=') continue;
    out += static_cast<char>(((v1 & 15) << 4) | (v[2] >> 2));
    if (c[3] == '=') continue;
    out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

void Base64EncodeEx(std::string_view text, size_t maxLength, size_t& position, std::string& output) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // A group started below maxLength adds all 4 characters, so output can pass maxLength by up to
  // 3. position moves by whole groups and ends past the text size after a short last group.
  while (output.size() < maxLength && position < text.size()) {
    encodeGroup(p + position, std::min<size_t>(3, text.size() - position), output);
    position += 3;
  }
}

std::unique_ptr<std::istream> InitFileEncBase64(const std::string& fileName, std::ios::openmode mode) {
  auto stream = std::make_unique<std::ifstream>(fileName, mode | std::ios::in | std::ios::binary);
  if (!stream->is_open()) {
    // The standard does not require ifstream to set errno, so ENOENT is reported when errno is 0.
    int e = errno != 0 ? errno : ENOENT;
    throw std::system_error(e, std::generic_category(), "cannot open " + fileName);
  }
  return stream;
}

std::string DoFileEncBase64(std::istream& stream, bool& more) {
  std::string line;
  more = false;
  unsigned char group[3];
  for (int g = 0; g < 18; ++g) {  // 18 groups: 54 bytes, 72 characters
    stream.read(reinterpret_cast<char*>(group), 3);
    size_t n = static_cast<size_t>(stream.gcount());
    if (n > 0) encodeGroup(group, n, line);
    // more tells whether the last group read was full. A stream ending exactly after a full line
    // is found only at the next call, which returns an empty line.
    more = n == 3;
    if (n < 3) break;
  }
  return line;
}

void EndFileEncBase64(std::unique_ptr<std::istream>& stream) { stream.reset(); }

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (needsQPEscape(c, {}))
      appendEscape(c, out);
    else
      out += ch;
  }
  return out;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    // A '=' as the last character is dropped.
    if (i + 1 >= text.size()) break;  // "=" at the end
    // Only "=\r" or "=\r\n" counts as a soft break; any other pair after '=' is read as hex
    // digits.
    if (text[i + 1] == '\r') {         // soft line break
      i += (i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
      continue;
    }
    // A '=' with only one character left drops both of them.
    if (i + 2 >= text.size()) break;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0)
      throw std::invalid_argument("'" + std::string(text.substr(i + 1, 2)) + "' is not a valid hexadecimal value");
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

std::string SplitQuotedPrintableString(std::string_view text) {
  // Lines of at most 76 characters stay whole. Longer text gets a soft break every 75 characters,
  // so each line with its "=" is 76 long.
  if (text.size() <= 76) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (text.size() - pos > 76) {
    size_t cut = 75;
    // An "=XX" escape that would straddle the cut moves whole to the next line: if '=' is the 75th
    // or 74th character, the cut moves before it.
    if (text[pos + cut - 1] == '=')
      cut -= 1;
    else if (text[pos + cut - 2] == '=')
      cut -= 2;
    out.append(text.substr(pos, cut));
    out += "=\r\n";
    pos += cut;
  }
  out.append(text.substr(pos));
  return out;
}

std::string StrEncodeQP(std::string_view text, size_t maxLineLength, std::string_view extraChars) {
  std::string out, token;
  size_t lineLen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    qpToken(text, i, extraChars, false, false, token);
    // Below 4 no breaks are made. Otherwise one column stays free for the soft break "=", so a
    // limit of 76 leaves up to 75 encoded characters per line.
    if (maxLineLength >= 4 && lineLen + token.size() > maxLineLength - 1) {
      out += "=\r\n";
      lineLen = 0;
    }
    out += token;
    lineLen += token.size();
  }
  return out;
}

std::string StrEncodeQPEx(std::string_view text, size_t& position, size_t maxLength, std::string_view extraChars,
                          bool spaceAsUnderscore) {
  // Soft break on, UTF-8 grouping off; the caller keeps position and calls again until it reaches
  // text.size().
  return qpPiece(text, position, maxLength, extraChars, spaceAsUnderscore, true, false);
}

void DotEscape(std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // A '.' at the start of the text or right after CRLF is doubled, as SMTP data needs so that a
    // lone "." line is not read as the end.
    if (text[i] == '.' && (i == 0 || (i >= 2 && text[i - 2] == '\r' && text[i - 1] == '\n'))) out += '.';
    out += text[i];
  }
  text.swap(out);
}

std::string FilenameToContentType(std::string_view fileName) {
  // Only the part after the last slash or backslash counts, so a dot in a directory name is
  // ignored; the extension compares in any letter case.
  size_t slash = fileName.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = base.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : base.substr(dot + 1)) ext += lowerAscii(c);
  if (ext == "htm" || ext == "html") return "text/html";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

bool NeedsEncoding(std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Tab, CR, LF and printable ASCII pass; any other byte means the text must be encoded.
    if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 126))) return true;
  }
  return false;
}

bool NeedsEncodingPChar(const char* text) { return text != nullptr && NeedsEncoding(std::string_view(text)); }

std::string HdrEncodeInLine(std::string_view text, std::string_view extraChars, char encType, size_t maxLineLength,
                            bool fold, std::string_view charSet) {
  // Only the length of the charset is checked, not its name.
  if (charSet.size() < 4)
    throw std::invalid_argument("Function 'HdrEncodeInLine', invalid CharSet: " + std::string(charSet));
  char enc = encType == 'b' ? 'B' : encType == 'q' ? 'Q' : encType;
  if (enc != 'B' && enc != 'Q')
    throw std::invalid_argument(std::string("Function 'HdrEncodeInLine', invalid EncType: ") + encType);
  if (text.empty()) return {};
  std::string cs;
  for (char c : charSet) cs += lowerAscii(c);
  const std::string prefix = "=?" + cs + "?" + enc + "?";
  const std::string suffix = "?=";
  // "?" would end an encoded word early; "=" and "_" are escaped by the Q coder.
  const std::string extra = std::string(extraChars) + "?\t";
  const bool keepUtf8 = isUtf8(cs);

  if (!fold) {
    size_t pos = 0;
    // Unfolded, the whole text becomes one encoded word of any length.
    std::string data =
        enc == 'B' ? Base64Encode(text) : qpPiece(text, pos, std::string::npos, extra, true, false, false);
    return prefix + data + suffix;
  }
  if (maxLineLength < 25) maxLineLength = 25;
  size_t overhead = prefix.size() + suffix.size();
  // Example: "utf-8" with 'B' gives the prefix "=?utf-8?B?" (10 characters) and the suffix (2), so
  // at 76 columns the room is 64.
  size_t room = maxLineLength > overhead + 4 ? maxLineLength - overhead : 4;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string data;
    if (enc == 'B') {
      // Whole groups only: a room of 64 takes 48 bytes, which encode to 64 characters; at least
      // one group is always taken.
      size_t take = std::max<size_t>(1, room / 4) * 3;
      size_t end = std::min(text.size(), pos + take);
      if (keepUtf8)  // never cut inside a character
        while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      data = Base64Encode(text.substr(pos, end - pos));
      pos = end;
    } else {
      data = qpPiece(text, pos, room, extra, true, false, keepUtf8);
    }
    // Every encoded word after the first starts a continuation line beginning with a tab.
    if (!out.empty()) out += "\r\n\t";
    out += prefix + data + suffix;
  }
  return out;
}

std::string IcsWrapTextEx(std::string_view text, std::string_view breakStr, std::string_view breakChars,
                          size_t maxCol) {
  constexpr size_t kNone = std::string::npos;
  // Only the part of breakStr after its last '\n' counts toward the new line; for "\r\n\t" that is
  // 1.
  size_t indent = breakStr.size();  // what the break adds to the next line
  size_t nl = breakStr.rfind('\n');
  if (nl != std::string_view::npos) indent = breakStr.size() - nl - 1;

  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t lineLen = 0;
  size_t lineMin = 0;  // a break must leave more than this on its line
  size_t breakAt = kNone;
  bool replace = false;  // the break replaces a blank instead of following a character
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An existing CRLF passes through and starts a fresh line with no pending break point.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      lineLen = 0;
      lineMin = 0;
      breakAt = kNone;
      continue;
    }
    out += c;
    ++lineLen;
    // Break characters between double quotes are ignored, so a quoted string is never split.
    if (c == '"') quoted = !quoted;
    if (lineLen > maxCol && breakAt != kNone) {
      if (replace)
        out.replace(breakAt, 1, breakStr);
      else
        out.insert(breakAt, breakStr);
      // lineLen restarts as the indent plus the characters already written after the break.
      size_t rest = breakAt + breakStr.size();
      lineLen = indent + (out.size() - rest);
      // The next break must leave more than the indent on its line, so a break never yields a line
      // holding only the indent.
      lineMin = indent;
      breakAt = kNone;
    }
    if (!quoted && c != '"' && breakChars.find(c) != std::string_view::npos) {
      bool blank = c == ' ' || c == '\t';
      size_t before = blank ? lineLen - 1 : lineLen;  // length of the line the break would end
      // An over-long word with no earlier break point still ends its line here.
      if (before > lineMin && (before <= maxCol || breakAt == kNone)) {
        // A blank break point is the blank itself, which the break replaces. Any other break
        // character stays at the end of its line, and the break goes after it.
        breakAt = blank ? out.size() - 1 : out.size();
        replace = blank;
      }
    }
  }
  return out;
}

std::string FoldString(std::string_view text, std::string_view breakChars, size_t maxCol) {
  return IcsWrapTextEx(text, "\r\n\t", breakChars, maxCol);
}

// Headers fold at 76 columns, after blanks, commas or semicolons.
std::string FoldHdrLine(std::string_view text) { return FoldString(text, " \t,;", 76); }

std::string UnFoldHdrLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // CRLF followed by a tab or a space is replaced by a single space.
    if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == '\t' || text[i + 2] == ' ')) {
      out += ' ';
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace bv::net::Mimeutil
