/*
 * Implements the shared window helpers. Every box raises MessageBoxShown while it is open and goes
 * through ThePrompts(); the remaining functions are independent utilities for text, labels, the
 * screen log, tables and the settings file. GuiIniPath picks the settings folder and OpenGuiIni
 * creates it on demand, returning the loaded file with the process-wide ini lock held; the caller
 * releases it through CloseServerIni.
 */
#include "gui/shell/WindowHelpers.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>

#include "protocol/CommaText.h"

namespace bv::gui {

bool MessageBoxShown = false;

namespace {

// Raises MessageBoxShown for the life of a box.
class BoxShown {
 public:
  // Saves the previous value and restores it on exit, so with nested boxes the flag stays true
  // until the outermost box closes.
  BoxShown() : m_outer(MessageBoxShown) { MessageBoxShown = true; }
  ~BoxShown() { MessageBoxShown = m_outer; }

 private:
  bool m_outer;
};

QString g_iniFolder;  // SetGuiIniFolder; empty: the user's configuration folder

const QString& title() {
  static const QString t = QString::fromLatin1(kProgramTitle);
  return t;
}

}  // namespace

void ShowGuiErrorBox(const QString& text) {
  BoxShown shown;
  ThePrompts().errorBox(title() + QStringLiteral(" Error"), text);
}

void ShowInfoBox(const QString& text) {
  BoxShown shown;
  ThePrompts().infoBox(title() + QStringLiteral(" Help"), text);
}

void ShowDialogErrorBox(const QString& caption, const QString& text) {
  BoxShown shown;
  ThePrompts().errorBox(caption, text);
}

void ShowDialogInfoBox(const QString& caption, const QString& text) {
  BoxShown shown;
  ThePrompts().infoBox(caption, text);
}

int AskYesNo(QWidget* owner, const QString& text, const QString& caption) {
  BoxShown shown;
  return ThePrompts().askYesNo(owner, text, caption) ? kIdYes : kIdNo;
}

QString AskName(const QString& caption, bool password, bool restricted, bool allowStar,
                bool allowDash, bool allowDot) {
  NameRequest r;
  r.caption = caption;
  r.password = password;
  r.restricted = restricted;
  r.allowStar = allowStar;
  r.allowDash = allowDash;
  r.allowDot = allowDot;
  return ThePrompts().askName(r);
}

QString ChooseRemotePath(RemotePathMode mode) { return ThePrompts().chooseRemotePath(mode); }

void OpenInBrowser(const QString& target) {
  if (!ThePrompts().openUrl(target)) ShowGuiErrorBox(QStringLiteral("Could not spawn the web browser, sorry!"));
}

void CentreWindow(QWidget* window, QWidget* over) {
  QRect area;
  if (over) {
    area = over->window()->geometry();
  } else if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  // The frame geometry is centred, so the title bar and borders are included in the placement.
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft());
}

QString ShortenText(const QString& text, int n, bool keepStart) {
  // Texts that already fit, and any n below 3 (no room for the dots), come back unchanged; for
  // example, "abcdefgh" with n 6 becomes "abc..." or "...fgh".
  if (text.size() <= n || n < 3) return text;
  const QString dots = QStringLiteral("...");
  return keepStart ? text.left(n - 3) + dots : dots + text.right(n - 3);
}

namespace {

// Cuts its label's text to the label's width, again at every change of width.
class KeepEndFilter : public QObject {
 public:
  // Parented to the label, so the filter is deleted with it, and ShowKeepingEnd finds it again as
  // the label's child.
  explicit KeepEndFilter(QLabel* label) : QObject(label) { label->installEventFilter(this); }
  void show(QLabel* label, const QString& text) {
    m_text = text;
    label->setToolTip(text);
    fit(label);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) fit(static_cast<QLabel*>(watched));
    // Never swallows the event, so the label still handles its own resize.
    return false;
  }

 private:
  void fit(QLabel* label) const {
    if (!label->isVisible()) {  // no width yet: it comes with the first resize on show
      label->setText(m_text);
      return;
    }
    // Example: a 200-pixel contents rect with margin 2 and indent 0 leaves 196 pixels; a negative
    // room is clamped to 0.
    const int room = label->contentsRect().width() - 2 * label->margin() - label->indent();
    label->setText(label->fontMetrics().elidedText(m_text, Qt::ElideLeft, std::max(room, 0)));
  }

  QString m_text;
};

}  // namespace

