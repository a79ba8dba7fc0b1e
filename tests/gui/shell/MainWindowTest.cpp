// The login window and the main window against a scripted engine: the connection's
// start and its ends, the tabs and the tree, the menu's add-server, the server-removed
// message, the timer's polls and reloads (driven tick by tick), closing to the tray.
#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>

#include "engine/shell/StoreJournal.h"
#include "gui/shell/GUIOptions.h"
#include "gui/shell/ServerFrame.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/TLoginForm.h"
#include "gui/shell/TsxTrayIcon.h"
#include "tests/gui/support/GuiFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_TLoginForm.h"

using namespace bv::gui;
using namespace bv::gui::test;
using bv::protocol::BVData;
using bv::protocol::MessageType;
using Kind = AdminReply::Kind;

namespace {

QStringList tabTitles(const TBVGUIMainForm& w) {
  QStringList out;
  for (int i = 0; i < w.pageControl()->count(); ++i) out << w.pageControl()->tabText(i);
  return out;
}

QStringList treeTitles(const TBVGUIMainForm& w) {
  QStringList out;
  for (int i = 0; i < w.treeView()->topLevelItemCount(); ++i) out << w.treeView()->topLevelItem(i)->text(0);
  return out;
}

// Logs in through the login window; the main window is shown and its first paint ran.
struct Session {
  GuiFixture f;
  std::unique_ptr<TLoginForm> login;
  std::unique_ptr<QSignalSpy> ended;

