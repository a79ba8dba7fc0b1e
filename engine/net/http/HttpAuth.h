// HttpAuth: the parts of HTTP authentication that need no connection: reading an
// Authorization value, the Digest nonce, and the Digest response.
//
// Credentials (RFC 7235): a scheme, then either one token68 (Basic) or a list of
// name=value parameters, values being tokens or quoted strings (backslash escapes
// removed). Names are compared without regard to case and found whole, never as a part
// of another name, in any order; a parameter given twice, a control character, a
// missing "=" or more than kMaxAuthParams parameters make the credentials unreadable.
//
// The Digest nonce is the Base64 form of "yyyy-mm-dd hh:mm:ss" (UTC, the moment it was
// issued), a blank, 16 hexadecimal digits drawn at random (so no two challenges share a
// nonce), a blank and 32 lower-case hexadecimal digits of an HMAC-MD5 of the text before
// it under a secret drawn once per process. So a nonce reads back without any state: it
// is Valid when this process issued it less than kNonceLifetimeSeconds ago, Stale when
// it did so earlier, Invalid when it did not issue it (or it is no nonce at all). Every
// Digest challenge, the connection's own and any that replaces it, takes its nonce from
// MakeNonce: CheckNonce accepts no other. Replays within the lifetime are refused by the
// nonce counts (HttpNonceCounts.h), keyed by the nonce's random part.
//
// H(x) in Digest is the MD5 of x as 32 lower-case hexadecimal digits.
//
// Pure functions; the secret is made once, thread-safely, on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bv::net::HttpAuth {

inline constexpr std::size_t kMaxAuthParams = 32;
inline constexpr int kNonceLifetimeSeconds = 60;

struct TCredentials {
  std::string Scheme;   // lower case
  std::string Token68;  // the single token of a Basic value
  std::vector<std::pair<std::string, std::string>> Params;  // lower-case names
  // The value of a parameter, or nullptr.
  const std::string* Find(std::string_view name) const;
};

// False when value is not of the credentials form.
bool ParseCredentials(std::string_view value, TCredentials& out);

enum class TNonceState { Valid, Stale, Invalid };

// What a nonce of ours says about itself.
struct TNonceId {
  std::uint64_t Key = 0;    // its random part
  std::time_t Issued = 0;   // when it was issued
};

std::string MakeNonce(std::time_t now);
// id, when given, is filled for a Valid or Stale nonce.
TNonceState CheckNonce(std::string_view nonce, std::time_t now, TNonceId* id = nullptr);

// H(x).
std::string DigestHash(std::string_view text);

struct TDigestInput {
  std::string_view UserName, Realm, Password, Method, Uri, Nonce, Nc, Cnonce, Qop, Algorithm;
  std::string_view Entity;  // the body whose digest auth-int covers
};
// The response a client knowing the password sends: H(HA1:nonce:nc:cnonce:qop:HA2), with
// HA1 = H(user:realm:password) (for MD5-sess H(that:nonce:cnonce)), HA2 = H(method:uri)
// (for auth-int H(method:uri:H(entity))). Qop and algorithm are compared without regard
// to case; qop enters the digest in lower case.
std::string DigestExpectedResponse(const TDigestInput& in);

// Equality of two secrets in a time that does not depend on where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// A value written as a quoted string: backslashes and double quotes escaped.
std::string QuotedString(std::string_view value);

// A challenge's opaque value: 34 letters and digits drawn at random.
std::string MakeOpaque();

}  // namespace bv::net::HttpAuth
