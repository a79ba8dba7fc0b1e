// Takes pictures of the program's windows against a running engine, for people to look
// at (scripts/screenshots runs it under Xvfb with the xcb platform):
//   gui_screenshots OUTDIR PORT BROWSEDIR
// Writes login.png, main.png, main-left-panel.png, server-manager.png, cache.png,
// dynamic-dns.png, name-prompt.png, folder-dialog.png, about.png, tips.png,
// upgrade-question.png, upgrade-password.png, upgrade-wizard.png,
// upgrade-wizard-finished.png, one ftp-<page>.png per page of the FTP server "Public",
// log-fields.png, password-prompt.png, password-refused-box.png, one web-<page>.png per
// page of the web server "Site" (domain "shop.example"), then
// ftp-options-not-started-box.png (which leaves "Public" stopped) and not-stored-box.png.
// Exits non-zero when a step fails.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstdio>

#include "gui/pages/FixedPages.h"
#include "gui/pages/TDynamicDnsFrame.h"
#include "gui/pages/TServerManagerFrame.h"
#include "gui/shell/DialogHooks.h"
#include "gui/shell/HttpAdminTransport.h"
#include "gui/shell/TAboutForm.h"
#include "gui/shell/TTipsForm.h"
#include "gui/shell/UpgraderDialogs.h"
#include "gui/shell/ZozAutoUpgraderPasswordForm.h"
#include "gui/shell/ZozAutoUpgraderUpgradeMessageForm.h"
#include "gui/shell/ZozAutoUpgraderWizardForm.h"
#include "upgrade/ZozAutoUpgrader.h"
#include "ui_TDynamicDnsFrame.h"
#include "ui_TServerManagerFrame.h"
#include "engine/shell/StoreJournal.h"
#include "gui/shell/QtLoopDriver.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/TFolderSelectionForm.h"
#include "gui/shell/TLoginForm.h"
#include "gui/shell/TNameForm.h"
#include "gui/shell/WindowHelpers.h"
#include "tests/gui/screenshots/FtpPageShots.h"
#include "tests/gui/screenshots/WebPageShots.h"
#include "ui_TLoginForm.h"

using namespace bv::gui;

namespace {

// Output folder taken from argv[1] in main; every picture from shoot is written there.
QString g_out;

bool shoot(QWidget* w, const QString& name) {
  QTest::qWait(400);  // let the window map and paint
  // The screen grab is tried first; a null picture or one under 50 px wide falls back to the
  // widget rendering itself.
  QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(w->winId());
  if (pm.isNull() || pm.width() < 50) pm = w->grab();  // platforms without a screen grab
  const QString path = QDir(g_out).filePath(name);
  const bool ok = pm.save(path, "PNG");
  // One "wrote" or "FAILED" line per picture, with path and size, so a run can be followed on the
  // console.
  std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), pm.width(), pm.height());
  return ok;
}

