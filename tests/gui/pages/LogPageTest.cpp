// The Log page and the log field picker against a scripted engine: the load, choosing a
// format, the file-name check, what "Apply & Save Now" sends, the screen-log poll, and
// the W3C fields through the picker.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include "gui/pages/LogSettingsPage.h"
#include "gui/pages/TLogFieldsForm.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_LogSettingsPage.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

BVData settings(const std::string& format) {
  return FrameFixture::reply(MessageType::GET_FTP_LOG_SETTINGS, {{Field::logRotationHour, "6"},
                                                                 {Field::logRotationDay, "1"},
                                                                 {Field::logFormat, format},
                                                                 {Field::logFile, "/var/log/old.log"},
                                                                 {Field::fileLogsEnabled, "true"},
                                                                 {Field::screenLogsEnabled, "true"}});
}

BVData logText(const std::vector<std::string>& lines, const std::string& stamp) {
  BVData r(MessageType::GET_FTP_LOG_TEXT, false);
  r.setList(Field::logLines, lines);
  r.set(Field::lastReadTime, stamp);
  return r;
}

// Shows the page with the own log format: the file name of that format and the whole
// screen log come with it.
LogSettingsPage* showPage(FrameFixture& t, const std::string& format = "1") {
  t.script("GET_FTP_LOG_SETTINGS", {}, settings(format));
  if (format != "0")
    t.script("GET_FTP_LOG_FILE_LOC", {{"logFormat", format == "1" ? "true" : "false"}},
             FrameFixture::reply(MessageType::GET_FTP_LOG_FILE_LOC, {{Field::logFile, "/var/log/ftp.log"}}));
  t.script("GET_FTP_LOG_TEXT", {{"lastReadTime", "0"}}, logText({"! a connected", "> USER bob"}, "4500"));
  t.frame->setCurrentPageIndex(TFtpServerFrame::Log);
  t.forget();
  return t.frame->logPage();
}

// Answers the picker once it is up.
void onPicker(const std::function<void(TLogFieldsForm&)>& act) {
  QTimer::singleShot(0, [act] {
    if (!LogFieldsForm) {
      onPicker(act);
      return;
    }
    act(*LogFieldsForm);
  });
}

}  // namespace

class LogPageTest : public QObject {
  Q_OBJECT

