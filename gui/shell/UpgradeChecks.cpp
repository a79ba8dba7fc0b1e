/*
 * Sets up and runs the main window's two auto-upgraders, which share one UpgraderDialogs instance
 * for every box, question and browser call. The constructor configures both: the engine upgrader
 * compares version numbers and is only allowed to redirect to a web page, while the program's own
 * upgrader gets its version and the command line but no automatic check. of() finds or creates the
 * single instance as a named child of the main window. checkEngine() records whether the user
 * asked for the check before starting it, so the callbacks set here stay silent for automatic
 * checks.
 */
#include "gui/shell/UpgradeChecks.h"

#include <QCoreApplication>

#include "engine/shell/SharedNames.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/WindowHelpers.h"

namespace bv::gui {

UpgradeChecks::UpgradeChecks(QObject* mainWindow)
    : QObject(mainWindow), m_dialogs(QString::fromLatin1(kProgramTitle)) {
  // of() finds the instance by this object name; without it every call to of() would create
  // another instance.
  setObjectName(QStringLiteral("UpgradeChecks"));
  // Both upgraders share the one dialogs object and the same unreachable-host handler, so that
  // message follows m_manual for either of them.
  for (zoz::ZozAutoUpgrader* u : {&m_engine, &m_gui}) {
    u->UI = &m_dialogs;
    u->OnHostUnreachable = [this](const std::string& url, const std::string&) { hostUnreachable(url); };
  }

  m_engine.InfoFileURL = kEngineInfoURL;
  m_engine.VersionControl = zoz::ZozAutoUpgraderVersionControl::byNumber;
  m_engine.InfoFile.UpgradeMethod = zoz::TacUpgradeMethod::umRedirectToURL;
  m_engine.InfoFile.UpgradeMsg = "A newer version of Brisvel Server Engine is available as update.";
  m_engine.ShowMessages = zoz::mAskUpgrade | zoz::mConnLost | zoz::mPasswordRequest;
  m_engine.TransferBufferSize = 8192;
  // Vetoes any upgrade method other than the redirect, even when the fetched information file
  // names a different one.
  m_engine.OnBeginUpgrade = [](const std::string&, zoz::TacUpgradeMethod method, const std::vector<std::string>&,
                               bool& canUpgrade) {
    if (method != zoz::TacUpgradeMethod::umRedirectToURL) canUpgrade = false;
  };
  m_engine.OnNoUpdateAvailable = [this] {
    // Shown only for a check the user asked for; automatic checks that find nothing stay silent.
    if (m_manual) ShowInfoBox(tr("Your computer already has the latest version of Brisvel Server Engine installed."));
  };
  // The update server answered, but not with the information file: nothing is known of
  // a newer version, so the check failed.
  m_engine.OnNoInfoFile = [this] {
    if (!m_manual) return;
    ShowGuiErrorBox(tr("The version information could not be fetched from %1: the update server answered with an "
                       "error. Please try again later.")
                        .arg(QString::fromStdString(m_engine.InfoFileURL)));
  };

  m_gui.InfoFileURL = kGuiInfoURL;
  m_gui.VersionControl = zoz::ZozAutoUpgraderVersionControl::byNumber;
  // Unlike the engine upgrader, whose version is set per check in checkEngine, this version is
  // fixed for the program's whole run.
  m_gui.VersionNumber = std::string(shell::names::kFullVersion);
  m_gui.InfoFile.UpgradeMethod = zoz::TacUpgradeMethod::umUseExternalSetup;
  m_gui.InfoFile.UpgradeMsg = "A newer version of Brisvel Server GUI is available as free update.";
  m_gui.SetAutoCheck(false);
  // Drops the main form's connection first, when that form exists, and then leaves the Qt event
  // loop.
  m_gui.OnDoOwnCloseAppMethod = [] {
    if (BVGUIMainForm) BVGUIMainForm->closeConnection();
    QCoreApplication::quit();
  };
  std::vector<std::string> args;
  // Skips the first argument, which is the program itself, so Loaded() receives only the real
  // command-line arguments.
  for (const QString& a : QCoreApplication::arguments().mid(1)) args.push_back(a.toStdString());
  m_gui.Loaded(args);
}

UpgradeChecks::~UpgradeChecks() = default;

UpgradeChecks& UpgradeChecks::of(QObject* mainWindow) {
  // Only direct children are searched, so an instance created under another object is not reused
  // here.
  if (auto* existing = mainWindow->findChild<UpgradeChecks*>(QStringLiteral("UpgradeChecks"), Qt::FindDirectChildrenOnly))
    return *existing;
  // Owned by mainWindow through the QObject parent set in the constructor, so it is deleted with
  // that window.
  return *new UpgradeChecks(mainWindow);
}

void UpgradeChecks::checkEngine(const std::string& engineVersion, bool manual) {
  // Set before CheckUpdate so every callback fired during the check sees the right mode; the value
  // stays until the next check.
  m_manual = manual;
  m_engine.VersionNumber = engineVersion;
  m_engine.CheckUpdate(false);
}

void UpgradeChecks::hostUnreachable(const std::string& url) {
  // Automatic checks never report an unreachable host.
  if (!m_manual) return;
  ShowGuiErrorBox(tr("Unable to contact update server @ %1. Please check your Internet connection and Windows "
                     "TCP/IP settings or try again.")
                      .arg(QString::fromStdString(url)));
}

}  // namespace bv::gui
