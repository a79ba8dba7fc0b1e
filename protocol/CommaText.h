// CommaText: the text form of a string list, used for every list field on the wire and
// for list values in the ini files.
//
// Writing: items joined with ",". An item holding a character with a code of 32 or less,
// a double quote or a comma is enclosed in double quotes, inner double quotes doubled. An
// empty item is written as nothing, except that a list of exactly one empty item is "\"\""
// and an empty list is empty text.
//   {"a", "b c", "", "d\""}  ->  a,"b c",,"d"""
//
// Reading: characters with codes 1 to 32 before and after an item are skipped. A quoted
// item runs to its closing quote (a doubled quote is one quote; no closing quote: to the
// end). Any other item runs up to the next comma or character with a code of 32 or less,
// so unquoted blanks also separate items. A comma that ends the text adds one empty item.
// A NUL character ends the text.
//   "a b" -> {"a", "b"};  "a," -> {"a", ""};  "\"\"" -> {""}
//
// Lists of records nest: each item of the outer list is itself a comma text.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::protocol {

class CommaText {
 public:
  static std::string join(const std::vector<std::string>& items);
  static std::vector<std::string> split(std::string_view text);
  // Appends one item in its written form (quoted when needed) to out.
  static void appendItem(std::string& out, std::string_view item);
};

}  // namespace bv::protocol
