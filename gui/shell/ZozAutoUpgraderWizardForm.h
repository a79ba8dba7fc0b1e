// ZozAutoUpgraderWizardForm: the download wizard of the auto-upgrader. Shown without
// blocking while the files come in; Finish() turns it into its closing page.
//
// Closing: Cancel and the title bar's close box ask whether to abort (Yes closes and
// aborts the upgrade, No keeps the window); Finish closes at once. Whichever way it
// closes, it tells the upgrader (WizardClosed), which waits for the closing page to be
// dismissed before it restarts the program. closeWithoutAsking() is the upgrader's own
// way out (its abort): no question, no notice.
//
// Owner: UpgraderDialogs makes it (WA_DeleteOnClose: it frees itself once closed) and
// keeps a QPointer; main thread. The upgrader outlives it.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class ZozAutoUpgraderWizardForm;
}
namespace zoz {
class ZozAutoUpgrader;
}

namespace bv::gui {

class ZozAutoUpgraderWizardForm : public QDialog {
  Q_OBJECT

 public:
  // applicationTitle: named by the closing page and the abort question.
  ZozAutoUpgraderWizardForm(zoz::ZozAutoUpgrader& upgrader, const QString& applicationTitle,
                            QWidget* parent = nullptr);
  ~ZozAutoUpgraderWizardForm() override;
  Ui::ZozAutoUpgraderWizardForm& ui() { return *m_ui; }

  void setFile(const QString& url, const QString& allFilesText);
  void setFileSize(const QString& text);
  void setProgress(int percentsDone, int totalPercentsDone, const QString& rateText, const QString& timeLeftText);
  void Finish();
  void closeWithoutAsking();
  bool closed() const { return m_closed; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CancelBtnClick();
  void FinishBtnClick();

  std::unique_ptr<Ui::ZozAutoUpgraderWizardForm> m_ui;
  zoz::ZozAutoUpgrader& m_upgrader;
  QString m_title;
  bool m_allowClose = false;  // no question (Finish, or the upgrader's abort)
  bool m_notify = true;       // tell the upgrader when closed
  bool m_closed = false;
};

}  // namespace bv::gui
