/*
 * Builds the password dialog from its generated form, fills its texts from the upgrader's text
 * table and sizes it to its message. ShowPasswordBox runs it modally on the stack while
 * PasswordForm refers to it. Only OK writes the entered user name and password back into the
 * upgrader; Cancel leaves both unchanged.
 */
#include "gui/shell/ZozAutoUpgraderPasswordForm.h"

#include <QStyle>

#include "gui/shell/OpenDialog.h"
#include "gui/shell/UpgraderDialogs.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_ZozAutoUpgraderPasswordForm.h"
#include "upgrade/ZozAutoUpgrader.h"

namespace bv::gui {

QPointer<ZozAutoUpgraderPasswordForm> PasswordForm;

ZozAutoUpgraderPasswordForm::ZozAutoUpgraderPasswordForm(zoz::ZozAutoUpgrader& upgrader, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::ZozAutoUpgraderPasswordForm>()), m_upgrader(upgrader) {
  m_ui->setupUi(this);
  ApplyUpgraderDialogLook(this);
  m_ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  setWindowTitle(UpgraderQText(zoz::txEnterPassword));
  m_ui->UsernameLab->setText(UpgraderQText(zoz::txUserName));
  m_ui->PasswordLab->setText(UpgraderQText(zoz::txPassword));
  // The user name is prefilled from the upgrader, but the password field always starts empty.
  m_ui->UsernameEdit->setText(QString::fromStdString(upgrader.HTTPUsername));
  m_ui->PasswordEdit->clear();
  m_ui->OKBtn->setText(UpgraderQText(zoz::txOK));
  m_ui->CancelBtn->setText(UpgraderQText(zoz::txCancel));
  // The message names the file being fetched, and its wrapped height sets the dialog's height,
  // with an 18-pixel gap on the right.
  FitDialogToLabel(this, m_ui->Label1,
                   UpgraderQText(zoz::txPasswordProtected, QString::fromStdString(upgrader.CurrentFileName())),
                   m_ui->BottomPanel, 18);
  connect(m_ui->OKBtn, &QPushButton::clicked, this, &ZozAutoUpgraderPasswordForm::OKBtnClick);
  connect(m_ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

ZozAutoUpgraderPasswordForm::~ZozAutoUpgraderPasswordForm() = default;

void ZozAutoUpgraderPasswordForm::OKBtnClick() {
  m_upgrader.HTTPUsername = m_ui->UsernameEdit->text().toStdString();
  m_upgrader.HTTPPassword = m_ui->PasswordEdit->text().toStdString();
  accept();
}

void ZozAutoUpgraderPasswordForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreWindow(this);
  (m_ui->UsernameEdit->text().isEmpty() ? m_ui->UsernameEdit : m_ui->PasswordEdit)->setFocus();
}

bool ShowPasswordBox(zoz::ZozAutoUpgrader& upgrader) {
  ZozAutoUpgraderPasswordForm form(upgrader);
  // Cleared again after exec returns; the guarded pointer would also become null when the stack
  // form is destroyed.
  PasswordForm = &form;
  OpenDialog open(&form);
  const bool ok = form.exec() == QDialog::Accepted;
  PasswordForm = nullptr;
  return ok;
}

}  // namespace bv::gui
