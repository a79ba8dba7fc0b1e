/*
 * Tests the comma-text codec in both directions. join quotes an item only when needed (a comma,
 * blank, tab, line break or quote inside it, or a lone empty item) and doubles inner quotes. split
 * reads such text back, treating unquoted blanks as separators and a NUL as the end of the text.
 * The round-trip tests check that split(join(items)) returns the items, including a record list
 * joined inside another list.
 */
#include "protocol/CommaText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv::protocol {
namespace {

using Items = std::vector<std::string>;

// One join expectation: the items, and the exact text join must produce from them.
struct JoinCase {
  Items items;
  std::string text;
};

// Empty items are written bare, except when a single empty item is the whole list. That item needs
// "" so its text differs from the empty list's empty text.
TEST(CommaText, JoinQuotesOnlyWhatNeedsIt) {
  const JoinCase cases[] = {
      {{"a", "b c", "", "d\""}, "a,\"b c\",,\"d\"\"\""},  // the reference example
      {{}, ""},
      {{""}, "\"\""},                 // one empty item
      {{"", ""}, ","},
      {{"a", ""}, "a,"},
      {{"", "a"}, ",a"},
      {{"x,y"}, "\"x,y\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"line\r\nbreak"}, "\"line\r\nbreak\""},
      {{"\"quoted\""}, "\"\"\"quoted\"\"\""},
      {{"C:/Program Files/x", "/srv/ftp"}, "\"C:/Program Files/x\",/srv/ftp"},
      {{"\xc3\xa9t\xc3\xa9"}, "\xc3\xa9t\xc3\xa9"},  // bytes above 127 are plain
  };
  // Streaming the expected text into the failure message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(CommaText::join(c.items), c.text) << c.text;
}

// One split expectation: the input text, and the items split must return for it.
struct SplitCase {
  std::string text;
  Items items;
};

// Blanks around items are trimmed, so a comma followed only by blanks ends the list without adding
// an item, while a comma at the very end adds an empty one. An unterminated quote takes the rest
// of the text.
TEST(CommaText, SplitFollowsTheReadingRules) {
  const SplitCase cases[] = {
      {"a,\"b c\",,\"d\"\"\"", {"a", "b c", "", "d\""}},
      {"", {}},
      {"   ", {}},
      {"\"\"", {""}},
      {",", {"", ""}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},                   // the last comma is followed by a blank, not the end
      {"a b", {"a", "b"}},              // unquoted blanks separate items
      {"  a ,  b  ", {"a", "b"}},       // blanks around items are skipped
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a, ,b", {"a", "", "b"}},
      {"\"unterminated", {"unterminated"}},
      {"\"b c\"x", {"b c", "x"}},       // text right after a closing quote starts an item
      {"a\tb\nc", {"a", "b", "c"}},
      {std::string("a,b\0,c", 6), {"a", "b"}},  // NUL ends the text
      {"\"x\"\"\"", {"x\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommaText::split(c.text), c.items) << c.text;
}

// The joined record contains quotes and commas, so the outer join quotes it and doubles each inner
// quote. Splitting twice recovers the record, trailing empty item included.
TEST(CommaText, RecordListsNestAndRoundTrip) {
  const Items record = {"127.0.0.1", "50123", "bob", "All Others", ""};
  const std::string inner = CommaText::join(record);
  EXPECT_EQ(inner, "127.0.0.1,50123,bob,\"All Others\",");
  const Items outer = {inner, CommaText::join({"10.0.0.2", "1", "x,y"})};
  const std::string text = CommaText::join(outer);
  EXPECT_EQ(text,
            "\"127.0.0.1,50123,bob,\"\"All Others\"\",\",\"10.0.0.2,1,\"\"x,y\"\"\"");
  const Items back = CommaText::split(text);
  ASSERT_EQ(back, outer);
  EXPECT_EQ(CommaText::split(back[0]), record);
}

// Leading and trailing blanks, lone quotes, commas and control bytes must all survive join
// followed by split.
TEST(CommaText, JoinThenSplitGivesTheItemsBack) {
  const Items lists[] = {
      {"", "", ""}, {" lead", "trail ", "mid dle"}, {"\"", "\"\"", ","}, {"a", ""},
      {"", "a"},    {"x"},                          {"\x01", "\x7f"},    {"é", "ü ö"},
  };
  for (const auto& items : lists) EXPECT_EQ(CommaText::split(CommaText::join(items)), items);
}

}  // namespace
}  // namespace bv::protocol
