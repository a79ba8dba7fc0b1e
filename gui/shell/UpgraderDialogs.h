// UpgraderDialogs: the desktop program's face for an auto-upgrader
// (zoz::ZozAutoUpgraderUI): boxes through the program's prompts (WindowHelpers.h),
// the upgrade question, the password box, the download wizard, the web browser.
//
// Also the shared look of the three upgrader dialogs and the Qt forms of the
// upgrader's texts:
//   UpgraderQText(n), UpgraderQText(n, a), UpgraderQText(n, a, b)   %s filled in order
//   ApplyUpgraderDialogLook(dialog)    fixed border, 8-point sans-serif
//   FitDialogToLabel(dialog, label, bottomPanel, rightGap)   the text decides the height
//
// Owner: whoever installs it in an upgrader (UpgradeChecks); main thread. It must
// outlive the upgraders that point at it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "upgrade/ZozAutoUpgraderUI.h"

class QDialog;
class QLabel;
class QWidget;

namespace bv::gui {

class ZozAutoUpgraderWizardForm;

QString UpgraderQText(int n);
QString UpgraderQText(int n, const QString& a);
QString UpgraderQText(int n, const QString& a, const QString& b);
void ApplyUpgraderDialogLook(QDialog* dialog);
// Sets the label to its text (width: the dialog's less its left position and rightGap),
// then the dialog's height to the label's bottom plus the panel under it.
void FitDialogToLabel(QDialog* dialog, QLabel* label, const QString& text, QWidget* bottomPanel, int rightGap);

class UpgraderDialogs : public QObject, public zoz::ZozAutoUpgraderUI {
  Q_OBJECT

 public:
  explicit UpgraderDialogs(const QString& applicationTitle, QObject* parent = nullptr);
  ~UpgraderDialogs() override;

  bool messageBox(const std::string& caption, const std::string& text, Icon icon, bool yesNo) override;
  bool askUpgrade(const std::string& message) override;
  bool askPassword(zoz::ZozAutoUpgrader& upgrader) override;
  bool openURL(const std::string& url) override;
  std::string applicationTitle() const override { return m_title.toStdString(); }
  void showWizard(zoz::ZozAutoUpgrader& upgrader) override;
  bool wizardShown() const override;
  void wizardSetFile(const std::string& url, const std::string& allFilesText) override;
  void wizardSetFileSize(const std::string& text) override;
  void wizardSetProgress(int percentsDone, int totalPercentsDone, const std::string& rateText,
                         const std::string& timeLeftText) override;
  void wizardFinish() override;
  void wizardClose() override;
  void waitUntil(const std::function<bool()>& done) override;

  ZozAutoUpgraderWizardForm* wizard() const;

 private:
  QString m_title;
  QPointer<ZozAutoUpgraderWizardForm> m_wizard;
};

}  // namespace bv::gui
