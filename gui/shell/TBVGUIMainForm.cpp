/*
 * Implements the main window: a splitter with a tree on the left and tabs on the right. The tabs
 * are three fixed pages (one for delegated administrators), then one ServerFrame per engine
 * server, and the tree's top-level items stay in the same order as the tabs. InitialLoad asks the
 * engine for the whole state and rebuilds the server tabs. Tab changes and tree choices are
 * mirrored into each other under pageSyncBusy and treeSyncBusy, so neither echoes the other. A
 * timer polls status and may reload. Closing either hides to the tray or saves options and emits
 * closedForGood. Engine calls can wait in nested loops, hence the QPointer self checks after them.
 */
#include "gui/shell/TBVGUIMainForm.h"

#include <QApplication>
#include <QCursor>
#include <QCloseEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSessionManager>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>

#include "engine/shell/StoreJournal.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/AdminPage.h"
#include "gui/shell/GUIOptions.h"
#include "gui/shell/MessageText.h"
#include "gui/shell/OpenDialog.h"
#include "gui/shell/Pictures.h"
#include "gui/shell/ServerFrame.h"
#include "gui/shell/TFolderSelectionForm.h"
#include "gui/shell/TNameForm.h"
#include "gui/shell/TsxTrayIcon.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::gui {

QPointer<TBVGUIMainForm> BVGUIMainForm;

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

constexpr const char* kOptionsSection = "MainWindow";
constexpr const char* kFailedText = "Brisvel Server failed to connect to engine service!";
constexpr const char* kHelpUrl = "https://www.quillmark.example/brisvel/help/";
constexpr const char* kWebSiteUrl = "https://www.quillmark.example/";
constexpr const char* kBugReportUrl = "mailto:bugs@quillmark.example?subject=Brisvel%20Server%20bug%20report";
constexpr const char* kFeedbackUrl = "mailto:feedback@quillmark.example?subject=Brisvel%20Server%20feedback";
constexpr int kLeftPanelWidth = 160;
// The minimum width is larger while the tree panel is shown; see updateMinimumSize.
constexpr int kMinWidth = 676, kMinWidthWithPanel = 780, kMinHeight = 544;
// What a desktop adds around the client area (borders, title bar), kept free when the
// window is fitted into the screen.
constexpr QSize kFrameAllowance(16, 48);
// Seconds between status polls; timerTick counts them from the elapsed ticks.
constexpr int kPollSeconds = 6;
// Seconds between automatic reloads while Auto Refresh is on.
constexpr int kReloadSeconds = 300;


// Prefixes the kind and shortens the caption to kTabCaptionLength; addServerTab puts the full name
// in the tab's tooltip.
QString tabCaption(ServerKind kind, const QString& name) {
  return ShortenText((kind == ServerKind::Ftp ? QStringLiteral("FTP - ") : QStringLiteral("HTTP - ")) + name,
                     TBVGUIMainForm::kTabCaptionLength, true);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction

TBVGUIMainForm::TBVGUIMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("TBVGUIMainForm"));
  setWindowTitle(QString::fromLatin1(kProgramTitle));
  setWindowIcon(Pictures::icon(Picture::TrayIdle));
  // Order matters. buildWindow makes the tree and splitter that the left-panel action toggles.
  // LoadOptions sets the checkable actions that buildMenus creates and calls toggleLeftPanel, so
  // both must come first.
  buildWindow();
  buildMenus();
  m_trayIcon = new TsxTrayIcon(this);
  makeFixedPages();
  LoadOptions();
  m_timer.setInterval(kTimerIntervalMs);
  connect(&m_timer, &QTimer::timeout, this, &TBVGUIMainForm::timerTick);
  // OpenDialog reports each dialog here, and null when it closes. While one is open, the tray's
  // Close Connection stays disabled, and RestoreFromTray brings m_activeDialog forward.
  OpenDialog::setListener([this](QDialog* d) {
    m_activeDialog = d;
    SetCloseConnectionEnabled(d == nullptr);
  });
  // End of the desktop session: leave without questions.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    // m_exitNow makes closeEvent accept at once, skipping the tray hiding and the leave questions.
    m_exitNow = true;
    close();
  });
}

TBVGUIMainForm::~TBVGUIMainForm() {
  if (!m_closedForGood) {
    // Freed without closing (tests, the end of the program): keep the settings.
    m_closedForGood = true;
    m_timer.stop();
    SaveOptions();
    StorePlacement();
  }
  // The tree and tabs are destroyed as children after this body. Detaching the listener and
  // blocking their signals keeps later dialogs, currentChanged and currentItemChanged from
  // reaching a half-destroyed window.
  OpenDialog::setListener(nullptr);
  // The children go next; their tree nodes and tabs must not call back meanwhile.
  m_tree->blockSignals(true);
  m_pages->blockSignals(true);
}

