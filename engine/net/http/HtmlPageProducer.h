// The HTML page producer: copies a template to a stream, replacing each tag
// "<" + prefix + NAME + ">" (prefix "#" unless changed) by the value given for NAME, and
// repeating each block "<#TABLE_ROWS name> ... </#TABLE_ROWS>" once per row that a row
// getter supplies, filled from that row's values only.
//
//   HtmlPageProducer("page.html", {"TITLE", "Files", "COUNT", 3}, getter, nullptr, out);
//
// Rules of the room:
//   - tag names and the TABLE_ROWS words match without regard to case; a name without a
//     value writes nothing; values are written as given (the caller escapes them);
//   - a tag runs to the first ">" (its parameters start at a blank or tab after the
//     name); a tag or a block left open runs to the end of the template;
//   - blocks nest: inside a row, a nested block is produced from that row's getter
//     calls the same way; blocks nested deeper than kMaxTableNesting produce nothing,
//     and a getter is asked for at most kMaxTableRows rows per block, so a template
//     or a getter can never make the producer recurse or loop without end;
//   - every production (the page, and each row) ends with CR LF;
//   - an odd number of tag values, or a template that cannot be read, produce a small
//     error page instead and the result false.
//
// The functions may run on several threads at once; the prefix is process-wide and
// guarded, meant to be set once at start-up.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/net/sockets/TNetStream.h"

namespace bv::net {

inline constexpr int kMaxTableNesting = 32;
inline constexpr int kMaxTableRows = 1000000;

// One tag value: a number, a truth value, a character or a text; other kinds write a
// text naming the kind.
class THttpTagValue {
 public:
  enum Kind {
    vtInteger = 0, vtBoolean = 1, vtChar = 2, vtExtended = 3, vtString = 4, vtPointer = 5,
    vtPChar = 6, vtObject = 7, vtClass = 8, vtWideChar = 9, vtPWideChar = 10, vtAnsiString = 11,
    vtCurrency = 12, vtVariant = 13
  };

  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>,
                                      int> = 0>
  THttpTagValue(T v) : kind_(vtInteger), text_(std::to_string(v)) {}
  THttpTagValue(bool v) : kind_(vtBoolean), text_(v ? "TRUE" : "FALSE") {}
  THttpTagValue(char v) : kind_(vtChar), text_(1, v) {}
  THttpTagValue(double v);
  THttpTagValue(const char* v) : kind_(vtPChar), text_(v ? v : "") {}
  THttpTagValue(std::string v) : kind_(vtAnsiString), text_(std::move(v)) {}
  THttpTagValue(std::string_view v) : kind_(vtAnsiString), text_(v) {}
  THttpTagValue(const void*) : kind_(vtPointer) {}
  THttpTagValue(wchar_t) : kind_(vtWideChar) {}
  THttpTagValue(const wchar_t*) : kind_(vtPWideChar) {}
  // A value of another kind code (objects, classes, currency, variants, unknown codes).
  static THttpTagValue OfKind(int kind);

  int kind() const { return kind_; }
  // The text the producer writes for this value.
  std::string Text() const;

 private:
  THttpTagValue() = default;
  int kind_ = vtString;
  std::string text_;
};

using THttpTags = std::vector<THttpTagValue>;

// Name/value pairs, names compared without regard to case; the first pair of a name is
// the one found.
class TStringIndex {
 public:
  void Add(std::string_view Key, std::string_view Value);
  bool Find(std::string_view Key, std::string& Value) const;
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// Supplies the values of row Row (1, 2, ...) of the block whose parameters are TableName;
// setting More says the row exists.
using THttpSrvRowDataGetter =
    std::function<void(const std::string& TableName, int Row, TStringIndex& TagData, bool& More, void* UserData)>;

bool HtmlPageProducer(const std::string& FromFile, const THttpTags& Tags, const THttpSrvRowDataGetter& RowDataGetter,
                      void* UserData, TNetStream& DestStream);
bool HtmlPageProducerFromMemory(const char* Buffer, std::size_t BufSize, const TStringIndex& TagData,
                                const THttpSrvRowDataGetter& RowDataGetter, void* UserData, TNetStream& DestStream);
// Sets the prefix of later productions; returns the previous one.
std::string HtmlPageProducerSetTagPrefix(std::string_view NewPrefix);

}  // namespace bv::net
