// Text codecs of the socket suite: Base64 (RFC 2045 alphabet), quoted-printable,
// RFC 2047 encoded words, header folding and a few MIME helpers.
//
// The servers use Base64Encode (Digest nonces) and Base64Decode (Basic
// credentials, nonces read back); the rest serves mail-style producers. All
// functions are pure except the file encoder, whose stream belongs to the caller.
// Texts are byte strings (std::string), any byte allowed.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace bv::net::Mimeutil {

// Standard Base64, "=" padded, no line breaks.
std::string Base64Encode(std::string_view text);

// Lenient decode that never fails: groups of four (a short last group padded
// with "="); "=" ends a group early but decoding goes on with the next group;
// any character outside the alphabet counts as value 63 (so line breaks produce
// bytes: pass single-line texts); a pad in position 1 or 2 counts as 0.
std::string Base64Decode(std::string_view text);

// Appends Base64 groups of text from position on (advanced by 3 per group) while
// output is shorter than maxLength.
void Base64EncodeEx(std::string_view text, size_t maxLength, size_t& position, std::string& output);

// Line-wise Base64 of a file: each call returns the next line of at most 72
// characters (54 bytes); more is true while the last read got whole groups.
// InitFileEncBase64 throws std::system_error when the file cannot be opened.
std::unique_ptr<std::istream> InitFileEncBase64(const std::string& fileName,
                                                std::ios::openmode mode = std::ios::in | std::ios::binary);
std::string DoFileEncBase64(std::istream& stream, bool& more);
void EndFileEncBase64(std::unique_ptr<std::istream>& stream);

// "=", bytes below 32 and above 126 as "=XX" (upper-case hex); no line limit.
std::string EncodeQuotedPrintable(std::string_view text);
// Reverses it: "=" CR LF is a soft break, "=XX" a byte, a "=" with fewer than two
// characters after it ends the output. Throws std::invalid_argument for "=" and a
// pair that is no hexadecimal number.
std::string DecodeQuotedPrintable(std::string_view text);
// Cuts a quoted-printable text longer than 76 characters into lines of at most
// 75 characters plus a soft break ("=" CRLF), never inside an escape.
std::string SplitQuotedPrintableString(std::string_view text);
// Quoted-printable with a soft break whenever a line would pass maxLineLength
// (no limit below 4); also escapes the bytes of extraChars.
std::string StrEncodeQP(std::string_view text, size_t maxLineLength, std::string_view extraChars = {});
// One piece of at most maxLength characters from position on (advanced past what
// was encoded); a full piece ends with "=". With spaceAsUnderscore a blank is
// written "_" (and "_" itself escaped), as encoded words need.
std::string StrEncodeQPEx(std::string_view text, size_t& position, size_t maxLength, std::string_view extraChars,
                          bool spaceAsUnderscore);

// Doubles a "." at the start and after every CRLF, in place.
void DotEscape(std::string& text);

// By extension, ignoring case: htm/html, gif, bmp, jpg/jpeg, txt; else octet-stream.
std::string FilenameToContentType(std::string_view fileName);

// True when a byte other than TAB, LF, CR and 32..126 occurs.
bool NeedsEncoding(std::string_view text);
bool NeedsEncodingPChar(const char* text);

// RFC 2047 encoded words "=?charset?B|Q?data?=" (charset written in lower case).
// With fold, words are cut to lines of at most maxLineLength characters (at
// least 25) and joined with CRLF TAB; otherwise one word. Throws
// std::invalid_argument for a charset of fewer than 4 characters or an encoding
// other than 'B' and 'Q' (either case).
std::string HdrEncodeInLine(std::string_view text, std::string_view extraChars, char encType,
                            size_t maxLineLength, bool fold, std::string_view charSet);

// Wraps text into lines of at most maxCol characters at breakChars found outside
// double quotes, inserting breakStr. A blank or TAB at a break is
// replaced by breakStr; another break character stays at the end of its line. A
// piece with no break point stays whole. Existing CRLFs start new lines.
std::string IcsWrapTextEx(std::string_view text, std::string_view breakStr, std::string_view breakChars,
                          size_t maxCol);
// Header lines: folded at blanks, TABs, "," and ";" into lines of at most 76
// characters, continuation lines starting with a TAB.
std::string FoldHdrLine(std::string_view text);
// The same with the caller's break characters and length.
std::string FoldString(std::string_view text, std::string_view breakChars, size_t maxCol);
// Every CRLF followed by TAB or blank becomes one blank.
std::string UnFoldHdrLine(std::string_view text);

}  // namespace bv::net::Mimeutil
