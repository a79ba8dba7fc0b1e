/*
 * Loads and sends a web server's options in two independent groups. initialize fills every field
 * from one answer. applyServerSettings checks the port, sends address, port and connection limit,
 * and on success asks the host to restart. applyDomainSettings sends the quota flag and POST size,
 * then asks whether the server runs and has the host restart it only when it does not.
 */
#include "gui/pages/HttpOptionsPage.h"

#include <QPointer>

#include "engine/admin/messages/AdminInput.h"
#include "gui/pages/InputRules.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_HttpOptionsPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Five digits allow up to 99999, so the port still needs the range check in applyServerSettings.
constexpr int kPortDigits = 5;
constexpr int kPostSizeDigits = 5;

}  // namespace

HttpOptionsPage::HttpOptionsPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpOptionsPage>()) {
  m_ui->setupUi(this);
  AcceptAddressChars(m_ui->HTTPIPEdit);
  AcceptDigits(m_ui->ListeningPortWebLinkEdit, kPortDigits);
  AcceptDigits(m_ui->MaxPOSTSizeEdit, kPostSizeDigits);
  connect(m_ui->HTTPMaxConnectionsTrackBar, &QSlider::valueChanged, this,
          [this](int v) { m_ui->HTTPNumberOfConnectionsLabel->setText(QString::number(v)); });
  connect(m_ui->HTTPIPButton, &QPushButton::clicked, this, [this] { m_ui->HTTPIPEdit->setText(QStringLiteral("0.0.0.0")); });
  connect(m_ui->HTTPDefaultPortButton, &QPushButton::clicked, this,
          [this] { m_ui->ListeningPortWebLinkEdit->setText(QStringLiteral("80")); });
  connect(m_ui->MaxPOSTSizeHelpBitBtn, &QPushButton::clicked, this, [] {
    ShowInfoBox(QStringLiteral("This limit applies to CGI and ISAPI scripts and NOT to direct file uploads."));
  });
  connect(m_ui->ApplyAndSaveServerSettingsButton, &QPushButton::clicked, this, &HttpOptionsPage::applyServerSettings);
  connect(m_ui->ApplyAndSaveDomainSettingsBitBtn, &QPushButton::clicked, this, &HttpOptionsPage::applyDomainSettings);
}

HttpOptionsPage::~HttpOptionsPage() = default;

void HttpOptionsPage::initialize() {
  if (!mayLoadScoped()) return;
  const BVData req = newRequest(MessageType::GET_HTTP_OPTIONS);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  m_ui->HTTPIPEdit->setText(FromWire(resp.get(Field::ip)));
  // When the parse yields no value the limit becomes 0, which the bar then adjusts to its own
  // range.
  const int64_t limit = protocol::parseDecimal(resp.get(Field::connectionLimit), INT32_MIN, INT32_MAX).value_or(0);
  m_ui->HTTPMaxConnectionsTrackBar->setValue(static_cast<int>(limit));  // kept within 1 to 4000 by the bar
  // The label is read back from the bar rather than from limit because the bar may have changed
  // the value. setValue emits valueChanged only when the value differs, so the connected lambda
  // cannot be relied on to update the label.
  m_ui->HTTPNumberOfConnectionsLabel->setText(QString::number(m_ui->HTTPMaxConnectionsTrackBar->value()));
  m_ui->ListeningPortWebLinkEdit->setText(FromWire(resp.get(Field::listeningPort)));
  m_ui->MaxPOSTSizeEdit->setText(FromWire(resp.get(Field::maxPOSTSize)));
  m_ui->quotaChoiceCheckBox->setChecked(resp.getBool(Field::quotaEnabled));
}

bool HttpOptionsPage::applyServerSettings() {
  if (!mayHandle()) return false;
  if (!admin::ParsePort(Wire(m_ui->ListeningPortWebLinkEdit->text()))) {
    ShowGuiErrorBox(tr("The listening port must be a number from 1 to 65535."));
    m_ui->ListeningPortWebLinkEdit->setFocus();
    return false;
  }
  // self turns null if the page is destroyed while the request is out, and the method then stops
  // without touching members.
  QPointer<HttpOptionsPage> self(this);
  BVData req = newRequest(MessageType::SET_HTTP_SERVER_OPTIONS);
  req.set(Field::ip, Wire(m_ui->HTTPIPEdit->text()));
  req.set(Field::listeningPort, Wire(m_ui->ListeningPortWebLinkEdit->text()));
  req.setNumber(Field::connectionLimit, m_ui->HTTPMaxConnectionsTrackBar->value());
  if (!sendChange(req, tr("The server settings were not changed.")) || !self) return false;
  // The restart follows only a change that was sent successfully.
  host().restartAfterChange();
  return true;
}

bool HttpOptionsPage::applyDomainSettings() {
  if (!mayHandle()) return false;
  // Same guard as in applyServerSettings, needed here across two sends.
  QPointer<HttpOptionsPage> self(this);
  BVData req = newRequest(MessageType::SET_HTTP_DOMAIN_OPTIONS);
  req.setBool(Field::quotaEnabled, m_ui->quotaChoiceCheckBox->isChecked());
  req.set(Field::maxPOSTSize, Wire(m_ui->MaxPOSTSizeEdit->text()));
  if (!sendChange(req, tr("The settings of the domain were not changed.")) || !self) return false;
  // A running server takes them as they are; a stopped one is started.
  const BVData active = newRequest(MessageType::HTTP_SERVER_ACTIVE);
  BVData resp(active.typeName(), false);
  if (!send(active, resp) || !self) return false;
  // A false result means the server is not running, so the host's restart step starts it; a
  // running server is left alone.
  if (!resp.getBool(Field::result)) host().restartAfterChange();
  return true;
}

}  // namespace bv::gui
