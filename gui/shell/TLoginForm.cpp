/*
 * Runs the login window. It fills the edits from the GUI ini file and writes them back on Connect
 * and at the end. On Connect it builds the main window and hands the typed data to the
 * administration client. Control runs through connectClick; the main window's closedForGood signal
 * then queues mainWindowClosed, which refreshes the edits from m_loginData and calls endProgram.
 * Cancel, Escape and the close box reach endProgram directly, and endProgram runs once, saving the
 * settings and emitting programEnded. m_main is a QPointer, so it reads null once the main window
 * is freed.
 */
#include "gui/shell/TLoginForm.h"

#include <QCloseEvent>
#include <QRegularExpressionValidator>

#include "engine/shell/SharedNames.h"
#include "engine/shell/StoreJournal.h"
#include "gui/shell/Pictures.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_TLoginForm.h"

namespace bv::gui {
namespace {

namespace names = shell::names;
constexpr std::string_view kSection = names::kLoginInfoSection;

// Both helpers convert between the edits' QString and the std::string that the ini calls and
// LoginData use.
std::string text(const QLineEdit* e) { return e->text().toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TLoginForm::TLoginForm(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::TLoginForm>()) {
  m_ui->setupUi(this);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(Pictures::icon(Picture::TrayIdle));
  m_ui->BannerLabel->setPixmap(Pictures::pixmap(Picture::Banner));
  // Only zero to five digits are accepted, so an empty port or 99999 still passes; letters and
  // signs are refused as they are typed.
  m_ui->PortLabeledEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), this));
  connect(m_ui->ConnectBitBtn, &QPushButton::clicked, this, &TLoginForm::connectClick);
  connect(m_ui->CancelBitBtn, &QPushButton::clicked, this, &TLoginForm::closeClick);
  connect(m_ui->HelpBitBtn, &QPushButton::clicked, this, &TLoginForm::helpClick);
  LoadLoginInfo();
}

TLoginForm::~TLoginForm() {
  // Frees a main window that is still alive when the login window goes; the QPointer is null if
  // the main window was already deleted.
  if (m_main) delete m_main.data();
}

TBVGUIMainForm* TLoginForm::mainWindow() const { return m_main; }

void TLoginForm::LoadLoginInfo() {
  // These defaults hold when no ini opens or a key is missing: remember is on and the password is
  // empty.
  std::string ip = "localhost", port = "30000", user = "Root", password;
  bool remember = true;
  if (shell::IniFile* ini = OpenGuiIni()) {
    ip = ini->ReadString(kSection, names::kIP, ip);
    port = ini->ReadString(kSection, names::kPort, port);
    user = ini->ReadString(kSection, names::kUsername, user);
    password = shell::InvertPasswordText(ini->ReadString(kSection, names::kPassword, ""));
    remember = ini->ReadInteger(kSection, names::kRememberPassword, 1) != 0;
    CloseServerIni(ini);
  }
  m_ui->IPLabeledEdit->setText(q(ip));
  m_ui->PortLabeledEdit->setText(q(port));
  m_ui->UsernameLabeledEdit->setText(q(user));
  m_ui->PasswordLabeledEdit->setText(q(password));
  m_ui->RememberPasswordCheckBox->setChecked(remember);
}

void TLoginForm::SaveLoginInfo() {
  shell::IniFile* ini = OpenGuiIni();
  // With no ini nothing is saved, not even the remember switch.
  if (!ini) return;
  const bool remember = m_ui->RememberPasswordCheckBox->isChecked();
  ini->WriteString(kSection, names::kIP, text(m_ui->IPLabeledEdit));
  ini->WriteString(kSection, names::kPort, text(m_ui->PortLabeledEdit));
  ini->WriteString(kSection, names::kUsername, text(m_ui->UsernameLabeledEdit));
  ini->WriteInteger(kSection, names::kRememberPassword, remember ? 1 : 0);
  const std::string password = text(m_ui->PasswordLabeledEdit);
  // A password whose inverted form cannot stand on an ini line is never stored.
  const bool store = remember && shell::IsStorablePassword(password);
  // Writing an empty string when the password is not stored clears any password saved by an
  // earlier run.
  ini->WriteString(kSection, names::kPassword, store ? shell::InvertPasswordText(password) : std::string());
  ini->UpdateFile(shell::kNoTakeBack);
  CloseServerIni(ini);
}

void TLoginForm::connectClick() {
  // Hidden before the main window opens; the login window is not shown again in this run.
  hide();
  // Kept in a member whose address the administration client receives, so the data lives as long
  // as the login window.
  m_loginData = {text(m_ui->IPLabeledEdit), text(m_ui->PortLabeledEdit), text(m_ui->UsernameLabeledEdit),
                 text(m_ui->PasswordLabeledEdit)};
  if (m_ui->RememberPasswordCheckBox->isChecked() && !shell::IsStorablePassword(m_loginData.Password)) {
    ShowInfoBox(tr("This password cannot be remembered in the settings file; it is used for this "
                   "connection only."));
    // Unchecked before SaveLoginInfo, so the file records the switch as off and holds no password.
    m_ui->RememberPasswordCheckBox->setChecked(false);
  }
  SaveLoginInfo();
  TheAdminClient().SetLoginData(&m_loginData);
  MessageBoxShown = false;
  m_main = new TBVGUIMainForm;
  BVGUIMainForm = m_main;
  // Queued, so mainWindowClosed runs only after the main window's code that emitted closedForGood
  // has returned.
  connect(m_main, &TBVGUIMainForm::closedForGood, this, &TLoginForm::mainWindowClosed, Qt::QueuedConnection);
  // m_main is tested again after InitialLoad because the QPointer turns null if the window was
  // freed during the load.
  if (m_main->InitialLoad() && m_main) m_main->show();
  // A failed load has closed the window for good: mainWindowClosed follows.
}

void TLoginForm::mainWindowClosed() {
  if (m_main) m_main->deleteLater();
  m_main = nullptr;
  BVGUIMainForm = nullptr;
  // Copies the connection's values back into the edits so that the SaveLoginInfo call in
  // endProgram writes them to the file, whatever the edits held meanwhile.
  m_ui->IPLabeledEdit->setText(q(m_loginData.IP));
  m_ui->PortLabeledEdit->setText(q(m_loginData.Port));
  m_ui->UsernameLabeledEdit->setText(q(m_loginData.Username));
  m_ui->PasswordLabeledEdit->setText(q(m_loginData.Password));
  endProgram();
}

void TLoginForm::closeClick() { endProgram(); }

// Escape goes through reject; overriding it ends the program instead of only hiding the dialog.
void TLoginForm::reject() { endProgram(); }

void TLoginForm::closeEvent(QCloseEvent* event) {
  event->accept();
  endProgram();
}

void TLoginForm::endProgram() {
  // closeEvent, reject, closeClick and mainWindowClosed can each arrive, but the settings are
  // saved and programEnded emitted only once.
  if (m_ended) return;
  m_ended = true;
  SaveLoginInfo();
  hide();
  emit programEnded();
}

void TLoginForm::helpClick() {
  ShowInfoBox(tr("Brisvel FTP/Web Server consists of two modules:\r\n\r\n"
                 "The background engine service and this detached GUI for remote administration.\r\n"
                 "The service engine keeps running even you shut down the GUI and log off on Windows.\r\n\r\n"
                 "FYI: The default password is blank space for the user \"Root\"."));
}

}  // namespace bv::gui
