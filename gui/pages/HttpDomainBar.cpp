/*
 * Holds the domain list and m_selected, and take() is the only place m_selected is set: it records
 * the name, sets the shortened label and highlights the row with list signals blocked. rowChosen()
 * is the path by which a click, selectIndex or an add or remove changes the selection and emits
 * domainSwitched. setDomains refills without emitting. addDomain and removeDomain ask the engine
 * first and change the list only after it agrees. m_switching keeps nested choices out while the
 * domainSwitched handlers run.
 */
#include "gui/pages/HttpDomainBar.h"

#include <QPointer>
#include <QSignalBlocker>

#include "engine/shell/SharedNames.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/MessageText.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_HttpDomainBar.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// The label shows the name shortened by ShortenText to this length; the tooltip carries the full
// name.
constexpr int kShownNameLength = 26;
constexpr int kListRows = 3;

}  // namespace

HttpDomainBar::HttpDomainBar(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpDomainBar>()) {
  m_ui->setupUi(this);
  QListWidget* list = m_ui->DomainsListView;
  // Domains run down in columns, three rows high, and wrap sideways.
  list->setFlow(QListView::TopToBottom);
  list->setWrapping(true);
  list->setResizeMode(QListView::Adjust);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSpacing(1);
  // Fits three rows: each row is the font height plus 6 pixels, plus both frame borders and 4 more
  // pixels.
  list->setFixedHeight(kListRows * (list->fontMetrics().height() + 6) + 2 * list->frameWidth() + 4);
  // Clicks reach rowChosen through this signal; code that sets the row itself blocks the signal
  // first.
  connect(list, &QListWidget::currentRowChanged, this, &HttpDomainBar::rowChosen);
  connect(m_ui->AddDomainButton, &QPushButton::clicked, this, &HttpDomainBar::addDomain);
  connect(m_ui->RemoveDomainButton, &QPushButton::clicked, this, &HttpDomainBar::removeDomain);
}

HttpDomainBar::~HttpDomainBar() = default;

int HttpDomainBar::selectedIndex() const {
  // Returns -1 when nothing is selected or the selected name is not listed with exactly this case.
  const auto found = m_ui->DomainsListView->findItems(m_selected, Qt::MatchExactly | Qt::MatchCaseSensitive);
  return m_selected.isEmpty() || found.isEmpty() ? -1 : m_ui->DomainsListView->row(found.front());
}

QStringList HttpDomainBar::domains() const {
  QStringList out;
  for (int i = 0; i < m_ui->DomainsListView->count(); ++i) out << m_ui->DomainsListView->item(i)->text();
  return out;
}

void HttpDomainBar::take(const QString& name) {
  m_selected = name;
  m_ui->CurrentDomainLabel->setText(ShortenText(name, kShownNameLength, false));
  m_ui->CurrentDomainLabel->setToolTip(name);
  // Without the blocker, setCurrentRow would call rowChosen back; a row of -1 just clears the
  // highlight.
  const QSignalBlocker block(m_ui->DomainsListView);
  m_ui->DomainsListView->setCurrentRow(selectedIndex());
}

void HttpDomainBar::setDomains(const QStringList& domains) {
  {
    const QSignalBlocker block(m_ui->DomainsListView);
    m_ui->DomainsListView->clear();
    m_ui->DomainsListView->addItems(domains);
  }
  // The domain selected before, while it is listed; else the last one.
  take(domains.contains(m_selected) ? m_selected : domains.isEmpty() ? QString() : domains.last());
}

void HttpDomainBar::selectIndex(int index) {
  // Out-of-range indexes are ignored; others pass through rowChosen's guards and may emit.
  if (index >= 0 && index < m_ui->DomainsListView->count()) rowChosen(index);
}

