#include "gui/pages/InputRules.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace bv::gui {

namespace {

void accept(QLineEdit* edit, const QString& pattern, int maxLength) {
  edit->setMaxLength(maxLength);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
}

}  // namespace

void AcceptDigits(QLineEdit* edit, int maxDigits) { accept(edit, QStringLiteral("[0-9]*"), maxDigits); }

void AcceptAddressChars(QLineEdit* edit) { accept(edit, QStringLiteral("[0-9.]*"), 15); }

void AcceptIpRuleChars(QLineEdit* edit) { accept(edit, QStringLiteral("[0-9.xX\\-]*"), kMaxIpRuleLength); }

QValidator* NewDigitsValidator(int maxDigits, QObject* parent) {
  return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), parent);
}

}  // namespace bv::gui
