/*
 * Lists a server's live connections and closes or bans them. refresh asks the engine for one
 * comma-separated record per connection and maps record positions to columns through a per-kind
 * table, adding a state icon on FTP. The disconnect buttons send the current row's IP and port,
 * then drop that row locally. selectionChanged keeps the two per-row buttons enabled only while a
 * row is selected.
 */
#include "gui/pages/ConnectionsPage.h"

#include <QPointer>
#include <vector>

#include "gui/pages/PageIcons.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/CommaText.h"
#include "ui_ConnectionsPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

// One list column: its caption, the record item it shows, and whether it is right-aligned.
struct Column {
  const char* caption;
  int item;  // position in the connection record
  bool right;
};

// Records: 0 address, 1 port, 2 user, 3 group, 4 country, then (FTP) 5 folder,
// 6 last command, 7 state code, 8 completed amount, or (web) 5 last command, 6 completed.
const std::vector<Column> kFtpColumns = {{"Username", 2, false}, {"Group", 3, false},       {"IP", 0, true},
                                         {"Port", 1, true},      {"Country", 4, false},     {"Current Path", 5, false},
                                         {"Last Command", 6, false}, {"Completed", 8, false}};
const std::vector<Column> kHttpColumns = {{"Username", 2, false}, {"Group", 3, false},   {"IP", 0, true},
                                          {"Port", 1, true},      {"Country", 4, false}, {"Last Command", 5, false},
                                          {"Completed", 6, false}};
constexpr int kFtpStateItem = 7;
// IP and Port sit at the same columns in both tables; sendForSelected reads them from there.
constexpr int kIpColumn = 2, kPortColumn = 3;

const std::vector<Column>& columnsOf(ServerKind kind) { return kind == ServerKind::Ftp ? kFtpColumns : kHttpColumns; }

}  // namespace

// Maps an FTP state code from 0 to 9 through the table to an image index; any other code, negative
// or larger, gets 5.
int ActionStateImage(int code) {
  static const int kImages[10] = {3, 5, 2, 1, 6, 8, 4, 4, 7, 0};
  return code >= 0 && code <= 9 ? kImages[code] : 5;
}

ConnectionsPage::ConnectionsPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::ConnectionsPage>()), m_messages(MessagesOf(host.serverKind())) {
  m_ui->setupUi(this);
  QTreeWidget* list = m_ui->ListViewReports;
  QStringList captions;
  for (const Column& c : columnsOf(host.serverKind())) captions << tr(c.caption);
  list->setHeaderLabels(captions);
  // Header alignment follows the column table; refresh gives the rows the same alignment.
  for (int i = 0; i < captions.size(); ++i)
    if (columnsOf(host.serverKind())[static_cast<std::size_t>(i)].right)
      list->headerItem()->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
  list->sortByColumn(0, Qt::AscendingOrder);
  connect(list, &QTreeWidget::itemSelectionChanged, this, &ConnectionsPage::selectionChanged);
  connect(m_ui->RefreshActionsBitBtn, &QPushButton::clicked, this, &ConnectionsPage::refresh);
  connect(m_ui->DisconnectSelectedBitBtn, &QPushButton::clicked, this, &ConnectionsPage::disconnectSelected);
  connect(m_ui->DisconnectAndFilterBitBtn, &QPushButton::clicked, this, &ConnectionsPage::disconnectAndBan);
  connect(m_ui->DisconnectAllUsersBitBtn, &QPushButton::clicked, this, &ConnectionsPage::disconnectAll);
}

ConnectionsPage::~ConnectionsPage() = default;

void ConnectionsPage::refreshActivePage() {
  // Refreshes only when auto-refresh is ticked.
  if (m_ui->ActionsAutoRefreshCheckBox->isChecked()) refresh();
}

