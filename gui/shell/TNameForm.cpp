/*
 * Builds the one-line prompt from a NameRequest. A password request hides the echo and sets the
 * length limit to kPasswordBoxLength; any other request gets a validator built from the request's
 * switches. run points NameForm at the dialog for the length of its modal loop, keeps an
 * OpenDialog record alive meanwhile, and returns result().
 */
#include "gui/shell/TNameForm.h"

#include <QRegularExpressionValidator>

#include "gui/shell/OpenDialog.h"
#include "ui_TNameForm.h"

namespace bv::gui {

QPointer<TNameForm> NameForm;

namespace {

// Far beyond any password the engine takes: what is typed stays, and the check before
// sending says when it is too long.
constexpr int kPasswordBoxLength = 32767;

// For example, restricted with allowStar and allowDot gives [A-Za-z0-9_*.]*. The dash is escaped
// because inside a character class it would form a range. The validator matches the pattern
// against the whole text.
QString allowedPattern(const NameRequest& r) {
  if (!r.restricted) return QStringLiteral("[^ ]*");
  QString extra;
  if (r.allowStar) extra += QStringLiteral("*");
  if (r.allowDash) extra += QStringLiteral("\\-");
  if (r.allowDot) extra += QStringLiteral(".");
  return QStringLiteral("[A-Za-z0-9_%1]*").arg(extra);
}

}  // namespace

TNameForm::TNameForm(QWidget* owner, const QString& initialText, const NameRequest& request,
                     const QString& okCaption)
    : QDialog(owner), m_ui(std::make_unique<Ui::TNameForm>()) {
  m_ui->setupUi(this);
  setWindowTitle(request.caption);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  m_ui->OKBitBtn->setText(okCaption);
  m_ui->NameEdit->setText(initialText);
  if (request.password) {
    m_ui->NameEdit->setEchoMode(QLineEdit::Password);
    m_ui->NameEdit->setMaxLength(kPasswordBoxLength);
  } else {
    m_ui->NameEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(allowedPattern(request)), this));
  }
  connect(m_ui->OKBitBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_ui->CloseBitBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TNameForm::~TNameForm() = default;

QString TNameForm::result() const {
  if (QDialog::result() != QDialog::Accepted) return QString();
  const QString text = m_ui->NameEdit->text();
  return text.isNull() ? QStringLiteral("") : text;  // accepted: never the null text
}

QLineEdit* TNameForm::nameEdit() const { return m_ui->NameEdit; }

QString TNameForm::run() {
  NameForm = this;
  OpenDialog open(this);
  exec();
  // Cleared before returning, so NameForm never points at a dialog whose modal loop has ended.
  NameForm = nullptr;
  return result();
}

void TNameForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_ui->NameEdit->setFocus();
}

}  // namespace bv::gui
