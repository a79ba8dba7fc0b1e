/*
 * Checks the request parsing rules one by one as pure functions: credentials in a Host value or a
 * Basic header, the path of an absolute request target, mapping a URL onto a document under a
 * root, decoding a path, resolving `>` aliases through a lookup, header helpers, and judging
 * whether an Origin, Referer or Sec-Fetch-Site value names another site.
 */
#include "engine/web/httpRequestRules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace bv::web {
namespace {

// The host is the text after the last '@' with any port cut. A value without '@', or with an empty
// account ("@site"), gives Guest and keeps the host text as it stands. In "bob@dept:secret@site"
// the account ends at its first '@', dropping "dept", and the password runs from the ':' to the
// last '@'.
TEST(HostCredentials, Table) {
  struct Row {
    const char* value;
    const char* account;
    const char* password;
    const char* host;
  } rows[] = {
      {"anna:pw@site:8080", "anna", "pw", "site"},
      {"anna@site", "anna", "", "site"},
      {"anna@site:8080", "anna", "", "site"},
      {"site:8080", "Guest", "", "site"},
      {"site", "Guest", "", "site"},
      {"", "Guest", "", ""},
      {"bob@dept:secret@site", "bob", "secret", "site"},
      {"@site", "Guest", "", "@site"},
      {"a:p@w@site", "a", "p@w", "site"},
  };
  for (const Row& r : rows) {
    const HostCredentials c = ParseHostCredentials(r.value);
    EXPECT_EQ(c.account, r.account) << r.value;
    EXPECT_EQ(c.password, r.password) << r.value;
    EXPECT_EQ(c.host, r.host) << r.value;
  }
}

// Split at the first colon: text after an '@' in the account is dropped, while the password keeps
// every later ':' and '@'. Without a colon the call fails and leaves both outputs as they were.
TEST(BasicCredentials, PasswordMayHoldAtSign) {
  std::string account = "keep", password = "keep";
  EXPECT_FALSE(SplitBasicCredentials("nocolon", account, password));
  EXPECT_EQ(account, "keep");
  EXPECT_TRUE(SplitBasicCredentials("anna@dept:p@ss:w", account, password));
  EXPECT_EQ(account, "anna");
  EXPECT_EQ(password, "p@ss:w");
  EXPECT_TRUE(SplitBasicCredentials(":", account, password));
  EXPECT_EQ(account, "");
  EXPECT_EQ(password, "");
}

// The scheme is matched in any case and the authority is removed; an empty path becomes "/". A
// target that is not an absolute URL comes back unchanged.
TEST(RequestTarget, AbsoluteUrls) {
  EXPECT_EQ(PathOfRequestTarget("http://host/a/b"), "/a/b");
  EXPECT_EQ(PathOfRequestTarget("HTTPS://host"), "/");
  EXPECT_EQ(PathOfRequestTarget("http://host:81/"), "/");
  EXPECT_EQ(PathOfRequestTarget("/plain"), "/plain");
  EXPECT_EQ(PathOfRequestTarget("*"), "*");
}

// Decoding comes before dot segments are removed, so an encoded "..%2f" is normalised too, and
// ".." at the root stays at the root. A backslash (plain or %5c), CR, LF or another control byte
// refuses the URL. An encoded NUL stays literal text.
TEST(UrlToDocument, NormalisedUnderTheRoot) {
  struct Row {
    const char* url;
    const char* document;  // nullptr: refused
  } rows[] = {
      {"/", "/srv/web/"},
      {"", "/srv/web/"},
      {"/a.txt", "/srv/web/a.txt"},
      {"/dir/", "/srv/web/dir/"},
      {"/docs/a%20b.txt", "/srv/web/docs/a b.txt"},
      {"/../../etc/passwd", "/srv/web/etc/passwd"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/srv/web/etc/passwd"},
      {"/a/..%2f..%2f..%2fetc", "/srv/web/etc"},
      {"/a/b/../c", "/srv/web/a/c"},
      {"/a/./b//c", "/srv/web/a/b/c"},
      {"/a/..", "/srv/web/"},
      {"/x%00y", "/srv/web/x%00y"},  // an encoded NUL stays text: no such file
      {"/a%5c..%5c..%5cetc", nullptr},
      {"/a\\b", nullptr},
      {"/a%0d%0ab", nullptr},
      {"/a%01", nullptr},
  };
  for (const Row& r : rows) {
    std::string doc;
    const bool ok = MapUrlToDocument("/srv/web", r.url, doc);
    if (!r.document) {
      EXPECT_FALSE(ok) << r.url;
      continue;
    }
    EXPECT_TRUE(ok) << r.url;
    EXPECT_EQ(doc, r.document) << r.url;
  }
  std::string doc;
  // With "/" as the root the result holds no doubled slash.
  ASSERT_TRUE(MapUrlToDocument("/", "/x/../../y", doc));
  EXPECT_EQ(doc, "/y");
}

// Every form of one path decodes to one text: what a listing page shows and keeps.
TEST(UrlToDocument, EveryFormOfAPathDecodesAlike) {
  const struct {
    std::vector<const char*> forms;
    const char* decoded;
  } rows[] = {
      {{"/tree/a&b/", "/tree/a%26b/", "/tree//a%26b/./", "/tree/x/../a&b/"}, "/tree/a&b/"},
      {{"/x=y;z/k", "/x%3Dy%3Bz/k", "/x%3dy;z/k"}, "/x=y;z/k"},
      {{"/%2541/", "/%25%34%31/"}, "/%41/"},
      {{"/a+b/", "/a%2Bb/"}, "/a+b/"},
      {{"", "/", "/..", "/%2e%2e/"}, "/"},
      {{"/a%5cb/", "/a%0a/"}, ""},
  };
  for (const auto& row : rows)
    for (const char* form : row.forms) EXPECT_EQ(DecodedUrlPath(form), row.decoded) << form;
}

// The lookup is keyed "alias|number". ">name:n" at the start of a component picks folder n, and a
// bare name picks 1. The folder replaces everything before the alias. An unknown alias is Missing,
// a folder that names an alias again without end is TooDeep, and a path with no alias is None and
// unchanged.
TEST(Aliases, ResolvedInOrderAndBounded) {
  std::map<std::string, std::string> folders = {
      {"docs|1", "/data/docs"}, {"docs|2", "/data/docs2/"}, {"inner|1", "/data/inner"}, {"loop|1", "/data/>loop"}};
  AliasLookup lookup = [&folders](std::string_view alias, std::string_view number) {
    auto it = folders.find(std::string(alias) + "|" + std::string(number));
    return it == folders.end() ? std::string() : it->second;
  };
  std::string p = "/srv/web/>docs/a/b.txt";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::Resolved);
  EXPECT_EQ(p, "/data/docs/a/b.txt");
  p = "/srv/web/>docs:2/";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::Resolved);
  EXPECT_EQ(p, "/data/docs2/");
  p = "/srv/web/>docs";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::Resolved);
  EXPECT_EQ(p, "/data/docs");
  // The later alias wins: everything up to ">inner", including "/data/docs/x", is replaced by its
  // folder.
  p = "/srv/web/>docs/x/>inner/y";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::Resolved);
  EXPECT_EQ(p, "/data/inner/y");
  p = "/srv/web/>docs/a:b.txt";  // a colon past the alias is part of a name
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::Resolved);
  EXPECT_EQ(p, "/data/docs/a:b.txt");
  p = "/srv/web/>none/x";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::Missing);
  p = "/srv/web/>loop/x";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::TooDeep);
  p = "/srv/web/plain";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::None);
  EXPECT_EQ(p, "/srv/web/plain");
  // A '>' inside a component is part of a name, in the request and in what an alias gives.
  for (const char* name : {"/srv/web/g>t.txt", "/srv/web/gt>.txt", "/srv/web/a>docs/x"}) {
    p = name;
    EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::None) << name;
    EXPECT_EQ(p, name);
  }
  p = "/srv/web/>docs/g>t/b>inner.txt";
  EXPECT_EQ(ResolveAliases(p, lookup), AliasResult::Resolved);
  EXPECT_EQ(p, "/data/docs/g>t/b>inner.txt");
}

