// The dispatcher frame: authentication, the catalogue's rights tests, early answers and
// the save step, with a fake FTP server kind behind the container.
#include <gtest/gtest.h>

#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/shell/serverContainer.h"
#include "protocol/AdminEnvelope.h"
#include "tests/engine/admin/AdminTestSupport.h"
#include "tests/engine/admin/FakeServers.h"

namespace bv::admin {
namespace {

using protocol::AdminEnvelope;
using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

// The main file lists FTP servers Main and Other, and the fake FTP kind is registered before the
// container is built, so the container creates fake servers for both. Root gets password rootpw,
// ops holds only Main, and four handlers count their runs in handled_, so a test can see whether
// the dispatcher reached the handler, answered early, or ran the save step on the fake servers.
class Dispatcher : public test::ConfigFolderTest {
 protected:
  void SetUp() override {
    ConfigFolderTest::SetUp();
    write("BrisvelServer.ini", "[FTP Servers]\nCount=2\n0=Main\n1=Other\n");
    ftp_ = std::make_unique<test::FakeKind>(shell::ServerKind::Ftp);
    container_ = std::make_unique<shell::serverContainer>();
    admins_ = std::make_unique<AdminPermissions>();
    admins_->ChangePassword("root", "rootpw");
    admins_->AddAdmin("ops", "pw");
    admins_->SetSettings("ops", {"Main"}, false, {}, 1);
    dispatcher_ = std::make_unique<AdminDispatcher>(*admins_, container_.get(), nullptr);
    RegisterHandler(MessageType::FTP_SERVER_ACTIVE, [this](RequestContext& ctx) {
      ++handled_;
      // The result reports whether the dispatcher resolved serverName to a server before the
      // handler ran.
      ctx.response.setBool(Field::result, ctx.ftpServer != nullptr);
    });
    RegisterHandler(MessageType::CLEAR_CACHE, [this](RequestContext& ctx) {
      ++handled_;
      ctx.response.setBool(Field::result, true);
    });
    RegisterHandler(MessageType::GET_FTP_STATUS, [this](RequestContext& ctx) {
      ++handled_;
      ctx.response.setBool(Field::serverRunning, true);
    });
    RegisterHandler(MessageType::STOP_FTP_SERVER, [this](RequestContext& ctx) {
      ++handled_;
      // A warning ends the request early; RightsMatrix expects WARNING_TYPE and no save for it.
      ctx.Warn("Invalid input!");
    });
  }

  // Wraps the request with credentials and an optional serverName, sends it from peer (loopback by
  // default), and parses the answer. value_or("") lets the test go on after a missing answer has
  // already failed the expectation.
  BVData send(const char* type, const char* user, const char* pw, const char* server = nullptr,
              const char* peer = "127.0.0.1") {
    BVData req(type, true);
    if (server) req.set(Field::serverName, server);
    const auto body = AdminEnvelope::buildRequest(user, pw, req);
    const DispatchResult r = dispatcher_->HandleRequest(*body, peer);
    EXPECT_TRUE(r.answer.has_value());
    return AdminEnvelope::parseResponse(r.answer.value_or(""));
  }

