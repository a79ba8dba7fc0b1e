// BrisvelServerGUI: the desktop administration program. Starts with the login window;
// the program ends when the login window says so (after the one connection of a run, or
// its Close button).
#include <QApplication>
#include <memory>

#include "gui/pages/FixedPages.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/DialogHooks.h"
#include "gui/shell/HttpAdminTransport.h"
#include "gui/shell/QtLoopDriver.h"
#include "gui/shell/TLoginForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("BrisvelServerGUI"));
  QApplication::setApplicationDisplayName(QString());
  QApplication::setQuitOnLastWindowClosed(false);  // the tray keeps the program alive
  bv::gui::QtLoopDriver loopDriver;
  bv::gui::RegisterFixedPages();
  bv::gui::InstallDialogHooks();
  bv::gui::AdminClient client(std::make_unique<bv::gui::HttpAdminTransport>());
  bv::gui::SetTheAdminClient(&client);
  int code = 0;
  {
    bv::gui::TLoginForm login;
    QObject::connect(&login, &bv::gui::TLoginForm::programEnded, &app, &QApplication::quit, Qt::QueuedConnection);
    login.show();
    code = app.exec();
  }
  bv::gui::SetTheAdminClient(nullptr);
  return code;
}
