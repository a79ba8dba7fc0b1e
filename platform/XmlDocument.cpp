/*
 * Wraps pugixml with a stricter reader and writer. parse refuses DOCTYPE and ENTITY declarations,
 * requires exactly one root element and rejects characters XML does not allow, resetting the
 * document on any failure. XmlElement is a checked view over a pugixml node: its readers return
 * empty values when invalid, and its setters check names and text before changing the tree.
 * serialise writes the tree raw, prepends its own declaration and escapes CR and LF.
 */
#include "platform/XmlDocument.h"

#include <cstdint>
#include <cstring>

namespace bv {
namespace {

// parse_doctype keeps a DOCTYPE as a node so parse can find and refuse it; parse_ws_pcdata_single
// keeps whitespace-only text when it is an element's only child.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype |
                                   pugi::parse_ws_pcdata_single;

// Examples: 0x0B fails, 0x09 passes, 0xFFFE fails, 0x1F600 passes.
bool isXmlChar(std::uint32_t c) noexcept {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;  // surrogates
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// Decodes one UTF-8 sequence at text[i]; advances i. Returns false on any invalid,
// overlong or truncated sequence.
bool decodeUtf8(std::string_view text, std::size_t& i, std::uint32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  std::size_t len;
  std::uint32_t min;
  // Worked case: 0xC3 0xA9 gives len 2 and out 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is
  // above min 0x80.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, out = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, out = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, out = b0 & 0x07;
  } else {
    return false;
  }
  // Fewer than len bytes remain; i is always inside text here, so the subtraction cannot wrap.
  if (text.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    out = (out << 6) | (b & 0x3F);
  }
  // Overlong forms fail here: 0xC0 0x80 decodes to 0, below min 0x80. Surrogates and values above
  // 0x10FFFF pass this check and are left to isXmlChar.
  if (out < min) return false;
  i += len;
  return true;
}

// Every well-formed numeric character reference ("&#65;", "&#x41;") in UTF-8 input must
// name a character XML allows; pugixml would otherwise turn "&#0;" into a NUL that cuts
// the text short. Malformed references are left for pugixml, which keeps them verbatim.
bool characterReferencesAllowed(std::string_view bytes) noexcept {
  for (std::size_t at = bytes.find("&#"); at != std::string_view::npos;
       at = bytes.find("&#", at + 2)) {
    std::size_t i = at + 2;
    const bool hex = i < bytes.size() && bytes[i] == 'x';
    if (hex) ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < bytes.size(); ++i, ++digits) {
      const char c = bytes[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
      // A very long run of digits, as in '&#99999999999;', stops at 0x110000 and still fails
      // isXmlChar.
      if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never overflows
    }
    if (digits == 0 || i >= bytes.size() || bytes[i] != ';') continue;
    // '&#0;' gives value 0, which isXmlChar rejects, so the whole input fails.
    if (!isXmlChar(static_cast<std::uint32_t>(value))) return false;
  }
  return true;
}

// For input pugixml converted from another encoding: every text and attribute value
// must still be XML text.
bool valuesAreXmlText(pugi::xml_document& doc) {
  // Returning false from for_each ends pugixml's walk at the first bad value, and ok carries the
  // verdict out.
  struct Walker : pugi::xml_tree_walker {
    bool ok = true;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        ok = isXmlText(node.value());
      } else if (node.type() == pugi::node_element) {
        for (pugi::xml_attribute a : node.attributes()) {
          if (!isXmlText(a.value())) ok = false;
        }
      }
      return ok;
    }
  } walker;
  doc.traverse(walker);
  return walker.ok;
}

// Every byte at or above 0x80 passes here; isXmlName then checks only that those bytes form valid
// UTF-8 characters.
bool isNameChar(unsigned char c, bool first) noexcept {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80) {
    return true;
  }
  return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

bool isXmlName(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!isNameChar(static_cast<unsigned char>(name[i]), i == 0)) return false;
  }
  return isXmlText(name);
}

// Appends pugixml's output to the caller's string, which must outlive the writer.
struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& o) : out(o) {}
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

}  // namespace

// Printable ASCII is accepted byte by byte; every other byte, including tab, LF and CR, goes
// through full decoding and the character check. A lone 0x01 decodes as 1 and fails.
bool isXmlText(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t c;
    if (!decodeUtf8(text, i, c) || !isXmlChar(c)) return false;
  }
  return true;
}

// ---- XmlElement ----

std::string_view XmlElement::name() const noexcept { return valid() ? node_.name() : ""; }

// Only element children are matched, against the full name with any prefix; text and comment nodes
// are skipped.
XmlElement XmlElement::child(std::string_view name) const noexcept {
  if (!valid()) return {};
  for (pugi::xml_node n = node_.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && name == n.name()) return XmlElement(n);
  }
  return {};
}

XmlElement XmlElement::firstChild() const noexcept {
  if (!valid()) return {};
  for (pugi::xml_node n = node_.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) return XmlElement(n);
  }
  return {};
}

