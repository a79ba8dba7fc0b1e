/*
 * Checks the fixed answer texts: padded error pages with escaped paths, authentication challenge
 * lines chosen by protocol version, and redirect locations.
 */
#include "engine/web/httpAnswerTexts.h"

#include <gtest/gtest.h>

namespace bv::web {
namespace {

TEST(BuiltInPages, PaddingAndEscaping) {
  // Each of these statuses is padded with leading spaces to kPaddedPageLength and ends with CR LF.
  for (int status : {403, 404, 500, 501, 503}) {
    const std::string page = BuiltInErrorPage(status, "/a");
    EXPECT_EQ(page.size(), kPaddedPageLength) << status;
    EXPECT_EQ(page.front(), ' ') << status;
    EXPECT_TRUE(page.ends_with("</HTML>\r\n")) << status;
  }
  // 401 is not padded: it starts at `<HTML>` and has no trailing CR LF.
  const std::string p401 = BuiltInErrorPage(401, "/a");
  EXPECT_EQ(p401.rfind("<HTML>", 0), 0u);
  EXPECT_TRUE(p401.ends_with("</HTML>"));
  const std::string longPath(2000, 'x');
  // A page longer than the padded length gets no leading spaces.
  EXPECT_EQ(BuiltInErrorPage(404, "/" + longPath).front(), '<');
  const std::string hostile = BuiltInErrorPage(404, "/<script>\"x\"&");
  EXPECT_EQ(hostile.find("<script>"), std::string::npos);
  EXPECT_NE(hostile.find("&lt;script&gt;&quot;x&quot;&amp;"), std::string::npos);
  EXPECT_NE(BuiltInErrorPage(404, "/ok.txt").find("The requested URL \"/ok.txt\" was not found"), std::string::npos);
  EXPECT_EQ(LimitPage().size(), kLimitPageLength);
}

TEST(Challenge, BasicOnlyForOldClients) {
  // HTTP/1.0 gets only Basic. HTTP/1.1 gets Digest first, carrying the given nonce, opaque value
  // and stale flag, then Basic.
  EXPECT_EQ(ChallengeLines("HTTP/1.0", "site", "N", "O", false), "WWW-Authenticate: Basic realm=site\r\n");
  const std::string both = ChallengeLines("HTTP/1.1", "site", "N", "O", true);
  EXPECT_EQ(both,
            "WWW-Authenticate: Digest realm=\"site\", algorithm=\"MD5\", domain=\"site\", uri=\"/\", "
            "qop=\"auth,auth-int\", nonce=\"N\", opaque=\"O\", stale=\"true\"\r\n"
            "WWW-Authenticate: Basic realm=site\r\n");
}

TEST(Redirect, PortShownUnless80) {
  // Port 80 is left out of the URL; any other port is shown.
  EXPECT_EQ(RedirectLocation("host", "80", "dir/"), "http://host/dir/");
  EXPECT_EQ(RedirectLocation("host", "8080", "dir/"), "http://host:8080/dir/");
}

}  // namespace
}  // namespace bv::web
