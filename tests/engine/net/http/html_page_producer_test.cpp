// The HTML page producer: tag substitution (case, missing values, tags inside attribute
// values, tags left open), TABLE_ROWS blocks (rows, nesting, missing closing tags, bounds
// on depth), the tag prefix, tag value kinds and the error pages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "engine/net/http/HtmlPageProducer.h"

namespace bv::net {
namespace {

// Rows of table T: rows[T] rows, row r having the tags R = r and T_NAME = "T<r>".
struct Rows {
  std::map<std::string, int> count;
  int calls = 0;
  THttpSrvRowDataGetter getter() {
    return [this](const std::string& table, int row, TStringIndex& data, bool& more, void*) {
      ++calls;
      const auto it = count.find(table);
      if (it == count.end() || row > it->second) return;
      data.Add("R", std::to_string(row));
      data.Add(table + "_NAME", table + std::to_string(row));
      more = true;
    };
  }
};

std::string Produce(std::string_view text, const TStringIndex& tags, const THttpSrvRowDataGetter& getter = {}) {
  TNetMemoryStream out;
  HtmlPageProducerFromMemory(text.data(), text.size(), tags, getter, nullptr, out);
  return out.Data();
}

TEST(HtmlPageProducer, TagsAreReplacedByTheirValues) {
  TStringIndex tags;
  tags.Add("X", "1");
  tags.Add("NAME", "Ann");
  tags.Add("URL", "/a?b=c");
  tags.Add("x", "second pair of X, never found");
  const struct {
    const char* text;
    const char* page;
  } kCases[] = {
      {"a<#X>b", "a1b\r\n"},
      {"a<#Y>b", "ab\r\n"},                                    // no value: nothing
      {"<#name>", "Ann\r\n"},                                  // names ignore case
      {"<a href=\"<#URL>\">x</a>", "<a href=\"/a?b=c\">x</a>\r\n"},  // inside an attribute
      {"<td <#X>>", "<td 1>\r\n"},
      {"<#X param one\t>z", "1z\r\n"},                         // parameters end at ">"
      {"a<#X", "a1\r\n"},                                      // left open: runs to the end
      {"a<#", "a\r\n"},
      {"<b>plain</b> < #X", "<b>plain</b> < #X\r\n"},
      {"<#X><#X>", "11\r\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Produce(c.text, tags), c.page) << c.text;
}

TEST(HtmlPageProducer, TableRowsRepeatPerRowAndNest) {
  Rows rows;
  rows.count = {{"T", 2}, {"SUB", 2}};
  TStringIndex tags;
  tags.Add("OUTER", "o");
  const struct {
    const char* text;
    const char* page;
  } kCases[] = {
      {"[<#TABLE_ROWS T><#R>:<#T_NAME><#OUTER>;</#TABLE_ROWS>]", "[1:T1;\r\n2:T2;\r\n]\r\n"},  // outer tags unseen
      {"[<#table_rows t>x</#table_rows>]", "[x\r\nx\r\n]\r\n"},  // words ignore case, parameters upper-cased
      {"<#TABLE_ROWS T>(<#TABLE_ROWS SUB><#R></#TABLE_ROWS>)</#TABLE_ROWS>.",
       "(1\r\n2\r\n)\r\n(1\r\n2\r\n)\r\n.\r\n"},
      {"<#TABLE_ROWS T><#R><#/TABLE_ROWS>!", "1\r\n2\r\n!\r\n"},  // the other closing form
      {"a<#TABLE_ROWS T><#R>", "a1\r\n2\r\n\r\n"},                // no closing tag: runs to the end
      {"<#TABLE_ROWS NONE>x</#TABLE_ROWS>y", "y\r\n"},
      {"<#TABLE_ROWSX T>", "\r\n"},                                // another tag name
  };
  for (const auto& c : kCases) EXPECT_EQ(Produce(c.text, tags, rows.getter()), c.page) << c.text;
  // Without a getter a block produces nothing.
  EXPECT_EQ(Produce("a<#TABLE_ROWS T>x</#TABLE_ROWS>b", tags), "ab\r\n");
}

TEST(HtmlPageProducer, DeepNestingAndEndlessRowsStayBounded) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "<#TABLE_ROWS T>";
  text += "x";
  Rows rows;
  rows.count = {{"T", 1}};
  const std::string page = Produce(text, TStringIndex(), rows.getter());
  EXPECT_LE(rows.calls, 2 * kMaxTableNesting + 2);
  EXPECT_EQ(page.find('x'), std::string::npos);  // the innermost level is never reached
}

TEST(HtmlPageProducer, PrefixTagKindsAndErrorPages) {
  TStringIndex tags;
  tags.Add("NAME", "v");
  EXPECT_EQ(HtmlPageProducerSetTagPrefix("$"), "#");
  EXPECT_EQ(Produce("<$NAME>|<#NAME>", tags), "v|<#NAME>\r\n");
  EXPECT_EQ(HtmlPageProducerSetTagPrefix("#"), "$");

  EXPECT_EQ(THttpTagValue(42).Text(), "42");
  EXPECT_EQ(THttpTagValue(int64_t{-5000000000}).Text(), "-5000000000");
  EXPECT_EQ(THttpTagValue(true).Text(), "TRUE");
  EXPECT_EQ(THttpTagValue('c').Text(), "c");
  EXPECT_EQ(THttpTagValue(1.5).Text(), "1.5");
  EXPECT_EQ(THttpTagValue("text").Text(), "text");
  EXPECT_EQ(THttpTagValue(static_cast<const void*>(&tags)).Text(), "Unsupported TVarRec.VType = vtPointer");
  EXPECT_EQ(THttpTagValue(L'w').Text(), "Unsupported TVarRec.VType = vtWideChar");
  EXPECT_EQ(THttpTagValue::OfKind(THttpTagValue::vtCurrency).Text(), "Unsupported TVarRec.VType = vtCurrency");
  EXPECT_EQ(THttpTagValue::OfKind(99).Text(), "Unknown TVarRec.VType = \"99\" ");

  char path[] = "/tmp/page-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << "<p><#A>-<#B></p>";
  TNetMemoryStream out;
  EXPECT_TRUE(HtmlPageProducer(path, {"A", 1, "b", "two"}, {}, nullptr, out));
  EXPECT_EQ(out.Data(), "<p>1-two</p>\r\n");
  TNetMemoryStream odd;
  EXPECT_FALSE(HtmlPageProducer(path, {"A", 1, "B"}, {}, nullptr, odd));
  EXPECT_EQ(odd.Data(), "<HTML><BODY>\r\nOdd number of tags for substition in '" + std::string(path) +
                            "'<BR>\r\n</BODY></HTML>\r\n");
  std::remove(path);
  TNetMemoryStream missing;
  EXPECT_FALSE(HtmlPageProducer(path, {}, {}, nullptr, missing));
  EXPECT_EQ(missing.Data().rfind("<HTML><BODY>\r\nUnable to open '" + std::string(path) + "'<BR>\r\nEFOpenError: ", 0),
            0u);
}

}  // namespace
}  // namespace bv::net
