#include "gui/pages/TFtpServerFrame.h"

#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>

#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/CompressionPage.h"
#include "gui/pages/ConnectionsPage.h"
#include "gui/pages/FilterRulesPage.h"
#include "gui/pages/FtpMessagesPage.h"
#include "gui/pages/FtpOptionsPage.h"
#include "gui/pages/FtpPathsPage.h"
#include "gui/pages/LogSettingsPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/Pictures.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "ui_TFtpServerFrame.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

const char* const kPageTitles[TFtpServerFrame::PageCount] = {"Status", "Paths",   "Users",    "Options",    "Filter",
                                                              "Log",    "Actions", "Messages", "Compression"};

const bool kRegistered = (PageFactory::registerServerFrame(ServerKind::Ftp,
                                                           [](const QString& name, TBVGUIMainForm& main) -> ServerFrame* {
                                                             return new TFtpServerFrame(name, main);
                                                           }),
                          true);

}  // namespace

TFtpServerFrame::TFtpServerFrame(const QString& serverName, TBVGUIMainForm& main)
    : ServerFrame(ServerKind::Ftp, serverName, main), m_ui(std::make_unique<Ui::TFtpServerFrame>()) {
  (void)kRegistered;
  m_ui->setupUi(this);
  m_pages[Status] = new ServerStatusPage(*this);
  m_pages[Paths] = new FtpPathsPage(*this);
  m_pages[Users] = new AccountUsersPage(*this, AccountPageOptions{});
  m_pages[Options] = new FtpOptionsPage(*this);
  m_pages[Filter] = new FilterRulesPage(*this);
  m_pages[Log] = new LogSettingsPage(*this);
  m_pages[Actions] = new ConnectionsPage(*this);
  m_pages[Messages] = new FtpMessagesPage(*this);
  m_pages[Compression] = new CompressionPage(*this);
  const bool super = main.isSuper();
  const QIcon icon = Pictures::icon(Picture::Page, Picture::PageSelected);
  {
    const QSignalBlocker block(m_ui->PageControlFTP);
    for (int p = 0; p < PageCount; ++p) {
      m_ui->PageControlFTP->addTab(m_pages[p], tr(kPageTitles[p]));
      m_pages[p]->setObjectName(QStringLiteral("TabSheet%1FTP").arg(QString::fromLatin1(kPageTitles[p])));
      // A delegated administrator manages only the accounts and their folders.
      const bool shown = super || p == Paths || p == Users;
      m_ui->PageControlFTP->setTabVisible(p, shown);
      if (!shown) continue;
      m_nodes[p] = addPageNode(tr(kPageTitles[p]), p);
      m_nodes[p]->setIcon(0, icon);
    }
    m_ui->PageControlFTP->setCurrentIndex(Paths);
  }
  connect(m_ui->PageControlFTP, &QTabWidget::currentChanged, this, &TFtpServerFrame::pageChanged);
}

TFtpServerFrame::~TFtpServerFrame() {
  // The pages go first, while the frame they ask is whole; nothing they do then sends.
  m_blocked = true;
  m_ui->PageControlFTP->disconnect(this);
  delete m_ui->PageControlFTP;
  m_pages.fill(nullptr);
}

QTabWidget* TFtpServerFrame::pageControl() const { return m_ui->PageControlFTP; }

ServerStatusPage* TFtpServerFrame::statusPage() const { return static_cast<ServerStatusPage*>(m_pages[Status]); }
FtpPathsPage* TFtpServerFrame::pathsPage() const { return static_cast<FtpPathsPage*>(m_pages[Paths]); }
AccountUsersPage* TFtpServerFrame::usersPage() const { return static_cast<AccountUsersPage*>(m_pages[Users]); }
FtpOptionsPage* TFtpServerFrame::optionsPage() const { return static_cast<FtpOptionsPage*>(m_pages[Options]); }
FilterRulesPage* TFtpServerFrame::filterPage() const { return static_cast<FilterRulesPage*>(m_pages[Filter]); }
LogSettingsPage* TFtpServerFrame::logPage() const { return static_cast<LogSettingsPage*>(m_pages[Log]); }
ConnectionsPage* TFtpServerFrame::actionsPage() const { return static_cast<ConnectionsPage*>(m_pages[Actions]); }
FtpMessagesPage* TFtpServerFrame::messagesPage() const { return static_cast<FtpMessagesPage*>(m_pages[Messages]); }
CompressionPage* TFtpServerFrame::compressionPage() const { return static_cast<CompressionPage*>(m_pages[Compression]); }

