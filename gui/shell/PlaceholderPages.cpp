/*
 * Builds the placeholder widgets the main window shows where full pages are absent: a Server
 * Manager page that shows the admin endpoint read-only and wires its two add buttons to the main
 * window, a plain page that carries only a note, and a server frame with a status box, a Refresh
 * button and, for web servers, a domain list. After each full load the main window fills the
 * Server Manager page through setAdminEndpoint and setSuperAdmin. It drives the frame through
 * refreshStatus, shownByMainWindow and the domain methods. The frame reaches the engine only
 * through the base class's request, so a failed call takes the shared failure path.
 */
#include "gui/shell/PlaceholderPages.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/shell/TBVGUIMainForm.h"
#include "protocol/BVData.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// A centred, wrapping, disabled label; being disabled, it is drawn in the style's greyed text,
// which sets it apart from the data fields.
QLabel* note(const QString& text) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  l->setEnabled(false);
  return l;
}

}  // namespace

// The fields are read-only because InitialLoad passes the endpoint in from the engine's answer.
// The buttons call the main window's addFtpServer and addHttpServer directly, so the page holds no
// add logic of its own.
PlaceholderServerManagerPage::PlaceholderServerManagerPage(TBVGUIMainForm& main) {
  auto* layout = new QVBoxLayout(this);
  auto* endpoint = new QGroupBox(tr("Admin Server"));
  auto* form = new QFormLayout(endpoint);
  m_ip = new QLineEdit;
  m_ip->setReadOnly(true);
  m_port = new QLineEdit;
  m_port->setReadOnly(true);
  form->addRow(tr("IP Address"), m_ip);
  form->addRow(tr("Port"), m_port);
  layout->addWidget(endpoint);

  auto* servers = new QGroupBox(tr("Servers"));
  auto* row = new QHBoxLayout(servers);
  m_addFtp = new QPushButton(tr("Add &FTP Server"));
  m_addFtp->setToolTip(tr("Adds a new FTP server listening on a separate TCP port"));
  m_addWeb = new QPushButton(tr("Add &Web Server"));
  m_addWeb->setToolTip(tr("Adds a new HTTP server listening on a separate TCP port"));
  row->addWidget(m_addFtp);
  row->addWidget(m_addWeb);
  row->addStretch();
  layout->addWidget(servers);
  // Stretch 1 gives the note all spare height, which keeps the two group boxes packed at the top.
  layout->addWidget(note(tr("Administrators are managed in a later version of this program.")), 1);
  connect(m_addFtp, &QPushButton::clicked, &main, &TBVGUIMainForm::addFtpServer);
  connect(m_addWeb, &QPushButton::clicked, &main, &TBVGUIMainForm::addHttpServer);
}

void PlaceholderServerManagerPage::setAdminEndpoint(const QString& ip, const QString& port) {
  m_ip->setText(ip);
  m_port->setText(port);
}

// Only a super administrator may add servers; InitialLoad passes its flag here after every load,
// so the buttons follow the current login.
void PlaceholderServerManagerPage::setSuperAdmin(bool super) {
  m_addFtp->setEnabled(super);
  m_addWeb->setEnabled(super);
}

// Read back from the line edit, so it stays empty until setAdminEndpoint has run.
QString PlaceholderServerManagerPage::adminServerIP() const { return m_ip->text(); }

PlaceholderPage::PlaceholderPage(const QString& title) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note(tr("The %1 page is not part of this version of the program.").arg(title)));
}

// The base constructor has already added the server's node to the main tree and left the frame
// suspended.
PlaceholderServerFrame::PlaceholderServerFrame(ServerKind kind, const QString& serverName,
                                               TBVGUIMainForm& main)
    : ServerFrame(kind, serverName, main) {
  auto* layout = new QVBoxLayout(this);
  auto* status = new QGroupBox(tr("Status"));
  auto* form = new QFormLayout(status);
  m_status = new QLabel(tr("Unknown"));
  m_clients = new QLabel;
  m_transferred = new QLabel;
  form->addRow(tr("Server:"), m_status);
  form->addRow(tr("Connected:"), m_clients);
  form->addRow(tr("Transferred:"), m_transferred);
  auto* refresh = new QPushButton(tr("&Refresh"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(refresh);
  buttons->addStretch();
  form->addRow(QString(), buttons);
  layout->addWidget(status);
  // Only web servers get the list; for FTP m_domains stays null, and every domain method below
  // checks for that.
  if (kind == ServerKind::Http) {
    auto* domains = new QGroupBox(tr("Domains"));
    auto* box = new QVBoxLayout(domains);
    m_domains = new QListWidget;
    box->addWidget(m_domains);
    layout->addWidget(domains, 1);
  }
  // With a domain list, the list takes the spare height and the note takes none; otherwise the
  // note takes it.
  layout->addWidget(note(tr("The settings pages of this server are not part of this version of "
                            "the program.")),
                    kind == ServerKind::Http ? 0 : 1);
  connect(refresh, &QPushButton::clicked, this, &PlaceholderServerFrame::refreshStatus);
}

// A suspended frame sends nothing, and non-super administrators are not asked, so both cases
// return before any request.
void PlaceholderServerFrame::refreshStatus() {
  if (suspended() || !mainWindow().isSuper()) return;  // a super administrator's question
  const MessageType type = kind() == ServerKind::Ftp ? MessageType::GET_FTP_STATUS : MessageType::GET_HTTP_STATUS;
  BVData req(type, true), resp(type, false);
  req.set(Field::serverName, serverName().toStdString());
  // request can wait in a nested event loop; if the frame is deleted meanwhile, self turns null
  // and no widget is touched.
  QPointer<PlaceholderServerFrame> self(this);
  if (!request(req, resp) || !self) return;
  const bool running = resp.getBool(Field::serverRunning);
  // A missing count reads as 0, the same as no clients.
  const auto clients = resp.getNumber(Field::clientCount).value_or(0);
  m_status->setText(running ? tr("Running") : tr("Stopped"));
  // For example, 0 shows "No user", 1 shows "1 user" and 7 shows "7 users".
  m_clients->setText(clients == 0 ? tr("No user") : clients == 1 ? tr("1 user") : tr("%1 users").arg(clients));
  // The C locale keeps the size text independent of the user's locale; with its default binary
  // units, 1536 bytes shows as "1.50 KiB".
  const QLocale c = QLocale::c();
  m_transferred->setText(tr("%1 UL, %2 DL")
                             .arg(c.formattedDataSize(resp.getNumber(Field::uploadBytes).value_or(0)),
                                  c.formattedDataSize(resp.getNumber(Field::downloadBytes).value_or(0))));
  // pollServers combines these per-server reports to choose the tray icon.
  mainWindow().reportServerClients(clients != 0);
}

// A tab that becomes current refreshes its status at once rather than waiting for the timer.
void PlaceholderServerFrame::shownByMainWindow() { refreshStatus(); }

void PlaceholderServerFrame::setDomains(const QStringList& domains) {
  if (!m_domains) return;
  m_domains->clear();
  m_domains->addItems(domains);
}

// Null when there is no list or no current item; pageControlServerChange uses this text to find
// the same domain again in a freshly sorted list.
QString PlaceholderServerFrame::selectedDomain() const {
  return m_domains && m_domains->currentItem() ? m_domains->currentItem()->text() : QString();
}

// -1 means no list or no current row.
int PlaceholderServerFrame::selectedDomainIndex() const { return m_domains ? m_domains->currentRow() : -1; }

void PlaceholderServerFrame::setSelectedDomainIndex(int index) {
  if (m_domains) m_domains->setCurrentRow(index);
}

}  // namespace bv::gui
