/*
 * Tests the admin XML envelope. parseRequest turns a request body into a ParsedRequest whose
 * failure text is empty on success; it reads credentials before the request type and that type's
 * declared data fields. buildResponse writes a reply of exactly two CRLF lines with every declared
 * field, and buildRequest and parseResponse form the client's side. Failure texts are compared
 * exactly, and the cases show that DTDs and entity declarations are refused, element names are
 * matched case-sensitively, and type values are not.
 */
#include "protocol/AdminEnvelope.h"

#include <gtest/gtest.h>

#include <string>

namespace bv::protocol {
namespace {

// Wraps the inner elements in a declaration line and a message root, each ending in CRLF, as a
// client body does.
std::string request(std::string_view inner) {
  return "<?xml version=\"1.0\"?>\r\n<message>" + std::string(inner) + "</message>\r\n";
}

// The request type and credentials shared by the well-formed cases; appending a requestType
// element makes a complete request.
constexpr std::string_view kLogin =
    "<type>request</type><adminlogindata><username>root</username>"
    "<password>s3cret</password></adminlogindata>";

// credentialsRead tells whether userName and password should already hold root and s3cret when
// parsing stops, even on failure.
struct ParseCase {
  const char* what;
  std::string body;
  bool credentialsRead;
  const char* failure;  // "" = parses
};

// An empty body fails with a read error before any XML parsing. A type whose text is not exactly
// lowercase "request" gives the bare "Error". Credentials are read before the request type, so
// later failures still report credentialsRead.
TEST(AdminEnvelope, ParseFailureTexts) {
  const std::string login(kLogin);
  const ParseCase cases[] = {
      {"empty body", "", false, "Error While Reading from Request Stream"},
      {"blank body", "  \r\n", false, "Parse Error in XML Request"},
      {"not XML", "hello", false, "Parse Error in XML Request"},
      {"unclosed", "<message><type>request</type>", false, "Parse Error in XML Request"},
      {"two roots", request(login + "<requestType>CHECK_CONNECTION</requestType>") + "<x/>",
       false, "Parse Error in XML Request"},
      {"type not request", request("<type>Request</type>"), false, "Error"},
      {"type missing", request("<requestType>CHECK_CONNECTION</requestType>"), false,
       "Parse Error in XML Request"},
      {"type holds elements", request("<type><b>request</b></type>"), false,
       "Parse Error in XML Request"},
      {"password missing",
       request("<type>request</type><adminlogindata><username>root</username>"
               "</adminlogindata><requestType>CHECK_CONNECTION</requestType>"),
       false, "Parse Error in XML Request"},
      {"requestType missing", request(login), true, "Parse Error in XML Request"},
      {"data missing", request(login + "<requestType>GET_FTP_STATUS</requestType>"), true,
       "Parse Error in XML Request"},
      {"declared field missing",
       request(login + "<requestType>GET_FOLDER_LIST</requestType><data><path>/</path></data>"),
       true, "Parse Error in XML Request"},
      {"field with case-different name",
       request(login + "<requestType>GET_FTP_STATUS</requestType><data><ServerName>x"
                       "</ServerName></data>"),
       true, "Parse Error in XML Request"},
      {"field holds elements",
       request(login + "<requestType>GET_FTP_STATUS</requestType><data><serverName><a/>"
                       "</serverName></data>"),
       true, "Parse Error in XML Request"},
      {"no data for a type without fields",
       request(login + "<requestType>CHECK_CONNECTION</requestType>"), true, ""},
      {"unknown type: no fields taken", request(login + "<requestType>NOPE</requestType>"),
       true, ""},
      {"any root name, any order, unknown elements",
       "<root><requestType>check_connection</requestType><x>y</x>" + login + "</root>", true,
       ""},
      {"DTD refused",
       "<?xml version=\"1.0\"?><!DOCTYPE message [<!ENTITY pw \"s3cret\">]>"
       "<message><type>request</type><adminlogindata><username>root</username><password>&pw;"
       "</password></adminlogindata><requestType>CHECK_CONNECTION</requestType></message>",
       false, "Parse Error in XML Request"},
      {"entity declaration outside a DTD", "<!ENTITY x \"y\">" + request(login), false,
       "Parse Error in XML Request"},
      {"NUL character reference", request(login + "<requestType>A&#0;B</requestType>"), false,
       "Parse Error in XML Request"},
      {"invalid UTF-8", request(login + "<requestType>\xff</requestType>"), false,
       "Parse Error in XML Request"},
  };
  for (const auto& c : cases) {
    const ParsedRequest p = AdminEnvelope::parseRequest(c.body);
    EXPECT_EQ(p.failure, c.failure) << c.what;
    // ok() must agree with an empty failure text in every case.
    EXPECT_EQ(p.ok(), *c.failure == '\0') << c.what;
    EXPECT_EQ(p.credentialsRead, c.credentialsRead) << c.what;
    // Credential values are only checked where the table says they were read.
    if (c.credentialsRead) {
      EXPECT_EQ(p.userName, "root") << c.what;
      EXPECT_EQ(p.password, "s3cret") << c.what;
    }
  }
}

// Element names match case-sensitively, so <Path> is ignored and <path> is used. The requestType
// value matches regardless of case, and typeName() gives the upper-case name. Entity references in
// values are decoded.
TEST(AdminEnvelope, ParsesTheClientsRequest) {
  const std::string body =
      "<?xml version=\"1.0\"?>\r\n<message><type>request</type><adminlogindata>"
      "<username>root</username><password>s3cret</password></adminlogindata>"
      "<requestType>get_folder_list</requestType><data><selectFile>TRUE</selectFile>"
      "<path>/srv/a &amp; b/</path><Path>/ignored/</Path></data></message>\r\n";
  const ParsedRequest p = AdminEnvelope::parseRequest(body);
  ASSERT_TRUE(p.ok()) << p.failure;
  EXPECT_EQ(p.requestType, "get_folder_list");
  EXPECT_EQ(p.request->typeName(), "GET_FOLDER_LIST");
  EXPECT_EQ(p.request->get(Field::path), "/srv/a & b/");
  EXPECT_TRUE(p.request->getBool(Field::selectFile));

  // Blank values stay as sent, a whitespace-only password included.
  const ParsedRequest blank = AdminEnvelope::parseRequest(
      request("<type>request</type><adminlogindata><username>root</username><password> "
              "</password></adminlogindata><requestType>CHECK_CONNECTION</requestType>"));
  // Values are not trimmed, so a blank password stays " ".
  EXPECT_EQ(blank.password, " ");
  const ParsedRequest empty = AdminEnvelope::parseRequest(
      request("<type>request</type><adminlogindata><username>root</username><password/>"
              "</adminlogindata><requestType>CHECK_CONNECTION</requestType>"));
  // A self-closing password element counts as present with an empty value, not as missing.
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.credentialsRead);
  EXPECT_EQ(empty.password, "");
}

// A response is the declaration line plus a single message line, each ending in CRLF.
TEST(AdminEnvelope, ResponsesAreTwoExactLines) {
  BVData ok(MessageType::CHECK_CONNECTION, false);
  ok.setBool(Field::result, true);
  const std::string check = AdminEnvelope::buildResponse(ok);
  EXPECT_EQ(check,
            "<?xml version=\"1.0\"?>\r\n<message><type>response</type><responseType>"
            "CHECK_CONNECTION</responseType><data><result>true</result></data></message>\r\n");
  // The exact byte count pins the framing, so any extra blank or line break changes it.
  EXPECT_EQ(check.size(), 144u);

  // The type is given by its lowercase name here, and only the response length is checked.
  BVData status("get_ftp_status", false);
  status.setBool(Field::serverRunning, true);
  status.setNumber(Field::clientCount, 2);
  status.setNumber(Field::downloadBytes, 1048576);
  status.setNumber(Field::uploadBytes, 0);
  EXPECT_EQ(AdminEnvelope::buildResponse(status).size(), 250u);

  // makeError gives an ERROR-typed BVData whose errorMessage field is written verbatim.
  EXPECT_EQ(AdminEnvelope::buildResponse(
                AdminEnvelope::makeError("Authentication Error; username and/or password wrong.")),
            "<?xml version=\"1.0\"?>\r\n<message><type>response</type><responseType>ERROR"
            "</responseType><data><errorMessage>Authentication Error; username and/or password "
            "wrong.</errorMessage></data></message>\r\n");

  // Every declared field is written, unset ones empty; reserved characters escaped; line
  // breaks inside values never add lines.
  BVData messages(MessageType::GET_FTP_MESSAGES, false);
  // In element text, <, > and & are escaped, while the double quote is kept as is.
  messages.set(Field::customBanner, "<Welcome & \"hi\">");
  // CR and LF go out as character references, so the message stays on one line.
  messages.set(Field::goodbyeMessage, "bye\r\nnow");
  EXPECT_EQ(AdminEnvelope::buildResponse(messages),
            "<?xml version=\"1.0\"?>\r\n<message><type>response</type><responseType>"
            "GET_FTP_MESSAGES</responseType><data><customBanner>&lt;Welcome &amp; \"hi\"&gt;"
            "</customBanner><loginMessage></loginMessage><goodbyeMessage>bye&#13;&#10;now"
            "</goodbyeMessage></data></message>\r\n");

  // A value XML cannot carry is replaced; the other fields are still written.
  BVData warn = AdminEnvelope::makeWarning(std::string("bad\x01") + "text");
  // A control byte makes the whole value unusable, so the fixed text replaces it rather than the
  // byte being stripped.
  EXPECT_NE(AdminEnvelope::buildResponse(warn).find("<warningMessage>Invalid XML data!<"),
            std::string::npos);
  BVData folders(MessageType::GET_FOLDER_LIST, false);
  // A value that is not valid UTF-8 affects only its own field; the next field is still written
  // normally.
  folders.set(Field::pathList, "\xc3(");
  folders.set(Field::fileList, "ok");
  const std::string f = AdminEnvelope::buildResponse(folders);
  EXPECT_NE(f.find("<pathList>Invalid XML data!</pathList><fileList>ok</fileList>"),
            std::string::npos);
}

// buildRequest returns an optional body. Credentials and values with markup characters, line
// breaks, tabs, trailing blanks and list fields must come back unchanged from parseRequest.
TEST(AdminEnvelope, ClientRoundTrip) {
  BVData req(MessageType::SET_FTP_MESSAGES, true);
  req.set(Field::serverName, "Default");
  req.set(Field::customBanner, "line one\r\nline two\ttab  ");
  req.setList(Field::loginMessage, {"Hello,", "\"world\""});
  const auto body = AdminEnvelope::buildRequest("Root", "p&ss<w>rd", req);
  ASSERT_TRUE(body);
  const ParsedRequest p = AdminEnvelope::parseRequest(*body);
  ASSERT_TRUE(p.ok()) << p.failure;
  EXPECT_EQ(p.userName, "Root");
  EXPECT_EQ(p.password, "p&ss<w>rd");
  // count() and valueAt() walk the declared fields of the type by index, so every field is
  // compared.
  for (std::size_t i = 0; i < req.count(); ++i) EXPECT_EQ(p.request->valueAt(i), req.valueAt(i));
  // A declared field that was never set arrives as empty.
  EXPECT_EQ(p.request->get(Field::goodbyeMessage), "");

  BVData bad(MessageType::ADD_ADMIN_USER, true);
  bad.set(Field::adminUsername, std::string("a\0b", 3));
  // A NUL inside a value makes buildRequest return no body at all.
  EXPECT_FALSE(AdminEnvelope::buildRequest("root", "", bad));

  BVData resp(MessageType::GET_ADMIN_FOLDERS, false);
  resp.setList(Field::adminFolders, {"/srv/a b/", "/srv/é/"});
  // The client parses the server's own output; the list field must match the text that was sent.
  const BVData back = AdminEnvelope::parseResponse(AdminEnvelope::buildResponse(resp));
  EXPECT_EQ(back.typeName(), "GET_ADMIN_FOLDERS");
  EXPECT_EQ(back.get(Field::adminFolders), resp.get(Field::adminFolders));
}

// parseResponse never fails outright: each unusable body becomes an ERROR BVData carrying the
// client's error text. A type other than exactly "response" gets a text of its own.
TEST(AdminEnvelope, ClientRefusesBadResponses) {
  struct Case {
    std::string body;
    const char* errorText;  // "" = accepted
  };
  const Case cases[] = {
      {"not xml", "Last command response contains invalid response."},
      {"", "Last command response contains invalid response."},
      {"<message><type>Response</type><responseType>CHECK_CONNECTION</responseType></message>",
       "Error in Types"},
      {"<message><responseType>CHECK_CONNECTION</responseType></message>",
       "Last command response contains invalid response."},
      {"<message><type>response</type></message>",
       "Last command response contains invalid response."},
      {"<m><type>response</type><responseType>check_connection</responseType></m>", ""},
  };
  for (const auto& c : cases) {
    const BVData r = AdminEnvelope::parseResponse(c.body);
    if (*c.errorText) {
      EXPECT_EQ(r.typeName(), "ERROR") << c.body;
      EXPECT_EQ(r.get(Field::errorMessage), c.errorText) << c.body;
    } else {
      EXPECT_EQ(r.typeName(), "CHECK_CONNECTION") << c.body;
      // A field declared for the type but absent from the data reads as empty.
      EXPECT_EQ(r.getValue("result"), "");  // declared but absent from data
    }
  }
  const BVData warn = AdminEnvelope::parseResponse(
      "<message><type>response</type><responseType>WARNING_TYPE</responseType><data>"
      "<warningMessage>w</warningMessage><result>true</result></data></message>");
  EXPECT_EQ(warn.get(Field::warningMessage), "w");
  // A field not declared for the warning type reads as "notFound", even though it appears in the
  // data.
  EXPECT_EQ(warn.getValue("result"), "notFound");
}

}  // namespace
}  // namespace bv::protocol