void TBVGUIMainForm::buildWindow() {
  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_splitter->setObjectName(QStringLiteral("MainSplitter"));
  m_tree = new QTreeWidget(m_splitter);
  m_tree->setObjectName(QStringLiteral("MainTreeView"));
  m_tree->setHeaderHidden(true);
  m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tree->setMinimumWidth(120);
  m_pages = new QTabWidget(m_splitter);
  m_pages->setObjectName(QStringLiteral("PageControlServer"));
  m_pages->setUsesScrollButtons(true);
  m_pages->setDocumentMode(false);
  m_splitter->addWidget(m_tree);
  m_splitter->addWidget(m_pages);
  // Extra width goes to the tabs; the tree keeps its width.
  m_splitter->setStretchFactor(0, 0);
  m_splitter->setStretchFactor(1, 1);
  // Neither pane can be dragged down to zero width.
  m_splitter->setChildrenCollapsible(false);
  m_splitter->setSizes({kLeftPanelWidth, 600});
  setCentralWidget(m_splitter);

  m_status0 = new QLabel;
  m_status0->setAlignment(Qt::AlignCenter);
  m_status1 = new QLabel;
  m_status1->setAlignment(Qt::AlignCenter);
  statusBar()->addWidget(m_status0, 1);
  statusBar()->addWidget(m_status1, 1);

  // These two connections link tabs and tree; the handlers use the sync flags so each change is
  // not echoed back.
  connect(m_pages, &QTabWidget::currentChanged, this, &TBVGUIMainForm::pageControlServerCurrentChanged);
  connect(m_tree, &QTreeWidget::currentItemChanged, this, &TBVGUIMainForm::mainTreeViewChange);
}

// Looks up an action by the object name buildMenus gave it; null if there is no action of that
// name.
QAction* TBVGUIMainForm::action(const char* name) const {
  return findChild<QAction*>(QString::fromLatin1(name));
}

