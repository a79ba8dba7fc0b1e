// Fixed texts of the web server's answers: the built-in error pages, the page of the
// request-limit answer, the authentication challenge and the redirect header.
//
// Built-in pages of 403, 404, 500, 501 and 503 are padded in front with blanks to at least
// kPaddedPageLength characters (kLimitPageLength for the limit page); the 401 page is
// not padded. A URL path shown in a page is HTML-escaped (< > & ' "), so a request can
// never put markup into an answer; ordinary paths read as sent.
//
// Pure functions; the fixed parts are built once, thread-safely, on first use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/shell/SharedNames.h"

namespace bv::web {

inline constexpr size_t kPaddedPageLength = 1025;
inline constexpr size_t kLimitPageLength = 513;

// status: 401, 403, 404, 500, 501 or 503 (any other gives the 500 page). 503: the server
// is short of descriptors or memory for this request.
std::string BuiltInErrorPage(int status, std::string_view urlPath);
// " 404 Not Found\r\n" and the like: what follows the version in the status line
// (400, 401, 403, 404, 413, 501, 503; 500 for any other).
std::string_view ErrorStatusLineEnd(int status);
const std::string& LimitPage();

// The challenge lines of a 401 answer. HTTP/1.0 clients get Basic only; the others a
// Digest line (nonce and opaque as given) followed by the Basic line. realm must be
// made safe already (RealmText).
std::string ChallengeLines(std::string_view version, std::string_view realm, std::string_view nonce,
                           std::string_view opaque, bool stale);
// Location of a redirect to urlPath (without its leading '/') on host:port; port "80"
// is left out.
std::string RedirectLocation(std::string_view host, std::string_view port, std::string_view urlPath);

}  // namespace bv::web
