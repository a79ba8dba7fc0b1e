/*
 * Runs the Log page of an FTP or web server tab. The constructor wires the buttons and picks texts
 * and request names by server kind. initialize() fills the settings from one engine answer and
 * then polls the screen log, and pollScreenLog() appends newer lines each time the host refreshes
 * the active page. m_loading mutes the format combo while that answer is applied, so the format's
 * file-name request goes out once, after every field is set. Settings go back only through
 * saveSettings(), which checks the file name first; the W3C fields use TLogFieldsForm and a
 * separate pair of requests.
 */
#include "gui/pages/LogSettingsPage.h"

#include <QPointer>

#include "gui/pages/InputRules.h"
#include "gui/pages/TLogFieldsForm.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_LogSettingsPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

// These are the indices of the format combo, and also the numbers carried in Field::logFormat in
// both directions.
constexpr int kNoLogging = 0, kOwnFormat = 1, kW3cFormat = 2;
// The rotation day and the rotation hour each take at most two digits.
constexpr int kRotationDigits = 2;

// Where the FTP and the web Log pages differ: the log file's group box, and hints, which
// the web page does not give (the layout holds the FTP page's).
struct LogTexts {
  const char* fileGroupTitle;
  bool hints;
};

const LogTexts kFtpTexts{"Log File", true};
const LogTexts kHttpTexts{"Log File Path", false};

}  // namespace

bool IsAcceptableLogFileName(const QString& name) {
  for (const QChar c : name)
    if (c.unicode() < 32 || c.unicode() == 127 || QStringLiteral("*<>\"|?").contains(c)) return false;
  return true;
}

LogSettingsPage::LogSettingsPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::LogSettingsPage>()), m_messages(MessagesOf(host.serverKind()).log) {
  m_ui->setupUi(this);
  const LogTexts& texts = host.serverKind() == ServerKind::Ftp ? kFtpTexts : kHttpTexts;
  m_ui->LogFileGroupBox->setTitle(tr(texts.fileGroupTitle));
  if (!texts.hints)
    for (QWidget* w : findChildren<QWidget*>()) w->setToolTip(QString());
  AcceptDigits(m_ui->logFileRotationDateDay, kRotationDigits);
  AcceptDigits(m_ui->logFileRotationDateHour, kRotationDigits);
  // Index changes made while initialize() fills the page are ignored here; initialize() calls
  // formatChanged itself once every field is set.
  connect(m_ui->logFormat, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!m_loading) formatChanged(index);
  });
  connect(m_ui->EnableFileLogs, &QCheckBox::toggled, this, &LogSettingsPage::fileLogsToggled);
  connect(m_ui->ClearRawLogsBitBtn, &QPushButton::clicked, this, &LogSettingsPage::clearScreen);
  connect(m_ui->CopyToClipboardBitBtn, &QPushButton::clicked, this, &LogSettingsPage::copyToClipboard);
  connect(m_ui->LogFieldsBitButton, &QPushButton::clicked, this, &LogSettingsPage::chooseLogFields);
  connect(m_ui->BrowseLogFileBitBtn, &QPushButton::clicked, this, &LogSettingsPage::browseLogFile);
  connect(m_ui->RawLogsApplySaveBitBtn, &QPushButton::clicked, this, &LogSettingsPage::saveSettings);
  // The file controls start disabled. The toggled signal fires only on a change, so this first
  // state is set by hand.
  fileLogsToggled(false);
}

LogSettingsPage::~LogSettingsPage() = default;

void LogSettingsPage::initialize() {
  if (!mayLoadScoped()) return;
  // self is checked after the request, because the page may be gone by then, and polling would
  // then touch a destroyed object.
  QPointer<LogSettingsPage> self(this);
  const BVData req = newRequest(m_messages.getSettings);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  m_loading = true;
  m_ui->logFileRotationDateHour->setText(FromWire(resp.get(Field::logRotationHour)));
  m_ui->logFileRotationDateDay->setText(FromWire(resp.get(Field::logRotationDay)));
  // A missing or out-of-range format falls back to no logging; for example, 5 gives index 0.
  const int format = static_cast<int>(resp.getNumber(Field::logFormat).value_or(0));
  m_ui->logFormat->setCurrentIndex(format >= kNoLogging && format <= kW3cFormat ? format : kNoLogging);
  m_ui->LogFileEdit->setText(FromWire(resp.get(Field::logFile)));
  m_ui->EnableFileLogs->setChecked(resp.getBool(Field::fileLogsEnabled));
  m_ui->EnableScreenLogs->setChecked(resp.getBool(Field::screenLogsEnabled));
  m_loading = false;
  // With a logging format, this call replaces the file name loaded above with the engine's name
  // for that format. With no logging, it clears both log check boxes and the file name.
  formatChanged(m_ui->logFormat->currentIndex());
  if (self) pollScreenLog();
}