void TBVGUIMainForm::buildMenus() {
  // Adds an action, names it for action(), sets the optional shortcut and connects triggered to
  // slot. The slot may take the checked bool, as the checkable entries do.
  auto add = [this](QMenu* menu, const char* name, const QString& text, auto slot,
                    QKeySequence key = {}) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = menuBar()->addMenu(tr("&File"));
  add(file, "NewFTPServerFileMenu", tr("New &FTP Server"), [this] { addFtpServer(); },
      QKeySequence::New);
  add(file, "NewWebHTTPServerFileMenu", tr("New &Web/HTTP Server"), [this] { addHttpServer(); },
      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  file->addSeparator();
  add(file, "FileCloseMenu", tr("&Close Connection"), [this] { closeConnection(); }, QKeySequence::Quit);

  QMenu* options = menuBar()->addMenu(tr("&Options"));
  m_showLeftPanel = add(options, "ShowTreeViewEditMenu", tr("Show Left &Panel"),
                        [this](bool on) { toggleLeftPanel(on); }, QKeySequence(Qt::Key_F9));
  m_showLeftPanel->setCheckable(true);
  m_versionCheckOnConnect = add(options, "NewVersionCheckConnectMenu", tr("&New Version Check on Connect"),
                                [this](bool on) { m_autoUpgradeCheck = on; });
  m_versionCheckOnConnect->setCheckable(true);
  // A manual check passes true to the hook; the check made after InitialLoad passes false.
  QAction* checkNow = add(options, "CheckforNewerVersionNowMenu", tr("Check for Newer &Version Now!"), [this] {
    m_manualUpgradeCheck = true;
    if (auto& check = PageFactory::hooks().checkEngineVersion) check(m_engineVersion, true);
  });
  m_autoRefreshMenu = add(options, "AutoRefreshGUIMenu", tr("&Auto Refresh GUI Every 5 mins"),
                          [this](bool on) { m_autoRefreshGui = on; });
  m_autoRefreshMenu->setCheckable(true);
  // Both version-check entries are disabled when no checkEngineVersion hook is installed; Tips and
  // About follow the same rule below.
  const bool canCheck = static_cast<bool>(PageFactory::hooks().checkEngineVersion);
  checkNow->setEnabled(canCheck);
  m_versionCheckOnConnect->setEnabled(canCheck);

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  add(help, "ContentsMenu", tr("&Help Contents"), [this] { showHelpContents(); }, QKeySequence::HelpContents);
  add(help, "QuillmarkWebSiteMenu", tr("Quillmark &Web Site"),
      [] { OpenInBrowser(QString::fromLatin1(kWebSiteUrl)); });
  add(help, "SendBugReportMenu", tr("Send &Bug Report"), [] { OpenInBrowser(QString::fromLatin1(kBugReportUrl)); });
  add(help, "SendFeedbackMenu", tr("Send &Feedback"), [] { OpenInBrowser(QString::fromLatin1(kFeedbackUrl)); });
  help->addSeparator();
  QAction* tips = add(help, "TipsMenu", tr("Show &Tips"), [this] {
    if (auto& show = PageFactory::hooks().showTips) show(this);
  });
  QAction* about = add(help, "AboutMenu", tr("&About Brisvel Server"), [this] {
    if (auto& show = PageFactory::hooks().showAbout) show(this);
  }, QKeySequence(Qt::Key_F12));
  tips->setEnabled(static_cast<bool>(PageFactory::hooks().showTips));
  about->setEnabled(static_cast<bool>(PageFactory::hooks().showAbout));

  // The tray's context menu; buildTray attaches it when the icon is placed.
  m_trayMenu = new QMenu(this);
  QAction* restore = m_trayMenu->addAction(tr("&Restore Window"));
  restore->setObjectName(QStringLiteral("RestoreWindowTray"));
  connect(restore, &QAction::triggered, this, &TBVGUIMainForm::RestoreFromTray);
  m_closeConnectionTray = m_trayMenu->addAction(tr("&Close Connection"));
  m_closeConnectionTray->setObjectName(QStringLiteral("CloseConnectionTray"));
  m_closeConnectionTray->setToolTip(tr("Shuts down the GUI"));
  connect(m_closeConnectionTray, &QAction::triggered, this, &TBVGUIMainForm::closeConnection);
}

void TBVGUIMainForm::makeFixedPages() {
  struct Fixed {
    FixedPage page;
    QString title;
  };
  // This order fixes the indices shared by tabs and top-level tree items: Server Manager at 0,
  // Cache at 1, Dynamic DNS at 2. removeServerTabs and mainTreeViewChange rely on it.
  const Fixed fixed[] = {{FixedPage::ServerManager, tr("Server Manager")},
                         {FixedPage::Cache, tr("Cache")},
                         {FixedPage::DynamicDns, tr("Dynamic DNS")}};
  const QIcon icon = Pictures::icon(Picture::Page, Picture::PageSelected);
  for (const Fixed& f : fixed) {
    AdminPage* page = PageFactory::makeFixedPage(f.page, *this);
    const int index = m_pages->addTab(page, f.title);
    auto* node = new QTreeWidgetItem(m_tree, QStringList(f.title));
    node->setIcon(0, icon);
    // The node keeps its tab index, so choosing the node selects that tab.
    node->setData(0, kFixedPageRole, index);
    if (f.page == FixedPage::ServerManager) m_serverManager = qobject_cast<ServerManagerPage*>(page);
    if (f.page == FixedPage::Cache) m_cachePage = page;
    if (f.page == FixedPage::DynamicDns) m_dynDnsPage = page;
  }
  Q_ASSERT(m_serverManager);
}

// ---------------------------------------------------------------------------------------
// Full load and server tabs

bool TBVGUIMainForm::InitialLoad() {
  // Fetches the whole state in one INITIALIZE request; reloadFromTimer calls this again for a full
  // reload.
  BVData req(MessageType::INITIALIZE, true), resp(MessageType::INITIALIZE, false);
  QPointer<TBVGUIMainForm> self(this);
  const bool ok = TheAdminClient().Execute(req, resp);
  // The window may be deleted while Execute waits; if so, nothing of it may be touched.
  if (!self) return false;
  if (!ok) {
    // A failed load closes at once, without the tray or leave questions.
    m_exitNow = m_closeRequested = true;
    close();
    return false;
  }
  m_ftpServerNames = FieldList(resp, Field::ftpServerNameList);
  m_httpServerNames = FieldList(resp, Field::httpServerNameList);
  m_engineVersion = std::string(resp.get(Field::engineVersion));
  if (m_serverManager) m_serverManager->setAdminEndpoint(FieldText(resp, Field::adminServerIP), FieldText(resp, Field::adminServerPort));
  m_status0->setText(FieldText(resp, Field::IPStatusString));
  if (const LoginData* login = TheAdminClient().loginData())
    m_status1->setText(tr("Connected to %1:%2 as %3")
                           .arg(QString::fromStdString(login->IP), QString::fromStdString(login->Port),
                                QString::fromStdString(login->Username)));
  // Must be set before removeServerTabs, which trims the fixed pages for non-super administrators.
  m_isSuper = resp.getBool(Field::adminIsSuper);

  // While the tabs are rebuilt, treeSyncBusy keeps the new nodes from switching pages.
  treeSyncBusy = true;
  removeServerTabs();
  for (const QString& name : m_ftpServerNames) addServerTab(ServerKind::Ftp, name);
  for (const QString& name : m_httpServerNames) addServerTab(ServerKind::Http, name);
  treeSyncBusy = false;
  pageSyncBusy = false;
  // New frames start suspended; only now that every tab exists may they send requests.
  SetFramesSuspended(false);

  if (m_autoUpgradeCheck) {
    m_manualUpgradeCheck = false;
    if (auto& check = PageFactory::hooks().checkEngineVersion) check(m_engineVersion, false);
  }
  if (m_serverManager) m_serverManager->setSuperAdmin(m_isSuper);
  // Adding servers is left to super administrators, in the menu as on the Server Manager page.
  for (QAction* a : {action("NewFTPServerFileMenu"), action("NewWebHTTPServerFileMenu")}) a->setEnabled(m_isSuper);
  return true;
}

void TBVGUIMainForm::removeServerTabs() {
  // Blocked so that the removals below do not run the change handler and its leave checks.
  const QSignalBlocker block(m_pages);
  if (!m_isSuper && !m_fixedPagesTrimmed) {
    // Delegated administrators get neither the Cache nor the Dynamic DNS page.
    for (AdminPage* page : {m_dynDnsPage.data(), m_cachePage.data()}) {
      if (!page) continue;
      // The index is taken before each removal, and the top-level tree item at that index is the
      // page's node, because tree and tabs share their order. This trim happens once per window.
      const int index = m_pages->indexOf(page);
      delete m_tree->topLevelItem(index);
      m_pages->removeTab(index);
      delete page;
    }
    m_fixedPagesTrimmed = true;
  }
  // Server tabs start right after the fixed pages: at 1 once trimmed, otherwise at 3. Removal runs
  // from the end so the lower indices stay valid.
  const int first = m_fixedPagesTrimmed ? 1 : 3;
  for (int i = m_pages->count() - 1; i >= first; --i) {
    QWidget* w = m_pages->widget(i);
    // Blocked before deletion, so none of the frame's loaders sends anything while it is torn
    // down.
    if (auto* frame = qobject_cast<ServerFrame*>(w)) frame->blockRequests();
    m_pages->removeTab(i);
    delete w;
  }
  // Keeps the remembered index inside the shorter tab list; with only the Server Manager left, it
  // becomes 0.
  m_lastPageIndex = std::min(m_lastPageIndex, m_pages->count() - 1);
}

ServerFrame* TBVGUIMainForm::AddFtpServerTab(const QString& name) { return addServerTab(ServerKind::Ftp, name); }
ServerFrame* TBVGUIMainForm::AddHttpServerTab(const QString& name) { return addServerTab(ServerKind::Http, name); }

ServerFrame* TBVGUIMainForm::addServerTab(ServerKind kind, const QString& name) {
  const QSignalBlocker block(m_pages);
  // The frame's constructor adds its own tree node through addServerNode, so the tab and the node
  // are appended together and stay in the same order.
  ServerFrame* frame = PageFactory::makeServerFrame(kind, name, *this);
  const int index = m_pages->addTab(frame, tabCaption(kind, name));
  m_pages->setTabToolTip(index, name);
  return frame;
}

QTreeWidgetItem* TBVGUIMainForm::addServerNode(ServerFrame* frame) {
  const bool ftp = frame->kind() == ServerKind::Ftp;
  auto* node = new QTreeWidgetItem(
      m_tree, QStringList((ftp ? QStringLiteral("FTP - ") : QStringLiteral("HTTP - ")) + frame->serverName()));
  node->setIcon(0, Pictures::icon(ftp ? Picture::ServerFtp : Picture::ServerWeb));
  node->setToolTip(0, node->text(0));  // the narrow panel cuts long names
  // mainTreeViewChange reads this pointer back, both for the server node and for the parent of its
  // page nodes.
  node->setData(0, kFramePointerRole, QVariant::fromValue(static_cast<QObject*>(frame)));
  return node;
}

ServerFrame* TBVGUIMainForm::frameAt(int tabIndex) const {
  // Null for a fixed page or an out-of-range index.
  return qobject_cast<ServerFrame*>(m_pages->widget(tabIndex));
}

void TBVGUIMainForm::SetFramesSuspended(bool value) {
  for (int i = m_pages->count() - 1; i >= firstServerTab(); --i)
    if (ServerFrame* f = frameAt(i)) f->setSuspended(value);
}

QString TBVGUIMainForm::adminServerIP() const {
  return m_serverManager ? m_serverManager->adminServerIP() : QString();
}

void TBVGUIMainForm::addFtpServer() { addServer(ServerKind::Ftp); }
void TBVGUIMainForm::addHttpServer() { addServer(ServerKind::Http); }

void TBVGUIMainForm::addServer(ServerKind kind) {
  const bool ftp = kind == ServerKind::Ftp;
  // An empty result is taken as a cancel.
  const QString name = AskName(ftp ? tr("Enter FTP Server Name") : tr("Enter Web (HTTP) Server Name"),
                               false, true, false, false, false);
  if (name.isEmpty()) return;
  const MessageType type = ftp ? MessageType::ADD_NEW_FTP_SERVER : MessageType::ADD_NEW_HTTP_SERVER;
  BVData req(type, true), resp(type, false);
  req.set(Field::serverName, name.toStdString());
  QPointer<TBVGUIMainForm> self(this);
  const bool ok = TheAdminClient().Execute(req, resp);
  // The window changes only if the engine accepted the name.
  if (!self || !ok) return;
  addServerTab(kind, name);
  // The new frame is made suspended like every other frame, so it is released here.
  SetFramesSuspended(false);
  // Shows the new last tab without the change handler, then loads it explicitly.
  setPageSilently(m_pages->count() - 1);
  pageControlServerChange();
  if (self && m_serverManager) m_serverManager->refreshAdminView();
}

// Queued, so the removal runs only after the caller's handler has returned.
void TBVGUIMainForm::postServerRemoved(ServerKind kind, const QString& name) {
  // The frame may be gone by the time this runs: the call carries its own copy.
  QMetaObject::invokeMethod(this, [this, kind, name] { serverRemoved(kind, name); }, Qt::QueuedConnection);
}

void TBVGUIMainForm::serverRemoved(ServerKind kind, const QString& name) {
  for (int i = m_pages->count() - 1; i >= firstServerTab(); --i) {
    ServerFrame* f = frameAt(i);
    // Names match case-insensitively; for example, "Main" removes the tab of "MAIN".
    if (!f || f->kind() != kind || f->serverName().compare(name, Qt::CaseInsensitive) != 0) continue;
    f->blockRequests();
    const bool wasShown = m_pages->currentIndex() == i;
    {
      // The removal happens with signals blocked, so neither the change handler nor confirmLeave
      // runs. The frame's destructor deletes its tree node.
      const QSignalBlocker blockPages(m_pages);
      const QSignalBlocker blockTree(m_tree);
      m_pages->removeTab(i);
      delete f;
    }
    // Syncs the remembered index and the tree to whichever tab Qt made current; the new tab is
    // loaded only if the removed one was on display.
    m_lastPageIndex = m_pages->currentIndex();
    selectTreeNode(m_tree->topLevelItem(m_lastPageIndex));
    if (wasShown) pageControlServerChange();  // the tab that comes forward is loaded
    return;
  }
}

// ---------------------------------------------------------------------------------------
// Pages and tree

void TBVGUIMainForm::setPageSilently(int index) {
  // Changes the tab without currentChanged and records it as the last page, which later real
  // changes compare against.
  const QSignalBlocker block(m_pages);
  m_pages->setCurrentIndex(index);
  m_lastPageIndex = m_pages->currentIndex();
}

// OnChanging and OnChange in one: a refused change puts the old page back.
void TBVGUIMainForm::pageControlServerCurrentChanged(int index) {
  const int previous = m_lastPageIndex;
  if (index != previous) {
    AdminPage* leaving = qobject_cast<AdminPage*>(m_pages->widget(previous));
    QPointer<TBVGUIMainForm> self(this);
    // A change is refused while the admin client is busy, or when the page being left declines
    // (confirmLeave may ask the user). A refused change silently puts the previous tab back.
    const bool refused = TheAdminClient().IsBusy() || (leaving && !leaving->confirmLeave());
    if (!self) return;
    if (refused) {
      setPageSilently(previous);
      return;
    }
  }
  m_lastPageIndex = index;
  pageControlServerChange();
}

void TBVGUIMainForm::pageControlServerChange() {
  QWidget* page = m_pages->currentWidget();
  // pageSyncBusy stops re-entry, so a nested call made while a page loads returns at once.
  if (!page || pageSyncBusy) return;
  pageSyncBusy = true;
  QPointer<TBVGUIMainForm> self(this);
  const int index = m_pages->currentIndex();
  if (ServerFrame* frame = frameAt(index)) {
    selectTreeNode(frame->serverNode());
    QPointer<ServerFrame> f(frame);
    if (frame->kind() == ServerKind::Http) {
      // A web tab's domain list is fetched afresh each time and sorted case-insensitively, and the
      // previous selection is found again by its text. If "beta" was selected and the new list is
      // alpha, beta, gamma, index 1 is reselected.
      BVData req(MessageType::GET_HTTP_DOMAIN_LIST, true), resp(MessageType::GET_HTTP_DOMAIN_LIST, false);
      req.set(Field::serverName, frame->serverName().toStdString());
      const QString selected = frame->selectedDomain();
      const bool ok = TheAdminClient().Execute(req, resp);
      if (self && f && ok) {
        QStringList domains = FieldList(resp, Field::domainList);
        domains.sort(Qt::CaseInsensitive);
        f->setDomains(domains);
        const int again = domains.indexOf(selected);
        if (!selected.isEmpty() && again >= 0) f->setSelectedDomainIndex(again);
        f->shownByMainWindow();
      }
    } else {
      // For FTP the flags are cleared before shownByMainWindow, so tree and tab changes made while
      // the frame loads are handled rather than ignored.
      pageSyncBusy = false;
      treeSyncBusy = false;
      frame->shownByMainWindow();
    }
  } else if (index > 0) {
    // The Server Manager (index 0) is not initialized here; mainTreeViewChange refreshes its admin
    // view when its node is chosen.
    if (AdminPage* fixed = qobject_cast<AdminPage*>(page)) {
      selectTreeNode(m_tree->topLevelItem(index));
      fixed->initialize();
    }
  }
  if (!self) return;
  if (isVisible()) m_pages->setFocus();
  pageSyncBusy = false;
}

void TBVGUIMainForm::selectTreeNode(QTreeWidgetItem* node) {
  if (!node) return;
  // The outer value is saved and restored, so a nested call does not clear a flag its caller set.
  // While the flag is true, mainTreeViewChange ignores the currentItemChanged this triggers.
  const bool outer = treeSyncBusy;
  treeSyncBusy = true;
  m_tree->setCurrentItem(node);
  treeSyncBusy = outer;
}

void TBVGUIMainForm::mainTreeViewChange() {
  // Ignores tree changes the window makes itself while syncing.
  if (pageSyncBusy || treeSyncBusy) return;
  QTreeWidgetItem* node = m_tree->currentItem();
  if (!node) return;
  treeSyncBusy = true;
  QPointer<TBVGUIMainForm> self(this);
  // A node with a parent is one of a server's page nodes, and its parent holds the frame pointer.
  if (QTreeWidgetItem* parent = node->parent()) {
    // A page of a server.
    auto* frame = qobject_cast<ServerFrame*>(parent->data(0, kFramePointerRole).value<QObject*>());
    if (frame) {
      pageSyncBusy = true;
      setPageSilently(m_pages->indexOf(frame));
      frame->activatePageNode(node);
      pageSyncBusy = false;
    }
  } else if (auto* frame = qobject_cast<ServerFrame*>(node->data(0, kFramePointerRole).value<QObject*>())) {
    setPageSilently(m_pages->indexOf(frame));
    pageControlServerChange();
  } else {
    // A fixed page's node holds its tab index; choosing the Server Manager (0) also refreshes its
    // admin view.
    const int index = node->data(0, kFixedPageRole).toInt();
    setPageSilently(index);
    pageControlServerChange();
    if (index == 0 && self && m_serverManager) m_serverManager->refreshAdminView();
  }
  if (!self) return;
  // Focus returns to the tree only when it is visible and no request is running.
  if (isVisible() && m_tree->isVisible() && !TheAdminClient().IsBusy()) m_tree->setFocus();
  treeSyncBusy = false;
}

// ---------------------------------------------------------------------------------------
// Failure path

void TBVGUIMainForm::ConnectionFailed(bool showBox) {
  // While a request is running the window stays open; the box, when asked for, is shown either
  // way.
  if (!TheAdminClient().IsBusy()) {
    m_exitNow = true;
    close();
  }
  if (showBox) ShowGuiErrorBox(QString::fromLatin1(kFailedText));
}

// ---------------------------------------------------------------------------------------
// Timer

void TBVGUIMainForm::setTimerInterval(int ms) {
  m_timer.setInterval(ms);
}

void TBVGUIMainForm::timerTick() {
  // Elapsed time grows on every tick, skipped ones included. With a one-second interval, ticks 6,
  // 12 and 18 poll, and tick 300 reloads when Auto Refresh is on.
  m_elapsedSeconds += kTimerIntervalMs / 1000;
  // The tick is skipped while another tick runs, the window is closing, a request or dialog is
  // open, or errors are muted; the timer keeps running.
  if (m_timerBusy || m_exitNow || TheAdminClient().IsBusy() || NameForm || FolderSelectionForm ||
      MessageBoxShown || TheAdminClient().ErrorsMuted())
    return;
  QPointer<TBVGUIMainForm> self(this);
  m_timerBusy = true;
  // Stopped while working, so ticks do not queue behind a long poll. It restarts at the end only
  // if the window still exists and is not closing.
  m_timer.stop();
  {
    OverrideCursor cursor(Qt::BusyCursor);
    const bool pollNow = m_elapsedSeconds % kPollSeconds == 0;
    if (pollNow) pollServers();
    if (!self || m_exitNow) return;

    // Asked at most once, at the first poll, and only if the engine has reported no IP status. A
    // Yes makes each tick run a full reload until the status line has text.
    if (m_askAddressOnce && m_status0->text().isEmpty() && pollNow) {
      m_retryAddress =
          AskYesNo(this,
                   tr("The server engine has not reported the IP addresses of the system. Do you wish to "
                      "retry every 6 seconds?"),
                   tr("Retry IP retrieval?")) == kIdYes;
      if (!self) return;
    } else if (m_retryAddress && !m_status0->text().isEmpty()) {
      // The status has arrived, so retrying stops.
      m_retryAddress = false;
    }
    if (pollNow) m_askAddressOnce = false;

    if ((m_autoRefreshGui && m_elapsedSeconds % kReloadSeconds == 0) || m_retryAddress) {
      reloadFromTimer();
      if (!self || m_exitNow) return;  // the window is closing; the timer stays stopped
    }
  }
  m_timer.start();
  m_timerBusy = false;
}

// Every server is asked, also after one reported clients, so that every tab's status is
// fresh; the tray shows whether any of them has clients. A server's status is a super
// administrator's to ask (the engine refuses it to the others, who have no Status page):
// for any other administrator only the page on display is polled.
void TBVGUIMainForm::pollServers() {
  QPointer<TBVGUIMainForm> self(this);
  if (m_isSuper) {
    // Frames are gathered as QPointers first, because a refresh can delete frames during its
    // nested loop.
    QList<QPointer<ServerFrame>> frames;
    for (int i = firstServerTab(); i < m_pages->count(); ++i)
      if (ServerFrame* f = frameAt(i)) frames << f;
    bool anyClients = false;
    for (const QPointer<ServerFrame>& f : frames) {
      if (!f) continue;
      // The flag is cleared before each frame and ORed in afterwards, so the result says whether
      // any server reported clients. The tray then shows image 1 for active or 0 for idle.
      m_serverActivity = false;
      f->refreshStatus();
      if (!self || m_exitNow) return;
      anyClients = anyClients || m_serverActivity;
    }
    m_serverActivity = anyClients;
    m_trayIcon->ModifyIcon(m_serverActivity ? 1 : 0);
  }
  // The page on display, unless it is the Server Manager, refreshes itself for every
  // administrator.
  if (AdminPage* page = qobject_cast<AdminPage*>(m_pages->currentWidget());
      page && m_pages->currentIndex() != 0)
    page->refreshActivePage();
}

void TBVGUIMainForm::reloadFromTimer() {
  int g = m_pages->currentIndex();
  // A super administrator on the Server Manager gets only the admin list reloaded, keeping its
  // selection; every other case runs a full InitialLoad.
  if (m_isSuper && g == 0) {
    if (m_serverManager) m_serverManager->reloadAdminsKeepingSelection();
    return;
  }
  // The frame's page and selected domain are remembered here and put back after the rebuild.
  int framePage = -1, domainIndex = -1;
  if (ServerFrame* f = frameAt(g)) {
    framePage = f->currentPageIndex();
    domainIndex = f->selectedDomainIndex();
  }
  QPointer<TBVGUIMainForm> self(this);
  if (!InitialLoad() || !self) return;
  // If the tab list shrank, for example from 6 tabs to 4 with tab 5 shown, the last tab (3) is
  // shown instead.
  if (g >= m_pages->count()) g = m_pages->count() - 1;
  setPageSilently(g);
  pageControlServerChange();
  if (!self) return;
  if (ServerFrame* f = frameAt(g); f && framePage >= 0) {
    f->setCurrentPageIndex(framePage < f->pageCount() ? framePage : 1);
    if (f->kind() == ServerKind::Http) f->setSelectedDomainIndex(domainIndex);
  }
}

// ---------------------------------------------------------------------------------------
// Showing, closing, tray

void TBVGUIMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // On the first show only: place the window from the stored options, and queue firstPaint so it
  // runs after the window is on screen.
  if (m_firstShow) {
    m_firstShow = false;
    ApplyPlacement();
    QMetaObject::invokeMethod(this, &TBVGUIMainForm::firstPaint, Qt::QueuedConnection);
  }
}

