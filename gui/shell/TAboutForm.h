// TAboutForm: the program's picture with its own version and the version of the engine
// it is connected to (as the engine reported it). A click on the maker's notice opens
// the maker's web site.
//
// Owner: the main window's "About" hook makes it on its stack and runs it modally (the
// open-dialog record is kept meanwhile); main thread. AboutForm points at it meanwhile.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

namespace Ui {
class TAboutForm;
}

namespace bv::gui {

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  TAboutForm(QWidget* owner, const QString& engineVersion);
  ~TAboutForm() override;
  Ui::TAboutForm& ui() { return *m_ui; }
  int run();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<Ui::TAboutForm> m_ui;
};

extern QPointer<TAboutForm> AboutForm;

}  // namespace bv::gui
