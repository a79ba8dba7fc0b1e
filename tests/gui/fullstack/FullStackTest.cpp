// The real program's classes against the real engine: tests/e2e/test_gui_fullstack.py
// starts BrisvelServerEngine on loopback and runs this program with
//   BV_ADMIN_PORT   the engine's administration port
//   BV_EXPECT_FTP   comma list of FTP servers the engine has
//   BV_BROWSE_DIR   a folder on the engine's machine holding hello.txt and sub/
//   BV_ADD_FTP      the name of the FTP server to add through the menu
// Logging in goes through the login window and HTTP; the name prompt and the folder
// dialog are the real ones, driven by keys and clicks. Only message boxes are caught
// (a box would stop an offscreen run): the test fails if any comes up.
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>

#include "gui/shell/ServerFrame.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/TFolderSelectionForm.h"
#include "gui/shell/TNameForm.h"
#include "gui/shell/WindowHelpers.h"
#include "tests/gui/fullstack/EngineSession.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/TestMain.h"

using namespace bv::gui;

namespace {

// Boxes are recorded; the name prompt is the real dialog.
class BoxCatcher : public test::FakePrompts {
 public:
  QString askName(const NameRequest& r) override {
    TNameForm form(nullptr, QString(), r);
    return form.run();
  }
};

// Types into the name prompt once it is up, then presses Enter.
void answerNamePrompt(const QString& name) {
  QTimer::singleShot(20, [name] {
    if (!NameForm) {
      answerNamePrompt(name);
      return;
    }
    QTest::keyClicks(NameForm->nameEdit(), name);
    QTest::keyClick(NameForm->nameEdit(), Qt::Key_Return);
  });
}

}  // namespace

class FullStackTest : public QObject {
  Q_OBJECT

 private slots:
  void loginListAddBrowse() {
    const QString port = qEnvironmentVariable("BV_ADMIN_PORT");
    if (port.isEmpty()) QSKIP("run by tests/e2e/test_gui_fullstack.py");
    const QStringList expected = qEnvironmentVariable("BV_EXPECT_FTP").split(',', Qt::SkipEmptyParts);
    const QString browse = qEnvironmentVariable("BV_BROWSE_DIR");
    const QString added = qEnvironmentVariable("BV_ADD_FTP");

    BoxCatcher prompts;
    test::EngineSession session(prompts, port);
    AdminClient& client = session.client;
    TBVGUIMainForm* main = session.connect();
    QVERIFY(main);
    TBVGUIMainForm& w = *main;
    QVERIFY(w.isSuper());

    QStringList tabs;
    for (int i = 0; i < w.pageControl()->count(); ++i) tabs << w.pageControl()->tabText(i);
    QCOMPARE(tabs.mid(0, 3), QStringList({"Server Manager", "Cache", "Dynamic DNS"}));
    for (const QString& name : expected) QVERIFY2(tabs.contains("FTP - " + name), qPrintable(tabs.join('|')));

    // Status poll of every server through the engine.
    w.timerTick();
    w.timerTick();
    QVERIFY(!w.closingForGood());

    // A new FTP server through the menu and the real name prompt.
    answerNamePrompt(added);
    w.action("NewFTPServerFileMenu")->trigger();
    QTRY_COMPARE(w.pageControl()->tabText(w.pageControl()->count() - 1), "FTP - " + added);
    QCOMPARE(w.pageControl()->currentIndex(), w.pageControl()->count() - 1);

    // The folder dialog browses a real folder of the engine's machine.
    TFolderSelectionForm form(nullptr, RemotePathMode::ExistingFile);
    form.show();
    QTRY_VERIFY(!client.IsBusy());
    QVERIFY(form.nodeOf("/"));
    form.pathEdit()->setText(browse);
    form.goButton()->click();
    QTRY_COMPARE(form.pathEdit()->text(), browse);
    QTRY_VERIFY(!client.IsBusy());
    QVERIFY(form.nodeOf(browse + "/sub"));
    const auto hello = form.fileList()->findItems("hello.txt", Qt::MatchExactly);
    QCOMPARE(hello.size(), 1);
    form.fileList()->setCurrentItem(hello[0]);
    hello[0]->setSelected(true);
    form.okButton()->click();
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(form.result(), browse + "/hello.txt");

    for (const auto& box : prompts.boxes) qWarning() << box.kind << box.caption << box.text;
    QVERIFY(prompts.boxes.empty());

    QVERIFY(session.closeConnection());
  }
};

BV_GUI_TEST(FullStackTest)
BV_GUI_TEST_MAIN()
#include "FullStackTest.moc"