void TBVGUIMainForm::firstPaint() {
  if (!m_firstPaint || m_exitNow) return;
  m_firstPaint = false;
  pageSyncBusy = false;
  // Opens the last server tab if there is one, else the Server Manager. The tray and the timer
  // start only after this first load.
  setPageSilently(m_pages->count() > firstServerTab() ? m_pages->count() - 1 : 0);
  QPointer<TBVGUIMainForm> self(this);
  pageControlServerChange();
  if (!self) return;
  buildTray();
  m_timer.start();
  if (m_showTipsAtStartup)
    if (auto& show = PageFactory::hooks().showTips) show(this);
}

void TBVGUIMainForm::buildTray() {
  m_trayIcon->setImageList({Pictures::icon(Picture::TrayIdle), Pictures::icon(Picture::TrayActive)});
  m_trayIcon->setPopupButton(TPopupButton::pbRight);
  m_trayIcon->setPopupMenu(m_trayMenu);
  m_trayIcon->setHint(QString::fromLatin1(kProgramTitle));
  // UniqueConnection prevents a second connection if this runs again.
  connect(m_trayIcon, &TsxTrayIcon::OnLeftBtnDblClick, this, &TBVGUIMainForm::RestoreFromTray, Qt::UniqueConnection);
  m_trayIcon->EndAnimate();
  m_trayIcon->setPlaceOnTray(true);
  m_trayIcon->ModifyIcon(0);
}

