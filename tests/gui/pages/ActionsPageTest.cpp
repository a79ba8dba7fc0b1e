// The Actions page against a scripted engine: the connection list and its columns, the
// state pictures, refreshing by the timer, and disconnecting one, all, or one with a ban.
#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/pages/ConnectionsPage.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_ConnectionsPage.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

BVData actions(const std::vector<std::string>& records, bool ok = true) {
  BVData r(MessageType::GET_FTP_ACTIONS, false);
  r.setBool(Field::result, ok);
  r.setList(Field::actionData, records);
  return r;
}

const std::vector<std::string> kRecords = {
    "127.0.0.1,40001,zed,staff,CHILE,/pub/,\"RETR a.bin\",5,1024",
    "127.0.0.1,40002,amy,0,-,/,LIST,9",
};

ConnectionsPage* showPage(FrameFixture& t) {
  t.script("GET_FTP_ACTIONS", {}, actions(kRecords));
  t.frame->setCurrentPageIndex(TFtpServerFrame::Actions);
  t.forget();
  return t.frame->actionsPage();
}

QStringList row(QTreeWidget* list, int i) {
  QStringList out;
  for (int c = 0; c < list->columnCount(); ++c) out << list->topLevelItem(i)->text(c);
  return out;
}

}  // namespace

class ActionsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void stateImages_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("image");
    const int expected[] = {3, 5, 2, 1, 6, 8, 4, 4, 7, 0};
    for (int code = 0; code < 10; ++code) QTest::addRow("%d", code) << code << expected[code];
    QTest::newRow("12") << 12 << 5;
    QTest::newRow("-1") << -1 << 5;
  }
  void stateImages() {
    QFETCH(int, code);
    QFETCH(int, image);
    QCOMPARE(ActionStateImage(code), image);
  }

  // Rows sorted by user name, the group "0" shown as "<Unknown>", missing items empty.
  void listShowsTheConnections() {
    FrameFixture t;
    if (!t.open()) return;
    QTreeWidget* list = showPage(t)->ui().ListViewReports;
    QCOMPARE(list->columnCount(), 8);
    QCOMPARE(list->headerItem()->text(5), QStringLiteral("Current Path"));
    QCOMPARE(row(list, 0), QStringList({"amy", "<Unknown>", "127.0.0.1", "40002", "-", "/", "LIST", ""}));
    QCOMPARE(row(list, 1),
             QStringList({"zed", "staff", "127.0.0.1", "40001", "CHILE", "/pub/", "RETR a.bin", "1024"}));
    QVERIFY(!t.frame->actionsPage()->ui().DisconnectSelectedBitBtn->isEnabled());
  }

  // The timer refreshes only with "Auto refresh"; a refresh whose result is not true
  // leaves the list as it was.
  void timerRefreshFollowsAutoRefresh() {
    FrameFixture t;
    if (!t.open()) return;
    ConnectionsPage* page = showPage(t);
    t.script("GET_FTP_ACTIONS", {}, actions({}, false));
    t.frame->refreshActivePage();
    QCOMPARE(page->ui().ListViewReports->topLevelItemCount(), 2);
    page->ui().ActionsAutoRefreshCheckBox->setChecked(false);
    t.frame->refreshActivePage();
    QCOMPARE(t.sentTypes(), std::vector<std::string>({"GET_FTP_ACTIONS"}));
    t.f.verifyScript();
  }

  // One connection goes by its address and port (with or without a ban), at once and
  // without a question; all go after a question.
  void disconnecting() {
    FrameFixture t;
    if (!t.open()) return;
    ConnectionsPage* page = showPage(t);
    auto& ui = page->ui();
    ui.ListViewReports->setCurrentItem(ui.ListViewReports->topLevelItem(1));
    QVERIFY(ui.DisconnectSelectedBitBtn->isEnabled());
    t.script("DISCONNECT_FTP_USER", {{"ip", "127.0.0.1"}, {"clientPort", "40001"}},
             FrameFixture::result(MessageType::DISCONNECT_FTP_USER, true));
    ui.DisconnectSelectedBitBtn->click();
    QCOMPARE(ui.ListViewReports->topLevelItemCount(), 1);
    ui.ListViewReports->setCurrentItem(ui.ListViewReports->topLevelItem(0));
    t.script("ADD_IP_AND_DISCONNECT_FTP", {{"ip", "127.0.0.1"}, {"clientPort", "40002"}},
             FrameFixture::result(MessageType::ADD_IP_AND_DISCONNECT_FTP, true));
    ui.DisconnectAndFilterBitBtn->click();
    QCOMPARE(ui.ListViewReports->topLevelItemCount(), 0);
    QVERIFY(t.f.prompts.boxes.empty());

    t.script("GET_FTP_ACTIONS", {}, actions(kRecords));
    ui.RefreshActionsBitBtn->click();
    t.f.prompts.yesNo = {true};
    t.script("DISCONNECT_ALL_FTP", {}, FrameFixture::result(MessageType::DISCONNECT_ALL_FTP, true));
    ui.DisconnectAllUsersBitBtn->click();
    QCOMPARE(t.f.prompts.boxes.at(0).text, QStringLiteral("Do you really want to disconnect all the user(s)?"));
    QCOMPARE(ui.ListViewReports->topLevelItemCount(), 0);
    t.f.verifyScript();
  }
};

BV_GUI_TEST(ActionsPageTest)
#include "ActionsPageTest.moc"
