/*
 * Builds the fixed texts of the server's answers. The status line end, the error pages, the limit
 * page, the authentication challenge and the redirect location are each built from the status or
 * the values passed in. The pages of 403 and 404 are built on every call because they show the
 * escaped URL path; the pages of 501, 503 and any other status, and the limit page, ignore the
 * path and are built once into function statics. Pages other than 401 go through padded.
 */
#include "engine/web/httpAnswerTexts.h"

#include "engine/net/http/HttpSrvHelpers.h"

namespace bv::web {
namespace {

const std::string kLink = "<A HREF=\"http://www.quillmark.example/\">www.quillmark.example</A>";
const std::string kFooter =
    "<I><B>Quillmark Brisvel HTTP Server</B><BR>" + kLink + "</I><HR></FONT></BODY></HTML>";

// Blanks go in front of the markup: an 800-character page gets 225 blanks to reach 1025; a page
// already at or above length is returned as it is.
std::string padded(std::string page, size_t length) {
  if (page.size() < length) page.insert(0, length - page.size(), ' ');
  return page;
}

}  // namespace

std::string_view ErrorStatusLineEnd(int status) {
  switch (status) {
    case 400: return " 400 Bad Request\r\n";
    case 401: return " 401 Authorization Required\r\n";
    case 403: return " 403 Forbidden\r\n";
    case 404: return " 404 Not Found\r\n";
    case 413: return " 413 Payload Too Large\r\n";
    case 501: return " 501 Not Implemented\r\n";
    case 503: return " 503 Service Unavailable\r\n";
    // 400 and 413 have lines of their own here, but BuiltInErrorPage gives them the 500 page.
    default: return " 500 Internal Error\r\n";
  }
}

std::string BuiltInErrorPage(int status, std::string_view urlPath) {
  // The path is escaped once here for the 403 and 404 pages; the other pages never show it.
  const std::string shown = net::Httpsrv::RemoveHtmlSpecialChars(urlPath);
  switch (status) {
    // The 401 page names no URL and is returned without padding.
    case 401:
      return "<HTML><HEAD><TITLE>401 Authorization Required</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>"
             "Authorization Required</H1><BR>This server could not verify that you are authorized to access the "
             "document requested. Either you supplied the wrong credentials (e.g. bad password), or your browser "
             "doesn't understand how to supply the credentials required.<P><BR><HR>" +
             kFooter;
    case 403:
      return padded("<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>403 Forbidden"
                    "</H1>The requested URL \"" + shown +
                        "\" is not a valid URL (at least with these credentials).<P><BR><HR>" + kFooter + "\r\n",
                    kPaddedPageLength);
    case 404:
      return padded("<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>404 Not Found"
                    "</H1>The requested URL \"" + shown + "\" was not found on this server.<P><BR><HR>" + kFooter +
                        "\r\n",
                    kPaddedPageLength);
    // The static is built on the first 503 call; later calls return a copy of it, whatever urlPath
    // they pass.
    case 503: {
      static const std::string page =
          padded("<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>503 "
                 "Service Unavailable</H1>The server is short of resources (open files or memory) and cannot answer "
                 "this request now. Please try again later.<P><BR><HR>" + kFooter + "\r\n",
                 kPaddedPageLength);
      return page;
    }
    case 501: {
      static const std::string page =
          padded("<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>501 Not "
                 "Implemented</H1>The request does not conform to HTTP 1.1 protocol standart.<BR><HR>" + kFooter +
                     "\r\n",
                 kPaddedPageLength);
      return page;
    }
    // Every status without a case of its own, 500 and also 400 and 413, gets this one page.
    default: {
      static const std::string page =
          padded("<HTML><HEAD><TITLE>500 Internal Server Error</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>501 "
                 "500 Internal Server Error</H1>hThe request caused an internal error on the server. Administrators "
                 "of this server should check for CGI/ISAPI configuration.<BR>" + kFooter + "\r\n",
                 kPaddedPageLength);
      return page;
    }
  }
}

// Built once and padded to kLimitPageLength, not kPaddedPageLength.
const std::string& LimitPage() {
  static const std::string page = padded(
      "<HTML><HEAD><TITLE>503 No more users can be served with this username/IP</TITLE></HEAD><BODY><FONT FACE="
      "\"Verdana\"><H1>503 Not Allowed Now</H1><BR>This server could not accept and serve your request because of "
      "the number of simultaneous requests limit for your username/IP as set by the administrator.<P><BR><HR><I><B>"
      "Quillmark Brisvel HTTP Server</B><BR>" + kLink + "</I><HR></FONT></BODY></HTML>",
      kLimitPageLength);
  return page;
}

std::string ChallengeLines(std::string_view version, std::string_view realm, std::string_view nonce,
                           std::string_view opaque, bool stale) {
  const std::string basic = "WWW-Authenticate: Basic realm=" + std::string(realm) + "\r\n";
  // Only the exact text "HTTP/1.0" gets the Basic line alone; any other version, "HTTP/1.1" or an
  // empty one, also gets Digest.
  if (version == "HTTP/1.0") return basic;
  std::string r(realm);
  // The Digest line comes first and the Basic line after it. The realm fills both realm and
  // domain, and stale is written "true" or "false".
  return "WWW-Authenticate: Digest realm=\"" + r + "\", algorithm=\"MD5\", domain=\"" + r +
         "\", uri=\"/\", qop=\"auth,auth-int\", nonce=\"" + std::string(nonce) + "\", opaque=\"" +
         std::string(opaque) + "\", stale=\"" + (stale ? "true" : "false") + "\"\r\n" + basic;
}

std::string RedirectLocation(std::string_view host, std::string_view port, std::string_view urlPath) {
  std::string out = "http://" + std::string(host);
  if (port != "80") out += ":" + std::string(port);
  out += "/";
  out += urlPath;
  return out;
}

}  // namespace bv::web
