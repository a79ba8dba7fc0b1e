/*
 * Loads, edits and saves the FTP options of a server tab. The constructor limits what the address
 * and port edits accept and wires the slider label, the default buttons and the passive-mode
 * switches. initialize fills every widget from one GET_FTP_OPTIONS reply, then runs
 * manualPasvClicked so the enabled states match the loaded switches. saveSettings runs
 * inputAccepted first and sends all options in one request. It reloads when the engine stored them
 * but the server is not listening, and asks the host to restart only when the change is Done.
 */
#include "gui/pages/FtpOptionsPage.h"

#include <QPointer>

#include "engine/admin/messages/AdminInput.h"
#include "gui/pages/InputRules.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_FtpOptionsPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

constexpr int kDefaultPasvPort = 1024;
// Enough digits for 65535. Larger five-digit numbers can still be typed and are caught in
// inputAccepted.
constexpr int kPortDigits = 5;

// A bound of the passive range as the engine reads it: 1024 when empty or no number.
int rangeValue(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  // Example: "" or "abc" gives 1024, and " 2000 " gives 2000 after trimming.
  return ok ? v : kDefaultPasvPort;
}

}  // namespace

FtpOptionsPage::FtpOptionsPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::FtpOptionsPage>()) {
  m_ui->setupUi(this);
  AcceptAddressChars(m_ui->IPEdit);
  AcceptAddressChars(m_ui->PASVIPEdit);
  AcceptDigits(m_ui->ListeningPortMaskEdit, kPortDigits);
  AcceptDigits(m_ui->PortRangeBeginEdit, kPortDigits);
  AcceptDigits(m_ui->PortRangeEndEdit, kPortDigits);
  connect(m_ui->TrackBar, &QSlider::valueChanged, this,
          [this](int v) { m_ui->NumberOfConnectionsLabel->setText(QString::number(v)); });
  connect(m_ui->DefaultIPBitBtn, &QPushButton::clicked, this, [this] { m_ui->IPEdit->setText(QStringLiteral("0.0.0.0")); });
  connect(m_ui->ButtonDefaultPort, &QPushButton::clicked, this,
          [this] { m_ui->ListeningPortMaskEdit->setText(QStringLiteral("21")); });
  connect(m_ui->ManualPASVPortsCheckBox, &QCheckBox::clicked, this, &FtpOptionsPage::manualPasvClicked);
  connect(m_ui->PASVWANIPCheckBox, &QCheckBox::clicked, this, &FtpOptionsPage::wanIpClicked);
  connect(m_ui->HelpPASVBitBtn, &QPushButton::clicked, this, [] {
    ShowInfoBox(QStringLiteral(
        "Manual PASV connections are required when you are serving from behind a firewall especially with NAT "
        "protection.\nThis is a feature of Corvane P2P/Brisvel 5.0+ that enables you to run the server by assigning "
        "ports from left and forwarding these ports and the port 21 from your firewall. \nNote: You will need to use "
        "\"passive mode\" in your FTP client to access server->"));
  });
  connect(m_ui->ApplyAndSaveFTPOptionsBitBtn, &QPushButton::clicked, this, &FtpOptionsPage::saveSettings);
}

FtpOptionsPage::~FtpOptionsPage() = default;

void FtpOptionsPage::initialize() {
  if (!mayLoad()) return;
  const BVData req = newRequest(MessageType::GET_FTP_OPTIONS);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  m_ui->IPEdit->setText(FromWire(resp.get(Field::ip)));
  // A missing or non-numeric limit counts as 0.
  const int64_t limit = protocol::parseDecimal(resp.get(Field::connectionLimit), INT32_MIN, INT32_MAX).value_or(0);
  m_ui->TrackBar->setValue(static_cast<int>(limit));  // kept within 1 to 4000 by the bar
  // setValue already set the label through valueChanged; this replaces it with the engine's own
  // text.
  m_ui->NumberOfConnectionsLabel->setText(FromWire(resp.get(Field::connectionLimit)));
  m_ui->ListeningPortMaskEdit->setText(FromWire(resp.get(Field::listeningPort)));
  m_ui->ManualPASVPortsCheckBox->setChecked(resp.getBool(Field::manualPASVEnabled));
  m_ui->PASVIPEdit->setText(FromWire(resp.get(Field::manualPASVIP)));
  m_ui->PortRangeBeginEdit->setText(FromWire(resp.get(Field::portRangeMin)));
  m_ui->PortRangeEndEdit->setText(FromWire(resp.get(Field::portRangeMax)));
  m_ui->PASVWANIPCheckBox->setChecked(resp.getBool(Field::pasvWanIPEnabled));
  m_ui->MD5CheckBox->setChecked(resp.getBool(Field::md5Enabled));
  m_ui->quotaChoiceCheckBox->setChecked(resp.getBool(Field::quotaEnabled));
  m_ui->DiableFXPCheckBox->setChecked(resp.getBool(Field::fxpDisabled));
  m_ui->EnableAntiHammeringCheckBox->setChecked(resp.getBool(Field::antiHammeringEnabled));
  // Called by hand because setChecked does not emit clicked; without it the enabled states would
  // keep their previous values.
  manualPasvClicked();
}