void TBVGUIMainForm::closeConnection() {
  m_closeRequested = true;
  close();
}

void TBVGUIMainForm::closeEvent(QCloseEvent* event) {
  // With m_exitNow set, every check below is skipped and the close is accepted.
  if (!m_exitNow) {
    if (!m_closeRequested) {
      // The notification area may have gone (or come) since the icon was placed: ask
      // again now, not what was true at the start.
      if (!m_firstPaint) m_trayIcon->setPlaceOnTray(true);
      // placeOnTray still true after the request means a notification area holds the icon.
      if (m_trayIcon->placeOnTray()) {
        event->ignore();
        hide();  // lives on as the tray icon
        return;
      }
      // No notification area to live on: a hidden window could never be found again,
      // so the close box ends the connection.
      m_closeRequested = true;
    }
    // No closing while a request is running; the user can try again later.
    if (TheAdminClient().IsBusy()) {
      event->ignore();
      return;
    }
    QPointer<TBVGUIMainForm> self(this);
    bool leave = true;
    // Only the Dynamic DNS page is asked whether it may be left; a refusal keeps the window open.
    for (AdminPage* page : {m_dynDnsPage.data()})
      if (page && !page->confirmLeave()) leave = false;
    if (!self) return;
    if (!leave) {
      event->ignore();
      return;
    }
  }
  event->accept();
  finishClosing();
}

