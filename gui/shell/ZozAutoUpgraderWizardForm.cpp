/*
 * Builds the upgrader's download window from the form, the upgrader's wizard settings and its
 * string table. It draws the caption twice as an engraved effect, optionally removes the
 * file-location line, and loads a side picture. The upgrader then feeds the window through
 * setFile, setFileSize and setProgress, and turns it into its closing page with Finish. Every way
 * of closing passes through closeEvent. There the flags m_allowClose, m_notify and m_closed decide
 * whether to ask the user, whether to call Abort, and whether to call WizardClosed, and they make
 * sure this happens only once.
 */
#include "gui/shell/ZozAutoUpgraderWizardForm.h"

#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>

#include "gui/shell/Pictures.h"
#include "gui/shell/UpgraderDialogs.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_ZozAutoUpgraderWizardForm.h"
#include "upgrade/ZozAutoUpgrader.h"

namespace bv::gui {

namespace {

// Pads a text with one space on each side, e.g. "All files" becomes " All files ". It is used for
// the caption and the two group titles.
QString framed(const QString& s) { return QStringLiteral(" ") + s + QStringLiteral(" "); }

}  // namespace

ZozAutoUpgraderWizardForm::ZozAutoUpgraderWizardForm(zoz::ZozAutoUpgrader& upgrader, const QString& applicationTitle,
                                                     QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::ZozAutoUpgraderWizardForm>()), m_upgrader(upgrader),
      m_title(applicationTitle) {
  m_ui->setupUi(this);
  ApplyUpgraderDialogLook(this);
  setAttribute(Qt::WA_DeleteOnClose);
  // Fixes the dialog at the size the form gives after setupUi, so the user cannot resize it.
  setFixedSize(size());
  const zoz::ZozAutoUpgraderWizard& w = upgrader.Wizard;

  const QString caption = framed(QString::fromStdString(zoz::UpgraderStringTable(zoz::kWizardCaptionId)));
  m_ui->EngravedShadow->setText(caption);
  m_ui->EngravedLight->setText(caption);
  QPalette shadow = m_ui->EngravedShadow->palette();
  shadow.setColor(QPalette::WindowText, palette().color(QPalette::Dark));
  m_ui->EngravedShadow->setPalette(shadow);
  QPalette light = m_ui->EngravedLight->palette();
  light.setColor(QPalette::WindowText, palette().color(QPalette::Light));
  m_ui->EngravedLight->setPalette(light);
  m_ui->EngravedLight->setAutoFillBackground(true);  // breaks the line under the caption
  // Shrinks each label to its padded text, so the light label's filled background covers only the
  // caption and its two spaces.
  m_ui->EngravedShadow->adjustSize();
  m_ui->EngravedLight->adjustSize();
  m_ui->EngravedShadow->raise();  // the shadow shows through, one pixel up and left

  if (w.StayOnTop) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // With the location hidden, the three text lines and the progress bar move up to start at the
  // hidden label's y. For example, with the label at y 40 they land at 40, 56, 72 and 92. The
  // current-file group then moves down 10 pixels and loses 30 pixels of height.
  if (w.HideFileLocation) {
    m_ui->FileURL->hide();
    m_ui->LDownloadingFileFrom->hide();
    const int top = m_ui->LDownloadingFileFrom->y();
    m_ui->LFileSize->move(m_ui->LFileSize->x(), top);
    m_ui->LTransferRate->move(m_ui->LTransferRate->x(), top + 16);
    m_ui->LEstimatedTime->move(m_ui->LEstimatedTime->x(), top + 32);
    m_ui->ProgressCurrentFile->move(m_ui->ProgressCurrentFile->x(), top + 52);
    QRect g = m_ui->LCurrentFile->geometry();
    m_ui->LCurrentFile->setGeometry(g.x(), g.y() + 10, g.width(), g.height() - 30);
  }
  QImage picture;
  if (!w.Pic118x218.empty()) {
    QFile f(QString::fromStdString(w.Pic118x218));
    // Reads at most 4 << 20 = 4,194,304 bytes. If the open or the decode fails, picture stays null
    // and the built-in side picture is shown.
    if (f.open(QIODevice::ReadOnly)) picture = DecodeJpeg(f.read(4 << 20));
  }
  m_ui->Image1->setPixmap(picture.isNull() ? Pictures::pixmap(Picture::WizardSide) : QPixmap::fromImage(picture));

  QFont titleFont(QStringLiteral("DejaVu Serif"));
  titleFont.setPixelSize(19);
  titleFont.setBold(true);
  titleFont.setItalic(true);
  m_ui->WizardTitle->setFont(titleFont);

  // Shows the "preparing" text until the first setProgress call replaces it.
  m_ui->LEstimatedTime->setText(UpgraderQText(zoz::txPreparing));
  setWindowTitle(UpgraderQText(zoz::txWizardCaption));
  m_ui->WizardTitle->setText(UpgraderQText(zoz::txDownloadingFiles));
  m_ui->LCurrentFile->setTitle(framed(UpgraderQText(zoz::txCurrentFile)));
  m_ui->LAllFiles->setTitle(framed(UpgraderQText(zoz::txAllFiles)));
  m_ui->LDownloadingFileFrom->setText(UpgraderQText(zoz::txDownloadingFrom));
  m_ui->FinishBtn->setText(UpgraderQText(zoz::txNext));
  m_ui->CancelBtn->setText(UpgraderQText(zoz::txCancel));
  // Left empty while downloading; Finish fills it.
  m_ui->AfterNote->clear();

  QPalette url = m_ui->FileURL->palette();
  url.setColor(QPalette::Base, palette().color(QPalette::Button));
  url.setColor(QPalette::Text, palette().color(QPalette::Highlight));
  m_ui->FileURL->setPalette(url);
  // The filter installed here drops key events on the address field; see eventFilter.
  m_ui->FileURL->installEventFilter(this);

  connect(m_ui->CancelBtn, &QPushButton::clicked, this, &ZozAutoUpgraderWizardForm::CancelBtnClick);
  connect(m_ui->FinishBtn, &QPushButton::clicked, this, &ZozAutoUpgraderWizardForm::FinishBtnClick);
}

ZozAutoUpgraderWizardForm::~ZozAutoUpgraderWizardForm() = default;

void ZozAutoUpgraderWizardForm::setFile(const QString& url, const QString& allFilesText) {
  m_ui->FileURL->setText(url);
  // Puts the cursor at position 0 so a long address shows its start rather than its end.
  m_ui->FileURL->setCursorPosition(0);
  m_ui->AllDownloading->setText(allFilesText);
}

void ZozAutoUpgraderWizardForm::setFileSize(const QString& text) { m_ui->LFileSize->setText(text); }

void ZozAutoUpgraderWizardForm::setProgress(int percentsDone, int totalPercentsDone, const QString& rateText,
                                            const QString& timeLeftText) {
  // Out-of-range values are pinned, e.g. 130 shows as 100 and -5 as 0.
  m_ui->ProgressCurrentFile->setValue(std::clamp(percentsDone, 0, 100));
  m_ui->ProgressAllFiles->setValue(std::clamp(totalPercentsDone, 0, 100));
  m_ui->LTransferRate->setText(rateText);
  m_ui->LEstimatedTime->setText(timeLeftText);
}

void ZozAutoUpgraderWizardForm::Finish() {
  m_ui->WizardTitle->setText(UpgraderQText(zoz::txUpgradeCompleted));
  m_ui->AfterNote->setText(UpgraderQText(zoz::txUpdateDone, m_title));
  // Fixes the note at the height its wrapped text needs at its current width, so the whole message
  // fits.
  m_ui->AfterNote->setFixedHeight(m_ui->AfterNote->heightForWidth(m_ui->AfterNote->width()));
  m_ui->LCurrentFile->hide();
  m_ui->LAllFiles->hide();
  // After this, Enter triggers the OK button (the default), which closes through FinishBtnClick
  // without the abort question.
  m_ui->CancelBtn->setEnabled(false);
  m_ui->FinishBtn->setText(UpgraderQText(zoz::txOK));
  m_ui->FinishBtn->setEnabled(true);
  m_ui->FinishBtn->setDefault(true);
  m_ui->FinishBtn->setFocus();
}

void ZozAutoUpgraderWizardForm::closeWithoutAsking() {
  // Both flags are set before close(), so closeEvent neither asks nor calls WizardClosed.
  m_allowClose = true;
  m_notify = false;
  close();
}

// The close command is posted, as the close box's is.
void ZozAutoUpgraderWizardForm::CancelBtnClick() {
  // With this dialog as the context object, the queued close is dropped if the dialog is destroyed
  // first.
  QTimer::singleShot(0, this, [this] { close(); });
}

void ZozAutoUpgraderWizardForm::FinishBtnClick() {
  m_allowClose = true;
  close();
}

void ZozAutoUpgraderWizardForm::closeEvent(QCloseEvent* event) {
  // Once a close has been accepted, later close events return at once, so Abort and WizardClosed
  // are each called at most once.
  if (m_closed) return;
  bool abort = false;
  if (!m_allowClose) {
    if (AskYesNo(this, UpgraderQText(zoz::txAbortQuestion), m_title) != kIdYes) {
      event->ignore();
      return;
    }
    abort = true;
  }
  // Set before the upgrader is called, so a close that re-enters during Abort or WizardClosed
  // returns at once.
  m_closed = true;
  event->accept();
  // Abort runs only after a Yes answer. WizardClosed follows unless closeWithoutAsking cleared
  // m_notify.
  if (abort) m_upgrader.Abort(false);
  if (m_notify) m_upgrader.WizardClosed();
}

bool ZozAutoUpgraderWizardForm::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses and releases on the address field are swallowed; every other event goes
  // through the normal handling.
  if (watched == m_ui->FileURL && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
    return true;  // the address cannot be edited
  return QDialog::eventFilter(watched, event);
}

}  // namespace bv::gui
