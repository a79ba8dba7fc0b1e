/*
 * Builds the catalogue of message declarations from the static tables kAllMessages and kAllFields
 * and answers lookups on it. Compile-time checks verify the tables' order, uniqueness and counts.
 * The single instance is built on first use and holds a BVType for each side a message has, arrays
 * mapping each MessageType to them, and sorted lowercase name indexes searched by binary search.
 * Unknown names and missing sides resolve to one shared empty declaration, so every lookup by type
 * or name returns a reference.
 */
#include "protocol/BVTypeList.h"

#include <algorithm>
#include <array>
#include <string>

namespace bv::protocol {
namespace {

// ---- The table's shape, checked while compiling ----

constexpr std::size_t countMessages(bool (*pred)(const MessageFields&)) {
  std::size_t n = 0;
  for (const MessageFields& m : kAllMessages) n += pred(m) ? 1 : 0;
  return n;
}

constexpr std::size_t countSlots(bool request) {
  std::size_t n = 0;
  for (const MessageFields& m : kAllMessages) n += request ? m.request.size() : m.response.size();
  return n;
}

// Row i must hold enum value i, because lookups cast the enum to an index, as the constructor does
// when filling requestOf_ and responseOf_.
constexpr bool rowsInEnumOrder() {
  for (std::size_t i = 0; i < kAllMessages.size(); ++i) {
    if (static_cast<std::size_t>(kAllMessages[i].type) != i) return false;
  }
  for (std::size_t i = 0; i < kAllFields.size(); ++i) {
    if (static_cast<std::size_t>(kAllFields[i].field) != i) return false;
  }
  return true;
}

constexpr bool listUnique(const FieldList& l) {
  for (std::size_t i = 0; i < l.size(); ++i) {
    for (std::size_t j = i + 1; j < l.size(); ++j) {
      if (l[i] == l[j]) return false;
    }
  }
  return true;
}

// A field listed twice would leave indexOf finding only its first slot; a side a message lacks
// must declare no fields.
constexpr bool declarationsWellFormed() {
  for (const MessageFields& m : kAllMessages) {
    if (!listUnique(m.request) || !listUnique(m.response)) return false;
    if (!m.hasRequest() && !m.request.empty()) return false;
    if (!m.hasResponse() && !m.response.empty()) return false;
  }
  return true;
}

constexpr bool everyFieldUsed() {
  std::array<bool, kFieldCount> used{};
  for (const MessageFields& m : kAllMessages) {
    for (Field x : m.request) used[static_cast<std::size_t>(x)] = true;
    for (Field x : m.response) used[static_cast<std::size_t>(x)] = true;
  }
  for (bool u : used) {
    if (!u) return false;
  }
  return true;
}

static_assert(rowsInEnumOrder());
static_assert(declarationsWellFormed());
static_assert(everyFieldUsed());
// These counts pin the tables' size, so adding or removing a message or field fails compiling
// until the numbers are updated.
static_assert(kMessageTypeCount == 169);
static_assert(countMessages([](const MessageFields& m) { return m.hasRequest(); }) == 165);
static_assert(countMessages([](const MessageFields& m) { return m.hasResponse(); }) == 167);
static_assert(countMessages([](const MessageFields& m) { return m.hasHandler(); }) == 155);
static_assert(kFieldCount == 140 && kUnusedWords.size() == 5);
static_assert(countSlots(true) == 437 && countSlots(false) == 314);

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <typename T>
std::optional<T> lookUp(const std::vector<std::pair<std::string, T>>& index,
                        std::string_view name) {
  // Names are short; a longer text matches nothing and is not copied.
  constexpr std::size_t kLongestName = 64;
  if (name.empty() || name.size() > kLongestName) return std::nullopt;
  const std::string key = lowered(name);
  // The binary search relies on the index being sorted by lowercase key, which the constructor
  // does after filling it; "Get_Ftp_Status" is lowered to "get_ftp_status" before searching.
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (it == index.end() || it->first != key) return std::nullopt;
  return it->second;
}

}  // namespace

// ---- BVType ----

std::optional<MessageType> BVType::type() const {
  if (!row_) return std::nullopt;
  return row_->type;
}

std::span<const Field> BVType::fields() const {
  if (!row_) return {};
  return isRequest_ ? row_->request.span() : row_->response.span();
}

std::size_t BVType::indexOf(std::string_view fieldName) const {
  const auto fs = fields();
  for (std::size_t i = 0; i < fs.size(); ++i) {
    // Linear scan where the first match wins; the comparison ignores case, so "SERVERNAME" finds
    // serverName.
    if (sameText(protocol::fieldName(fs[i]), fieldName)) return i;
  }
  return npos;
}

std::size_t BVType::indexOf(Field f) const {
  const auto fs = fields();
  for (std::size_t i = 0; i < fs.size(); ++i) {
    if (fs[i] == f) return i;
  }
  return npos;
}

// ---- BVTypeList ----

const BVTypeList& BVTypeList::instance() {
  // A function-local static is initialised once, on the first call, and C++11 makes that
  // initialisation thread-safe.
  static const BVTypeList catalogue;
  return catalogue;
}

const BVType& BVTypeList::emptyType() {
  static const BVType empty;
  return empty;
}

BVTypeList::BVTypeList() {
  requests_.reserve(kMessageTypeCount);
  responses_.reserve(kMessageTypeCount);
  for (const MessageFields& m : kAllMessages) {
    // A message without a request or response side gets no entry in that vector and later maps to
    // the empty declaration.
    if (m.hasRequest()) requests_.emplace_back(m, true);
    if (m.hasResponse()) responses_.emplace_back(m, false);
    typeIndex_.emplace_back(lowered(m.name), m.type);
  }
  // The vectors no longer grow, so pointers into them stay valid.
  for (const BVType& t : requests_) requestOf_[static_cast<std::size_t>(*t.type())] = &t;
  for (const BVType& t : responses_) responseOf_[static_cast<std::size_t>(*t.type())] = &t;
  for (const FieldInfo& f : kAllFields) fieldIndex_.emplace_back(lowered(f.name), f.field);
  // Pairs sort by their lowercase name first, which is the order lookUp's binary search needs.
  std::sort(typeIndex_.begin(), typeIndex_.end());
  std::sort(fieldIndex_.begin(), fieldIndex_.end());
}

const BVType& BVTypeList::requestType(MessageType t) const {
  const BVType* d = requestOf_[static_cast<std::size_t>(t)];
  // A null entry marks a type with no declaration on that side.
  return d ? *d : emptyType();
}

const BVType& BVTypeList::responseType(MessageType t) const {
  const BVType* d = responseOf_[static_cast<std::size_t>(t)];
  return d ? *d : emptyType();
}

const BVType& BVTypeList::findRequestType(std::string_view name) const {
  const auto t = findType(name);
  return t ? requestType(*t) : emptyType();
}

const BVType& BVTypeList::findResponseType(std::string_view name) const {
  const auto t = findType(name);
  return t ? responseType(*t) : emptyType();
}

std::optional<MessageType> BVTypeList::findType(std::string_view name) const {
  return lookUp(typeIndex_, name);
}

std::optional<Field> BVTypeList::findField(std::string_view name) const {
  return lookUp(fieldIndex_, name);
}

}  // namespace bv::protocol
