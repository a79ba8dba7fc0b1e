// OpenDialog: the program's open-dialog record. While one of its modal dialogs (name
// prompt, folder picker, and the later pages' pickers) is up, an OpenDialog on the
// stack of whoever runs it records the dialog; the main window listens, disables its
// tray menu's "Close Connection" and brings the dialog back when restored from the tray.
//
//   TNameForm form(...);
//   OpenDialog open(&form);      // recorded until `open` goes out of scope
//   form.exec();
//
// Threads: main thread only. Nested records restore the outer one when they end.
#pragma once

#include <QPointer>
#include <functional>

class QDialog;

namespace bv::gui {

class OpenDialog {
 public:
  explicit OpenDialog(QDialog* dialog);
  ~OpenDialog();
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

  // The dialog that is open now, or nullptr.
  static QDialog* active();
  // Called with the new record (nullptr when none is open); one listener (main window).
  static void setListener(std::function<void(QDialog*)> listener);

 private:
  QPointer<QDialog> m_outer;
};

}  // namespace bv::gui