XmlElement XmlElement::nextSibling() const noexcept {
  if (!valid()) return {};
  for (pugi::xml_node n = node_.next_sibling(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) return XmlElement(n);
  }
  return {};
}

bool XmlElement::hasElementChildren() const noexcept { return firstChild().valid(); }

// Only direct text and CDATA children are joined; text inside nested elements is left out.
std::string XmlElement::text() const {
  std::string out;
  if (!valid()) return out;
  for (pugi::xml_node n = node_.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
  return out;
}

std::optional<std::string> XmlElement::attribute(std::string_view name) const {
  if (!valid()) return std::nullopt;
  for (pugi::xml_attribute a : node_.attributes()) {
    if (name == a.name()) return std::string(a.value());
  }
  return std::nullopt;
}

XmlElement XmlElement::appendChild(std::string_view name) {
  if (!valid() || !isXmlName(name)) return {};
  return XmlElement(node_.append_child(std::string(name).c_str()));
}

bool XmlElement::setText(std::string_view text) {
  if (!valid()) return false;
  while (pugi::xml_node n = node_.first_child()) node_.remove_child(n);
  if (!isXmlText(text)) return false;
  if (text.empty()) return true;
  return node_.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

bool XmlElement::setAttribute(std::string_view name, std::string_view value) {
  if (!valid() || !isXmlName(name) || !isXmlText(value)) return false;
  const std::string key(name);
  // An existing attribute of that name is reused, so setting it twice never duplicates it.
  pugi::xml_attribute a = node_.attribute(key.c_str());
  if (!a) a = node_.append_attribute(key.c_str());
  return a.set_value(std::string(value).c_str());
}

// ---- XmlDocument ----

XmlParseStatus XmlDocument::parse(std::string_view bytes) {
  // Resetting first means the early returns also leave an empty document.
  doc_.reset();
  if (bytes.empty()) return XmlParseStatus::Empty;
  // Declarations are refused wherever they stand, before pugixml sees them.
  if (bytes.find("<!DOCTYPE") != std::string_view::npos ||
      bytes.find("<!ENTITY") != std::string_view::npos) {
    return XmlParseStatus::Refused;
  }
  const pugi::xml_parse_result r =
      doc_.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
  XmlParseStatus status = XmlParseStatus::Ok;
  // Input holding no element at all, such as only a comment, counts as empty, the same as zero
  // bytes.
  if (r.status == pugi::status_no_document_element) {
    status = XmlParseStatus::Empty;
  } else if (r.status == pugi::status_bad_doctype) {
    status = XmlParseStatus::Refused;
  } else if (!r) {
    status = XmlParseStatus::Malformed;
  } else {
    std::size_t elements = 0;
    // Scans the top-level nodes: a DOCTYPE node refuses the input, and any element count other
    // than one is malformed.
    for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_doctype) status = XmlParseStatus::Refused;
      if (n.type() == pugi::node_element) ++elements;
    }
    if (status == XmlParseStatus::Ok && elements != 1) status = XmlParseStatus::Malformed;
    if (status == XmlParseStatus::Ok) {
      // UTF-8 input is checked byte for byte, references included; input in another encoding was
      // converted by pugixml, so only its decoded values are checked.
      const bool utf8 = r.encoding == pugi::encoding_utf8;
      const bool textOk = utf8 ? isXmlText(bytes) && characterReferencesAllowed(bytes)
                               : valuesAreXmlText(doc_);
      if (!textOk) status = XmlParseStatus::Malformed;
    }
  }
  if (status != XmlParseStatus::Ok) doc_.reset();
  return status;
}

XmlElement XmlDocument::root() const noexcept { return XmlElement(doc_.document_element()); }

// Any previous tree is dropped even when the name is refused.
XmlElement XmlDocument::createRoot(std::string_view name) {
  doc_.reset();
  if (!isXmlName(name)) return {};
  return XmlElement(doc_.append_child(std::string(name).c_str()));
}

std::string XmlDocument::serialise(std::string_view lineEnd) const {
  std::string tree;
  StringWriter writer(tree);
  constexpr unsigned kFormat =
      pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags;
  doc_.save(writer, "", kFormat, pugi::encoding_utf8);

  std::string out = "<?xml version=\"1.0\"?>";
  out += lineEnd;
  // An empty document still yields the declaration and one line end.
  if (tree.empty()) return out;
  out.reserve(out.size() + tree.size() + lineEnd.size() + 16);
  // The raw format adds no line breaks, so CR and LF here come from texts only.
  for (const char c : tree) {
    // A text 'a\r\nb' is written as 'a&#13;&#10;b', so a reader's line-end normalisation cannot
    // change it.
    if (c == '\r') {
      out += "&#13;";
    } else if (c == '\n') {
      out += "&#10;";
    } else {
      out += c;
    }
  }
  out += lineEnd;
  return out;
}

}  // namespace bv
