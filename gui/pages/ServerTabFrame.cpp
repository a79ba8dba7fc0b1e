/*
 * Implements the tab frame shared by the server kinds: it holds the pages placed in a QTabWidget,
 * keeps a tree node for each shown page in step with the current tab, and serves as every page's
 * ServerPageHost. installPages must run before the tabs work; until then the index methods answer
 * -1 or do nothing. A page change loads the page now shown, and a change is undone while the admin
 * client is busy. Once m_blocked is set, by blockRequests or the destructor, exchanges answer
 * false and page changes and polls are ignored.
 */
#include "gui/pages/ServerTabFrame.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>

#include "gui/pages/ServerStatusPage.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/Pictures.h"
#include "gui/shell/TBVGUIMainForm.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

ServerTabFrame::ServerTabFrame(ServerKind kind, const QString& serverName, TBVGUIMainForm& main)
    : ServerFrame(kind, serverName, main) {}

ServerTabFrame::~ServerTabFrame() {
  // The pages go first, while the frame they ask is whole; nothing they do then sends.
  m_blocked = true;
  if (m_tabs) {
    // Disconnecting first keeps currentChanged signals from reaching pageChanged while the tabs
    // are deleted.
    m_tabs->disconnect(this);
    delete m_tabs;
  }
  // The tab widget owned the pages and freed them with itself, so the pointers here are only
  // cleared.
  m_pages.clear();
  m_status = nullptr;
}

void ServerTabFrame::installPages(QTabWidget* tabs, const std::vector<PageEntry>& pages, ServerStatusPage* status,
                                  int openingPage) {
  m_tabs = tabs;
  m_status = status;
  m_openingPage = m_lastPage = openingPage;
  const bool super = mainWindow().isSuper();
  const QIcon icon = Pictures::icon(Picture::Page, Picture::PageSelected);
  {
    // Signals are blocked while tabs are added and the opening one chosen, so pageChanged loads no
    // page during setup.
    const QSignalBlocker block(m_tabs);
    for (const PageEntry& e : pages) {
      // Tabs are only appended here, so this equals the tab's index; m_nodes grows in step, with
      // null for hidden pages, so pageNode answers null for them.
      const int index = static_cast<int>(m_pages.size());
      m_pages.push_back(e.page);
      m_nodes.push_back(nullptr);
      m_tabs->addTab(e.page, tr(e.title));
      // A page shows when its entry asks for it and the administrator is super or the page is
      // delegated; a hidden page still gets a tab, only hidden.
      const bool shown = e.shown && (super || e.delegated);
      m_tabs->setTabVisible(index, shown);
      if (!shown) continue;
      m_nodes.back() = addPageNode(tr(e.title), index);
      m_nodes.back()->setIcon(0, icon);
    }
    m_tabs->setCurrentIndex(openingPage);
  }
  connect(m_tabs, &QTabWidget::currentChanged, this, &ServerTabFrame::pageChanged);
}

ServerPage* ServerTabFrame::page(int index) const {
  return index >= 0 && index < pageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

QTreeWidgetItem* ServerTabFrame::pageNode(int index) const {
  return index >= 0 && index < pageCount() ? m_nodes[static_cast<std::size_t>(index)] : nullptr;
}

// ---- main window side ------------------------------------------------------------------

void ServerTabFrame::blockRequests() {
  ServerFrame::blockRequests();
  m_blocked = true;
}

void ServerTabFrame::refreshStatus() {
  if (m_status) m_status->refresh();
}

int ServerTabFrame::currentPageIndex() const { return m_tabs ? m_tabs->currentIndex() : -1; }

void ServerTabFrame::setCurrentPageIndex(int index) {
  if (!m_tabs) return;
  // An out-of-range or hidden index falls back to the opening page: -1 or a hidden tab's index
  // both open it.
  if (index < 0 || index >= pageCount() || !m_tabs->isTabVisible(index)) index = m_openingPage;
  if (index == m_tabs->currentIndex())
    pageChanged(index);  // showing the page again loads it again
  else
    m_tabs->setCurrentIndex(index);
}

void ServerTabFrame::activatePageNode(QTreeWidgetItem* node) {
  if (!node) return;
  setCurrentPageIndex(node->data(0, TBVGUIMainForm::kPageIndexRole).toInt());
}

void ServerTabFrame::shownByMainWindow() {
  if (ServerPage* p = page(currentPageIndex())) p->initialize();
}

void ServerTabFrame::refreshActivePage() {
  if (m_blocked) return;
  if (ServerPage* p = page(currentPageIndex())) p->refreshActivePage();
}

// The page changed: put the tree in step and load the page shown.
void ServerTabFrame::pageChanged(int index) {
  // m_silent above zero marks the frame's own revert below, which must not load anything; -1 comes
  // when the tab widget has no current tab.
  if (m_silent > 0 || index < 0 || m_blocked) return;
  if (index != m_lastPage && TheAdminClient().IsBusy()) {
    // No page change while a request is running.
    ++m_silent;
    // Going back emits currentChanged again, which the counter turns away.
    m_tabs->setCurrentIndex(m_lastPage);
    --m_silent;
    return;
  }
  m_lastPage = index;
  TBVGUIMainForm& main = mainWindow();
  // pageSyncBusy is raised around the tree change so the main window can tell the change came from
  // this frame; no tree change is made while either sync flag is already set.
  if (serverNode() && pageNode(index) && !main.treeSyncBusy && !main.pageSyncBusy) {
    main.pageSyncBusy = true;
    main.treeView()->setCurrentItem(pageNode(index));
    main.pageSyncBusy = false;
  }
  if (ServerPage* p = page(index)) p->initialize();
}

// ---- pages' host ---------------------------------------------------------------------------

void ServerTabFrame::scopeRequest(BVData& req) const { req.set(Field::serverName, Wire(serverName())); }

bool ServerTabFrame::exchange(const BVData& req, BVData& resp, bool quiet) {
  // A blocked frame answers false without sending, which sendOnce treats as a failed exchange.
  if (m_blocked) return false;
  QPointer<ServerTabFrame> self(this);
  if (TheAdminClient().Execute(req, resp)) return true;
  // The failure path runs only for an exchange that is not quiet, and only while the frame still
  // exists after Execute.
  if (!quiet && self) reportEngineFailure();
  return false;
}

bool ServerTabFrame::adminIsSuper() const { return mainWindow().isSuper(); }

QWidget* ServerTabFrame::boxOwner() const { return &mainWindow(); }

void ServerTabFrame::reportClients(bool hasClients) { mainWindow().reportServerClients(hasClients); }

void ServerTabFrame::serverRemoved() { announceRemoved(); }

void ServerTabFrame::restartAfterChange() {
  QPointer<ServerStatusPage> status(m_status);
  // status is checked again after confirmAndRestart because its question box or exchanges may free
  // the page; only NotStarted gets the not-started box here, with no stored text.
  if (status && status->confirmAndRestart() == ServerStatusPage::RestartOutcome::NotStarted && status)
    status->reportNotStarted();
}

void ServerTabFrame::reportStoredNotStarted(const QString& stored) {
  // Does nothing when no Status page was installed.
  if (m_status) m_status->reportNotStarted(stored);
}

}  // namespace bv::gui
