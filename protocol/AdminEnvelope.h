// AdminEnvelope: the XML form of administration requests and responses.
//
// Engine side
//   ParsedRequest p = AdminEnvelope::parseRequest(body);
//   // p.userName / p.password: as far as they were read (credentialsRead says whether)
//   // p.request: the request message, or empty with p.failure holding the error text
//   std::string bytes = AdminEnvelope::buildResponse(response);
//   AdminEnvelope::makeError("..."), AdminEnvelope::makeWarning("...")
//
// Desktop side
//   std::optional<std::string> body = AdminEnvelope::buildRequest(user, password, request);
//   BVData response = AdminEnvelope::parseResponse(bytes);   // an ERROR message on failure
//
// Request document: any root element; its children type ("request"), adminlogindata with
// username and password, requestType, and data with one element per declared request
// field. Elements are found by exact name in any order; others are ignored. The request
// type is looked up ignoring case.
//
// Response document: two lines, each ending CR LF: <?xml version="1.0"?> and
// <message><type>response</type><responseType>NAME</responseType><data>...</data></message>
// with every declared response field in declaration order, no white space between
// elements. A value XML cannot carry is written as "Invalid XML data!".
//
// Pure functions over bytes; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/BVData.h"

namespace bv::protocol {

// Texts of the engine's parser.
inline constexpr std::string_view kEmptyRequestText = "Error While Reading from Request Stream";
inline constexpr std::string_view kParseErrorText = "Parse Error in XML Request";
inline constexpr std::string_view kWrongTypeText = "Error";
inline constexpr std::string_view kInvalidXmlDataText = "Invalid XML data!";
// Texts of the desktop program's side.
inline constexpr std::string_view kInvalidRequestBytesText =
    "Last command contains invalid character bytes.";
inline constexpr std::string_view kErrorInTypesText = "Error in Types";
inline constexpr std::string_view kInvalidResponseText =
    "Last command response contains invalid response.";

struct ParsedRequest {
  // True once both username and password were read from adminlogindata. When false the
  // request must be answered as an authentication failure whatever the two texts hold.
  bool credentialsRead = false;
  std::string userName;
  std::string password;
  // The requestType text as received; empty when parsing stopped before it.
  std::string requestType;
  // The request message when parsing succeeded (its declaration is empty for a type the
  // catalogue does not declare as a request).
  std::optional<BVData> request;
  // The error text when request is empty.
  std::string failure;
  // With kParseErrorText: what was wrong, for the engine's log (the element missing or
  // holding elements, e.g. "serverName of data", or that the text is no XML document).
  std::string failedElement;

  bool ok() const { return request.has_value(); }
};

class AdminEnvelope {
 public:
  static ParsedRequest parseRequest(std::string_view body);
  static std::string buildResponse(const BVData& response);
  static BVData makeError(std::string_view text);
  static BVData makeWarning(std::string_view text);

  // nullopt when a value cannot be written as XML (kInvalidRequestBytesText).
  static std::optional<std::string> buildRequest(std::string_view userName,
                                                 std::string_view password,
                                                 const BVData& request);
  // receivedType, when given, gets the responseType text as received (also when the
  // catalogue does not know it and the message's declaration is empty).
  static BVData parseResponse(std::string_view body, std::string* receivedType = nullptr);
};

}  // namespace bv::protocol