void TBVGUIMainForm::finishClosing() {
  // Runs once; the flag also tells the destructor that options are already saved.
  if (m_closedForGood) return;
  m_closedForGood = true;
  m_exitNow = true;
  m_timer.stop();
  m_trayIcon->setPlaceOnTray(false);
  // Keeps tab changes during shutdown from loading any page.
  pageSyncBusy = true;
  for (int i = m_pages->count() - 1; i >= firstServerTab(); --i)
    if (ServerFrame* f = frameAt(i)) f->blockRequests();
  SaveOptions();
  StorePlacement();
  emit closedForGood();
}

void TBVGUIMainForm::RestoreFromTray() {
  // Ignored while a request is running.
  if (TheAdminClient().IsBusy()) return;
  // Re-syncs the tab with the tree's current node before the window reappears.
  mainTreeViewChange();
  if (m_maximized)
    showMaximized();
  else
    showNormal();
  raise();
  activateWindow();
  // An open dialog is brought forward over the window as well.
  if (m_activeDialog) {
    m_activeDialog->show();
    m_activeDialog->raise();
    m_activeDialog->activateWindow();
  }
}

void TBVGUIMainForm::SetCloseConnectionEnabled(bool value) {
  if (m_closeConnectionTray) m_closeConnectionTray->setEnabled(value);
}

