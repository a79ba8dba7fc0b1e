/*
 * Tests the protocol catalogue and the BVData messages built on it. The catalogue is reached
 * through the shared BVTypeList instance and through the static tables of messages, fields and
 * unused words. Some tests pin counts and sets so that any edit to the tables fails here. The
 * others check the catalogue's lookup rules: case-insensitive names, no trimming, and an empty
 * declaration for names or forms that do not exist. The last tests check how BVData reads, writes
 * and converts field values against its declaration.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "protocol/BVData.h"
#include "protocol/BVTypeList.h"

namespace bv::protocol {
namespace {

// Every test reads the same catalogue through this reference; none of them changes it.
const BVTypeList& cat() { return BVTypeList::instance(); }

TEST(Catalogue, CountsOfTypesDeclarationsAndWords) {
  // There are 169 types but only 165 request and 167 response declarations, so some types exist in
  // only one form, as the lookup test below shows.
  EXPECT_EQ(kMessageTypeCount, 169u);
  EXPECT_EQ(cat().requestTypes().size(), 165u);
  EXPECT_EQ(cat().responseTypes().size(), 167u);
  EXPECT_EQ(kFieldCount, 140u);
  EXPECT_EQ(kUnusedWords.size(), 5u);

  std::size_t requestSlots = 0, responseSlots = 0, largest = 0;
  std::string largestName;
  for (const BVType& t : cat().requestTypes()) {
    requestSlots += t.count();
    // The comparison is strict, so on a tie the first request type in order keeps the name.
    if (t.count() > largest) largest = t.count(), largestName = t.name();
  }
  for (const BVType& t : cat().responseTypes()) responseSlots += t.count();
  EXPECT_EQ(requestSlots, 437u);
  EXPECT_EQ(responseSlots, 314u);
  EXPECT_EQ(largestName, "SET_HTTP_DEFAULT_PAGE_OPTIONS");
  EXPECT_EQ(largest, 15u);

  // Every word is spelled once, also ignoring case, across fields and unused words.
  std::set<std::string> words;
  auto lower = [](std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
  };
  // insert().second is false for a word already seen, so a duplicate fails and is named in the
  // message; lowering first also catches two spellings that differ only in case.
  for (const FieldInfo& f : kAllFields) EXPECT_TRUE(words.insert(lower(f.name)).second) << f.name;
  for (std::string_view w : kUnusedWords) EXPECT_TRUE(words.insert(lower(w)).second) << w;
  std::set<std::string> types;
  // Type names must also be unique ignoring case, since lookup ignores case; the size check then
  // confirms that all 169 went in.
  for (const MessageFields& m : kAllMessages) EXPECT_TRUE(types.insert(lower(m.name)).second);
  EXPECT_EQ(types.size(), 169u);
}

TEST(Catalogue, RightsOfTheHandledTypes) {
  std::map<Rights, int> byRights;
  // operator[] starts each missing rights value at zero. The buckets checked below total 155 of
  // the 169 types, so 14 types carry rights values this test does not count.
  for (const MessageFields& m : kAllMessages) ++byRights[m.rights];
  EXPECT_EQ(byRights[Rights::Any], 5);
  EXPECT_EQ(byRights[Rights::Super] + byRights[Rights::SuperDot], 81);
  EXPECT_EQ(byRights[Rights::SuperDot], 2);
  EXPECT_EQ(byRights[Rights::Server], 10);
  EXPECT_EQ(byRights[Rights::ServerAccounts], 17);
  EXPECT_EQ(byRights[Rights::Domain], 23);
  EXPECT_EQ(byRights[Rights::ServerAndDomain], 10);
  EXPECT_EQ(byRights[Rights::SuperAndDomain], 4);
  EXPECT_EQ(byRights[Rights::SuperAndServer], 4);
  EXPECT_EQ(byRights[Rights::ServerFiltered], 1);
  EXPECT_EQ(messageFields(MessageType::GET_FTP_STATUS).rights, Rights::SuperDot);
  EXPECT_EQ(messageFields(MessageType::GET_HTTP_STATUS).rights, Rights::SuperDot);

  // These 14 names must match the handler-less types exactly: a type gaining or losing a handler
  // changes the set comparison.
  const std::set<std::string> noHandler = {
      "ERROR", "WARNING_TYPE", "SET_P2P_NETWORK_SETTINGS", "GET_P2P_NETWORK_SETTINGS",
      "SET_FTP_DYNAMIC_DNS_PARAMETERS", "SET_HTTP_DYNAMIC_DNS_PARAMETERS",
      "GET_FTP_DYNAMIC_DNS_PARAMETERS", "GET_HTTP_DYNAMIC_DNS_PARAMETERS",
      "GET_FTP_DYNAMIC_DNS_STATUS", "GET_HTTP_DYNAMIC_DNS_STATUS", "CLEAR_FTP_CACHE",
      "CLEAR_HTTP_CACHE", "SET_HTTP_ISAPI_FILTERS", "GET_HTTP_ISAPI_FILTERS"};
  std::set<std::string> found;
  for (const MessageFields& m : kAllMessages) {
    if (!m.hasHandler()) found.insert(std::string(m.name));
  }
  EXPECT_EQ(found, noHandler);
}

// The types after which the dispatcher saves: response declares result and a handler
// exists. Listed independently of the table, so a slip in either shows here.
static const char* const kSavedTypes[] = {
    "ADD_ADMIN_USER", "ADD_DYN_DNS_DOMAIN", "ADD_FTP_FILTER_COUNTRY", "ADD_FTP_FILTER_DOMAIN",
    "ADD_FTP_FILTER_IP", "ADD_FTP_FOLDER", "ADD_FTP_GROUP", "ADD_HTTP_DOMAIN",
    "ADD_HTTP_FILTER_COUNTRY", "ADD_HTTP_FILTER_DOMAIN", "ADD_HTTP_FILTER_IP", "ADD_HTTP_FOLDER",
    "ADD_HTTP_GROUP", "ADD_IP_AND_DISCONNECT_FTP", "ADD_IP_AND_DISCONNECT_HTTP",
    "ADD_NEW_FTP_SERVER", "ADD_NEW_FTP_USER", "ADD_NEW_HTTP_SERVER", "ADD_NEW_HTTP_USER",
    "ASSIGN_USER_GROUP_TO_HTTP_FOLDER", "CHANGE_ADMIN_PASSWORD", "CHANGE_ADMIN_SETTINGS",
    "CHECK_CONNECTION", "CLEAR_CACHE", "CLEAR_FTP_FILTER_COUNTRY_LIST",
    "CLEAR_FTP_FILTER_DOMAIN_LIST", "CLEAR_FTP_SCREEN_LOGS", "CLEAR_HTTP_FILTER_COUNTRY_LIST",
    "CLEAR_HTTP_FILTER_DOMAIN_LIST", "CLEAR_HTTP_SCREEN_LOGS", "DELETE_DYN_DNS_DOMAIN",
    "DELETE_FTP_FOLDER", "DELETE_FTP_GROUP", "DELETE_FTP_SERVER", "DELETE_FTP_USER",
    "DELETE_HTTP_DOMAIN", "DELETE_HTTP_FOLDER", "DELETE_HTTP_GROUP", "DELETE_HTTP_SERVER",
    "DELETE_HTTP_USER", "DISCONNECT_ALL_FTP", "DISCONNECT_ALL_HTTP", "DISCONNECT_FTP_USER",
    "DISCONNECT_HTTP_USER", "ENABLE_FTP_COUNTRY_RESOLUTION", "ENABLE_FTP_DOMAIN_RESOLUTION",
    "ENABLE_HTTP_COUNTRY_RESOLUTION", "ENABLE_HTTP_DOMAIN_RESOLUTION",
    "FTP_COUNTRY_FILTER_ENABLED", "FTP_DOMAIN_FILTER_ENABLED", "FTP_SERVER_ACTIVE",
    "GET_FOLDER_LIST", "GET_FOLDER_LIST_NO_DEFAULT", "GET_FTP_ACTIONS", "GET_HTTP_ACTIONS",
    "GET_HTTP_FOLDER_OPTIONS", "GET_HTTP_PERMISSION_DATA", "HTTP_COUNTRY_FILTER_ENABLED",
    "HTTP_DOMAIN_FILTER_ENABLED", "HTTP_SERVER_ACTIVE", "REMOVE_ADMIN_USER",
    "REMOVE_USER_GROUP_FROM_HTTP_FOLDER", "RESET_ADMIN_PASSWORD", "RESTART_FTP_SERVER",
    "RESTART_HTTP_SERVER", "SET_ADMIN_FOLDERS", "SET_ADMIN_SETTINGS", "SET_CACHE_OPTIONS",
    "SET_FTP_COMPRESSION_TYPES", "SET_FTP_COUNTRY_FILTER_MODE_DATA",
    "SET_FTP_DOMAIN_FILTER_MODE_DATA", "SET_FTP_HOME_DIR", "SET_FTP_IP_FILTER_MODE_DATA",
    "SET_FTP_LOG_FIELDS", "SET_FTP_LOG_SETTINGS", "SET_FTP_MESSAGES", "SET_FTP_OPTIONS",
    "SET_FTP_PASSWORD", "SET_FTP_PERMISSION_DATA", "SET_FTP_PERMISSION_VALUES",
    "SET_FTP_SPEED_OPTIONS", "SET_GROUP_OF_FTP_USER", "SET_GROUP_OF_HTTP_USER",
    "SET_HTTP_AUTHORIZATION", "SET_HTTP_CGI_DATA", "SET_HTTP_COMPRESSION_TYPES",
    "SET_HTTP_COUNTRY_FILTER_MODE_DATA", "SET_HTTP_DEFAULT_PAGES",
    "SET_HTTP_DEFAULT_PAGE_OPTIONS", "SET_HTTP_DOMAIN_FILTER_MODE_DATA",
    "SET_HTTP_DOMAIN_OPTIONS", "SET_HTTP_ERROR_PAGES", "SET_HTTP_HOME_DIR",
    "SET_HTTP_IP_FILTER_MODE_DATA", "SET_HTTP_ISAPI_DATA", "SET_HTTP_LOG_FIELDS",
    "SET_HTTP_LOG_SETTINGS", "SET_HTTP_MIME_TYPES", "SET_HTTP_PASSWORD",
    "SET_HTTP_PERMISSION_DATA", "SET_HTTP_PERMISSION_VALUES", "SET_HTTP_SERVER_OPTIONS",
    "SET_HTTP_SPEED_OPTIONS", "STOP_FTP_SERVER", "STOP_HTTP_SERVER",
};

// A type counts as saved only if it both has a handler and its response declares result; a result
// field alone is not enough.
TEST(Catalogue, SaveStepTypesAreThoseWhoseResponseDeclaresResult) {
  std::set<std::string> expected(std::begin(kSavedTypes), std::end(kSavedTypes));
  std::set<std::string> found;
  for (const MessageFields& m : kAllMessages) {
    if (m.hasHandler() && m.responseHas(Field::result)) found.insert(std::string(m.name));
  }
  EXPECT_EQ(found, expected);
  // Pinning the size as well catches an edit that changes the table and this test's list in the
  // same way.
  EXPECT_EQ(found.size(), 105u);
}

TEST(Catalogue, DeclarationsKeepTheirFieldOrder) {
  const BVType& req = cat().findRequestType("SET_FTP_PERMISSION_DATA");
  const char* const reqFields[] = {"serverName",   "userOrGroupName", "path",
                                   "cdChecked",    "createChecked",   "deleteChecked",
                                   "inheritChecked", "listChecked",   "downloadChecked",
                                   "removeChecked", "uploadChecked"};
  // ASSERT stops the test here, so the loop never indexes past either list when the counts differ.
  ASSERT_EQ(req.count(), std::size(reqFields));
  for (std::size_t i = 0; i < req.count(); ++i) EXPECT_EQ(req.fieldName(i), reqFields[i]);

  const BVType& resp = cat().findResponseType("INITIALIZE");
  const char* const respFields[] = {"ftpServerNameList", "httpServerNameList", "engineVersion",
                                    "adminServerIP",     "adminServerPort",    "IPStatusString",
                                    "adminIsSuper"};
  ASSERT_EQ(resp.count(), std::size(respFields));
  for (std::size_t i = 0; i < resp.count(); ++i) EXPECT_EQ(resp.fieldName(i), respFields[i]);

  // A declared type with no fields is not the empty declaration: count() is 0, yet empty() is
  // false.
  EXPECT_EQ(cat().findRequestType("CHECK_CONNECTION").count(), 0u);
  EXPECT_FALSE(cat().findRequestType("CHECK_CONNECTION").empty());
  // A request declaration can start with result too; the field is not reserved for responses.
  EXPECT_EQ(cat().findRequestType("GET_ADMIN_USERS").fieldName(0), "result");
}

struct LookupCase {
  const char* name;
  bool request;
  // The checks below require that empty() is true exactly when this string is empty.
  const char* expected;  // "" = the empty declaration
};

// The lookups fold case but keep every other byte as it is. A name with extra spaces, foreign
// bytes or enormous length finds nothing and gives no error.
TEST(Catalogue, LookupIgnoresCaseAndKnowsWhichFormsExist) {
  const LookupCase cases[] = {
      {"GET_FTP_STATUS", true, "GET_FTP_STATUS"},
      {"get_ftp_status", true, "GET_FTP_STATUS"},
      {"Check_Connection", false, "CHECK_CONNECTION"},
      {"error", false, "ERROR"},
      {"ERROR", true, ""},  // failure types have no request form
      {"WARNING_TYPE", true, ""},
      {"SET_P2P_NETWORK_SETTINGS", true, ""},
      {"GET_P2P_NETWORK_SETTINGS", false, ""},
      {"NO_SUCH_TYPE", true, ""},
      {"", true, ""},
      {"GET_FTP_STATUS ", true, ""},  // no trimming
      {"GET_FTP_STATU\xc5\x9a", true, ""},
  };
  for (const auto& c : cases) {
    // Each case looks up only the form it names, so a type that exists in the other form still
    // gives the empty declaration.
    const BVType& t = c.request ? cat().findRequestType(c.name) : cat().findResponseType(c.name);
    EXPECT_EQ(t.name(), c.expected) << c.name;
    EXPECT_EQ(t.empty(), *c.expected == '\0') << c.name;
  }
  EXPECT_EQ(cat().findType("set_p2p_network_settings"), MessageType::SET_P2P_NETWORK_SETTINGS);
  EXPECT_EQ(cat().findField("SERVERNAME"), Field::serverName);
  // findField knows only words that some declaration uses, so an unused word gives nullopt.
  EXPECT_EQ(cat().findField("lastPath"), std::nullopt);  // a word no declaration uses
  EXPECT_EQ(cat().findType(std::string(100000, 'A')), std::nullopt);
}

// Values by name tell three cases apart. A declared but unset field reads "". An undeclared field
// reads "notFound", and a write to it is dropped, which is why count() stays 1 after setting
// result.
TEST(BVDataTest, ValuesByNameFollowTheProbeRules) {
  BVData req("get_ftp_status", true);
  EXPECT_EQ(req.typeName(), "GET_FTP_STATUS");
  EXPECT_EQ(req.getValue("serverName"), "");  // declared, never set
  req.setValue("SERVERNAME", "Default");
  EXPECT_EQ(req.getValue("servername"), "Default");
  EXPECT_EQ(req.getValue("result"), "notFound");
  req.setValue("result", "true");  // not declared: ignored
  EXPECT_EQ(req.count(), 1u);

  // An unknown type name gives the empty declaration, so every read reports notFound and every
  // write is dropped.
  BVData unknown("NOT_A_TYPE", true);
  EXPECT_TRUE(unknown.declaration().empty());
  EXPECT_EQ(unknown.getValue("serverName"), "notFound");
  unknown.setValue("serverName", "x");
  EXPECT_EQ(unknown.count(), 0u);

  // has() follows the declaration of the chosen form: CHECK_CONNECTION's response declares result,
  // while INITIALIZE's and WARNING_TYPE's responses do not.
  EXPECT_TRUE(BVData(MessageType::CHECK_CONNECTION, false).has(Field::result));
  EXPECT_FALSE(BVData(MessageType::INITIALIZE, false).has(Field::result));
  EXPECT_FALSE(BVData(MessageType::WARNING_TYPE, false).has(Field::result));
}

struct NumberCase {
  const char* text;
  // nullopt means the text must be rejected.
  std::optional<std::int64_t> value;
};

// Numbers accept only an optional single sign followed by decimal digits, with no spaces and no
// hex. The range follows the field's width: cacheSize rejects 2147483648, while the 64-bit
// lastReadTime accepts INT64_MAX.
TEST(BVDataTest, TypedValues) {
  BVData m(MessageType::SET_CACHE_OPTIONS, true);
  const NumberCase ints[] = {
      {"128", 128},      {"-5", -5},        {"+7", 7},    {"", std::nullopt},
      {"abc", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"2147483647", 2147483647}, {"2147483648", std::nullopt},  // Int is 32 bits
      {"0x10", std::nullopt}, {"+-1", std::nullopt},
  };
  for (const auto& c : ints) {
    m.set(Field::cacheSize, c.text);
    EXPECT_EQ(m.getNumber(Field::cacheSize), c.value) << c.text;
  }
  m.set(Field::cacheSize, "abc");
  // The last valid value set in the loop was 2147483647, yet 128 comes back, so the fallback is
  // the declared default and not an earlier value.
  EXPECT_EQ(m.getNumberOr(Field::cacheSize, 0), 128);  // the field's own default
  m.set(Field::cacheMode, "x");
  EXPECT_EQ(m.getNumberOr(Field::cacheMode, 0), 0);    // no default: the caller's

  BVData log(MessageType::GET_FTP_LOG_TEXT, true);
  log.set(Field::lastReadTime, "9223372036854775807");  // 64-bit field
  EXPECT_EQ(log.getNumber(Field::lastReadTime), INT64_MAX);

  // Only "true" in any case counts as true. "yes", "1", "" and " true" all read false, so spaces
  // are not trimmed here either.
  const std::pair<const char*, bool> bools[] = {
      {"true", true}, {"TRUE", true}, {"True", true}, {"yes", false}, {"1", false},
      {"", false},    {" true", false}};
  for (const auto& [text, value] : bools) {
    m.set(Field::fileCacheEnabled, text);
    EXPECT_EQ(m.getBool(Field::fileCacheEnabled), value) << text;
  }
  m.setBool(Field::fileCacheEnabled, false);
  // setBool writes the lowercase word, which getBool reads back.
  EXPECT_EQ(m.get(Field::fileCacheEnabled), "false");

  BVData folders(MessageType::SET_ADMIN_FOLDERS, true);
  // setList joins the items with commas and quotes only an item that needs it: "/srv/a b/" gets
  // quotes because of its space, and "/srv/c/" stays bare. getList then splits the text back into
  // the same two items.
  folders.setList(Field::adminFolders, {"/srv/a b/", "/srv/c/"});
  EXPECT_EQ(folders.get(Field::adminFolders), "\"/srv/a b/\",/srv/c/");
  EXPECT_EQ(folders.getList(Field::adminFolders).size(), 2u);
}

}  // namespace
}  // namespace bv::protocol
