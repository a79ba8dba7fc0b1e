/*
 * Parses Authorization values, issues and checks Digest nonces that need no stored state, and
 * computes Digest responses. ParseCredentials reads and lower-cases the scheme. It then tries the
 * rest as one token68, and otherwise as a comma-separated parameter list through Cursor. MakeNonce
 * and CheckNonce share one process secret from nonceSecret: hmacHex signs the stamp and random key
 * under it, so CheckNonce rejects anything whose signature, length or exact Base64 spelling
 * differs. DigestExpectedResponse combines HA1 and HA2 built with DigestHash.
 */
#include "engine/net/http/HttpAuth.h"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>

#include "engine/net/codecs/Icsmd5.h"
#include "engine/net/codecs/Mimeutil.h"

namespace bv::net::HttpAuth {
namespace {

using Icsmd5::TMD5Digest;

// Accepts digits, letters (c | 0x20 folds upper case onto lower) and the listed symbols. The c !=
// 0 test is needed because strchr finds the string's own terminator for a zero byte.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// Trailing '=' padding is not accepted here; token68Only reads it separately after the body
// characters.
bool isToken68Char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A small cursor over the value.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool end() const { return i >= s.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s[i]); }
  void skipOws() {
    while (!end() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  std::string_view token() {
    const std::size_t start = i;
    while (!end() && isTokenChar(peek())) ++i;
    return s.substr(start, i - start);
  }
  // A quoted string after its opening quote; false when it is unterminated or holds a
  // control character.
  bool quoted(std::string& out) {
    for (; !end(); ++i) {
      unsigned char c = peek();
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        if (++i >= s.size()) return false;
        c = peek();
      }
      // The control test also runs on an escaped byte, so an escape cannot bring in a control
      // character; tab is the only one allowed.
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      out += static_cast<char>(c);
    }
    return false;
  }
};

// True only when rest is wholly one token68: one or more token68 characters, any run of '=', then
// only blanks. For "dXNlcjpwYXNz==  " out becomes "dXNlcjpwYXNz==". For "a=b" the scan stops at
// 'b' and fails, so a parameter list falls through to paramList.
bool token68Only(std::string_view rest, std::string& out) {
  std::size_t i = 0;
  while (i < rest.size() && isToken68Char(static_cast<unsigned char>(rest[i]))) ++i;
  if (i == 0) return false;
  while (i < rest.size() && rest[i] == '=') ++i;
  const std::size_t len = i;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  if (i != rest.size()) return false;
  out.assign(rest.substr(0, len));
  return true;
}

// Empty list elements are skipped, so ", ,a=1,,b=2" yields two parameters. Returns true at the end
// of input and false at the first malformed element.
bool paramList(Cursor& c, TCredentials& out) {
  for (;;) {
    c.skipOws();
    while (!c.end() && c.peek() == ',') {
      ++c.i;
      c.skipOws();
    }
    if (c.end()) return true;
    const std::string_view name = c.token();
    if (name.empty()) return false;
    c.skipOws();
    if (c.end() || c.peek() != '=') return false;
    ++c.i;
    c.skipOws();
    std::string value;
    if (!c.end() && c.peek() == '"') {
      ++c.i;
      if (!c.quoted(value)) return false;
    } else {
      value.assign(c.token());
      if (value.empty()) return false;
    }
    std::string key = lower(name);
    // A repeated name (compared lower-cased), or one more parameter than kMaxAuthParams, makes the
    // whole value unreadable.
    if (out.Find(key) || out.Params.size() >= kMaxAuthParams) return false;
    out.Params.emplace_back(std::move(key), std::move(value));
    c.skipOws();
    // After a value only a comma or the end may follow; the next pass skips the commas.
    if (!c.end() && c.peek() != ',') return false;
  }
}

// ---- nonce -------------------------------------------------------------------------

using Secret = std::array<unsigned char, 32>;

// Drawn on the first call only; a static local's initialisation is thread-safe. When getrandom
// does not fill all 32 bytes, random_device fills them instead.
const Secret& nonceSecret() {
  static const Secret secret = [] {
    Secret s{};
    if (::getrandom(s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) {
      std::random_device rd;
      for (auto& b : s) b = static_cast<unsigned char>(rd());
    }
    return s;
  }();
  return secret;
}

TMD5Digest md5(std::string_view a, std::string_view b) {
  Icsmd5::TMD5Context ctx;
  Icsmd5::MD5Init(ctx);
  Icsmd5::MD5Update(ctx, a.data(), a.size());
  Icsmd5::MD5Update(ctx, b.data(), b.size());
  TMD5Digest d;
  Icsmd5::MD5Final(d, ctx);
  return d;
}

// HMAC-MD5 of text under the 32-byte secret, zero-padded to MD5's 64-byte block; 0x36 and 0x5C are
// HMAC's inner and outer pads.
std::string hmacHex(std::string_view text) {
  const Secret& key = nonceSecret();
  std::array<char, 64> ipad{}, opad{};
  for (std::size_t i = 0; i < 64; ++i) {
    const unsigned char k = i < key.size() ? key[i] : 0;
    ipad[i] = static_cast<char>(k ^ 0x36);
    opad[i] = static_cast<char>(k ^ 0x5C);
  }
  const TMD5Digest inner = md5(std::string_view(ipad.data(), 64), text);
  const TMD5Digest outer =
      md5(std::string_view(opad.data(), 64), std::string_view(reinterpret_cast<const char*>(inner.data()), 16));
  return lower(Icsmd5::DigestToHex(outer));
}

constexpr std::size_t kStampLength = 19;                   // "yyyy-mm-dd hh:mm:ss"
constexpr std::size_t kNonceTextLength = kStampLength + 17;  // the stamp, a blank, 16 hex digits

std::string stamp(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Accepts only the exact shape stamp writes. timegm reads the fields as UTC, matching gmtime_r in
// stamp.
bool readStamp(std::string_view s, std::time_t& t) {
  if (s.size() != kStampLength) return false;
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < kStampLength; ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t k = 0; k < len; ++k) v = v * 10 + (s[at + k] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  t = timegm(&tm);
  return t != static_cast<std::time_t>(-1);
}

}  // namespace

// Every byte pair is XORed and OR-ed into diff, whatever the position of the first difference;
// only a length mismatch returns early.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// name is lower-cased for the comparison, because stored keys are lower case; the size test skips
// that work for names that cannot match.
const std::string* TCredentials::Find(std::string_view name) const {
  for (const auto& [k, v] : Params)
    if (k.size() == name.size() && lower(name) == k) return &v;
  return nullptr;
}

// out is reset first, so a failed parse leaves no stale fields. A bare scheme such as "Negotiate"
// is accepted with nothing after it. A scheme followed directly by a non-blank, as in "Basic:x",
// is refused.
bool ParseCredentials(std::string_view value, TCredentials& out) {
  out = TCredentials{};
  Cursor c{value};
  c.skipOws();
  const std::string_view scheme = c.token();
  if (scheme.empty()) return false;
  out.Scheme = lower(scheme);
  if (c.end()) return true;
  if (c.peek() != ' ' && c.peek() != '\t') return false;
  c.skipOws();
  if (token68Only(value.substr(c.i), out.Token68)) return true;
  return paramList(c, out);
}

std::string MakeNonce(std::time_t now) {
  std::uint64_t key = 0;
  if (::getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
    // When getrandom fails, a process-wide counter seeded once from random_device is stepped
    // atomically, so concurrent callers still get different keys.
    static std::atomic<std::uint64_t> fallback{std::random_device{}()};
    key = fallback.fetch_add(0x9E3779B97F4A7C15ULL);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
  // The 36-character text, a blank and the 32-digit HMAC make 69 characters, which encode to 92
  // Base64 characters, within CheckNonce's 128 bound.
  const std::string text = stamp(now) + " " + hex;
  return Mimeutil::Base64Encode(text + " " + hmacHex(text));
}

// The checks run in order: size bound, decode, exact length with blanks after the stamp and the
// key, HMAC match, canonical spelling, then stamp shape. A nonce issued at t stays Valid while now
// < t + 60, and is Stale from t + 60 on.
TNonceState CheckNonce(std::string_view nonce, std::time_t now, TNonceId* id) {
  if (nonce.empty() || nonce.size() > 128) return TNonceState::Invalid;
  const std::string plain = Mimeutil::Base64Decode(nonce);
  if (plain.size() != kNonceTextLength + 1 + 32 || plain[kStampLength] != ' ' || plain[kNonceTextLength] != ' ')
    return TNonceState::Invalid;
  const std::string_view text(plain.data(), kNonceTextLength);
  if (!ConstantTimeEqual(std::string_view(plain).substr(kNonceTextLength + 1), hmacHex(text)))
    return TNonceState::Invalid;
  // The lenient decoder reads other texts to the same bytes: only our own form counts.
  if (Mimeutil::Base64Encode(plain) != nonce) return TNonceState::Invalid;
  std::time_t issued;
  if (!readStamp(text.substr(0, kStampLength), issued)) return TNonceState::Invalid;
  if (id) {
    id->Issued = issued;
    // The 16 digits parse back into the key MakeNonce drew; the HMAC match above means they are
    // the hex that MakeNonce wrote.
    id->Key = std::strtoull(std::string(text.substr(kStampLength + 1)).c_str(), nullptr, 16);
  }
  return now < issued + kNonceLifetimeSeconds ? TNonceState::Valid : TNonceState::Stale;
}

// ---- response ----------------------------------------------------------------------

std::string DigestHash(std::string_view text) { return lower(Icsmd5::StrMD5(text)); }

// Example: for GET /dir/index.html with qop "auth", HA2 = H("GET:/dir/index.html"). The result is
// H of HA1, nonce, nc, cnonce, "auth" and HA2 joined by colons.
std::string DigestExpectedResponse(const TDigestInput& in) {
  const std::string colon = ":";
  std::string ha1 = DigestHash(std::string(in.UserName) + colon + std::string(in.Realm) + colon + std::string(in.Password));
  if (lower(in.Algorithm) == "md5-sess")
    ha1 = DigestHash(ha1 + colon + std::string(in.Nonce) + colon + std::string(in.Cnonce));
  const std::string qop = lower(in.Qop);
  std::string a2 = std::string(in.Method) + colon + std::string(in.Uri);
  if (qop == "auth-int") a2 += colon + DigestHash(in.Entity);
  const std::string ha2 = DigestHash(a2);
  return DigestHash(ha1 + colon + std::string(in.Nonce) + colon + std::string(in.Nc) + colon +
                    std::string(in.Cnonce) + colon + qop + colon + ha2);
}

// Example: say "hi" becomes "say \"hi\"", with the outer quotes added.
std::string QuotedString(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Draws 64 random bytes per round and keeps those that reduce to an ASCII letter or digit, until
// 34 are kept. A round whose getrandom call fails is simply drawn again.
std::string MakeOpaque() {
  std::string out;
  std::array<unsigned char, 64> pool{};
  while (out.size() < 34) {
    if (::getrandom(pool.data(), pool.size(), 0) != static_cast<ssize_t>(pool.size())) continue;
    for (const unsigned char b : pool) {
      const unsigned char c = b % 255;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
      if (out.size() == 34) break;
    }
  }
  return out;
}

}  // namespace bv::net::HttpAuth
