/*
 * Sets the character rules of the pages' edits by giving each edit a regular-expression validator
 * and a maximum length, and turns the engine's password verdict into one readable refusal.
 * UsablePassword builds on PasswordRefusalText, which maps accounts::PasswordFaultOf, applied to
 * the UTF-8 bytes of the text, to a sentence.
 */
#include "gui/pages/InputRules.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "engine/accounts/AccountInput.h"
#include "gui/shell/WindowHelpers.h"

namespace bv::gui {

namespace {

// The pattern judges only which characters may appear, and setMaxLength does the counting, so
// typing over a selection in a full edit still replaces it. The validator is parented to the edit
// and goes with it.
void accept(QLineEdit* edit, const QString& pattern, int maxLength) {
  edit->setMaxLength(maxLength);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
}

}  // namespace

void AcceptDigits(QLineEdit* edit, int maxDigits) { accept(edit, QStringLiteral("[0-9]*"), maxDigits); }

void AcceptAddressChars(QLineEdit* edit) { accept(edit, QStringLiteral("[0-9.]*"), 15); }

void AcceptIpRuleChars(QLineEdit* edit) { accept(edit, QStringLiteral("[0-9.xX\\-]*"), kMaxIpRuleLength); }

QValidator* NewDigitsValidator(int maxDigits, QObject* parent) {
  // Unlike accept(), the length limit sits in the pattern itself, because no edit is given whose
  // maximum length could count; for example, maxDigits 3 gives "[0-9]{0,3}".
  return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), parent);
}

QString PasswordRefusalText(const QString& password) {
  using accounts::PasswordFault;
  const auto tr = [](const char* text) { return QCoreApplication::translate("InputRules", text); };
  QString why;
  // An empty string comes back only for PasswordFault::None, which UsablePassword reads as
  // acceptance.
  switch (accounts::PasswordFaultOf(password.toStdString())) {
    case PasswordFault::None: return {};
    case PasswordFault::TooLong:
      why = tr("it is longer than %1 bytes").arg(accounts::kMaxPasswordLength);
      break;
    case PasswordFault::ControlCharacter: why = tr("it holds a control character (a tab, for one)"); break;
    case PasswordFault::BlankAtEnd: why = tr("it begins or ends with a blank, which an FTP login drops"); break;
    case PasswordFault::UnstorableByte:
      why = tr("it holds a character the engine's files cannot hold (U+80000 to U+BFFFF, or U+07C0 to U+07FF "
               "at its start)");
      break;
  }
  return tr("That password cannot be used: %1.").arg(why);
}

bool UsablePassword(const QString& password) {
  const QString refusal = PasswordRefusalText(password);
  if (refusal.isEmpty()) return true;
  ShowGuiErrorBox(refusal);
  return false;
}

}  // namespace bv::gui
