// EngineSession: what a full-stack test starts from: a private settings folder, the
// test's prompts, the real HTTP client driven from Qt's loop, and the login window
// filled in for root (no password) on the engine's administration port.
//
//   EngineSession s(prompts, port);
//   TBVGUIMainForm* w = s.connect();      // Enter in the password field; nullptr on failure
//   ...
//   s.closeConnection();                  // "Close Connection"; the program's end is signalled
#pragma once

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "gui/shell/HttpAdminTransport.h"
#include "gui/shell/QtLoopDriver.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/TLoginForm.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_TLoginForm.h"

namespace bv::gui::test {

struct EngineSession {
  QTemporaryDir settings;
  QtLoopDriver driver;
  AdminClient client{std::make_unique<HttpAdminTransport>()};
  std::unique_ptr<TLoginForm> login;
  std::unique_ptr<QSignalSpy> ended;

  EngineSession(Prompts& prompts, const QString& port) {
    SetGuiIniFolder(settings.path());
    SetPrompts(&prompts);
    SetTheAdminClient(&client);
    login = std::make_unique<TLoginForm>();
    ended = std::make_unique<QSignalSpy>(login.get(), &TLoginForm::programEnded);
    login->show();
    login->ui().IPLabeledEdit->setText("127.0.0.1");
    login->ui().PortLabeledEdit->setText(port);
    login->ui().UsernameLabeledEdit->setText("root");
    login->ui().PasswordLabeledEdit->clear();
  }
  ~EngineSession() {
    login.reset();
    SetTheAdminClient(nullptr);
    SetPrompts(nullptr);
  }

  // The main window once it is up and painted; nullptr when it did not come up.
  TBVGUIMainForm* connect() {
    QTest::keyClick(login->ui().PasswordLabeledEdit, Qt::Key_Return);  // Enter connects
    if (!QTest::qWaitFor([&] { return login->mainWindow() && login->mainWindow()->isVisible(); }, 10000)) return nullptr;
    TBVGUIMainForm* w = login->mainWindow();
    return QTest::qWaitFor([w] { return !w->pageSyncBusy; }, 5000) ? w : nullptr;
  }

  // "Close Connection"; true once the program's end was signalled.
  bool closeConnection() {
    login->mainWindow()->action("FileCloseMenu")->trigger();
    return QTest::qWaitFor([&] { return ended->count() == 1; }, 5000);
  }
};

}  // namespace bv::gui::test
