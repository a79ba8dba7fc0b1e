// The upgrade question, the password box and the download wizard, and the main window's
// engine check against a loopback web server (tests/upgrade/file_server.py).
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "gui/shell/DialogHooks.h"
#include "gui/shell/PageFactory.h"
#include "gui/shell/QtLoopDriver.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/UpgradeChecks.h"
#include "gui/shell/UpgraderDialogs.h"
#include "gui/shell/ZozAutoUpgraderPasswordForm.h"
#include "gui/shell/ZozAutoUpgraderUpgradeMessageForm.h"
#include "gui/shell/ZozAutoUpgraderWizardForm.h"
#include "tests/gui/support/GuiFixture.h"
#include "tests/gui/support/TestMain.h"
#include "tests/gui/support/WhenShown.h"
#include "tests/support/ScriptFixtures.h"
#include "ui_ZozAutoUpgraderPasswordForm.h"
#include "ui_ZozAutoUpgraderUpgradeMessageForm.h"
#include "ui_ZozAutoUpgraderWizardForm.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

// A web server of a scratch folder on loopback.
struct Site {
  // Declared before the server so that it exists when the server's command line is built from its
  // path, since members are set up in declaration order.
  QTemporaryDir dir;
  // The loopback server serves this scratch folder; callers check ok() before relying on it, and
  // url() reads its port.
  bvtest::ScriptProcess server{"exec python3 " + std::string(BV_TEST_SOURCE_DIR) + "/tests/upgrade/file_server.py " +
                               dir.path().toStdString()};
  std::string url(const QString& name) const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/" + name.toStdString(); }
  // Opening with WriteOnly truncates, so writing a name again replaces the earlier contents rather
  // than appending; the file is closed when the QFile goes out of scope.
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    // QVERIFY returns from this void function on failure, so nothing is written then.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
};

// The main window after its load (no version check on connecting), with the engine
// check it makes and a loopback site for the information file; BVGUIMainForm while it
// lives.
struct CheckingWindow {
  // Members are destroyed in reverse order, so the window goes first, then the site, the loop
  // driver and the fixture.
  GuiFixture f;
  QtLoopDriver driver;
  Site site;
  std::unique_ptr<TBVGUIMainForm> main;
  // Points into the window owned by main and is valid only while main lives.
  UpgradeChecks* checks = nullptr;

  // Reports failure by returning false instead of using QVERIFY, so the caller's QVERIFY ends the
  // test.
  bool open() {
    InstallDialogHooks();
    if (!site.server.ok()) return false;
    // The window's load sends INITIALIZE; this answer must be queued before the window is built
    // and loaded.
    f.transport->expect("INITIALIZE").answer(GuiFixture::initialize({}, {}));
    main = std::make_unique<TBVGUIMainForm>();
    BVGUIMainForm = main.get();
    // Toggled before InitialLoad so the load makes no version check; the next line gives up if the
    // action is still checked afterwards.
    main->action("NewVersionCheckConnectMenu")->trigger();  // off: no check on the load
    if (main->action("NewVersionCheckConnectMenu")->isChecked() || !main->InitialLoad()) return false;
    // Taken only after a successful load.
    checks = &UpgradeChecks::of(main.get());
    return true;
  }
  // The destructor body runs before the members are destroyed, so the global is cleared while the
  // window still exists and never points at a freed one.
  ~CheckingWindow() { BVGUIMainForm = nullptr; }
};

}  // namespace

class UpgradeDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after every test function, so page hooks set by one case do not carry into the next.
  void cleanup() { PageFactory::hooks() = {}; }

  // The label's text is a fixed frame around the message: an empty message leaves out the middle
  // paragraph, the title "Untitled 1" is shown as "<AppTitle>", and "%s%d" passes through
  // unchanged.
  void questionFramesTheMessage_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("no message") << "Brisvel" << ""
                                << "A newer version of Brisvel was released.\n\nDo you want to update your version with "
                                   "the latest one?";
    QTest::newRow("two lines") << "Brisvel" << "Faster.\nSafer."
                               << "A newer version of Brisvel was released.\n\nFaster.\nSafer.\n\nDo you want to update "
                                  "your version with the latest one?";
    QTest::newRow("placeholder title") << "Untitled 1" << "%s%d"
                                       << "A newer version of <AppTitle> was released.\n\n%s%d\n\nDo you want to update "
                                          "your version with the latest one?";
  }
  void questionFramesTheMessage() {
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, text);
    ZozAutoUpgraderUpgradeMessageForm form(title, message);
    QCOMPARE(form.ui().Label1->text(), text);
    QCOMPARE(form.windowTitle(), QString("Application update wizard"));
    QCOMPARE(form.ui().YesBtn->text(), QString("&Yes"));
    QCOMPARE(form.ui().LaterBtn->text(), QString("&Later"));
    // The form's height is the label's bottom edge plus the bottom panel, so the form is sized to
    // fit the label.
    QCOMPARE(form.height(), form.ui().Label1->y() + form.ui().Label1->height() + form.ui().BottomPanel->height());
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);

    // Later makes ShowUpgradeBox return false and Yes makes it return true; each handler is
    // registered before the call that shows the form.
    whenShown(UpgradeMessageForm, [](ZozAutoUpgraderUpgradeMessageForm* f) { f->ui().LaterBtn->click(); });
    QVERIFY(!ShowUpgradeBox(title, message));
    whenShown(UpgradeMessageForm, [](ZozAutoUpgraderUpgradeMessageForm* f) { f->ui().YesBtn->click(); });
    QVERIFY(ShowUpgradeBox(title, message));
  }

  void passwordBoxFillsTheUpgrader() {
    zoz::ZozAutoUpgrader up;
    up.HTTPUsername = "old user";
    whenShown(PasswordForm, [](ZozAutoUpgraderPasswordForm* f) {
      QCOMPARE(f->ui().UsernameEdit->text(), QString("old user"));
      QVERIFY(f->ui().PasswordEdit->text().isEmpty());
      QCOMPARE(f->ui().PasswordEdit->echoMode(), QLineEdit::Password);
      f->ui().CancelBtn->click();
    });
    // Cancel returns false and leaves the upgrader's user name as it was.
    QVERIFY(!ShowPasswordBox(up));
    QCOMPARE(up.HTTPUsername, std::string("old user"));
    whenShown(PasswordForm, [](ZozAutoUpgraderPasswordForm* f) {
      // The quoted file name is empty because this upgrader was given none.
      QVERIFY(f->ui().Label1->text().startsWith("Access to remote file \"\" is password protected."));
      f->ui().UsernameEdit->setText("me");
      f->ui().PasswordEdit->setText("pw");
      f->ui().OKBtn->click();
    });
    // OK returns true and copies both fields into the upgrader.
    QVERIFY(ShowPasswordBox(up));
    QCOMPARE(up.HTTPUsername, std::string("me"));
    QCOMPARE(up.HTTPPassword, std::string("pw"));
  }

  // The whole download with the real dialogs: question, wizard, closing page, Finish.
  void wizardFollowsTheDownload() {
    GuiFixture f;
    // The upgrader's posts to the main thread are served while the QTRY macros below wait in Qt's
    // loop.
    QtLoopDriver driver;
    Site site;
    QVERIFY(site.server.ok());
    QTemporaryDir program;
    site.write("app", QByteArray(300000, 'n'));
    site.write("readme.txt", "new readme");
    // Version 9.0 is above the 8.0 set below, so the by-number check finds an update; url and url2
    // name the two downloads, and the braced message appears in the question's label.
    site.write("info.txt", QByteArray("#version=9.0\n#url=") + site.url("app").c_str() + "\n#url2=" +
                               site.url("readme.txt").c_str() + "\n#message={Two files.}\n");
    UpgraderDialogs dialogs("Test Program");
    zoz::ZozAutoUpgrader up;
    up.UI = &dialogs;
    up.ProgramPath = program.filePath("app").toStdString();
    up.InfoFileURL = site.url("info.txt");
    up.VersionControl = zoz::ZozAutoUpgraderVersionControl::byNumber;
    up.VersionNumber = "8.0";
    int ends = 0;
    // Counts the ends of the upgrade and asks for no restart.
    up.OnEndUpgrade = [&ends](bool& restart) {
      ++ends;
      restart = false;
    };
    whenShown(UpgradeMessageForm, [](ZozAutoUpgraderUpgradeMessageForm* form) {
      QVERIFY(form->ui().Label1->text().contains("\nTwo files.\n"));
      form->ui().YesBtn->click();
    });
    up.CheckUpdate(false);
    // Waits up to 15 seconds for the closing page: the current-file label hidden and Finish
    // enabled.
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.wizard() && !dialogs.wizard()->ui().LCurrentFile->isVisible() &&
                                 dialogs.wizard()->ui().FinishBtn->isEnabled(),
                             15000);
    ZozAutoUpgraderWizardForm* w = dialogs.wizard();
    QCOMPARE(w->ui().WizardTitle->text(), QString("Upgrade completed!"));
    QVERIFY(w->ui().AfterNote->text().startsWith("The update of Test Program has been successfully completed."));
    QVERIFY(!w->ui().CancelBtn->isEnabled());
    // Two files were listed, so the last progress line reads 2 of 2, and the address shown is that
    // of the second file.
    QCOMPARE(w->ui().AllDownloading->text(), QString("Downloading 2 of 2"));
    QCOMPARE(w->ui().FileURL->text(), QString::fromStdString(site.url("readme.txt")));
    // The end of the upgrade is reported only after Finish, not when the downloads complete.
    QCOMPARE(ends, 0);  // the closing page is waited for
    w->ui().FinishBtn->click();
    QTRY_COMPARE(ends, 1);
    // The new program is left beside the target path with a ".uTMP" suffix.
    QVERIFY(QFile::exists(program.filePath("app.uTMP")));
    QVERIFY(f.prompts.boxes.empty());
  }

  // No server is needed: the wizard is shown directly and fed progress by hand.
  void wizardCancelAsksAndAborts() {
    GuiFixture f;
    zoz::ZozAutoUpgrader up;
    up.Wizard.HideFileLocation = true;
    int aborted = 0;
    up.OnAborted = [&aborted] { ++aborted; };
    UpgraderDialogs dialogs("Test Program");
    up.UI = &dialogs;
    dialogs.showWizard(up);
    // QPointer becomes null once the form is deleted, which the last check waits for.
    QPointer<ZozAutoUpgraderWizardForm> w = dialogs.wizard();
    QVERIFY(w->ui().FileURL->isHidden());
    QVERIFY(w->ui().LDownloadingFileFrom->isHidden());
    QCOMPARE(w->ui().LEstimatedTime->text(), QString("Preparing. . ."));
    QCOMPARE(w->ui().FinishBtn->text(), QString("&Next >"));
    dialogs.wizardSetProgress(40, 20, "Transfer rate: 1.0 Kb/s", "Estimated time left: 0:00:09");
    QCOMPARE(w->ui().ProgressCurrentFile->value(), 40);
    QCOMPARE(w->ui().ProgressAllFiles->value(), 20);
    QTest::keyClicks(w->ui().FileURL, "typed");
    // Keys typed into the address field leave it empty.
    QVERIFY(w->ui().FileURL->text().isEmpty());

    // Answers are used in order: No for the close box, then Yes for Cancel.
    f.prompts.yesNo = {false, true};
    w->close();  // the title bar's close box: No keeps it
    QVERIFY(w && w->isVisible());
    QCOMPARE(f.prompts.boxes.back().text, QString("The update is not completed.\nWould you like to abort upgrading?"));
    QCOMPARE(f.prompts.boxes.back().caption, QString("Test Program"));
    w->ui().CancelBtn->click();  // the same question, posted: Yes aborts
    QTRY_VERIFY(!dialogs.wizardShown());
    QCOMPARE(aborted, 1);
    QTRY_VERIFY(!w);  // it frees itself
  }

  // The main window's engine check: "Check for Newer Version Now!" against a local
  // information file; the page opens only in the browser, only for a web address.
  void engineCheckFromTheMenu() {
    CheckingWindow w;
    QVERIFY(w.open());
    GuiFixture& f = w.f;
    Site& site = w.site;
    UpgradeChecks& checks = *w.checks;
    // The default address is the constant; it is then pointed at the local site for the rows
    // below.
    QCOMPARE(checks.engineUpgrader().InfoFileURL, std::string(UpgradeChecks::kEngineInfoURL));
    checks.engineUpgrader().InfoFileURL = site.url("engine.txt");
    QAction* now = w.main->action("CheckforNewerVersionNowMenu");
    QVERIFY(now->isEnabled());

    struct Row {
      QByteArray file;
      bool asked, answerYes;
      QStringList opened;
      QString box;
    };
    const QByteArray page = QByteArray(site.url("download.html").c_str());
    // Each row gives the information file, whether the question appears and its answer, the
    // addresses expected to open, and the last box text (empty when none): Yes opens the page,
    // Later opens nothing, 8.2.7 gets the up-to-date box, a file without a method line gets
    // neither question nor box, and an ftp address gets a refusal box instead of being opened.
    const Row rows[] = {
        {"#version=8.2.8\n#url=" + page + "\n#method=2\n", true, true, {QString(page)}, {}},
        {"#version=8.2.8\n#url=" + page + "\n#method=2\n", true, false, {}, {}},
        {"#version=8.2.7\n#url=" + page + "\n#method=2\n", false, false, {},
         "Your computer already has the latest version of Brisvel Server Engine installed."},
        {"#version=9\n#url=" + page + "\n", false, false, {}, {}},  // not a page to open: nothing installed either
        {"#version=9\n#url=ftp://127.0.0.1/x\n#method=2\n", true, true, {},
         "The address \"ftp://127.0.0.1/x\" is not a web address (http or https) and was not opened."},
    };
    for (const Row& r : rows) {
      site.write("engine.txt", r.file);
      // Cleared so that each row is compared only with what it produced itself.
      f.prompts.openedUrls.clear();
      f.prompts.boxes.clear();
      if (r.asked)
        whenShown(UpgradeMessageForm, [yes = r.answerYes](ZozAutoUpgraderUpgradeMessageForm* form) {
          QVERIFY(form->ui().Label1->text().contains("A newer version of Quillmark Brisvel FTP/Web Server GUI 8.2"));
          (yes ? form->ui().YesBtn : form->ui().LaterBtn)->click();
        });
      now->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(!checks.engineUpgrader().Checking(), 10000);
      // A short further wait lets anything queued as the check ends run before the comparisons.
      QTest::qWait(20);
      QCOMPARE(f.prompts.openedUrls, r.opened);
      QCOMPARE(f.prompts.boxes.empty() ? QString() : f.prompts.boxes.back().text, r.box);
    }

    // An unreachable update server is reported only when the user asked.
    checks.engineUpgrader().InfoFileURL = "http://127.0.0.1:1/engine.txt";
    f.prompts.boxes.clear();
    // The second argument false makes this the silent check, as on connecting, so no box is
    // expected.
    checks.checkEngine("8.2.7", false);
    QTRY_VERIFY_WITH_TIMEOUT(!checks.engineUpgrader().Checking(), 10000);
    QVERIFY(f.prompts.boxes.empty());
    now->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!checks.engineUpgrader().Checking(), 10000);
    // The check from the menu reports the failure in exactly one box.
    QCOMPARE(f.prompts.boxes.size(), std::size_t{1});
    QCOMPARE(f.prompts.boxes.back().text,
             QString("Unable to contact update server @ http://127.0.0.1:1/engine.txt. Please check your Internet "
                     "connection and Windows TCP/IP settings or try again."));
  }

  // An update server that answers with an error instead of the information file: the
  // check the user asked for says that it failed, never that the engine is up to date;
  // the check on connecting says nothing.
  void missingInformationFileIsAFailure() {
    CheckingWindow w;
    QVERIFY(w.open());
    GuiFixture& f = w.f;
    UpgradeChecks& checks = *w.checks;
    // missing.txt is never written, so the server answers this request with an error.
    const std::string url = w.site.url("missing.txt");
    checks.engineUpgrader().InfoFileURL = url;
    // The silent check must stay quiet even about this failure.
    checks.checkEngine("8.2.7", false);
    QTRY_VERIFY_WITH_TIMEOUT(!checks.engineUpgrader().Checking(), 10000);
    QTest::qWait(20);
    QVERIFY(f.prompts.boxes.empty());
    w.main->action("CheckforNewerVersionNowMenu")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!checks.engineUpgrader().Checking(), 10000);
    QTest::qWait(20);
    QCOMPARE(f.prompts.boxes.size(), std::size_t{1});
    // Reported as an error box, not as the up-to-date message.
    QCOMPARE(f.prompts.boxes.back().kind, QStringLiteral("error"));
    QCOMPARE(f.prompts.boxes.back().text,
             QString("The version information could not be fetched from %1: the update server answered with an "
                     "error. Please try again later.")
                 .arg(QString::fromStdString(url)));
  }
};

BV_GUI_TEST(UpgradeDialogsTest)
#include "UpgradeDialogsTest.moc"
