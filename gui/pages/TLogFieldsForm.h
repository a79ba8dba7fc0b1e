// TLogFieldsForm: the modal picker of the 22 fields of the W3C extended log format that a
// server writes. It talks to no one: the page fetches the current choice, hands it over
// with SetFieldsText, runs the dialog and, when it was accepted, sends GetFieldsText.
//
//   TLogFieldsForm form(owner);
//   form.SetFieldsText(resp.get(Field::logFieldsString));
//   if (form.run()) send(form.GetFieldsText());
//
// The fields text is comma text of "true"/"false", one value per field in the list's
// order. Closing the window any other way than "Apply and Save" counts as cancel.
//
// Owner: whoever runs it (on its stack), main thread. LogFieldsForm points at it while
// it is shown; the open-dialog record holds it meanwhile.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>
#include <string_view>

class QListWidget;
class QPushButton;

namespace Ui {
class TLogFieldsForm;
}

namespace bv::gui {

inline constexpr int kLogFieldCount = 22;

class TLogFieldsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLogFieldsForm(QWidget* owner);
  ~TLogFieldsForm() override;

  void SetFieldsText(std::string_view commaText);
  std::string GetFieldsText() const;
  // Modal; true when "Apply and Save" closed it.
  bool run();
  bool accepted() const { return m_accepted; }

  QListWidget* fieldList() const;
  QPushButton* applyButton() const;
  QPushButton* cancelButton() const;
  QPushButton* clearButton() const;
  QPushButton* allButton() const;

 private:
  void checkAll(bool checked);

  std::unique_ptr<Ui::TLogFieldsForm> m_ui;
  bool m_accepted = false;
};

extern QPointer<TLogFieldsForm> LogFieldsForm;

}  // namespace bv::gui
