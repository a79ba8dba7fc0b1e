/*
 * Converts administration messages to and from XML envelopes for the engine and the desktop side.
 * parseRequest reads the document in a fixed order (type, credentials, requestType, then the
 * declared data fields), stops at the first problem and records what failed. buildResponse and
 * buildRequest create a message root, append leaves in declaration order and serialise with CR LF
 * line ends. parseResponse is lenient once its type checks pass.
 */
#include "protocol/AdminEnvelope.h"

#include "platform/XmlDocument.h"

namespace bv::protocol {
namespace {

constexpr std::string_view kRequestWord = "request";
constexpr std::string_view kResponseWord = "response";

// The text of a leaf element; nullopt when the element is missing or holds elements.
std::optional<std::string> leafText(const XmlElement& parent, std::string_view name) {
  const XmlElement e = parent.child(name);
  // An element that has element children counts as missing, so <username><x/></username> is
  // rejected rather than read as text.
  if (!e || e.hasElementChildren()) return std::nullopt;
  return e.text();
}

// Fills the declared fields from the children of data; false when one is missing or
// holds elements (its name goes to failed).
bool readFields(const XmlElement& data, BVData& message, std::string& failed) {
  const BVType& decl = message.declaration();
  for (std::size_t i = 0; i < decl.count(); ++i) {
    auto value = leafText(data, decl.fieldName(i));
    if (!value) {
      // The detail names the field for the log, e.g. "serverName of data"; fields already filled
      // stay in message, which the caller then drops.
      failed = std::string(decl.fieldName(i)) + " of data";
      return false;
    }
    message.setValueAt(i, *value);
  }
  return true;
}

// Appends <name>value</name>; false when the value cannot be written.
bool appendLeaf(XmlElement& parent, std::string_view name, std::string_view value) {
  XmlElement e = parent.appendChild(name);
  // appendChild gives an invalid handle for an unusable name, so the && stops before setText is
  // tried.
  return e && e.setText(value);
}

}  // namespace

ParsedRequest AdminEnvelope::parseRequest(std::string_view body) {
  ParsedRequest out;
  // Each failure clears any request and records the text and detail, then moves out; every call is
  // returned at once, so out is not used after the move.
  auto fail = [&out](std::string_view text, std::string element = {}) {
    out.request.reset();
    out.failure.assign(text);
    out.failedElement = std::move(element);
    return std::move(out);
  };
  if (body.empty()) return fail(kEmptyRequestText);

  XmlDocument doc;
  if (doc.parse(body) != XmlParseStatus::Ok) return fail(kParseErrorText, "the text is no XML document");
  const XmlElement root = doc.root();

  // A required element that is missing fails like a malformed document, so that the
  // client always gets an answer.
  const auto type = leafText(root, "type");
  if (!type) return fail(kParseErrorText, "type");
  // Only the exact text "request" passes; "Request" gets the bare kWrongTypeText with no element
  // detail.
  if (*type != kRequestWord) return fail(kWrongTypeText);

  const XmlElement login = root.child("adminlogindata");
  const auto user = leafText(login, "username");
  if (!user) return fail(kParseErrorText, "username of adminlogindata");
  out.userName = *user;
  const auto password = leafText(login, "password");
  if (!password) return fail(kParseErrorText, "password of adminlogindata");
  out.password = *password;
  // Set only after both texts are read: a failure before this leaves credentialsRead false, while
  // a later failure keeps it true with no request.
  out.credentialsRead = true;

  const auto requestType = leafText(root, "requestType");
  if (!requestType) return fail(kParseErrorText, "requestType");
  out.requestType = *requestType;

  // The name is looked up ignoring case; an unknown name gives the empty declaration with count 0,
  // so no data element is required and parsing succeeds with no fields.
  BVData message(out.requestType, true);
  if (message.count() > 0) {
    const XmlElement data = root.child("data");
    if (!data) return fail(kParseErrorText, "data");
    std::string failed;
    if (!readFields(data, message, failed)) return fail(kParseErrorText, std::move(failed));
  }
  out.request.emplace(std::move(message));
  return out;
}

std::string AdminEnvelope::buildResponse(const BVData& response) {
  XmlDocument doc;
  XmlElement root = doc.createRoot("message");
  appendLeaf(root, "type", kResponseWord);
  // The name is a valid literal, so a false result means setText refused the type name and left
  // the element empty; it is then filled with kInvalidXmlDataText.
  if (!appendLeaf(root, "responseType", response.typeName())) {
    root.child("responseType").setText(kInvalidXmlDataText);
  }
  XmlElement data = root.appendChild("data");
  const BVType& decl = response.declaration();
  for (std::size_t i = 0; i < decl.count(); ++i) {
    // Every declared field is written in declaration order, even when empty; a value XML cannot
    // carry becomes kInvalidXmlDataText.
    XmlElement field = data.appendChild(decl.fieldName(i));
    if (!field.setText(response.valueAt(i))) field.setText(kInvalidXmlDataText);
  }
  return doc.serialise("\r\n");
}

BVData AdminEnvelope::makeError(std::string_view text) {
  BVData m(MessageType::ERROR, false);
  m.set(Field::errorMessage, text);
  return m;
}

BVData AdminEnvelope::makeWarning(std::string_view text) {
  BVData m(MessageType::WARNING_TYPE, false);
  m.set(Field::warningMessage, text);
  return m;
}

std::optional<std::string> AdminEnvelope::buildRequest(std::string_view userName,
                                                       std::string_view password,
                                                       const BVData& request) {
  XmlDocument doc;
  XmlElement root = doc.createRoot("message");
  XmlElement login;
  bool ok = appendLeaf(root, "type", kRequestWord);
  // The assignment inside the chain is tested through the handle's explicit bool, and
  // short-circuiting skips every later step once one fails.
  ok = ok && (login = root.appendChild("adminlogindata"));
  ok = ok && appendLeaf(login, "username", userName);
  ok = ok && appendLeaf(login, "password", password);
  ok = ok && appendLeaf(root, "requestType", request.typeName());
  XmlElement data;
  ok = ok && (data = root.appendChild("data"));
  const BVType& decl = request.declaration();
  for (std::size_t i = 0; ok && i < decl.count(); ++i) {
    ok = appendLeaf(data, decl.fieldName(i), request.valueAt(i));
  }
  if (!ok) return std::nullopt;
  return doc.serialise("\r\n");
}

BVData AdminEnvelope::parseResponse(std::string_view body, std::string* receivedType) {
  XmlDocument doc;
  if (doc.parse(body) != XmlParseStatus::Ok) return makeError(kInvalidResponseText);
  const XmlElement root = doc.root();
  const XmlElement type = root.child("type");
  if (!type) return makeError(kInvalidResponseText);
  if (type.text() != kResponseWord) return makeError(kErrorInTypesText);
  const XmlElement responseType = root.child("responseType");
  if (!responseType) return makeError(kInvalidResponseText);

  // Taken before the catalogue lookup, so an unknown name still reaches the caller.
  if (receivedType) *receivedType = responseType.text();
  BVData message(responseType.text(), false);
  const XmlElement data = root.child("data");
  const BVType& decl = message.declaration();
  // A missing data element or field is no error here; those values simply stay empty.
  for (std::size_t i = 0; data && i < decl.count(); ++i) {
    if (const XmlElement e = data.child(decl.fieldName(i))) message.setValueAt(i, e.text());
  }
  return message;
}

}  // namespace bv::protocol
