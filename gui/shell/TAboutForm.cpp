/*
 * Shows the about dialog. The constructor sets up a frameless, always-on-top, fixed-size window on
 * a white background with the picture, both version lines and the maker's notice, and watches the
 * notice label for clicks. run publishes the dialog in AboutForm for the length of its modal exec
 * and clears it afterwards.
 */
#include "gui/shell/TAboutForm.h"

#include <QMouseEvent>

#include "engine/shell/SharedNames.h"
#include "gui/shell/OpenDialog.h"
#include "gui/shell/Pictures.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_TAboutForm.h"

namespace bv::gui {

QPointer<TAboutForm> AboutForm;

namespace {

constexpr const char* kMakerNotice = "\xC2\xA9 Quillmark. All rights reserved. www.quillmark.example";
constexpr const char* kMakerSite = "https://www.quillmark.example/";

}  // namespace

TAboutForm::TAboutForm(QWidget* owner, const QString& engineVersion)
    : QDialog(owner), m_ui(std::make_unique<Ui::TAboutForm>()) {
  m_ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Fixes the size the designer layout produced, since a frameless window offers no resize border.
  setFixedSize(size());
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  m_ui->Image->setPixmap(Pictures::pixmap(Picture::About));
  // Moves the picture behind the labels that are laid over it.
  m_ui->Image->lower();
  // The data and size of kFullVersion are passed together, so no terminating zero is needed.
  m_ui->VersionLabel->setText(QStringLiteral("GUI Controller version: ") +
                              QString::fromUtf8(shell::names::kFullVersion.data(),
                                                static_cast<qsizetype>(shell::names::kFullVersion.size())));
  m_ui->EngineVersionLabel->setText(QStringLiteral("Engine version: ") + engineVersion);
  m_ui->CopyrightLabel->setText(QString::fromUtf8(kMakerNotice));
  m_ui->CopyrightLabel->installEventFilter(this);
  connect(m_ui->Button, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutForm::~TAboutForm() = default;

// AboutForm points at the dialog only between these two lines, and the OpenDialog object keeps the
// open-dialog record for the same span.
int TAboutForm::run() {
  AboutForm = this;
  OpenDialog open(this);
  if (parentWidget()) CentreWindow(this, parentWidget());
  const int result = exec();
  AboutForm = nullptr;
  return result;
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  // A mouse release on the notice opens the maker's site and is consumed; every other event goes
  // on to the base filter.
  if (watched == m_ui->CopyrightLabel && event->type() == QEvent::MouseButtonRelease) {
    OpenInBrowser(QString::fromLatin1(kMakerSite));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace bv::gui
