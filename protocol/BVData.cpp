/*
 * Implements the message value: a pointer to a catalogue declaration plus one string per declared
 * field. By-name and by-field access resolve an index through the declaration and quietly ignore
 * undeclared fields. Typed accessors layer text conventions on get and set: booleans, decimal
 * numbers checked by parseDecimal, and comma lists.
 */
#include "protocol/BVData.h"

#include <charconv>
#include <limits>

#include "protocol/CommaText.h"

namespace bv::protocol {

// values_ is sized from decl_, which works because decl_ is declared first and so initialised
// first; an unknown name gives the empty declaration and no values.
BVData::BVData(std::string_view typeName, bool isRequest)
    : decl_(isRequest ? &BVTypeList::instance().findRequestType(typeName)
                      : &BVTypeList::instance().findResponseType(typeName)),
      values_(decl_->count()) {}

BVData::BVData(MessageType type, bool isRequest)
    : decl_(isRequest ? &BVTypeList::instance().requestType(type)
                      : &BVTypeList::instance().responseType(type)),
      values_(decl_->count()) {}

std::string BVData::getValue(std::string_view fieldName) const {
  const std::size_t i = decl_->indexOf(fieldName);
  return i == BVType::npos ? std::string(kNotFound) : values_[i];
}

void BVData::setValue(std::string_view fieldName, std::string_view value) {
  const std::size_t i = decl_->indexOf(fieldName);
  if (i != BVType::npos) values_[i].assign(value);
}

std::string_view BVData::get(Field f) const {
  const std::size_t i = decl_->indexOf(f);
  return i == BVType::npos ? std::string_view() : std::string_view(values_[i]);
}

void BVData::set(Field f, std::string_view value) {
  const std::size_t i = decl_->indexOf(f);
  if (i != BVType::npos) values_[i].assign(value);
}

bool BVData::getBool(Field f) const { return sameText(get(f), kTrueWord); }

void BVData::setBool(Field f, bool value) { set(f, value ? kTrueWord : kFalseWord); }

std::optional<std::int64_t> BVData::getNumber(Field f) const {
  if (!has(f)) return std::nullopt;
  // Int fields are held to 32 bits: "2147483648" is nullopt there but a valid number for other
  // fields.
  if (fieldInfo(f).kind == FieldKind::Int) {
    return parseDecimal(get(f), std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
  }
  return parseDecimal(get(f), std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
}

std::int64_t BVData::getNumberOr(Field f, std::int64_t fallback) const {
  if (const auto v = getNumber(f)) return *v;
  // Reached when the field is undeclared or its text is no number in range.
  return fieldInfo(f).defaultValue.value_or(fallback);
}

void BVData::setNumber(Field f, std::int64_t value) { set(f, std::to_string(value)); }

std::vector<std::string> BVData::getList(Field f) const { return CommaText::split(get(f)); }

void BVData::setList(Field f, const std::vector<std::string>& items) {
  set(f, CommaText::join(items));
}

std::optional<std::int64_t> parseDecimal(std::string_view text, std::int64_t min,
                                         std::int64_t max) {
  // std::from_chars accepts a leading '-' but not '+', so '+' is stripped here; "+-1" must then be
  // refused because from_chars would read "-1".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-1"
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // ptr != end rejects trailing text such as "12a" or "12 "; values beyond 64 bits fail with
  // result_out_of_range.
  if (ec != std::errc() || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace bv::protocol
