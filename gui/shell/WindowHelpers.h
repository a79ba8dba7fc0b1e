// Shared helpers of every window of the desktop program: its boxes and prompts, text
// shortening, the screen log, ratio texts, value lists, opening web pages and the
// program's own settings file.
//
// API summary
//   kProgramTitle                        "Quillmark Brisvel FTP/Web Server GUI 8.2"
//   MessageBoxShown                      true while one of the boxes below is up
//   ShowGuiErrorBox(text), ShowInfoBox(text), AskYesNo(owner, text, caption) -> kIdYes/kIdNo
//   AskName(caption, password, restricted, star, dash, dot) -> text (null = cancelled)
//   ChooseRemotePath(mode) -> path on the engine's machine ("" = nothing chosen)
//   OpenInBrowser(target)                http, https and mailto only
//   CentreWindow(window, over)           over another window, or the screen
//   ShortenText(text, n, keepStart)      at most n characters, "..." marks the cut
//   ShowKeepingEnd(label, text)          the whole text, or "..." and as much of its end
//                                        as the label's width takes, at every width
//   AppendScreenLog(commaText, edit)     coloured lines; the log keeps its last 1000 lines
//   RatioChoiceValue(text)               "3/4" -> 0.75; unknown -> 0
//   ReplaceValueListRow(table, value)    value lists are two-column QTableWidgets
//   OverrideCursor c(Qt::WaitCursor)    a cursor for the life of `c`, on every way out
//   GuiIniPath(), SetGuiIniFolder(dir)   "DERezazaRUZ.ini" under the user's configuration
//                                        folder ($XDG_CONFIG_HOME or ~/.config, then
//                                        "BrisvelServerGUI"), mode 0600
//   OpenGuiIni() / CloseServerIni(ini)   the file under the process-wide ini lock
//
// Threads: main thread only (the ini pair may be used from any thread).
#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QString>
#include <string_view>

#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "gui/shell/Prompts.h"

class QLabel;
class QTableWidget;
class QTextEdit;
class QWidget;

namespace bv::gui {

inline constexpr const char* kProgramTitle = "Quillmark Brisvel FTP/Web Server GUI 8.2";
static_assert(std::string_view(kProgramTitle).starts_with(shell::names::kProductTitle) &&
                  std::string_view(kProgramTitle).ends_with(shell::names::kMajorMinorVersion),
              "the desktop program's title names the product and its version");
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
// Lines a screen log keeps; older ones leave from the top.
inline constexpr int kScreenLogLines = 1000;
inline constexpr const char* kGuiIniFileName = "DERezazaRUZ.ini";

extern bool MessageBoxShown;

class OverrideCursor {
 public:
  explicit OverrideCursor(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(shape); }
  ~OverrideCursor() { QGuiApplication::restoreOverrideCursor(); }
  OverrideCursor(const OverrideCursor&) = delete;
  OverrideCursor& operator=(const OverrideCursor&) = delete;
};

void ShowGuiErrorBox(const QString& text);
void ShowInfoBox(const QString& text);
// Boxes with a caption of their own (the dialogs' "Error" boxes and notices).
void ShowDialogErrorBox(const QString& caption, const QString& text);
void ShowDialogInfoBox(const QString& caption, const QString& text);
int AskYesNo(QWidget* owner, const QString& text, const QString& caption);
QString AskName(const QString& caption, bool password, bool restricted, bool allowStar = false,
                bool allowDash = false, bool allowDot = false);
QString ChooseRemotePath(RemotePathMode mode);
void OpenInBrowser(const QString& target);
// Centres a window over another one (over the screen when `over` is null).
void CentreWindow(QWidget* window, QWidget* over = nullptr);

QString ShortenText(const QString& text, int n, bool keepStart);
// The label's width never follows the text; the whole text is also its hint.
void ShowKeepingEnd(QLabel* label, const QString& text);
void AppendScreenLog(const QString& commaText, QTextEdit* edit);
double RatioChoiceValue(const QString& text);
void ReplaceValueListRow(QTableWidget* table, const QString& value);

QString GuiIniPath();
void SetGuiIniFolder(const QString& folder);  // tests; empty: back to the default
// Takes the ini lock and returns the loaded file (close with CloseServerIni); nullptr,
// lock released, when the file exists but cannot be read.
shell::IniFile* OpenGuiIni();
using shell::CloseServerIni;

}  // namespace bv::gui
