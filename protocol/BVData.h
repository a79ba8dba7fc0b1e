// BVData: one administration message in memory: a declaration from the catalogue plus
// one text value per declared field, every value empty at first.
//
//   BVData req("GET_FTP_STATUS", true);        // request declaration, found ignoring case
//   req.set(Field::serverName, "Default");
//   BVData resp(MessageType::GET_FTP_STATUS, false);
//   resp.setBool(Field::serverRunning, true);
//   resp.setNumber(Field::clientCount, 2);
//   if (resp.has(Field::result)) ...           // the dispatcher's save-step probe
//
// By-name access follows the wire rules: names compare ignoring case, getValue answers
// "notFound" for a field the declaration lacks, setValue then does nothing. A type name
// the catalogue lacks gives the empty declaration: no name, no fields.
//
// A BVData is a value owned by whoever made it; it refers to the catalogue, which
// outlives it. Not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/BVTypeList.h"

namespace bv::protocol {

class BVData {
 public:
  BVData(std::string_view typeName, bool isRequest);
  BVData(MessageType type, bool isRequest);

  const BVType& declaration() const { return *decl_; }
  std::string_view typeName() const { return decl_->name(); }
  std::optional<MessageType> type() const { return decl_->type(); }
  bool isRequest() const { return decl_->isRequest(); }
  std::size_t count() const { return values_.size(); }
  const std::string& valueAt(std::size_t i) const { return values_[i]; }
  void setValueAt(std::size_t i, std::string_view value) { values_[i].assign(value); }

  // By name, ignoring case.
  std::string getValue(std::string_view fieldName) const;
  void setValue(std::string_view fieldName, std::string_view value);

  // By field. get answers empty text for an undeclared field; use has() to tell.
  bool has(Field f) const { return decl_->indexOf(f) != BVType::npos; }
  std::string_view get(Field f) const;
  void set(Field f, std::string_view value);

  // Value conventions. A boolean is true only when the text equals "true" ignoring case.
  bool getBool(Field f) const;
  void setBool(Field f, bool value);
  // Whole numbers: decimal text with an optional sign, within 32 bits for Int fields and
  // 64 bits otherwise. nullopt when undeclared or no number.
  std::optional<std::int64_t> getNumber(Field f) const;
  // The same, falling back to the field's default, then to fallback.
  std::int64_t getNumberOr(Field f, std::int64_t fallback) const;
  void setNumber(Field f, std::int64_t value);
  // Lists as comma text.
  std::vector<std::string> getList(Field f) const;
  void setList(Field f, const std::vector<std::string>& items);

 private:
  const BVType* decl_;
  std::vector<std::string> values_;
};

// Parses decimal text with an optional sign ("+12", "-3"); nullopt for anything else,
// including blanks and values outside [min, max].
std::optional<std::int64_t> parseDecimal(std::string_view text, std::int64_t min,
                                         std::int64_t max);

}  // namespace bv::protocol
