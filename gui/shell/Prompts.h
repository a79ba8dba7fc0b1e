// Prompts: every box, prompt and picker the program shows, behind one replaceable
// service, so that tests answer them without a screen and pages never call QMessageBox
// themselves.
//
//   ThePrompts().errorBox(caption, text);            // what ShowGuiErrorBox uses
//   SetPrompts(&fake);  ...  SetPrompts(nullptr);     // tests: back to the real dialogs
//
// Pages use the helpers of WindowHelpers.h (ShowGuiErrorBox, AskYesNo, AskName,
// ChooseRemotePath...), which keep MessageBoxShown and the open-dialog state; they reach
// this service themselves.
//
// Threads: main thread only. The installed service is not owned (tests keep theirs).
#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace bv::gui {

// What AskName asks for (see TNameForm.h for the filter).
struct NameRequest {
  QString caption;
  bool password = false;    // shows '*' for every character
  bool restricted = false;  // letters, digits and '_' only (plus the allowed extras)
  bool allowStar = false, allowDash = false, allowDot = false;
};

// The three ways of using the remote folder dialog (TFolderSelectionForm.h).
enum class RemotePathMode {
  Folder,           // a folder
  ExistingFile,     // a file that exists
  ExistingOrNewFile // a file that exists or a new name in an existing folder
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void errorBox(const QString& caption, const QString& text) = 0;
  virtual void infoBox(const QString& caption, const QString& text) = 0;
  virtual bool askYesNo(QWidget* owner, const QString& text, const QString& caption) = 0;
  // The entered text; null (and so empty) when cancelled, empty but not null when an
  // empty entry was accepted.
  virtual QString askName(const NameRequest& request) = 0;
  // The chosen path on the engine's machine; empty when nothing was chosen.
  virtual QString chooseRemotePath(RemotePathMode mode) = 0;
  // Opens a web page or mail address; false when no program took it.
  virtual bool openUrl(const QString& target) = 0;
  // The colour dialog (custom colours shown), starting at start; an invalid colour
  // when it was cancelled.
  virtual QColor pickColor(const QColor& start) = 0;
};

// The real dialogs unless a replacement is installed.
Prompts& ThePrompts();
void SetPrompts(Prompts* prompts);

}  // namespace bv::gui
