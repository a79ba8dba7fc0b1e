// InputRules: the character rules of the pages' edits, as validators, so that typed and
// pasted text are judged alike, and a digit typed over selected text replaces it even in
// a full edit (the edit's maximum length does the counting). Passwords are never filtered
// while typed: a password box takes what is typed, and the check before sending says why
// the engine would refuse it.
//
//   AcceptDigits(portEdit, 5);        // "21", never a sixth digit, no letters
//   AcceptAddressChars(ipEdit);       // digits and '.'
//   AcceptIpRuleChars(ruleEdit);      // digits, '.', '-', 'x' and 'X'
//   if (!UsablePassword(typed)) return;   // the box said why
//
// Threads: main thread.
#pragma once

#include <QString>

class QLineEdit;
class QObject;
class QValidator;

namespace bv::gui {

// The longest IP rule the engine takes: four parts of a three-character low bound, '-'
// and a three-character high bound, and three dots ("123.251.12x-14x.xxx" is 19).
inline constexpr int kMaxIpRuleLength = 4 * 7 + 3;

void AcceptDigits(QLineEdit* edit, int maxDigits);
void AcceptAddressChars(QLineEdit* edit);
void AcceptIpRuleChars(QLineEdit* edit);
// Up to maxDigits digits (grid cells).
QValidator* NewDigitsValidator(int maxDigits, QObject* parent);

// A password the engine stores and a login gives back (accounts::IsStorablePassword, on
// its UTF-8 bytes); otherwise an error box says why, and false.
bool UsablePassword(const QString& password);
// The reason shown for a refused password; empty for a usable one.
QString PasswordRefusalText(const QString& password);

}  // namespace bv::gui
