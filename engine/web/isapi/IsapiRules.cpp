/*
 * Builds the texts and paths the extension host hands out or sends, using no request state. It
 * covers path info with the library part removed, URL-to-path mapping beside the translated path,
 * and the blocks for the plain, extended and redirect header requests. Status and URL text are
 * checked for control characters before they go into a header.
 */
#include "engine/web/isapi/IsapiRules.h"

#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"

namespace bv::isapi {
namespace {

// Bytes below 32 and DEL count as control characters; bytes 128 and up pass.
bool hasControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 32 || c == 127) return true;
  return false;
}

bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string ReworkPathInfo(std::string_view pathInfo) {
  std::string lower = shell::LowerCase(pathInfo);
  // Searches the lowered copy but cuts the original, so the rest keeps its letter case. A hit not
  // followed by the end or '/' resumes the search one character later.
  for (size_t at = lower.find(kExtensionSuffix); at != std::string::npos; at = lower.find(kExtensionSuffix, at + 1)) {
    size_t end = at + kExtensionSuffix.size();
    if (end != lower.size() && lower[end] != '/') continue;  // ".so" inside a longer name
    std::string rest(pathInfo.substr(end));
    if (rest.empty() || rest.back() != '/') rest += '/';
    return rest;
  }
  return std::string(pathInfo);
}

std::optional<std::string> MapUrlToPath(std::string_view pathTranslated, std::string_view url) {
  std::string normalised;
  if (!shell::NormalisePath(url, normalised, true)) return std::nullopt;
  size_t slash = pathTranslated.rfind('/');
  // Keeps the folder with its trailing slash; a pathTranslated without any '/' gives "/".
  std::string path(slash == std::string_view::npos ? std::string_view() : pathTranslated.substr(0, slash + 1));
  if (path.empty()) path = "/";
  if (normalised != "/") path.append(normalised, 1);
  // A trailing '/' or '\' in the raw URL is restored if normalising dropped it.
  bool trailing = !url.empty() && (url.back() == '/' || url.back() == '\\');
  if (trailing && path.back() != '/') path += '/';
  return path;
}

std::string ResponseHeaderBlock(const char* status, const char* extra, const std::string& built) {
  std::string text;
  // A given status wins; without one, built is used, or a plain 200 line when built is empty too.
  if (status != nullptr) text = std::string("HTTP/1.1 ") + status + "\r\n";
  if (text.empty()) text = built.empty() ? "HTTP/1.1 200 OK\r\n" : built;
  if (extra != nullptr) text += extra;
  if (!endsWith(text, "\r\n")) text += "\r\n";
  // Only a block with an extension status gets a closing blank line, and any of three endings
  // counts as already closed. Example: status "404 Not Found" with no extra gives "HTTP/1.1 404
  // Not Found\r\n\r\n".
  if (status != nullptr && !endsWith(text, "\r\n\r\n") && !endsWith(text, "\n\n") && !endsWith(text, "\r\r"))
    text += "\r\n";
  return text;
}

std::string ResponseHeaderExBlock(std::string_view status, std::string_view header, const std::string& built) {
  std::string text;
  if (!built.empty()) {
    text = built;
    const size_t code = text.find(' ');
    const size_t end = text.find("\r\n");
    // The status replaces the text between the first space and the first CR LF, so "HTTP/1.1 200
    // OK\r\n..." with status "404 Not Found" becomes "HTTP/1.1 404 Not Found\r\n...". A status
    // with a control character is ignored.
    if (!status.empty() && !hasControl(status) && code != std::string::npos && end != std::string::npos && code < end)
      text.replace(code + 1, end - code - 1, status);
  } else if (!status.empty())
    text = "HTTP/1.1 " + std::string(status) + "\r\n";
  else
    text = "HTTP/1.1 200 OK\r\n";
  // Header text is appended as given and not checked for a closing blank line.
  if (header.empty())
    text += "\r\n";
  else
    text.append(header);
  return text;
}

std::optional<std::string> RedirectBlock(std::string_view url, const std::string& header) {
  if (hasControl(url)) return std::nullopt;
  // A non-empty header replaces the default block entirely; either way one CR LF is appended.
  std::string text = header.empty() ? "HTTP/1.1 302 Moved Temporarily\r\nLocation: " + std::string(url) + "\r\n" : header;
  return text + "\r\n";
}

}  // namespace bv::isapi
