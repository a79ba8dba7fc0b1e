// Stand-alone helpers of the HTTP component: URL codec, hexadecimal digits, query and
// cookie values, Set-Cookie lines, HTML escaping, path separators, path normalisation,
// folder test, file dates and the date form of HTTP headers.
//
// Texts are bytes (UTF-8 where they are text). A "date-time" is the class library's day
// count: a double counting days since 1899-12-30, the fraction being the time of day;
// here it is always UTC. No state; every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace bv::net::Httpsrv {

using TDateTime = double;

// The type of every page a server writes itself (listings, error and message pages):
// their text is UTF-8, and the answer says so. A file keeps the type of its extension.
inline constexpr std::string_view kHtmlPageType = "text/html; charset=utf-8";

// "0".."9" give 0..9; any other character its low four bits plus 9 ("a"/"A" -> 10).
int XDigit(char c);
bool IsXDigit(char c);
// Reads at most two characters of text: leading blanks skipped, then hexadecimal digits
// until another character; no digit gives 0.
int htoi2(std::string_view text);

// Letters, digits and "." stay; every other byte becomes "%" and two upper-case digits.
std::string UrlEncode(std::string_view s);
// "%" and two hexadecimal digits become that byte, except "%00", which stays as it is, so
// decoding never yields a NUL. A "%" not followed by two hexadecimal digits stays as it is.
// "+" stays "+".
std::string UrlDecode(std::string_view s);

// Value of the pair named name (ignoring case) in a query "a=1&b=2"; "+" decodes to a
// blank. False (value empty) when there is no such pair.
bool ExtractURLEncodedValue(std::string_view msg, std::string_view name, std::string& value);
// Value of the cookie named name (ignoring case) in a Cookie header "a=1; b=2"; decoded as
// above. False (value empty) when there is no such cookie or either text is empty.
bool GetCookieValue(std::string_view cookies, std::string_view name, std::string& value);
// "Set-Cookie: name=value[; EXPIRES=date]; PATH=path\r\n". An empty value makes a cookie
// that expired a week before now (a deletion); expires 0 means no EXPIRES. now is
// injected for tests.
std::string MakeCookie(std::string_view name, std::string_view value, TDateTime expires,
                       std::string_view path, TDateTime now);

// Plain text to HTML: tab -> "&nbsp;", LF -> "\n<BR>", runs of blanks keep one blank and
// "&nbsp;" for each further one, and the characters " & ' < > become entities.
std::string TextToHtmlText(std::string_view s);
// Only < > & ' " become entities.
std::string RemoveHtmlSpecialChars(std::string_view s);

std::string TranslateChar(std::string_view s, char from, char to);
std::string UnixPathToDosPath(std::string_view s);  // "/" -> "\"
std::string DosPathToUnixPath(std::string_view s);  // "\" -> "/"

// Lexical normalisation of a path whose separators are "/" or "\": empty and "." segments
// go, a ".." segment removes the segment before it and never climbs above the start (the
// root "/" of an absolute path). Only whole ".." segments count ("..x" is a name). The
// result uses "/" and keeps a trailing separator that the path had. "", "." and ".." give
// the empty text.
std::string AbsolutisePath(std::string_view path);

// True when path names an existing folder (a trailing separator is ignored).
bool IsDirectory(std::string_view path);
// Opens path, a normalised absolute path at or below root, with flags (O_CLOEXEC added),
// resolving it below rootFd (root opened as a folder): a path or a symbolic link that
// leads out of root fails with EXDEV. -1 with errno on failure.
int OpenBeneath(int rootFd, std::string_view root, std::string_view path, int flags);

// Content type by the extension of the file name (its last segment's text after the
// last "."), ignoring case; "application/binary" for any other and for none.
std::string DocumentToContentType(std::string_view fileName);
// A decoded path as a URL path: every segment UrlEncode'd, the "/" between kept.
std::string UrlEncodePath(std::string_view path);

// Last-write time of the file (UTC day count), 0 when it does not exist.
TDateTime FileDate(std::string_view name);
// "Thu, 29 Feb 2024 13:05:09": English day and month names, no zone (callers append
// " GMT").
std::string RFC1123_Date(TDateTime d);
// "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n" for now: the Date field of an answer sent
// now, formatted once a second on each thread.
std::string_view DateLine();
// Puts DateLine() after the status line of head, an answer's header; a text that does
// not start with "HTTP/" is no header and stays as it is. keepOwn: the header may hold a
// Date of its own (a program's, an extension's), looked for up to the first empty line:
// then it stays alone. A header the server built has none, and is not searched.
void AddDateLine(std::string& head, bool keepOwn = false);

}  // namespace bv::net::Httpsrv
