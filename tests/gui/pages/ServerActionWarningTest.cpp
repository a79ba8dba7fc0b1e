// The Status page of the FTP and the web tab after Start, Restart or Stop is answered
// with a warning instead of the action's answer, against a scripted engine: the engine
// may have acted (it stops or starts the server even when it cannot save that) or
// refused, so the page shows the warning and then what the engine says of the server
// now: lamp, state, buttons and clients.
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "gui/pages/ServerStatusPage.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

const std::string kNotSaved =
    ", but this cannot be saved: the configuration cannot be written! Should the engine start again before it is "
    "saved, the server ";

template <class Fixture>
void runAction(const QString& action, const std::string& warning, bool runsAfter) {
  constexpr bool web = Fixture::kWeb;
  const std::string userCount = web ? "GET_HTTP_USER_COUNT" : "GET_FTP_USER_COUNT";
  const bool stop = action == QLatin1String("stop"), start = action == QLatin1String("start");
  Fixture t;
  if (!t.open()) return;
  auto& ui = t.frame->statusPage()->ui();
  if (start)
    t.frame->statusPage()->showStopped();
  else
    t.frame->statusPage()->showRunning();
  BVData counted(userCount, false);
  counted.set(Field::userCount, "0");
  if (!stop) {
    const std::string active = web ? "HTTP_SERVER_ACTIVE" : "FTP_SERVER_ACTIVE";
    BVData activeAnswer(active, false);
    activeAnswer.setBool(Field::result, !start);
    t.script(active, {}, activeAnswer);
  }
  if (!start) t.script(userCount, {}, counted);
  const std::string actionType = stop ? (web ? "STOP_HTTP_SERVER" : "STOP_FTP_SERVER")
                                      : (web ? "RESTART_HTTP_SERVER" : "RESTART_FTP_SERVER");
  t.script(actionType, {}, Fixture::warning(warning));
  // What the engine says afterwards: a stopped server has no clients left.
  const std::string status = web ? "GET_HTTP_STATUS" : "GET_FTP_STATUS";
  BVData now(status, false);
  now.setBool(Field::serverRunning, runsAfter);
  now.set(Field::clientCount, runsAfter ? "2" : "0");
  now.set(Field::uploadBytes, "0");
  now.set(Field::downloadBytes, runsAfter ? "2048" : "0");
  t.script(status, {}, now);

  (stop ? ui.StopBitBtn : start ? ui.StartBitBtn : ui.RestartBitBtn)->click();

  const QStringList boxes = t.boxTexts();
  QCOMPARE(boxes.size(), 1);
  QVERIFY2(boxes[0].startsWith("info: ") && boxes[0].contains(QString::fromStdString(warning)),
           qPrintable(boxes[0]));
  QCOMPARE(ui.StatusLabel->text(), runsAfter ? QStringLiteral("Running") : QStringLiteral("Stopped"));
  QCOMPARE(ui.GreenImage->isVisibleTo(t.frame->statusPage()), runsAfter);
  QCOMPARE(ui.StartBitBtn->isEnabled(), !runsAfter);
  QCOMPARE(ui.StopBitBtn->isEnabled(), runsAfter);
  QVERIFY(ui.RestartBitBtn->isEnabled());
  QCOMPARE(ui.ClientCountLabel->text(), runsAfter ? QStringLiteral("2 users") : QStringLiteral("No user"));
  QCOMPARE(ui.TransferredKBDisplayLabel->text(),
           runsAfter ? QStringLiteral("0KB UL, 2KB DL") : QStringLiteral("0KB UL, 0KB DL"));
  t.f.verifyScript();
}

}  // namespace

class ServerActionWarningTest : public QObject {
  Q_OBJECT

 private slots:
  void pageShowsWhatTheEngineRunsAfterAWarning_data() {
    QTest::addColumn<bool>("web");
    QTest::addColumn<QString>("action");  // "start", "restart" or "stop"
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("runsAfter");
    for (const bool web : {false, true}) {
      const std::string server = web ? "The web server \"Web\"" : "The FTP server \"Alpha\"";
      const QString stoppedNotSaved = QString::fromStdString(server + " is stopped" + kNotSaved + "starts with it.");
      const QString runsNotSaved = QString::fromStdString(server + " runs" + kNotSaved + "does not start with it.");
      const auto row = [web](const char* what) -> QTestData& {
        return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(web ? "web" : "ftp", what)));
      };
      // The engine acted but could not save that.
      row("stopped, not saved") << web << "stop" << stoppedNotSaved << false;
      row("restarted, not saved") << web << "restart" << runsNotSaved << true;
      row("started, not saved") << web << "start" << runsNotSaved << true;
      // The engine refused: the server stays as it was.
      row("stop refused") << web << "stop" << "Invalid input!" << true;
      row("start refused for rights") << web << "start" << "Authentication Error (must be super admin)" << false;
    }
  }
  void pageShowsWhatTheEngineRunsAfterAWarning() {
    QFETCH(bool, web);
    QFETCH(QString, action);
    QFETCH(QString, warning);
    QFETCH(bool, runsAfter);
    if (web)
      runAction<WebFrameFixture>(action, warning.toStdString(), runsAfter);
    else
      runAction<FrameFixture>(action, warning.toStdString(), runsAfter);
  }
};

BV_GUI_TEST(ServerActionWarningTest)
#include "ServerActionWarningTest.moc"
