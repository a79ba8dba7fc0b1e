// TLoginForm: the program's first window and the one it lives by. It shows the
// engine's address, port, administrator name and password (remembered in
// "DERezazaRUZ.ini" [Login Info]; the password only when asked, byte-wise inverted),
// and on Connect hands them to the administration client and opens the main window.
//
// One connection per run: after a connection attempt the login window never comes back.
// When the main window is gone (closed for good, or its first load failed) the login
// window writes the connection's values back to its edits and the file, closes, and
// emits programEnded (main() quits the application on it).
//
// Owner: main() (on its stack), main thread; it owns the main window while it exists.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "gui/shell/AdminClient.h"

namespace Ui {
class TLoginForm;
}

namespace bv::gui {

class TBVGUIMainForm;

class TLoginForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLoginForm(QWidget* parent = nullptr);
  ~TLoginForm() override;

  void LoadLoginInfo();
  void SaveLoginInfo();
  void connectClick();
  void closeClick();
  void helpClick();

  const LoginData& loginData() const { return m_loginData; }
  TBVGUIMainForm* mainWindow() const;
  Ui::TLoginForm& ui() const { return *m_ui; }

 signals:
  void programEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void mainWindowClosed();
  void endProgram();

  std::unique_ptr<Ui::TLoginForm> m_ui;
  LoginData m_loginData;
  QPointer<TBVGUIMainForm> m_main;
  bool m_ended = false;
};

}  // namespace bv::gui
