// The FTP server tab as a whole and its Status page, against a scripted engine: the
// pages a super and a delegated administrator get, page and tree in step, the loads that
// showing each page sends and what an ERROR answer to them does, the status refresh and
// the server actions (start, restart, stop, remove).
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/pages/ConnectionsPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_ConnectionsPage.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using namespace bv::gui::test;
using Page = TFtpServerFrame::Page;

namespace {

BVData status(bool running, const std::string& clients, const std::string& up, const std::string& down) {
  return FrameFixture::reply(MessageType::GET_FTP_STATUS, {{Field::serverRunning, running ? "true" : "false"},
                                                           {Field::clientCount, clients},
                                                           {Field::uploadBytes, up},
                                                           {Field::downloadBytes, down}});
}

}  // namespace

class FtpFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void superAndDelegatedAdministratorsGetTheirPages_data() {
    QTest::addColumn<bool>("super");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("super") << true
                           << QStringList({"Status", "Paths", "Users", "Options", "Filter", "Log", "Actions",
                                           "Messages", "Compression"});
    QTest::newRow("delegated") << false << QStringList({"Paths", "Users"});
  }
  void superAndDelegatedAdministratorsGetTheirPages() {
    QFETCH(bool, super);
    QFETCH(QStringList, pages);
    FrameFixture t;
    if (!t.open(super)) return;
    QCOMPARE(FrameFixture::visibleTabs(t.frame->pageControl()), pages);
    QCOMPARE(FrameFixture::childTexts(t.frame->serverNode()), pages);
    QCOMPARE(t.frame->serverNode()->text(0), QStringLiteral("FTP - Alpha"));
    QCOMPARE(t.frame->currentPageIndex(), int(Page::Paths));
    QVERIFY(t.sent().empty());  // nothing is asked before a page is shown
  }

  // Choosing a page loads it and selects its node in the main tree; choosing a node
  // shows and loads the page.
  void pageAndTreeStayInStep() {
    FrameFixture t;
    if (!t.open()) return;
    t.script("GET_FTP_MESSAGES", {}, FrameFixture::reply(MessageType::GET_FTP_MESSAGES));
    t.frame->pageControl()->setCurrentIndex(Page::Messages);
    QCOMPARE(t.main->treeView()->currentItem(), t.frame->pageNode(Page::Messages));
    t.script("GET_FTP_COMPRESSION_TYPES", {}, FrameFixture::reply(MessageType::GET_FTP_COMPRESSION_TYPES));
    t.main->treeView()->setCurrentItem(t.frame->pageNode(Page::Compression));
    QCOMPARE(t.frame->currentPageIndex(), int(Page::Compression));
    t.f.verifyScript();
  }

  // Every page's load as it is sent, and an ERROR answer to it: the engine's text in one
  // box, and the failure path (the window closes for good).
  void eachPageLoadsAndAnErrorEndsTheConnection_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("load");
    QTest::newRow("Status") << int(Page::Status) << "GET_FTP_STATUS";
    QTest::newRow("Paths") << int(Page::Paths) << "GET_FTP_GROUP_LIST";
    QTest::newRow("Users") << int(Page::Users) << "GET_FTP_GROUP_LIST";
    QTest::newRow("Options") << int(Page::Options) << "GET_FTP_OPTIONS";
    QTest::newRow("Filter") << int(Page::Filter) << "FTP_DOMAIN_FILTER_ENABLED";
    QTest::newRow("Log") << int(Page::Log) << "GET_FTP_LOG_SETTINGS";
    QTest::newRow("Messages") << int(Page::Messages) << "GET_FTP_MESSAGES";
    QTest::newRow("Compression") << int(Page::Compression) << "GET_FTP_COMPRESSION_TYPES";
  }
  void eachPageLoadsAndAnErrorEndsTheConnection() {
    QFETCH(int, page);
    QFETCH(QString, load);
    FrameFixture t;
    if (!t.open()) return;
    t.expect(load.toStdString()).answer(GuiFixture::error("Engine says no"));
    t.frame->setCurrentPageIndex(page);
    QCOMPARE(t.f.prompts.boxes.size(), std::size_t{1});
    QCOMPARE(t.f.prompts.boxes[0].text, QStringLiteral("Error in response from server: Engine says no"));
    QVERIFY(t.main->closingForGood());
    t.f.verifyScript();
  }

  // The Actions page's list refresh skips a failed round without a box or the failure
  // path, as the Log page's poll does.
  void actionsRefreshSkipsAFailedRound() {
    FrameFixture t;
    if (!t.open()) return;
    t.expect("GET_FTP_ACTIONS").fail(AdminReply::Kind::HostUnreachable);
    t.frame->setCurrentPageIndex(Page::Actions);
    QVERIFY(!t.main->closingForGood());
    t.f.verifyScript();
  }

  void nothingIsLoadedWhileSuspended() {
    FrameFixture t;
    if (!t.open()) return;
    t.frame->setSuspended(true);
    t.frame->setCurrentPageIndex(Page::Options);
    t.frame->refreshStatus();
    QVERIFY(t.sent().empty());
  }

  // No page change while a request is running.
  void pageStaysWhileARequestRuns() {
    FrameFixture t;
    if (!t.open()) return;
    t.expect("GET_FTP_STATUS").hold();
    QTimer::singleShot(0, [&] {
      t.frame->pageControl()->setCurrentIndex(Page::Options);  // refused: still busy
      QCOMPARE(t.frame->currentPageIndex(), int(Page::Status));
      t.f.transport->release();
    });
    t.frame->pageControl()->setCurrentIndex(Page::Status);
    QCOMPARE(t.sentTypes(), std::vector<std::string>({"GET_FTP_STATUS"}));
  }

  void statusRefreshShowsTheServer_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("clients");
    QTest::addColumn<QString>("up");
    QTest::addColumn<QString>("down");
    QTest::addColumn<QString>("clientText");
    QTest::addColumn<QString>("totals");
    QTest::newRow("idle") << true << "0" << "0" << "512" << "No user" << "0KB UL, 1KB DL";
    QTest::newRow("one") << true << "1" << "1536.7" << "0" << "1 user" << "1KB UL, 0KB DL";
    QTest::newRow("many") << false << "12" << "3145728" << "no number" << "12 users" << "3.00MB UL, 0KB DL";
  }
  void statusRefreshShowsTheServer() {
    QFETCH(bool, running);
    QFETCH(QString, clients);
    QFETCH(QString, up);
    QFETCH(QString, down);
    QFETCH(QString, clientText);
    QFETCH(QString, totals);
    FrameFixture t;
    if (!t.open()) return;
    t.script("GET_FTP_STATUS", {}, status(running, clients.toStdString(), up.toStdString(), down.toStdString()));
    t.frame->refreshStatus();
    auto& ui = t.frame->statusPage()->ui();
    QCOMPARE(ui.StatusLabel->text(), running ? QStringLiteral("Running") : QStringLiteral("Stopped"));
    QCOMPARE(ui.ClientCountLabel->text(), clientText);
    QCOMPARE(ui.TransferredKBDisplayLabel->text(), totals);
    QCOMPARE(ui.GreenImage->isVisibleTo(t.frame->statusPage()), running);
    QCOMPARE(ui.StartBitBtn->isEnabled(), !running);
    QCOMPARE(ui.StopBitBtn->isEnabled(), running);
    QCOMPARE(t.main->serverActivity(), clients != "0");
  }

  // Start and Restart: the server's state and its clients decide whether a question
  // comes, and what the page shows afterwards.
  void restartAsksWhenClientsAreConnected_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("restartResult");  // empty: no restart is sent
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("boxes");
    const QString question =
        "question: The changes you have made requires the restarting of server which requires the disconnection of "
        "the connected 3 users. Do you accept to restart?";
    QTest::newRow("running, clients, no") << true << 3 << false << "" << "Stopped" << QStringList{question};
    QTest::newRow("running, clients, yes") << true << 3 << true << "true" << "Running" << QStringList{question};
    QTest::newRow("running, no clients") << true << 0 << false << "true" << "Running" << QStringList{};
    QTest::newRow("stopped, port taken") << false << 0 << false << "false" << "Stopped"
                                         << QStringList{FrameFixture::notStartedBox()};
  }
  void restartAsksWhenClientsAreConnected() {
    QFETCH(bool, running);
    QFETCH(int, clients);
    QFETCH(bool, yes);
    QFETCH(QString, restartResult);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);
    FrameFixture t;
    if (!t.open()) return;
    t.f.prompts.yesNo.push_back(yes);
    t.script("FTP_SERVER_ACTIVE", {}, FrameFixture::result(MessageType::FTP_SERVER_ACTIVE, running));
    if (running)
      t.script("GET_FTP_USER_COUNT", {},
               FrameFixture::reply(MessageType::GET_FTP_USER_COUNT, {{Field::userCount, std::to_string(clients)}}));
    if (!restartResult.isEmpty())
      t.script("RESTART_FTP_SERVER", {},
               FrameFixture::result(MessageType::RESTART_FTP_SERVER, restartResult == QLatin1String("true")));
    auto& ui = t.frame->statusPage()->ui();
    (running ? ui.RestartBitBtn : ui.StartBitBtn)->click();
    QCOMPARE(ui.StatusLabel->text(), status);
    QCOMPARE(t.boxTexts(), boxes);
    t.f.verifyScript();
  }

  // Stop asks with clients connected; stopping empties the connection list.
  void stopAsksAndEmptiesTheConnections() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = t.frame->statusPage()->ui();
    t.frame->statusPage()->showRunning();
    t.frame->actionsPage()->ui().ListViewReports->addTopLevelItem(new QTreeWidgetItem(QStringList("bob")));
    t.f.prompts.yesNo = {false, true};
    for (int i = 0; i < 2; ++i)
      t.script("GET_FTP_USER_COUNT", {}, FrameFixture::reply(MessageType::GET_FTP_USER_COUNT, {{Field::userCount, "2"}}));
    t.script("STOP_FTP_SERVER", {}, FrameFixture::result(MessageType::STOP_FTP_SERVER, true));
    ui.StopBitBtn->click();  // No
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Running"));
    ui.StopBitBtn->click();  // Yes
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Stopped"));
    QCOMPARE(t.f.prompts.boxes.at(0).text,
             QStringLiteral("Do you really want to stop the server, killing the 2 connected users?"));
    QCOMPARE(t.frame->actionsPage()->ui().ListViewReports->topLevelItemCount(), 0);
    t.f.verifyScript();
  }

  // Removing the server: the question names it; the tab goes once the engine removed it.
  void removeServerAsksThenTheTabGoes() {
    FrameFixture t;
    if (!t.open()) return;
    t.f.prompts.yesNo = {true};
    t.script("DELETE_FTP_SERVER", {}, FrameFixture::result(MessageType::DELETE_FTP_SERVER, true));
    QPointer<TFtpServerFrame> frame(t.frame);
    frame->statusPage()->ui().DeleteServerButton->click();
    QCOMPARE(t.f.prompts.boxes.at(0).text, QStringLiteral("Do you really want to remove the FTP server \"Alpha\" ?"));
    QVERIFY(frame);  // alive until the main window handles the message
    QTRY_VERIFY(!frame);
    QCOMPARE(t.main->pageControl()->count(), 3);
    t.f.verifyScript();
  }
};

BV_GUI_TEST(FtpFrameTest)
#include "FtpFrameTest.moc"
