/*
 * Tests XmlDocument, the XML layer beneath the envelope. parse reports Ok, Empty, Malformed or
 * Refused, and root() is valid only after Ok. Element handles read names, attributes, joined text
 * and children, and invalid handles can be chained. createRoot, appendChild and setText build a
 * tree that serialise writes as two CRLF lines and parse reads back unchanged.
 */
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

// One parse expectation: a label, the raw bytes, and the status parse must return for them.
struct ParseCase {
  const char* what;
  std::string bytes;
  XmlParseStatus status;
};

// Empty means no element at all, even when comments are present. Malformed covers encoding errors
// and character references to NUL, controls or surrogates. Refused covers any DOCTYPE or entity
// declaration, wherever it appears, so no entity is ever defined or expanded.
TEST(XmlDocument, ParseStatuses) {
  const ParseCase cases[] = {
      {"plain", "<a>x</a>", XmlParseStatus::Ok},
      {"declaration and BOM", "\xef\xbb\xbf<?xml version=\"1.0\"?>\r\n<a/>", XmlParseStatus::Ok},
      {"comment and PI around", "<!--c--><?p x?><a/><!--d-->", XmlParseStatus::Ok},
      {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>",
       XmlParseStatus::Ok},
      {"UTF-16 with BOM", std::string("\xff\xfe<\0a\0/\0>\0", 10), XmlParseStatus::Ok},
      {"empty", "", XmlParseStatus::Empty},
      {"blanks", " \r\n\t", XmlParseStatus::Empty},
      {"comment only", "<!-- x -->", XmlParseStatus::Empty},
      {"unclosed", "<a><b></a>", XmlParseStatus::Malformed},
      {"two roots", "<a/><b/>", XmlParseStatus::Malformed},
      {"control byte", "<a>\x01</a>", XmlParseStatus::Malformed},
      {"raw NUL", std::string("<a>x\0y</a>", 10), XmlParseStatus::Malformed},
      {"NUL reference", "<a>x&#0;y</a>", XmlParseStatus::Malformed},
      {"NUL hex reference", "<a b=\"&#x00;\"/>", XmlParseStatus::Malformed},
      {"control reference", "<a>&#x1F;</a>", XmlParseStatus::Malformed},
      {"surrogate reference", "<a>&#xD800;</a>", XmlParseStatus::Malformed},
      {"huge reference", "<a>&#99999999999999999999;</a>", XmlParseStatus::Malformed},
      {"control reference in latin-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>&#1;</a>", XmlParseStatus::Malformed},
      {"overlong UTF-8", "<a>\xc0\xaf</a>", XmlParseStatus::Malformed},
      {"truncated UTF-8", "<a>\xe2\x82</a>", XmlParseStatus::Malformed},
      {"DOCTYPE", "<!DOCTYPE a><a/>", XmlParseStatus::Refused},
      {"internal subset with entity",
       "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", XmlParseStatus::Refused},
      {"external entity",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       XmlParseStatus::Refused},
      {"parameter entity", "<!DOCTYPE a [<!ENTITY % p \"x\"> %p;]><a/>", XmlParseStatus::Refused},
      {"entity declaration inside an element", "<a><!ENTITY e \"x\"></a>",
       XmlParseStatus::Refused},
      {"DOCTYPE inside an element", "<a><!DOCTYPE b></a>", XmlParseStatus::Refused},
  };
  for (const auto& c : cases) {
    XmlDocument doc;
    EXPECT_EQ(doc.parse(c.bytes), c.status) << c.what;
    // root() must be valid exactly when the status is Ok, so a failed parse leaves no partial tree
    // behind.
    EXPECT_EQ(doc.root().valid(), c.status == XmlParseStatus::Ok) << c.what;
  }
}

TEST(XmlDocument, ElementAccess) {
  // One document exercises attributes, mixed text with a comment and CDATA, nested and empty
  // elements, and a repeated name.
  XmlDocument doc;
  ASSERT_EQ(doc.parse("<r k=\"v&amp;w\"><a>one<!--x--> two<![CDATA[<3>]]></a><A>upper</A>"
                      "<b><c/></b><u>&unknown;</u><s> </s><e/>\r\n<a>second</a></r>"),
            XmlParseStatus::Ok);
  const XmlElement r = doc.root();
  EXPECT_EQ(r.name(), "r");
  EXPECT_EQ(r.attribute("k"), "v&w");
  EXPECT_EQ(r.attribute("K"), std::nullopt);
  EXPECT_EQ(r.child("a").text(), "one two<3>");  // texts joined, comments skipped
  EXPECT_EQ(r.child("A").text(), "upper");        // names are case-sensitive
  EXPECT_TRUE(r.child("b").hasElementChildren());
  EXPECT_FALSE(r.child("a").hasElementChildren());
  EXPECT_EQ(r.child("u").text(), "&unknown;");    // never looked up
  EXPECT_EQ(r.child("s").text(), " ");
  EXPECT_EQ(r.child("e").text(), "");
  EXPECT_FALSE(r.child("missing"));
  EXPECT_FALSE(r.child("missing").child("x"));    // invalid handles chain safely
  int n = 0;
  for (XmlElement e = r.firstChild(); e; e = e.nextSibling()) ++n;
  // The seven are a, A, b, u, s, e and the second a; text and comments are not counted, and
  // child("a") returns only the first a.
  EXPECT_EQ(n, 7);
}

TEST(XmlDocument, BuildAndSerialise) {
  XmlDocument doc;
  XmlElement root = doc.createRoot("message");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root.appendChild("t").setText("a<b>&c\"d'"));
  EXPECT_TRUE(root.appendChild("crlf").setText("x\r\ny"));
  EXPECT_TRUE(root.appendChild("empty").setText(""));
  EXPECT_TRUE(root.appendChild("utf8").setText("\xc3\xa9\xf0\x9f\x98\x80"));
  // An attribute set after the children still appears in the start tag.
  EXPECT_TRUE(root.setAttribute("v", "1"));
  XmlElement bad = root.appendChild("bad");
  // A rejected setText leaves the element empty, as the serialised <bad></bad> shows.
  EXPECT_FALSE(bad.setText("\x02"));
  EXPECT_FALSE(bad.setText("\xed\xa0\x80"));  // UTF-8 of a surrogate
  EXPECT_FALSE(bad.setText(std::string("a\0b", 3)));
  // Names that are not valid XML return an invalid handle and add nothing to the tree.
  EXPECT_FALSE(root.appendChild("1abc"));
  EXPECT_FALSE(root.appendChild("a b"));
  EXPECT_FALSE(root.appendChild(""));
  // Text escapes only <, > and &; quotes and apostrophes stay raw, and CR LF becomes character
  // references.
  const std::string out = doc.serialise();
  EXPECT_EQ(out,
            "<?xml version=\"1.0\"?>\r\n<message v=\"1\"><t>a&lt;b&gt;&amp;c\"d'</t>"
            "<crlf>x&#13;&#10;y</crlf><empty></empty><utf8>\xc3\xa9\xf0\x9f\x98\x80</utf8><bad></bad>"
            "</message>\r\n");

  XmlDocument again;
  ASSERT_EQ(again.parse(out), XmlParseStatus::Ok);
  // The character references decode back to the original CR LF.
  EXPECT_EQ(again.root().child("crlf").text(), "x\r\ny");
  EXPECT_EQ(again.root().child("t").text(), "a<b>&c\"d'");
}

}  // namespace
}  // namespace bv
