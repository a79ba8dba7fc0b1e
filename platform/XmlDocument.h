// XmlDocument: the one XML document layer of the project, a thin wrapper over pugixml.
//
// Reading
//   bv::XmlDocument doc;
//   bv::XmlParseStatus st = doc.parse(bytes);      // Ok, Empty, Malformed or Refused
//   bv::XmlElement root = doc.root();              // invalid handle when there is none
//   bv::XmlElement user = root.child("username");  // exact (case-sensitive) name
//   if (user && !user.hasElementChildren()) use(user.text());
//
//   Input is untrusted. A document type declaration (and with it every entity
//   declaration) is refused outright, never expanded; so are raw control characters,
//   character references to characters XML does not allow (&#0; and the like), invalid
//   UTF-8 (unless the document declares another encoding pugixml converts from) and a
//   document with more than one top-level element. Undeclared entity references such as
//   "&x;" are kept verbatim as text, never looked up.
//
// Building
//   bv::XmlDocument doc;
//   bv::XmlElement msg = doc.createRoot("message");
//   if (!msg.appendChild("type").setText("response")) ...   // false: text XML cannot hold
//   std::string out = doc.serialise();   // "<?xml version=\"1.0\"?>\r\n<message>...</message>\r\n"
//
//   serialise() writes no white space between elements. CR and LF inside texts are
//   written as character references, so the output is always exactly two lines.
//
// Threads: a document and its element handles belong to one thread. Handles point
// into the document and are invalid once it is destroyed or re-parsed.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

enum class XmlParseStatus {
  Ok,
  Empty,      // no bytes, or no document element
  Malformed,  // not well-formed (as far as the checks above go)
  Refused,    // a document type or entity declaration
};

// True when every byte sequence is valid UTF-8 and every character may appear in an
// XML 1.0 document (tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF).
bool isXmlText(std::string_view text) noexcept;

// Handle to one element of a document; cheap to copy. A default handle is invalid.
class XmlElement {
 public:
  XmlElement() = default;
  explicit XmlElement(pugi::xml_node node) noexcept : node_(node) {}

  bool valid() const noexcept { return node_.type() == pugi::node_element; }
  explicit operator bool() const noexcept { return valid(); }

  std::string_view name() const noexcept;
  // First child element with exactly this name; invalid handle when none.
  XmlElement child(std::string_view name) const noexcept;
  XmlElement firstChild() const noexcept;
  XmlElement nextSibling() const noexcept;
  bool hasElementChildren() const noexcept;
  // The element's own text: its text and CDATA children joined, comments skipped.
  std::string text() const;
  std::optional<std::string> attribute(std::string_view name) const;

  // Appends a child element. Invalid handle when this handle is invalid or the name is
  // not a usable element name.
  XmlElement appendChild(std::string_view name);
  // Replaces the element's children with one text. False (element left empty) when the
  // text holds characters XML cannot carry.
  bool setText(std::string_view text);
  bool setAttribute(std::string_view name, std::string_view value);

 private:
  pugi::xml_node node_;
};

class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Replaces the content with the parsed bytes. On any status but Ok the document is empty.
  XmlParseStatus parse(std::string_view bytes);

  XmlElement root() const noexcept;
  // Empties the document and gives it a new document element.
  XmlElement createRoot(std::string_view name);

  // The declaration <?xml version="1.0"?> (no encoding) and the element tree, each
  // followed by lineEnd.
  std::string serialise(std::string_view lineEnd = "\r\n") const;

 private:
  pugi::xml_document doc_;
};

}  // namespace bv
