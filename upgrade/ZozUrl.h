// URL splitting and escaping for the outbound HTTP client.
//
// Pure text functions: no I/O, no shared state, callable from any thread.
// Strings are byte strings (UTF-8 in practice); escapes work on bytes.
#pragma once

#include <string>
#include <string_view>

namespace zoz {

// The parts of a URL after escape decoding (%XX becomes the byte).
struct URLParts {
  std::string scheme;    // lower case, e.g. "http"
  std::string hostName;
  std::string urlPath;   // starts with "/" when present, may be empty
  std::string username;
  std::string password;
  std::string extraInfo; // query and fragment, starting with "?" or "#"
  int port = 0;          // explicit port or the scheme's default
  // Path and extra part as written (escapes kept): what goes on the wire.
  std::string rawPath, rawExtra;
};

// Splits a URL. Text without "://" is read as "http://" followed by the text.
// Each part has a length limit (scheme 32, host 256, user name and password
// 128 each, path and extra part 2048 each); a longer part, an empty host on a
// network scheme or a bad port fails. On failure `out` is left unchanged.
bool ParseURL(std::string_view url, URLParts& out);

// The host of `url`, or empty text when it cannot be split.
std::string URLToHostName(std::string_view url);

// The last name of a path or URL: text after the last '/', '\' or ':'.
std::string URLToFileName(std::string_view text);

// Writes bytes below 0x20, at or above 0x80 and the characters
// blank # % * + < > as %XX (upper-case hex); all else is copied.
std::string URLEncode(std::string_view s);

// '+' becomes a blank; %XX becomes its byte when XX is hex for 1..255; a '%'
// followed by anything else (or %00) drops the three characters.
std::string URLDecode(std::string_view s);

// Makes a path or query as written fit for a request line: bytes that may not
// stand there (controls, blank, 0x80 and above, " < > \ ^ ` { | }) become %XX;
// existing %XX escapes and the reserved characters are kept.
std::string EncodeRequestPath(std::string_view path);

enum class ZozSplitStrSide { LEFT, RIGHT };
struct ZozSplitKeep {
  bool left = false;   // append the separator to Left
  bool right = false;  // put the separator in front of Right
};

// Splits `s` at the first `sep`. Not found: the whole text goes to the side
// named by `notFound`, the other side is empty. Answers whether `sep` was found.
bool SplitStr(std::string_view sep, std::string_view s, std::string& left, std::string& right,
              ZozSplitStrSide notFound, ZozSplitKeep keep = {});

// Splits a command line into program and arguments (both trimmed).
void SplitFilenameAndParams(std::string& fileName, std::string& params);

}  // namespace zoz