void HttpDomainBar::rowChosen(int row) {
  // m_switching stops a choice made from inside a domainSwitched handler, and from the frame while
  // it has set switching.
  if (m_switching || !mayHandle() || row < 0 || row >= m_ui->DomainsListView->count()) return;
  const QString name = m_ui->DomainsListView->item(row)->text();
  // Choosing the domain already selected emits nothing.
  if (name == m_selected) return;
  m_switching = true;
  take(name);
  // A handler of domainSwitched may destroy the bar, so m_switching is only reset while the bar
  // still exists.
  QPointer<HttpDomainBar> self(this);
  emit domainSwitched();
  if (self) m_switching = false;
}

bool HttpDomainBar::mayChangeDomains() {
  if (!mayHandle()) return false;
  // Super administrators pass. Anyone else gets an error box naming their login user, or no name
  // when there is no login data.
  if (host().adminIsSuper()) return true;
  const LoginData* login = TheAdminClient().loginData();
  ShowGuiErrorBox(QStringLiteral("This operation is not supported for the user:") +
                  (login ? QString::fromStdString(login->Username) : QString()) + QStringLiteral("."));
  return false;
}

void HttpDomainBar::addDomain() {
  if (!mayChangeDomains()) return;
  QPointer<HttpDomainBar> self(this);
  const QString name = AskName(QStringLiteral("Enter new web domain"), false, true, true, true, true);
  // The name dialog may outlive the bar, hence the pointer check; an empty name means nothing was
  // entered.
  if (!self || name.isEmpty()) return;
  // For example, "Shop" is refused here when "shop" is listed, and the engine is never asked.
  if (!m_ui->DomainsListView->findItems(name, Qt::MatchFixedString).isEmpty()) {  // ignoring case
    ShowInfoBox(QStringLiteral("The domain %1 already exists. Please either delete or modify it.").arg(name));
    return;
  }
  BVData req = newRequest(MessageType::ADD_HTTP_DOMAIN);
  req.set(Field::domainName, Wire(name));
  // A domain the engine did not add is not listed.
  if (applyChange(req, tr("The domain %1 was not added.").arg(name)) != Change::Done || !self) return;
  {
    const QSignalBlocker block(m_ui->DomainsListView);
    m_ui->DomainsListView->addItem(name);
  }
  // The new domain is the last row; rowChosen selects it and emits domainSwitched.
  rowChosen(m_ui->DomainsListView->count() - 1);
}

void HttpDomainBar::removeDomain() {
  if (!mayChangeDomains()) return;
  // Removal needs both a selected name and a highlighted row.
  if (m_selected.isEmpty() || m_ui->DomainsListView->selectedItems().isEmpty()) {
    ShowInfoBox(QStringLiteral("Please select a domain from the list view first."));
    return;
  }
  if (m_selected.compare(NameText(shell::names::kDefaultName), Qt::CaseInsensitive) == 0) {
    ShowInfoBox(QStringLiteral("The default domain is not allowed to be deleted."));
    return;
  }
  QPointer<HttpDomainBar> self(this);
  const QString gone = m_selected;
  if (AskYesNo(nullptr, QStringLiteral("Do you really want to delete the domain %1 ?").arg(gone),
               QStringLiteral("Really delete the domain?")) != kIdYes ||
      !self)
    return;
  BVData req = newRequest(MessageType::DELETE_HTTP_DOMAIN);
  req.set(Field::domainName, Wire(gone));
  if (applyChange(req, tr("The domain %1 was not removed.").arg(gone)) != Change::Done || !self) return;
  // The row is found by name after the engine has agreed, so it is the removed domain's current
  // position.
  const int row = selectedIndex();
  {
    const QSignalBlocker block(m_ui->DomainsListView);
    delete m_ui->DomainsListView->takeItem(row);
  }
  // Another domain takes its place (the next one, else the one before), so the pages
  // never go on naming a domain that is gone.
  const int count = m_ui->DomainsListView->count();
  if (count > 0) {
    // For example, in A, B, C, removing B (row 1) leaves 2 rows and selects C at row 1. Removing C
    // (row 2) selects B at row 1.
    rowChosen(row < count ? row : count - 1);
    return;
  }
  // rowChosen needs a row, so when the last domain is gone the name is cleared and the signal is
  // sent here.
  take(QString());
  emit domainSwitched();
}

}  // namespace bv::gui
