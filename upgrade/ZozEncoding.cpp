/*
 * Helpers for HTTP request bodies: Base64 text, a multipart boundary, a MIME type looked up from a
 * file extension, and a byte packing of a user name and password with its inverse. Each function
 * stands alone and keeps no state. Only the boundary depends on the local clock.
 */
#include "upgrade/ZozEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace zoz {
namespace {

struct MimeEntry {
  const char* ext;
  const char* type;
};

// Sorted by extension for binary search.
constexpr MimeEntry kMimeTable[] = {
    {".7z", "application/x-7z-compressed"},
    {".avi", "video/x-msvideo"},
    {".bmp", "image/bmp"},
    {".bz2", "application/x-bzip2"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "application/javascript"},
    {".json", "application/json"},
    {".mid", "audio/midi"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ogg", "audio/ogg"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".ps", "application/postscript"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain"},
    {".wav", "audio/wav"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml"},
    {".zip", "application/zip"},
};

}  // namespace

std::string Base64Encode(std::string_view s) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Reserves four characters per three input bytes, plus room for the line breaks.
  out.reserve((s.size() + 2) / 3 * 4 + (s.size() / 60 + 1) * 2);
  size_t groups = 0;
  // Each three bytes give four characters. "Ma" gives v = 0x4D6100 and then "TWE", with '='
  // standing for the missing third byte; empty input gives "".
  for (size_t i = 0; i < s.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(s[i]) << 16;
    size_t n = std::min<size_t>(3, s.size() - i);
    if (n > 1) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(s[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
    // A CRLF follows every 20 groups (80 characters), including at the very end when the group
    // count is a multiple of 20.
    if (++groups % 20 == 0) out += "\r\n";
  }
  return out;
}

std::string GenerateAttachBoundary(char ch) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The stamp changes once a second, so two boundaries made with the same ch within one second are
  // equal.
  return std::string("---HTTP-DATA-BOUNDARY-") + ch + "-" + Base64Encode(stamp) + "---";
}

std::string GetMIMEType(std::string_view ext) {
  std::string key(ext);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Matching ignores case and a missing dot: "PNG" and ".png" both give "image/png". Empty text
  // stays empty and matches nothing.
  if (!key.empty() && key[0] != '.') key.insert(0, ".");
  // lower_bound needs kMimeTable sorted by byte order of ext; an entry added out of order may be
  // missed.
  auto it = std::lower_bound(std::begin(kMimeTable), std::end(kMimeTable), key,
                             [](const MimeEntry& e, const std::string& k) { return k.compare(e.ext) > 0; });
  if (it != std::end(kMimeTable) && key == it->ext) return it->type;
  return "application/octet-stream";
}

namespace {
constexpr unsigned char kLoginInfoKey = 0x5A;
}

std::string EncodeLoginInfo(const std::string& username, const std::string& password) {
  // n counts the username-length byte plus both texts, and must fit in the single leading byte.
  // For example, "ab" and "c" give n = 4 and five output bytes.
  size_t n = username.size() + password.size() + 1;
  if ((username.empty() && password.empty()) || n > 255) return {};
  // Every byte after the first is XORed with one mask derived from n, so DecodeLoginInfo can
  // rebuild the mask from the first byte alone.
  const auto mask = static_cast<unsigned char>(n ^ kLoginInfoKey);
  std::string plain;
  plain.push_back(static_cast<char>(username.size()));
  plain += username;
  plain += password;
  std::string out(1, static_cast<char>(n));
  for (char c : plain) out.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ mask));
  return out;
}

bool DecodeLoginInfo(std::string_view data, std::string& username, std::string& password) {
  if (data.empty()) return false;
  size_t n = static_cast<unsigned char>(data[0]);
  // The length byte must match the data size exactly, and the user length must fit in the n - 1
  // bytes that follow it. The outputs are set only on success.
  if (n == 0 || data.size() != n + 1) return false;
  const auto mask = static_cast<unsigned char>(n ^ kLoginInfoKey);
  std::string plain;
  for (char c : data.substr(1)) plain.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ mask));
  size_t userLength = static_cast<unsigned char>(plain[0]);
  if (userLength > n - 1) return false;
  username = plain.substr(1, userLength);
  password = plain.substr(1 + userLength);
  return true;
}

}  // namespace zoz