// Cookie lines match their name in any case and only as the whole name (Cookie-X is skipped);
// their values are joined with "; ". HeaderValue needs the full name and drops leading spaces.
// RealmText removes quotes, backslashes, CR and LF.
TEST(HeaderHelpers, CookiesJoinedAndValuesFound) {
  const bv::net::HeaderLines lines = {"Host: a", "Cookie: a=1", "cookie:b=2", "Content-Encoding:  gzip",
                                          "Cookie-X: no"};
  EXPECT_EQ(JoinCookieLines(lines), "a=1; b=2");
  EXPECT_EQ(HeaderValue(lines, "Content-Encoding"), "gzip");
  EXPECT_EQ(HeaderValue(lines, "Content"), "");
  EXPECT_EQ(RealmText("ho\"st\\\r\nname"), "hostname");
}

// Empty and relative values count as the same site, and the scheme does not matter. Port 80 equals
// no port, and credentials on either side are ignored, but any other port difference counts.
// "null", file URLs, scheme-relative values, an empty authority, an IPv6 literal and an empty Host
// all count as another site.
TEST(FileCommandOrigin, AnotherSiteIsToldApart) {
  const struct {
    const char* url;        // an Origin or Referer value
    const char* host;       // the request's Host value
    bool another;
  } kCases[] = {
      {"", "site", false},
      {"http://site", "site", false},
      {"http://SITE/dir/?x=1", "site", false},
      {"https://site/dir/", "site", false},          // a front end that speaks TLS
      {"http://site:80/", "site", false},
      {"http://site/", "site:80", false},
      {"http://site:8080/dir/", "site:8080", false},
      {"http://user:pw@site:8080/", "anna:pw@site:8080", false},
      {"/dir/", "site", false},                      // a relative Referer
      {"http://evil.example/", "site", true},
      {"http://site.evil.example/", "site", true},
      {"http://site:8081/", "site:8080", true},      // another server on the same host
      {"http://site:8080/", "site", true},
      {"https://site:8443/", "site", true},
      {"http://evil@site2/", "site", true},
      {"null", "site", true},
      {"file:///tmp/page.html", "site", true},
      {"//evil.example/x", "site", true},
      {"http://", "site", true},
      {"http://[::1]:8080/", "site:8080", true},
      {"http://site/", "", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(NamesAnotherSite(c.url, c.host), c.another) << c.url << " / " << c.host;

  // Only "cross-site" and "same-site", in any case and with the spaces around them trimmed, count
  // as another site; anything else, including a longer word, does not.
  const struct {
    const char* site;  // a Sec-Fetch-Site value
    bool another;
  } kFetches[] = {{"cross-site", true}, {"same-site", true},   {" Cross-Site ", true}, {"same-origin", false},
                  {"none", false},      {"", false},           {"cross-site-x", false}};
  for (const auto& f : kFetches) EXPECT_EQ(FetchedForAnotherSite(f.site), f.another) << f.site;
}

}  // namespace
}  // namespace bv::web