// ---------------------------------------------------------------------------------------
// Placement and options

void TBVGUIMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // A minimize leaves the flag as it was, so restoring returns to the earlier maximized or normal
  // state.
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) m_maximized = isMaximized();
}

void TBVGUIMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Only a normal size after the first show is recorded, which keeps the stored size from turning
  // into a maximized one.
  if (!m_maximized && !isMaximized() && !isMinimized() && !m_firstShow) {
    m_clientWidth = width();
    m_clientHeight = height();
  }
}

void TBVGUIMainForm::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (!m_maximized && !isMaximized() && !isMinimized() && !m_firstShow) {
    m_windowLeft = x();
    m_windowTop = y();
  }
}

void TBVGUIMainForm::updateMinimumSize() {
  // For example: with the panel shown, the minimum is 780 x 544; without it, 676 x 544.
  setMinimumSize(leftPanelShown() ? kMinWidthWithPanel : kMinWidth, kMinHeight);
}

bool TBVGUIMainForm::leftPanelShown() const { return m_showLeftPanel && m_showLeftPanel->isChecked(); }

void TBVGUIMainForm::toggleLeftPanel(bool show) {
  {
    // The blocker keeps the action's own signals quiet while its check is set from code, as
    // LoadOptions does.
    const QSignalBlocker block(m_showLeftPanel);
    m_showLeftPanel->setChecked(show);
  }
  m_tree->setVisible(show);
  // The tree gets 160 pixels and the tabs get the rest, at least 1.
  if (show) m_splitter->setSizes({kLeftPanelWidth, std::max(1, m_splitter->width() - kLeftPanelWidth)});
  updateMinimumSize();
}

