// TNameForm: the one-line prompt for a name or a password, shown through AskName.
//
// Filter of a name (typed and pasted text alike): a blank is never accepted; with the
// restricted switch only letters A-Z and a-z, digits, '_' and the allowed ones of '*', '-'
// and '.' pass. A password is taken as typed, blanks and length included: the caller's
// check says why one cannot be used. Enter accepts; Cancel, Escape and the close box give
// the null text (an accepted empty entry is empty but not null, so password prompts can
// tell the two apart).
//
// Owner: whoever runs it (AskName, on its stack), main thread; freed right after its
// modal loop. NameForm points at it while it is shown.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "gui/shell/Prompts.h"

class QLineEdit;

namespace Ui {
class TNameForm;
}

namespace bv::gui {

class TNameForm : public QDialog {
  Q_OBJECT

 public:
  TNameForm(QWidget* owner, const QString& initialText, const NameRequest& request,
            const QString& okCaption = QStringLiteral("&Ok"));
  ~TNameForm() override;

  // The entered text when accepted, else empty.
  QString result() const;
  QLineEdit* nameEdit() const;

  // Shows the prompt modally with the open-dialog record; returns result().
  QString run();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TNameForm> m_ui;
};

// The prompt that is open, if any (the main window's timer waits while it is set).
extern QPointer<TNameForm> NameForm;

}  // namespace bv::gui
