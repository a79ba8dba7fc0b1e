#include "engine/web/BuildHTMLFolder.h"
#include "engine/web/ListingIcons.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace bv::web {
namespace {

HTMLFolderRequest requestFor(THTMLSortSets sort) {
  HTMLFolderRequest r;
  r.requestPath = "/pub/";
  r.folder = "/srv/pub/";
  r.sort = sort;
  r.preferences.Title = "Folder Listing..";
  r.preferences.FontFace = "verdana";
  r.preferences.FontSize = 1;
  for (auto* c : {&r.preferences.BackgroundColor, &r.preferences.TopPanelColor, &r.preferences.OddRowColor,
                  &r.preferences.EvenRowColor, &r.preferences.LinkColor, &r.preferences.ActiveLinkColor,
                  &r.preferences.VisitedLinkColor, &r.preferences.PlainTextColor})
    *c = "#";
  return r;
}

std::vector<HTMLFolderEntry> entries() {
  return {{"ten.txt", false, false, 10, 300}, {"nine.txt", false, false, 9, 100}, {"Sub", true, false, 0, 200},
          {"big.iso", false, false, 20000, 50}, {">alias", true, true, 0, 400}};
}

std::vector<std::string> rowNames(const std::string& page) {
  std::vector<std::string> names;
  static const std::regex row(R"(<td bgcolor="#[0-9A-F]+"><A HREF="[^"]*"><FONT face="verdana" size="1">([^<]*)</FONT>)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST(BuildHTMLFolder, Texts) {
  struct Size {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0B"}, {10240, "10240B"}, {10241, "10KB"}, {10485760, "10240KB"}, {10485761, "10MB"},
               {10737418240ULL, "10240MB"}, {10737418241ULL, "10GB"}};
  for (const Size& s : sizes) EXPECT_EQ(HtmlFolderSizeText(s.bytes, false), s.text) << s.bytes;
  EXPECT_EQ(HtmlFolderSizeText(5, true), "<folder>");

  const std::string name50(50, 'a');
  EXPECT_EQ(HtmlFolderShorten(name50, 46), std::string(22, 'a') + ".." + std::string(22, 'a'));
  EXPECT_EQ(HtmlFolderShorten("abcdefghij", 7), "ab..hij");  // odd: one more at the end
  EXPECT_EQ(HtmlFolderShorten("short", 46), "short");
  // Characters, not bytes: a cut never splits one.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(HtmlFolderShorten(wide, 10), std::string("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9..") + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");

  EXPECT_EQ(HtmlFolderEscape("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d'e");
  EXPECT_EQ(HtmlFolderEscape("z\xc3\xa9\xf0\x9f\x98\x80\xff"), "z&#233;&#128512;&#65533;");
  EXPECT_EQ(HtmlFolderScriptEscape("My file (2).txt"), "My%20file%20(2).txt");
  EXPECT_EQ(HtmlFolderScriptEscape("a'b\"c</d\n\xc3\xa9"), "a%5C%27b%5C%22c%5C%3C%5C/d%5Cx0a%5Cu00e9");

  struct Icon {
    const char* name;
    const char* icon;
  } icons[] = {{"a.TXT", "text"}, {"b.mp3", "sound"}, {"c.jpeg", "image"}, {"d.avi", "movie"}, {"e.zip", "binary"},
               {"noext", "binary"}, {"f.weird", "binary"}};
  for (const Icon& i : icons) EXPECT_EQ(HtmlFolderIcon(i.name, false), std::string(kListingIconUrl) + i.icon + ".gif");
  EXPECT_EQ(HtmlFolderIcon("x.txt", true), std::string(kListingIconUrl) + "folder.gif");
  EXPECT_EQ(HtmlFolderTypeText("a.tar.gz", false, false), "GZ File");
  EXPECT_EQ(HtmlFolderTypeText("README", false, false), "File");
  EXPECT_EQ(HtmlFolderTypeText("x", true, false), "File Folder");
  EXPECT_EQ(HtmlFolderTypeText(">x", true, true), "Virtual Folder");

  const std::vector<std::string> users = {"anna", "Bob"};
  struct Shown {
    const char* name;
    bool quota;
    const char* shown;
  } shown[] = {{"report@anna.txt", true, "report.txt"}, {"report@bob.txt", true, "report.txt"},
               {"report@eve.txt", true, "report@eve.txt"}, {"mail@host", true, "mail"},
               {"report@anna.txt", false, "report@anna.txt"}, {"a.b@anna", true, "a.b"}};
  for (const Shown& s : shown) EXPECT_EQ(HtmlFolderDisplayName(s.name, s.quota, users), s.shown) << s.name;
}

TEST(BuildHTMLFolder, SortOrders) {
  struct Case {
    THTMLSortSets sort;
    std::vector<std::string> names;
  } cases[] = {
      {shtml_FileName, {"Sub", "big.iso", "nine.txt", "ten.txt", "&gt;alias"}},
      {shtml_FileSize, {"Sub", "nine.txt", "ten.txt", "big.iso", "&gt;alias"}},  // 9 bytes before 10
      {shtml_FileTime, {"Sub", "big.iso", "nine.txt", "ten.txt", "&gt;alias"}},
      {shtml_FileType, {"Sub", "big.iso", "nine.txt", "ten.txt", "&gt;alias"}},
      {shtml_None, {"ten.txt", "nine.txt", "Sub", "big.iso", "&gt;alias"}},
  };
  for (const Case& c : cases) {
    std::string page;
    HTMLFolderRequest r = requestFor(c.sort);
    r.rights.Download = 1;
    BuildHTMLFolder(page, r, entries());
    EXPECT_EQ(rowNames(page), c.names) << c.sort;
  }
}

// Keys compare without regard to case, a key that begins another sorts first, and
// sizes go by their digit count first (a 10-digit size before a 2-digit one).
TEST(BuildHTMLFolder, SortKeysAsTheSortLinksExpect) {
  const std::vector<HTMLFolderEntry> mixed = {{"b.txt", false, false, 10, 1},
                                              {"A.txt", false, false, 9, 2},
                                              {"a b.txt", false, false, 1000000000, 3},
                                              {"C", false, false, 0, 4}};
  struct Case {
    THTMLSortSets sort;
    std::vector<std::string> names;
  } cases[] = {
      {shtml_FileName, {"a&nbsp;b.txt", "A.txt", "b.txt", "C"}},
      {shtml_FileSize, {"C", "a&nbsp;b.txt", "A.txt", "b.txt"}},
      {shtml_FileType, {"C", "a&nbsp;b.txt", "A.txt", "b.txt"}},
  };
  for (const Case& c : cases) {
    std::string page;
    HTMLFolderRequest r = requestFor(c.sort);
    r.rights.Download = 1;
    BuildHTMLFolder(page, r, mixed);
    EXPECT_EQ(rowNames(page), c.names) << c.sort;
  }
}

// Names that begin alike for longer than the sort looks at in one step: one that is
// another's beginning, a blank before a letter, names alike but for case (they keep the
// folder's order), and the folder first.
TEST(BuildHTMLFolder, NamesThatBeginAlikeSortByTheirWholeText) {
  const std::string b = "Shared-beginning-";
  std::vector<HTMLFolderEntry> given;
  for (const char* tail : {"aaaaaaaaB", "b", "aaaaaaaaa", "aaaa", "AAAAAAAAA", "aaaaaaaa", "aaaa b", "aaaaaaaaaZ"})
    given.push_back({b + tail, false, false, 1, 1});
  given.push_back({b + "zz", true, false, 0, 1});
  std::string page;
  HTMLFolderRequest r = requestFor(shtml_FileName);
  r.rights.Download = 1;
  BuildHTMLFolder(page, r, given);
  std::vector<std::string> expected;
  for (const char* tail : {"zz", "aaaa", "aaaa&nbsp;b", "aaaaaaaa", "aaaaaaaaa", "AAAAAAAAA", "aaaaaaaaaZ", "aaaaaaaaB", "b"})
    expected.push_back(b + tail);
  EXPECT_EQ(rowNames(page), expected);
}

// A large page handed out in blocks is the page built whole, byte for byte: blocks of at
// least 256 KiB, the last one marked; a small page comes as one marked block.
TEST(BuildHTMLFolder, BlocksMakeTheWholePage) {
  char tmpl[] = "/tmp/bv-html-folder-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  HTMLFolderRequest r = requestFor(shtml_FileSize);
  r.folder = dir + "/";
  r.rights.Download = r.rights.Delete = 1;
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large);
    for (int i = 0; i < (large ? 3000 : 3); ++i) {
      const std::string name = dir + "/f" + std::to_string(i) + (i % 3 ? " x&y.txt" : ".ISO");
      std::FILE* f = std::fopen(name.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(std::string(static_cast<size_t>(i % 50), 'z').c_str(), f);
      std::fclose(f);
    }
    std::string whole, joined;
    BuildHTMLFolder(whole, r);
    std::vector<std::pair<size_t, bool>> blocks;
    BuildHTMLFolder(
        [&](std::string_view block, bool last) {
          joined.append(block);
          blocks.emplace_back(block.size(), last);
        },
        r);
    EXPECT_EQ(joined, whole);
    ASSERT_EQ(blocks.size(), large ? whole.size() / (256 * 1024) + 1 : 1u);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      EXPECT_GE(blocks[i].first, 256u * 1024);
      EXPECT_FALSE(blocks[i].second);
    }
    EXPECT_TRUE(blocks.back().second);
  }
  std::filesystem::remove_all(dir);
}

TEST(BuildHTMLFolder, PageShape) {
  // An empty folder without rights: head, body, heading, column headings, empty table.
  HTMLFolderRequest r = requestFor(shtml_FileName);
  r.requestPath = "/";
  std::string page;
  BuildHTMLFolder(page, r, {});
  EXPECT_EQ(page.find("<FORM"), std::string::npos);
  EXPECT_EQ(page.find("Parent Folder"), std::string::npos);
  EXPECT_NE(page.find("<H2>Folder Listing.. : /</H2>\r\n"), std::string::npos);
  EXPECT_NE(page.find("<tr><td width=\"16\"></td><td><A HREF=\"/?sortType=name\">"), std::string::npos);
  EXPECT_NE(page.rfind("<TABLE border=\"0\" width=\"100%\" id=\"folderListingTable\" cellspacing=\"0\" cellpadding=\"0\" "
                       "align=\"left\">\r\n<tr>"),
            std::string::npos);
  EXPECT_TRUE(page.ends_with("</TABLE>\r\n</TD></TR>\r\n</TABLE></FONT></BODY></HTML>\r\n"));

  // Rights: the panel and the row links; rows alternate, starting with the odd colour.
  r = requestFor(shtml_FileName);
  r.rights.Upload = r.rights.CreateFolder = r.rights.Delete = r.rights.RemoveFolder = r.rights.Download = 1;
  r.preferences.OddRowColor = "#111111";
  r.preferences.EvenRowColor = "#222222";
  BuildHTMLFolder(page, r, entries());
  EXPECT_NE(page.find("METHOD=\"POST\" ENCTYPE=\"multipart/form-data\" action=\"/pub/\""), std::string::npos);
  EXPECT_NE(page.find("createDirectoryWindow('/pub/?command=mkdir&filename=')"), std::string::npos);
  EXPECT_NE(page.find("<A HREF=\"/pub/..\">"), std::string::npos);
  EXPECT_NE(page.find("confirmDelete('%5C/pub/?command=delete&filename=','nine.txt')"), std::string::npos);
  EXPECT_NE(page.find("renameFileDirectoryWindow('/pub/?command=rename&filename=','&newfilename=',2,'Sub')"),
            std::string::npos);
  const size_t odd = page.find("<td bgcolor=\"#111111\""), even = page.find("<td bgcolor=\"#222222\"");
  ASSERT_NE(odd, std::string::npos);
  EXPECT_LT(odd, even);
  // A folder path that would end a script string or an attribute: shown escaped, and
  // percent-encoded in every link, as the names of the rows.
  r.requestPath = "/a'b\"c/";
  BuildHTMLFolder(page, r, {});
  EXPECT_EQ(page.find("a'b\"c"), std::string::npos);
  EXPECT_NE(page.find("<H2>Folder Listing.. : /a'b&quot;c/</H2>"), std::string::npos);
  EXPECT_NE(page.find("action=\"/a%27b%22c/\""), std::string::npos);
  EXPECT_NE(page.find("createDirectoryWindow('/a%27b%22c/?command=mkdir"), std::string::npos);
}

// The page is built from the decoded path: every byte a URL path does not carry as it is
// is percent-encoded in the links, the heading shows the path as it is.
TEST(BuildHTMLFolder, LinksCarryTheDecodedPathEncoded) {
  const struct {
    const char* path;
    const char* heading;
    const char* link;  // the folder's part of every link
  } rows[] = {
      {"/tree/a&b/x=y;z/", "/tree/a&amp;b/x=y;z/", "/tree/a%26b/x%3Dy%3Bz/"},
      {"/50% off/#1?/", "/50% off/#1?/", "/50%25%20off/%231%3F/"},
      {"/<b>/caf\xc3\xa9/", "/&lt;b&gt;/caf&#233;/", "/%3Cb%3E/caf%C3%A9/"},
      {"/a+b/&amp;/", "/a+b/&amp;amp;/", "/a+b/%26amp%3B/"},
  };
  for (const auto& row : rows) {
    HTMLFolderRequest r = requestFor(shtml_FileName);
    r.requestPath = row.path;
    r.rights.Download = 1;
    std::string page;
    BuildHTMLFolder(page, r, {{"in.txt", false, false, 1, 1}});
    const std::string heading = std::string("<H2>Folder Listing.. : ") + row.heading + "</H2>";
    const std::string link = row.link;
    EXPECT_NE(page.find(heading), std::string::npos) << row.path;
    for (const std::string& href : {link + "?sortType=name", link.substr(0, link.size() - 1) + "/..", link + "in.txt"})
      EXPECT_NE(page.find("HREF=\"" + href + "\""), std::string::npos) << row.path << " " << href;
  }
}

// Every attribute value of the page is quoted, and a preference's text cannot end one
// early (an administrator's font face or colour holding a quote).
TEST(BuildHTMLFolder, AttributeValuesQuoted) {
  HTMLFolderRequest r = requestFor(shtml_FileName);
  r.rights.Upload = r.rights.CreateFolder = r.rights.Delete = r.rights.RemoveFolder = r.rights.Download = 1;
  r.preferences.FontFace = "Odd \"Face\" <x>";
  for (auto* c : {&r.preferences.BackgroundColor, &r.preferences.TopPanelColor, &r.preferences.OddRowColor,
                  &r.preferences.EvenRowColor, &r.preferences.LinkColor, &r.preferences.ActiveLinkColor,
                  &r.preferences.VisitedLinkColor, &r.preferences.PlainTextColor})
    *c = "#12\"><i>";
  std::string page;
  BuildHTMLFolder(page, r, entries());
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("<x>"), std::string::npos);
  EXPECT_NE(page.find("<FONT face=\"Odd &quot;Face&quot; &lt;x&gt;\" size=\"1\" color=\"#12&quot;&gt;&lt;i&gt;\">"),
            std::string::npos);
  // Each start tag: its name, then attributes whose values are all in double quotes.
  static const std::regex tag(R"(<[A-Za-z][A-Za-z0-9]*((?:\s+[A-Za-z-]+(?:="[^"]*")?)*)\s*>)");
  static const std::regex anyTag(R"(<[A-Za-z][^>]*>)");
  size_t tags = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), anyTag); it != std::sregex_iterator(); ++it, ++tags)
    EXPECT_TRUE(std::regex_match(it->str(), tag)) << it->str();
  EXPECT_GT(tags, 50u);
}

}  // namespace
}  // namespace bv::web