 private slots:
  void loadShowsSettingsAndTheScreenLog() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    QCOMPARE(ui.logFormat->currentIndex(), 1);
    QCOMPARE(ui.LogFileEdit->text(), QStringLiteral("/var/log/ftp.log"));  // the format's own file name
    QVERIFY(ui.EnableFileLogs->isEnabled() && ui.EnableFileLogs->isChecked());
    QVERIFY(ui.LogFileGroupBox->isEnabled());
    QVERIFY(!ui.LogFieldsBitButton->isEnabled());
    QCOMPARE(ui.ServerRichEdit->toPlainText(), QStringLiteral("! a connected\n> USER bob"));
    QCOMPARE(t.frame->logPage()->lastReadTime(), 4500);
    t.f.verifyScript();
  }

  // The poll asks from the last stamp on; a failed poll changes nothing and leaves the
  // window open (the client's own box is all that shows); "Clear Screen" keeps the stamp.
  void pollAsksForNewLinesOnly() {
    FrameFixture t;
    if (!t.open()) return;
    LogSettingsPage* page = showPage(t);
    t.script("GET_FTP_LOG_TEXT", {{"lastReadTime", "4500"}}, logText({"< 230 Logged in"}, "4700"));
    t.expect("GET_FTP_LOG_TEXT", {{"lastReadTime", "4700"}}).fail(AdminReply::Kind::TimedOut);
    t.script("CLEAR_FTP_SCREEN_LOGS", {}, BVData(MessageType::CLEAR_FTP_SCREEN_LOGS, false));
    t.script("GET_FTP_LOG_TEXT", {{"lastReadTime", "4700"}}, logText({}, "4700"));
    t.frame->refreshActivePage();
    QVERIFY(page->ui().ServerRichEdit->toPlainText().endsWith("< 230 Logged in"));
    t.frame->refreshActivePage();
    QCOMPARE(t.f.prompts.count("error"), 1);
    QVERIFY(t.f.prompts.boxes[0].text.contains("timed out"));
    QVERIFY(!t.main->closingForGood());
    page->ui().ClearRawLogsBitBtn->click();
    QVERIFY(page->ui().ServerRichEdit->toPlainText().isEmpty());
    t.frame->refreshActivePage();
    t.f.verifyScript();
  }

  // "No Logging" empties the name and switches both logs off; applying then sends that
  // without looking at the name.
  void noLoggingSendsItsSettings() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    ui.logFormat->setCurrentIndex(0);
    QVERIFY(ui.LogFileEdit->text().isEmpty());
    QVERIFY(!ui.EnableFileLogs->isEnabled() && !ui.EnableFileLogs->isChecked());
    QVERIFY(!ui.EnableScreenLogs->isChecked());
    t.script("SET_FTP_LOG_SETTINGS",
             {{"fileLogsEnabled", "false"}, {"screenLogsEnabled", "false"}, {"logFormat", "0"}, {"logFile", ""},
              {"logRotationDay", "1"}, {"logRotationHour", "6"}},
             FrameFixture::result(MessageType::SET_FTP_LOG_SETTINGS, true));
    ui.RawLogsApplySaveBitBtn->click();
    t.f.verifyScript();
  }

  // Folders are separated by '/'; the characters a file name cannot hold are refused
  // before anything is sent.
  void logFileNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sent");
    QTest::newRow("posix path") << "/var/log/brisvel/ftp-%d.log" << true;
    QTest::newRow("colon and backslash") << "/var/log/a:b\\c.log" << true;
    QTest::newRow("question mark") << "/var/log/ftp?.log" << false;
    QTest::newRow("pipe") << "/var/log/x|y" << false;
    QTest::newRow("quote") << "/var/log/\"x\"" << false;
    QTest::newRow("tab") << "/var/log/a\tb" << false;
  }
  void logFileNames() {
    QFETCH(QString, name);
    QFETCH(bool, sent);
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    ui.LogFileEdit->setText(name);
    if (sent)
      t.script("SET_FTP_LOG_SETTINGS", {{"logFile", name.toStdString()}, {"logFormat", "1"}},
               FrameFixture::result(MessageType::SET_FTP_LOG_SETTINGS, true));
    ui.RawLogsApplySaveBitBtn->click();
    QCOMPARE(t.f.prompts.count("info"), sent ? 0 : 1);
    t.f.verifyScript();
  }

  // Rotation edits take at most two digits.
  void rotationTakesTwoDigits() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t)->ui();
    ui.logFileRotationDateDay->clear();
    QTest::keyClicks(ui.logFileRotationDateDay, "1x23");
    QCOMPARE(ui.logFileRotationDateDay->text(), QStringLiteral("12"));
  }

  // The picker: the text sets only the boxes it has values for ("TRUE" counts), at most
  // 22; All gives 22 times "true"; Clear none.
  void pickerReadsAndWritesTheFieldsText() {
    TLogFieldsForm form(nullptr);
    QListWidget* list = form.fieldList();
    QCOMPARE(list->count(), kLogFieldCount);
    QCOMPARE(list->item(6)->text(), QStringLiteral("Server  Name (s-computername)"));
    form.allButton()->click();
    form.SetFieldsText("true,false");
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(2)->checkState(), Qt::Checked);  // no value: kept
    form.SetFieldsText("TRUE,yes");
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    form.clearButton()->click();
    std::string many;
    for (int i = 0; i < 30; ++i) many += "true,";
    form.SetFieldsText(many);
    QCOMPARE(form.GetFieldsText(), many.substr(0, 22 * 5 - 1));
    form.clearButton()->click();
    QCOMPARE(form.GetFieldsText().find("true"), std::string::npos);
  }

  // The W3C fields button: the engine's choice goes into the picker; "Apply and Save"
  // sends the new choice, Cancel (or closing the window) sends nothing.
  void fieldsButtonGoesThroughThePicker() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showPage(t, "2")->ui();
    QVERIFY(ui.LogFieldsBitButton->isEnabled());
    t.script("GET_FTP_LOG_FIELDS", {}, FrameFixture::reply(MessageType::GET_FTP_LOG_FIELDS, {{Field::logFieldsString, "true"}}));
    std::string all;
    for (int i = 0; i < kLogFieldCount; ++i) all += i ? ",true" : "true";
    t.script("SET_FTP_LOG_FIELDS", {{"logFieldsString", all}}, FrameFixture::result(MessageType::SET_FTP_LOG_FIELDS, true));
    onPicker([](TLogFieldsForm& form) {
      QCOMPARE(form.fieldList()->item(0)->checkState(), Qt::Checked);
      form.allButton()->click();
      form.applyButton()->click();
    });
    ui.LogFieldsBitButton->click();
    t.f.verifyScript();

    t.script("GET_FTP_LOG_FIELDS", {}, FrameFixture::reply(MessageType::GET_FTP_LOG_FIELDS, {{Field::logFieldsString, ""}}));
    onPicker([](TLogFieldsForm& form) {
      form.allButton()->click();
      form.close();  // the window's close box
    });
    ui.LogFieldsBitButton->click();
    QVERIFY(!LogFieldsForm);
    t.f.verifyScript();
  }
};

BV_GUI_TEST(LogPageTest)
#include "LogPageTest.moc"
