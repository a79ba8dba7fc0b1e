// BVTypeList: the message catalogue. BVType: one request or response declaration.
//
//   const auto& cat = bv::protocol::BVTypeList::instance();
//   const BVType& decl = cat.findRequestType("get_ftp_status");   // ignores case
//   if (decl.empty()) ...                                          // no such declaration
//   for (std::size_t i = 0; i < decl.count(); ++i) use(decl.fieldName(i));
//
// The catalogue holds one request declaration per message type that has a request form
// and one response declaration per type that has a response form, in catalogue order,
// all built from MessageTable.h. A lookup that finds nothing gives the shared empty
// declaration (no name, no fields).
//
// Names of types and fields compare ignoring ASCII case; other bytes compare exactly.
// The catalogue is built on first use (thread-safe) and read-only afterwards, so it may
// be used from any thread. It lives until the process ends; nobody frees it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/MessageFields.h"

namespace bv::protocol {

class BVType {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  BVType() = default;  // the empty declaration
  BVType(const MessageFields& row, bool isRequest) : row_(&row), isRequest_(isRequest) {}

  bool empty() const { return row_ == nullptr; }
  bool isRequest() const { return isRequest_; }
  std::string_view name() const { return row_ ? row_->name : std::string_view(); }
  std::optional<MessageType> type() const;
  // The message type's full table row; nullptr for the empty declaration.
  const MessageFields* row() const { return row_; }

  std::size_t count() const { return fields().size(); }
  std::span<const Field> fields() const;
  Field field(std::size_t i) const { return fields()[i]; }
  std::string_view fieldName(std::size_t i) const { return protocol::fieldName(field(i)); }

  // Position of the first declared field of that name (ignoring case) or that field;
  // npos when the declaration has none.
  std::size_t indexOf(std::string_view fieldName) const;
  std::size_t indexOf(Field f) const;

 private:
  const MessageFields* row_ = nullptr;
  bool isRequest_ = false;
};

class BVTypeList {
 public:
  static const BVTypeList& instance();

  BVTypeList(const BVTypeList&) = delete;
  BVTypeList& operator=(const BVTypeList&) = delete;

  const std::vector<BVType>& requestTypes() const { return requests_; }
  const std::vector<BVType>& responseTypes() const { return responses_; }

  // First declaration whose name equals the text ignoring case; the empty declaration
  // when there is none.
  const BVType& findRequestType(std::string_view name) const;
  const BVType& findResponseType(std::string_view name) const;
  const BVType& requestType(MessageType t) const;
  const BVType& responseType(MessageType t) const;

  // Any of the catalogue's message-type names (declared or not), ignoring case.
  std::optional<MessageType> findType(std::string_view name) const;
  // A field word used by some declaration, ignoring case.
  std::optional<Field> findField(std::string_view name) const;

  static const BVType& emptyType();

 private:
  BVTypeList();

  std::vector<BVType> requests_;
  std::vector<BVType> responses_;
  std::array<const BVType*, kMessageTypeCount> requestOf_{};
  std::array<const BVType*, kMessageTypeCount> responseOf_{};
  // Lower-cased names, sorted, for binary search.
  std::vector<std::pair<std::string, MessageType>> typeIndex_;
  std::vector<std::pair<std::string, Field>> fieldIndex_;
};

}  // namespace bv::protocol
