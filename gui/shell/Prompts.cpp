/*
 * Supplies the Qt dialogs behind the Prompts interface and chooses which implementation callers
 * get. ThePrompts returns the installed replacement while one is set; otherwise it returns one
 * function-static QtPrompts, made on first use. SetPrompts only stores the pointer, so the caller
 * keeps that object alive until it sets null again.
 */
#include "gui/shell/Prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "gui/shell/TFolderSelectionForm.h"
#include "gui/shell/TNameForm.h"

namespace bv::gui {
namespace {

// The real dialogs.
class QtPrompts : public Prompts {
 public:
  void errorBox(const QString& caption, const QString& text) override {
    box(QMessageBox::Warning, caption, text);
  }
  void infoBox(const QString& caption, const QString& text) override {
    box(QMessageBox::Information, caption, text);
  }
  // Blocks in exec until the user answers; closing the box counts as No.
  bool askYesNo(QWidget* owner, const QString& text, const QString& caption) override {
    QMessageBox b(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    return b.exec() == QMessageBox::Yes;
  }
  // Callers pass no owner, so both forms open over whichever window is active.
  QString askName(const NameRequest& request) override {
    TNameForm form(QApplication::activeWindow(), QString(), request);
    return form.run();
  }
  QString chooseRemotePath(RemotePathMode mode) override {
    TFolderSelectionForm form(QApplication::activeWindow(), mode);
    return form.run();
  }
  // Only http, https and mailto pass, compared case-insensitively. A "file:" target, or a bare
  // path with no scheme, returns false without reaching the desktop.
  bool openUrl(const QString& target) override {
    const QUrl url(target);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto"))
      return false;
    return QDesktopServices::openUrl(url);
  }
  QColor pickColor(const QColor& start) override {
    QColorDialog dialog(start, QApplication::activeWindow());
    // A cancelled dialog gives a default-constructed, and so invalid, QColor.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedColor() : QColor();
  }

 private:
  // The box has no parent, so application modality blocks every window until OK is pressed.
  static void box(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox b(icon, caption, text, QMessageBox::Ok);
    b.setWindowModality(Qt::ApplicationModal);
    b.exec();
  }
};

Prompts* g_installed = nullptr;

}  // namespace

Prompts& ThePrompts() {
  static QtPrompts real;
  return g_installed ? *g_installed : real;
}

void SetPrompts(Prompts* prompts) { g_installed = prompts; }

}  // namespace bv::gui
