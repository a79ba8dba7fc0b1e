/*
 * Implements the upgrader's user interface on top of the program's prompt helpers and the three
 * upgrader forms, plus the text and layout helpers those forms share. Boxes and questions run
 * modally and return the user's answer. The wizard is one non-modal form tracked through a guarded
 * pointer, so every wizard call is ignored once it has been closed or deleted. waitUntil lets the
 * upgrader block on a condition while the Qt event loop keeps running.
 */
#include "gui/shell/UpgraderDialogs.h"

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "gui/shell/WindowHelpers.h"
#include "gui/shell/ZozAutoUpgraderPasswordForm.h"
#include "gui/shell/ZozAutoUpgraderUpgradeMessageForm.h"
#include "gui/shell/ZozAutoUpgraderWizardForm.h"
#include "upgrade/ZozAutoUpgraderTexts.h"

namespace bv::gui {

namespace {

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

QString UpgraderQText(int n) { return QString::fromStdString(zoz::UpgraderText(n)); }

QString UpgraderQText(int n, const QString& a) {
  // Arguments are handed over as UTF-8 and the formatted result is read back as UTF-8, so
  // non-Latin text survives the round trip.
  return QString::fromStdString(zoz::FormatUpgraderText(n, utf8(a).c_str()));
}

QString UpgraderQText(int n, const QString& a, const QString& b) {
  return QString::fromStdString(zoz::FormatUpgraderText(n, utf8(a).c_str(), utf8(b).c_str()));
}

void ApplyUpgraderDialogLook(QDialog* dialog) {
  dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  dialog->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  QFont font = dialog->font();
  font.setFamily(QStringLiteral("DejaVu Sans"));
  font.setPointSize(8);
  dialog->setFont(font);
}

void FitDialogToLabel(QDialog* dialog, QLabel* label, const QString& text, QWidget* bottomPanel, int rightGap) {
  // Example: dialog width 400, label at x 60, rightGap 18 gives a label 322 pixels wide; the text
  // wraps at that width before its height is measured.
  label->setFixedWidth(dialog->width() - label->x() - rightGap);
  label->setText(text);
  label->setFixedHeight(label->heightForWidth(label->width()));
  // The panel is moved flush to the new bottom edge, so it always sits directly under the label
  // whatever the text's length.
  const int height = label->y() + label->height() + bottomPanel->height();
  bottomPanel->move(0, height - bottomPanel->height());
  dialog->setFixedSize(dialog->width(), height);
}

UpgraderDialogs::UpgraderDialogs(const QString& applicationTitle, QObject* parent)
    : QObject(parent), m_title(applicationTitle) {}

UpgraderDialogs::~UpgraderDialogs() {
  // Closes a wizard that is still open so it does not outlive the object its calls go through.
  if (m_wizard) m_wizard->closeWithoutAsking();
}

bool UpgraderDialogs::messageBox(const std::string& caption, const std::string& text, Icon icon, bool yesNo) {
  const QString c = QString::fromStdString(caption), t = QString::fromStdString(text);
  // A yes/no box returns true only for Yes; plain notices always return false.
  if (yesNo) return AskYesNo(nullptr, t, c) == kIdYes;
  if (icon == Icon::Information)
    ShowDialogInfoBox(c, t);
  else
    ShowDialogErrorBox(c, t);
  return false;
}

bool UpgraderDialogs::askUpgrade(const std::string& message) {
  return ShowUpgradeBox(m_title, QString::fromStdString(message));
}

bool UpgraderDialogs::askPassword(zoz::ZozAutoUpgrader& upgrader) { return ShowPasswordBox(upgrader); }

bool UpgraderDialogs::openURL(const std::string& url) {
  const QUrl u(QString::fromStdString(url));
  // Any scheme other than http or https is refused without a box, and the upgrader sees false.
  if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) return false;
  if (ThePrompts().openUrl(u.toString())) return true;
  ShowGuiErrorBox(QStringLiteral("Could not spawn the web browser, sorry!"));
  return false;
}

void UpgraderDialogs::showWizard(zoz::ZozAutoUpgrader& upgrader) {
  // Only one wizard exists at a time: an open one is closed before the new one is made.
  if (m_wizard) m_wizard->closeWithoutAsking();
  m_wizard = new ZozAutoUpgraderWizardForm(upgrader, m_title);
  m_wizard->show();
  CentreWindow(m_wizard);
}

ZozAutoUpgraderWizardForm* UpgraderDialogs::wizard() const { return m_wizard; }

// The guarded pointer becomes null once the form is deleted, and a form that still exists but is
// closed also counts as not shown; every wizard call below checks this first.
bool UpgraderDialogs::wizardShown() const { return m_wizard && !m_wizard->closed(); }

void UpgraderDialogs::wizardSetFile(const std::string& url, const std::string& allFilesText) {
  if (wizardShown()) m_wizard->setFile(QString::fromStdString(url), QString::fromStdString(allFilesText));
}

void UpgraderDialogs::wizardSetFileSize(const std::string& text) {
  if (wizardShown()) m_wizard->setFileSize(QString::fromStdString(text));
}

void UpgraderDialogs::wizardSetProgress(int percentsDone, int totalPercentsDone, const std::string& rateText,
                                        const std::string& timeLeftText) {
  if (wizardShown())
    m_wizard->setProgress(percentsDone, totalPercentsDone, QString::fromStdString(rateText),
                          QString::fromStdString(timeLeftText));
}

void UpgraderDialogs::wizardFinish() {
  if (wizardShown()) m_wizard->Finish();
}

void UpgraderDialogs::wizardClose() {
  if (wizardShown()) m_wizard->closeWithoutAsking();
}

void UpgraderDialogs::waitUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer poll;
  // Polls every 10 ms; done() must turn true at some point, otherwise the nested loop never ends.
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start();
  // When the condition already holds, no event loop is entered at all.
  if (!done()) loop.exec();
}

}  // namespace bv::gui