  std::unique_ptr<test::FakeKind> ftp_;
  std::unique_ptr<shell::serverContainer> container_;
  std::unique_ptr<AdminPermissions> admins_;
  std::unique_ptr<AdminDispatcher> dispatcher_;
  int handled_ = 0;
};

// The cases show that server names match ignoring case, that an unheld or unknown server gets the
// same warning even for root, that a wrong password gives ERROR, and that super-only types answer
// with their own exact texts. The save step runs for FTP_SERVER_ACTIVE but not for GET_FTP_STATUS,
// an early warning or a type without a handler.
TEST_F(Dispatcher, RightsMatrix) {
  struct Case {
    const char* type;
    const char* user;
    const char* pw;
    const char* server;
    const char* answerType;
    const char* text;  // errorMessage/warningMessage, or nullptr
    bool runs;         // handler ran
    bool saved;        // save step ran for the server
  } cases[] = {
      {"FTP_SERVER_ACTIVE", "root", "rootpw", "main", "FTP_SERVER_ACTIVE", nullptr, true, true},
      {"FTP_SERVER_ACTIVE", "ops", "pw", "Main", "FTP_SERVER_ACTIVE", nullptr, true, true},
      {"FTP_SERVER_ACTIVE", "ops", "pw", "Other", "WARNING_TYPE", "Authentication Error (you must be super admin)!", false, false},
      {"FTP_SERVER_ACTIVE", "root", "rootpw", "Missing", "WARNING_TYPE", "Authentication Error (you must be super admin)!", false, false},
      {"FTP_SERVER_ACTIVE", "ops", "bad", "Main", "ERROR", "Authentication Error; username and/or password wrong.", false, false},
      {"CLEAR_CACHE", "ops", "pw", nullptr, "WARNING_TYPE", "Authentication Error (must be super admin)", false, false},
      {"CLEAR_CACHE", "root", "rootpw", nullptr, "CLEAR_CACHE", nullptr, true, false},
      {"GET_FTP_STATUS", "ops", "pw", "Main", "WARNING_TYPE", "Authentication Error (must be super admin).", false, false},
      {"GET_FTP_STATUS", "root", "rootpw", "Main", "GET_FTP_STATUS", nullptr, true, false},
      {"STOP_FTP_SERVER", "root", "rootpw", "Main", "WARNING_TYPE", "Invalid input!", true, false},
      {"GET_FTP_LOG_TEXT", "root", "rootpw", "Main", "ERROR", "Command Not Defined: GET_FTP_LOG_TEXT", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " by " + c.user + " on " + (c.server ? c.server : "-"));
    const int handledBefore = handled_;
    // Counts SaveSettings calls on all fake FTP servers of the kind.
    const int savesBefore = ftp_->stats.saves;
    BVData r = send(c.type, c.user, c.pw, c.server);
    EXPECT_EQ(r.typeName(), c.answerType);
    if (c.text) {
      // getValue gives "notFound" for an absent key; errors carry errorMessage and warnings carry
      // warningMessage.
      const std::string text = r.getValue("errorMessage") != "notFound" ? r.getValue("errorMessage")
                                                                          : r.getValue("warningMessage");
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(handled_ - handledBefore, c.runs ? 1 : 0);
    EXPECT_EQ(ftp_->stats.saves - savesBefore, c.saved ? 1 : 0);
  }
}

TEST_F(Dispatcher, SaveStepWritesTheMainFileOnlyAfterANormalEnd) {
  // Removing the main file first means its reappearance proves a save wrote it.
  std::filesystem::remove(path("BrisvelServer.ini"));
  send("STOP_FTP_SERVER", "root", "rootpw", "Main");  // early warning: no save
  EXPECT_FALSE(std::filesystem::exists(path("BrisvelServer.ini")));
  send("CLEAR_CACHE", "root", "rootpw");
  EXPECT_NE(read("BrisvelServer.ini").find("ServerFirstRun=0"), std::string::npos);
}

TEST_F(Dispatcher, ChangedAdministratorsAreSavedAtOnce) {
  // A handler that changes the administrators, so the test can see the dispatcher save
  // AdminServerUsers.ini right after the request.
  RegisterHandler(MessageType::ADD_ADMIN_USER, [](RequestContext& ctx) {
    ctx.admins.AddAdmin(ctx.request.get(Field::adminUsername), ctx.request.get(Field::adminPassword));
    ctx.response.setBool(Field::result, true);
  });
  BVData req("ADD_ADMIN_USER", true);
  req.set(Field::adminUsername, "newbie");
  req.set(Field::adminPassword, "pw2");
  const DispatchResult r = dispatcher_->HandleRequest(*AdminEnvelope::buildRequest("root", "rootpw", req), "127.0.0.1");
  ASSERT_TRUE(r.answer.has_value());
  EXPECT_NE(read("AdminServerUsers.ini").find("newbie-Password="), std::string::npos);
  AdminPermissions reloaded;
  // A fresh object reading the file proves the new administrator reached disk.
  EXPECT_TRUE(reloaded.Authenticate("newbie", "pw2", false));
}

TEST_F(Dispatcher, EmptyRootPasswordOnlyFromLoopback) {
  admins_->ChangePassword("root", "");
  EXPECT_EQ(send("CLEAR_CACHE", "root", "", nullptr, "127.0.0.1").typeName(), "CLEAR_CACHE");
  EXPECT_EQ(send("CLEAR_CACHE", "root", "", nullptr, "192.0.2.7").typeName(), "ERROR");
}

TEST_F(Dispatcher, AThrowingHandlerGetsNoAnswerAndNoSave) {
  // Replaces the fixture's handler; the dispatcher catches the exception, gives no answer and
  // skips the save step.
  RegisterHandler(MessageType::FTP_SERVER_ACTIVE, [](RequestContext&) { throw std::runtime_error("x"); });
  BVData req("FTP_SERVER_ACTIVE", true);
  req.set(Field::serverName, "Main");
  const DispatchResult r = dispatcher_->HandleRequest(*AdminEnvelope::buildRequest("root", "rootpw", req), "127.0.0.1");
  EXPECT_FALSE(r.answer.has_value());
  EXPECT_EQ(ftp_->stats.saves, 0);
}

TEST(HandlerTable, BoundToTheCatalogue) {
  // Registration is refused for types outside the handler catalogue, for ERROR and for unknown
  // names; names given as text match ignoring case.
  EXPECT_FALSE(RegisterHandler(MessageType::CLEAR_FTP_CACHE, [](RequestContext&) {}));
  EXPECT_FALSE(RegisterHandler("ERROR", [](RequestContext&) {}));
  EXPECT_FALSE(RegisterHandler("NO_SUCH_TYPE", [](RequestContext&) {}));
  EXPECT_TRUE(RegisterHandler("check_connection", [](RequestContext&) {}));
  EXPECT_TRUE(HasHandler(MessageType::CHECK_CONNECTION));
}

}  // namespace
}  // namespace bv::admin
