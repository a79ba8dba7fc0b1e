// MessageFields: the administration protocol's vocabulary and message table as constants.
//
//   bv::protocol::Field::serverName, bv::protocol::MessageType::GET_FTP_STATUS
//   fieldInfo(Field::cacheSize)        -> {"cacheSize", FieldKind::Int, default 128}
//   messageFields(MessageType::GET_FTP_STATUS).response  -> serverRunning, clientCount, ...
//   fieldName(...), typeName(...), kTrueWord, kFalseWord
//
// Code that needs a protocol word takes it from here, never from a literal of its own.
// Everything is constexpr and read-only: safe from any thread. Name lookups that ignore
// case (the wire boundary) are in BVTypeList.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/MessageTable.h"

namespace bv::protocol {

enum class FieldKind : std::uint8_t { Text, Boolean, Int, Int64, Real, Quota, List, RecordList };

// The rights test the dispatcher applies to a message type (see MessageTable.h).
enum class Rights : std::uint8_t {
  Any,
  Super,
  SuperDot,
  Server,
  ServerFiltered,
  ServerAccounts,
  Domain,
  ServerAndDomain,
  SuperAndDomain,
  SuperAndServer,
  NoHandler,
};

// Which declarations a message type has.
enum class Declarations : std::uint8_t { Both, ResponseOnly, Neither };

enum class Field : std::uint8_t {
#define BV_FIELD_ENUM(name, kind, dflt) name,
  BV_PROTOCOL_FIELDS(BV_FIELD_ENUM)
#undef BV_FIELD_ENUM
};

enum class MessageType : std::uint8_t {
#define BV_MESSAGE_ENUM(name, rights, decl, req, resp) name,
  BV_PROTOCOL_MESSAGES(BV_MESSAGE_ENUM)
#undef BV_MESSAGE_ENUM
};

struct FieldInfo {
  Field field;
  std::string_view name;
  FieldKind kind;
  std::optional<std::int64_t> defaultValue;  // for numbers that do not parse; none: caller decides
};

// The longest declaration has 15 fields.
inline constexpr std::size_t kMaxDeclaredFields = 15;

// A fixed-capacity list of fields, so that the whole table is a constant.
class FieldList {
 public:
  constexpr FieldList() = default;
  constexpr FieldList(std::initializer_list<Field> fields) : count_(0) {
    for (Field f : fields) items_[count_++] = f;  // overflow fails constant evaluation
  }
  constexpr std::size_t size() const { return count_; }
  constexpr bool empty() const { return count_ == 0; }
  constexpr Field operator[](std::size_t i) const { return items_[i]; }
  constexpr const Field* begin() const { return items_.data(); }
  constexpr const Field* end() const { return items_.data() + count_; }
  std::span<const Field> span() const { return {items_.data(), count_}; }

 private:
  std::array<Field, kMaxDeclaredFields> items_{};
  std::size_t count_ = 0;
};

struct MessageFields {
  MessageType type;
  std::string_view name;
  Rights rights;
  Declarations declarations;
  FieldList request;
  FieldList response;

  constexpr bool hasRequest() const { return declarations == Declarations::Both; }
  constexpr bool hasResponse() const { return declarations != Declarations::Neither; }
  constexpr bool hasHandler() const { return rights != Rights::NoHandler; }
  constexpr bool responseHas(Field f) const {
    for (Field x : response) {
      if (x == f) return true;
    }
    return false;
  }
};

namespace table_detail {
inline constexpr std::nullopt_t none = std::nullopt;
#define BV_FIELD_INFO(name, kind, dflt) \
  FieldInfo{Field::name, #name, FieldKind::kind, std::optional<std::int64_t>(dflt)},
inline constexpr FieldInfo kFields[] = {BV_PROTOCOL_FIELDS(BV_FIELD_INFO)};
#undef BV_FIELD_INFO

#define BV_UNPAREN(...) __VA_ARGS__
#define BV_MESSAGE_FIELDS(name, rights, decl, req, resp)                                   \
  MessageFields{MessageType::name,        #name,                 Rights::rights,           \
              Declarations::decl,       FieldList{BV_UNPAREN req}, FieldList{BV_UNPAREN resp}},
using enum Field;
inline constexpr MessageFields kMessages[] = {BV_PROTOCOL_MESSAGES(BV_MESSAGE_FIELDS)};
#undef BV_MESSAGE_FIELDS
#undef BV_UNPAREN

#define BV_UNUSED_WORD(name) std::string_view(#name),
inline constexpr std::string_view kUnusedWords[] = {BV_PROTOCOL_UNUSED_WORDS(BV_UNUSED_WORD)};
#undef BV_UNUSED_WORD
}  // namespace table_detail

inline constexpr std::span<const FieldInfo> kAllFields{table_detail::kFields};
inline constexpr std::span<const MessageFields> kAllMessages{table_detail::kMessages};
// Vocabulary words that no declaration uses.
inline constexpr std::span<const std::string_view> kUnusedWords{table_detail::kUnusedWords};

inline constexpr std::size_t kFieldCount = std::size(table_detail::kFields);
inline constexpr std::size_t kMessageTypeCount = std::size(table_detail::kMessages);

// The boolean words of the protocol.
inline constexpr std::string_view kTrueWord = "true";
inline constexpr std::string_view kFalseWord = "false";
// What BVData::getValue answers for a field its declaration lacks.
inline constexpr std::string_view kNotFound = "notFound";

constexpr const FieldInfo& fieldInfo(Field f) { return kAllFields[static_cast<std::size_t>(f)]; }
constexpr std::string_view fieldName(Field f) { return fieldInfo(f).name; }
constexpr const MessageFields& messageFields(MessageType t) {
  return kAllMessages[static_cast<std::size_t>(t)];
}
constexpr std::string_view typeName(MessageType t) { return messageFields(t).name; }

// ASCII case-insensitive equality, the comparison of type and field names.
constexpr bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace bv::protocol
