// The texts and mappings of the extension host, apart from any request: the path
// info an extension sees, URL-to-path mapping, and the header blocks of the
// header and redirect requests.
//
// All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bv::isapi {

// The library's file extension in request paths.
inline constexpr std::string_view kExtensionSuffix = ".so";

// The path info of the control block: when pathInfo names the library (a
// component ending in ".so", any letter case), everything up to and including that
// ".so" goes and a "/" is appended unless the rest already ends in one
// ("/scripts/app.so" -> "/", "/scripts/APP.SO/x" -> "/x/"); any other path info
// (a script handed to a mapped extension) is passed unchanged.
std::string ReworkPathInfo(std::string_view pathInfo);

// The path of url beside pathTranslated: the folder of pathTranslated (up to and
// including its last '/') followed by the URL, '\' read as '/', "." and ".."
// resolved without climbing above that folder, a trailing '/' kept. nullopt for a
// URL with a NUL or control character.
std::optional<std::string> MapUrlToPath(std::string_view pathTranslated, std::string_view url);

// HSE_REQ_SEND_RESPONSE_HEADER: status (nullptr: none) and extra header text
// (nullptr: none); built is the status line and fixed headers the connection or
// the host's builder gives when no status is passed ("" when neither builds one).
std::string ResponseHeaderBlock(const char* status, const char* extra, const std::string& built);

// HSE_REQ_SEND_RESPONSE_HEADER_EX: built (when not empty) gives the status line and
// the fixed headers, with the status given (when there is one) in place of its
// code: an extension's "404 Not Found" is never answered as 200. Without built,
// "HTTP/1.1 " and the status given (or "200 OK"). Then the header text, or a bare
// CR LF.
std::string ResponseHeaderExBlock(std::string_view status, std::string_view header, const std::string& built);

// A redirect to url: "HTTP/1.1 302 Moved Temporarily\r\nLocation: <url>\r\n\r\n", or
// header (when not empty) followed by CR LF. nullopt for a URL holding a control
// character (a CR LF in it would start headers of the extension's choosing).
std::optional<std::string> RedirectBlock(std::string_view url, const std::string& header);

}  // namespace bv::isapi