// Checks done every 20 ms while running the event loop; with the default 10000 ms it gives up
// after the 501st wait, about 10 s, returning false.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  for (int waited = 0; !done(); waited += 20) {
    if (waited > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// The auto-upgrader's three windows, filled as during an upgrade of this program.
bool shootUpgradeDialogs() {
  bool ok = true;
  {
    ZozAutoUpgraderUpgradeMessageForm question(QString::fromLatin1(kProgramTitle),
                                               QStringLiteral("A newer version of Brisvel Server Engine is available as "
                                                              "update."));
    question.show();
    ok &= shoot(&question, "upgrade-question.png");
  }
  zoz::ZozAutoUpgrader up;
  up.ShowMessages = 0;
  up.InfoFileURL = "http://127.0.0.1:9/downloads/BrisvelServerGUI";  // nothing listens there
  // The check is expected to fail against the dead port; waitFor only waits for it to end, and its
  // result is ignored.
  up.CheckUpdate(false);
  waitFor([&] { return !up.Checking(); });
  // Set before the password form is built from up.
  up.HTTPUsername = "registered-user";
  {
    ZozAutoUpgraderPasswordForm password(up);
    password.show();
    ok &= shoot(&password, "upgrade-password.png");
  }
  // The wizard is fed fixed file, size and progress texts so the picture always looks the same.
  UpgraderDialogs dialogs(QString::fromLatin1(kProgramTitle));
  dialogs.showWizard(up);
  dialogs.wizardSetFile("https://www.quillmark.example/brisvel/update/BrisvelServerGUI", "Downloading 1 of 2");
  dialogs.wizardSetFileSize("File size: 8456.3 Kb");
  dialogs.wizardSetProgress(62, 31, "Transfer rate: 412.7 Kb/s", "Estimated time left: 0:00:08");
  ok &= shoot(dialogs.wizard(), "upgrade-wizard.png");
  // The finished state is shot on the same wizard window, then it is closed.
  dialogs.wizardFinish();
  ok &= shoot(dialogs.wizard(), "upgrade-wizard-finished.png");
  dialogs.wizardClose();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Closing the login window or a dialog must not end the program while pictures remain to be
  // taken.
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTDIR PORT BROWSEDIR\n", argv[0]);
    // Exit code 2 marks wrong usage; 1 marks a failed step.
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  const QString port = QString::fromLocal8Bit(argv[2]);
  const QString browse = QString::fromLocal8Bit(argv[3]);
  QDir().mkpath(g_out);
  // Settings go to a temporary folder removed when main returns, so no existing GUI settings are
  // read or changed.
  QTemporaryDir settings;
  SetGuiIniFolder(settings.path());
  RegisterFixedPages();
  InstallDialogHooks();
  // No tips window at the start and no look for a newer engine on the Internet.
  if (auto* ini = OpenGuiIni()) {
    ini->WriteInteger("MainWindow", "ShowTipsAtStartup", 0);
    ini->WriteInteger("MainWindow", "AutoUpgradeCheck", 0);
    ini->UpdateFile(bv::shell::kNoTakeBack);
    CloseServerIni(ini);
  }

  QtLoopDriver driver;
  // Made the global client the pages use; it is unset at the end before this object is destroyed.
  AdminClient client(std::make_unique<HttpAdminTransport>());
  SetTheAdminClient(&client);
  bool ok = true;
  {
    TLoginForm login;
    login.ui().IPLabeledEdit->setText("127.0.0.1");
    login.ui().PortLabeledEdit->setText(port);
    login.show();
    // Focus goes to the password field so the login picture shows it active.
    login.ui().PasswordLabeledEdit->setFocus();
    ok &= shoot(&login, "login.png");
    login.ui().ConnectBitBtn->click();
    // Without a visible main window no further picture can be taken, so the run stops here with 1.
    if (!waitFor([&] { return login.mainWindow() && login.mainWindow()->isVisible(); })) {
      std::fprintf(stderr, "the main window did not open\n");
      return 1;
    }
    TBVGUIMainForm& w = *login.mainWindow();
    // Waits for the main window's page sync and the client to go idle; its result is ignored.
    waitFor([&] { return !w.pageSyncBusy && !client.IsBusy(); });
    ok &= shoot(&w, "main.png");  // at the size a new administrator gets
    w.pageControl()->setCurrentIndex(0);
    if (auto* manager = qobject_cast<TServerManagerFrame*>(w.serverManagerPage())) {
      QTreeWidget* admins = manager->ui().AdminSettingsUsersListView;
      const auto found = admins->findItems(QStringLiteral("webmaster"), Qt::MatchExactly);
      // Selecting the "webmaster" administrator loads that account's settings; when it is missing
      // nothing is selected.
      if (!found.isEmpty()) admins->setCurrentItem(found.front());
      waitFor([&] { return !client.IsBusy(); });
      manager->ui().AdminSettingsPageControlWebFTP->setCurrentIndex(1);  // its FTP servers
    }
    ok &= shoot(&w, "server-manager.png");
    w.pageControl()->setCurrentIndex(1);
    waitFor([&] { return !client.IsBusy(); });
    ok &= shoot(&w, "cache.png");
    w.pageControl()->setCurrentIndex(2);
    waitFor([&] { return !client.IsBusy(); });
    ok &= shoot(&w, "dynamic-dns.png");
    w.pageControl()->setCurrentIndex(0);
    w.action("ShowTreeViewEditMenu")->trigger();
    // The left panel picture is taken with the last tab current.
    w.pageControl()->setCurrentIndex(w.pageControl()->count() - 1);
    waitFor([&] { return !client.IsBusy(); });
    ok &= shoot(&w, "main-left-panel.png");

    NameRequest r;
    r.caption = QStringLiteral("Enter FTP Server Name");
    r.restricted = true;
    // A restricted name request, opened with a sample name already filled in.
    TNameForm name(nullptr, QStringLiteral("Staging_01"), r);
    name.show();
    ok &= shoot(&name, "name-prompt.png");
    name.close();

    TFolderSelectionForm folders(nullptr, RemotePathMode::ExistingOrNewFile);
    folders.show();
    waitFor([&] { return !client.IsBusy(); });
    folders.pathEdit()->setText(browse);
    folders.goButton()->click();
    // Waits until browsing has finished and the edit still shows the requested folder.
    waitFor([&] { return !client.IsBusy() && folders.pathEdit()->text() == browse; });
    ok &= shoot(&folders, "folder-dialog.png");
    folders.close();

    {
      TAboutForm about(&w, QString::fromStdString(w.engineVersion()));
      about.show();
      ok &= shoot(&about, "about.png");
    }
    {
      TTipsForm tips(&w, true);
      tips.show();
      ok &= shoot(&tips, "tips.png");
    }
    // The order matters: ShootFtpChangeBoxes runs last because it leaves "Public" stopped, and the
    // web pages come before it.
    ok &= shootUpgradeDialogs();
    ok &= ShootFtpPages(w, QStringLiteral("Public"), shoot);
    ok &= ShootPasswordBoxes(w, QStringLiteral("Public"), shoot);
    ok &= ShootWebPages(w, QStringLiteral("Site"), QStringLiteral("shop.example"), shoot);
    ok &= ShootFtpChangeBoxes(w, QStringLiteral("Public"), shoot);

    w.action("FileCloseMenu")->trigger();
    // The close is complete once the login form no longer has a main window.
    waitFor([&] { return login.mainWindow() == nullptr; });
  }
  SetTheAdminClient(nullptr);
  return ok ? 0 : 1;
}
