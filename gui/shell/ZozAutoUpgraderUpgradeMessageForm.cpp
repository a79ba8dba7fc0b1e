/*
 * Builds the topmost "update now or later" question from its generated form, fitting the
 * application title and the information file's message into one text whose length decides the
 * dialog's height. ShowUpgradeBox runs it modally on the stack while UpgradeMessageForm points at
 * it, and returns true only for Yes; Later and closing the box both count as no.
 */
#include "gui/shell/ZozAutoUpgraderUpgradeMessageForm.h"

#include <QStyle>

#include "gui/shell/OpenDialog.h"
#include "gui/shell/UpgraderDialogs.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_ZozAutoUpgraderUpgradeMessageForm.h"
#include "upgrade/ZozAutoUpgraderTexts.h"

namespace bv::gui {

QPointer<ZozAutoUpgraderUpgradeMessageForm> UpgradeMessageForm;

QString UpgradeQuestionTitle(const QString& title) {
  const QString fixedWord = QString::fromStdString(zoz::UpgraderStringTable(zoz::kTitleFixedWordId));
  // The text-table entries are compared and returned as they stand; any title without the fixed
  // word is passed through unchanged.
  return title.contains(fixedWord) ? QString::fromStdString(zoz::UpgraderStringTable(zoz::kTitlePlaceholderId))
                                   : title;
}

ZozAutoUpgraderUpgradeMessageForm::ZozAutoUpgraderUpgradeMessageForm(const QString& title, const QString& message,
                                                                     QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::ZozAutoUpgraderUpgradeMessageForm>()) {
  m_ui->setupUi(this);
  ApplyUpgraderDialogLook(this);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  m_ui->Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  // A non-empty message is set off by a blank line on each side inside the question; an empty one
  // adds nothing.
  const QString framed = message.isEmpty() ? QString() : QStringLiteral("\n") + message + QStringLiteral("\n");
  setWindowTitle(UpgraderQText(zoz::txWizardCaption));
  m_ui->YesBtn->setText(UpgraderQText(zoz::txYes));
  m_ui->LaterBtn->setText(UpgraderQText(zoz::txLater));
  // An 11-pixel right gap; the label's wrapped text sets the height, with the button panel placed
  // under it.
  FitDialogToLabel(this, m_ui->Label1, UpgraderQText(zoz::txNewerVersion, UpgradeQuestionTitle(title), framed),
                   m_ui->BottomPanel, 11);
  connect(m_ui->YesBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_ui->LaterBtn, &QPushButton::clicked, this, &QDialog::reject);
}

ZozAutoUpgraderUpgradeMessageForm::~ZozAutoUpgraderUpgradeMessageForm() = default;

void ZozAutoUpgraderUpgradeMessageForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreWindow(this);
}

bool ShowUpgradeBox(const QString& title, const QString& message) {
  ZozAutoUpgraderUpgradeMessageForm form(title, message);
  // Cleared after exec returns, so the pointer refers to the form only while the question is open.
  UpgradeMessageForm = &form;
  OpenDialog open(&form);
  const bool yes = form.exec() == QDialog::Accepted;
  UpgradeMessageForm = nullptr;
  return yes;
}

}  // namespace bv::gui