void LogSettingsPage::formatChanged(int index) {
  // Only the W3C format has selectable fields. Any logging format asks the engine for its file
  // name.
  const bool logging = index != kNoLogging;
  m_ui->LogFieldsBitButton->setEnabled(index == kW3cFormat);
  if (logging) {
    BVData req = newRequest(m_messages.getFileLocation);
    // The flag is true for the own format and false for W3C; for example, index 2 sends false.
    req.setBool(Field::logFormat, index == kOwnFormat);
    BVData resp(req.typeName(), false);
    // If the request fails, the return leaves the two log check boxes enabled or disabled as they
    // were.
    if (!send(req, resp)) return;
    m_ui->LogFileEdit->setText(FromWire(resp.get(Field::logFile)));
  } else {
    m_ui->LogFileEdit->clear();
    m_ui->EnableFileLogs->setChecked(false);
    m_ui->EnableScreenLogs->setChecked(false);
  }
  m_ui->EnableFileLogs->setEnabled(logging);
  m_ui->EnableScreenLogs->setEnabled(logging);
}

void LogSettingsPage::fileLogsToggled(bool on) {
  // Every control tied to the log file follows the check box: the name, its group, the browse
  // button, the rotation day and hour, and Label2 to Label4.
  for (QWidget* w : std::initializer_list<QWidget*>{m_ui->LogFileEdit, m_ui->LogFileGroupBox, m_ui->BrowseLogFileBitBtn,
                                                    m_ui->logFileRotationDateDay, m_ui->logFileRotationDateHour,
                                                    m_ui->Label2, m_ui->Label3, m_ui->Label4})
    w->setEnabled(on);
}

void LogSettingsPage::browseLogFile() {
  if (!mayHandle()) return;
  QPointer<LogSettingsPage> self(this);
  // An empty answer leaves the edit as it was.
  const QString chosen = ChooseRemotePath(RemotePathMode::ExistingOrNewFile);
  if (self && !chosen.isEmpty()) m_ui->LogFileEdit->setText(chosen);
}

bool LogSettingsPage::saveSettings() {
  if (!mayHandle()) return false;
  const int format = m_ui->logFormat->currentIndex();
  // The name is checked only when a format is chosen. With no logging, the edit's text is sent as
  // it is.
  if (format != kNoLogging && !IsAcceptableLogFileName(m_ui->LogFileEdit->text())) {
    ShowInfoBox(QStringLiteral("Log file name cannot contain any of the following characters: * < > \" | ? "
                               "(nor control characters)"));
    return false;
  }
  BVData req = newRequest(m_messages.setSettings);
  req.setBool(Field::fileLogsEnabled, m_ui->EnableFileLogs->isChecked());
  req.setBool(Field::screenLogsEnabled, m_ui->EnableScreenLogs->isChecked());
  req.setNumber(Field::logFormat, format);
  req.set(Field::logRotationDay, Wire(m_ui->logFileRotationDateDay->text()));
  req.set(Field::logRotationHour, Wire(m_ui->logFileRotationDateHour->text()));
  req.set(Field::logFile, Wire(m_ui->LogFileEdit->text()));
  // The combo index is sent as the format number, the same mapping that initialize() reads back.
  return sendChange(req, tr("The log settings were not changed."));
}

void LogSettingsPage::clearScreen() {
  if (!mayHandle()) return;
  const BVData req = newRequest(m_messages.clearScreen);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  // The view is emptied only after the engine has cleared its copy. m_lastReadTime is kept, so the
  // next poll does not bring the old lines back.
  m_ui->ServerRichEdit->clear();
}

void LogSettingsPage::forgetScreenLog() {
  // A mark of zero makes the next poll ask for the log from its start.
  m_lastReadTime = 0;
  m_ui->ServerRichEdit->clear();
}

void LogSettingsPage::copyToClipboard() {
  // The selection is used only to copy the whole text, and it is dropped afterwards so the view
  // looks unchanged.
  m_ui->ServerRichEdit->selectAll();
  m_ui->ServerRichEdit->copy();
  QTextCursor c = m_ui->ServerRichEdit->textCursor();
  c.clearSelection();
  m_ui->ServerRichEdit->setTextCursor(c);
}

void LogSettingsPage::chooseLogFields() {
  if (!mayHandle()) return;
  QPointer<LogSettingsPage> self(this);
  TLogFieldsForm form(host().boxOwner());
  const BVData req = newRequest(m_messages.getFields);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  form.SetFieldsText(resp.get(Field::logFieldsString));
  // If the form is cancelled, or the page went away while it was open, nothing is sent.
  if (!form.run() || !self) return;
  BVData set = newRequest(m_messages.setFields);
  set.set(Field::logFieldsString, form.GetFieldsText());
  sendChange(set, tr("The log fields were not changed."));
}

void LogSettingsPage::pollScreenLog() {
  // The poll is skipped while the host's scope is not ready. sendQuiet keeps a failed poll from
  // showing a box.
  if (!mayHandle() || !host().scopeReady()) return;
  BVData req = newRequest(m_messages.getText);
  req.setNumber(Field::lastReadTime, m_lastReadTime);
  BVData resp(req.typeName(), false);
  if (!sendQuiet(req, resp)) return;
  // The answer moves the mark forward. If the answer has no time, the old mark stays, and the next
  // poll asks again from it.
  m_lastReadTime = resp.getNumber(Field::lastReadTime).value_or(m_lastReadTime);
  AppendScreenLog(FromWire(resp.get(Field::logLines)), m_ui->ServerRichEdit);
}

}  // namespace bv::gui