void TBVGUIMainForm::setAutoRefreshGui(bool on) {
  m_autoRefreshGui = on;
  const QSignalBlocker block(m_autoRefreshMenu);
  m_autoRefreshMenu->setChecked(on);
}

void TBVGUIMainForm::LoadOptions() {
  // Without a file the panel stays hidden and the members keep their defaults. Keys missing from
  // the file read as tips on, version check on, auto refresh off and panel hidden.
  bool showLeft = false;
  if (shell::IniFile* ini = OpenGuiIni()) {
    m_showTipsAtStartup = ini->ReadInteger(kOptionsSection, "ShowTipsAtStartup", 1) != 0;
    m_autoUpgradeCheck = ini->ReadInteger(kOptionsSection, "AutoUpgradeCheck", 1) != 0;
    m_autoRefreshGui = ini->ReadInteger(kOptionsSection, "AutoRefreshGUI", 0) != 0;
    showLeft = ini->ReadInteger(kOptionsSection, "ShowLeftPane", 0) != 0;
    CloseServerIni(ini);
  }
  {
    const QSignalBlocker a(m_versionCheckOnConnect), b(m_autoRefreshMenu);
    m_versionCheckOnConnect->setChecked(m_autoUpgradeCheck);
    m_autoRefreshMenu->setChecked(m_autoRefreshGui);
  }
  toggleLeftPanel(showLeft);
}

void TBVGUIMainForm::SaveOptions() {
  shell::IniFile* ini = OpenGuiIni();
  if (!ini) return;
  ini->WriteInteger(kOptionsSection, "ShowTreeView", 1);
  ini->WriteInteger(kOptionsSection, "ShowLeftPane", leftPanelShown() ? 1 : 0);
  ini->WriteInteger(kOptionsSection, "ShowTipsAtStartup", m_showTipsAtStartup ? 1 : 0);
  ini->WriteInteger(kOptionsSection, "AutoUpgradeCheck", m_autoUpgradeCheck ? 1 : 0);
  ini->WriteInteger(kOptionsSection, "AutoRefreshGUI", m_autoRefreshGui ? 1 : 0);
  ini->UpdateFile(shell::kNoTakeBack);
  CloseServerIni(ini);
}

void TBVGUIMainForm::ApplyPlacement() {
  {
    GUIOptions p;
    // The absolute values give the normal size, raised to at least the minimum size.
    m_maximized = p.Height < 0;  // a maximized window kept its normal size negated
    m_windowTop = p.Top;
    m_windowLeft = p.Left;
    m_clientHeight = std::max(std::abs(p.Height), kMinHeight);
    m_clientWidth = std::max(std::abs(p.Width), minimumWidth());
  }
  // The whole window on the screen (a stored place may be off a smaller screen), as far
  // as the smallest size allows.
  if (const QScreen* s = screen()) {
    // The size shrinks to fit the available area less kFrameAllowance, then the position is
    // clamped to keep the whole window on screen. On a 1920 x 1040 area at 0,0, an 800 x 600
    // client makes an 816 x 648 window, so a stored left of 1500 becomes 1104. The max keeps the
    // clamp bounds ordered when the window is larger than the screen.
    const QRect room = s->availableGeometry();
    m_clientWidth = std::max(std::min(m_clientWidth, room.width() - kFrameAllowance.width()), minimumWidth());
    m_clientHeight = std::max(std::min(m_clientHeight, room.height() - kFrameAllowance.height()), kMinHeight);
    const QSize whole = QSize(m_clientWidth, m_clientHeight) + kFrameAllowance;
    m_windowLeft = std::clamp(m_windowLeft, room.left(), std::max(room.left(), room.right() + 1 - whole.width()));
    m_windowTop = std::clamp(m_windowTop, room.top(), std::max(room.top(), room.bottom() + 1 - whole.height()));
  }
  move(m_windowLeft, m_windowTop);
  resize(m_clientWidth, m_clientHeight);
  // Queued, so the normal geometry is applied first and the maximize follows it.
  if (m_maximized) QMetaObject::invokeMethod(this, [this] { showMaximized(); }, Qt::QueuedConnection);
}

void TBVGUIMainForm::StorePlacement() {
  if (m_firstShow) return;  // never shown: nothing to keep
  GUIOptions p;
  p.Top = m_windowTop;
  p.Left = m_windowLeft;
  p.Height = m_maximized ? -m_clientHeight : m_clientHeight;
  p.Width = m_maximized ? -m_clientWidth : m_clientWidth;
}

void TBVGUIMainForm::showHelpContents() {
  // openUrl accepts only http, https and mailto targets; false from it shows the error box.
  if (!ThePrompts().openUrl(QString::fromLatin1(kHelpUrl)))
    ShowGuiErrorBox(tr("Could not open help file. Make sure you have the latest version of Internet Explorer "
                       "and Adobe Acrobat Reader and re-install."));
}

}  // namespace bv::gui
