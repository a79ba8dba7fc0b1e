#include "engine/web/isapi/IsapiRules.h"

#include <gtest/gtest.h>

namespace bv::isapi {
namespace {

TEST(IsapiRules, PathInfoAfterTheLibraryName) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/scripts/app.so", "/"},
      {"/scripts/APP.SO/x", "/x/"},
      {"/scripts/app.so/x/", "/x/"},
      {"/docs/page.php", "/docs/page.php"},       // a script handed to a mapped extension
      {"/docs/personal.software/a.so", "/"},      // ".so" inside a longer name does not count
      {"/a.so/b.so/c", "/b.so/c/"},               // the first library name counts
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReworkPathInfo(c.in), c.out) << c.in;
}

TEST(IsapiRules, UrlToPathStaysBesideTheRequest) {
  struct Case {
    const char *translated, *url, *path;
  } cases[] = {
      {"/www/app.so", "/img/a.gif", "/www/img/a.gif"},
      {"/www/app.so", "img\\a.gif", "/www/img/a.gif"},
      {"/www/app.so", "//img//a.gif", "/www/img/a.gif"},
      {"/www/app.so", "/img/", "/www/img/"},
      {"/www/app.so", "/", "/www/"},
      {"/www/app.so", "/../../etc/passwd", "/www/etc/passwd"},  // never above the folder
      {"/www/sub/app.so", "/a/./b/../c", "/www/sub/a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapUrlToPath(c.translated, c.url).value_or("<none>"), c.path) << c.url;
  EXPECT_FALSE(MapUrlToPath("/www/app.so", "/a\nb").has_value());
}

TEST(IsapiRules, HeaderBlocks) {
  struct Case {
    const char *status, *extra;
    std::string built, block;
  } cases[] = {
      {"404 Not Found", "Content-Type: text/html\r\n", "", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n"},
      {"200 OK", "X: y", "", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n"},
      {"200 OK", "X: y\r\n\r\n", "", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n"},
      {"200 OK", "X: y\n\n", "", "HTTP/1.1 200 OK\r\nX: y\n\n\r\n\r\n"},  // CR LF, then the blank line
      {"200 OK", nullptr, "", "HTTP/1.1 200 OK\r\n\r\n"},
      {nullptr, "X: y\r\n", "", "HTTP/1.1 200 OK\r\nX: y\r\n"},  // no status: no blank line added
      {nullptr, nullptr, "HTTP/1.1 200 OK\r\nConnection: close\r\n", "HTTP/1.1 200 OK\r\nConnection: close\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResponseHeaderBlock(c.status, c.extra, c.built), c.block);

  EXPECT_EQ(ResponseHeaderExBlock("201 Created", "X: 1\r\n\r\n", ""), "HTTP/1.1 201 Created\r\nX: 1\r\n\r\n");
  EXPECT_EQ(ResponseHeaderExBlock("", "", ""), "HTTP/1.1 200 OK\r\n\r\n");
  // The builder's status line and fixed headers, with the extension's status in place
  // of the built code; without a status the built line stands.
  EXPECT_EQ(ResponseHeaderExBlock("404 Not Found", "X: 1\r\n\r\n", "HTTP/1.0 200\r\nConnection: Close\r\n"),
            "HTTP/1.0 404 Not Found\r\nConnection: Close\r\nX: 1\r\n\r\n");
  EXPECT_EQ(ResponseHeaderExBlock("", "X: 1\r\n\r\n", "HTTP/1.1 200 OK\r\n"), "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n");

  EXPECT_EQ(RedirectBlock("http://x.test/a?b=c", "").value(),
            "HTTP/1.1 302 Moved Temporarily\r\nLocation: http://x.test/a?b=c\r\n\r\n");
  EXPECT_EQ(RedirectBlock("/a", "HTTP/1.1 301 Moved\r\nLocation: /a\r\n").value(),
            "HTTP/1.1 301 Moved\r\nLocation: /a\r\n\r\n");
  EXPECT_FALSE(RedirectBlock("/a\r\nSet-Cookie: x=1", "").has_value());
}

}  // namespace
}  // namespace bv::isapi