void ShowKeepingEnd(QLabel* label, const QString& text) {
  auto* filter = label->findChild<KeepEndFilter*>(QString(), Qt::FindDirectChildrenOnly);
  if (!filter) {
    filter = new KeepEndFilter(label);
    QSizePolicy policy = label->sizePolicy();
    // An ignored horizontal policy keeps layouts from widening the label to fit the full text.
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
  }
  filter->show(label, text);
}

void AppendScreenLog(const QString& commaText, QTextEdit* edit) {
  if (commaText.isEmpty() || !edit) return;
  QTextDocument* doc = edit->document();
  // The document drops its oldest lines itself, however many arrive at once.
  if (doc->maximumBlockCount() != kScreenLogLines) doc->setMaximumBlockCount(kScreenLogLines);
  const auto lines = protocol::CommaText::split(commaText.toStdString());
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  QTextCharFormat format = cursor.charFormat();
  for (const std::string& raw : lines) {
    const QString line = QString::fromStdString(raw);
    if (!line.isEmpty()) {
      const QChar c = line.front();
      // Lines starting with '>' or '<' are blue, '!' red, anything else green; an empty line keeps
      // the colour of the line before it.
      const QColor colour = (c == QLatin1Char('>') || c == QLatin1Char('<')) ? QColor(Qt::blue)
                            : c == QLatin1Char('!')                          ? QColor(Qt::red)
                                                                             : QColor(0, 128, 0);
      format.setForeground(colour);
    }
    // No new block for the first line of an empty log, so the log never starts with a blank line.
    if (!doc->isEmpty()) cursor.insertBlock();
    cursor.insertText(line, format);
  }
  cursor.endEditBlock();
  // Scrolls to the end after each append so the newest lines stay visible.
  edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

double RatioChoiceValue(const QString& text) {
  static const struct {
    const char* text;
    double value;
  } kRatios[] = {{"0", 0},         {"1/4", 0.25}, {"1/3", 1.0 / 3}, {"1/2", 0.5}, {"3/4", 0.75},
                 {"1/1", 1},       {"4/3", 4.0 / 3}, {"2/1", 2},    {"3/1", 3},   {"4/1", 4}};
  const QString t = text.trimmed();
  // Comparison is exact after trimming, so "0.75" or "3 / 4" fall through to 0, just like "0"
  // itself.
  for (const auto& r : kRatios)
    if (t == QLatin1String(r.text)) return r.value;
  return 0;
}

void ReplaceValueListRow(QTableWidget* table, const QString& value) {
  if (!table || table->currentRow() < 0) return;
  const int row = table->currentRow();
  const QString key = table->item(row, 0) ? table->item(row, 0)->text() : QString();
  // After the removal the table's current row is the one that moved up, or -1 when none is left.
  table->removeRow(row);
  int target = table->currentRow();
  const bool emptyRow = target >= 0 && (!table->item(target, 0) || table->item(target, 0)->text().isEmpty()) &&
                        (!table->item(target, 1) || table->item(target, 1)->text().isEmpty());
  // The value goes into that row only when both of its cells are empty; otherwise a new row is
  // appended, so the edited entry ends up at the end.
  if (!emptyRow) {
    target = table->rowCount();
    table->insertRow(target);
  }
  table->setItem(target, 0, new QTableWidgetItem(key));
  table->setItem(target, 1, new QTableWidgetItem(value));
  table->setCurrentCell(target, 1);
}

QString GuiIniPath() {
  QString folder = g_iniFolder;
  if (folder.isEmpty()) {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as is an empty one.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    folder = base + QStringLiteral("/BrisvelServerGUI");
  }
  return QDir(folder).filePath(QString::fromLatin1(kGuiIniFileName));
}

void SetGuiIniFolder(const QString& folder) { g_iniFolder = folder; }

shell::IniFile* OpenGuiIni() {
  const QString path = GuiIniPath();
  // The folder holds a remembered password: private to the user.
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir(folder).exists()) {
    // Owner-only permissions are set only on a folder created here; an existing folder keeps its
    // own.
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // The lock is taken before loading and stays held on success until CloseServerIni.
  shell::IniFileLock().lock();
  auto* ini = new shell::IniFile;
  if (!ini->Load(path.toStdString())) {
    delete ini;
    shell::IniFileLock().unlock();
    return nullptr;
  }
  // The file is written back readable and writable by the owner only.
  ini->SetFileMode(0600);
  return ini;
}

}  // namespace bv::gui
