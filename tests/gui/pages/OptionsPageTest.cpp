// The Options page against a scripted engine: what a load shows, the input rules of its
// edits, the checks made before anything is sent, and what "Apply & Save" sends
// (followed by the restart step).
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "gui/pages/FtpOptionsPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_FtpOptionsPage.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

BVData options(const std::string& limit = "20", const std::string& manual = "false") {
  return FrameFixture::reply(MessageType::GET_FTP_OPTIONS, {{Field::ip, "127.0.0.1"},
                                                            {Field::connectionLimit, limit},
                                                            {Field::listeningPort, "2121"},
                                                            {Field::manualPASVEnabled, manual},
                                                            {Field::manualPASVIP, ""},
                                                            {Field::portRangeMin, "30000"},
                                                            {Field::portRangeMax, "30010"},
                                                            {Field::pasvWanIPEnabled, "false"},
                                                            {Field::md5Enabled, "true"},
                                                            {Field::quotaEnabled, "false"},
                                                            {Field::fxpDisabled, "True"},
                                                            {Field::antiHammeringEnabled, "x"}});
}

FtpOptionsPage* showPage(FrameFixture& t, const BVData& answer = options()) {
  t.script("GET_FTP_OPTIONS", {}, answer);
  t.frame->setCurrentPageIndex(TFtpServerFrame::Options);
  t.forget();
  return t.frame->optionsPage();
}

}  // namespace

class OptionsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void loadShowsTheOptions() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t, options("4096"))->ui();
    QCOMPARE(ui.TrackBar->value(), 4000);  // kept within the bar
    QCOMPARE(ui.NumberOfConnectionsLabel->text(), QStringLiteral("4096"));
    QCOMPARE(ui.ListeningPortMaskEdit->text(), QStringLiteral("2121"));
    QVERIFY(ui.MD5CheckBox->isChecked());
    QVERIFY(ui.DiableFXPCheckBox->isChecked());
    QVERIFY(!ui.EnableAntiHammeringCheckBox->isChecked());
    QVERIFY(!ui.PASVPortsGroupBox->isEnabled());  // manual passive mode is off
    ui.ManualPASVPortsCheckBox->click();
    QVERIFY(ui.PASVPortsGroupBox->isEnabled());
    ui.PASVWANIPCheckBox->click();
    QVERIFY(!ui.PASVIPEdit->isEnabled());
    ui.TrackBar->setValue(100);
    QCOMPARE(ui.NumberOfConnectionsLabel->text(), QStringLiteral("100"));
    ui.DefaultIPBitBtn->click();
    ui.ButtonDefaultPort->click();
    QCOMPARE(ui.IPEdit->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(ui.ListeningPortMaskEdit->text(), QStringLiteral("21"));
    QVERIFY(t.sent().empty());
  }

  // Typed keys: digits only, at most five unless they replace a selection; letters are
  // swallowed in the address edits.
  void editsTakeOnlyTheirCharacters() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    ui.ListeningPortMaskEdit->clear();
    QTest::keyClicks(ui.ListeningPortMaskEdit, "12a345 6");
    QCOMPARE(ui.ListeningPortMaskEdit->text(), QStringLiteral("12345"));
    ui.ListeningPortMaskEdit->selectAll();
    QTest::keyClicks(ui.ListeningPortMaskEdit, "8");
    QCOMPARE(ui.ListeningPortMaskEdit->text(), QStringLiteral("8"));
    ui.IPEdit->clear();
    QTest::keyClicks(ui.IPEdit, "10.a0.b0.1");
    QCOMPARE(ui.IPEdit->text(), QStringLiteral("10.0.0.1"));
  }

  // Checked before sending: the range order (also with manual passive mode off; empty
  // counts as 1024), the listening port and, in manual mode, the range bounds.
  void checksBeforeSending_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("box");  // empty: sent
    QTest::newRow("reversed range") << "21" << "20000" << "10000" << false
                                    << "Invalid PASV (passive mode) port range. End value must be bigger than the begin value!";
    QTest::newRow("end below empty begin") << "21" << "" << "1000" << true
                                           << "Invalid PASV (passive mode) port range. End value must be bigger than the begin value!";
    QTest::newRow("both empty") << "21" << "" << "" << true << "";
    QTest::newRow("equal") << "21" << "30000" << "30000" << true << "";
    QTest::newRow("port zero") << "0" << "" << "" << false << "The listening port must be a number from 1 to 65535.";
    QTest::newRow("port too big") << "70000" << "" << "" << false << "The listening port must be a number from 1 to 65535.";
    QTest::newRow("no port") << "" << "" << "" << false << "The listening port must be a number from 1 to 65535.";
    QTest::newRow("range too big") << "21" << "60000" << "99999" << true << "The passive port range must lie within 0 to 65535.";
    QTest::newRow("too big, not used") << "21" << "60000" << "99999" << false << "";
  }
  void checksBeforeSending() {
    QFETCH(QString, port);
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(bool, manual);
    QFETCH(QString, box);
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t, options("20", manual ? "true" : "false"))->ui();
    ui.ListeningPortMaskEdit->setText(port);
    ui.PortRangeBeginEdit->setText(begin);
    ui.PortRangeEndEdit->setText(end);
    if (box.isEmpty()) {
      t.script("SET_FTP_OPTIONS", {{"portRangeMin", begin.toStdString()}, {"portRangeMax", end.toStdString()}},
               FrameFixture::result(MessageType::SET_FTP_OPTIONS, true));
      t.script("FTP_SERVER_ACTIVE", {}, FrameFixture::result(MessageType::FTP_SERVER_ACTIVE, false));
      t.script("RESTART_FTP_SERVER", {}, FrameFixture::result(MessageType::RESTART_FTP_SERVER, true));
    }
    ui.ApplyAndSaveFTPOptionsBitBtn->click();
    QCOMPARE(t.boxTexts(), box.isEmpty() ? QStringList() : QStringList{"error: " + box});
    if (!box.isEmpty()) QVERIFY(t.sent().empty());
    t.f.verifyScript();
  }

  // Everything goes in one message (an empty passive address takes the listening one),
  // then the restart step runs; a warning from the engine stops before the restart.
  void applySendsEverythingThenRestarts() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    ui.quotaChoiceCheckBox->setChecked(true);
    ui.TrackBar->setValue(64);
    t.script("SET_FTP_OPTIONS", {}, FrameFixture::result(MessageType::SET_FTP_OPTIONS, true));
    t.script("FTP_SERVER_ACTIVE", {}, FrameFixture::result(MessageType::FTP_SERVER_ACTIVE, true));
    t.script("GET_FTP_USER_COUNT", {}, FrameFixture::reply(MessageType::GET_FTP_USER_COUNT, {{Field::userCount, "0"}}));
    t.script("RESTART_FTP_SERVER", {}, FrameFixture::result(MessageType::RESTART_FTP_SERVER, true));
    ui.ApplyAndSaveFTPOptionsBitBtn->click();
    QCOMPARE(t.sent().at(0), (std::pair<std::string, Fields>{
                                 "SET_FTP_OPTIONS",
                                 {{"quotaEnabled", "true"},
                                  {"connectionLimit", "64"},
                                  {"listeningPort", "2121"},
                                  {"manualPASVEnabled", "false"},
                                  {"manualPASVIP", "127.0.0.1"},
                                  {"portRangeMin", "30000"},
                                  {"portRangeMax", "30010"},
                                  {"pasvWanIPEnabled", "false"},
                                  {"ip", "127.0.0.1"},
                                  {"md5Enabled", "true"},
                                  {"fxpDisabled", "true"},
                                  {"antiHammeringEnabled", "false"}}}));
    t.f.verifyScript();

    t.expect("SET_FTP_OPTIONS").answer(FrameFixture::warning("Invalid input!"));
    ui.ApplyAndSaveFTPOptionsBitBtn->click();
    QCOMPARE(t.f.prompts.count("info"), 1);
    t.f.verifyScript();  // no restart after a refusal
  }

  // A server that cannot start after "Apply & Save" (its port taken: the restart answers
  // false) is shown stopped, and a box says so and where the engine wrote why.
  void applyWhoseServerCannotStartSaysSo() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    t.script("SET_FTP_OPTIONS", {}, FrameFixture::result(MessageType::SET_FTP_OPTIONS, true));
    t.script("FTP_SERVER_ACTIVE", {}, FrameFixture::result(MessageType::FTP_SERVER_ACTIVE, false));
    t.script("RESTART_FTP_SERVER", {}, FrameFixture::result(MessageType::RESTART_FTP_SERVER, false));
    ui.ApplyAndSaveFTPOptionsBitBtn->click();
    QCOMPARE(t.boxTexts(), QStringList{FrameFixture::notStartedBox()});
    QCOMPARE(t.frame->statusPage()->ui().StatusLabel->text(), QStringLiteral("Stopped"));
    t.f.verifyScript();
  }

  // The engine stores the options and restarts the server, which cannot listen on them
  // (a port another program holds): result false. One box says that the options were
  // stored and the server could not start, and where the reason is; the server is shown
  // stopped, no second restart is tried, and the page shows the options read back.
  void applyStoredButServerCannotStartSaysSo() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    t.frame->statusPage()->showRunning();
    ui.ListeningPortMaskEdit->setText("2222");
    ui.TrackBar->setValue(64);
    BVData stored = options("64");
    stored.set(Field::listeningPort, "2222");
    stored.set(Field::manualPASVIP, "127.0.0.1");  // the engine filled in the listening address
    t.script("SET_FTP_OPTIONS", {{"listeningPort", "2222"}}, FrameFixture::result(MessageType::SET_FTP_OPTIONS, false));
    t.script("GET_FTP_OPTIONS", {}, stored);
    ui.ApplyAndSaveFTPOptionsBitBtn->click();
    QCOMPARE(t.boxTexts(), QStringList{FrameFixture::notStartedBox("The options were stored")});
    QCOMPARE(t.sentTypes(), (std::vector<std::string>{"SET_FTP_OPTIONS", "GET_FTP_OPTIONS"}));
    QCOMPARE(t.frame->statusPage()->ui().StatusLabel->text(), QStringLiteral("Stopped"));
    QCOMPARE(ui.ListeningPortMaskEdit->text(), QStringLiteral("2222"));
    QCOMPARE(ui.PASVIPEdit->text(), QStringLiteral("127.0.0.1"));
    t.f.verifyScript();
  }
};

BV_GUI_TEST(OptionsPageTest)
#include "OptionsPageTest.moc"