// ---- main window side ------------------------------------------------------------------

void TFtpServerFrame::blockRequests() {
  ServerFrame::blockRequests();
  m_blocked = true;
}

void TFtpServerFrame::refreshStatus() { statusPage()->refresh(); }

int TFtpServerFrame::currentPageIndex() const { return m_ui->PageControlFTP->currentIndex(); }

void TFtpServerFrame::setCurrentPageIndex(int index) {
  if (index < 0 || index >= PageCount || !m_ui->PageControlFTP->isTabVisible(index)) index = Paths;
  if (index == m_ui->PageControlFTP->currentIndex())
    pageChanged(index);  // showing the page again loads it again
  else
    m_ui->PageControlFTP->setCurrentIndex(index);
}

void TFtpServerFrame::activatePageNode(QTreeWidgetItem* node) {
  if (!node) return;
  setCurrentPageIndex(node->data(0, TBVGUIMainForm::kPageIndexRole).toInt());
}

void TFtpServerFrame::shownByMainWindow() {
  if (ServerPage* p = m_pages[static_cast<std::size_t>(currentPageIndex())]) p->initialize();
}

void TFtpServerFrame::refreshActivePage() {
  if (m_blocked) return;
  if (ServerPage* p = m_pages[static_cast<std::size_t>(currentPageIndex())]) p->refreshActivePage();
}

// The page changed: put the tree in step and load the page shown.
void TFtpServerFrame::pageChanged(int index) {
  if (m_silent > 0 || index < 0 || m_blocked) return;
  if (index != m_lastPage && TheAdminClient().IsBusy()) {
    // No page change while a request is running.
    ++m_silent;
    m_ui->PageControlFTP->setCurrentIndex(m_lastPage);
    --m_silent;
    return;
  }
  m_lastPage = index;
  TBVGUIMainForm& main = mainWindow();
  if (serverNode() && m_nodes[static_cast<std::size_t>(index)] && !main.treeSyncBusy && !main.pageSyncBusy) {
    main.pageSyncBusy = true;
    main.treeView()->setCurrentItem(m_nodes[static_cast<std::size_t>(index)]);
    main.pageSyncBusy = false;
  }
  m_pages[static_cast<std::size_t>(index)]->initialize();
}

// ---- pages' host ---------------------------------------------------------------------------

void TFtpServerFrame::scopeRequest(BVData& req) const { req.set(Field::serverName, Wire(serverName())); }

bool TFtpServerFrame::exchange(const BVData& req, BVData& resp, bool quiet) {
  if (m_blocked) return false;
  QPointer<TFtpServerFrame> self(this);
  if (TheAdminClient().Execute(req, resp)) return true;
  if (!quiet && self) reportEngineFailure();
  return false;
}

bool TFtpServerFrame::adminIsSuper() const { return mainWindow().isSuper(); }

QWidget* TFtpServerFrame::boxOwner() const { return &mainWindow(); }

void TFtpServerFrame::reportClients(bool hasClients) { mainWindow().reportServerClients(hasClients); }

void TFtpServerFrame::serverStopped() {
  if (actionsPage()) actionsPage()->clearConnections();
}

void TFtpServerFrame::serverRemoved() { announceRemoved(); }

void TFtpServerFrame::restartAfterChange() { statusPage()->confirmAndRestart(); }

}  // namespace bv::gui