  // The first paint shows the last server tab: its status (a super administrator's
  // question; the stand-in frame shows nothing else) and a web server's domains are asked
  // for at once.
  void start(const BVData& initialize) {
    f.transport->expect("INITIALIZE").answer(initialize);
    const bool super = initialize.getBool(bv::protocol::Field::adminIsSuper);
    if (!initialize.getList(bv::protocol::Field::httpServerNameList).empty()) {
      f.transport->expect("GET_HTTP_DOMAIN_LIST").answer(BVData(MessageType::GET_HTTP_DOMAIN_LIST, false));
      if (super) f.transport->expect("GET_HTTP_STATUS").answer(GuiFixture::status(MessageType::GET_HTTP_STATUS, 0));
    } else if (!initialize.getList(bv::protocol::Field::ftpServerNameList).empty() && super) {
      f.transport->expect("GET_FTP_STATUS").answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));
    }
    login = std::make_unique<TLoginForm>();
    ended = std::make_unique<QSignalSpy>(login.get(), &TLoginForm::programEnded);
    login->show();
    login->ui().IPLabeledEdit->setText("127.0.0.1");
    login->ui().PortLabeledEdit->setText("30000");
    login->ui().UsernameLabeledEdit->setText("root");
    login->ui().PasswordLabeledEdit->setText("secret");
    login->ui().ConnectBitBtn->click();
  }
  TBVGUIMainForm* main() const { return login->mainWindow(); }
  void shown() {
    QVERIFY(main());
    QTRY_VERIFY(!main()->pageSyncBusy);  // first paint done
    f.settle();
    QCOMPARE(f.transport->pending(), std::size_t{0});
  }
  // start and shown; false when the window did not come up (the test has failed).
  bool open(const BVData& initialize) {
    start(initialize);
    shown();
    return !QTest::currentTestFailed();
  }
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void loginShowsFixedPagesAndOneTabPerServer() {
    Session s;
    if (!s.open(GuiFixture::initialize({"Alpha", "NameOfNineteenChars"}, {"Web1"}))) return;
    TBVGUIMainForm& w = *s.main();
    QVERIFY(w.isVisible());
    QVERIFY(!s.login->isVisible());
    QCOMPARE(tabTitles(w), QStringList({"Server Manager", "Cache", "Dynamic DNS", "FTP - Alpha",
                                        "FTP - NameOfNineteenC...", "HTTP - Web1"}));
    QCOMPARE(w.pageControl()->tabText(4).size(), 24);
    QCOMPARE(treeTitles(w), QStringList({"Server Manager", "Cache", "Dynamic DNS", "FTP - Alpha",
                                         "FTP - NameOfNineteenChars", "HTTP - Web1"}));
    // The last tab is shown first; for a web server that refills its domain list.
    QCOMPARE(w.pageControl()->currentIndex(), 5);
    QCOMPARE(s.f.transport->requests().at(1).fields.at("serverName"), std::string("Web1"));
    QCOMPARE(w.statusPanel(0)->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(s.f.prompts.boxes.empty());
    s.f.verifyScript();
    QVERIFY(s.ended->isEmpty());
  }

  void delegatedAdministratorGetsNoCacheOrDnsPage() {
    Session s;
    if (!s.open(GuiFixture::initialize({"Alpha"}, {}, false))) return;
    QCOMPARE(tabTitles(*s.main()), QStringList({"Server Manager", "FTP - Alpha"}));
    QCOMPARE(treeTitles(*s.main()), QStringList({"Server Manager", "FTP - Alpha"}));
    QVERIFY(!s.main()->action("NewFTPServerFileMenu")->isEnabled());
  }

  // A wrong password: the engine's error in one box, then the program ends; the login
  // window does not come back.
  void failedLoginEndsTheProgram_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("boxStart");
    QTest::newRow("wrong password") << int(Kind::Done) << "Error in response from server: Authentication Error";
    QTest::newRow("engine unreachable") << int(Kind::HostUnreachable)
                                        << "Error in response from server: The remote admin server at http://localhost:30000 is unreachable!";
  }
  void failedLoginEndsTheProgram() {
    QFETCH(int, kind);
    QFETCH(QString, boxStart);
    Session s;
    auto& step = s.f.transport->expect("INITIALIZE");
    if (Kind(kind) == Kind::Done)
      step.answer(GuiFixture::error("Authentication Error"));
    else
      step.fail(Kind(kind));
    s.login = std::make_unique<TLoginForm>();
    QSignalSpy ended(s.login.get(), &TLoginForm::programEnded);
    s.login->show();
    s.login->ui().ConnectBitBtn->click();
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(s.f.prompts.boxes.size(), std::size_t{1});
    QVERIFY(s.f.prompts.boxes[0].text.startsWith(boxStart));
    QVERIFY(!s.login->isVisible());
    QTRY_VERIFY(s.login->mainWindow() == nullptr);
    QVERIFY(BVGUIMainForm.isNull());
    s.f.verifyScript();
  }

  void addServerThroughTheMenu() {
    Session s;
    if (!s.open(GuiFixture::initialize({"Alpha"}, {}))) return;
    s.f.prompts.names.push_back("Beta");
    s.f.transport->expect("ADD_NEW_FTP_SERVER", {{"serverName", "Beta"}})
        .answer(GuiFixture::result(MessageType::ADD_NEW_FTP_SERVER, true));
    s.f.transport->expect("GET_FTP_STATUS", {{"serverName", "Beta"}})
        .answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));  // the new tab is shown
    s.main()->action("NewFTPServerFileMenu")->trigger();
    s.f.settle();
    QCOMPARE(s.f.prompts.nameRequests.at(0).caption, QStringLiteral("Enter FTP Server Name"));
    QVERIFY(s.f.prompts.nameRequests.at(0).restricted);
    QVERIFY(tabTitles(*s.main()).endsWith("FTP - Beta"));
    QCOMPARE(s.main()->pageControl()->currentIndex(), s.main()->pageControl()->count() - 1);
    QVERIFY(!s.main()->frameAt(4)->suspended());
    // A cancelled prompt sends nothing.
    s.main()->action("NewWebHTTPServerFileMenu")->trigger();
    QCOMPARE(s.f.transport->requests().size(), std::size_t{4});
    s.f.verifyScript();
  }

  void serverRemovedMessageCarriesItsOwnName() {
    Session s;
    if (!s.open(GuiFixture::initialize({"Alpha", "Beta"}, {}))) return;
    TBVGUIMainForm& w = *s.main();
    {
      QString name = QStringLiteral("alpha");  // names compare ignoring case
      w.postServerRemoved(ServerKind::Ftp, name);
      name = QStringLiteral("Beta");          // the sender's text changes (or dies) at once
    }
    w.postServerRemoved(ServerKind::Http, QStringLiteral("Beta"));  // no web server of that name
    w.postServerRemoved(ServerKind::Ftp, QStringLiteral("Nobody"));
    QTRY_COMPARE(tabTitles(w), QStringList({"Server Manager", "Cache", "Dynamic DNS", "FTP - Beta"}));
    QCOMPARE(treeTitles(w), QStringList({"Server Manager", "Cache", "Dynamic DNS", "FTP - Beta"}));
  }

  // When the server on display is removed, the tab that comes forward is loaded (here the
  // stand-in frame's status) instead of showing an empty page.
  void removedServersNeighbourIsLoaded() {
    Session s;
    if (!s.open(GuiFixture::initialize({"Alpha", "Beta"}, {}))) return;
    TBVGUIMainForm& w = *s.main();
    QCOMPARE(w.pageControl()->currentIndex(), 4);  // "FTP - Beta"
    s.f.transport->clearRequests();
    s.f.transport->expect("GET_FTP_STATUS", {{"serverName", "Alpha"}})
        .answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));
    w.postServerRemoved(ServerKind::Ftp, QStringLiteral("Beta"));
    QTRY_COMPARE(w.pageControl()->count(), 4);
    s.f.settle();
    QCOMPARE(w.pageControl()->currentIndex(), 3);
    QCOMPARE(w.treeView()->currentItem()->text(0), QStringLiteral("FTP - Alpha"));
    s.f.verifyScript();
  }

  // Every 6 s every server is asked for its status (also after one reported clients),
  // and the tray shows whether any has clients.
  void timerPollsEveryServer() {
    Session s;
    if (!s.open(GuiFixture::initialize({"A", "B", "C"}, {}))) return;
    TBVGUIMainForm& w = *s.main();
    s.f.transport->clearRequests();
    w.timerTick();  // 3 s: nothing
    QVERIFY(s.f.transport->requests().empty());
    s.f.transport->expect("GET_FTP_STATUS", {{"serverName", "A"}}).answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));
    s.f.transport->expect("GET_FTP_STATUS", {{"serverName", "B"}}).answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 3));
    s.f.transport->expect("GET_FTP_STATUS", {{"serverName", "C"}}).answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));
    w.timerTick();  // 6 s
    s.f.verifyScript();
    QVERIFY(w.serverActivity());
    QCOMPARE(w.trayIcon()->iconIndex(), 1);
    for (const char* n : {"A", "B", "C"})
      s.f.transport->expect("GET_FTP_STATUS", {{"serverName", n}}).answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));
    w.timerTick();
    w.timerTick();  // 12 s
    s.f.verifyScript();
    QVERIFY(!w.serverActivity());
    QCOMPARE(w.trayIcon()->iconIndex(), 0);
    QCOMPARE(w.elapsedSeconds(), 12);
  }

  // With "Auto Refresh GUI" the whole window reloads every 300 s; a step skipped at
  // 300 s (a box was up) still counts its 3 s and is not made up: the next is at 600 s.
  void timerReloadsEveryFiveMinutes() {
    Session s;
    if (!s.open(GuiFixture::initialize({"A"}, {}))) return;
    TBVGUIMainForm& w = *s.main();
    w.setAutoRefreshGui(true);
    int initializes = 0;
    for (int tick = 1; tick <= 200; ++tick) {
      const int64_t second = tick * 3;
      const bool skipped = second == 300;
      if (skipped) {
        MessageBoxShown = true;
      } else {
        if (second % 6 == 0) s.f.transport->expect("GET_FTP_STATUS").answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));
        if (second % 300 == 0) {
          s.f.transport->expect("INITIALIZE").answer(GuiFixture::initialize({"A", "New"}, {}));
          s.f.transport->expect("GET_FTP_STATUS", {{"serverName", "A"}})
              .answer(GuiFixture::status(MessageType::GET_FTP_STATUS, 0));  // the tab on display
          ++initializes;
        }
      }
      s.f.transport->clearRequests();
      w.timerTick();
      if (skipped) QVERIFY(s.f.transport->requests().empty());
      MessageBoxShown = false;
      QCOMPARE(w.elapsedSeconds(), second);
    }
    s.f.verifyScript();
    QCOMPARE(initializes, 1);
    QCOMPARE(tabTitles(w), QStringList({"Server Manager", "Cache", "Dynamic DNS", "FTP - A", "FTP - New"}));
    QCOMPARE(w.pageControl()->currentIndex(), 3);  // the page on display stays
  }

  // An engine without an address status: asked once; "Yes" reloads on every step until
  // the engine reports one.
  void addressRetryReloadsUntilReported() {
    Session s;
    if (!s.open(GuiFixture::initialize({}, {}, true, ""))) return;
    TBVGUIMainForm& w = *s.main();
    w.pageControl()->setCurrentIndex(1);  // on the Server Manager page only its list would reload
    s.f.prompts.yesNo.push_back(true);
    w.timerTick();
    s.f.transport->expect("INITIALIZE").answer(GuiFixture::initialize({}, {}, true, ""));
    w.timerTick();  // 6 s: question, then reload
    QCOMPARE(s.f.prompts.count("question"), 1);
    QCOMPARE(s.f.prompts.boxes.back().caption, QStringLiteral("Retry IP retrieval?"));
    s.f.transport->expect("INITIALIZE").answer(GuiFixture::initialize({}, {}, true, "1.2.3.4"));
    w.timerTick();  // 9 s: reload again, now with an address
    s.f.transport->clearRequests();
    w.timerTick();
    w.timerTick();
    QVERIFY(s.f.transport->requests().empty());
    QCOMPARE(s.f.prompts.count("question"), 1);
    s.f.verifyScript();
  }

  // The timer keeps away while a request, a box or an error state holds.
  void timerSkipsWhileBusyOrMuted() {
    Session s;
    if (!s.open(GuiFixture::initialize({"A"}, {}))) return;
    TBVGUIMainForm& w = *s.main();
    s.f.transport->expect("CHECK_CONNECTION").fail(Kind::HostUnreachable);
    BVData req(MessageType::CHECK_CONNECTION, true), resp(MessageType::CHECK_CONNECTION, false);
    QVERIFY(!s.f.client->Execute(req, resp));  // error box: muted now
    s.f.transport->clearRequests();
    for (int i = 0; i < 4; ++i) w.timerTick();
    QVERIFY(s.f.transport->requests().empty());
    QCOMPARE(w.elapsedSeconds(), 12);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  }

  // Without a notification area (offscreen) nothing could bring a hidden window back:
  // the close box ends the connection as "Close Connection" does, and keeps the options.
  void closeBoxWithoutTrayEndsTheConnection() {
    Session s;
    if (!s.open(GuiFixture::initialize({"A"}, {}))) return;
    TBVGUIMainForm* w = s.main();
    w->setAutoRefreshGui(true);
    QVERIFY(!TsxTrayIcon::available());
    QVERIFY(!w->trayIcon()->placeOnTray());
    QCOMPARE(w->trayIcon()->popupButton(), TPopupButton::pbRight);
    QCOMPARE(w->trayIcon()->popupMenu(), w->trayMenu());
    w->close();
    QTRY_COMPARE(s.ended->count(), 1);
    QTRY_VERIFY(s.login->mainWindow() == nullptr);
    bv::shell::IniFile* ini = OpenGuiIni();
    QVERIFY(ini);
    QCOMPARE(ini->ReadInteger("MainWindow", "AutoRefreshGUI", 0), 1);
    QCOMPARE(ini->ReadString("Login Info", "Username", ""), std::string("root"));
    CloseServerIni(ini);
  }

  // Whether a notification area is there is asked at each close, not once at the start:
  // a panel that went away (or came back) while the program runs decides the next close.
  // A close with the area there hides the window to the icon; without it the close ends
  // the connection, as nothing could bring the window back.
  void closeBoxAsksForTheTrayAtEachClose_data() {
    QTest::addColumn<bool>("trayAtStart");
    QTest::newRow("tray at the start, gone later") << true;
    QTest::newRow("no tray at the start, one later") << false;
  }
  void closeBoxAsksForTheTrayAtEachClose() {
    QFETCH(bool, trayAtStart);
    static bool tray = false;
    tray = trayAtStart;
    TsxTrayIcon::setAvailabilityProbe([] { return tray; });
    const auto restore = qScopeGuard([] { TsxTrayIcon::setAvailabilityProbe(nullptr); });
    Session s;
    if (!s.open(GuiFixture::initialize({}, {}))) return;
    TBVGUIMainForm* w = s.main();
    QCOMPARE(w->trayIcon()->placeOnTray(), trayAtStart);

    tray = true;
    w->close();
    QCoreApplication::processEvents();
    QVERIFY(!w->isVisible());
    QVERIFY(w->trayIcon()->placeOnTray());
    QVERIFY(s.ended->isEmpty());

    w->RestoreFromTray();
    QVERIFY(w->isVisible());
    QVERIFY(!w->closingForGood());
    tray = false;
    w->close();
    QTRY_COMPARE(s.ended->count(), 1);
  }

  // "Close Connection" while a request runs is refused, but the next close ends it.
  void closeRefusedWhileBusy() {
    Session s;
    if (!s.open(GuiFixture::initialize({}, {}))) return;
    TBVGUIMainForm* w = s.main();
    s.f.transport->expect("CHECK_CONNECTION").answer(GuiFixture::result(MessageType::CHECK_CONNECTION, true)).hold();
    QTimer::singleShot(10, [&] {
      w->action("FileCloseMenu")->trigger();
      QVERIFY(w->isVisible());
      s.f.transport->release();
    });
    BVData req(MessageType::CHECK_CONNECTION, true), resp(MessageType::CHECK_CONNECTION, false);
    QVERIFY(s.f.client->Execute(req, resp));
    QVERIFY(s.ended->isEmpty());
    w->close();  // the close box now ends the connection
    QTRY_COMPARE(s.ended->count(), 1);
  }

  // Placement: no settings file gives the first size at 0,0, fitted into the screen
  // (the test screen is smaller than the first size); a stored size larger than the
  // screen is fitted too; a stored negative height starts maximised and keeps the
  // normal size.
  void placementRoundTrip() {
    GuiFixture f;
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    {
      TBVGUIMainForm w;
      w.show();
      QTRY_VERIFY(w.isVisible());
      QCOMPARE(w.pos(), QPoint(0, 0));
      QVERIFY(room.contains(w.frameGeometry()));
      QCOMPARE(w.width(), std::min(GUIOptions::kDefaultWidth, room.width() - 16));
      QVERIFY(w.height() >= 544);
      w.resize(900, 600);
      QCoreApplication::processEvents();
    }
    bv::shell::IniFile* ini = OpenGuiIni();
    QCOMPARE(ini->ReadInteger("MainWindow", "Width", 0), 900);
    QCOMPARE(ini->ReadInteger("MainWindow", "Height", 0), 600);
    QCOMPARE(ini->ReadInteger("MainWindow", "FirstRun", 0), 1);
    ini->WriteInteger("MainWindow", "Width", 5000);
    ini->WriteInteger("MainWindow", "Left", 3000);
    ini->UpdateFile(bv::shell::kNoTakeBack);
    CloseServerIni(ini);
    {
      TBVGUIMainForm w;
      w.show();
      QTRY_VERIFY(w.isVisible());
      QVERIFY(room.contains(w.frameGeometry()));
    }
    ini = OpenGuiIni();
    ini->WriteInteger("MainWindow", "Height", -700);
    ini->WriteInteger("MainWindow", "Width", -950);
    ini->UpdateFile(bv::shell::kNoTakeBack);
    CloseServerIni(ini);
    TBVGUIMainForm w;
    w.show();
    QTRY_VERIFY(w.isMaximized());
  }
};

BV_GUI_TEST(MainWindowTest)
#include "MainWindowTest.moc"