void ConnectionsPage::refresh() {
  if (!mayHandle()) return;
  const BVData req = newRequest(m_messages.connections.list);
  BVData resp(req.typeName(), false);
  // A failed send or a false result keeps the old rows.
  if (!sendQuiet(req, resp) || !resp.getBool(Field::result)) return;
  const auto& columns = columnsOf(host().serverKind());
  QTreeWidget* list = m_ui->ListViewReports;
  // Sorting is off while rows are added and back on afterwards, so the list sorts once, by its
  // current sort column.
  list->setSortingEnabled(false);
  clearConnections();
  for (const std::string& record : resp.getList(Field::actionData)) {
    // Items missing from a short record show as empty text.
    const auto items = protocol::CommaText::split(record);
    auto itemText = [&](int i) {
      return i < static_cast<int>(items.size()) ? FromWire(items[static_cast<std::size_t>(i)]) : QString();
    };
    auto* row = new QTreeWidgetItem(list);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      QString text = itemText(columns[c].item);
      // A group of "0" is shown as "<Unknown>".
      if (columns[c].item == 3 && text == QLatin1String("0")) text = QStringLiteral("<Unknown>");
      row->setText(static_cast<int>(c), text);
      if (columns[c].right) row->setTextAlignment(static_cast<int>(c), Qt::AlignRight | Qt::AlignVCenter);
    }
    if (host().serverKind() == ServerKind::Ftp) {
      bool ok = false;
      // A state that is no number counts as code 0.
      const int code = itemText(kFtpStateItem).toInt(&ok);
      row->setIcon(0, PageIcons::connectionState(ActionStateImage(ok ? code : 0)));
    }
  }
  list->setSortingEnabled(true);
  for (int c = 0; c < list->columnCount(); ++c) list->resizeColumnToContents(c);
}

void ConnectionsPage::clearConnections() {
  m_ui->ListViewReports->clear();
  // The buttons are updated explicitly after clearing.
  selectionChanged();
}

void ConnectionsPage::selectionChanged() {
  // Both a current item and a non-empty selection are needed, since the current item can remain
  // while nothing is selected.
  const bool selected = m_ui->ListViewReports->currentItem() && !m_ui->ListViewReports->selectedItems().isEmpty();
  m_ui->DisconnectSelectedBitBtn->setEnabled(selected);
  m_ui->DisconnectAndFilterBitBtn->setEnabled(selected);
}

bool ConnectionsPage::sendForSelected(MessageType type, const QString& refusal) {
  QTreeWidgetItem* row = m_ui->ListViewReports->currentItem();
  if (!mayHandle() || !row) return false;
  BVData req = newRequest(type);
  req.set(Field::ip, Wire(row->text(kIpColumn)));
  req.set(Field::clientPort, Wire(row->text(kPortColumn)));
  // Read before the request, so the message and the search below use the same values.
  const QString ip = row->text(kIpColumn), port = row->text(kPortColumn);
  // A failed send keeps the row; a refusal still removes it.
  if (applyChange(req, refusal.arg(ip, port)) == Change::Failed) return false;
  // The row goes (whatever the engine said: the next refresh shows what it still lists).
  for (int i = 0; i < m_ui->ListViewReports->topLevelItemCount(); ++i) {
    QTreeWidgetItem* r = m_ui->ListViewReports->topLevelItem(i);
    if (r->text(kIpColumn) == ip && r->text(kPortColumn) == port) {
      // Only the first row with that IP and port is removed.
      delete r;
      break;
    }
  }
  selectionChanged();
  return true;
}

void ConnectionsPage::disconnectSelected() {
  sendForSelected(m_messages.connections.disconnect, tr("The connection from %1 port %2 was not closed."));
}

void ConnectionsPage::disconnectAndBan() {
  sendForSelected(m_messages.connections.ban, tr("The address %1 was not added to the IP rules (port %2)."));
}

void ConnectionsPage::disconnectAll() {
  if (!mayHandle()) return;
  QPointer<ConnectionsPage> self(this);
  // self is checked after the modal box before the page is used again.
  if (AskYesNo(host().boxOwner(), QStringLiteral("Do you really want to disconnect all the user(s)?"),
               QStringLiteral("Really disconnect all?")) != kIdYes ||
      !self)
    return;
  // The list is cleared unless the send failed.
  if (applyChange(newRequest(m_messages.connections.disconnectAll), tr("The connections were not closed.")) ==
      Change::Failed)
    return;
  clearConnections();
}

}  // namespace bv::gui