void FtpOptionsPage::manualPasvClicked() {
  const bool manual = m_ui->ManualPASVPortsCheckBox->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{m_ui->PortRangeBeginEdit, m_ui->PortRangeEndEdit,
                                                    m_ui->PASVPortsGroupBox, m_ui->PASVIPEdit, m_ui->PASVWANIPCheckBox})
    w->setEnabled(manual);
  // Runs after the loop, so the passive address edit's final enabled state is decided there.
  wanIpClicked();
}

void FtpOptionsPage::wanIpClicked() {
  const bool wan = m_ui->PASVWANIPCheckBox->isChecked();
  m_ui->PASVIPEdit->setEnabled(!wan);
  m_ui->PASVIPLabel->setEnabled(!wan);
  // isVisible keeps focus from moving while the page is not shown.
  if (!wan && m_ui->ManualPASVPortsCheckBox->isChecked() && isVisible()) m_ui->PASVIPEdit->setFocus();
}

bool FtpOptionsPage::inputAccepted() {
  const int begin = rangeValue(m_ui->PortRangeBeginEdit->text());
  const int end = rangeValue(m_ui->PortRangeEndEdit->text());
  // The order is checked whether or not manual mode is on; two empty bounds both read 1024 and
  // pass.
  if (end < begin) {
    ShowGuiErrorBox(QStringLiteral("Invalid PASV (passive mode) port range. End value must be bigger than the begin value!"));
    return false;
  }
  if (!admin::ParsePort(Wire(m_ui->ListeningPortMaskEdit->text()))) {
    ShowGuiErrorBox(tr("The listening port must be a number from 1 to 65535."));
    // Focus returns to the port edit; the range errors leave focus where it was.
    m_ui->ListeningPortMaskEdit->setFocus();
    return false;
  }
  // Example: Begin 70000 and End 70000 pass the order check but fail here with manual mode on;
  // with it off, they are sent as typed.
  if (m_ui->ManualPASVPortsCheckBox->isChecked() && (begin > 65535 || end > 65535)) {
    ShowGuiErrorBox(tr("The passive port range must lie within 0 to 65535."));
    return false;
  }
  return true;
}

bool FtpOptionsPage::saveSettings() {
  if (!mayHandle() || !inputAccepted()) return false;
  BVData req = newRequest(MessageType::SET_FTP_OPTIONS);
  req.setBool(Field::quotaEnabled, m_ui->quotaChoiceCheckBox->isChecked());
  req.setNumber(Field::connectionLimit, m_ui->TrackBar->value());
  req.set(Field::listeningPort, Wire(m_ui->ListeningPortMaskEdit->text()));
  req.setBool(Field::manualPASVEnabled, m_ui->ManualPASVPortsCheckBox->isChecked());
  // An empty passive address sends the listening address instead.
  const QString pasvIp = m_ui->PASVIPEdit->text().isEmpty() ? m_ui->IPEdit->text() : m_ui->PASVIPEdit->text();
  req.set(Field::manualPASVIP, Wire(pasvIp));
  req.set(Field::portRangeMin, Wire(m_ui->PortRangeBeginEdit->text()));
  req.set(Field::portRangeMax, Wire(m_ui->PortRangeEndEdit->text()));
  req.setBool(Field::pasvWanIPEnabled, m_ui->PASVWANIPCheckBox->isChecked());
  req.set(Field::ip, Wire(m_ui->IPEdit->text()));
  req.setBool(Field::md5Enabled, m_ui->MD5CheckBox->isChecked());
  req.setBool(Field::fxpDisabled, m_ui->DiableFXPCheckBox->isChecked());
  req.setBool(Field::antiHammeringEnabled, m_ui->EnableAntiHammeringCheckBox->isChecked());
  QPointer<FtpOptionsPage> self(this);
  const Change change = applyRestartingChange(req, tr("The options were stored"));
  // If the page was destroyed during the change, nothing more is touched and false is returned.
  if (!self) return false;
  if (change == Change::StoredNotListening) initialize();  // shows what the engine stored
  if (change != Change::Done) return false;
  // Only a Done change reaches the host's restart step; StoredNotListening has already reloaded
  // and returns false.
  host().restartAfterChange();
  return true;
}

}  // namespace bv::gui
