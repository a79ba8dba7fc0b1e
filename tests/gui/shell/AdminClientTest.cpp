// The administration client against a scripted transport: what goes out, which boxes
// come up, and that every way out leaves the client idle.
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

#include "engine/admin/AdminChange.h"
#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/messages/AdminInput.h"
#include "protocol/AdminEnvelope.h"
#include "tests/gui/support/GuiFixture.h"
#include "tests/gui/support/TestMain.h"

using namespace bv::gui;
using namespace bv::gui::test;
using bv::protocol::BVData;
using bv::protocol::Field;
using bv::protocol::MessageType;
using Kind = AdminReply::Kind;

namespace {

// Uses the view's explicit length, as a string_view need not end in a null byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

class AdminClientTest : public QObject {
  Q_OBJECT

 private slots:
  void requestCarriesCredentialsAndFields() {
    GuiFixture f;
    // The scripted step checks the server name sent and answers a status with a client count of 2.
    f.transport->expect("GET_FTP_STATUS", {{"serverName", "Alpha"}}).answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 2));
    BVData req(MessageType::GET_FTP_STATUS, true), resp(MessageType::ERROR, false);
    req.set(Field::serverName, "Alpha");
    QVERIFY(f.client->Execute(req, resp));
    QCOMPARE(resp.getNumberOr(Field::clientCount, 0), 2);
    // The first request the transport recorded, with the URL and credentials it carried.
    const SentRequest& sent = f.transport->requests().at(0);
    QCOMPARE(sent.url, std::string("http://127.0.0.1:30000"));
    QCOMPARE(sent.user, std::string("root"));
    QCOMPARE(sent.password, std::string("secret"));  // in clear, every request
    QVERIFY(f.prompts.boxes.empty());
    QVERIFY(!f.client->IsBusy());
    // No wait cursor is left after the call returns.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    f.verifyScript();
  }

  // One box for an error; silence after it until a call succeeds.
  void errorBoxesAreMutedUntilSuccess() {
    GuiFixture f;
    // Four scripted answers in order: error, unreachable host, success, error.
    f.transport->expect("CHECK_CONNECTION").answer(GuiFixture::error("Authentication Error"));
    f.transport->expect("CHECK_CONNECTION").fail(Kind::HostUnreachable);
    f.transport->expect("CHECK_CONNECTION").answer(GuiFixture::result(MessageType::CHECK_CONNECTION, true));
    f.transport->expect("CHECK_CONNECTION").answer(GuiFixture::error("Again"));
    BVData req(MessageType::CHECK_CONNECTION, true), resp(MessageType::CHECK_CONNECTION, false);
    // The first error shows one box and mutes further boxes.
    QVERIFY(!f.client->Execute(req, resp));
    QCOMPARE(f.prompts.count("error"), 1);
    QCOMPARE(f.prompts.boxes[0].caption, QStringLiteral("Quillmark Brisvel FTP/Web Server GUI 8.2 Error"));
    QCOMPARE(f.prompts.boxes[0].text, QStringLiteral("Error in response from server: Authentication Error"));
    QVERIFY(f.client->ErrorsMuted());
    // The unreachable host gives no second box while muted.
    QVERIFY(!f.client->Execute(req, resp));
    QCOMPARE(f.prompts.count("error"), 1);
    // A success lifts the mute, so the next error shows box number two.
    QVERIFY(f.client->Execute(req, resp));
    QVERIFY(!f.client->ErrorsMuted());
    QVERIFY(!f.client->Execute(req, resp));
    QCOMPARE(f.prompts.count("error"), 2);
    f.verifyScript();
  }

  void failures_data() {
    // The failure kind is stored as an int; the body is only used for Kind::Done, an answer that
    // did arrive.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("box");
    const QString url = QStringLiteral("http://127.0.0.1:30000");
    QTest::newRow("unreachable") << int(Kind::HostUnreachable) << QString()
        << "Error in response from server: The remote admin server at " + url +
               " is unreachable! Make sure you have TCP/IP network access and there is no firewall blocking the "
               "connection to the server listening IP/port.";
    QTest::newRow("timed out") << int(Kind::TimedOut) << QString()
        << "Error in response from server: The connection to the remote admin server at " + url + " timed out!";
    QTest::newRow("http error") << int(Kind::HttpError) << QString()
        << "Error in response from server: The remote admin server at " + url + " returned invalid response!";
    QTest::newRow("not xml") << int(Kind::Done) << QStringLiteral("<html>oops")
        << QStringLiteral("Error in response from server: Last command response contains invalid response.");
    // A type written "Response" rather than "response" is rejected as a type error.
    QTest::newRow("type in other case") << int(Kind::Done)
        << QStringLiteral("<message><type>Response</type><responseType>CHECK_CONNECTION</responseType><data/></message>")
        << QStringLiteral("Error in response from server: Error in Types");
    // A well-formed answer of another response type is reported with expected and received names.
    QTest::newRow("other type") << int(Kind::Done)
        << QStringLiteral("<message><type>response</type><responseType>INITIALIZE</responseType><data/></message>")
        << QStringLiteral("Error in response type from server. Expected : CHECK_CONNECTION,Received: INITIALIZE");
    QTest::newRow("unknown type") << int(Kind::Done)
        << QStringLiteral("<message><type>response</type><responseType>NO_SUCH</responseType><data/></message>")
        << QStringLiteral("Error in response type from server. Expected : CHECK_CONNECTION,Received: NO_SUCH");
  }
  // Every failure: false, one box with the reason, and an idle client that works again.
  void failures() {
    QFETCH(int, kind);
    QFETCH(QString, body);
    QFETCH(QString, box);
    GuiFixture f;
    // The step is kept by reference so it can be set to fail or to answer with the raw body below.
    auto& step = f.transport->expect("CHECK_CONNECTION");
    if (Kind(kind) == Kind::Done)
      step.answerBody(body.toStdString());
    else
      step.fail(Kind(kind));
    // A second, good answer shows the client works again after the failure.
    f.transport->expect("CHECK_CONNECTION").answer(GuiFixture::result(MessageType::CHECK_CONNECTION, true));
    BVData req(MessageType::CHECK_CONNECTION, true), resp(MessageType::CHECK_CONNECTION, false);
    QVERIFY(!f.client->Execute(req, resp));
    QCOMPARE(f.prompts.boxes.size(), std::size_t{1});
    QCOMPARE(f.prompts.boxes[0].text, box);
    QVERIFY(!f.client->IsBusy());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);  // no wait cursor left behind
    QVERIFY(f.client->Execute(req, resp));
    QVERIFY(resp.getBool(Field::result));
    f.verifyScript();
  }

  // A warning is information and success. A rights refusal is put as one; any other
  // warning is shown as what happened to the request, a configuration that cannot be
  // written with where to look (never as a rights problem).
  void warningIsInformationAndSuccess_data() {
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("box");
    const QString rights = QStringLiteral("This operation may not be supported for the user: root\r\nThe exact error is: ");
    const QString folder = QStringLiteral("\n\nThe engine cannot write to its configuration folder: check the free space "
                                          "and the folder's rights on the engine's machine.");
    // Each refusal text becomes the rights prefix with the text appended.
    for (const std::string_view text : {bv::admin::kNotAllowedText, bv::admin::kMustBeSuperText,
                                        bv::admin::kMustBeSuperDotText, bv::admin::kNoMoreUsersText})
      QTest::newRow(std::string(text).c_str()) << q(text) << rights + q(text);
    // The stored-failure text gets the configuration folder hint added.
    QTest::newRow("not stored") << q(bv::admin::kNotStoredText) << q(bv::admin::kNotStoredText) + folder;
    const QString acted = "The FTP server was stopped, but the configuration cannot be written: it runs again at the "
                          "next start of the engine.";
    // Any other warning text also gets the folder hint, e.g. a server stopped but not stored.
    QTest::newRow("acted, not stored") << acted << acted + folder;
    // The invalid input text is shown unchanged, with no prefix or hint.
    QTest::newRow("input") << q(bv::admin::kInvalidInputText) << q(bv::admin::kInvalidInputText);
  }
  void warningIsInformationAndSuccess() {
    QFETCH(QString, warning);
    QFETCH(QString, box);
    GuiFixture f;
    f.transport->expect("DELETE_FTP_SERVER").answer(bv::protocol::AdminEnvelope::makeWarning(warning.toStdString()));
    BVData req(MessageType::DELETE_FTP_SERVER, true), resp(MessageType::DELETE_FTP_SERVER, false);
    // A warning still makes Execute return true.
    QVERIFY(f.client->Execute(req, resp));
    // After a warning the response holds "notFound" as its result.
    QCOMPARE(resp.getValue("result"), std::string("notFound"));
    // Exactly one information box, whose text is compared next.
    QCOMPARE(f.prompts.count("info"), 1);
    QCOMPARE(f.prompts.boxes[0].text, box);
    f.verifyScript();
  }

  // While a request waits, timers still run; a call from one of them is refused at once
  // with an empty answer of its own type, and sends nothing.
  void nestedCallIsRefused() {
    GuiFixture f;
    // hold keeps the INITIALIZE answer back until release is called, so the request stays waiting
    // in the event loop.
    f.transport->expect("INITIALIZE").answer(GuiFixture::initialize({"a"}, {})).hold();
    bool nestedResult = true;
    std::string nestedType;
    bool busyInside = false;
    // Fires while the outer request waits, so IsBusy is true inside.
    QTimer::singleShot(10, [&] {
      busyInside = f.client->IsBusy();
      // The response starts as INITIALIZE; afterwards its type name is GET_FTP_STATUS, showing the
      // refused call gave an empty answer of the request's own type.
      BVData req(MessageType::GET_FTP_STATUS, true), resp(MessageType::INITIALIZE, false);
      nestedResult = f.client->Execute(req, resp);
      nestedType = std::string(resp.typeName());
      // Releasing the held answer lets the outer request finish.
      f.transport->release();
    });
    BVData req(MessageType::INITIALIZE, true), resp(MessageType::INITIALIZE, false);
    QVERIFY(f.client->Execute(req, resp));
    QVERIFY(busyInside);
    QVERIFY(!nestedResult);
    QCOMPARE(nestedType, std::string("GET_FTP_STATUS"));
    // Only the outer request reached the transport.
    QCOMPARE(f.transport->requestTypes(), std::vector<std::string>{"INITIALIZE"});
    QVERIFY(f.prompts.boxes.empty());
    f.verifyScript();
  }

  void requestThatXmlCannotCarry() {
    GuiFixture f;
    BVData req(MessageType::ADD_NEW_FTP_SERVER, true), resp(MessageType::ADD_NEW_FTP_SERVER, false);
    // A control byte such as 0x01 cannot be carried in XML, so the request is refused before
    // anything is sent.
    req.set(Field::serverName, std::string("bad\x01name"));
    QVERIFY(!f.client->Execute(req, resp));
    QVERIFY(f.transport->requests().empty());
    QCOMPARE(f.prompts.boxes.at(0).text,
             QStringLiteral("Error in response from server: Last command contains invalid character bytes."));
  }

  void changeServerKeepsAddressForAnyAddress() {
    GuiFixture f;
    f.client->ChangeServer("0.0.0.0", "31000", "admin", "pw2");
    QCOMPARE(f.client->Url(), std::string("http://127.0.0.1:31000"));
    QCOMPARE(f.login.Username, std::string("admin"));
    f.client->ChangeServer("10.1.2.3", "31001", "admin", "pw2");
    // Any other address is stored in the login data as given and used in the URL.
    QCOMPARE(f.login.IP, std::string("10.1.2.3"));
    QCOMPARE(f.client->Url(), std::string("http://10.1.2.3:31001"));
  }
};

BV_GUI_TEST(AdminClientTest)
#include "AdminClientTest.moc"
